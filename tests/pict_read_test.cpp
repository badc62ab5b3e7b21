// The PICT reader against pictures written by netpbm's ppmtopict and by
// ImageMagick, decoded by ImageMagick for reference; and against pictures
// built opcode by opcode for what those tools never write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pict_test_support.h"

using namespace module_test;
using namespace pict_test;

namespace {

// Draws its source pictures with ImageMagick and relies on MacFileTest for the scratch folder and
// for storing hand-built pictures.
class PictRead : public MacFileTest {
 protected:
  // An 8-bit source image of `colours` colours at most (0: any).
  std::string source(const std::string& name, int width, int height, int colours) {
    const std::string path = dir.file(name + ".ppm");
    // A count of 0 leaves out the reduction altogether. The ppmtopict cases ask for 256 colours or
    // fewer, so that the picture fits an 8-bit colour table.
    const std::string reduce = colours > 0 ? " -colors " + std::to_string(colours) : "";
    run("/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
        " plasma:fractal -seed 7" + reduce + " -depth 8 " + path + " 2>/dev/null");
    return path;
  }
};

// One picture to be produced by an outside tool. The size and colour count describe the source; a
// palette is expected as -1 because its exact number of entries is not checked.
struct Writer {
  const char* what;
  const char* command;  // %s the source, %o the picture
  int width, height, colours;
  int expectedColours;  // what the reader delivers: 0 RGB, -1 a palette
};

// Replaces the first %s and the first %o. Both have to be present, since replace throws when find
// has found nothing. The text is taken by value, so the table's command stays as it is.
std::string fill(std::string text, const std::string& in, const std::string& out) {
  text.replace(text.find("%s"), 2, in);
  text.replace(text.find("%o"), 2, out);
  return text;
}

// The widths choose the row format. PICT counts packed rows in one byte up to 250 row bytes and in
// two bytes above: 37 pixels of 32 bits take 148 bytes, 70 take 280, and 300 pixels of 8 bits take
// 300. Eight row bytes are the least that are packed at all.
constexpr Writer kWriters[] = {
    {"ppmtopict, packed rows", "ppmtopict %s > %o", 37, 23, 200, -1},
    {"ppmtopict, its narrowest", "ppmtopict %s > %o", 8, 3, 12, -1},
    {"ppmtopict, 16-bit row counts", "ppmtopict %s > %o", 300, 7, 256, -1},
    {"ImageMagick 32-bit direct pixels", "/usr/bin/convert %s PICT:%o", 37, 23, 0, 0},
    {"ImageMagick 32-bit, 16-bit row counts", "/usr/bin/convert %s PICT:%o", 70, 5, 0, 0},
    {"ImageMagick 32-bit, three pixels", "/usr/bin/convert %s PICT:%o", 3, 4, 0, 0},
    {"ImageMagick 16 colours", "/usr/bin/convert %s -colors 16 -depth 8 PICT:%o", 41, 17, 0, -1},
    {"ImageMagick two colours", "/usr/bin/convert %s -monochrome PICT:%o", 20, 6, 0, -1},
};

TEST_F(PictRead, PicturesOfNetpbmAndImageMagickReadExactly) {
  REQUIRE_TOOLS(kImageMagick, "ppmtopict", "pnmtoplainpnm");
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.what);
    const std::string in = source("src", w.width, w.height, w.colours), pict = dir.file("p.pict");
    ASSERT_EQ(run(fill(w.command, in, pict) + " 2>/dev/null"), 0);
    EXPECT_TRUE(pict_identify(pict.c_str()));
    // The reference is decoded from the picture and not taken from the source. Colours lost in
    // writing, as with -monochrome, thus do not count against the reader.
    const RgbImage expected = magick_rgb(pict, dir.file("ref"));
    ASSERT_TRUE(expected.ok);
    const Decoded d = decode_pict(pict);
    ASSERT_TRUE(d.result) << d.message;
    EXPECT_EQ(d.width, w.width);
    EXPECT_EQ(d.height, w.height);
    if (w.expectedColours == 0) {
      EXPECT_EQ(d.colours, 0);
    } else {
      EXPECT_GT(d.colours, 0);
    }
    EXPECT_EQ(d.gamma, 100);
    EXPECT_EQ(d.rgb, expected.rgb);
  }
}

