// IFF files of any content through the ILBM/PBM reader: it must refuse or
// deliver, never read or write outside its buffers, and deliver indices
// below its colour count.  What it delivers is written again by the ILBM
// writer and read back, which must give the same rows.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/ilbm.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

struct Image {
  // A colour count of zero or less marks a picture without palette indices, held as three bytes a
  // pixel.
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> rows;  // whole small images only
};

// Returns false before its own close when the open is refused, so the caller closes once more. A
// large picture can return true with `rows` still empty.
bool read_image(const char* name, int32_t band, Image& image) {
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(name, &image.width, &image.height, &image.colours, image.palette, unchecked);
  if (!ilbm_open_read(args)) return false;
  if (image.width < 1 || image.height < 1 || image.colours > 256) __builtin_trap();
  const int channels = image.colours > 0 ? 1 : 3;
  const int64_t pixels = int64_t{image.width} * image.height;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  std::vector<uint8_t> buffer(size_t(image.width) * channels * band);
  for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
    // The last band may be short: 10 rows in bands of 3 are asked for as 3, 3, 3 and 1.
    const int32_t count = std::min(band, rows - done);
    ilbm_read_rows(buffer.data(), nullptr, image.width, count, image.width);
    // A failed read ends the loop before its buffer is checked or kept.
    if (pendingState != 0) break;
    const size_t bytes = size_t(count) * image.width * channels;
    check_indexes(image.colours, buffer.data(), int64_t(bytes));
    if (pixels <= kFuzzMostPixels) image.rows.insert(image.rows.end(), buffer.begin(), buffer.begin() + long(bytes));
  }
  ilbm_close_read(1);
  return pendingState == 0;
}

void check_written_again(const Image& image, const std::string& path) {
  // Empty rows mean the picture was too large to keep, so there is nothing to compare.
  if (image.rows.empty()) return;
  if (!ilbm_open_write(fuzz_write_args(path, image.width, image.height, image.colours, image.palette))) __builtin_trap();
  ilbm_write_rows(image.rows.data(), nullptr, 0, image.width, image.height, image.width);
  if (!ilbm_close_write() || pendingState != 0) __builtin_trap();
  Image again;
  // Bands of 5 rows, unlike the first read's 1 or 3, so the rows must not depend on how they are
  // grouped.
  if (!read_image(path.c_str(), 5, again)) __builtin_trap();
  if (again.rows != image.rows || again.colours != image.colours) __builtin_trap();
  // Only the used entries count: 16 colours compare 48 bytes, and a negative count is raised to 0
  // and compares none.
  if (std::memcmp(again.palette, image.palette, size_t(std::max(image.colours, 0)) * 3) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps fuzzers running side by side off each other's files; each input reuses
  // the same two names.
  static const std::string path = "/tmp/fuzz_ilbm_" + std::to_string(getpid()) + ".lbm";
  static const std::string again = "/tmp/fuzz_ilbm_" + std::to_string(getpid()) + "_again.lbm";
  if (!write_fuzz_file(path, data, size)) return 0;

  ilbm_identify(path.c_str());
  Image image;
  if (read_image(path.c_str(), size % 2 ? 1 : 3, image)) check_written_again(image, again);
  ilbm_close_read(1);
  // A message left pending would stop the next input's read loop at once.
  clear_pending_message();
  return 0;
}
