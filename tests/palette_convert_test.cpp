// End to end through korvos2: a palette file becomes a picture of its
// swatches, as netpbm decodes it.
#include <gtest/gtest.h>

#include "module_test_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// Writes a five-entry palette, runs the program on it from the command line, has netpbm decode the
// resulting picture to plain samples, and compares those with colours worked out from the entries.
// The run must return 0 and the decode must succeed before any sample is indexed.
TEST(PaletteConvert, PaletteFileBecomesASwatchPicture) {
  REQUIRE_TOOLS("pnmtoplainpnm");
  ScratchDir dir;
  const std::string pal = dir.file("five.pal"), picture = dir.file("picture.pnm");
  write_text(pal, "PAL\n5\n200 10 10\n10 200 10\n0 0 0\n10 10 200\n255 255 255\n");
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o -k " + pal + " " + picture + " >/dev/null 2>&1"), 0);
  const PlainImage decoded = netpbm_plain(picture, dir.file("plain.txt"), false);
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.form, 3);
  ASSERT_EQ(decoded.width, 256);
  ASSERT_EQ(decoded.height, 256);
  const int entries[5][3] = {{200, 10, 10}, {10, 200, 10}, {0, 0, 0}, {10, 10, 200}, {255, 255, 255}};
  for (int y = 0; y < 256; y += 3) {
    for (int x = 0; x < 256; x += 3) {
      // Swatches run left to right, then down, 16 to a row. At x 33, y 18 this gives 16 + 2 = 18,
      // past the five entries, so black, entry 2, is expected.
      const int swatch = (y / 16) * 16 + x / 16;
      const int* rgb = entries[swatch < 5 ? swatch : 2];  // beyond the entries: the darkest
      const size_t at = (size_t(y) * 256 + x) * 3;
      ASSERT_EQ(decoded.samples[at], rgb[0]) << x << "," << y;
      ASSERT_EQ(decoded.samples[at + 1], rgb[1]) << x << "," << y;
      ASSERT_EQ(decoded.samples[at + 2], rgb[2]) << x << "," << y;
    }
  }
}

}  // namespace
