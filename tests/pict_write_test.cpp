// The PICT writer against ImageMagick's reader: palettes of every depth
// with their real colours, 32-bit pixels with and without alpha, rows
// packed with one- and two-byte counts; and the MacBinary form, the
// resolution and the limits read back through our own reader.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/common/pict.h"
#include "macbinary.h"
#include "pict_test_support.h"
#include "stream_io.h"

using namespace module_test;
using namespace pict_test;

namespace {

// Runs made-up pictures through the open, rows and close calls of the PICT writer, then compares
// what a reader gives back with the pixels that went in. A Picture is both input and expected
// result: make_picture fills it, write() sends it out in bands, and rgb() gives the colours a
// reader must find. The reading side is ImageMagick, decode_pict or the korvos2 program, and some
// tests look at single bytes by offset. Output mode and pending message outlive a write, so the
// fixture resets them around each test.
struct Picture {
  int32_t width = 0, height = 0, colours = 0;  // 0: RGB
  uint8_t palette[768] = {};
  Bytes pixels;  // indices, or three bytes a pixel
  Bytes alpha;

  // Index 2 copies palette bytes 6 to 8. The largest byte, 255, ends at offset 768, just inside
  // the palette, so no range check is needed. RGB pictures pass through unchanged.
  Bytes rgb() const {
    if (colours == 0) return pixels;
    Bytes out;
    for (uint8_t i : pixels) out.insert(out.end(), palette + 3 * i, palette + 3 * i + 3);
    return out;
  }
};

// Red and green wrap at 256 (entry 37 has green 259 - 256 = 3), but blue is 40 + i and differs for
// all 256 entries. No two entries share a colour, so a swapped index shows up in an RGB
// comparison.
Picture make_picture(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colours = colours;
  for (int32_t i = 0; i < colours; ++i) {
    p.palette[3 * i] = uint8_t(255 - i * 3);
    p.palette[3 * i + 1] = uint8_t(i * 7);
    p.palette[3 * i + 2] = uint8_t(40 + i);
  }
  p.pixels = pattern_bytes(size_t(width) * height * (colours == 0 ? 3 : 1), seed);
  if (colours > 0) {
    // Keeps each index inside the palette: with 200 colours a byte of 250 becomes 50. With 256
    // colours the bytes stay as they are.
    for (uint8_t& v : p.pixels) v = uint8_t(v % colours);
  }
  p.alpha = pattern_bytes(size_t(width) * height, seed + 1);
  return p;
}

class PictWrite : public ::testing::Test {
 protected:
  // The mode is set again here because a test may choose another one and stop at a failed
  // assertion before a write uses it up.
  void SetUp() override {
    clear_pending_message();
    pict_set_output_type(0, nullptr);
  }
  void TearDown() override {
    // write() returns without closing when the open fails, so this close covers that path too.
    pict_close_write();
    clear_pending_message();
  }

  // Writes the picture in bands of `band` rows; 1 when all went well.
  int write(const std::string& path, const Picture& p, int32_t xres = 0, int32_t yres = 0, bool alpha = false,
            int32_t band = 4) {
    OpenWriteArgs args = write_args(path, p.width, p.height, p.colours, p.palette);
    args.xres = xres;
    args.yres = yres;
    args.gamma = 100;
    args.alphaOption = alpha ? 1 : 0;
    if (!pict_open_write(args)) return 0;
    const int channels = p.colours == 0 ? 3 : 1;
    for (int32_t y = 0; y < p.height; y += band) {
      // The last band may be short: 23 rows in bands of 4 make five full bands and one of 3.
      const int32_t count = std::min(band, p.height - y);
      // Both pointers start at the band's first row, alpha with one byte a pixel. For row 4 of a
      // 37-pixel RGB picture the offsets are 444 and 148. A null alpha pointer goes with
      // alphaOption 0.
      pict_write_rows(p.pixels.data() + size_t(y) * p.width * channels, alpha ? p.alpha.data() + size_t(y) * p.width : nullptr,
                      0, p.width, count, p.width);
    }
    // Row errors show only in pendingState, since the result of the row call is not used. The
    // close runs first, so the state is tested after the file is finished.
    return pict_close_write() && pendingState == 0;
  }

