// Shared by the tests of the document graphics formats (WordPerfect
// Graphic, GEM IMG, First Publisher Art, Autologic) and the histogram
// picture: images read and written through a module directly, as palette
// indices, and little-endian fields for hand-built files.  The scratch
// folder, the shell and the program come from the document fax tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "docfax_test_support.h"
#include "format_module.h"
#include "module_test_support.h"
#include "pending.h"

namespace docgfx_test {

using module_test::Bytes;
using module_test::operator+;
using module_test::read_file;
using module_test::write_file;
using test_support::Pnm;
using test_support::RgbImage;

// An image as a module reads it: palette indices, one byte a pixel.
struct Decoded {
  int ok = 0;
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0;
  uint8_t palette[768] = {};
  Bytes indices;
  std::string message;
  int32_t state = 0;  // the pending state the read left

  // Red, green and blue of every pixel.
  Bytes rgb() const {
    Bytes out;
    for (uint8_t v : indices) out.insert(out.end(), palette + 3 * v, palette + 3 * v + 3);
    return out;
  }
  // 1 where the pixel is black, as PBM samples are.
  std::vector<int> ink() const {
    std::vector<int> out;
    for (uint8_t v : indices) out.push_back(palette[3 * v] == 0 && palette[3 * v + 1] == 0 ? 1 : 0);
    return out;
  }
};

// Opens `path` with `module` and reads every row in bands of 7 rows.
inline Decoded read_module(const FormatModule& module, const std::string& path) {
  Decoded d;
  int32_t gamma = -1, interlaced = -1;
  OpenReadArgs args = module_test::read_args(path, &d.width, &d.height, &d.colours, d.palette, &d.xres, &d.yres,
                                             &gamma);
  args.interlaced = &interlaced;
  d.ok = module.open_read(args) && pendingState == 0;
  Bytes band;
  for (int32_t y = 0; d.ok && y < d.height; y += 7) {
    const int32_t count = std::min(7, d.height - y);
    band.assign(size_t(d.width) * count, 0xEE);
    d.ok = module.read_rows(band.data(), nullptr, d.width, count, d.width);
    d.indices.insert(d.indices.end(), band.begin(), band.end());
  }
  module.close_read(1);
  d.ok = d.ok && pendingState == 0;
  d.message = pendingState != 0 ? pendingText : "";
  d.state = pendingState;
  clear_pending_message();
  return d;
}

// What a writer is given: palette indices (or RGB with colours <= 0).
struct Picture {
  int32_t width = 0, height = 0, colours = 2;
  Bytes palette;  // up to 768 bytes
  Bytes pixels;
  int32_t xres = 0, yres = 0;
};

// Writes `p` with `module` in bands of 5 rows; 1, or 0 with the message in
// `message`.
inline int write_module(const FormatModule& module, const std::string& path, const Picture& p,
                        std::string* message = nullptr) {
  uint8_t palette[768] = {};
  std::copy_n(p.palette.begin(), std::min<size_t>(p.palette.size(), sizeof palette), palette);
  OpenWriteArgs args = module_test::write_args(path, p.width, p.height, p.colours, palette);
  args.xres = p.xres;
  args.yres = p.yres;
  const size_t rowBytes = size_t(p.width) * (p.colours > 0 ? 1 : 3);
  int ok = module.open_write(args);
  for (int32_t y = 0; ok && y < p.height; y += 5) {
    const int32_t count = std::min(5, p.height - y);
    ok = module.write_rows(p.pixels.data() + y * rowBytes, nullptr, 0, p.width, count, p.width);
  }
  if (ok || pendingState == 0) ok = module.close_write() && ok;
  ok = ok && pendingState == 0;
  if (message != nullptr) *message = pendingState != 0 ? pendingText : "";
  clear_pending_message();
  return ok;
}

// Palettes: a grey ramp of `count` levels from black, and the two
// black-and-white orders.
inline Bytes grey_palette(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), 3, uint8_t(count > 1 ? i * 255 / (count - 1) : 0));
  return out;
}
inline const Bytes kWhiteBlack = {255, 255, 255, 0, 0, 0};
inline const Bytes kBlackWhite = {0, 0, 0, 255, 255, 255};

// Indices of a PBM's pixels for a black-and-white palette (1 = black in
// the samples).
inline Bytes indices_of_ink(const std::vector<int>& ink, const Bytes& palette) {
  const uint8_t black = palette[0] == 0 ? 0 : 1;
  Bytes out;
  for (int v : ink) out.push_back(v ? black : uint8_t(1 - black));
  return out;
}

// Little-endian fields for hand-built files.
using test_support::le16;
using test_support::le32;

// `text` holds `part`.
inline bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DocGfxTest : public docfax_test::DocFaxTest {
 protected:
  // The program's exit status and error text on a bad input; `output`
  // must not be left behind, nor anything in tmp/.
  void expect_refused(const std::string& arguments, const std::string& output, const std::string& message) {
    EXPECT_EQ(korvos2(arguments), 255) << arguments;
    EXPECT_TRUE(has_text(log(), message)) << log();
    EXPECT_FALSE(exists(output)) << output;
    EXPECT_TRUE(tmp_empty()) << "a temporary file was left";
  }
};

}  // namespace docgfx_test
