// Helpers shared by the colour tests: outside tools into a scratch folder,
// binary PNM files in and out, and a PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

inline bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Exit status of a command, or -1 when it did not exit normally (a crash).
inline int run_status(const std::string& command) {
  int status = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool read_pbm_raster(FILE* f, Image& image) {
  image.channels = 1;
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 255);
  const int rowBytes = (image.width + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < image.height; ++y) {
    if (std::fread(row.data(), 1, row.size(), f) != row.size()) return false;
    for (int x = 0; x < image.width; ++x)
      if (row[x / 8] & (0x80 >> (x % 8))) image.pixels[size_t(y) * image.width + x] = 0;
  }
  return true;
}

inline bool read_pnm(const std::string& path, Image& image) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[3] = {};
  int maxval = 0;
  bool ok = std::fscanf(f, "%2s %d %d", magic, &image.width, &image.height) == 3;
  if (ok && magic == std::string("P4")) {
    std::fgetc(f);
    ok = read_pbm_raster(f, image);
    std::fclose(f);
    return ok;
  }
  ok = ok && std::fscanf(f, "%d", &maxval) == 1 && maxval == 255 &&
       (magic == std::string("P6") || magic == std::string("P5"));
  if (ok) {
    std::fgetc(f);
    image.channels = magic[1] == '6' ? 3 : 1;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
    ok = std::fread(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  }
  std::fclose(f);
  return ok;
}

inline bool write_pnm(const std::string& path, const Image& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P%d\n%d %d\n255\n", image.channels == 3 ? 6 : 5, image.width, image.height);
  bool ok = std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  return std::fclose(f) == 0 && ok;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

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