TEST_F(PictRead, ImageMagickAlphaComesAsItsOwnPlane) {
  REQUIRE_TOOLS(kImageMagick, "pnmtoplainpnm");
  const std::string in = source("src", 19, 9, 0), pict = dir.file("a.pict"), mask = dir.file("mask.pgm");
  ASSERT_EQ(run("/usr/bin/convert " + in + " \\( -size 19x9 gradient:white-black \\) -alpha off "
                "-compose copy_opacity -composite PICT:" + pict + " 2>/dev/null"), 0);
  // The expected mask comes out of the finished picture, so it holds the alpha the file really
  // stores, whatever the writer made of the gradient.
  ASSERT_EQ(run("/usr/bin/convert " + pict + " -alpha extract -depth 8 pgm:" + mask + " 2>/dev/null"), 0);
  const PlainImage expected = netpbm_plain(mask, dir.file("m"), true);
  ASSERT_TRUE(expected.ok);

  const Decoded d = decode_pict(pict, 1);
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.alpha, 1);
  // The plane is widened from bytes to ints to match the type of the reference samples.
  EXPECT_EQ(std::vector<int>(d.alphaRows.begin(), d.alphaRows.end()), expected.samples);
  EXPECT_EQ(d.rgb, magick_rgb(pict, dir.file("ref")).rgb);
}

// ---- Pictures built by hand -------------------------------------------------------

