// Reading a whole file through a format module's operations, for the tests
// of the text formats (XBM, XPM, Sun Icon).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"
#include "pending.h"

namespace module_test {

struct ModuleImage {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices;  // one a pixel
  std::string message;           // the pending text after a failure

  // Pixels as netpbm's plain output gives them: 1 for black in a bitmap,
  // three samples a pixel otherwise.
  std::vector<int> as_plain(bool bitmap) const {
    std::vector<int> out;
    for (uint8_t index : indices) {
      const uint8_t* rgb = palette + 3 * index;
      if (bitmap) {
        out.push_back(rgb[0] == 0 ? 1 : 0);
      } else {
        out.insert(out.end(), {rgb[0], rgb[1], rgb[2]});
      }
    }
    return out;
  }
};

// Opens `path` with the module and reads it in bands of `band` rows.
inline ModuleImage read_with(const FormatModule& module, const std::string& path, int32_t band = 3) {
  clear_pending_message();
  ModuleImage image;
  int32_t xres = -1, yres = -1, gamma = -1;
  OpenReadArgs args = read_args(path, &image.width, &image.height, &image.colours, image.palette, &xres, &yres, &gamma);
  image.result = module.open_read(args);
  if (image.result) {
    std::vector<uint8_t> rows(size_t(image.width) * band);
    for (int32_t row = 0; row < image.height && pendingState == 0; row += band) {
      const int32_t count = std::min(band, image.height - row);
      module.read_rows(rows.data(), nullptr, image.width, count, image.width);
      image.indices.insert(image.indices.end(), rows.begin(), rows.begin() + size_t(count) * image.width);
    }
    if (pendingState != 0) image.result = 0;
  }
  image.message = pendingText;
  module.close_read(1);
  clear_pending_message();
  return image;
}

// Writes `indices` (width x height) with the module's writer, in one band.
inline bool write_with(const FormatModule& module, const std::string& path, int32_t width,
                       int32_t height, int32_t colours, const uint8_t* palette,
                       const std::vector<uint8_t>& indices) {
  clear_pending_message();
  OpenWriteArgs args = write_args(path, width, height, colours, palette);
  bool ok = module.open_write(args) != 0 && pendingState == 0;
  if (ok) ok = module.write_rows(indices.data(), nullptr, 0, width, height, width) != 0;
  ok = module.close_write() != 0 && ok && pendingState == 0;
  clear_pending_message();
  return ok;
}

// Runs a shell command that writes a file to standard output into `path`.
inline bool make_file(const std::string& command, const std::string& path) {
  return run("{ " + command + "; } > " + path + " 2>/dev/null") == 0;
}

// The two bitmap palettes.
inline constexpr uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
inline constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};

// A shell command that writes a PBM of thresholded noise.
inline std::string noise_pbm_command(int seed, int width, int height) {
  return "pgmnoise -randomseed=" + std::to_string(seed) + " " + std::to_string(width) + " " +
         std::to_string(height) + " | pgmtopbm -threshold";
}

// Two-colour indices of a width x height picture: bit `bit` of pattern bytes.
inline std::vector<uint8_t> bit_indices(int32_t width, int32_t height, uint32_t seed, int bit) {
  const Bytes noise = pattern_bytes(size_t(width) * height, seed);
  std::vector<uint8_t> indices(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) indices[i] = (noise[i] >> bit) & 1;
  return indices;
}

// `ours` read as a width x height bitmap with the white-then-black palette
// and the pixels of `reference` (netpbm's plain decoding).
inline void expect_bitmap(const ModuleImage& ours, int32_t width, int32_t height, const PlainImage& reference) {
  ASSERT_EQ(ours.result, 1) << ours.message;
  EXPECT_EQ(ours.width, width);
  EXPECT_EQ(ours.height, height);
  EXPECT_EQ(ours.colours, 2);
  EXPECT_EQ(0, std::memcmp(ours.palette, kWhiteBlack, 6));
  EXPECT_TRUE(ours.as_plain(true) == reference.samples);
}

// A hand-written file and what reading it gives: its pixels, or a failure.
struct HandCase {
  const char* what;
  const char* text;
  bool ok;
  std::vector<uint8_t> pixels;
};

// Writes each case's text to `path` and reads it with `module`: the pixels
// of a good file, else a failure whose message starts with `failure`.
inline void expect_hand_written(const FormatModule& module, const std::string& path,
                                const std::vector<HandCase>& cases, const std::string& failure) {
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    const ModuleImage ours = read_with(module, path);
    EXPECT_EQ(ours.result, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(ours.indices, c.pixels);
    } else {
      EXPECT_EQ(ours.message.rfind(failure, 0), 0u) << ours.message;
    }
  }
}

// A scratch folder and netpbm's plain decoding for the bitmap formats; the
// test is skipped (under CI fails) unless `tools` and pnmtoplainpnm are on
// PATH.
class BitmapTextTest : public ::testing::Test {
 protected:
  explicit BitmapTextTest(std::vector<std::string> tools) : tools_(std::move(tools)) {
    tools_.insert(tools_.end(), {"pnmtoplainpnm", "pgmnoise", "pgmtopbm"});
  }
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS(tools_);
  }
  PlainImage netpbm(const std::string& path) { return netpbm_plain(path, dir.file("plain.txt"), false); }
  ScratchDir dir;

 private:
  std::vector<std::string> tools_;
};

}  // namespace module_test
