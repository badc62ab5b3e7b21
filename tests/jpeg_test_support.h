// Helpers for the JPEG codec tests: binary PNM images, PSNR, reference
// files made with ImageMagick and libjpeg-turbo's tools, and decoding
// through the codec's own API.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg.h"
#include "module_test_support.h"

namespace jpeg_test {

using module_test::Bytes;

using test_support::kImageMagick;

// What the JPEG tests make their references with.
inline const std::vector<std::string> kReferenceTools = {"cjpeg", "djpeg", "jpegtran", kImageMagick};

struct Image {
  int width = 0, height = 0, channels = 0;
  Bytes pixels;
  bool ok() const { return width > 0 && pixels.size() == size_t(width) * height * channels; }
};

// A binary P5 or P6 file with maxval 255, or an empty image.
inline Image read_pnm(const std::string& path) {
  Image image;
  if (!test_support::read_pnm(path, image, false)) return Image{};
  return image;
}

inline void write_pnm(const std::string& path, const Image& image) { test_support::write_pnm(path, image); }

inline double psnr(const Image& a, const Image& b) {
  if (!a.ok() || !b.ok() || a.pixels.size() != b.pixels.size()) return -1;
  return test_support::psnr(a.pixels, b.pixels);
}

// Decodes a whole file through the codec API, in bands of `band` rows
// (0: the MCU height).  Leaves any message pending.
inline Image decode(const std::string& path, int band = 0, int mode = 0) {
  Image image;
  int32_t width = 0, height = 0, colours = 0, xDpi = 0, yDpi = 0, gamma = 0, cmyk = 0;
  uint8_t palette[768];
  jpeg_set_decoder_options(mode, 4);
  int rows = jpeg_open_read(path.c_str(), nullptr, &width, &height, &colours, palette, &xDpi,
                            &yDpi, &gamma, &cmyk);
  if (rows <= 0) {
    jpeg_close_read(1);
    return image;
  }
  if (colours > 0) jpeg_set_decoder_options(mode, 1);
  image.width = width;
  image.height = height;
  image.channels = colours > 0 ? 1 : cmyk ? 4 : 3;
  image.pixels.assign(size_t(width) * height * image.channels, 0);
  int step = band > 0 ? band : rows;
  for (int y = 0; y < height && !pendingState; y += step) {
    int count = height - y < step ? height - y : step;
    jpeg_read_rows(image.pixels.data() + size_t(y) * width * image.channels, width, count, width);
  }
  jpeg_close_read(1);
  return image;
}

// The reference decode by djpeg with the given options, or an empty image.
inline Image djpeg(const std::string& jpeg, const std::string& options,
                   const std::string& scratchPnm) {
  if (module_test::run("djpeg " + options + " -outfile " + scratchPnm + " " + jpeg +
                       " 2>/dev/null") != 0)
    return Image{};
  return read_pnm(scratchPnm);
}

// Encodes an image through the codec's writer sequence.
inline bool encode(const std::string& path, const Image& image, int quality, int type,
                   int scans) {
  if (!jpeg_set_encoder_options(quality, 2, 1, 2, 1, type, scans)) return false;
  uint8_t palette[768] = {};
  int32_t colours = 0;
  if (image.channels == 1) {
    colours = 256;
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
  }
  int granularity =
      jpeg_open_write(path.c_str(), image.width, image.height, colours, palette, 0, 0);
  if (granularity <= 0) {
    jpeg_close_write();
    return false;
  }
  for (int y = 0; y < image.height; y += granularity) {
    int count = image.height - y < granularity ? image.height - y : granularity;
    jpeg_write_rows(image.pixels.data() + size_t(y) * image.width * image.channels, image.width,
                    count, image.width);
  }
  jpeg_close_write();
  return pendingState == 0;
}

}  // namespace jpeg_test
