// The dither engine: kernels, serpentine order, noise, threshold and limit,
// ordered matrices and their coverage, the matrix on standard input, and ink
// spreading; error diffusion on a pgmramp ramp.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "colour_test_support.h"
#include "dither.h"
#include "inverse_palette.h"
#include "pending.h"

using namespace colour_test;

namespace {

// Exercises the dither engine through its own interface, without running the program. A test
// creates a DitherState, fills its value and code tables or hands it a palette, feeds it lines and
// destroys it. The state lives across lines, so feeding the same one repeatedly dithers an area,
// while a new one starts afresh. Palette dithering also needs the global inverse palette, which is
// filled, then built, and freed at the end. The pending message, the line number and the ink
// spreading state are globals too, so tests set or clear them around their checks.
const int32_t kTwoLevels[4] = {2, 2, 2, 2};
// The tests of the mean loop over these kernels; ordered types are judged by counting light pixels
// instead.
const int kDiffusionTypes[] = {DitherFloydSteinberg, DitherStucki, DitherJarvis, DitherStevensonArce,
                               DitherSierraLite};

// Tables of an n-level plane: code = level index, value of a code = its grey.
void set_level_tables(DitherState* st, int plane, int levels) {
  for (int v = 0; v < 256; ++v) {
    st->valueOfInput[plane][v] = uint8_t(v);
    // Rounds to the nearest level. With two levels 126 gives (126 + 128) / 255 = 0 and 127 gives
    // 1, so the switch lies at 127.
    st->codeOfValue[plane][v] = uint8_t((v * (levels - 1) + 128) / 255);
    // Levels are spread evenly from 0 to 255, and codes past the last level read as 255. The
    // division needs at least two levels.
    st->valueOfCode[plane][v] = uint8_t(v < levels ? v * 255 / (levels - 1) : 255);
  }
  // The mask holds the output bits to keep, so 0 lets each code replace the whole byte.
  st->outputMask[plane] = 0;
}

struct Plane {
  DitherState* st = nullptr;
  Plane(int type, int width, int noise = 0, int serpentine = 0, int threshold = 0, int levels = 2) {
    clear_pending_message();
    const int32_t l[4] = {levels, levels, levels, levels};
    st = create_dither(type, 1, width, 1, noise, serpentine, l, threshold);
    // create_dither returns null when it refuses its arguments, and then there are no tables to
    // fill.
    if (st) set_level_tables(st, 0, levels);
  }
  ~Plane() { destroy_dither(st); }
  // Each call is the next row of the same image, since the errors and the line position stay in
  // the state.
  std::vector<uint8_t> line(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size());
    dither_line_per_channel(ditherTypeOf, in.data(), out.data(), st);
    return out;
  }
  // Set this to the type given to the constructor before calling line(); the constructor does not
  // store it.
  int ditherTypeOf = 0;
};

// Builds a new state for each call, so the row is always a first row with no errors from above.
std::vector<uint8_t> dither_plane(int type, const std::vector<uint8_t>& row, int noise = 0, int threshold = 0) {
  Plane p(type, int(row.size()), noise, 0, threshold);
  p.ditherTypeOf = type;
  return p.line(row);
}

