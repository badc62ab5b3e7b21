// CALS, Verity, US Patent and JEDMICS files of any content through each of
// the four readers (page 1 or 2 of the paged ones), in bands of a few rows:
// every pixel is 0 or 1.  A small image read whole is written again by the
// same module and must read back with the same black pixels.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/print/cals.h"
#include "formats/print/jedmics.h"
#include "formats/print/uspatent.h"
#include "formats/print/verity.h"
#include "fuzz_module_input.h"
#include "module_settings.h"
#include "pending.h"

namespace {

constexpr int64_t kMostRewritten = int64_t{1} << 16;

struct Read {
  bool whole = false;
  FuzzImage image;
  std::vector<uint8_t> pixels;
};

// 1 for black, whichever palette entry is black.
std::vector<uint8_t> ink_of(const Read& read) {
  std::vector<uint8_t> ink;
  for (uint8_t v : read.pixels) ink.push_back(read.image.palette[3 * v] == 0 ? 1 : 0);
  return ink;
}

Read read_all(const FormatModule& module, const std::string& path, int32_t page) {
  Read read;
  OpenReadArgs args = fuzz_read_args(path, read.image);
  args.sel1 = page;
  if (module.open_read(args) && pendingState == 0) {
    const int32_t w = read.image.width, rows = fuzz_rows_to_read(w, read.image.height);
    constexpr int32_t kBand = 5;
    std::vector<uint8_t> band(size_t(w) * kBand);
    int32_t done = 0;
    for (; done < rows && pendingState == 0; done += kBand) {
      const int32_t count = rows - done < kBand ? rows - done : kBand;
      if (!module.read_rows(band.data(), nullptr, w, count, w)) break;
      check_indexes(read.image.colours, band.data(), int64_t{w} * count);
      if (int64_t{w} * read.image.height <= kMostRewritten) {
        read.pixels.insert(read.pixels.end(), band.begin(), band.begin() + int64_t{w} * count);
      }
    }
    read.whole = pendingState == 0 && done >= read.image.height &&
                 int64_t{w} * read.image.height <= kMostRewritten;
  }
  module.close_read(1);
  clear_pending_message();
  return read;
}

void rewrite(const FormatModule& module, const Read& read, const std::string& again) {
  const FuzzImage& image = read.image;
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, 2, image.palette);
  bool ok = module.open_write(args) &&
            module.write_rows(read.pixels.data(), nullptr, 0, image.width, image.height, image.width);
  ok = module.close_write() && ok;
  if (!ok) __builtin_trap();
  const Read back = read_all(module, again, 1);
  if (!back.whole || ink_of(back) != ink_of(read)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string again = "/tmp/fuzz_docfax_" + std::to_string(getpid()) + "_again";
  const std::string path = write_fuzz_input(".doc", data, size);
  if (path.empty()) return 0;
  const int32_t page = size > 0 && (data[size - 1] & 1) ? 2 : 1;
  for (const FormatModule* module : {&calsModule, &verityModule, &uspatentModule, &jedmicsModule}) {
    module->identify(path.c_str());
    const Read read = read_all(*module, path, module->flags & KeepOpenAcrossPages ? page : 1);
    if (read.whole) rewrite(*module, read, again);
    clear_pending_message();
  }
  return 0;
}
