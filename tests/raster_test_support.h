// Shared by the Sun Raster, SGI and XWD tests: a whole image read through a
// module's own operations, and images as the outside tools decode them,
// both brought to red, green, blue bytes for a pixel-exact compare.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format.h"
#include "module_test_support.h"

namespace module_test {

struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0, alphaInInput = 0;
  uint8_t palette[768] = {};
  Bytes pixels;  // as delivered: one byte a pixel, or three
  Bytes alpha;   // one byte a pixel when the module filled it
  std::string message;  // the pending text of a failure
};

// The first three -Z values, -1 where not given.
using ZValues = std::array<int32_t, 3>;

// Opens `path` with `module` and reads every row in bands of `band` rows
// into buffers exactly as wide as the image.
inline Decoded read_all(const FormatModule& module, const std::string& path, int32_t alphaOpt = 0,
                        int32_t band = 3, ZValues z = {-1, -1, -1}) {
  clear_pending_message();
  Decoded d;
  int32_t xres = -1, yres = -1, gamma = -1;
  OpenReadArgs args = module_test::read_args(path, &d.width, &d.height, &d.colours, d.palette, &xres, &yres, &gamma);
  args.alpha = &d.alphaInInput;
  args.alphaOption = alphaOpt;
  args.sel1 = z[0];
  args.sel2 = z[1];
  args.sel3 = z[2];
  d.result = module.open_read(args) && pendingState == 0;
  if (!d.result) {
    d.message = pendingText;
    clear_pending_message();
    return d;
  }
  const size_t channels = d.colours > 0 ? 1 : 3;
  const size_t width = static_cast<size_t>(d.width);
  Bytes rows(width * channels * band), alpha(width * band, 0xA5);
  for (int32_t row = 0; row < d.height && d.result; row += band) {
    const int32_t count = std::min(band, d.height - row);
    module.read_rows(rows.data(), alpha.data(), d.width, count, d.width);
    if (pendingState != 0) {
      d.result = 0;
      d.message = pendingText;
      break;
    }
    d.pixels.insert(d.pixels.end(), rows.begin(), rows.begin() + width * channels * count);
    d.alpha.insert(d.alpha.end(), alpha.begin(), alpha.begin() + width * count);
  }
  module.close_read(1);
  clear_pending_message();
  return d;
}

// A read that must fail with `message`, or, with no message, deliver
// `pixels`.
inline void expect_read_outcome(const Decoded& d, const char* message, const Bytes& pixels) {
  if (message == nullptr) {
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, pixels);
  } else {
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message, message);
  }
}

// The delivered pixels as red, green, blue bytes (palette indices looked
// up), of a Decoded or any record with its colours, palette and pixels.
template <typename Decoding>
Bytes rgb_of(const Decoding& d) {

  if (d.colours <= 0) return d.pixels;
  Bytes out;
  out.reserve(d.pixels.size() * 3);
  for (uint8_t index : d.pixels) out.insert(out.end(), d.palette + 3 * index, d.palette + 3 * index + 3);
  return out;
}

// The image that a shell command writing any PNM to standard output gives,
// brought to 8-bit red, green, blue.
inline RgbImage rgb_from_command(const std::string& command, const std::string& scratch) {
  if (run("{ " + command + "; } 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm > " + scratch +
          " 2>/dev/null") != 0) {
    return RgbImage{};
  }
  return rgb_of_pnm(read_file(scratch));
}

// What rgb_from_command runs besides the command.
inline const std::vector<std::string> kNormaliserTools = {"pamdepth", "ppmtoppm"};

struct WriteRequest {
  int32_t width = 0, height = 0, colours = 0;
  Bytes palette;    // first entries (the rest of the 256 are zero)
  Bytes pixels;     // one byte a pixel for colours > 0 (unless RGB rows are asked for), else three
  Bytes alpha;      // one byte a pixel, may be empty
  int32_t alphaOption = 0;
};

// Writes the whole image through `module` in bands of two rows; 1 when no
// failure was recorded.  `sendRgb` receives what the writer asked for.
inline int write_all(const FormatModule& module, const std::string& path, const WriteRequest& w,
                     int32_t* sendRgb = nullptr) {
  clear_pending_message();
  Bytes palette(768, 0);
  std::copy(w.palette.begin(), w.palette.end(), palette.begin());
  int32_t ignored = 0;
  OpenWriteArgs args = write_args(path, w.width, w.height, w.colours, palette.data());
  args.alphaOption = w.alphaOption;
  args.sendRgbRows = sendRgb != nullptr ? sendRgb : &ignored;
  if (!module.open_write(args) || pendingState != 0) return 0;
  const size_t pixelBytes = w.pixels.size() / (size_t(w.width) * w.height);
  for (int32_t row = 0; row < w.height; row += 2) {
    const int32_t count = std::min(2, w.height - row);
    const uint8_t* alpha = w.alpha.empty() ? nullptr : w.alpha.data() + size_t(row) * w.width;
    module.write_rows(w.pixels.data() + size_t(row) * w.width * pixelBytes, alpha, row, w.width,
                      count, w.width);
  }
  module.close_write();
  return pendingState == 0;
}

// A scratch folder, source images made by shell commands, their decoding by
// the outside tools, and runs of the program.  `tools` must all be on PATH
// (with the netpbm normalisers), else the test is skipped (or, under CI,
// fails).
class RasterTest : public ::testing::Test {
 protected:
  explicit RasterTest(std::vector<std::string> tools) : tools_(std::move(tools)) {}
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS(tools_, kNormaliserTools);
  }
  // Runs `command` (which may name the scratch folder as $D) into the
  // scratch file `name` and returns its path.
  std::string make(const char* command, const std::string& name) {
    const std::string cmd = replace_all(command, "$D", dir.file("."));
    const std::string path = dir.file(name);
    EXPECT_EQ(run("{ " + cmd + "; } > " + path + " 2>/dev/null"), 0) << cmd;
    return path;
  }
  RgbImage reference(const std::string& command) { return rgb_from_command(command, dir.file("ref.ppm")); }
  // `module` reads `path` as the image `expected`.
  void expect_reads_like(const FormatModule& module, const std::string& path, const RgbImage& expected) {
    ASSERT_TRUE(expected.ok);
    const Decoded d = read_all(module, path);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, expected.width);
    EXPECT_EQ(d.height, expected.height);
    EXPECT_TRUE(rgb_of(d) == expected.rgb);
  }
  int korvos2(const std::string& arguments) { return test_support::run_korvos2_quietly(arguments); }
  ScratchDir dir;

 private:
  std::vector<std::string> tools_;
};

using test_support::put_be16;
using test_support::put_be32;

}  // namespace module_test
