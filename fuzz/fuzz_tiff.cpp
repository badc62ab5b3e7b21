// TIFF files of any content through the reader: each page it opens must
// deliver rows (palette indices below the colour count) or refuse, in
// bands of several sizes, with and without alpha, through the library's
// codecs and the program's own fax and JPEG coders alike.  What a small
// page delivers is written again (LZW and Group 4) and read back, which
// must give the same pixels.
//   fuzz/tiff_seeds.sh; build-fuzz/fuzz_tiff corpus/ fuzz/seeds/tiff
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/tiff.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "settings.h"

namespace {

struct Page {
  int32_t width = 0, height = 0, colours = 0, alpha = 0, cmyk = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> pixels;  // every row when the page is small enough
};

bool read_page(const std::string& path, int32_t page, int32_t alphaOption, int32_t band, Page& p) {
  FuzzUnchecked unchecked;
  OpenReadArgs a = fuzz_basic_args(path.c_str(), &p.width, &p.height, &p.colours, p.palette, unchecked);
  a.sel1 = page;
  a.alphaOption = alphaOption;
  a.alpha = &p.alpha;
  a.cmyk = &p.cmyk;
  const int rows = tiff_open_read(a);
  if (rows <= 0 || pendingState != 0) {
    tiff_close_read(1);
    return false;
  }
  if (p.width < 1 || p.height < 1 || p.colours > 256) __builtin_trap();
  const bool whole = int64_t{p.width} * p.height <= kFuzzMostPixels;
  const int32_t height = fuzz_rows_to_read(p.width, p.height);
  const size_t bytes = p.cmyk ? 4 : p.colours > 0 ? 1 : 3;
  std::vector<uint8_t> buffer(size_t(p.width) * bytes * size_t(band)), alpha(size_t(p.width) * size_t(band));
  for (int32_t done = 0; done < height && pendingState == 0; done += band) {
    const int32_t count = std::min(band, height - done);
    tiff_read_rows(buffer.data(), alpha.data(), p.width, count, p.width);
    if (pendingState != 0) break;
    const size_t n = size_t(count) * size_t(p.width) * bytes;
    check_indexes(p.colours, buffer.data(), int64_t(n));
    if (whole) p.pixels.insert(p.pixels.end(), buffer.begin(), buffer.begin() + long(n));
  }
  tiff_close_read(1);
  const bool ok = pendingState == 0;
  if (!ok || !whole) p.pixels.clear();
  return ok;
}

std::vector<uint8_t> rgb_of(const Page& p) { return fuzz_colours_of(p.colours, p.palette, p.pixels); }

void check_written_again(const Page& p, const std::string& path, int32_t code) {
  if (p.pixels.empty() || p.cmyk || p.width > 4096) return;
  const bool bilevel = p.colours == 2;
  if (code == 4 && !bilevel) return;
  tiff_set_output_type(code, nullptr);
  int32_t sendRgb = 0;
  OpenWriteArgs a = fuzz_write_args(path, p.width, p.height, p.colours > 0 ? p.colours : -24, p.palette);
  a.sendRgbRows = &sendRgb;
  if (tiff_open_write(a) <= 0 || pendingState != 0) __builtin_trap();
  const std::vector<uint8_t> rows = sendRgb && p.colours > 0 ? rgb_of(p) : p.pixels;
  const size_t rowBytes = rows.size() / size_t(p.height);
  for (int32_t y = 0; y < p.height; ++y) tiff_write_rows(rows.data() + size_t(y) * rowBytes, nullptr, y, p.width, 1, p.width);
  tiff_close_write();
  if (pendingState != 0) __builtin_trap();
  Page back;
  if (!read_page(path, 1, 0, 7, back) || rgb_of(back) != rgb_of(p)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_tiff_" + std::to_string(getpid()) + ".tif";
  static const std::string again = "/tmp/fuzz_tiff_" + std::to_string(getpid()) + "_again.tif";
  quiet = 1;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  const int32_t bands[] = {1, 8, 16};
  for (int32_t page = 1; page <= 2; ++page) {
    Page p;
    const bool read = read_page(path, page, page == 2, bands[size % 3], p);
    clear_pending_message();
    if (!read) continue;
    check_written_again(p, again, p.colours == 2 ? 4 : 1);
    clear_pending_message();
  }
  return 0;
}
