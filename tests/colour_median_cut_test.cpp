// Median-cut selection against netpbm's pnmquant, and the sort, swap and
// bounding rules of the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "colour_test_support.h"
#include "inverse_palette.h"
#include "median_cut.h"
#include "pending.h"

using namespace colour_test;

namespace {


// Pixels are put through the stages of the median cut, and the palette and lookup table that come
// out are judged by picture quality and by exact rules. The stages share global state: a histogram
// with colour sums is allocated, the boxes are set up, pixels are counted, the palette is
// selected, then copied out. Selection also leaves a first lookup table in backwardTable, which a
// later inverse-palette build refines by distance. That table is global as well, so pixels must be
// mapped before the next selection replaces it.
struct Selection {
  int count = 0;
  uint8_t palette[768] = {};
};

// The stages run in the one order that works: counting needs the histogram, and selection needs
// the counts. The checks are EXPECT because the function returns a value.
Selection select_colours(const std::vector<uint8_t>& rgb, int pixels, int colours, int split = 0,
                         int sort = 0, int swap = 0, int selection = 0, int offset = 0, int coarse = 0) {
  Selection s;
  clear_pending_message();
  EXPECT_EQ(heckbert_alloc_histogram(), 1);
  EXPECT_EQ(heckbert_init_boxes(colours, coarse), 1);
  heckbert_add_pixels(rgb.data(), pixels, 1, pixels);
  EXPECT_EQ(heckbert_select_palette(split, sort, swap, selection, 1, offset), 1) << pendingText;
  int32_t count = 0;
  // The copy starts at the offset because table indexes already include it; a lookup can then
  // address the palette directly.
  EXPECT_EQ(heckbert_copy_palette(&count, s.palette + 3 * offset), 1);
  s.count = count;
  return s;
}

std::vector<uint8_t> map_through_table(const std::vector<uint8_t>& rgb, const uint8_t* palette) {
  std::vector<uint8_t> out(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // The lookup uses whatever table was built last, so the palette passed in must be the one that
    // table belongs to.
    const uint8_t* entry = palette + 3 * backwardTable[inverse_table_cell(rgb[i], rgb[i + 1], rgb[i + 2])];
    std::memcpy(&out[i], entry, 3);
  }
  return out;
}

// Weights of the nearest-colour build: the driver's luminance-squared
// weights, and equal weights, which is what PSNR measures.
struct Weights {
  int red, green, blue;
};
constexpr Weights kDriverWeights{900, 3481, 121};
constexpr Weights kEqualWeights{1, 1, 1};

double median_cut_psnr(const Image& image, int colours, Weights w, std::vector<uint8_t>* mapped = nullptr) {
  int pixels = image.width * image.height;
  Selection s = select_colours(image.pixels, pixels, colours);
  EXPECT_LE(s.count, colours);
  // The build starts from the table the selection left; there is no fill in between, which would
  // discard it.
  EXPECT_EQ(build_inverse_palette(s.count, s.palette, nullptr, 1, 1, 0, w.red, w.green, w.blue), 1);
  std::vector<uint8_t> out = map_through_table(image.pixels, s.palette);
  if (mapped) *mapped = out;
  return psnr(image.pixels, out);
}

// The uniform cube the driver offers for -u: the first of its level triples
// that fits.
double uniform_psnr(const Image& image, int colours) {
  static const int choices[][3] = {{7, 9, 4}, {6, 9, 4}, {6, 8, 4}, {6, 8, 3}, {5, 8, 3},
                                   {4, 8, 3}, {4, 7, 3}, {4, 6, 3}, {4, 6, 2}, {4, 5, 2},
                                   {3, 5, 2}, {3, 4, 2}, {3, 3, 2}, {2, 3, 2}, {2, 2, 2}};
  // The smallest cube, 8 entries, is the fallback when not even that fits the colour count.
  const int* levels = choices[14];
  // The products fall from 252 to 8, so the first that fits is also the largest: 16 colours get 2
  // x 3 x 2 = 12.
  for (const auto& c : choices)
    if (c[0] * c[1] * c[2] <= colours) {
      levels = c;
      break;
    }
  uint8_t palette[768] = {};
  int n = 0;
  // Red is the outer loop and blue the inner one, to number the entries just as the uniform table
  // does.
  for (int r = 0; r < levels[0]; ++r)
    for (int g = 0; g < levels[1]; ++g)
      for (int b = 0; b < levels[2]; ++b, ++n) {
        // Every triple has at least two levels on each axis, so the divisor is never zero.
        palette[3 * n] = uint8_t(r * 255 / (levels[0] - 1));
        palette[3 * n + 1] = uint8_t(g * 255 / (levels[1] - 1));
        palette[3 * n + 2] = uint8_t(b * 255 / (levels[2] - 1));
      }
  EXPECT_EQ(build_uniform_inverse_palette(levels[0], levels[1], levels[2], 0), n);
  return psnr(image.pixels, map_through_table(image.pixels, palette));
}

class MedianCutAgainstPnmquant : public ::testing::TestWithParam<const char*> {};

TEST_P(MedianCutAgainstPnmquant, ComparableQualityAndBeatsUniformCube) {
  REQUIRE_TOOLS(kImageMagick, "pnmquant");
  ScratchDir dir;
  std::string source = dir.file("source.ppm");
  // The parameter goes into the shell command unquoted, as it holds both a picture name and its
  // ImageMagick options.
  ASSERT_EQ(run(std::string(kImageMagick) + " " + GetParam() + " -depth 8 " + source), 0);
  Image image;
  ASSERT_TRUE(read_pnm(source, image));
  for (int colours : {256, 16}) {
    std::string reference = dir.file("q" + std::to_string(colours) + ".ppm");
    ASSERT_EQ(run("pnmquant -nofloyd " + std::to_string(colours) + " " + source + " > " + reference), 0);
    Image quantised;
    ASSERT_TRUE(read_pnm(reference, quantised));
    double theirs = psnr(image.pixels, quantised.pixels);
    std::vector<uint8_t> mapped;
    // Equal weights minimise the error that PSNR measures, so this run is held to the tighter
    // margin of 1.5 dB.
    double ours = median_cut_psnr(image, colours, kEqualWeights, &mapped);
    double weighted = median_cut_psnr(image, colours, kDriverWeights);
    double uniform = uniform_psnr(image, colours);
    EXPECT_LE(distinct_colours(mapped), size_t(colours));
    EXPECT_GE(ours, theirs - 1.5) << GetParam() << " with " << colours << " colours";
    // Luminance-squared weights trade blue accuracy for green, which PSNR
    // does not reward; they may cost up to a further dB on smooth images.
    EXPECT_GE(weighted, theirs - 2.5) << GetParam() << " with " << colours << " colours";
    // The uniform cube ignores the picture's colours and must come out at least 3 dB behind the
    // selected palette.
    EXPECT_LE(uniform, weighted - 3.0) << GetParam() << " with " << colours << " colours";
    std::printf("%s, %d colours: %.2f dB (driver weights %.2f), pnmquant %.2f dB, uniform cube %.2f dB\n",
                GetParam(), colours, ours, weighted, theirs, uniform);
  }
  free_inverse_palette();
}

INSTANTIATE_TEST_SUITE_P(Images, MedianCutAgainstPnmquant,
                         ::testing::Values("rose: -resize 400%", "wizard: -resize 150%",
                                           "-seed 7 -size 300x200 plasma:"));

std::vector<uint8_t> pixels_of(std::initializer_list<std::array<uint8_t, 3>> colours, int repeat = 1) {
  std::vector<uint8_t> rgb;
  // The whole list is repeated in turn, which gives every colour the same number of pixels.
  for (int i = 0; i < repeat; ++i)
    for (const auto& c : colours) rgb.insert(rgb.end(), c.begin(), c.end());
  return rgb;
}

TEST(MedianCut, OneColourGivesOneEntry) {
  auto rgb = pixels_of({{{200, 100, 40}}}, 50);
  Selection s = select_colours(rgb, 50, 16);
  ASSERT_EQ(s.count, 1);
  // The entry is the mean of its pixels, not the level of their cell: 200 lies in red level 25,
  // which would read 205.
  EXPECT_EQ(s.palette[0], 200);
  EXPECT_EQ(s.palette[1], 100);
  EXPECT_EQ(s.palette[2], 40);
  free_inverse_palette();
}

TEST(MedianCut, CoarseModeUsesFourLevels) {
  std::vector<uint8_t> rgb;
  // The casts wrap at 256, which spreads the pixels over the colour space.
  for (int i = 0; i < 4096; ++i) rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)});
  Selection s = select_colours(rgb, 4096, 64, 0, 0, 0, 0, 0, 1);
  EXPECT_GT(s.count, 8);
  // Four levels per channel are 0, 85, 170 and 255, so at most 64 colours can exist.
  for (int i = 0; i < 3 * s.count; ++i) EXPECT_TRUE(s.palette[i] % 85 == 0) << int(s.palette[i]);
  free_inverse_palette();
}

