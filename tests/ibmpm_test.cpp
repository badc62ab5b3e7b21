// IBM Picture Maker: the header, palette and blank rows of both frames
// byte for byte, the picture centred in its frame, the row codes the
// writer makes, hand-made files with the long and copy codes of 640 x 480
// files, and the pictures and files that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/ibmpm.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

class IbmPm : public PcFormatsTest {};

// Both helpers read low byte first and index without a check, so the file must be long enough.
uint32_t le16_at(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32_at(const Bytes& b, size_t at) { return le16_at(b, at) | (le16_at(b, at + 2) << 16); }

// A file of mode `mode` and the given size, with a palette of 6-bit
// values and hand-made row codes from where the mode's rows begin.
Bytes hand_made(int mode, int width, int height, const Bytes& codes) {
  // Any mode other than 11, also the unsupported 12, gets the layout of the small frame.
  const bool large = mode == 11;
  Bytes file = Bytes{0} + le16(large ? 0xC186 : 0xC185) + le16(mode) + le16(width) + le16(height);
  // The file size that the writer stores at 124 stays 0 in these files.
  file.resize(128, 0);
  // The palette is stored by plane: 256 reds, then the greens, then the blues. Entry 1 gets 1, 21
  // and 41, so mixed-up planes would show.
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < 256; ++i) file.push_back(uint8_t((i + plane * 20) % 64));
  }
  // The palette ends at 128 + 768 = 896, and zeros fill the space up to the rows.
  file.resize(large ? 2816 : 1856, 0);
  return file + codes;
}

TEST_F(IbmPm, SmallFrameLayoutAndCentredPicture) {
  Bytes palette = test_palette(3);
  // These two values test the rounding to 6 bits. 255 is stored as 63 and read back as 63 * 4 + 3
  // = 255; 100 is stored as 25 and comes back as 25 * 4 + 1 = 101.
  palette[0] = 255;
  palette[1] = 100;
  const Bytes indices = test_indices(100 * 100, 3);
  ASSERT_TRUE(write_with(ibmpmModule, file("c.pic"), 100, 100, 3, palette, indices, 8));
  const Bytes pic = bytes("c.pic");
  EXPECT_EQ(slice(pic, 0, 13), Bytes{0} + le16(0xC185) + le16(10) + le16(320) + le16(200) + le16(2) + le16(1));
  EXPECT_EQ(slice(pic, 13, 27), repeat(27, 0));
  EXPECT_EQ(slice(pic, 40, 6), le16(12345) + le16(0xFFFF) + le16(0xFFFF));
  EXPECT_EQ(slice(pic, 46, 78), repeat(78, 0));
  EXPECT_EQ(le32_at(pic, 124), pic.size());
  for (int plane = 0; plane < 3; ++plane) {
    // A plane holds one component of the three colours, each divided by 4, and zeros for the 253
    // unused entries.
    EXPECT_EQ(slice(pic, 128 + 256 * plane, 256),
              Bytes({uint8_t(palette[plane] / 4), uint8_t(palette[3 + plane] / 4), uint8_t(palette[6 + plane] / 4)}) +
                  repeat(253, 0));
  }
  EXPECT_EQ(slice(pic, 896, 960), repeat(960, 0));
  // A run is 0x80 plus its count, then the value. Here the counts are 123 + 123 + 74 = 320, one
  // frame row.
  const Bytes blank = {0xFB, 0, 0xFB, 0, 0xCA, 0};
  // The picture's 100 rows are centred in 200, so 50 blank rows of 6 bytes each come first.
  for (int row = 0; row < 50; ++row) EXPECT_EQ(slice(pic, 1856 + 6 * row, 6), blank) << row;
  EXPECT_EQ(slice(pic, pic.size() - 6, 6), blank);
  EXPECT_EQ(ibmpmModule.identify(file("c.pic").c_str()), 1);

  const Picture back = read_with(ibmpmModule, file("c.pic"));
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.height, 200);
  // The reader reports the full palette of 256, although the picture was written with 3 colours.
  EXPECT_EQ(back.colours, 256);
  EXPECT_EQ(back.xres, 36);
  EXPECT_EQ(back.yres, 30);
  EXPECT_EQ(slice(back.palette, 0, 3), Bytes({255, 101, uint8_t(palette[2] / 4 * 4 + palette[2] / 64)}));
  Bytes expected(320 * 200, 0);
  // The left margin is (320 - 100) / 2 = 110, and the picture starts at frame row 50.
  for (int y = 0; y < 100; ++y) std::copy_n(indices.begin() + 100 * y, 100, expected.begin() + 320 * (50 + y) + 110);
  EXPECT_EQ(back.pixels, expected);
}

