// Jovian VI: colour and grey maps, the row layouts of every type, the
// header and map the writer makes for each kind of picture, and the types
// and maps that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/jovian.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

class Jovian : public PcFormatsTest {};

struct ViHeader {
  int type = 0x30, width = 1, height = 1, precision = 0, first = 0, entries = 0, mapAt = 0, rowsAt = 16;
};

Bytes vi(const ViHeader& h) {
  return text_bytes("VI") + Bytes{uint8_t(h.type)} + le16(h.width) + le16(h.height) +
         Bytes{0, 0, uint8_t(h.precision), uint8_t(h.first), uint8_t(h.entries)} + le16(h.mapAt) + le16(h.rowsAt);
}

TEST_F(Jovian, Palettes) {
  const Bytes sixBitMap = Bytes{63, 0, 32} + repeat(33, 1);  // 12 entries
  Bytes eightBitMap(768);
  for (int i = 0; i < 768; ++i) eightBitMap[size_t(i)] = uint8_t(i * 7);
  const struct {
    const char* what;
    Bytes file;
    int colours;
    Bytes firstEntries;
  } cases[] = {
      {"a map from index 4 of 12 entries", vi({0x31, 2, 1, 0, 4, 12, 16, 52}) + sixBitMap + Bytes{0x4F}, 16,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 130, 4, 4, 4}},
      {"no entries but a map: 256", vi({0x30, 1, 1, 1, 0, 0, 16, 784}) + eightBitMap + Bytes{0}, 256,
       slice(eightBitMap, 0, 9)},
      {"16 greys", vi({0x20, 2, 1}) + Bytes{0x0F}, 16, {0, 0, 0, 17, 17, 17, 34, 34, 34}},
      {"64 greys", vi({0x21, 1, 1}) + Bytes{0}, 64, {0, 0, 0, 4, 4, 4, 8, 8, 8}},
      {"256 greys", vi({0x22, 1, 1}) + Bytes{0}, 256, {0, 0, 0, 1, 1, 1, 2, 2, 2}},
      {"bilevel", vi({0x23, 1, 1}) + Bytes{0}, 2, {0, 0, 0, 255, 255, 255}},
      {"a grey map", vi({0x23, 1, 1, 0, 0, 0, 16, 18}) + Bytes{63, 32, 0}, 2, {255, 255, 255, 130, 130, 130}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_palette(jovianModule, "p.vi", c.file, c.colours, c.firstEntries);
  }
}

TEST_F(Jovian, RowLayouts) {
  const struct {
    const char* what;
    Bytes file;
    int colours;
    Bytes pixels;
  } cases[] = {
      {"16-bit colour", vi({0x10, 5, 1}) + le16(0xFFFF) + le16(0xF800) + le16(0x07E0) + le16(0x001F) + le16(0x0841),
       -16, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 8, 8, 8}},
      {"24-bit colour", vi({0x11, 2, 1}) + Bytes{1, 2, 3, 4, 5, 6}, -24, {1, 2, 3, 4, 5, 6}},
      {"two 4-bit indices a byte", vi({0x31, 3, 2, 0, 0, 16, 16, 64}) + repeat(48, 0) + Bytes{0x1E, 0x30, 0x4F, 0x70},
       16, {1, 14, 3, 4, 15, 7}},
      {"bilevel rows of 10 pixels take 2 bytes", vi({0x23, 10, 2}) + Bytes{0xA5, 0xC0, 0xFF, 0x7F}, 2,
       {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
      {"64 greys: a larger value reads as 0", vi({0x21, 2, 1}) + Bytes{63, 64}, 64, {63, 0}},
      {"rows where the header says", vi({0x22, 2, 1, 0, 0, 0, 0, 20}) + Bytes{9, 9, 9, 9, 7, 8}, 256, {7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("r.vi", c.file);
    const Picture p = read_with(jovianModule, file("r.vi"));
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(p.colours, c.colours);
    EXPECT_EQ(p.pixels, c.pixels);
  }
}

TEST_F(Jovian, WrittenHeaderAndMap) {
  const Bytes palette5 = Bytes{255, 0, 4, 8, 12, 16} + repeat(9, 100);
  const struct {
    const char* what;
    int colours;
    Bytes palette;
    Bytes head, map;
    Bytes pixels, rows;  // three pixels, as given and as stored
  } cases[] = {
      {"5 colours: 4-bit indices", 5, palette5, vi({0x31, 3, 1, 0, 0, 5, 16, 31}),
       Bytes{63, 0, 1, 2, 3, 4} + repeat(9, 25), {4, 1, 3}, {0x41, 0x30}},
      {"256 colours: 8-bit indices", 256, test_palette(256), vi({0x30, 3, 1, 0, 0, 0, 16, 784}), {}, {200, 1, 255},
       {200, 1, 255}},
      {"16-bit colour", -16, {}, vi({0x10, 3, 1, 0, 0, 0, 0, 16}), {}, {255, 255, 255, 8, 4, 8, 7, 3, 7},
       le16(0xFFFF) + le16(0x0821) + le16(0)},
      {"24-bit colour", -24, {}, vi({0x11, 3, 1, 0, 0, 0, 0, 16}), {}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_with(jovianModule, file("w.vi"), 3, 1, c.colours, c.palette, c.pixels));
    const Bytes ours = bytes("w.vi");
    EXPECT_EQ(slice(ours, 0, 16), c.head);
    const size_t mapBytes = c.colours > 0 ? 3 * size_t(c.colours) : 0;
    if (!c.map.empty()) {
      EXPECT_EQ(slice(ours, 16, mapBytes), c.map);
    }
    EXPECT_EQ(ours.size(), 16 + mapBytes + c.rows.size());
    EXPECT_EQ(slice(ours, 16 + mapBytes, c.rows.size()), c.rows);
    const Picture back = read_with(jovianModule, file("w.vi"));
    ASSERT_TRUE(back.ok) << back.message;
    if (c.colours != -16) {
      EXPECT_EQ(back.pixels, c.pixels);
    }
  }
  // A 6-bit map value of 63 reads as 255.
  EXPECT_EQ(read_with(jovianModule, file("w.vi")).colours, -24);
  ASSERT_TRUE(write_with(jovianModule, file("m.vi"), 3, 1, 5, palette5, {4, 1, 3}));
  EXPECT_EQ(slice(read_with(jovianModule, file("m.vi")).palette, 0, 6), Bytes({255, 0, 4, 8, 12, 16}));
}

TEST_F(Jovian, BadFilesAreRefused) {
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"type 0x12", vi({0x12, 1, 1}) + Bytes{0, 0, 0}, "Jovian VI files of type 0x12 are not supported"},
      {"a map of 300 entries", vi({0x30, 1, 1, 0, 100, 200, 16, 916}) + repeat(901, 0), "more than 256 entries"},
      {"a colour-mapped type without colours", vi({0x31, 1, 1}) + Bytes{0}, "without colours"},
      {"a map past the end of the file", vi({0x30, 1, 1, 0, 0, 4, 16, 28}) + repeat(5, 1), "Error reading Jovian VI file."},
      {"rows cut short", vi({0x11, 2, 1}) + Bytes{1, 2, 3, 4}, "Error reading Jovian VI file."},
      {"a height of 0", vi({0x22, 1, 0}), "Error reading Jovian VI file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_bad_file(jovianModule, 36, "bad.vi", c.file, c.message);
  }
}

}  // namespace
