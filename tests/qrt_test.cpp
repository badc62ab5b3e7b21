// QRT Raw: our files through netpbm's qrttoppm, row numbers over writes of
// several rows, hand-made files read (6-bit samples times 4), the three
// numbered rows identification wants, and files cut short.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/qrt.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// Files written by korvos2 are decoded with qrttoppm, and others pass through qrtModule directly.
// A file has little-endian width and height, then rows that each carry their number and separate
// red, green and blue planes of 6-bit samples. Writing divides by 4 and reading multiplies by 4,
// so the comparisons allow for the two lost low bits. Identification relies on the row numbers,
// which must keep counting across separate writes.
class Qrt : public PcFormatsTest {};

// A row as the format stores it: its number, then the three planes.
Bytes qrt_row(int number, const Bytes& red, const Bytes& green, const Bytes& blue) {
  // Each plane must have one byte a pixel, which makes a row 2 + 3 * width bytes long; the lengths
  // are not checked here.
  return le16(number) + red + green + blue;
}

TEST_F(Qrt, OurFilesThroughQrttoppm) {
  REQUIRE_TOOLS("qrttoppm", "pamfunc", "ppmpat", "pnmtoplainpnm");
  ASSERT_EQ(sh("ppmpat -poles -randomseed=4 77 31 > in.ppm"), 0);
  ASSERT_EQ(korvos2("--T in.ppm ours.raw"), 0) << log();
  // The factor of 4 brings the 6-bit samples back to the scale of the source, whose low two bits
  // are masked off below: 255 is stored as 63 and returns as 252. Plain text on both sides allows
  // a direct comparison.
  ASSERT_EQ(sh("qrttoppm ours.raw | pamfunc -multiplier=4 | pnmtoplainpnm > netpbm.ppm"), 0);
  ASSERT_EQ(sh("pamfunc -andmask=0xfc in.ppm | pnmtoplainpnm > masked.ppm"), 0);
  EXPECT_EQ(read_text(file("netpbm.ppm")), read_text(file("masked.ppm")));
}

TEST_F(Qrt, RowsNumberedOverSeveralWrites) {
  const Bytes rgb = module_test::pattern_bytes(4 * 20 * 3, 6) + Bytes{};
  Bytes pixels = rgb;
  pixels[0] = pixels[1] = pixels[2] = 255;
  ASSERT_TRUE(write_with(qrtModule, file("rows.raw"), 4, 20, -24, {}, pixels, 3));
  const Bytes ours = bytes("rows.raw");
  // The header takes 4 bytes and each row 2 for its number and 12 for its samples, 284 in all.
  ASSERT_EQ(ours.size(), 4u + 20 * (2 + 12));
  EXPECT_EQ(slice(ours, 0, 4), le16(4) + le16(20));
  for (int y = 0; y < 20; ++y) EXPECT_EQ(slice(ours, 4 + 14 * size_t(y), 2), le16(y)) << y;
  // Offset 6 skips the header and the first row number. The red plane collects bytes 0, 3, 6 and 9
  // of the RGB row, then green and blue follow; the white first pixel puts 63 at the head of each
  // plane.
  EXPECT_EQ(slice(ours, 6, 12), Bytes({63, uint8_t(pixels[3] / 4), uint8_t(pixels[6] / 4), uint8_t(pixels[9] / 4),
                                       63, uint8_t(pixels[4] / 4), uint8_t(pixels[7] / 4), uint8_t(pixels[10] / 4),
                                       63, uint8_t(pixels[5] / 4), uint8_t(pixels[8] / 4), uint8_t(pixels[11] / 4)}));
  EXPECT_EQ(qrtModule.identify(file("rows.raw").c_str()), 1);
  const Picture back = read_with(qrtModule, file("rows.raw"));
  ASSERT_TRUE(back.ok) << back.message;
  Bytes expected = pixels;
  for (uint8_t& v : expected) v = uint8_t(v & 0xFC);
  EXPECT_EQ(back.pixels, expected);
}

TEST_F(Qrt, HandMadeFiles) {
  put("hand.raw", le16(2) + le16(3) + qrt_row(0, {0, 63}, {1, 2}, {31, 32}) + qrt_row(1, {10, 20}, {30, 40}, {50, 60}) +
                      qrt_row(2, {0x7F, 0}, {0, 0}, {0, 0x40}));
  EXPECT_EQ(qrtModule.identify(file("hand.raw").c_str()), 1);
  const Picture p = read_with(qrtModule, file("hand.raw"));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.colours, -24);
  // The first pixel takes 0, 1 and 31 from the three planes and becomes 0, 4, 124. Only the low
  // six bits count: 0x7F reads as 63 * 4 = 252 and 0x40 as 0.
  EXPECT_EQ(p.pixels, Bytes({0, 4, 124, 252, 8, 128, 40, 120, 200, 80, 160, 240, 252, 0, 0, 0, 0, 0}));

  const struct {
    const char* what;
    Bytes file;
  } unnumbered[] = {
      {"a second row numbered 5", le16(1) + le16(3) + qrt_row(0, {1}, {1}, {1}) + qrt_row(5, {1}, {1}, {1}) +
                                      qrt_row(2, {1}, {1}, {1})},
      {"a width of 0", le16(0) + le16(3) + le16(0) + le16(1) + le16(2)},
  };
  // The file of width 0 has its row numbers 0, 1 and 2 in the right places, so it is the width
  // that must rule it out.
  for (const auto& c : unnumbered) {
    SCOPED_TRACE(c.what);
    put("id.raw", c.file);
    EXPECT_EQ(qrtModule.identify(file("id.raw").c_str()), 0);
  }
}

TEST_F(Qrt, FilesCutShortAreRefused) {
  // The second row has its number and 3 of its 6 samples, and the third is absent, so the failure
  // comes after one good row.
  put("short.raw", le16(2) + le16(3) + qrt_row(0, {1, 2}, {3, 4}, {5, 6}) + le16(1) + Bytes{1, 2, 3});
  const Picture p = read_with(qrtModule, file("short.raw"));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.message, "Error reading QRT Raw file.\n");
  expect_refused("-=20 -k short.raw out.pnm", "Error reading QRT Raw file.", {"out.pnm"});
}

}  // namespace
