// RIX: the palette kinds of the header (standard colours, components of 1
// to 8 bits, 16-bit words), the extension block, planar and byte rows both
// ways, and the storage types that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/rix.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// Composes RIX files by hand to check the reader, and lets the writer make files whose bytes are
// compared and then read back. rix_head gives the ten-byte head; an optional extension block, the
// palette and the rows follow in that order. The palette type byte settles how many entries there
// are and how they are coded, the storage byte how the rows lie.
class Rix : public PcFormatsTest {};

Bytes rix_head(int width, int height, int paletteType, int storage) {
  return text_bytes("RIX3") + le16(width) + le16(height) + Bytes{uint8_t(paletteType), uint8_t(storage)};
}

TEST_F(Rix, Palettes) {
  const Bytes sixBit = Bytes{63, 0, 32} + repeat(45, 1);                 // 16 entries of 6-bit bytes
  const Bytes fiveBit = Bytes{31, 16, 0, 1, 2, 3};                       // 2 entries of 5-bit bytes
  const Bytes words = le16(0x7FFF) + le16(0x001F) + le16(0x7C00) + le16(0x0421);  // 4 entries of 16-bit words
  // In these types a clear top bit (2F) means no palette; otherwise the low three bits n give 2^(n
  // + 1) entries, so AB with n = 3 has 16. Byte components are shifted up to 8 bits: 63 becomes
  // 252 from six bits, 31 becomes 248 from five. In words blue is lowest, and 31 becomes a full
  // 255. Storage bit 40 announces a block with a 16-bit length, skipped before the palette.
  const struct {
    const char* what;
    Bytes file;
    int colours;
    Bytes firstEntries;
  } cases[] = {
      {"no palette: the standard colours", rix_head(1, 1, 0x2F, 0) + Bytes{0}, 256,
       {0, 0, 0, 0, 0, 170, 0, 170, 0}},
      {"6-bit components", rix_head(1, 1, 0xAB, 0) + sixBit + Bytes{0}, 16, {252, 0, 128, 4, 4, 4}},
      {"5-bit components", rix_head(1, 1, 0xA0, 0) + fiveBit + Bytes{0}, 2, {248, 128, 0, 8, 16, 24}},
      {"16-bit words", rix_head(1, 1, 0xC1, 0) + words + Bytes{0}, 4,
       {255, 255, 255, 0, 0, 255, 255, 0, 0, 8, 8, 8}},
      {"an extension block before the palette", rix_head(1, 1, 0xA0, 0x40) + le16(3) + Bytes{7, 7, 7} + fiveBit + Bytes{0}, 2,
       {248, 128, 0, 8, 16, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_palette(rixModule, "p.scx", c.file, c.colours, c.firstEntries);
  }
}

TEST_F(Rix, PlanarRows) {
  // 12 pixels: two bytes a plane, the last four bits of each unused.
  const Bytes planes = {0xAA, 0xFF, 0x0F, 0xF3, 0xFF, 0x0C, 0x00, 0x01};
  put("planar.scx", rix_head(12, 1, 0x83, 4) + repeat(48, 1) + planes);
  const Picture p = read_with(rixModule, file("planar.scx"));
  ASSERT_TRUE(p.ok) << p.message;
  // Plane 0 holds the lowest bit of the index: the first pixel has bits 1, 0, 1, 0 in planes 0 to
  // 3, hence 1 + 4 = 5. The set bits after the twelfth pixel must not show.
  EXPECT_EQ(p.pixels, Bytes({5, 4, 5, 4, 7, 6, 7, 6, 3, 3, 3, 3}));

  const Bytes indices = {5, 4, 5, 4, 7, 6, 7, 6, 3, 3, 3, 3, 15, 0, 8, 1, 2, 9, 10, 11, 12, 13, 14, 6};
  const Bytes palette = test_palette(16);
  ASSERT_TRUE(write_with(rixModule, file("ours.scx"), 12, 2, 16, palette, indices));
  const Bytes ours = bytes("ours.scx");
  ASSERT_EQ(ours.size(), 10u + 48 + 2 * 8);
  EXPECT_EQ(slice(ours, 0, 10), rix_head(12, 2, 0xAB, 4));
  // The writer leaves the padding bits zero, so the second byte is F0 where the file made by hand
  // had FF.
  EXPECT_EQ(slice(ours, 58, 8), Bytes({0xAA, 0xF0, 0x0F, 0xF0, 0xFF, 0x00, 0x00, 0x00}));
  const Picture back = read_with(rixModule, file("ours.scx"));
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.pixels, indices);
}

TEST_F(Rix, WrittenLayoutByColours) {
  const struct {
    int colours;
    int paletteType, storage, entries;
    int64_t rowBytes;  // of a 30-pixel row
  } cases[] = {{2, 0xAB, 4, 16, 16}, {16, 0xAB, 4, 16, 16}, {17, 0xAF, 0, 256, 30}, {256, 0xAF, 0, 256, 30}};
  // Up to 16 colours go as four planes with 16 entries, more as bytes with 256. Thirty pixels need
  // 4 bytes a plane, so 16 a row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    Bytes palette = test_palette(c.colours, 3);
    palette[0] = 255;
    const Bytes indices = test_indices(30 * 5, c.colours, 2);
    ASSERT_TRUE(write_with(rixModule, file("w.scx"), 30, 5, c.colours, palette, indices, 2));
    const Bytes ours = bytes("w.scx");
    EXPECT_EQ(slice(ours, 0, 10), rix_head(30, 5, c.paletteType, c.storage));
    EXPECT_EQ(ours.size(), size_t(10 + 3 * c.entries + 5 * c.rowBytes));
    EXPECT_EQ(ours[10], 63);  // 255 as a 6-bit value
    const Picture back = read_with(rixModule, file("w.scx"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.colours, c.entries);
    EXPECT_EQ(back.pixels, indices);
    // 255 is stored as 255 / 4 = 63 and returns as 63 * 4 = 252; the low two bits are lost.
    EXPECT_EQ(back.palette[0], 252);
  }
}

TEST_F(Rix, BadFilesAreRefused) {
  // The message names the storage type without bit 40, so 45 is reported as 5. A planar row of 9
  // pixels needs 4 * 2 = 8 bytes and gets 7.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"storage type 1", rix_head(1, 1, 0x2F, 1) + Bytes{0}, "Error reading RIX file:  storage type=1\n"},
      {"storage type 5 after its extension block", rix_head(1, 1, 0x2F, 0x45) + le16(1) + Bytes{0, 0},
       "Error reading RIX file:  storage type=5\n"},
      {"a palette cut short", rix_head(1, 1, 0xAB, 0) + repeat(20, 1), "Error reading RIX file."},
      {"rows cut short", rix_head(4, 2, 0x2F, 0) + repeat(5, 1), "Error reading RIX file."},
      {"a planar row cut short", rix_head(9, 1, 0x2F, 4) + repeat(7, 1), "Error reading RIX file."},
      {"a width of 0", rix_head(0, 1, 0x2F, 0), "Error reading RIX file."},
      {"another signature", text_bytes("RIY3") + rix_head(1, 1, 0x2F, 0), "Error reading RIX file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_bad_file(rixModule, 38, "bad.scx", c.file, c.message);
  }
}

}  // namespace