// Eight greys plus red: luminance order is known.
std::vector<uint8_t> greys_and_red() {
  std::vector<uint8_t> rgb;
  for (int v : {0, 40, 80, 120, 160, 200, 240, 255}) rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  // Red weighs 30 * 255 = 7650, between grey 40 with 4000 and grey 80 with 8000, so black and
  // white remain the extremes.
  rgb.insert(rgb.end(), {255, 0, 0});
  return rgb;
}

int luminance_at(const Selection& s, int i) {
  // The weights add up to 100, which makes white 25500 and avoids fractions.
  return 30 * s.palette[3 * i] + 59 * s.palette[3 * i + 1] + 11 * s.palette[3 * i + 2];
}

TEST(MedianCut, SwapRulesPlaceDarkestAndBrightest) {
  // Swap 1 puts the darkest at 0 and the brightest at 7, swap 2 the brightest at 0 and the darkest
  // last, swap 3 the brightest at 0 and the darkest at 1. Sort 2 runs from bright to dark and sort
  // 4 the other way, so each rule is tried from both orders.
  struct Case {
    int sort, swap, darkAt, brightAt;
  } cases[] = {
      {2, 1, 0, 7},  // brightest first after sorting, then moved to 7
      {4, 1, 0, 7},  // darkest first already
      {4, 2, 8, 0},
      {2, 2, 8, 0},
      {4, 3, 1, 0},
      {2, 3, 1, 0},
  };
  auto rgb = greys_and_red();
  for (const Case& c : cases) {
    Selection s = select_colours(rgb, 9, 9, 0, c.sort, c.swap);
    ASSERT_EQ(s.count, 9);
    int lo = 0, hi = 0;
    for (int i = 1; i < 9; ++i) {
      if (luminance_at(s, i) < luminance_at(s, lo)) lo = i;
      if (luminance_at(s, i) > luminance_at(s, hi)) hi = i;
    }
    EXPECT_EQ(lo, c.darkAt) << "sort " << c.sort << " swap " << c.swap;
    EXPECT_EQ(hi, c.brightAt) << "sort " << c.sort << " swap " << c.swap;
  }
  free_inverse_palette();
}

