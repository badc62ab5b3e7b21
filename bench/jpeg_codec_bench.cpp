// Times the JPEG codec through its own API, without the converter around
// it: "decode in.jpg [out.ppm]" or "encode in.ppm out.jpg [quality]".
// Prints the seconds taken on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg.h"
#include "pending.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decodes band by band into one band buffer, as the converter does; the
// rows go to `out` when one is named.
int decode(const char* in, const char* out) {
  int32_t w, h, colours, x, y, gamma, cmyk;
  uint8_t palette[768];
  FILE* f = out ? std::fopen(out, "wb") : nullptr;
  double start = now();
  jpeg_set_decoder_options(0, 4);
  int rows = jpeg_open_read(in, nullptr, &w, &h, &colours, palette, &x, &y, &gamma, &cmyk);
  if (rows <= 0) return std::fprintf(stderr, "%s", pendingText), 1;
  int channels = colours > 0 ? 1 : cmyk ? 4 : 3;
  if (f) std::fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, w, h);
  std::vector<uint8_t> band(size_t(w) * rows * channels);
  for (int row = 0; row < h; row += rows) {
    int count = rows < h - row ? rows : h - row;
    jpeg_read_rows(band.data(), w, count, w);
    if (f) std::fwrite(band.data(), 1, size_t(w) * count * channels, f);
  }
  jpeg_close_read(1);
  if (f) std::fclose(f);
  std::printf("%.3f\n", now() - start);
  return pendingState ? 1 : 0;
}

int encode(const char* in, const char* out, int quality) {
  FILE* f = std::fopen(in, "rb");
  int w = 0, h = 0, maxval = 0;
  if (!f || std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || maxval != 255) return 1;
  std::fgetc(f);
  std::vector<uint8_t> image(size_t(w) * h * 3);
  if (std::fread(image.data(), 1, image.size(), f) != image.size()) return 1;
  std::fclose(f);
  double start = now();
  jpeg_set_encoder_options(quality, 2, 1, 2, 1, 0, 1);
  int rows = jpeg_open_write(out, w, h, 0, nullptr, 0, 0);
  if (rows <= 0) return std::fprintf(stderr, "%s", pendingText), 1;
  for (int row = 0; row < h; row += rows)
    jpeg_write_rows(image.data() + size_t(row) * w * 3, w, rows < h - row ? rows : h - row, w);
  jpeg_close_write();
  std::printf("%.3f\n", now() - start);
  return pendingState ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argc > 3 ? argv[3] : nullptr);
  if (argc >= 4 && std::strcmp(argv[1], "encode") == 0)
    return encode(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 32);
  std::fprintf(stderr, "usage: jpeg_codec_bench decode in.jpg [out.ppm] | encode in.ppm out.jpg [quality]\n");
  return 2;
}
