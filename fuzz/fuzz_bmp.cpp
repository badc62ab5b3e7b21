// Any file through the three bitmap readers (Windows BMP and icon, OS/2
// BMP, OS/2 icon) at the first and second page and icon, every delivered
// index checked against the colour count; what the two bitmap readers
// deliver is written with their writers (plain or run-length, by the last
// input byte) and must read back the same.  Seeds: fuzz/seeds/bmp
// (fuzz/make_bmp_seeds.sh remakes them).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/bmp.h"
#include "formats/common/os2bmp.h"
#include "formats/common/os2icon.h"
#include "pending.h"
#include "raster_fuzz.h"

namespace {

// Writing again is the slow part; small images reach all of it.
constexpr int64_t kMostPixelsWritten = int64_t{1} << 14;

// Reads every row of page `page`, icon `icon`; returns the rows-out-of-order
// flag of an image the reader accepted, -1 for a refused one.
int read_with(const FormatModule& module, const std::string& path, int32_t page, int32_t icon) {
  int32_t width = 0, height = 0, colours = 0, interlaced = -1;
  uint8_t palette[768];
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &width, &height, &colours, palette, unchecked);
  args.sel1 = page;
  args.sel2 = icon;
  args.interlaced = &interlaced;
  const bool opened = module.open_read(args) && pendingState == 0;
  if (opened && int64_t{width} * height <= kFuzzMostPixels) {
    constexpr int32_t kBand = raster_fuzz::kBand;
    std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = std::min(kBand, height - row);
      module.read_rows(rows.data(), nullptr, width, count, width);
      if (pendingState == 0) check_indexes(colours, rows.data(), int64_t{width} * count);
    }
  }
  module.close_read(1);
  const bool failed = pendingState != 0;
  clear_pending_message();
  return opened && !failed ? interlaced : -1;
}

// A top-down image comes back flipped from a bottom-up writer, so only
// bottom-up ones are written again.
void read_and_write_again(const FormatModule& module, const std::string& in, const std::string& out, int32_t type) {
  if (read_with(module, in, -1, -1) != 1) return;
  raster_fuzz::Image image;
  if (raster_fuzz::read_image(module, in, 0, image) && int64_t{image.width} * image.height <= kMostPixelsWritten) {
    raster_fuzz::check_written_again(module, image, out, type);
  }
  clear_pending_message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string stem = "/tmp/fuzz_bmp_" + std::to_string(getpid());
  static const std::string in = stem + ".in", out = stem + ".out";
  raster_fuzz::write_bytes(in, data, size);
  const int32_t type = size > 0 ? data[size - 1] & 1 : 0;
  for (const FormatModule* module : {&bmpModule, &os2bmpModule, &os2iconModule}) {
    module->identify(in.c_str());
    read_with(*module, in, 2, 2);
  }
  read_with(os2iconModule, in, -1, -1);
  read_and_write_again(bmpModule, in, out, type);
  read_and_write_again(os2bmpModule, in, out, type);
  return 0;
}