TEST(MedianCut, SwapRuleOneWithFewColoursMovesOnlyTheDarkest) {
  auto rgb = pixels_of({{{255, 255, 255}}, {{0, 0, 0}}, {{128, 128, 128}}});
  // Sorting gives white, grey, black. Index 7 does not exist with three colours, so the one
  // exchange is between black and white.
  Selection s = select_colours(rgb, 3, 3, 0, 2, 1);
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(luminance_at(s, 0), 0);
  EXPECT_EQ(luminance_at(s, 2), 25500);  // brightest was first; the exchange moved it
  free_inverse_palette();
}

TEST(MedianCut, SortByLuminanceIsDescending) {
  auto rgb = greys_and_red();
  Selection s = select_colours(rgb, 9, 9, 0, 2, 0);
  for (int i = 1; i < s.count; ++i) EXPECT_GE(luminance_at(s, i - 1), luminance_at(s, i));
  free_inverse_palette();
}

TEST(MedianCut, OffsetBoundsTheColourCount) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 20000; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i >> 3), uint8_t(i * 31)});
  // The room left is 256 minus the offset: at most 246, 56 and 1 entries for these pairs.
  for (auto [colours, offset] : {std::pair{260, 10}, {100, 200}, {256, 255}}) {
    Selection s = select_colours(rgb, 20000, colours, 0, 0, 0, 0, offset);
    EXPECT_LE(s.count + offset, 256) << colours << " " << offset;
    EXPECT_GE(s.count, 1);
    // Every cell is checked, including those no pixel fell into.
    for (int i = 0; i < kInverseTableCells; ++i) ASSERT_GE(backwardTable[i], offset);
  }
  free_inverse_palette();
}

