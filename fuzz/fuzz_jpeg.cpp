// JPEG files of any content through the reader: the file module's open and
// band reads (plain and AC-prediction mode), and the marker parser over a
// memory source as the TIFF adapter uses it.
//   build-fuzz/fuzz_jpeg corpus/ fuzz/seeds/jpeg
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

// Larger frames are valid but make the run slow without reaching new code.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

void read_file(const std::string& path, int mode) {
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, cmyk = 0;
  uint8_t palette[768];
  jpeg_set_decoder_options(mode, 4);
  int rows = jpeg_open_read(path.c_str(), nullptr, &width, &height, &colours, palette, &xres,
                            &yres, &gamma, &cmyk);
  if (rows > 0 && int64_t(width) * height <= kMaxPixels) {
    // Odd band heights exercise rows left over from a decoded MCU row.
    int32_t band = rows + (mode ? 0 : 3);
    std::vector<uint8_t> buffer(size_t(width) * band * 4);
    for (int32_t row = 0; row < height && pendingState == 0; row += band)
      jpeg_read_rows(buffer.data(), width, band, width);
  }
  jpeg_close_read(1);
  clear_pending_message();
}

void parse_memory(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  ByteStream source;
  source.next = copy.data();
  source.left = int32_t(copy.size());
  JpegDecoder* decoder = new_jpeg_decoder();
  JpegFrameInfo info{};
  if (decoder && jpeg_read_markers_from(&source, decoder, &info) && jpeg_prepare_decoder(decoder) &&
      int64_t(decoder->imageWidth) * decoder->imageHeight <= kMaxPixels) {
    std::vector<uint8_t> buffer(size_t(decoder->imageWidth) * decoder->mcuHeight * 4);
    jpeg_decode_rows(decoder, buffer.data(), decoder->imageWidth, decoder->mcuHeight,
                     decoder->imageWidth);
  }
  free_jpeg_decoder(decoder);
  clear_pending_message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_jpeg_" + std::to_string(getpid()) + ".jpg";
  if (!write_fuzz_file(path, data, size)) return 0;
  int mode = size > 0 && (data[size - 1] & 1);
  if (fuzz_endless_mode(data, size)) {
    read_file(EndlessInput::serve(data, size), mode);
    return 0;
  }
  read_file(path, mode);
  parse_memory(data, size);
  return 0;
}