TEST_F(PictRead, VersionOneBitmapIsBlackOnWhite) {
  // Rectangles are given as top, left, bottom, right, so the frame is 2 rows of 10 columns.
  PictBuilder b(0, 0, 2, 10);
  // Opcodes of version 1 are single bytes, where version 2 uses 16-bit words on even offsets.
  b.u8(0x11).u8(0x01);                   // version 1
  b.u8(0x90).u16(2).rect(0, 0, 2, 10);   // BitsRect, row bytes 2
  // Source rectangle, destination rectangle and transfer mode 0, in the order the opcode stores
  // them.
  b.rect(0, 0, 2, 10).rect(0, 0, 2, 10).u16(0);
  b.u8(0xF0).u8(0x40).u8(0x01).u8(0xC0);  // rows stored raw
  const std::string path = put("v1.pict", b.end_version1().bytes());
  EXPECT_TRUE(pict_identify(path.c_str()));
  const Decoded d = decode_pict(path);
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
  // Row bytes below 8 mean no packing. The first row, F0 40, is 11110000 01 followed by six bits
  // of padding; the second, 01 C0, is 00000001 11. A set bit is index 1, black.
  EXPECT_EQ(d.pixels, (Bytes{1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(d.xres, -1);  // square pixels, resolution not stated
}

// Eight-bit pixel maps of one row, `value` in every pixel.
void add_byte_map(PictBuilder& b, int top, int width, int value, const std::vector<std::array<int, 3>>& table) {
  PictBuilder::Pixmap p;
  // Row bytes have to be even, so an odd width gains a padding byte: 7 becomes 8, while 8 stays 8.
  p.rowBytes = width + (width & 1);
  p.top = top;
  p.bottom = top + 1;
  p.right = width;
  // The row data of an earlier map may end on an odd offset, and a version 2 opcode must start on
  // an even one.
  b.align().u16(kPictPackBitsRect).pixmap(p).table(table);
  b.rect(top, 0, top + 1, width).rect(top, 0, top + 1, width).u16(0);
  Bytes row(size_t(p.rowBytes), uint8_t(value));
  // Rows under 8 bytes are stored as they are, without a byte count; longer ones are packed.
  if (p.rowBytes < 8) {
    b.raw(row);
  } else {
    b.packed_row(row, p.rowBytes);
  }
}

TEST_F(PictRead, TablesThatDisagreeGiveRgbThroughEachTable) {
  PictBuilder b(0, 0, 2, 8);
  b.version2();
  add_byte_map(b, 0, 8, 1, {{0, 0, 0}, {200, 10, 20}});
  add_byte_map(b, 1, 8, 1, {{0, 0, 0}, {30, 40, 50}});
  const Decoded d = decode_pict(put("two.pict", b.end().bytes()));
  ASSERT_TRUE(d.result) << d.message;
  // Both maps store index 1 but give it different colours, so no single palette can serve the
  // picture and the reader falls back to RGB.
  EXPECT_EQ(d.colours, 0);
  Bytes expected;
  for (int x = 0; x < 8; ++x) expected.insert(expected.end(), {200, 10, 20});
  for (int x = 0; x < 8; ++x) expected.insert(expected.end(), {30, 40, 50});
  EXPECT_EQ(d.rgb, expected);
}

TEST_F(PictRead, TablesThatAgreeMergeAndIndicesPastTheCountAreClamped) {
  PictBuilder b(0, 0, 2, 8);
  b.version2();
  add_byte_map(b, 0, 8, 1, {{0, 0, 0}, {200, 10, 20}});
  // The first two entries equal those of the other table and the third is new, so the merged
  // palette has three. Index 9 lies past this table and has to come back as 2.
  add_byte_map(b, 1, 8, 9, {{0, 0, 0}, {200, 10, 20}, {1, 2, 3}});
  const Decoded d = decode_pict(put("merge.pict", b.end().bytes()));
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.colours, 3);
  EXPECT_EQ(Bytes(d.pixels.begin(), d.pixels.begin() + 8), Bytes(8, 1));
  EXPECT_EQ(Bytes(d.pixels.begin() + 8, d.pixels.end()), Bytes(8, 2));  // 9 clamped to the last entry
}

TEST_F(PictRead, SixteenBitDirectPixels) {
  PictBuilder b(0, 0, 1, 4);
  b.version2();
  // Four 16-bit pixels need 8 row bytes, just enough for the row to be packed. Packing type 3
  // works on whole 16-bit values and not on bytes.
  b.direct_row(4, 8, 3, 16, 3);
  // PackBits over 16-bit items: two literals, then a run of two.
  b.u8(8).u8(1).u16(0x7FFF).u16(0x4210).u8(0xFF).u16(0x001F);
  const Decoded d = decode_pict(put("16.pict", b.end().bytes()));
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.colours, 0);
  // Each component has five bits and is spread over 0 to 255: 31 becomes 255, and the 16 in each
  // field of 0x4210 becomes 132. 0x001F has only its blue bits set.
  EXPECT_EQ(d.rgb, (Bytes{255, 255, 255, 132, 132, 132, 0, 0, 255, 0, 0, 255}));
}

// A 32-bit map of `width` x 1 at `dpi` in component planes, red = column.
void add_plane_map(PictBuilder& b, int width, const int source[4], const int destination[4], int dpi = 72) {
  PictBuilder::Pixmap p;
  // Row bytes count four bytes a pixel even though only three planes are stored: a width of 4
  // gives 16 row bytes for 12 bytes of samples.
  p.rowBytes = 4 * width;
  p.bottom = 1;
  p.right = width;
  p.packType = 4;
  p.pixelSize = 32;
  p.components = 3;
  p.dpi = dpi;
  // Direct pixel maps carry a base address ahead of the row bytes, which maps with a colour table
  // do not; 0xFF is the customary value.
  b.align().u16(kPictDirectBitsRect).u32(0xFF).pixmap(p);
  b.rect(source[0], source[1], source[2], source[3]).rect(destination[0], destination[1], destination[2], destination[3]);
  b.u16(0);
  Bytes row;
  // The planes follow one another in the row: all reds, then all greens at 0, then all blues at 7.
  // Reds start at 10, so a red of 0 in a result marks a column the map did not cover.
  for (int x = 0; x < width; ++x) row.push_back(uint8_t(10 + x));
  row.insert(row.end(), size_t(width), 0);
  row.insert(row.end(), size_t(width), 7);
  if (p.rowBytes < 8) {
    row.resize(size_t(p.rowBytes));
    b.raw(row);
  } else {
    b.packed_row(row, p.rowBytes);
  }
}

Bytes reds_of(const Decoded& d) {
  Bytes reds;
  for (size_t i = 0; i < d.rgb.size(); i += 3) reds.push_back(d.rgb[i]);
  return reds;
}

TEST_F(PictRead, PlacementOfPixelMapsInTheFrame) {
  // Rectangles are top, left, bottom, right. The expected width is in pixels, while frames and
  // destinations are in points of 1/72 inch.
  struct Case {
    const char* what;
    int frame[4];
    int width, source[4], destination[4], dpi;
    int expectedWidth;
    Bytes reds;
  };
  // A frame from 2 to 6 joined with a destination from 0 to 4 spans 0 to 6, hence six columns. A
  // source from -2 to 6 over bounds of 0 to 4 leaves two blank columns on each side. At 144 dpi 3
  // points are 6 pixels, and at 36 dpi 8 points are 4. At 300 dpi 7 pixels are 1.68 points, stored
  // as 2; the width must stay 7 although 2 points would be 8.33 pixels.
  const Case cases[] = {
      {"as stored", {0, 0, 1, 4}, 4, {0, 0, 1, 4}, {0, 0, 1, 4}, 72, 4, {10, 11, 12, 13}},
      {"left of the header's frame, which grows", {0, 2, 1, 6}, 4, {0, 0, 1, 4}, {0, 0, 1, 4}, 72, 6, {10, 11, 12, 13, 0, 0}},
      {"a source right of the bounds' left", {0, 0, 1, 4}, 8, {0, 4, 1, 8}, {0, 0, 1, 4}, 72, 4, {14, 15, 16, 17}},
      {"a source wider than the bounds", {0, 0, 1, 6}, 4, {0, -2, 1, 6}, {0, 0, 1, 8}, 72, 8,
       {0, 0, 10, 11, 12, 13, 0, 0}},
      {"a destination wider than the source", {0, 0, 1, 4}, 4, {0, 0, 1, 4}, {0, 0, 1, 8}, 72, 8,
       {10, 11, 12, 13, 0, 0, 0, 0}},
      {"a destination in points at 144 dpi", {0, 0, 1, 3}, 6, {0, 0, 1, 6}, {0, 0, 1, 3}, 144, 6,
       {10, 11, 12, 13, 14, 15}},
      {"a frame and destination in points at 36 dpi", {0, 0, 2, 8}, 4, {0, 0, 1, 4}, {0, 0, 2, 8}, 36, 4,
       {10, 11, 12, 13}},
      {"a destination rounded to whole points", {0, 0, 1, 2}, 7, {0, 0, 1, 7}, {0, 0, 1, 2}, 300, 7,
       {10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictBuilder b(c.frame[0], c.frame[1], c.frame[2], c.frame[3]);
    // The same resolution goes into the picture's header and into the map, so both convert points
    // to pixels alike.
    b.version2(c.dpi);
    add_plane_map(b, c.width, c.source, c.destination, c.dpi);
    const Decoded d = decode_pict(put("place.pict", b.end().bytes()));
    ASSERT_TRUE(d.result) << d.message;
    EXPECT_EQ(d.width, c.expectedWidth);
    EXPECT_EQ(reds_of(d), c.reds);
  }
}

TEST_F(PictRead, RawRowsUnderEightBytesHoldFourBytesAPixel) {
  PictBuilder b(0, 0, 1, 1);
  b.version2();
  // One pixel gives 4 row bytes, too few for packing. The row is therefore raw and has no count,
  // and its bytes are alpha, red, green and blue.
  b.direct_row(1, 4, 4, 32, 4);
  b.u8(0x80).u8(1).u8(2).u8(3);
  const Decoded d = decode_pict(put("raw4.pict", b.end().bytes()), 1);
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.rgb, (Bytes{1, 2, 3}));
  EXPECT_EQ(d.alphaRows, (Bytes{0x80}));
}

TEST_F(PictRead, PatternRowBytesLoseTheirPixelMapFlag) {
  PictBuilder b(0, 0, 1, 8);
  b.version2();
  // A fill pattern of pixels: type 1, row bytes 8 flagged, two rows.
  b.u16(0x0012).u16(1).raw(Bytes(8, 0)).u32(0).u16(0x8008).u16(0).u16(0).u16(2);
  // Two zero bytes follow as the table's count, which is stored as the number of entries less one;
  // a single entry of 8 bytes therefore comes next.
  b.raw(Bytes(44, 0)).u16(0).raw(Bytes(8, 0));
  b.u8(2).u8(0xF9).u8(0).u8(2).u8(0xF9).u8(0);  // one-byte counts as for 8 row bytes
  // The map is found only if the pattern was passed over exactly. With the flag left in, 0x8008
  // would be 32776 row bytes, the counts would be read as two bytes, and the reader would lose its
  // place.
  add_byte_map(b, 0, 8, 1, {{0, 0, 0}, {90, 80, 70}});
  const Decoded d = decode_pict(put("pattern.pict", b.end().bytes()));
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(d.pixels, Bytes(8, 1));
}

TEST_F(PictRead, OpcodesWithDataArePassedOver) {
  PictBuilder b(0, 0, 1, 8);
  b.version2();
  // A region's size word counts itself: 2 bytes plus the rectangle's 8 make 10.
  b.u16(0x0001).u16(10).rect(0, 0, 1, 8);               // clip region
  // The size of 3 leaves the next opcode on an odd offset, so the align that follows adds a byte
  // the reader has to skip as well.
  b.u16(0x00A1).u16(100).u16(3).u8(1).u8(2).u8(3);      // long comment, odd length
  b.align().u16(0x0028).u32(0).u8(3).u8('a').u8('b').u8('c');  // long text
  b.align().u16(0x8201).u32(5).raw(Bytes(5, 0xAA));     // reserved, 32-bit length
  // The length follows from the opcode itself: its high byte 0x0C doubled is 24 bytes.
  b.align().u16(0x0C05).raw(Bytes(24, 0xFF));           // reserved, fixed length
  add_byte_map(b, 0, 8, 1, {{0, 0, 0}, {5, 6, 7}});
  const Decoded d = decode_pict(put("ops.pict", b.end().bytes()));
  ASSERT_TRUE(d.result) << d.message;
  EXPECT_EQ(d.pixels, Bytes(8, 1));
}

TEST_F(PictRead, BadPicturesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // Builds a complete picture of one indexed map from its dimensions, so that a case can spoil one
  // value and leave the rest in order.
  auto single = [](int frameBottom, int frameRight, int rowBytes, int boundsBottom, int boundsRight, int pixelSize,
                   int packType) {
    PictBuilder b(0, 0, frameBottom, frameRight);
    b.version2();
    PictBuilder::Pixmap p;
    p.rowBytes = rowBytes;
    p.bottom = boundsBottom;
    p.right = boundsRight;
    p.pixelSize = pixelSize;
    p.packType = packType;
    b.align().u16(kPictPackBitsRect).pixmap(p).table({{0, 0, 0}, {255, 255, 255}});
    b.rect(0, 0, boundsBottom, boundsRight).rect(0, 0, boundsBottom, boundsRight).u16(0);
    // Each row is a count of 2 and a run: 0xF9 is -7, which repeats the next byte 8 times. Bounds
    // without height get no rows.
    for (int y = 0; y < boundsBottom; ++y) b.u8(2).u8(0xF9).u8(0);
    return b.end().bytes();
  };
  PictBuilder unknown(0, 0, 1, 1);
  // The opcode stands where the version opcode is expected.
  unknown.u16(0x0022);
  PictBuilder huge(0, 0, 1, 8);
  huge.version2(65535);
  // At 65535 dpi the 30000 points of the destination come to some 27 million pixels, far beyond
  // the limit of 65535 for the frame.
  int source[4] = {0, 0, 1, 8}, destination[4] = {0, 0, 1, 30000};
  add_plane_map(huge, 8, source, destination, 65535);
  const Case cases[] = {
      {"an empty frame", single(0, 8, 8, 1, 8, 8, 0), "Error reading"},
      {"an inverted frame", single(1, -8, 8, 1, 8, 8, 0), "Error reading"},
      {"empty bounds", single(1, 8, 8, 0, 8, 8, 0), "Error reading"},
      {"inverted bounds", single(1, 8, 8, 1, -3, 8, 0), "Error reading"},
      {"row bytes too few for the bounds", single(1, 16, 8, 1, 16, 8, 0), "Error reading"},
      {"a frame grown past 65535", huge.end().bytes(), "Error reading"},
      {"16 bits packed as type 0", single(1, 8, 16, 1, 8, 16, 0), "packing type 0 must be <= 8 bits per pixel"},
      {"packing type 5", single(1, 8, 8, 1, 8, 8, 5), "only packing types 0-4 supported"},
      {"no version opcode", unknown.bytes(), "unknown PICT version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode_pict(put("bad.pict", c.bytes));
    EXPECT_FALSE(d.result);
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
  }
}

TEST_F(PictRead, PictureWithoutPixelMapsFailsWhenRead) {
  PictBuilder b(0, 0, 4, 4);
  // The drawing opcode is well formed and its rectangle can be passed over, so the failure comes
  // from reaching the end without any pixels.
  b.version2().u16(0x0030).rect(0, 0, 4, 4);  // frameRect
  const Decoded d = decode_pict(put("lines.pict", b.end().bytes()));
  EXPECT_FALSE(d.result);
  EXPECT_NE(d.message.find("no pixMaps found in PICT"), std::string::npos) << d.message;
}

// A picture of three 8-pixel rows, its row data in `rows`, with or
// without the end opcode.
Bytes three_row_picture(const Bytes& rows, bool ended) {
  PictBuilder b(0, 0, 3, 8);
  b.version2();
  PictBuilder::Pixmap p;
  p.rowBytes = 8;
  p.bottom = 3;
  p.right = 8;
  b.align().u16(kPictPackBitsRect).pixmap(p).table({{0, 0, 0}, {9, 9, 9}});
  b.rect(0, 0, 3, 8).rect(0, 0, 3, 8).u16(0).raw(rows);
  // Without the end opcode the last byte of the picture is the last byte of row data, which lets
  // the tests count their cuts back from the end.
  return ended ? b.end().bytes() : b.bytes();
}

// keep must not exceed the present length, as resize would otherwise add zeros in place of
// cutting.
Bytes cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The rows before the cut are delivered, then the read fails.
TEST_F(PictRead, PixelRowsCutShortAreAReadError) {
  // Each row takes 3 bytes, a count of 2 and a run of eight 1s, so the data is 9 bytes long.
  // Cutting 5 leaves the second row's count alone, cutting 6 leaves just the first row, and
  // cutting 1 takes the last row's value.
  const Bytes whole = three_row_picture(Bytes{2, 0xF9, 1, 2, 0xF9, 1, 2, 0xF9, 1}, false);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"inside the second row's data", cut(whole, whole.size() - 5)},
      {"before the second row's count", cut(whole, whole.size() - 6)},
      {"inside the last row's data", cut(whole, whole.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode_pict(put("cut.pict", c.bytes), 0, 1);
    EXPECT_FALSE(d.result);
    EXPECT_NE(d.message.find("Error reading"), std::string::npos) << d.message;
    ASSERT_GE(d.pixels.size(), 8u);
    // The first row is complete in all three cases, so its eight pixels must have arrived although
    // the read fails.
    EXPECT_EQ(Bytes(d.pixels.begin(), d.pixels.begin() + 8), Bytes(8, 1));
  }
}

TEST_F(PictRead, OpcodeDataCutShortIsRefusedAtTheOpening) {
  const Bytes picture = three_row_picture(Bytes{2, 0xF9, 1, 2, 0xF9, 1, 2, 0xF9, 1}, false);
  PictBuilder comment(0, 0, 3, 8);
  // Frame and version2 data are the same as in the picture, so copying the picture from this
  // length onward completes it in the builder, ready for another opcode.
  comment.version2().raw(Bytes(picture.begin() + long(comment.size()), picture.end()));
  comment.align().u16(0x00A1).u16(100).u16(40).raw(Bytes(20, 0));  // a long comment 20 bytes short
  // The offsets add up from the 512-byte file header, 10 bytes of size and frame, and 30 of
  // version and header opcodes. The first cut falls inside the table's entries; the second leaves
  // 8 of the header opcode's 24 data bytes.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"inside the colour table", cut(picture, 512 + 10 + 30 + 50 + 12)},
      {"inside the header opcode", cut(picture, 512 + 10 + 14)},
      {"inside a comment after the rows", comment.bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode_pict(put("cut.pict", c.bytes));
    EXPECT_FALSE(d.result);
    EXPECT_NE(d.message.find("Error reading"), std::string::npos) << d.message;
  }
}

// Writers may leave out the end opcode, or the pad byte before it.
TEST_F(PictRead, PictureEndingAfterItsLastRowIsWhole) {
  const Bytes open = three_row_picture(Bytes{2, 0xF9, 1, 2, 0xF9, 1, 2, 0xF9, 1}, false);
  Bytes unaligned = open;
  // The nine bytes of row data end on an odd offset, and the end opcode follows directly. A reader
  // that insists on a pad byte would take the 0x00 for it and be left with a lone 0xFF.
  unaligned.insert(unaligned.end(), {0x00, 0xFF});
  for (const Bytes& bytes : {open, unaligned}) {
    const Decoded d = decode_pict(put("open.pict", bytes));
    ASSERT_TRUE(d.result) << d.message;
    EXPECT_EQ(d.pixels, Bytes(24, 1));
  }
}

TEST_F(PictRead, Identification) {
  PictBuilder v2(0, 0, 1, 1);
  v2.version2();
  PictBuilder noHeader(0, 0, 1, 1);
  // The version words are right, but another opcode stands where version 2 requires its header
  // opcode.
  noHeader.u16(kPictVersionOp).u16(kPictVersion2).u16(0x0001);
  PictBuilder v1(0, 0, 1, 1);
  v1.u8(0x11).u8(0x01).end_version1();
  Bytes v1TooLong = v1.bytes();
  // Offset 512 holds the high byte of the picture's 16-bit size. With 0x7F there the size is at
  // least 32512 bytes, more than the file has.
  v1TooLong[512] = 0x7F;
  Bytes v1Bitmap = v1.bytes();
  // The first 512 bytes do not belong to the picture, yet BM at the start marks a Windows bitmap,
  // so the file must not be claimed as PICT.
  v1Bitmap[0] = 'B';
  v1Bitmap[1] = 'M';
  const struct {
    const char* what;
    Bytes bytes;
    int expected;
  } cases[] = {
      {"version 2 with its header opcode", v2.end().bytes(), 1},
      {"version 2 without a header opcode", noHeader.bytes(), 0},
      {"version 1", v1.bytes(), 1},
      {"version 1 longer than the file", v1TooLong, 0},
      {"version 1 behind BM", v1Bitmap, 0},
      {"too short", Bytes(100, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pict_identify(put("id.pict", c.bytes).c_str()), c.expected);
  }
}

}  // namespace
