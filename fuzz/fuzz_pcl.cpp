// PCL jobs of any content through the reader: one of the first three pages,
// in bands of a few rows, every pixel 0 or 1.  A small page read whole is
// written again (with the PJL header, whose 600 dpi base gives every page
// height the reader takes a place) in one of the four compression modes and
// must read back as it was, up to the white columns on the right, which the
// writer does not send.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/print/pcl.h"
#include "fuzz_module_input.h"
#include "module_settings.h"
#include "pending.h"
#include "services.h"

namespace {

struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

bool read_page(const std::string& path, int32_t page, Image& image) {
  FuzzImage d;
  OpenReadArgs args = fuzz_read_args(path, d);
  args.sel1 = page;
  image = Image{};
  if (!pcl_open_read(args)) return false;
  if (d.colours != 2 || d.width < 1 || d.height < 1) __builtin_trap();
  image.width = d.width;
  image.height = d.height;
  const int32_t rows = fuzz_rows_to_read(d.width, d.height);
  constexpr int32_t kBand = 5;
  std::vector<uint8_t> band(size_t(d.width) * kBand);
  for (int32_t y = 0; y < rows && pendingState == 0; y += kBand) {
    const int32_t count = rows - y < kBand ? rows - y : kBand;
    if (!pcl_read_rows(band.data(), nullptr, d.width, count, d.width)) break;
    check_indexes(d.colours, band.data(), int64_t{d.width} * count);
    image.pixels.insert(image.pixels.end(), band.begin(), band.begin() + int64_t{d.width} * count);
  }
  pcl_close_read(1);
  return pendingState == 0 && rows == d.height;
}

void write_and_read_back(const Image& image, int32_t mode, const std::string& again) {
  pcl_set_output_type(mode, nullptr);
  const uint8_t palette[768] = {255, 255, 255, 0, 0, 0};
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, 2, palette);
  if (!pcl_open_write(args)) __builtin_trap();
  pcl_write_rows(image.pixels.data(), nullptr, 0, image.width, image.height, image.width);
  if (!pcl_close_write() || pendingState != 0) __builtin_trap();
  Image back;
  const bool blank = std::find(image.pixels.begin(), image.pixels.end(), 1) == image.pixels.end();
  if (!read_page(again, 1, back)) {
    if (!blank) __builtin_trap();  // only a white page has no raster
    return;
  }
  if (back.height != image.height || back.width > (image.width + 7) / 8 * 8) __builtin_trap();
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width || x < back.width; ++x) {
      const uint8_t was = x < image.width ? image.pixels[size_t(y) * image.width + x] : 0;
      const uint8_t now = x < back.width ? back.pixels[size_t(y) * back.width + x] : 0;
      if (was != now) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string path = "/tmp/fuzz_pcl_" + std::to_string(getpid()) + ".pcl";
  static const std::string again = "/tmp/fuzz_pcl_" + std::to_string(getpid()) + "_again.pcl";
  if (!write_fuzz_file(path, data, size)) return 0;
  pcl_identify(path.c_str());
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  Image image;
  const bool whole = read_page(path, 1 + last % 3, image);
  clear_pending_message();
  if (whole) write_and_read_back(image, 100 + (last >> 2) % 4, again);
  pcl_set_output_type(0, nullptr);
  clear_pending_message();
  return 0;
}
