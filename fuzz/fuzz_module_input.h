// Shared by the format module fuzz targets: the input put in a file the
// reader can open, and the image description the reader fills.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "format.h"

struct FuzzImage {
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
  int32_t alpha = 0, interlaced = 0;
  uint8_t palette[768] = {};
};

// A file of this process for the input, named with `extension`; empty when
// it cannot be written.
inline std::string write_fuzz_input(const char* extension, const uint8_t* data, size_t size) {
  const std::string path = "/tmp/fuzz_input_" + std::to_string(getpid()) + extension;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return std::string();
  std::fwrite(data, 1, size, out);
  return std::fclose(out) == 0 ? path : std::string();
}

inline OpenReadArgs fuzz_read_args(const std::string& path, FuzzImage& image) {
  OpenReadArgs args;
  args.name = path.c_str();
  args.width = &image.width;
  args.height = &image.height;
  args.colours = &image.colours;
  args.palette = image.palette;
  args.xres = &image.xres;
  args.yres = &image.yres;
  args.gamma = &image.gamma;
  args.alpha = &image.alpha;
  args.interlaced = &image.interlaced;
  return args;
}

// Palette indexes delivered must lie below the colour count.
inline void check_indexes(const FuzzImage& image, const uint8_t* rows, int64_t count) {
  for (int64_t i = 0; image.colours > 0 && i < count; ++i) {
    if (rows[i] >= image.colours) __builtin_trap();
  }
}