TEST_F(IbmPm, LargeFrame) {
  const Bytes palette = test_palette(200);
  // A width of 321 is one too many for the small frame, so the large one is chosen although there
  // are only 10 rows.
  const Bytes indices = test_indices(321 * 10, 200, 4);
  ASSERT_TRUE(write_with(ibmpmModule, file("l.pic"), 321, 10, 200, palette, indices));
  const Bytes pic = bytes("l.pic");
  EXPECT_EQ(slice(pic, 1, 8), le16(0xC186) + le16(11) + le16(640) + le16(480));
  EXPECT_EQ(le32_at(pic, 124), pic.size());
  EXPECT_EQ(slice(pic, 896, 1920), repeat(1920, 0));
  // The count after 0xFF has 16 bits, low byte first: 0x0280 is 640, the whole row.
  EXPECT_EQ(slice(pic, 2816, 4), Bytes({0xFF, 0x80, 0x02, 0}));  // a blank row: one long run
  const Picture back = read_with(ibmpmModule, file("l.pic"));
  ASSERT_TRUE(back.ok) << back.message;
  ASSERT_EQ(back.width, 640);
  ASSERT_EQ(back.height, 480);
  EXPECT_EQ(back.xres, 72);
  for (int y = 0; y < 10; ++y) {
    // Margins round down: (640 - 321) / 2 = 159 on the left and (480 - 10) / 2 = 235 on top.
    EXPECT_EQ(slice(back.pixels, size_t(640) * (235 + y) + 159, 321), slice(indices, size_t(321) * y, 321)) << y;
  }
}