TEST(MedianCut, InitialTableNamesTheBoxOfEachColour) {
  auto rgb = greys_and_red();
  // Sorting and swapping reorder the entries after the boxes are made, and the table has to
  // follow, with the offset of 4 added.
  Selection s = select_colours(rgb, 9, 9, 0, 2, 1, 0, 4);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    int entry = backwardTable[inverse_table_cell(rgb[i], rgb[i + 1], rgb[i + 2])];
    ASSERT_GE(entry, 4);
    const uint8_t* p = s.palette + 3 * entry;
    // Nine colours in nine cells get a box each, so the entry must share its top five bits with
    // the pixel. No distance build has run; this is the selection's own table.
    EXPECT_EQ(p[0] >> 3, rgb[i] >> 3);
    EXPECT_EQ(p[1] >> 3, rgb[i + 1] >> 3);
    EXPECT_EQ(p[2] >> 3, rgb[i + 2] >> 3);
  }
  free_inverse_palette();
}

// The level values of cell (31, 31, 31) are nearer, by the driver's weights,
// to (255, 255, 240) than to (250, 250, 250); the pixels of that cell are
// (250, 250, 250) and must keep their own colour.
TEST(MedianCut, ExactColoursMapToTheirOwnEntry) {
  auto rgb = pixels_of({{{250, 250, 250}}, {{255, 255, 240}}}, 100);
  Selection s = select_colours(rgb, 200, 2);
  ASSERT_EQ(s.count, 2);
  // By level values the cell is (255, 255, 255), at a cost of 15 * 15 * 121 = 27225 to the
  // yellowish entry and 25 * 4502 = 112550 to the grey one. Distance alone would therefore map the
  // grey pixels wrongly.
  ASSERT_EQ(build_inverse_palette(s.count, s.palette, nullptr, 1, 1, 0, 900, 3481, 121), 1);
  std::vector<uint8_t> mapped = map_through_table(rgb, s.palette);
  EXPECT_EQ(mapped, rgb);
  free_inverse_palette();
}

// The colour hints of one selection must not steer the table of another
// palette (a matched palette after a median cut).
TEST(MedianCut, HintsDoNotOutliveTheirSelection) {
  auto rgb = pixels_of({{{250, 250, 250}}, {{255, 255, 240}}}, 10);
  select_colours(rgb, 20, 2);
  const uint8_t other[6] = {250, 250, 250, 255, 255, 240};
  // A fresh fill comes between the selection and the unrelated palette, unlike in the test above,
  // which builds straight after selecting.
  ASSERT_EQ(fill_inverse_palette(0), 1);
  ASSERT_EQ(build_inverse_palette(2, other, nullptr, 1, 1, 0, 900, 3481, 121), 1);
  EXPECT_EQ(backwardTable[32767], 1);  // by the cell's level values (255, 255, 255)
  free_inverse_palette();
}

