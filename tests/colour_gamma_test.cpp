// Gamma tables against netpbm's pnmgamma, the complemented form, unusable
// exponents, palette correction and level ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "colour_test_support.h"
#include "gamma.h"
#include "pending.h"

using namespace colour_test;

namespace {

// The gamma builders are checked through the tables they leave in two globals, one for input and
// one for output, and through the bytes those tables change. Building replaces the table of that
// direction, so a test must build before it reads or applies one. Tests that build a table end
// with an unusable exponent, so that no correction carries over to later tests. Palette correction
// and level ramps work on arrays of the caller instead.
TEST(Gamma, AgreesWithPnmgammaOnARamp) {
  REQUIRE_TOOLS("pgmramp", "pnmgamma");
  ScratchDir dir;
  ASSERT_EQ(run("pgmramp -lr 256 1 > " + dir.file("ramp.pgm")), 0);
  for (const char* gamma : {"2.2", "0.45", "1.8", "3"}) {
    std::string out = dir.file("g.pgm");
    ASSERT_EQ(run(std::string("pnmgamma ") + gamma + " " + dir.file("ramp.pgm") + " > " + out), 0);
    Image ramp, corrected;
    ASSERT_TRUE(read_pnm(dir.file("ramp.pgm"), ramp));
    ASSERT_TRUE(read_pnm(out, corrected));
    ASSERT_EQ(build_input_gamma_table(std::atof(gamma), 0), 1);
    ASSERT_NE(inputGammaTable, nullptr);
    // The table is applied in place, so it works on a copy and the ramp stays as read.
    std::vector<uint8_t> ours = ramp.pixels;
    apply_gamma_table(ours.data(), int(ours.size()), 0);
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], corrected.pixels[i], 1) << "gamma " << gamma << " at " << i;
  }
  build_input_gamma_table(0, 0);
}

TEST(Gamma, TableEntries) {
  // The plain entry is 255 * (i / 255) ^ (1 / x): index 64 with exponent 2 gives 127.7, rounded to
  // 128. The complemented entry is 255 minus the plain entry of 255 - i, so index 191 looks up 64
  // and gives 255 - 128 = 127.
  struct Case {
    double x;
    int complemented, index, value;
  } cases[] = {
      {2, 0, 64, 128}, {2, 0, 0, 0}, {2, 0, 255, 255}, {2, 1, 191, 127}, {2, 1, 255, 255},
      {2, 1, 0, 0},    {0.5, 0, 128, 64}, {1, 0, 77, 77}, {1, 1, 77, 77},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(build_output_gamma_table(c.x, c.complemented), 1);
    ASSERT_NE(outputGammaTable, nullptr);
    EXPECT_EQ(outputGammaTable[c.index], c.value) << c.x << " " << c.complemented << " at " << c.index;
  }
  ASSERT_EQ(build_output_gamma_table(1, 0), 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(outputGammaTable[i], i);
  build_output_gamma_table(0, 0);
}

TEST(Gamma, UnusableExponentsMeanNoCorrection) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, -1.0, -2.2, inf, -inf, std::nan(""), 1e-12}) {
    // A real table is built first, so the null pointer below shows that the old one was dropped,
    // not that none ever existed.
    ASSERT_EQ(build_input_gamma_table(2.0, 0), 1);
    ASSERT_NE(inputGammaTable, nullptr);
    // An unusable exponent is no error: the call still returns 1.
    EXPECT_EQ(build_input_gamma_table(x, 0), 1);
    EXPECT_EQ(inputGammaTable, nullptr) << x;
    uint8_t bytes[] = {0, 10, 200, 255};
    apply_gamma_table(bytes, 4, 0);
    EXPECT_EQ(bytes[1], 10);
    uint8_t palette[6] = {1, 2, 3, 100, 150, 200};
    gamma_correct_palette(palette, 2, x);
    EXPECT_EQ(std::vector<uint8_t>(palette, palette + 6), (std::vector<uint8_t>{1, 2, 3, 100, 150, 200})) << x;
  }
  EXPECT_FALSE(gamma_is_stated(0));
  EXPECT_FALSE(gamma_is_stated(-45));
  EXPECT_TRUE(gamma_is_stated(220));
}

TEST(Gamma, PaletteCorrection) {
  // The count passed below is 2; the third entry is there to show that nothing past the count is
  // touched.
  uint8_t palette[9] = {0, 64, 255, 64, 64, 64, 9, 9, 9};
  gamma_correct_palette(palette, 2, 2.0);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 9), (std::vector<uint8_t>{0, 128, 255, 128, 128, 128, 9, 9, 9}));
}

TEST(Gamma, LevelRamps) {
  uint8_t table[256];
  build_gamma_level_ramp(table, 256, 2, 1.0, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i < 128 ? 0 : 1) << i;
  build_gamma_level_ramp(table, 256, 2, 1.0, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i < 128 ? 0 : 255) << i;
  // 32 levels without gamma: level i >> 3, stretched to 0..255.
  build_gamma_level_ramp(table, 256, 32, 1.0, 1);
  // Index 8 is level 1 of 32, and 255 / 31 is 8.2, hence the 8 expected below.
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 255);
  EXPECT_EQ(table[8], 8);
  // Gamma keeps the ramp monotonic and within its levels.
  for (double x : {0.45, 2.2}) {
    for (int levels : {2, 5, 16, 256}) {
      build_gamma_level_ramp(table, 256, levels, x, 0);
      for (int i = 1; i < 256; ++i) {
        ASSERT_GE(table[i], table[i - 1]);
        ASSERT_LE(table[i], levels - 1);
      }
      EXPECT_EQ(table[255], levels - 1);
    }
  }
  // Level counts outside 2..256 are bounded rather than divided by.
  build_gamma_level_ramp(table, 256, 1, 2.2, 0);
  // No values are checked for these two counts; the calls only have to return.
  build_gamma_level_ramp(table, 256, 1000, 2.2, 1);
}

}  // namespace