  ScratchDir dir;
};

TEST_F(PictWrite, ImageMagickReadsEveryDepthExactly) {
  REQUIRE_TOOLS(kImageMagick, "pnmtoplainpnm");
  const struct {
    const char* what;
    int32_t width, height, colours;
  } cases[] = {
      {"RGB", 37, 23, 0},
      {"RGB with 16-bit row counts", 70, 5, 0},
      {"two colours, red and blue", 29, 6, 2},
      {"two colours in rows under 8 bytes", 5, 3, 2},
      {"four colours", 33, 5, 4},
      {"sixteen colours", 41, 7, 16},
      {"two hundred colours", 23, 9, 200},
      {"256 colours with 16-bit row counts", 300, 3, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p = make_picture(c.width, c.height, c.colours, uint32_t(c.width));
    // Red and blue replace the computed palette, so a reader that shows a one-bit picture in plain
    // black and white fails the comparison.
    if (c.colours == 2) {
      const uint8_t redBlue[6] = {255, 0, 0, 0, 0, 255};
      std::memcpy(p.palette, redBlue, 6);
    }
    const std::string path = dir.file("out.pict");
    ASSERT_TRUE(write(path, p)) << pendingText;
    const RgbImage read = magick_rgb(path, dir.file("ref"));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
    EXPECT_EQ(read.rgb, p.rgb());
  }
}

TEST_F(PictWrite, OneColourTakesOneBitAndAnEmptyTable) {
  Picture p = make_picture(9, 2, 1, 3);
  const std::string path = dir.file("one.pict");
  ASSERT_TRUE(write(path, p)) << pendingText;
  const Bytes file = read_file(path);
  // The bitmap opcode follows the header opcode, the hilite and the clip
  // region; its pixel size and table size further on.
  ASSERT_GT(file.size(), 0x270u);
  // Words are stored high byte first. The last byte read below is 0x26D, inside the size asserted
  // above.
  auto word = [&](size_t at) { return (file[at] << 8) | file[at + 1]; };
  // Header and size word end at 0x202, the frame at 0x20A, and the 30 bytes of version and header
  // opcodes at 0x228. Two bytes of hilite and twelve of clip region lead to 0x236.
  EXPECT_EQ(word(0x236), kPictBitsRect);
  EXPECT_EQ(word(0x238), kPictPixmapFlag | 2);  // 9 pixels in two bytes
  EXPECT_EQ(word(0x254), 1);                    // pixel size
  EXPECT_EQ(word(0x26C), 0);                    // table size less one
  const Decoded d = decode_pict(path);
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.rgb, p.rgb());
}

TEST_F(PictWrite, AlphaIsAPlaneImageMagickFinds) {
  REQUIRE_TOOLS(kImageMagick, "pnmtoplainpnm");
  const Picture p = make_picture(31, 6, 0, 9);
  const std::string path = dir.file("alpha.pict"), mask = dir.file("mask.pgm");
  ASSERT_TRUE(write(path, p, 0, 0, true)) << pendingText;
  ASSERT_EQ(run("/usr/bin/convert " + path + " -alpha extract -depth 8 pgm:" + mask + " 2>/dev/null"), 0);
  const PlainImage alpha = netpbm_plain(mask, dir.file("m"), true);
  ASSERT_TRUE(alpha.ok);
  // The samples are ints, so the alpha bytes are widened before the comparison. It needs the 8-bit
  // depth asked of convert above, which keeps samples on the same 0 to 255 scale.
  EXPECT_EQ(alpha.samples, std::vector<int>(p.alpha.begin(), p.alpha.end()));
  const Decoded d = decode_pict(path, 1);
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.alpha, 1);
  EXPECT_EQ(d.alphaRows, p.alpha);
  EXPECT_EQ(d.rgb, p.pixels);
}

TEST_F(PictWrite, ResolutionsKeepThePixelSize) {
  const struct {
    const char* what;
    int32_t width, height, xres, yres;
    int32_t readXres, readYres;
    // Rows of the table that leave this value out test an RGB picture.
    int32_t colours = 0;  // true colour
  } cases[] = {
      {"below 72 dpi: a frame in points larger than the pixels", 40, 30, 36, 30, 36, 30},
      {"below 72 dpi with a palette", 40, 30, 36, 30, 36, 30, 16},
      {"1001 wide at 300 dpi", 1001, 7, 300, 300, 300, 300},
      {"three pixels at 300 dpi", 3, 3, 300, 300, 300, 300},
      {"one pixel at 300 dpi: too small for points", 1, 1, 300, 300, 72, 72},
      {"different resolutions across and down", 50, 41, 200, 100, 200, 100},
      {"no resolution", 17, 3, 0, 0, 72, 72},
      {"an aspect ratio only", 17, 3, -1, -2, 72, 144},
      {"one pixel wide", 1, 5, 0, 0, 72, 72},
  };
  // A frame in points holds 72 to the inch: 40 pixels at 36 dpi span 80 points, three pixels at
  // 300 dpi 0.72 and one pixel only 0.24. Whatever the frame rounds to, width and height must come
  // back in pixels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture p = make_picture(c.width, c.height, c.colours, 5);
    const std::string path = dir.file("res.pict");
    ASSERT_TRUE(write(path, p, c.xres, c.yres)) << pendingText;
    const Decoded d = decode_pict(path);
    ASSERT_TRUE(d.result) << d.message;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.xres, c.readXres);
    EXPECT_EQ(d.yres, c.readYres);
    EXPECT_EQ(d.rgb, p.rgb());
  }
}

