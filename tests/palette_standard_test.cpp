// The fixed palettes.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/palette.h"
#include "module_test_support.h"

using namespace module_test;

namespace {

// Calls make_standard_palette with a kind and a count and compares chosen entries with known
// colours. The buffer is filled with 0x5A first, so the tests can also tell where writing stopped.
// An Entry pairs an index with its expected red, green and blue, and expect_entries looks these up
// three bytes to an entry.
struct Entry {
  int index, r, g, b;
};

// A palette made over a sentinel fill, so untouched entries show.
Bytes make(int32_t kind, int32_t count) {
  Bytes palette(768, 0x5A);
  make_standard_palette(kind, count, palette.data());
  return palette;
}

void expect_entries(const Bytes& palette, std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) {
    EXPECT_EQ(palette[3 * e.index], e.r) << "entry " << e.index;
    EXPECT_EQ(palette[3 * e.index + 1], e.g) << "entry " << e.index;
    EXPECT_EQ(palette[3 * e.index + 2], e.b) << "entry " << e.index;
  }
}

TEST(StandardPalette, GreyRamps) {
  // The step is 255 / (count - 1): four greys lie 85 apart, two are plain black and white, and 256
  // make each level equal its index.
  expect_entries(make(2, 4), {{0, 0, 0, 0}, {1, 85, 85, 85}, {2, 170, 170, 170}, {3, 255, 255, 255}});
  expect_entries(make(2, 2), {{0, 0, 0, 0}, {1, 255, 255, 255}});
  const Bytes ramp = make(2, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ramp[3 * i + 1], i);
  const Bytes one = make(2, 1);  // no divisor: a single black entry
  expect_entries(one, {{0, 0, 0, 0}, {1, 0x5A, 0x5A, 0x5A}});
}

TEST(StandardPalette, BlackAndWhiteAndFourColours) {
  expect_entries(make(0, 0), {{0, 0, 0, 0}, {1, 0x5A, 0x5A, 0x5A}});
  expect_entries(make(0, 2), {{0, 0, 0, 0}, {1, 255, 255, 255}});
  expect_entries(make(1, 4), {{0, 0, 0, 0}, {1, 0, 255, 255}, {2, 255, 0, 255}, {3, 255, 255, 255}});
}

TEST(StandardPalette, EightAndSixteenColours) {
  expect_entries(make(3, 8), {{0, 0, 0, 0}, {1, 255, 0, 0}, {4, 255, 255, 0}, {5, 255, 0, 255},
                              {6, 0, 255, 255}, {7, 255, 255, 255}});
  // The first half uses 127 for its levels and the second 255, but entry 8 is 192 grey, lighter
  // than the 127 grey at 7.
  expect_entries(make(3, 16), {{0, 0, 0, 0}, {1, 127, 0, 0}, {7, 127, 127, 127},
                               {8, 192, 192, 192}, {9, 255, 0, 0}, {13, 255, 0, 255},
                               {14, 0, 255, 255}, {15, 255, 255, 255}});
  // Kind 4 orders the colours differently from kind 3: cyan is at 5 and magenta at 6, where kind 3
  // has them the other way round.
  expect_entries(make(4, 8), {{3, 0, 0, 255}, {5, 0, 255, 255}, {6, 255, 0, 255}});
}

// The VGA 256-colour default, 6-bit levels widened to 8 bits.
TEST(StandardPalette, DisplayDefault) {
  const Bytes vga = make(0, 256);
  // The values fit 4v + v / 16 with the fraction dropped: level 42 gives 168 + 2 = 170 and level
  // 16 gives 65. Level 11 gives 44, where scaling by 255 / 63 and rounding would give 45.
  expect_entries(vga, {{0, 0, 0, 0},       {1, 0, 0, 170},      {6, 170, 85, 0},
                       {15, 255, 255, 255}, {16, 0, 0, 0},       {17, 20, 20, 20},
                       {31, 255, 255, 255}, {32, 0, 0, 255},     {33, 65, 0, 255},
                       {40, 255, 0, 0},     {48, 0, 255, 0},     {55, 0, 65, 255},
                       {56, 125, 125, 255}, {104, 0, 0, 113},    {247, 44, 48, 65},
                       {248, 0, 0, 0},      {255, 0, 0, 0}});
  const Bytes first16 = make(4, 16);
  // 48 bytes are 16 entries. The sentinel at byte 48 shows that a seventeenth was not written.
  EXPECT_EQ(0, std::memcmp(first16.data(), vga.data(), 48));
  EXPECT_EQ(first16[48], 0x5A);
  const Bytes five = make(0, 5);
  EXPECT_EQ(0, std::memcmp(five.data(), vga.data(), 15));
  EXPECT_EQ(five[15], 0x5A);
}

TEST(StandardPalette, SystemColoursChangeOnlyTheirEntries) {
  const Bytes system = make(4, 20);
  expect_entries(system, {{0, 0, 0, 0}, {1, 191, 0, 0}, {8, 192, 220, 192}, {9, 164, 200, 240},
                          {246, 255, 251, 240}, {248, 128, 128, 128}, {255, 255, 255, 255}});
  // The 20 colours sit at both ends, 0 to 9 and 246 to 255, leaving the 236 entries between them
  // as they were.
  for (int i = 10; i < 246; ++i) ASSERT_EQ(system[3 * i], 0x5A) << i;
  // Kind 4 has no palette of 12 colours, and such a request leaves the buffer untouched.
  EXPECT_EQ(make(4, 12), Bytes(768, 0x5A));
}

}  // namespace
