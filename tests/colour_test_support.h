// Helpers shared by the colour tests: the shared plumbing, binary PNM files
// in and out, a PSNR and a colour count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace colour_test {

struct Image {
  int width = 0, height = 0, channels = 3;  // 1 for P4 and P5, 3 for P6
  std::vector<uint8_t> pixels;              // P4 bits become 0 (black) and 255
};

using test_support::kImageMagick;
using test_support::run;
using test_support::ScratchDir;

inline bool read_pnm(const std::string& path, Image& image) { return test_support::read_pnm(path, image, true); }
inline bool write_pnm(const std::string& path, const Image& image) { return test_support::write_pnm(path, image); }
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return test_support::psnr(a, b); }

inline size_t distinct_colours(const std::vector<uint8_t>& rgb) {
  std::vector<bool> seen(1 << 24);
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    uint32_t c = (uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
    if (!seen[c]) seen[c] = true, ++n;
  }
  return n;
}

}  // namespace colour_test
