// QDV: the header and palette byte for byte, identification within 512
// bytes of the exact size and by a first row of palette indices, and files
// that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/qdv.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// Pictures written through qdvModule are compared with a layout spelled out by hand, then
// identified and read back with their palette and indices intact. The layout is a big-endian width
// and height of two bytes each, a byte holding the colour count less one, the palette and one
// index a pixel. Further tests move the file length and single indices across the limits of
// identification, and check that damaged files give the reader's error.
class Qdv : public PcFormatsTest {};

TEST_F(Qdv, WrittenLayoutReadsBack) {
  const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(write_with(qdvModule, file("w.qdv"), 3, 2, 3, palette, {0, 1, 2, 2, 1, 0}));
  EXPECT_EQ(bytes("w.qdv"), be16(3) + be16(2) + Bytes({2}) + palette + Bytes({0, 1, 2, 2, 1, 0}));
  // These are the two ends of the colour range: 256 colours store 255 and one colour stores 0.
  for (const auto& [colours, width] : {std::pair{256, 300}, std::pair{1, 5}}) {
    SCOPED_TRACE(colours);
    const Bytes indices = test_indices(size_t(width) * 9, colours, 4);
    ASSERT_TRUE(write_with(qdvModule, file("w.qdv"), width, 9, colours, test_palette(colours), indices, 4));
    EXPECT_EQ(bytes("w.qdv")[4], colours - 1);
    EXPECT_EQ(qdvModule.identify(file("w.qdv").c_str()), 1);
    const Picture back = read_with(qdvModule, file("w.qdv"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.colours, colours);
    EXPECT_EQ(back.pixels, indices);
    EXPECT_EQ(back.palette, test_palette(colours));
  }
}

TEST_F(Qdv, Identification) {
  // 20 x 30 with 4 colours: 5 + 12 + 600 bytes exactly.
  const Bytes head = be16(20) + be16(30) + Bytes{3} + repeat(12, 9);
  const Bytes rows = test_indices(600, 4);
  Bytes badFirstRow = rows;
  // Rows are 20 wide, so index 19 is the last pixel of the first row and 20 the first of the
  // second. With 4 colours the highest valid index is 3.
  badFirstRow[19] = 4;
  Bytes badLaterRow = rows;
  badLaterRow[20] = 4;
  // The exact size is 617 bytes. Keeping 88 bytes of the rows makes 105, 512 short, while 87 is
  // one too few. The file of width 16384 has its exact length of 5 + 3 + 16384, so only the width
  // speaks against it.
  const struct {
    const char* what;
    Bytes file;
    int identified;
  } cases[] = {
      {"the exact size", head + rows, 1},
      {"512 bytes short", head + slice(rows, 0, 88), 1},
      {"513 bytes short", head + slice(rows, 0, 87), 0},
      {"512 bytes over", head + rows + repeat(512, 0), 1},
      {"513 bytes over", head + rows + repeat(513, 0), 0},
      {"an index above the palette in the first row", head + badFirstRow, 0},
      {"an index above the palette later", head + badLaterRow, 1},
      {"a first row cut short", head + slice(rows, 0, 10), 0},
      {"a width above 16383", be16(16384) + be16(1) + Bytes{0} + repeat(3 + 16384, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("id.qdv", c.file);
    EXPECT_EQ(qdvModule.identify(file("id.qdv").c_str()), c.identified);
  }
  // An index above the palette reads as 0.
  put("later.qdv", head + badLaterRow);
  // Identification does not look at this pixel, so the reader must cope with the bad index itself.
  EXPECT_EQ(read_with(qdvModule, file("later.qdv")).pixels[20], 0);
}

TEST_F(Qdv, BadFilesAreRefused) {
  // A count byte of 0 means one colour, so the first file has its full palette but 7 of 8 pixels.
  // A count byte of 5 means 6 colours, or 18 palette bytes, of which 3 are there.
  for (const auto& [what, content] : {std::pair{"rows cut short", be16(4) + be16(2) + Bytes{0, 1, 2, 3} + repeat(7, 0)},
                                      std::pair{"a palette cut short", be16(4) + be16(2) + Bytes{5, 1, 2, 3}},
                                      std::pair{"a height of 0", be16(4) + be16(0) + Bytes{0, 1, 2, 3}}}) {
    SCOPED_TRACE(what);
    expect_bad_file(qdvModule, 18, "bad.qdv", content, "Error reading QDV file.\n");
  }
}

}  // namespace
