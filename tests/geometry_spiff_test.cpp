// The contrast map ("Spiff") from a histogram: stretching, the threshold,
// the inner stretch, equalisation with large counts, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "geometry_test_support.h"
#include "pending.h"
#include "prepass.h"

using namespace geometry_test;

namespace {

// (old value, new value) pairs the map must hold.
void expect_map(const SpiffMap& map, std::initializer_list<std::pair<int, int>> pairs) {
  for (const auto& [from, to] : pairs) EXPECT_EQ(map.value[from], to) << "value " << from;
}

class SpiffTest : public ::testing::Test {
 protected:
  void TearDown() override { clear_pending_message(); }
  SpiffHistogram histogram = {};
  SpiffMap map = {};
};

TEST_F(SpiffTest, StretchMapsTheRangeOntoFullScale) {
  for (int v = 50; v <= 200; v++) histogram[v] = 100;
  ASSERT_EQ(build_spiff_map(SpiffStretch, 10, histogram, nullptr, 0, 1, map), 1);
  expect_map(map, {{0, 0}, {50, 0}, {125, 128}, {200, 255}, {230, 255}});
  for (int v = 1; v < 256; v++) ASSERT_GE(map.value[v], map.value[v - 1]);
}

TEST_F(SpiffTest, RareValuesBelowTheThresholdAreIgnored) {
  for (int v = 50; v <= 200; v++) histogram[v] = 100;
  histogram[3] = 10;    // at the threshold: ignored
  histogram[250] = 11;  // above: counts
  ASSERT_EQ(build_spiff_map(SpiffStretch, 10, histogram, nullptr, 0, 1, map), 1);
  EXPECT_EQ(histogram[3], 0u);
  expect_map(map, {{50, 0}, {250, 255}});
}

TEST_F(SpiffTest, InnerStretchLeavesBlackAndWhite) {
  histogram[0] = histogram[255] = 5000;
  for (int v = 64; v <= 192; v++) histogram[v] = 50;
  ASSERT_EQ(build_spiff_map(SpiffStretchInner, 10, histogram, nullptr, 0, 1, map), 1);
  expect_map(map, {{0, 0}, {64, 0}, {192, 255}, {255, 255}, {128, 128}});
}

TEST_F(SpiffTest, FullRangeGivesTheIdentity) {
  for (int v = 0; v < 256; v++) histogram[v] = 20;
  ASSERT_EQ(build_spiff_map(SpiffStretch, 10, histogram, nullptr, 0, 1, map), 1);
  for (int v = 0; v < 256; v++) ASSERT_EQ(map.value[v], v);
}

TEST_F(SpiffTest, PalettedRangeComesFromTheEntries) {
  uint8_t palette[768] = {};
  const uint8_t entries[3][3] = {{100, 120, 110}, {140, 150, 160}, {0, 0, 0}};
  std::memcpy(palette, entries, sizeof entries);
  histogram[0] = 500;
  histogram[1] = 500;
  histogram[2] = 3;  // black, too rare to count
  ASSERT_EQ(build_spiff_map(SpiffStretch, 10, histogram, palette, 3, 1, map), 1);
  expect_map(map, {{100, 0}, {160, 255}});
}

TEST_F(SpiffTest, OneValueIsRefusedWith149) {
  const struct {
    const char* what;
    int kind;
    int value;
  } cases[] = {{"stretch", SpiffStretch, 90}, {"equalise", SpiffEqualise, 90}, {"inner stretch of black and white only", SpiffStretchInner, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpiffHistogram counts = {};
    counts[c.value] = 1000;
    counts[c.kind == SpiffStretchInner ? 0 : 7] = c.kind == SpiffStretchInner ? 1000 : 2;
    clear_pending_message();
    EXPECT_EQ(build_spiff_map(c.kind, 10, counts, nullptr, 0, 1, map), 0);
    EXPECT_STREQ(pendingText, "Can't Spiff this file, it's all one colour\n");
  }
  uint8_t grey[768];
  std::memset(grey, 77, sizeof grey);
  SpiffHistogram counts = {};
  counts[0] = counts[1] = counts[2] = 400;
  clear_pending_message();
  EXPECT_EQ(build_spiff_map(SpiffStretch, 10, counts, grey, 3, 1, map), 0);
  EXPECT_NE(pendingState, 0);
}

// A 4000 x 3000 photo counts 36 million components: (level + 1) times that
// no longer fits in 32 bits.
TEST_F(SpiffTest, EqualisesLargeImages) {
  const uint64_t perValue = uint64_t{4000} * 3000 * 3 / 256;
  for (int v = 0; v < 256; v++) histogram[v] = perValue;
  ASSERT_EQ(build_spiff_map(SpiffEqualise, 10, histogram, nullptr, 0, 1, map), 1);
  for (int v = 0; v < 256; v++) ASSERT_EQ(map.value[v], v);

  // Half the image at two dark values, the rest spread over 128 .. 255: a
  // value takes the level where its count is half used up.
  SpiffHistogram skewed = {};
  skewed[10] = skewed[20] = uint64_t{9} * 1000 * 1000;
  for (int v = 128; v < 256; v++) skewed[v] = uint64_t{18} * 1000 * 1000 / 128;
  ASSERT_EQ(build_spiff_map(SpiffEqualise, 10, skewed, nullptr, 0, 1, map), 1);
  expect_map(map, {{10, 31}, {15, 31}, {20, 95}, {128, 128}, {192, 192}, {255, 255}});
  for (int v = 1; v < 256; v++) ASSERT_GE(map.value[v], map.value[v - 1]);
}

TEST_F(SpiffTest, CountsComponentsOrIndices) {
  const uint8_t rgb[6] = {1, 2, 2, 255, 1, 1};
  spiff_count_pixels(histogram, rgb, 2, 0);
  EXPECT_EQ(histogram[1], 3u);
  EXPECT_EQ(histogram[2], 2u);
  EXPECT_EQ(histogram[255], 1u);
  SpiffHistogram indices = {};
  spiff_count_pixels(indices, rgb, 2, 1);
  EXPECT_EQ(indices[1], 1u);
  EXPECT_EQ(indices[2], 1u);
}

}  // namespace

namespace {

// Spiff works on the RGB rows of a true-colour image, which black and white
// output never has: whether -b asks for it or the output format forces it,
// the run is refused with the message that explains it.
TEST(SpiffRun, BilevelOutputOfTrueColourIsRefused) {
  module_test::ScratchDir dir;
  ASSERT_TRUE(write_pnm(dir.file("in.ppm"), noise_image(24, 16, 3, 9)));
  for (const char* arguments : {"-S -b -k", "-S0 -b -k", "-S --b", "-S2 --N"}) {
    SCOPED_TRACE(arguments);
    const std::string log = dir.file("log");
    EXPECT_EQ(run(KORVOS2_BIN " -Q -o " + std::string(arguments) + " " + dir.file("in.ppm") + " " +
                  dir.file("out") + " </dev/null >/dev/null 2>" + log),
              255);
    const module_test::Bytes text = module_test::read_file(log);
    EXPECT_NE(std::string(text.begin(), text.end()).find("Using the -b and -S options"), std::string::npos);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file(""))) ++files;
    EXPECT_EQ(files, 2u) << "an output was left";
  }
}

}  // namespace
