// -x: the figures of an image (bits, colours, sizes, compression ratio) and
// the two layouts, on images made by netpbm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_test_support.h"
#include "format.h"

using namespace cli_test;

namespace {

// Checks the figures first in isolation and then as the program prints them. The first two tests
// call the formatting and calculating functions in the test process, the second of them through
// global input settings that it must put back afterwards. The remaining tests let netpbm make an
// image in a scratch folder, run the program with -x on it and compare standard output. File sizes
// are read from disk, so the expected ratios follow whatever netpbm wrote.
TEST(StatisticsFigures, CompressionRatioText) {
  struct Case {
    double ratio;
    const char* text;
  };
  // Small ratios keep two decimals (1.25), larger ones get one (3.46 gives 3.5). A fraction that
  // rounds to nothing is dropped, so 3.96 prints as 4 and 1.996 as 2, but 0.5 keeps its zero as
  // 0.50.
  const Case cases[] = {
      {3.2, "3.2"},  {0.5, "0.50"}, {2.0, "2"},    {10.0, "10"},  {1.25, "1.25"},
      {3.46, "3.5"}, {3.96, "4"},   {9.96, "10"},  {1.996, "2"},  {1.0, "1"},
      {0.98, "0.98"}, {199.99, "200"},
  };
  for (const Case& c : cases) {
    char text[32];
    format_compression_ratio(c.ratio, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.ratio;
  }
}

TEST(StatisticsFigures, BitsColoursAndRawSize) {
  struct Case {
    int32_t colours, width, height, alpha;
    int32_t bits;
    int64_t count, raw;
  };
  // Raw size is width x height x bits / 8, rounded down: 3 pixels of 4 bits are 12 bits and count
  // as 1 byte. A single colour needs 0 bits and so 0 bytes. An alpha channel adds a byte per
  // pixel, which turns 30000 into 40000 at 100 x 100, without changing the bits reported.
  const Case cases[] = {
      {2, 8, 1, 0, 1, 2, 1},
      {3, 4, 1, 0, 2, 3, 1},
      {1, 10, 10, 0, 0, 1, 0},
      {16, 3, 1, 0, 4, 16, 1},
      {256, 500, 400, 0, 8, 256, 200000},
      {0, 100, 100, 0, 24, 16777216, 30000},
      {-24, 100, 100, 1, 24, 16777216, 40000},
      {-32, 2, 2, 0, 32, 0, 16},
      {-16, 10, 1, 0, 16, 65536, 20},
      // Beyond 32 bits: 65529 x 65535 x 4 bytes.
      {-32, 65529, 65535, 0, 32, 0, int64_t{65529} * 65535 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    // image_figures takes no arguments and reads these globals, so each case sets them all anew.
    inputColours = c.colours;
    inputWidth = c.width;
    inputHeight = c.height;
    alphaInInput = c.alpha;
    inputFormat = FormatPnm;
    inputFileName[0] = '\0';
    ImageFigures f = image_figures();
    EXPECT_EQ(f.bitsPerPixel, c.bits);
    EXPECT_EQ(f.colourCount, c.count);
    EXPECT_EQ(f.rawSize, c.raw);
  }
  // Later tests in the same process would otherwise inherit the last case's huge image.
  inputColours = inputWidth = inputHeight = alphaInInput = 0;
  inputFormat = 0;
}

class StatisticsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("ppmmake", "pbmmake", "pgmramp");}
  void netpbm(const std::string& command, const std::string& name) {
    // ASSERT_EQ needs a function returning void and leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(module_test::run(command + " > '" + scratch.file(name) + "' 2>/dev/null"), 0);
  }
  std::string size_of(const std::string& name) {
    return std::to_string(std::filesystem::file_size(scratch.file(name)));
  }
  Outcome korvos2(const std::string& arguments) {
    return run_program(scratch, scratch.file(""), arguments);
  }
  ScratchDir scratch;
};

TEST_F(StatisticsRun, SummaryOfANetpbmPixmap) {
  netpbm("ppmmake rgb:ff/80/00 40 25", "photo.ppm");
  Outcome run = korvos2("-Q -x 0 photo.ppm");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string size = size_of("photo.ppm");
  char ratio[32];
  // Raw size over file size, where 40 x 25 pixels of 3 bytes give the 3000. The text goes through
  // the formatter that the first test pins down.
  format_compression_ratio(3000.0 / std::stod(size), ratio, sizeof ratio);
  EXPECT_EQ(run.out,
            "File Name: photo.ppm\n"
            "  Width x Height: 40 x 25\n"
            "  Number of Colours: True Colour (24 bits)\n"
            "  Raw size: 3000  Actual size: " + size + "   (Compression ratio: " + ratio + ":1)\n");
  // Nothing is written without an output format.
  EXPECT_FALSE(std::filesystem::exists(scratch.file("photo.pnm")));
}

TEST_F(StatisticsRun, KeyedListOfANetpbmBitmap) {
  netpbm("pbmmake -white 100 30", "page.pbm");
  // The 1 selects the keyed list; 0 or no number gives the summary.
  Outcome run = korvos2("-Q -x1 page.pbm");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string size = size_of("page.pbm");
  char ratio[32];
  // This layout prints two fixed decimals instead of the shortened text. The 375 is 100 x 30 / 8;
  // rows are not padded, which would give 13 x 30 = 390.
  std::snprintf(ratio, sizeof ratio, "%.2f", 375.0 / std::stod(size));
  EXPECT_EQ(run.out,
            "            FileName: page.pbm\n"
            "                Page: 0\n"
            "                Type: Portable BitMap (PBM)\n"
            "               Width: 100\n"
            "              Height: 30\n"
            "        BitsPerPixel: 1\n"
            "        AlphaChannel: 0\n"
            "             Colours: 2\n"
            "                DPIX: 0\n"
            "                DPIY: 0\n"
            "         WidthInches: 0.0000\n"
            "        HeightInches: 0.0000\n"
            "         AspectRatio: 0.0000\n"
            "               Gamma: 0.00\n"
            "    UncompressedSize: 375\n"
            "            FileSize: " + size + "\n"
            "    CompressionRatio: " + ratio + "\n");
}

TEST_F(StatisticsRun, EveryInputOfABatchIsDescribed) {
  netpbm("pgmramp -lr 16 16", "a.pgm");
  netpbm("ppmmake rgb:00/00/00 3 3", "b.ppm");
  // Quoted, so the pattern reaches the program, which has to expand it itself.
  Outcome run = korvos2("-Q -x '*.p?m'");
  EXPECT_EQ(run.status, 0) << run.err;
  // The captured .stdout and .stderr files lie in the same folder but do not match the pattern, so
  // exactly two are expected.
  EXPECT_EQ(count_of(run.out, "File Name: "), 2u);
  EXPECT_TRUE(contains(run.out, "File Name: a.pgm\n  Width x Height: 16 x 16\n"));
  EXPECT_TRUE(contains(run.out, "File Name: b.ppm\n  Width x Height: 3 x 3\n"));
}

TEST_F(StatisticsRun, StatisticsAlongsideAConversion) {
  netpbm("ppmmake rgb:ff/ff/ff 5 5", "white.ppm");
  // With an output option beside it, -x describes the image and the conversion still takes place.
  Outcome run = korvos2("-Q -x -k white.ppm");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "  Width x Height: 5 x 5\n"));
  EXPECT_TRUE(std::filesystem::exists(scratch.file("white.pnm")));
}

}  // namespace
