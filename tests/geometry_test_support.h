// Helpers of the resampling, convolution and contrast tests: binary PNM
// images in and out, images made by the outside tools, feeding a scaler or
// a convolver the way the pipeline does, and image differences.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convolver.h"
#include "module_test_support.h"
#include "scaler.h"

namespace geometry_test {

using module_test::kImageMagick;
using module_test::run;
using module_test::ScratchDir;

struct Image {
  int32_t width = 0, height = 0, channels = 3;  // 1 for P5, 3 for P6
  std::vector<uint8_t> pixels;

  uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * width * channels; }
  const uint8_t* row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * width * channels;
  }
};

inline Image make_image(int32_t width, int32_t height, int32_t channels) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels.assign(static_cast<size_t>(width) * height * channels, 0);
  return image;
}

// Deterministic noise: every filter has something to do on it.
inline Image noise_image(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
  Image image = make_image(width, height, channels);
  uint32_t state = seed;
  for (auto& byte : image.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 23);
  }
  return image;
}

inline bool read_pnm(const std::string& path, Image& image) { return test_support::read_pnm(path, image, false); }
inline bool write_pnm(const std::string& path, const Image& image) { return test_support::write_pnm(path, image); }

// Runs a tool that writes `path` and reads the result; false on any failure.
inline bool tool_image(const std::string& command, const std::string& path, Image& image) {
  return run(command + " 2>/dev/null") == 0 && read_pnm(path, image);
}

inline int max_difference(const Image& a, const Image& b) { return test_support::largest_difference(a.pixels, b.pixels); }

inline double psnr(const Image& a, const Image& b) { return test_support::psnr(a.pixels, b.pixels); }

// What feeding a scaler produced, and how it took its rows.
struct ScaleRun {
  Image output;
  int32_t rowsOffered = 0;  // distinct source rows handed over
  int32_t calls = 0;
  bool ok = false;
};

// Feeds the rows as the pipeline does: after a result of 1 the same row
// again, after the last row that row again until every output row is out.
inline ScaleRun scale_image(const Image& source, int hKind, int vKind, int32_t width,
                            int32_t height) {
  ScaleRun result;
  Scaler* scaler = create_scaler(hKind, vKind, source.channels, source.width, width,
                                 source.height, height);
  if (scaler == nullptr) return result;
  result.output = make_image(width, height, source.channels);
  int32_t in = 0, made = 0;
  const int32_t limit = 4 * (source.height + height) + 16;
  while (made < height && result.calls < limit) {
    const int32_t offered = std::min(in, source.height - 1);
    const int answer = scale_line(source.row(offered), result.output.row(made), scaler);
    result.calls++;
    if (answer == 1 || answer == 2) made++;
    if ((answer == 0 || answer == 2) && in < source.height) in++;
  }
  result.rowsOffered = in;
  result.ok = made == height;
  destroy_scaler(scaler);
  return result;
}

// Runs the program quietly on `arguments`; its exit status.
inline int run_korvos2(const std::string& arguments) {
  return run(KORVOS2_BIN " -Q -o " + arguments + " </dev/null >/dev/null 2>&1");
}

// Feeds every row, then the last row again until every output row is out,
// as the pipeline does.  `calls` counts the calls made.
inline bool convolve_image(const Image& source, Convolver* convolver, Image& output,
                           int32_t* calls = nullptr) {
  output = make_image(source.width, source.height, source.channels);
  int32_t made = 0, offered = 0;
  const int32_t limit = 2 * source.height + 2 * kConvolverMaxSide;
  while (made < source.height && offered < limit) {
    const int32_t row = std::min(offered, source.height - 1);
    made += convolve_row(source.row(row), output.row(made), convolver);
    offered++;
  }
  if (calls) *calls = offered;
  return made == source.height;
}

}  // namespace geometry_test
