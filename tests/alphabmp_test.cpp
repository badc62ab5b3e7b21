// Alpha Microsystems BMP: the signature, the header, palette and rows the
// writer makes for each kind of picture, PackBits rows both ways (with
// hand-made codes no writer makes), and the files, output types and rows
// that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/alphabmp.h"
#include "pc_formats_test_support.h"
#include "services.h"

using namespace pc_formats_test;

namespace {

// Each test here either writes a picture and compares the file with header() plus the expected
// rows, or puts hand-built bytes in a file and reads them back as a Picture. Both ways lean on
// header(), so a change there moves the expected output and the hand-made input together. The
// output type is state of the module that lasts beyond a test, so the fixture sets it back to 0; a
// packed type left behind would spoil the tests that expect packing 0. The last test runs the
// program and picks the type with -M.
class AlphaBmp : public PcFormatsTest {
 protected:
  void TearDown() override {
    alphabmp_set_output_type(0, nullptr);
    PcFormatsTest::TearDown();
  }
};

const Bytes kWriterSignature = {0xFF, 0xFF, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0x03, 0x00};

// The signature's 10 bytes, five little-endian 16-bit fields and a comment padded with zeros to 60
// bytes make 80 in all, the offset where the tests look for the palette or the rows.
Bytes header(int width, int height, int bits, int flags, int packing) {
  Bytes comment = text_bytes("Converted by Image Korvane v1.9.1");
  comment.resize(60, 0);
  return kWriterSignature + le16(width) + le16(height) + le16(bits) + le16(flags) + le16(packing) + comment;
}

TEST_F(AlphaBmp, SignatureBytesFourAndEightMayHoldAnything) {
  for (const auto& [x, y, identified] : {std::tuple{0x64, 0x03, 1}, std::tuple{0x00, 0x00, 1},
                                         std::tuple{0xFF, 0x7E, 1}, std::tuple{0x64, 0x03, 0}}) {
    Bytes head = header(1, 1, 8, 0, 0) + Bytes{0};
    head[4] = uint8_t(x);
    head[8] = uint8_t(y);
    // The last case keeps the writer's own bytes 4 and 8 and spoils byte 5, so it shows that the
    // neighbouring byte is still checked.
    if (!identified) head[5] = 1;
    put("sig.bmp", head);
    EXPECT_EQ(alphabmpModule.identify(file("sig.bmp").c_str()), identified) << x << " " << y;
  }
}

// The palette block starts with the number of entries less one, so three colours give le16(2) and
// nine bytes. Only black then white goes without a block among the palette pictures. Rows are
// padded to whole bytes: 13 pixels take 2 bytes at 1 bit and 7 at 4 bits.
TEST_F(AlphaBmp, WrittenPicturesByColours) {
  const Bytes blackWhite = {0, 0, 0, 255, 255, 255}, whiteBlack = {255, 255, 255, 0, 0, 0};
  const Bytes three = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  const struct {
    const char* what;
    int colours;
    Bytes palette;
    int bits, flags;
    Bytes paletteBlock;  // what follows the header
    size_t rowBytes;     // of a 13-pixel row
  } cases[] = {
      {"black then white", 2, blackWhite, 1, 0, {}, 2},
      {"white then black", 2, whiteBlack, 1, 1, le16(1) + whiteBlack, 2},
      {"three colours", 3, three, 4, 1, le16(2) + three, 7},
      {"seventeen colours", 17, test_palette(17), 8, 1, le16(16) + slice(test_palette(17), 0, 51), 13},
      {"true colour", -24, {}, 24, 0, {}, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pixels = c.colours > 0 ? test_indices(13 * 4, c.colours) : module_test::pattern_bytes(13 * 4 * 3, 2);
    ASSERT_TRUE(write_with(alphabmpModule, file("w.bmp"), 13, 4, c.colours, c.palette, pixels, 3));
    const Bytes ours = bytes("w.bmp");
    EXPECT_EQ(slice(ours, 0, 80), header(13, 4, c.bits, c.flags, 0));
    EXPECT_EQ(slice(ours, 80, c.paletteBlock.size()), c.paletteBlock);
    // For three colours this is 80 + 11 + 4 x 7 = 119 bytes.
    EXPECT_EQ(ours.size(), 80 + c.paletteBlock.size() + 4 * c.rowBytes);
    const Picture back = read_with(alphabmpModule, file("w.bmp"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.colours, c.colours);
    EXPECT_EQ(back.pixels, pixels);
    if (c.colours > 0) {
      EXPECT_EQ(slice(back.palette, 0, 3 * size_t(c.colours)), slice(c.palette, 0, 3 * size_t(c.colours)));
    }
  }
}

TEST_F(AlphaBmp, PackBitsRows) {
  ASSERT_EQ(alphabmp_set_output_type(1, nullptr), 1);
  const Bytes row = {5, 5, 5, 5, 1, 2};
  ASSERT_TRUE(write_with(alphabmpModule, file("p.bmp"), 6, 2, 17, test_palette(17), row + row));
  const Bytes ours = bytes("p.bmp");
  const size_t rows = 80 + 2 + 51;
  EXPECT_EQ(slice(ours, 0, 80), header(6, 2, 8, 1, 1));
  // Each row has its own little-endian byte count, here 5, then the codes: 0xFD is -3 and repeats
  // the next byte four times, 0x01 copies the two bytes after it.
  EXPECT_EQ(slice(ours, rows, ours.size() - rows), Bytes({5, 0, 0xFD, 5, 0x01, 1, 2, 5, 0, 0xFD, 5, 0x01, 1, 2}));
  // One width for each depth. Rows come to 38, 151, 333 and 387 bytes, and the last three are
  // longer than the 128 bytes one PackBits code can cover.
  for (const auto& [colours, width] : {std::pair{2, 300}, std::pair{9, 301}, std::pair{200, 333}, std::pair{-24, 129}}) {
    SCOPED_TRACE(colours);
    const Bytes pixels = colours > 0 ? test_indices(size_t(width) * 5, colours, 3)
                                     : module_test::pattern_bytes(size_t(width) * 5 * 3, 3);
    ASSERT_TRUE(write_with(alphabmpModule, file("p.bmp"), width, 5, colours, test_palette(std::max(colours, 1)),
                           pixels, 2));
    const Picture back = read_with(alphabmpModule, file("p.bmp"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.pixels, pixels);
  }
}

// In the first case 0xFE is -2 and gives three 7s. 0xF9 asks for eight 3s, of which a row of five
// keeps five. 0x03 asks for four bytes where the count leaves one, so the rest of the row is 0 and
// the next row starts at its own count. In 0x2E the second index, 14, has no palette entry and
// becomes 0.
TEST_F(AlphaBmp, HandMadeRows) {
  const struct {
    const char* what;
    Bytes file;
    Bytes pixels;
  } cases[] = {
      {"the code -128 is passed over", header(5, 1, 8, 0, 1) + le16(6) + Bytes{0x80, 0xFE, 7, 0x01, 1, 2},
       {7, 7, 7, 1, 2}},
      {"codes past the row are dropped", header(5, 2, 8, 0, 1) + le16(2) + Bytes{0xF9, 3} + le16(2) + Bytes{0xFC, 4},
       {3, 3, 3, 3, 3, 4, 4, 4, 4, 4}},
      {"a count that ends inside a code", header(3, 2, 8, 0, 1) + le16(2) + Bytes{0x03, 9} + le16(2) + Bytes{0xFE, 6},
       {9, 0, 0, 6, 6, 6}},
      {"an odd width of 4 bits", header(3, 1, 4, 0, 0) + Bytes{0x12, 0x3F}, {1, 2, 3}},
      {"1 bit", header(10, 1, 1, 0, 0) + Bytes{0xA5, 0xC0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
      {"an index past a palette of three", header(2, 1, 4, 1, 0) + le16(2) + repeat(9, 1) + Bytes{0x2E}, {2, 0}},
      {"24 bits with a palette stay true colour", header(1, 1, 24, 1, 0) + le16(1) + repeat(6, 1) + Bytes{7, 8, 9},
       {7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("hand.bmp", c.file);
    const Picture p = read_with(alphabmpModule, file("hand.bmp"));
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(p.pixels, c.pixels);
  }
  EXPECT_EQ(read_with(alphabmpModule, file("hand.bmp")).colours, -24);  // the last case
  // Without a palette, 4 bits mean 16 greys in steps of 255 / 15 = 17, so entry 1 is 17 and entry
  // 15, at byte 45, is 255.
  put("grey.bmp", header(1, 1, 4, 0, 0) + Bytes{0xF0});
  const Picture grey = read_with(alphabmpModule, file("grey.bmp"));
  EXPECT_EQ(grey.colours, 16);
  EXPECT_EQ(slice(grey.palette, 3, 3), Bytes({17, 17, 17}));
  EXPECT_EQ(slice(grey.palette, 45, 3), Bytes({255, 255, 255}));
}

// The palette count is stored less one, so le16(256) announces 257 entries, one too many, and all
// 771 bytes are there to show that the count itself is refused. The 15-byte header has a whole
// signature and ends inside the bits field.
TEST_F(AlphaBmp, BadFilesAreRefused) {
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"5 bits a pixel", header(1, 1, 5, 0, 0) + Bytes{0}, "Unsupported Number of bits per pixel: 5 (must be 1, 4, 8, or 24)\n"},
      {"packing 2", header(1, 1, 8, 0, 2) + Bytes{0}, "Unsupported packing type: 2 (must be 0 or 1)\n"},
      {"an HLS palette", header(1, 1, 8, 3, 0) + le16(0) + Bytes{1, 2, 3, 0}, "HLS Palettes are not supported\n"},
      {"a palette of 257 entries", header(1, 1, 8, 1, 0) + le16(256) + repeat(771, 0), "more than 256 colours"},
      {"rows cut short", header(4, 2, 8, 0, 0) + repeat(5, 0), "Error reading Alpha Microsystems BMP file."},
      {"a coded row cut short", header(4, 1, 8, 0, 1) + le16(9) + Bytes{0x03, 1, 2}, "Error reading Alpha Microsystems BMP file."},
      {"a header cut short", slice(header(4, 1, 8, 0, 0), 0, 15), "Error reading Alpha Microsystems BMP file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_bad_file(alphabmpModule, 42, "bad.bmp", c.file, c.message);
  }
}

TEST_F(AlphaBmp, RefusedOutputs) {
  put("in.ppm", ppm(2, 1, {1, 2, 3, 4, 5, 6}));
  expect_refused("-M 2 in.ppm out.bmp", "Unknown Alpha Microsystems BMP compression type.", {"out.bmp"});
  // A PackBits row's length is 16 bits: rows that may code longer are
  // refused before anything is written.
  put("wide.ppm", ppm(21800, 1, repeat(21800 * 3, 9)));
  // The row is 65400 bytes; at one code byte for every 128 literals it could grow to 65911, over
  // the 65535 a row's length can hold. The refusal goes by width, as this row of equal bytes would
  // pack small. Unpacked rows carry no length, so -M 0 takes the same picture.
  expect_refused("-M 1 wide.ppm out.bmp", "too wide to pack", {"out.bmp"});
  ASSERT_EQ(korvos2("-M 0 wide.ppm plain.bmp"), 0) << log();
  EXPECT_EQ(bytes("plain.bmp").size(), 80u + 21800 * 3);
}

}  // namespace
