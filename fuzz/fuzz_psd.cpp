// Photoshop documents of any content through the reader, with and without
// the alpha channel asked for: it must refuse or deliver, never read or
// write outside its buffers.  What it delivers is written again by the
// writer and read back, which must give the same colours and alpha.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/photoshop.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "settings.h"

namespace {

// Reads an input twice, first without alpha in bands of three rows, then with alpha in bands of
// one or four, and sends the second result through check_written_again. An Image keeps the
// delivered rows for the writer and a colour form for comparison, so a palette that comes back in
// another order still matches. The pendingState shared by reader and writer stops the row loop
// when set, so it is cleared between the two reads.
struct Image {
  int32_t width = 0, height = 0, colours = 0, alpha = 0, cmyk = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> colour;  // RGB or CMYK of every pixel, whole small images only
  std::vector<uint8_t> alphaRows;
  std::vector<uint8_t> rows;    // as delivered
};

// CMYK is tested first, so it gives four bytes a pixel whatever the colour count says; without it
// a count of 0 or less means RGB.
int channels_of(const Image& image) { return image.cmyk ? 4 : image.colours > 0 ? 1 : 3; }

bool read_image(const char* name, int32_t alphaOption, int32_t band, Image& image) {
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(name, &image.width, &image.height, &image.colours, image.palette, unchecked);
  args.alphaOption = alphaOption;
  args.alpha = &image.alpha;
  args.cmyk = &image.cmyk;
  if (!photoshop_open_read(args)) return false;
  if (image.width < 1 || image.height < 1 || image.colours > 256) __builtin_trap();
  const int channels = channels_of(image);
  const bool whole = int64_t{image.width} * image.height <= kFuzzMostPixels;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  std::vector<uint8_t> buffer(size_t(image.width) * channels * band), alpha(size_t(image.width) * band);
  for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
    const int32_t count = std::min(band, rows - done);
    photoshop_read_rows(buffer.data(), alpha.data(), image.width, count, image.width);
    if (pendingState != 0) break;
    const size_t bytes = size_t(count) * image.width * channels;
    check_indexes(image.colours, buffer.data(), int64_t(bytes));
    // A large image is still read and its indices checked, but nothing is kept, so
    // check_written_again returns at its empty test.
    if (!whole) continue;
    image.rows.insert(image.rows.end(), buffer.begin(), buffer.begin() + long(bytes));
    image.alphaRows.insert(image.alphaRows.end(), alpha.begin(), alpha.begin() + long(count) * image.width);
  }
  photoshop_close_read(1);
  for (size_t i = 0; whole && i < image.rows.size(); ++i) {
    if (image.colours > 0) {
      // Index 2 becomes palette bytes 6 to 8.
      image.colour.insert(image.colour.end(), image.palette + 3 * image.rows[i], image.palette + 3 * image.rows[i] + 3);
    } else {
      image.colour.push_back(image.rows[i]);
    }
  }
  return pendingState == 0;
}

void check_written_again(const Image& image, const std::string& path, int32_t compression) {
  if (image.rows.empty()) return;
  const bool alpha = image.alpha && !image.alphaRows.empty();
  // CMYK adds 400, so compression 1 gives type 401 there and type 1 otherwise.
  photoshop_set_output_type((image.cmyk ? 400 : 0) + compression, nullptr);
  OpenWriteArgs args = fuzz_write_args(path, image.width, image.height, image.colours, image.palette);
  args.alphaOption = alpha;
  if (!photoshop_open_write(args)) __builtin_trap();
  photoshop_write_rows(image.rows.data(), alpha ? image.alphaRows.data() : nullptr, 0, image.width, image.height,
                       image.width);
  if (!photoshop_close_write() || pendingState != 0) __builtin_trap();
  Image again;
  // Bands of five rows, where the first read used one or four, so the two reads cut the image at
  // different rows.
  if (!read_image(path.c_str(), 1, 5, again)) __builtin_trap();
  if (again.colour != image.colour || again.cmyk != image.cmyk) __builtin_trap();
  if (alpha && again.alphaRows != image.alphaRows) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_psd_" + std::to_string(getpid()) + ".psd";
  static const std::string again = "/tmp/fuzz_psd_" + std::to_string(getpid()) + "_again.psd";
  quiet = 1;
  if (!write_fuzz_file(path, data, size)) return 0;

  photoshop_identify(path.c_str());
  Image plain;
  read_image(path.c_str(), 0, 3, plain);
  // read_image returns without closing when the open is refused, so the reader is closed here as
  // well.
  photoshop_close_read(1);
  clear_pending_message();

  Image withAlpha;
  // An odd size gives bands of one row and compression 1, an even size bands of four and
  // compression 0.
  if (read_image(path.c_str(), 1, size % 2 ? 1 : 4, withAlpha)) check_written_again(withAlpha, again, size % 2);
  photoshop_close_read(1);
  photoshop_close_write();
  clear_pending_message();
  return 0;
}