TEST(Dither, FloydSteinbergFirstRowOfMidGreyAlternates) {
  std::vector<uint8_t> codes = dither_plane(DitherFloydSteinberg, std::vector<uint8_t>(10, 128));
  // 128 becomes 255, leaving an error of -127, of which 7/16 goes to the right. The next pixel is
  // then near 72 and becomes 0, and its positive error lifts the third to about 159, which is
  // light again.
  EXPECT_EQ(codes, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
}

TEST(Dither, ThresholdDropsSmallErrors) {
  // An error carried from the first pixel (value 9 or 10, code 0) lifts the
  // second pixel from 124 over the middle.
  struct Case {
    // Only errors smaller than the threshold are dropped: 9 is lost at threshold 10 but kept at 9.
    // Kept, 7/16 of it adds almost 4 to 124, which passes the switch at 127.
    int first, threshold, secondCode;
  } cases[] = {{9, 10, 0}, {10, 10, 1}, {9, 0, 1}, {9, 9, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> codes = dither_plane(DitherFloydSteinberg, {uint8_t(c.first), 124}, 0, c.threshold);
    EXPECT_EQ(codes[1], c.secondCode) << "first " << c.first << " threshold " << c.threshold;
  }
}

TEST(Dither, NoiseAmplitude) {
  // The sign of the noise setting is ignored and its size is capped at 127, the most an int8_t can
  // hold, so -300 acts as 127.
  for (auto [noise, amplitude] : {std::pair{0, 0}, {20, 20}, {-300, 127}}) {
    clear_pending_message();
    DitherState* st = create_dither(DitherFloydSteinberg, 3, 4, 1, noise, 0, kTwoLevels, 0);
    ASSERT_NE(st, nullptr);
    int largest = 0;
    for (int p = 0; p < 3; ++p)
      for (int8_t v : st->noise[p]) largest = std::max(largest, std::abs(int(v)));
    EXPECT_LE(largest, amplitude);
    // The lower bound catches noise that is missing or far too weak: at least 15 for 20, and 95
    // for 127.
    EXPECT_GE(largest, amplitude * 3 / 4) << noise;
    destroy_dither(st);
  }
}

// Error diffusion keeps the mean: over a flat area the output levels average
// to the input, for every kernel, with and without serpentine order.
TEST(Dither, EveryKernelKeepsTheMeanOfFlatGreys) {
  const int width = 256, rows = 64;
  for (int type : kDiffusionTypes) {
    for (int serpentine : {0, 1}) {
      for (int grey : {10, 77, 128, 200, 250}) {
        Plane p(type, width, 0, serpentine);
        p.ditherTypeOf = type;
        long sum = 0;
        for (int y = 0; y < rows; ++y)
          for (uint8_t code : p.line(std::vector<uint8_t>(width, uint8_t(grey)))) sum += code * 255;
        // Code 1 stands for 255, so a grey of 77 needs about 30 % of the pixels light. The
        // tolerance leaves room for errors lost at the borders or still waiting after the last
        // row.
        EXPECT_NEAR(double(sum) / (width * rows), grey, 3.0)
            << "type " << type << " serpentine " << serpentine << " grey " << grey;
      }
    }
  }
}

TEST(Dither, FloydSteinbergOnPgmrampKeepsColumnGroupMeans) {
  REQUIRE_TOOLS("pgmramp");
  ScratchDir dir;
  ASSERT_EQ(run("pgmramp -lr 256 64 > " + dir.file("ramp.pgm")), 0);
  Image ramp;
  ASSERT_TRUE(read_pnm(dir.file("ramp.pgm"), ramp));
  // One byte per pixel is required, because each row goes to the engine as a single plane.
  ASSERT_EQ(ramp.channels, 1);
  for (int serpentine : {0, 1}) {
    Plane p(DitherFloydSteinberg, ramp.width, 0, serpentine);
    p.ditherTypeOf = DitherFloydSteinberg;
    // Groups of 16 columns over 64 rows average 1024 pixels each, which tests the mean locally;
    // errors crossing into the next group explain the wider tolerance.
    std::vector<long> in(ramp.width / 16), out(ramp.width / 16);
    for (int y = 0; y < ramp.height; ++y) {
      std::vector<uint8_t> row(ramp.pixels.begin() + y * ramp.width, ramp.pixels.begin() + (y + 1) * ramp.width);
      std::vector<uint8_t> codes = p.line(row);
      for (int x = 0; x < ramp.width; ++x) in[x / 16] += row[x], out[x / 16] += codes[x] * 255;
    }
    for (size_t g = 0; g < in.size(); ++g)
      EXPECT_NEAR(double(out[g]) / (16 * ramp.height), double(in[g]) / (16 * ramp.height), 8.0)
          << "columns " << g * 16 << ".." << g * 16 + 15 << " serpentine " << serpentine;
  }
}

TEST(Dither, SerpentineDirectionPerPlane) {
  // Three planes of two levels on a mid grey: left to right gives 1 0 1 0,
  // right to left 0 1 0 1.
  clear_pending_message();
  DitherState* st = create_dither(DitherFloydSteinberg, 3, 4, 1, 0, 1, kTwoLevels, 0);
  ASSERT_NE(st, nullptr);
  // Codes of one plane are written three bytes apart, so the three planes interleave in out as
  // they do in rgb.
  st->outputStep = 3;
  for (int p = 0; p < 3; ++p) set_level_tables(st, p, 2);
  std::vector<uint8_t> rgb(12, 128), out(12);
  dither_line_per_channel(DitherFloydSteinberg, rgb.data(), out.data(), st);
  const std::vector<uint8_t> forward{1, 0, 1, 0}, backward{0, 1, 0, 1};
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> plane{out[p], out[3 + p], out[6 + p], out[9 + p]};
    // On the first line the middle plane runs the opposite way to the other two.
    EXPECT_EQ(plane, p == 1 ? backward : forward) << "plane " << p;
  }
  destroy_dither(st);
}

TEST(Dither, SerpentineDirectionToPalette) {
  uint8_t palette[768] = {};
  // Entry 0 stays black from the initialiser and entry 1 becomes white, so the palette index reads
  // like a two-level code.
  std::memset(palette + 3, 255, 3);
  ASSERT_EQ(fill_inverse_palette(0), 1);
  ASSERT_EQ(build_inverse_palette(2, palette, nullptr, 1, 1, 0, 900, 3481, 121), 1);
  for (int line : {0, 1}) {
    clear_pending_message();
    const int32_t levels[4] = {2, 2, 2, 2};
    DitherState* st = create_dither(DitherFloydSteinberg, 3, 4, 0, 0, 1, levels, 0);
    ASSERT_NE(st, nullptr);
    st->palette = palette;
    // Set after create_dither and before the line, since the parity of this global picks the
    // direction: even runs left to right, odd right to left.
    ditherLineNumber = line;
    std::vector<uint8_t> rgb(12, 128), index(4);
    dither_line_to_palette(DitherFloydSteinberg, rgb.data(), index.data(), st);
    EXPECT_EQ(index, line == 0 ? (std::vector<uint8_t>{1, 0, 1, 0}) : (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(ditherLineNumber, line + 1);
    destroy_dither(st);
  }
  free_inverse_palette();
}

TEST(Dither, PaletteDiffusionKeepsTheMeanColour) {
  // Eight corners of the cube: any colour is a mix of them.
  uint8_t palette[768] = {};
  // Bit 2 of the index is red, bit 1 green and bit 0 blue, so entry 5 is (255, 0, 255).
  for (int e = 0; e < 8; ++e)
    for (int c = 0; c < 3; ++c) palette[3 * e + c] = (e >> (2 - c)) & 1 ? 255 : 0;
  ASSERT_EQ(fill_inverse_palette(0), 1);
  ASSERT_EQ(build_inverse_palette(8, palette, nullptr, 1, 1, 0, 900, 3481, 121), 1);
  const int width = 192, rows = 48;
  const uint8_t colour[3] = {200, 60, 120};
  for (int type : kDiffusionTypes) {
    clear_pending_message();
    DitherState* st = create_dither(type, 3, width, 0, 0, 1, kTwoLevels, 0);
    ASSERT_NE(st, nullptr);
    st->palette = palette;
    std::vector<uint8_t> rgb(3 * width), index(width);
    for (int x = 0; x < width; ++x) std::memcpy(&rgb[3 * x], colour, 3);
    long sum[3] = {};
    for (int y = 0; y < rows; ++y) {
      dither_line_to_palette(type, rgb.data(), index.data(), st);
      // Sums the palette colours behind the indices, not the indices, so the average can be
      // compared with the input colour.
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += palette[3 * index[x] + c];
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(double(sum[c]) / (width * rows), colour[c], 4.0) << "type " << type;
    destroy_dither(st);
  }
  free_inverse_palette();
}

TEST(Dither, LargeErrorsDoNotWrap) {
  // Every code stands for 0, so the error only grows, up to the limit; the
  // carried sums (up to 200 times 511 with Stevenson-Arce) must stay positive.
  clear_pending_message();
  DitherState* st = create_dither(DitherStevensonArce, 1, 32, 1, 0, 0, kTwoLevels, 0);
  ASSERT_NE(st, nullptr);
  // Both codes give 0, so every light pixel leaves its full value as error. 200 x 511 is 102200,
  // more than 16 bits can hold.
  for (int v = 0; v < 256; ++v) st->codeOfValue[0][v] = v >= 128, st->valueOfCode[0][v] = 0;
  std::vector<uint8_t> in(32, 255), out(32);
  for (int y = 0; y < 6; ++y) {
    dither_line_per_channel(DitherStevensonArce, in.data(), out.data(), st);
    // Checked from the third row on, when errors from two rows above have arrived; a sum that
    // wrapped to negative would show up as code 0.
    for (int x = 0; y >= 2 && x < 32; ++x) ASSERT_EQ(out[x], 1) << "row " << y << " pixel " << x;
  }
  destroy_dither(st);
}

std::vector<int> matrix_values(const DitherState* st, int plane) {
  return std::vector<int>(st->matrix[plane], st->matrix[plane] + st->matrixWidth * st->matrixHeight);
}

// The expanded 8 x 8 matrices hold every value of -128..127 once; the
// built-in 16 x 16 table spans the same range with a few repeats.
TEST(Dither, OrderedMatricesSpanTheByteRange) {
  for (int type : {DitherClustered, DitherDispersed, DitherBuiltIn16}) {
    for (int planes : {1, 3, 4}) {
      clear_pending_message();
      DitherState* st = create_dither(type, planes, 16, 1, 0, 0, kTwoLevels, 0);
      ASSERT_NE(st, nullptr);
      for (int p = 0; p < planes; ++p) {
        std::vector<int> v = matrix_values(st, p);
        std::set<int> distinct(v.begin(), v.end());
        // Counting distinct values finds repeats that the minimum and maximum alone would miss.
        EXPECT_GE(distinct.size(), type == DitherBuiltIn16 ? 250u : 256u)
            << "type " << type << " planes " << planes << " plane " << p;
        EXPECT_EQ(*distinct.begin(), -128);
        EXPECT_EQ(*distinct.rbegin(), 127);
      }
      // A shifted or mirrored matrix would still pass the range and count checks, so single corner
      // values are pinned as well.
      if (type == DitherDispersed && planes == 1) {
        EXPECT_EQ(st->matrix[0][0], -124);
      }
      if (type == DitherBuiltIn16 && planes == 3) {
        EXPECT_EQ(st->matrix[0][0], 112);
        EXPECT_EQ(st->matrix[2][0], -30);  // last plane: rows moved up by four
      }
      destroy_dither(st);
    }
  }
}

TEST(Dither, OrderedCoverageOfFlatGreys) {
  // Two levels (codes from 127 up are light): a 16 x 16 tile of grey g has
  // g + 1 light pixels, within the repeats of the built-in table.
  for (int type : {DitherClustered, DitherDispersed, DitherBuiltIn16}) {
    // A pixel is light when grey + matrix value reaches 127. Grey 0 is lit only by the value 127,
    // one pixel; grey 128 by everything from -1 up, 129 pixels; grey 255 by all 256.
    for (int grey : {0, 1, 32, 64, 128, 191, 254, 255}) {
      Plane p(type, 16);
      p.ditherTypeOf = type;
      int light = 0;
      // Sixteen rows of sixteen pixels meet each cell of the tile exactly once.
      for (int y = 0; y < 16; ++y)
        for (uint8_t code : p.line(std::vector<uint8_t>(16, uint8_t(grey)))) light += code;
      EXPECT_NEAR(light, std::min(grey + 1, 256), type == DitherBuiltIn16 ? 5 : 0) << "type " << type;
    }
  }
}

TEST(Dither, OrderedScaleFollowsLevels) {
  // 32 levels: the matrix spans about one step of 255 / 31.
  const int32_t levels[4] = {32, 32, 32, 32};
  clear_pending_message();
  DitherState* st = create_dither(DitherDispersed, 3, 8, 1, 0, 0, levels, 0);
  ASSERT_NE(st, nullptr);
  std::vector<int> v = matrix_values(st, 0);
  // Adding 128 before the shift rounds to nearest: 1271 >> 8 is 4 and -1024 >> 8 is -4, a span of
  // 8 against a step of about 8.2.
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), (127 * 9 + 128) >> 8);
  EXPECT_EQ(*std::min_element(v.begin(), v.end()), (-128 * 9 + 128) >> 8);
  destroy_dither(st);
  // One level must not divide by zero.
  const int32_t one[4] = {1, 1, 1, 1};
  for (int type : {DitherClustered, DitherDispersed, DitherBuiltIn16}) {
    for (int perPlane : {0, 1}) {
      st = create_dither(type, 1, 8, perPlane, 0, 0, one, 0);
      EXPECT_NE(st, nullptr);
      destroy_dither(st);
    }
  }
}

class MatrixFromInput : public ::testing::Test {
 protected:
  DitherState* create_from(const std::string& text, int planes = 1) {
    ScratchDir dir;
    const std::string path = dir.file("matrix.txt");
    std::ofstream(path) << text;
    // create_dither reads this matrix type from standard input, so the test's own stdin is pointed
    // at the file first. The read is done within this function, before dir goes out of scope.
    EXPECT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    clear_pending_message();
    return create_dither(DitherMatrixFromInput, planes, 5, 1, 0, 0, kTwoLevels, 0);
  }
  void TearDown() override {
    // Takes stdin off the matrix file, so nothing later reads the rest of it.
    std::freopen("/dev/null", "r", stdin);
    clear_pending_message();
  }
};

TEST_F(MatrixFromInput, TwoByTwoRepeats) {
  DitherState* st = create_from("2 2\n10 -20\n30 -40\n");
  ASSERT_NE(st, nullptr);
  // One plane: the values are inverted, -1 - v.
  for (int v = 0; v < 256; ++v) st->codeOfValue[0][v] = uint8_t(v);
  std::vector<uint8_t> in(5, 100), out(5);
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 3; ++y) {
    dither_line_per_channel(DitherMatrixFromInput, in.data(), out.data(), st);
    rows.push_back(out);
  }
  // 10 turns into -11 and -20 into 19, so 100 gives 89 and 119. The second row gets -31 and 39,
  // giving 69 and 139. Width 5 and a third row show the 2 x 2 tile repeating both ways.
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{89, 119, 89, 119, 89}));
  EXPECT_EQ(rows[1], (std::vector<uint8_t>{69, 139, 69, 139, 69}));
  EXPECT_EQ(rows[2], rows[0]);
  destroy_dither(st);
}