TEST(MedianCut, HugeCountsDoNotWrap) {
  auto rgb = pixels_of({{{0, 0, 0}}, {{255, 255, 255}}});
  clear_pending_message();
  ASSERT_EQ(heckbert_alloc_histogram(), 1);
  ASSERT_EQ(heckbert_init_boxes(1, 0), 1);
  heckbert_add_pixels(rgb.data(), 2, 1, 2);
  // The counts are written straight into the histogram, after the pixels are added and before
  // selection. Each one fits 32 bits, but their total of 6000000000 does not.
  colourHistogram[0] = 3000000000ull;
  colourHistogram[32767] = 3000000000ull;
  // Three sums are kept per cell. Black needs none, so the mean is 3000000000 * 255 / 6000000000 =
  // 127.5.
  for (int axis = 0; axis < 3; ++axis) colourSums[3 * 32767 + axis] = 3000000000ull * 255;
  ASSERT_EQ(heckbert_select_palette(0, 0, 0, 0, 1, 0), 1);
  uint8_t palette[768];
  int32_t count = 0;
  ASSERT_EQ(heckbert_copy_palette(&count, palette), 1);
  ASSERT_EQ(count, 1);
  // The tolerance accepts 127 and 128, whichever way the half is rounded.
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(palette[axis], 127.5, 0.5);
  free_inverse_palette();
}

TEST(MedianCut, NoPixelsGivesBlack) {
  clear_pending_message();
  ASSERT_EQ(heckbert_alloc_histogram(), 1);
  ASSERT_EQ(heckbert_init_boxes(8, 0), 1);
  ASSERT_EQ(heckbert_select_palette(0, 1, 0, 0, 1, 0), 1);
  uint8_t palette[768];
  // Filling with 7 first shows that the zeros below were really written by the copy.
  std::memset(palette, 7, sizeof palette);
  int32_t count = 0;
  ASSERT_EQ(heckbert_copy_palette(&count, palette), 1);
  ASSERT_GE(count, 1);
  for (int i = 0; i < 3 * count; ++i) EXPECT_EQ(palette[i], 0);
  free_inverse_palette();
}

TEST(MedianCut, BadCriteriaAreRefused) {
  struct Case {
    int sort, swap, selection;
    const char* message;
  } cases[] = {{5, 0, 0, "Illegal palette sort criteria\n"},
               {0, 0, 3, "Illegal palette colour selection criteria\n"},
               {0, 4, 0, "Illegal palette swap criteria\n"},
               {5, 4, 3, "Illegal palette sort criteria\n"}};
  for (const Case& c : cases) {
    clear_pending_message();
    ASSERT_EQ(heckbert_alloc_histogram(), 1);
    ASSERT_EQ(heckbert_init_boxes(8, 0), 1);
    EXPECT_EQ(heckbert_select_palette(0, c.sort, c.swap, c.selection, 1, 0), 0);
    EXPECT_STREQ(pendingText, c.message);
    // The histogram is freed by hand after a refusal, before the next case allocates one again.
    heckbert_free_histogram();
  }
  clear_pending_message();
}

TEST(MedianCut, SortKeepsEqualKeysAndOrdersDescending) {
  const uint64_t keys[] = {3, 9, 3, 1, 9, 0, 5};
  int32_t order[7] = {0, 1, 2, 3, 4, 5, 6};
  // Only the order array is rearranged; the keys stay put and are read through it. The first key
  // set has ties at 9 and 3, so neighbours may be equal.
  sort_by_key_desc(7, keys, order);
  for (int i = 1; i < 7; ++i) EXPECT_GE(keys[order[i - 1]], keys[order[i]]);
  const uint64_t same[] = {4, 4, 4, 4, 4};
  int32_t unchanged[5] = {0, 1, 2, 3, 4};
  sort_by_key_desc(5, same, unchanged);
  // With all keys equal no index may move.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unchanged[i], i);
}

}  // namespace
