// HP-48sx graphic objects: the binary header and the text form as written,
// the text form as read (either line end, either case of digit), sizes the
// reader refuses, the four-grey reading of -Z 2, and bilevel images through
// the program in both forms (no outside tool knows the format).
#include <gtest/gtest.h>

#include <string>

#include "formats/special/hp48.h"
#include "services.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

const Bytes kWhiteBlack = {255, 255, 255, 0, 0, 0};
const Bytes kBlackWhite = {0, 0, 0, 255, 255, 255};

Decoded read_hp48(const std::string& path, int32_t z) {
  clear_pending_message();
  Decoded d;
  int32_t xres = 0, yres = 0, gamma = 0;
  OpenReadArgs args = read_args(path, &d.width, &d.height, &d.colours, d.palette, &xres, &yres, &gamma);
  args.sel1 = z;
  d.result = hp48_open_read(args) && pendingState == 0;
  if (d.result) d.pixels.assign(size_t(d.width) * d.height, 0xEE);
  if (d.result) d.result = hp48_read_rows(d.pixels.data(), nullptr, d.width, d.height, d.width) && pendingState == 0;
  d.message = pendingState != 0 ? pendingText : "";
  hp48_close_read(1);
  clear_pending_message();
  return d;
}

class Hp48 : public SmallFormatTest {
 protected:
  void TearDown() override {
    hp48_set_output_type(0, nullptr);
    SmallFormatTest::TearDown();
  }
  Bytes write(int form, int32_t width, int32_t height, const Bytes& palette, const Bytes& pixels) {
    hp48_set_output_type(form, nullptr);
    EXPECT_TRUE(write_all(hp48Module, file("out.grb"), image_of(width, height, 2, palette, pixels))) << pendingText;
    return read_file(file("out.grb"));
  }
};

TEST_F(Hp48, BinaryHeaderAsWritten) {
  Bytes pixels(131 * 64, 0);
  pixels[0] = pixels[9] = 1;  // black in the white-black palette
  const Bytes out = write(0, 131, 64, kWhiteBlack, pixels);
  ASSERT_EQ(out.size(), 18u + 17 * 64);
  // 17 bytes a row: 17 x 2 x 64 + 15 = 2191 nibbles, a nibble into byte 10.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 18),
            (text_bytes("HPHP48-A") + Bytes{0x1E, 0x2B, 0xF0, 0x88, 0x00, 64, 0, 0x30, 0x08, 0x00}));
  EXPECT_EQ(out[18], 0x01);
  EXPECT_EQ(out[19], 0x02);
  const Decoded d = read_hp48(file("out.grb"), -1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.width, 131);
  EXPECT_EQ(d.height, 64);
  EXPECT_EQ(d.pixels, pixels);
}