TEST_F(IbmPm, RowCodes) {
  Bytes distinct(200);
  // No two neighbours are equal, so the 200 bytes can be coded only as literals.
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i + 1);
  // Counts in the small frame stop at 123, so 318 zeros become 123 + 123 + 72, the last as 0xC8.
  // In the large frame 0x7F and 0xFF carry 16-bit counts, so 440 zeros are a single run with the
  // count 0x01B8.
  const struct {
    const char* what;
    int width;  // a whole frame row
    Bytes row;
    Bytes codes;
  } cases[] = {
      {"a pair at the start is a run", 320, Bytes{5, 5} + repeat(318, 0), {0x82, 5, 0xFB, 0, 0xFB, 0, 0xC8, 0}},
      {"a pair after literals joins them", 320, Bytes{1, 2, 5, 5} + repeat(316, 0),
       {0x04, 1, 2, 5, 5, 0xFB, 0, 0xFB, 0, 0xC6, 0}},
      {"a pair after a run is a run", 320, Bytes{1, 1, 1, 5, 5} + repeat(315, 0),
       {0x83, 1, 0x82, 5, 0xFB, 0, 0xFB, 0, 0xC5, 0}},
      {"long literals in pieces of 123", 320, distinct + repeat(120, 0),
       Bytes{0x7B} + slice(distinct, 0, 123) + Bytes{0x4D} + slice(distinct, 123, 77) + Bytes{0xF8, 0}},
      {"long literals and runs with 16-bit counts", 640, distinct + repeat(440, 0),
       Bytes{0x7F, 200, 0} + distinct + Bytes{0xFF, 0xB8, 0x01, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int height = c.width == 320 ? 200 : 480;
    Bytes picture = c.row;
    // The picture fills the frame, so there are no margins and the codes under test begin at the
    // first row's place. The other rows are zero.
    picture.resize(size_t(c.width) * height, 0);
    ASSERT_TRUE(write_with(ibmpmModule, file("codes.pic"), c.width, height, 256, test_palette(256), picture, 40));
    const Bytes pic = bytes("codes.pic");
    EXPECT_EQ(slice(pic, c.width == 320 ? 1856 : 2816, c.codes.size()), c.codes);
    const Picture back = read_with(ibmpmModule, file("codes.pic"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.pixels, picture);
  }
}

TEST_F(IbmPm, LongAndCopyCodes) {
  // Row 0 is 3 copied zeros and 5 literals, and row 1 copies all 8 pixels from it. Row 2 is a run
  // of 7s, and row 3 takes 3 literals and copies its last 5 pixels from row 2.
  const Bytes codes = {0xFE, 3, 0x05, 1, 2, 3, 4, 5,  // copies from above the first row are zeros
                       0xFD, 8, 0,                    // the whole row above
                       0xFF, 8, 0, 7,                 // a long run
                       0x7F, 3, 0, 9, 8, 7, 0xFE, 5}; // a long literal, then a short copy
  put("copy.pic", hand_made(11, 8, 4, codes));
  const Picture p = read_with(ibmpmModule, file("copy.pic"));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.pixels, Bytes({0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 3, 4, 5, 7, 7, 7, 7, 7, 7, 7, 7,
                             9, 8, 7, 7, 7, 7, 7, 7}));
  // A 6-bit value v comes back as v * 4 plus its top two bits: 20 gives 80 + 1 = 0x51 and 40 gives
  // 160 + 2 = 0xA2.
  EXPECT_EQ(slice(p.palette, 0, 6), Bytes({0, 0x51, 0xA2, 4, 0x55, 0xA6}));  // 6-bit 0, 20, 40 and 1, 21, 41

  // In 320 x 200 files the same code bytes are plain runs.
  put("runs.pic", hand_made(10, 378, 1, {0xFD, 1, 0xFE, 2, 0xFF, 3}));
  // 0xFD, 0xFE and 0xFF are runs of 125, 126 and 127 here, which add up to the width of 378.
  const Picture runs = read_with(ibmpmModule, file("runs.pic"));
  ASSERT_TRUE(runs.ok) << runs.message;
  EXPECT_EQ(runs.pixels, repeat(125, 1) + repeat(126, 2) + repeat(127, 3));
}

TEST_F(IbmPm, Identification) {
  // The first case starts with 9 instead of 0 and must still be accepted, so the first byte does
  // not count. Magic, mode and size have to agree with each other.
  const struct {
    const char* what;
    Bytes head;
    int identified;
  } cases[] = {
      {"320 x 200", Bytes{9} + le16(0xC185) + le16(10) + le16(320) + le16(200), 1},
      {"640 x 480", Bytes{0} + le16(0xC186) + le16(11) + le16(640) + le16(480), 1},
      {"the other frame's magic", Bytes{0} + le16(0xC186) + le16(10) + le16(320) + le16(200), 0},
      {"another size", Bytes{0} + le16(0xC185) + le16(10) + le16(320) + le16(201), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("id.pic", c.head + repeat(100, 0));
    EXPECT_EQ(ibmpmModule.identify(file("id.pic").c_str()), c.identified);
  }
}

TEST_F(IbmPm, BadFilesAreRefused) {
  // The rows are 4 pixels wide. The literals of 2 and 3 pixels each fit alone but not together,
  // and the copy of 5 is too long for the second row after a first row that is complete.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"a run past the row", hand_made(10, 4, 1, {0x85, 1}), "Error reading IBM Picture Maker file."},
      {"a literal past the row", hand_made(10, 4, 1, {0x02, 1, 2, 0x03, 1, 2, 3}), "Error reading IBM Picture Maker file."},
      {"a copy past the row", hand_made(11, 4, 2, {0x84, 1, 0xFE, 5}), "Error reading IBM Picture Maker file."},
      {"codes that stop at the end of the file", hand_made(10, 4, 2, {0x84, 1}), "Error reading IBM Picture Maker file."},
      {"a literal cut short", hand_made(10, 4, 1, {0x04, 1}), "Error reading IBM Picture Maker file."},
      {"mode type 12", hand_made(12, 4, 1, {0x84, 1}), "IBM Picture Maker mode type 12 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_bad_file(ibmpmModule, 48, "bad.pic", c.file, c.message);
  }
}

TEST_F(IbmPm, PicturesLargerThanBothFramesAreRefused) {
  std::string message;
  // 481 rows are one more than the large frame holds. The 641 columns below test the other
  // direction, through the program.
  EXPECT_FALSE(write_with(ibmpmModule, file("tall.pic"), 10, 481, 2, test_palette(2), Bytes(4810, 0), 5, &message));
  EXPECT_EQ(message, "Picture Maker files must be 320x200 or 640x480.\n");
  EXPECT_FALSE(exists("tall.pic"));
  put("wide.ppm", ppm(641, 10, repeat(641 * 30, 40)));
  expect_refused("--i wide.ppm out.pic", "Picture Maker files must be 320x200 or 640x480.", {"out.pic"});
}

}  // namespace
