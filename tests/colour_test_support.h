// Helpers shared by the colour tests: outside tools into a scratch folder,
// binary PNM files in and out, and a PSNR.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_support.h"

namespace colour_test {

struct Image {
  int width = 0, height = 0, channels = 3;  // 1 for P4 and P5, 3 for P6
  std::vector<uint8_t> pixels;              // P4 bits become 0 (black) and 255
};

inline bool tool_exists(const char* path) { return std::filesystem::exists(path); }

inline std::string scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("korvos2_colour_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Exit status of a command, or -1 when it did not exit normally (a crash).
inline int run_status(const std::string& command) { return test_support::run(command + " 2>/dev/null"); }
inline bool run(const std::string& command) { return run_status(command) == 0; }

inline bool read_pbm_raster(FILE* f, Image& image) { return test_support::read_pbm_raster(f, image); }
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