TEST_F(PictWrite, MacBinaryForm) {
  const Picture p = make_picture(13, 4, 0, 2);
  const std::string plain = dir.file("plain.pict"), wrapped = dir.file("wrapped.pict");
  ASSERT_TRUE(write(plain, p)) << pendingText;
  // The mode serves one write only. The next write, to after.pict, must equal the plain file byte
  // for byte.
  ASSERT_TRUE(pict_set_output_type(1, nullptr));
  ASSERT_TRUE(write(wrapped, p)) << pendingText;
  ASSERT_TRUE(write(dir.file("after.pict"), p)) << pendingText;  // the mode went back to 0

  const Bytes inner = read_file(plain), file = read_file(wrapped);
  EXPECT_EQ(file.size() % 128, 0u);
  EXPECT_EQ(std::string(file.begin() + 65, file.begin() + 73), "PICTZOV0");
  // Byte 1 counts the name and the name starts at byte 2, so its 12 characters fill bytes 2 to 13.
  EXPECT_EQ(file[1], std::string("wrapped.pict").size());
  EXPECT_EQ(std::string(file.begin() + 2, file.begin() + 14), "wrapped.pict");
  // The data length is stored high byte first. The cast keeps the top byte's shift by 24 out of
  // signed arithmetic.
  const uint32_t length = (uint32_t(file[83]) << 24) | (file[84] << 16) | (file[85] << 8) | file[86];
  EXPECT_EQ(length, inner.size());
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + long(inner.size())), inner);
  // The checksum covers the 124 bytes before it and is stored high byte first.
  EXPECT_EQ(uint32_t((file[124] << 8) | file[125]), macbinary_crc(file.data(), 124));
  EXPECT_TRUE(is_macbinary(wrapped.c_str()));
  EXPECT_EQ(read_file(dir.file("after.pict")), inner);
}

TEST_F(PictWrite, ProgramWritesMacBinaryItReadsBack) {
  const std::string in = dir.file("in.ppm"), out = dir.file("out.pict"), back = dir.file("back.ppm");
  const Picture p = make_picture(21, 8, 0, 4);
  // The size must match make_picture above. The final comparison takes in the whole file, so the
  // program has to write this same header text back.
  std::string header = "P6\n21 8\n255\n";
  Bytes ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), p.pixels.begin(), p.pixels.end());
  write_file(in, ppm);
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -o -m1 " + in + " " + out + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(read_file(out).size() % 128, 0u);
  EXPECT_TRUE(is_macbinary(out.c_str()));
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -o -k " + out + " " + back + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(read_file(back), ppm);
}

TEST_F(PictWrite, ProgramOutputReadsExactlyInImageMagick) {
  REQUIRE_TOOLS(kImageMagick, "pamtogif", "pnmtoplainpnm");
  const std::string cd = "cd " + dir.file("") + " && ";
  ASSERT_EQ(run(cd + "/usr/bin/convert -size 33x17 plasma:fractal -seed 2 -depth 8 rgb.ppm 2>/dev/null"), 0);
  ASSERT_EQ(run(cd + "/usr/bin/convert -size 20x10 xc:red -fill blue -draw 'rectangle 5,2 12,7' -depth 8 "
                "two.ppm 2>/dev/null && pamtogif two.ppm > two.gif 2>/dev/null"), 0);
  // The GIF must come last: the checks after the loop read the out.pict of the final pass.
  for (const std::string name : {"rgb.ppm", "two.gif"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run(cd + KORVOS2_BIN + " -o -m " + name + " out.pict >/dev/null 2>&1"), 0);
    const RgbImage expected = netpbm_rgb(dir.file(name == "rgb.ppm" ? "rgb.ppm" : "two.ppm"), dir.file("e"));
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(magick_rgb(dir.file("out.pict"), dir.file("r")).rgb, expected.rgb);
  }
  // The two colours stand in a table of two entries, as themselves.
  const Bytes file = read_file(dir.file("out.pict"));
  ASSERT_GT(file.size(), 0x280u);
  EXPECT_EQ((file[0x26C] << 8) | file[0x26D], 1);
  // Each table entry is an index word and three colour words, so the colours start at 0x270 and
  // 0x278. A set is used because either colour may come first.
  std::set<Bytes> colours = {Bytes(file.begin() + 0x270, file.begin() + 0x276),
                             Bytes(file.begin() + 0x278, file.begin() + 0x27E)};
  EXPECT_EQ(colours, (std::set<Bytes>{{0xFF, 0xFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0xFF, 0xFF}}));
}

TEST_F(PictWrite, RefusedSettingsAndSizes) {
  EXPECT_FALSE(pict_set_output_type(2, nullptr));
  EXPECT_NE(std::string(pendingText).find("unknown PICT output mode"), std::string::npos);
  clear_pending_message();
  // At four bytes a pixel, 8192 pixels need 32768 row bytes, which reaches the bit that flags a
  // pixel map. 8191 pixels need 32764 and fit.
  EXPECT_FALSE(write(dir.file("wide.pict"), make_picture(8192, 1, 0, 1)));
  EXPECT_NE(std::string(pendingText).find("too large"), std::string::npos) << pendingText;
  // write() demands a pendingState of 0, so the refusal just tested must be cleared before a write
  // that should succeed.
  clear_pending_message();
  EXPECT_TRUE(write(dir.file("widest.pict"), make_picture(8191, 1, 0, 1))) << pendingText;
}

}  // namespace