TEST_F(Hp48, TextFormAsWritten) {
  const Bytes row = {1, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(write(1, 12, 1, kWhiteBlack, row), text_bytes("%%HP:;\r\nGROB 12 1 1F20\r\n"));
  // Black is the set bit whichever palette entry it is.
  Bytes inverted;
  for (uint8_t v : row) inverted.push_back(uint8_t(1 - v));
  EXPECT_EQ(write(1, 12, 1, kBlackWhite, inverted), text_bytes("%%HP:;\r\nGROB 12 1 1F20\r\n"));
  EXPECT_EQ(write(0, 12, 1, kBlackWhite, inverted), write(0, 12, 1, kWhiteBlack, row));
}

TEST_F(Hp48, TextFormAsRead) {
  const struct {
    const char* text;
    int32_t width, height;
    Bytes pixels;
  } cases[] = {
      {"%%HP: T(3)A(D)F(.);\r\nGROB 8 1 1F\r\n", 8, 1, {1, 0, 0, 0, 1, 1, 1, 1}},
      {"%%HP: T(3)A(D)F(.);\nGROB 8 1 1f\n", 8, 1, {1, 0, 0, 0, 1, 1, 1, 1}},
      {"%%HP:;\nGROB  3  2 A0E0", 3, 2, {0, 1, 0, 0, 1, 1}},
      {"%%HP:;\nGROB 4 1 xZ", 4, 1, {0, 0, 0, 0}},  // not digits: nothing set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(file("in.asc"), c.text);
    EXPECT_EQ(hp48_identify(file("in.asc").c_str()), 1);
    const Decoded d = read_hp48(file("in.asc"), -1);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.colours, 2);
    EXPECT_EQ(Bytes(d.palette, d.palette + 6), kWhiteBlack);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST_F(Hp48, DamagedTextIsRefused) {
  const char* const texts[] = {
      "%%HP:;\nGROB 12345678901234567890 1 00",  // more digits than the field holds
      "%%HP:;\nGROB 9999999999999999999 1 00",   // a size no image has
      "%%HP:;\nGROB 8 2 1F",                     // digits for one row of two
      "%%HP:;\nGROB 8 1 1",                      // the file ends inside a byte
      "%%HP:;\nGROB 8",                          // or inside the header
      "%%HP:;\nGROB 0 1 ",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    write_text(file("in.asc"), text);
    expect_refused("-k in.asc out.pbm", "Error reading HP-48sx Graphic Object file.");
  }
  // A header that never reaches its sizes is given up within a bound.
  write_text(file("in.asc"), "%%HP:;\n" + std::string(100000, 'x'));
  expect_refused("-k in.asc out.pbm", "Error reading HP-48sx Graphic Object file.");
}

TEST_F(Hp48, TwoHalvesMakeFourGreys) {
  // Rows 0 and 1 are the light plane, rows 2 and 3 the dark one; an odd
  // last row belongs to neither.
  const Bytes light0 = {1, 1, 1, 1, 0, 0, 0, 0}, dark0 = {1, 1, 0, 0, 1, 1, 0, 0};
  const Bytes zero(8, 0);
  const Bytes binary = write(0, 8, 5, kWhiteBlack, cat({light0, zero, dark0, zero, Bytes(8, 1)}));
  const Bytes text = write(1, 8, 5, kWhiteBlack, cat({light0, zero, dark0, zero, Bytes(8, 1)}));
  for (const Bytes& object : {binary, text}) {
    write_file(file("in.grb"), object);
    const Decoded d = read_hp48(file("in.grb"), 2);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.colours, 4);
    EXPECT_EQ(Bytes(d.palette, d.palette + 12), (Bytes{255, 255, 255, 170, 170, 170, 85, 85, 85, 0, 0, 0}));
    EXPECT_EQ(d.pixels, cat({Bytes{3, 3, 1, 1, 2, 2, 0, 0}, zero}));
  }
  hp48_set_output_type(0, nullptr);
  write_all(hp48Module, file("one.grb"), image_of(8, 1, 2, kWhiteBlack, zero));
  EXPECT_EQ(read_hp48(file("one.grb"), 2).message, "Error reading HP-48sx Graphic Object file.\n");
}

TEST_F(Hp48, BilevelImagesThroughTheProgram) {
  REQUIRE_TOOLS(kImageMagick);
  ASSERT_EQ(sh("/usr/bin/convert -size 131x64 xc: +noise Random -threshold 50% in.pbm"), 0);
  for (const char* form : {"--H 0", "--H 1"}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(korvos2(std::string(form) + " in.pbm out.grb"), 0) << log();
    ASSERT_EQ(korvos2("-k out.grb back.pbm"), 0) << log();
    EXPECT_TRUE(rgb_of_pnm(read_file(file("back.pbm"))).rgb == rgb_of_pnm(read_file(file("in.pbm"))).rgb);
  }
  expect_refused("--H 2 in.pbm other.grb", "Unknown HP-48sx Graphic Object compression type.");
}

}  // namespace
