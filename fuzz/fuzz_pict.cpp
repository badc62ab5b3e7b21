// PICT files of any content through the reader: it must refuse or deliver,
// never read or write outside its buffers, and deliver palette indices
// below its colour count.  A paletted image it delivers is written again
// by the writer and read back, which must give the same colours.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/pict.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

// Writes an ordinary input to a file named after the process id, lets pict_identify look at it,
// then has read_image gather its rows in bands of kBand. Only a fully read image goes on to
// check_written_again, which sends a paletted one through the writer and back through read_image.
// A broken expectation traps so that the fuzzer sees a crash, while a refused input just ends the
// run. Both directions report through the shared pendingState, which is cleared between stages.
constexpr int32_t kBand = 3;

struct Image {
  int32_t width = 0, height = 0, colours = 0, alpha = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> pixels;  // whole rows read, one byte or three a pixel
};

bool read_image(const std::string& path, int32_t alphaOption, Image& image) {
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &image.width, &image.height, &image.colours, image.palette, unchecked);
  args.alphaOption = alphaOption;
  args.alpha = &image.alpha;
  if (!pict_open_read(args)) return false;
  if (image.width < 1 || image.height < 1 || image.colours < 0 || image.colours > 256) __builtin_trap();
  // A colour count of 0 stands for RGB, three bytes a pixel; otherwise a pixel is one index byte.
  const int32_t channels = image.colours > 0 ? 1 : 3;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  std::vector<uint8_t> band(size_t(image.width) * channels * kBand), alpha(size_t(image.width) * kBand);
  for (int32_t done = 0; done < rows && pendingState == 0; done += kBand) {
    const int32_t count = std::min(kBand, rows - done);
    pict_read_rows(band.data(), alpha.data(), image.width, count, image.width);
    if (pendingState != 0) break;
    const size_t bytes = size_t(count) * image.width * channels;
    check_indexes(image.colours, band.data(), int64_t(bytes));
    image.pixels.insert(image.pixels.end(), band.begin(), band.begin() + long(bytes));
  }
  // A capped or interrupted read leaves pixels short, and check_written_again indexes width times
  // height of them.
  const bool whole = rows == image.height && pendingState == 0;
  pict_close_read(1);
  return whole;
}

void check_written_again(const Image& image, const std::string& path) {
  if (image.colours <= 0 || image.width > 2000 || image.height > 32767) return;
  if (!pict_open_write(fuzz_write_args(path, image.width, image.height, image.colours, image.palette))) __builtin_trap();
  for (int32_t y = 0; y < image.height; ++y) {
    pict_write_rows(image.pixels.data() + size_t(y) * image.width, nullptr, 0, image.width, 1, image.width);
  }
  if (!pict_close_write() || pendingState != 0) __builtin_trap();
  Image again;
  if (!read_image(path, 0, again)) __builtin_trap();
  // Equal sizes come first because the loop below indexes again.pixels up to the length of
  // image.pixels.
  if (again.width != image.width || again.height != image.height || again.colours != image.colours) __builtin_trap();
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Colours are compared, not indices, so the writer may reorder its palette: index 5 stands for
    // palette bytes 15 to 17 on either side.
    if (std::memcmp(again.palette + 3 * again.pixels[i], image.palette + 3 * image.pixels[i], 3) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_pict_" + std::to_string(getpid()) + ".pict";
  static const std::string again = "/tmp/fuzz_pict_" + std::to_string(getpid()) + "_again.pict";
  if (fuzz_endless_mode(data, size)) {
    const std::string endless = EndlessInput::serve(data, size);
    pict_identify(endless.c_str());
    Image image;
    read_image(endless, 0, image);
    clear_pending_message();
    return 0;
  }
  if (!write_fuzz_file(path, data, size)) return 0;

  pict_identify(path.c_str());
  Image image;
  // The low bit of the last byte asks for alpha; an empty input has no last byte and asks for
  // none.
  const bool whole = read_image(path, size > 0 && (data[size - 1] & 1), image);
  clear_pending_message();
  if (whole) check_written_again(image, again);
  clear_pending_message();
  return 0;
}