TEST_F(MatrixFromInput, BadInputIsRefused) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "error reading dither matrix size\n"},
      {"two by two", "error reading dither matrix size\n"},
      {"0 4\n", "error reading dither matrix size\n"},
      {"4 -1\n", "error reading dither matrix size\n"},
      {"257 1\n", "error reading dither matrix size\n"},
      {"2 2\n1 2 3\n", "error reading dither matrices\n"},
      {"1 1\n999\n", "error reading dither matrices\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create_from(c.text), nullptr) << c.text;
    EXPECT_STREQ(pendingText, c.message) << c.text;
  }
}

TEST(Dither, UnknownTypeIsRefused) {
  for (int type : {6, 19, 23, 39, 41, -1}) {
    // Cleared for each type, so a text left by the previous one cannot satisfy the check.
    clear_pending_message();
    EXPECT_EQ(create_dither(type, 1, 8, 1, 0, 0, kTwoLevels, 0), nullptr);
    EXPECT_STREQ(pendingText, "unknown dither type\n");
  }
  clear_pending_message();
}

TEST(Dither, OneBitInksMergeIntoOneByte) {
  // Four planes of CMYK into one byte of ink bits, as the driver sets them up.
  clear_pending_message();
  DitherState* st = create_dither(DitherNone, 4, 3, 1, 0, 0, kTwoLevels, 0);
  ASSERT_NE(st, nullptr);
  for (int p = 0; p < 4; ++p) {
    // Each plane keeps the other three ink bits and clears its own as well as the upper four,
    // which is why the 0xF0 put into out beforehand must vanish.
    st->outputMask[p] = uint8_t(0x0F & ~(1 << p));
    for (int v = 0; v < 256; ++v) {
      st->codeOfValue[p][v] = v >= 128 ? uint8_t(1 << p) : 0;
      st->valueOfCode[p][v] = (v >> p) & 1 ? 255 : 0;
    }
  }
  // Four bytes per pixel, one per ink. The second pixel has 200, 200, 0 and 255, so bits 0, 1 and
  // 3 are set, which is 0x0B.
  const std::vector<uint8_t> cmyk{255, 0, 0, 0, 200, 200, 0, 255, 0, 0, 0, 0};
  std::vector<uint8_t> out(3, 0xF0);
  dither_line_per_channel(DitherNone, cmyk.data(), out.data(), st);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x0B, 0x00}));
  destroy_dither(st);
}

