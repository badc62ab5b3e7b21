// GIF files of any content through the reader, by name and on a lent
// stream: it must refuse or deliver, never read or write outside its
// buffers.  What it delivers is written again by the writer and read back,
// which must give the same indices.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gif.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "settings.h"

namespace {

struct Image {
  int32_t width = 0, height = 0, colours = 0, interlaced = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices;  // image order
};

// Reads the image, or the first rows of a large one (then `indices` stays
// empty); false when the reader refused.
bool read_image(const char* name, FILE* stream, int32_t page, int32_t band, Image& image) {
  int32_t xres = 0, yres = 0, gamma = 0;
  if (!gif_open_read(name, stream, page, &image.width, &image.height, &image.colours, image.palette, &xres,
                     &yres, &gamma, &image.interlaced)) {
    return false;
  }
  const int64_t pixels = int64_t{image.width} * image.height;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  if (pixels <= kFuzzMostPixels) image.indices.assign(static_cast<size_t>(pixels), 0);
  if (image.interlaced) band = 1;
  std::vector<uint8_t> buffer(size_t(image.width) * band);
  for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
    const int32_t count = std::min(band, rows - done);
    const int position = gif_read_rows(buffer.data(), image.width, count, image.width);
    if (pendingState != 0) break;
    if (position < 0 || position + count > image.height) __builtin_trap();
    for (size_t i = 0; i < size_t(count) * image.width; ++i) {
      if (buffer[i] >= image.colours) __builtin_trap();
    }
    if (!image.indices.empty()) {
      std::memcpy(image.indices.data() + size_t(position) * image.width, buffer.data(),
                  size_t(count) * image.width);
    }
  }
  return pendingState == 0;
}

void check_written_again(const Image& image, const std::string& path, int32_t type) {
  if (image.indices.empty()) return;
  gif_set_output_type(type, nullptr);
  if (!gif_open_write(path.c_str(), 1, image.width, image.height, image.colours, image.palette, 72, 72, 0)) {
    __builtin_trap();
  }
  gif_write_rows(image.indices.data(), image.width, image.height, image.width);
  if (!gif_close_write()) __builtin_trap();
  Image again;
  if (!read_image(path.c_str(), nullptr, 1, 5, again)) __builtin_trap();
  gif_close_read(1);
  if (again.indices != image.indices || again.colours != image.colours) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_gif_" + std::to_string(getpid()) + ".gif";
  static const std::string again = "/tmp/fuzz_gif_" + std::to_string(getpid()) + "_again.gif";
  quiet = 1;
  if (!write_fuzz_file(path, data, size)) return 0;

  Image first;
  if (read_image(path.c_str(), nullptr, 1, 3, first)) {
    gif_close_read(1);
    check_written_again(first, again, size % 2 ? 11 : 1);
  }
  gif_close_read(1);
  clear_pending_message();

  // The second image, on a stream the reader is lent and must leave open.
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream != nullptr) {
    Image second;
    read_image("", stream, 2, 7, second);
    gif_close_read(0);
    if (std::fgetc(stream) == -2) __builtin_trap();  // still usable
    std::fclose(stream);
  }
  clear_pending_message();
  return 0;
}
