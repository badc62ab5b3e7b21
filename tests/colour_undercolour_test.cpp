// Undercolour removal: default and file tables, the density map that feeds
// the dither engine, the two matrix sections, and the file's error cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "colour_test_support.h"
#include "dither.h"
#include "pending.h"
#include "undercolour.h"

namespace {

using Pixel = std::vector<uint8_t>;

// Checks how RGB becomes CMYK when black and undercolour removal come from tables. Loading a table
// file changes process-wide state that rgb_to_cmyk_line reads afterwards, so the tests load first,
// convert single pixels second and free the tables at the end. A file holds 256 pairs of black and
// removal, indexed by the smallest ink, and may go on with a matrix for the three colour inks or a
// density map. The map does not act on the conversion but on the input tables of a dither state
// handed to the load.
Pixel cmyk_of(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t rgb[3] = {r, g, b};
  Pixel out(4);
  rgb_to_cmyk_line(rgb, out.data(), 1);
  return out;
}

// Loaded tables and the pending message outlive a test, so TearDown drops both; otherwise a later
// test would convert with the tables of an earlier one.
class UndercolourFile : public ::testing::Test {
 protected:
  void TearDown() override {
    free_undercolour_removal();
    clear_pending_message();
  }
  // 256 lines "black removal" from the two functions, then `tail`.
  std::string write(const std::string& tail, int lines = 256, const char* end = "\n",
                    int (*black)(int) = [](int i) { return i; }, int (*remove)(int) = [](int i) { return i; }) {
    std::ostringstream text;
    text << "; undercolour removal" << end;
    for (int i = 0; i < lines; ++i) text << ' ' << black(i) << ' ' << remove(i) << end;
    text << tail;
    // The counter gives each call its own name, because a case table writes several files before
    // the first of them is loaded.
    std::string path = dir.file("ucr" + std::to_string(files++) + ".txt");
    // Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end
    // of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text.str();
    return path;
  }
  // Returns 1 when a matrix was loaded and 0 otherwise, for good tables without a matrix as well
  // as for a refused file. A test therefore has to look at pendingText too, which is cleared first
  // so that it speaks of this load alone.
  int load(const std::string& path, DitherState* state = nullptr) {
    clear_pending_message();
    return load_undercolour_removal(100, path.c_str(), state);
  }
  test_support::ScratchDir dir;
  int files = 0;
};

TEST(Undercolour, DefaultTables) {
  struct Case {
    uint8_t r, g, b;
    Pixel cmyk;
  } cases[] = {
      {255, 0, 0, {0, 255, 255, 0}}, {0, 0, 0, {0, 0, 0, 255}},     {100, 150, 200, {100, 50, 0, 55}},
      {255, 255, 255, {0, 0, 0, 0}}, {10, 10, 10, {0, 0, 0, 245}},
  };
  // The first pass converts before any load and the second after one at full strength; both must
  // give the same values.
  for (int loaded : {0, 1}) {
    if (loaded) {
      clear_pending_message();
      EXPECT_EQ(load_undercolour_removal(100, "", nullptr), 0);
      EXPECT_STREQ(pendingText, "");
    }
    // RGB 100, 150, 200 is ink 155, 105, 55. The smallest ink, 55, becomes black and is taken from
    // each colour, which leaves 100, 50, 0, 55.
    for (const Case& c : cases) EXPECT_EQ(cmyk_of(c.r, c.g, c.b), c.cmyk) << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
  // Half strength: black and removal are half the smallest ink.
  ASSERT_EQ(load_undercolour_removal(50, nullptr, nullptr), 0);
  // Half of 55 is cut to 27, so the inks are 155 - 27, 105 - 27 and 55 - 27, with black 27.
  EXPECT_EQ(cmyk_of(100, 150, 200), (Pixel{128, 78, 28, 27}));
  // This test runs without the fixture, so it must free its tables itself.
  free_undercolour_removal();
}

TEST_F(UndercolourFile, FileTablesWithEitherLineEnd) {
  for (const char* end : {"\n", "\r\n"}) {
    // No removal, black at half the smallest ink.
    std::string path = write("", 256, end, [](int i) { return i / 2; }, [](int) { return 0; });
    EXPECT_EQ(load(path), 0);
    EXPECT_STREQ(pendingText, "");
    // With removal 0 the inks stay at 155, 105, 55, and black is entry 55 of the table, 55 / 2 =
    // 27.
    EXPECT_EQ(cmyk_of(100, 150, 200), (Pixel{155, 105, 55, 27}));
    EXPECT_EQ(cmyk_of(0, 0, 0), (Pixel{255, 255, 255, 127}));
  }
}

// The matrix works on the inks left after removal, here 100, 50, 0, and leaves black alone. In a
// CMY section 256 stands for 1; a CMY2 section has fractions and a fourth column that is added,
// where 0.5 gives 127. Results are held to 0..255: 512 doubles cyan to 200, and -256 gives 0.
TEST_F(UndercolourFile, MatrixSections) {
  struct Case {
    std::string tail;
    int loaded;
    Pixel fromRgb;  // of (100, 150, 200)
  } cases[] = {
      {"ZOV CMY matrix\n256 0 0\n0 256 0\n0 0 256\n", 1, {100, 50, 0, 55}},
      {"zov cmy matrix\r\n; comment inside\n256 0 0\n0 256 0\n0 0 256\n", 1, {100, 50, 0, 55}},
      {"ZOV CMY2 matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n", 1, {99, 49, 0, 55}},
      {"ZOV CMY matrix and more\n0 0 0\n0 0 0\n0 0 0\n", 0, {100, 50, 0, 55}},
      {"ZOV CMY matrix\n0 256 0\n256 0 0\n0 0 0\n", 1, {50, 100, 0, 55}},
      {"ZOV CMY matrix\n512 0 0\n-256 0 0\n0 0 0\n", 1, {200, 0, 0, 55}},
      {"ZOV CMY2 matrix\n0 0 0 0.5\n0 0 0 -1\n0 0 0 2\n", 1, {127, 0, 255, 55}},
      {"ZOV CMY matrix\n0 0 0\n0 0 0\n0 0 0\nZOV CMY matrix\n256 0 0\n0 256 0\n0 0 256\n", 1, {100, 50, 0, 55}},
  };
  // A heading with extra words is passed over without a message, and of two matrix sections the
  // later one counts: the zero matrix before the identity leaves no trace.
  for (const Case& c : cases) {
    EXPECT_EQ(load(write(c.tail)), c.loaded) << c.tail;
    EXPECT_STREQ(pendingText, "") << c.tail;
    // Each load starts afresh: the case with the unknown heading follows one that switched the
    // matrix on, and must find it off again.
    EXPECT_EQ(cmyMatrixOn, c.loaded);
    EXPECT_EQ(cmyk_of(100, 150, 200), c.fromRgb) << c.tail;
  }
  EXPECT_EQ(load(write("ZOV CMY2 matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n")), 1);
  // Full removal leaves no colour ink for the matrix, and 0 stays 0.
  EXPECT_EQ(cmyk_of(0, 0, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(load(write("ZOV CMY2 matrix\n1 0 0 0\n0 1 0 0\n0 0 1 0\n", 256, "\n", [](int i) { return i; },
                       [](int) { return 0; })),
            1);
  // Without removal the matrix gets 255 for each colour, and the fractional identity returns 254,
  // as it turned 100 into 99 above. Black bypasses the matrix and stays 255.
  EXPECT_EQ(cmyk_of(0, 0, 0), (Pixel{254, 254, 254, 255}));
}

TEST_F(UndercolourFile, DensityMapFeedsTheDitherInputTables) {
  // Cyan prints at half its amount; the others as they are.
  std::ostringstream map;
  // Unlike the matrix heading, this one may carry further text.
  map << "ZOV CMYK density map (dot gain)\n";
  for (int j = 0; j < 256; ++j) map << j / 2 << ' ' << j << ' ' << j << ' ' << j << "\n";
  const int32_t levels[4] = {2, 2, 2, 2};

  DitherState* inks = create_dither(DitherNone, 4, 2, 1, 0, 0, levels, 0);
  ASSERT_NE(inks, nullptr);
  ASSERT_EQ(load(write(map.str()), inks), 0);
  EXPECT_STREQ(pendingText, "");
  // The map's columns are cyan, magenta, yellow, black; row 200 reads "100 200 200 200", so only
  // plane 0 changes.
  EXPECT_EQ(inks->valueOfInput[0][200], 100);
  EXPECT_EQ(inks->valueOfInput[1][200], 200);
  // One-bit inks as the driver sets them up: cyan 200 no longer prints.
  for (int p = 0; p < 4; ++p) {
    // Plane p owns bit p of a code: its mask clears that bit out of 0x0F, and its table sets the
    // bit for values from 128 up.
    inks->outputMask[p] = uint8_t(0x0F & ~(1 << p));
    for (int v = 0; v < 256; ++v) inks->codeOfValue[p][v] = v >= 128 ? uint8_t(1 << p) : 0;
  }
  const uint8_t cmyk[8] = {200, 200, 0, 0, 255, 0, 0, 255};
  uint8_t codes[2] = {};
  dither_line_per_channel(DitherNone, cmyk, codes, inks);
  // Cyan 200 is mapped to 100, below 128, while magenta 200 still sets bit 1.
  EXPECT_EQ(codes[0], 0x02);
  EXPECT_EQ(codes[1], 0x08);  // full cyan prints at 127
  destroy_dither(inks);

  DitherState* rgb = create_dither(DitherFloydSteinberg, 3, 2, 1, 0, 0, levels, 0);
  ASSERT_EQ(load(write(map.str()), rgb), 0);
  // A three-plane state is indexed by brightness, so the map is applied to the complement:
  // brightness 55 is ink 200, which prints as 100, giving brightness 155.
  EXPECT_EQ(rgb->valueOfInput[0][255 - 200], 255 - 100);  // brightness of cyan ink 200
  EXPECT_EQ(rgb->valueOfInput[1][255 - 200], 255 - 200);
  destroy_dither(rgb);

  DitherState* grey = create_dither(DitherFloydSteinberg, 1, 2, 1, 0, 0, levels, 0);
  std::ostringstream blackMap;
  blackMap << "zov cmyk density map\n";
  // A single-plane state takes its values from the black column; the zeros in the other three must
  // not matter.
  for (int j = 0; j < 256; ++j) blackMap << "0 0 0 " << j / 2 << "\n";
  ASSERT_EQ(load(write(blackMap.str()), grey), 0);
  EXPECT_EQ(grey->valueOfInput[0][255], 255);  // no ink stays white
  EXPECT_EQ(grey->valueOfInput[0][55], 155);   // ink 200 prints as 100
  // Full ink 255 prints as 127, so the darkest brightness becomes 255 - 127 = 128.
  EXPECT_EQ(grey->valueOfInput[0][0], 128);
  destroy_dither(grey);

  // Without a per-plane dither state the map is passed over.
  DitherState* palette = create_dither(DitherFloydSteinberg, 3, 2, 0, 0, 0, levels, 0);
  ASSERT_EQ(load(write(map.str()), palette), 0);
  EXPECT_EQ(palette->valueOfInput[0][200], 200);
  destroy_dither(palette);
  EXPECT_EQ(load(write(map.str())), 0);
  EXPECT_STREQ(pendingText, "");
}

TEST_F(UndercolourFile, BadFilesAreRefused) {
  std::string badLine = write("");
  {
    // Line 1 is the comment, data line i is line i + 2; break data line 40.
    std::ifstream in(badLine);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t at = 0;
    for (int i = 0; i < 41; ++i) at = text.find('\n', at) + 1;
    text.replace(at, text.find('\n', at) - at, " 40 x");
    std::ofstream(badLine, std::ios::binary) << text;
  }
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir.file("missing.txt"), "can't open undercolour removal file\n"},
      {write("", 255), "premature end of undercolour removal file\n"},
      {badLine, "undercolour removal file syntax error at line 42\n"},
      {write("", 256, "\n", [](int i) { return i == 9 ? 256 : i; }), "undercolour removal file syntax error at line 11\n"},
      {write("", 256, "\n", [](int i) { return i == 0 ? -1 : i; }), "undercolour removal file syntax error at line 2\n"},
      {write("ZOV CMY matrix\n1 2 3\n4 5 6\n"), "premature end of undercolour removal file\n"},
      {write("ZOV CMY matrix\n1 2 3\n4 5\n7 8 9\n"), "undercolour removal file syntax error at line 260\n"},
      {write("ZOV CMY matrix\n1 2 3\n4 5 99999999\n7 8 9\n"), "undercolour removal file syntax error at line 260\n"},
      {write("ZOV CMY2 matrix\n1 0 0 0\n0 1 0 nan\n0 0 1 0\n"), "undercolour removal file syntax error at line 260\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.path), 0) << c.message;
    EXPECT_EQ(std::string(pendingText), c.message);
  }
  // Density map errors count only with a dither state that takes the map.
  const int32_t levels[4] = {2, 2, 2, 2};
  DitherState* inks = create_dither(DitherNone, 4, 2, 1, 0, 0, levels, 0);
  EXPECT_EQ(load(write("ZOV CMYK density map\n1 2 3 300\n"), inks), 0);
  EXPECT_STREQ(pendingText, "undercolour removal file syntax error at line 259\n");
  EXPECT_EQ(load(write("ZOV CMYK density map\n1 2 3 4\n"), inks), 0);
  EXPECT_STREQ(pendingText, "premature end of undercolour removal file\n");
  destroy_dither(inks);
}

}  // namespace