TEST(Dither, InkSpreading) {
  struct Case {
    uint32_t state;
    // Bit 3 is black and the lower bits are the colours. A pixel of black plus colour hands its
    // colours to neighbours without black: in 1 15 2 the left takes 6 and becomes 7, the right
    // takes the remaining 1 and becomes 3, and plain black 8 stays.
    std::vector<uint8_t> in, out;
  } cases[] = {
      {0, {0, 9, 0}, {1, 8, 0}},              // left neighbour first
      {0x80000000u, {0, 9, 0}, {0, 8, 1}},    // right neighbour first
      {0, {8, 15, 3}, {8, 11, 7}},            // left has black; right lacks only yellow
      {0, {1, 15, 2}, {7, 8, 3}},             // left takes what it lacks, right the rest
      {0, {9, 7, 9}, {9, 7, 9}},              // ends are left alone; 7 has no black
  };
  for (const Case& c : cases) {
    // The top bit of this global decides which neighbour is served first, so setting it makes each
    // case repeatable.
    inkSpreadState = c.state;
    std::vector<uint8_t> row = c.in;
    spread_cmyk_ink(row.data(), int(row.size()));
    EXPECT_EQ(row, c.out);
  }
  // Leaves a fixed value behind instead of whatever the last case produced.
  inkSpreadState = 0xBB40E64Du;
}

}  // namespace
