// The row mappers, the row colour pipeline's ordering rules, size
// conversions and the palettes handed to writers, called in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert_row.h"
#include "dither.h"
#include "format.h"
#include "inverse_palette.h"
#include "module_test_support.h"
#include "pending.h"
#include "pipeline.h"
#include "prepass.h"
#include "settings.h"

namespace {

using module_test::take_pending;

TEST(PipelineRows, GreyLevelsOfPrimaries) {
  struct Case {
    uint8_t r, g, b, grey;
  };
  // Weighted sums lose their fraction only at the end: the three primaries give 76, 149 and 28,
  // which add up to 253, yet white must be 255. Truncating each channel on its own would fail the
  // first case.
  const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 28},
                        {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const uint8_t rgb[3] = {c.r, c.g, c.b};
    // Starts at 1, a value no case expects, so a mapper that writes nothing fails even for black.
    uint8_t grey = 1;
    rgb_row_to_grey(rgb, &grey, 1);
    EXPECT_EQ(grey, c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(PipelineRows, IndexRowToGreyUsesTheGivenPalette) {
  uint8_t palette[768] = {};
  // Entry 0 is red, 1 blue and 2 white, so the row 2, 0, 1, 0 becomes 255, 76, 28, 76, written
  // over the indices themselves.
  const uint8_t entries[] = {255, 0, 0, 0, 0, 255, 255, 255, 255};
  std::memcpy(palette, entries, sizeof entries);
  uint8_t row[] = {2, 0, 1, 0};
  index_row_to_grey(row, 4, palette);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{255, 76, 28, 76}));
}

TEST(PipelineRows, InkBitsExpandToFullInk) {
  // Each byte holds one pixel, with the first ink in bit 0. 0x0A has bits 1 and 3 set and gives 0,
  // 255, 0, 255; the high half of 0xF1 is ignored, leaving the first ink only.
  const uint8_t source[] = {0x0A, 0xF1, 0x0F, 0x00};
  uint8_t cmyk[16];
  expand_cmyk_bits(source, cmyk, 2, 2);
  const uint8_t expected[16] = {0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(cmyk, expected, sizeof expected));
}

TEST(PipelineRows, InkBitsExpandInPlace) {
  // Source and destination share a buffer, and the four bytes of pixel 0 cover the byte that holds
  // pixel 1. The expansion must not overwrite 0x08 before reading it, which working from the last
  // pixel back ensures.
  uint8_t row[8] = {0x01, 0x08};
  expand_cmyk_bits(row, row, 2, 1);
  const uint8_t expected[8] = {255, 0, 0, 0, 0, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(row, expected, sizeof expected));
}

TEST(PipelineRows, PaletteExpansionAndGreyTriplesWorkInPlace) {
  uint8_t palette[768] = {};
  palette[3] = 10, palette[4] = 20, palette[5] = 30;  // entry 1
  palette[6] = 40, palette[7] = 50, palette[8] = 60;  // entry 2
  // The three indices sit at the front of the nine bytes they grow into, so the same rule holds as
  // for ink bits: a pixel's triple may not land on indices still to be read.
  uint8_t row[9] = {2, 1, 0};
  palette_row_to_rgb(row, row, 3, palette);
  const uint8_t expected[9] = {40, 50, 60, 10, 20, 30, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(row, expected, 9));

  uint8_t grey[6] = {7, 200};
  grey_row_to_rgb(grey, grey, 2);
  const uint8_t triples[6] = {7, 7, 7, 200, 200, 200};
  EXPECT_EQ(0, std::memcmp(grey, triples, 6));
}

TEST(PipelineRows, RgbToIndexLooksUpTheColourCell) {
  std::vector<uint8_t> table(kInverseTableCells, 0);
  table[0] = 11;
  table[kInverseTableCells - 1] = 22;
  // A cell is addressed by the top five bits of red, green and blue. Both 8, 16, 24 and 15, 23, 31
  // reduce to 1, 2, 3, which is cell 1091, while 7, 7, 7 still falls in cell 0.
  table[(1 << 10) | (2 << 5) | 3] = 33;
  backwardTable = table.data();
  const uint8_t rgb[] = {7, 7, 7, 0, 0, 0, 255, 255, 255, 8, 16, 24, 15, 23, 31};
  uint8_t index[5] = {};
  rgb_row_to_index(rgb, index, 5);
  // The global points into a local vector, so it is cleared before the vector goes away.
  backwardTable = nullptr;
  EXPECT_EQ(std::vector<uint8_t>(index, index + 5), (std::vector<uint8_t>{11, 11, 22, 33, 33}));
  EXPECT_FALSE(take_pending());
}

TEST(PipelineRows, SpiffMapActsOnTheInkComplementOfCmyk) {
  SpiffMap map;
  // A lopsided map, 0 to 0 and the rest to 255, tells the two paths apart. Ink 255 is complemented
  // to 0, mapped to 0 and complemented back to 255; ink 254 becomes 1, then 255, then 0. RGB
  // values are looked up directly.
  for (int v = 0; v < 256; v++) map.value[v] = v == 0 ? 0 : 255;
  spiffMap = &map;
  uint8_t cmyk[4] = {255, 0, 128, 254};
  apply_spiff_map(cmyk, 1, 4);
  uint8_t rgb[3] = {0, 1, 200};
  apply_spiff_map(rgb, 1, 3);
  spiffMap = nullptr;
  EXPECT_EQ(std::vector<uint8_t>(cmyk, cmyk + 4), (std::vector<uint8_t>{255, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0, 255, 255}));
}

TEST(PipelineRows, CommonMultiple) {
  struct Case {
    int32_t a, b, expected;
  };
  const Case cases[] = {{4, 6, 12}, {5, 5, 5}, {3, 8, 24}, {1, 1, 1}, {8, 1, 8}, {1, 16, 16}};
  for (const Case& c : cases) EXPECT_EQ(common_multiple(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(PipelineRows, SizeToPixels) {
  struct Case {
    double value;
    int unit, dpi, base, pixels;
    bool error;
  };
  // Units 0 and 1 scale by the DPI, per inch and per centimetre, unit 2 is plain pixels and unit 3
  // a factor of the base. 0.5 of 101 is 50.5 and gives 51, but -1.6 gives -1. Zero is accepted
  // whatever the unit or DPI, and huge values clamp to plus or minus 2147483647.
  const Case cases[] = {
      {2.0, 0, 300, 7, 600, false},  {2.54, 1, 100, 7, 100, false}, {0.5, 3, 0, 101, 51, false},
      {1.5, 3, 0, 100, 150, false},  {12.4, 2, 0, 0, 12, false},    {-1.6, 2, 0, 0, -1, false},
      {0.0, 0, 0, 0, 0, false},      {-0.0, 9, 0, 0, 0, false},     {3.0, 0, 0, 5, 0, true},
      {3.0, 1, -72, 5, 0, true},     {2.0, 3, 300, 0, 0, true},     {2.0, 4, 300, 10, 0, true},
      {1e12, 2, 0, 0, 2147483647, false}, {-1e12, 0, 300, 0, -2147483647, false},
  };
  for (const Case& c : cases) {
    // A message left by an earlier case would otherwise be counted as this one's error.
    clear_pending_message();
    EXPECT_EQ(size_to_pixels(c.value, c.unit, c.dpi, c.base), c.pixels) << c.value << " unit " << c.unit;
    EXPECT_EQ(take_pending(), c.error) << c.value << " unit " << c.unit;
  }
  size_to_pixels(3.0, 0, 0, 0);
  EXPECT_NE(std::strstr(pendingText, "you must specify a DPI value"), nullptr) << pendingText;
  clear_pending_message();
  // A factor without a base is reported as illegal units, not as a missing DPI.
  size_to_pixels(2.0, 3, 0, 0);
  EXPECT_STREQ(pendingText, "Illegal units.\n");
  clear_pending_message();
}

TEST(PipelineRows, WriterPaletteNegatesAndSwapsOnlyTheCountGiven) {
  uint8_t palette[9] = {0, 10, 250, 255, 128, 1, 5, 6, 7};
  // Three entries are present but the count is two, so 5, 6, 7 must survive both calls. The swap
  // works on the negated bytes: 255, 245, 5 becomes 5, 245, 255.
  negate_palette(palette, 2);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 9),
            (std::vector<uint8_t>{255, 245, 5, 0, 127, 254, 5, 6, 7}));
  swap_palette_red_blue(palette, 2);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 9),
            (std::vector<uint8_t>{5, 245, 255, 254, 127, 0, 5, 6, 7}));
}

// The settings convert_row reads, put back after each case.
class ConvertRow : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    std::memset(inputPalette, 0, sizeof inputPalette);
    std::memset(outputPalette, 0, sizeof outputPalette);
    // Identity tables let a grey level pass through the dither unchanged, so the expected indices
    // below are the plain grey values plus the offset.
    for (int v = 0; v < 256; v++) {
      state.codeOfValue[0][v] = state.valueOfCode[0][v] = state.valueOfInput[0][v] = uint8_t(v);
    }
    state.perPlane = 1;
    state.width = 2;  // the rows below are two pixels wide: the dither walks state.width
  }
  void TearDown() override {
    // The state belongs to the fixture, which is destroyed after each test, so the global must not
    // keep pointing at it.
    ditherState = nullptr;
    reset_settings();
    inputColours = outputColours = 0;
    clear_pending_message();
  }
  DitherState state;
};

TEST_F(ConvertRow, PalettedRowsExpandThroughTheInputPalette) {
  inputColours = outputColours = 3;
  inputPalette[3] = 1, inputPalette[4] = 2, inputPalette[5] = 3;
  inputPalette[6] = 4, inputPalette[7] = 5, inputPalette[8] = 6;
  uint8_t index[2] = {2, 1};
  uint8_t rgb[6] = {};
  convert_row(index, rgb, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, nullptr, 0);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
  // Expansion goes to the separate RGB row and leaves the index row as it was.
  EXPECT_EQ(index[0], 2);
}

TEST_F(ConvertRow, KeptPaletteMovesPastReservedEntries) {
  inputColours = 4;
  paletteOffset = 8;
  // Four input colours placed after eight reserved entries; index 3 therefore becomes 11.
  outputColours = 12;
  uint8_t index[3] = {0, 3, 1};
  uint8_t rgb[9] = {};
  convert_row(index, rgb, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, nullptr, 0);
  EXPECT_EQ(std::vector<uint8_t>(index, index + 3), (std::vector<uint8_t>{8, 11, 9}));
}

TEST_F(ConvertRow, GreyOutputAddsTheOffsetOnce) {
  // -b on a true-colour input with reserved entries: the grey levels move
  // up by the offset exactly once, whatever the colour counts say.
  inputColours = 0;
  outputColours = 8;
  paletteOffset = 8;
  blackAndWhite = 1;
  ditherState = &state;
  uint8_t rgb[6] = {0, 0, 0, 0, 255, 0};
  uint8_t index[2] = {};
  convert_row(index, rgb, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, nullptr, 0);
  EXPECT_EQ(index[0], 8);
  // Pure green has grey level 149, giving 157; adding the offset twice would give 165.
  EXPECT_EQ(index[1], 149 + 8);
}

TEST_F(ConvertRow, GreyOutputWithRgbRowsTakesThePaletteGrey) {
  outputColours = 2;
  blackAndWhite = 1;
  ditherState = &state;
  // The RGB row shows what the palette holds, not the grey level itself: red maps to level 76 and
  // comes out as 90, and white maps to entry 255, which SetUp cleared, and comes out as 0.
  outputPalette[3 * 76] = 90;  // the level the red pixel maps to
  uint8_t rgb[6] = {255, 0, 0, 255, 255, 255};
  uint8_t index[2] = {};
  convert_row(index, rgb, 1, 0, 0, 1, 0, 1, 0, 0, 0, 2, nullptr, 0);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{90, 90, 90, 0, 0, 0}));
}

TEST_F(ConvertRow, MappingWithoutATableIsAnErrorNotAGuess) {
  remapToPalette = 1;
  outputColours = 16;
  backwardTable = nullptr;
  uint8_t rgb[3] = {1, 2, 3};
  uint8_t index[1] = {9};
  convert_row(index, rgb, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, nullptr, 0);
  EXPECT_TRUE(take_pending());
}

// The time field after the dots, captured from standard error.
std::string captured_time_field(uint32_t seconds, int dots) {
  // An array, since mkstemp writes the chosen name over the X characters.
  char name[] = "/tmp/korvos2-progress-XXXXXX";
  const int file = mkstemp(name);
  // Text still buffered has to leave through the old descriptor, or it would end up in the
  // capture.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  const int32_t savedDots = dotsPerPass;
  quiet = 0;
  dotsPerPass = 40;
  // 400 rows at 40 dots make ten rows per dot, so the band call below reaches row 101 when ten
  // dots are asked for.
  progress_pass_start(40 * 10, true);
  progress_band(10 * dots + 1, 0);  // one row past the last dot's share
  std::fflush(stderr);
  // Marks where the dots end; only the bytes after this offset are returned.
  const off_t dotsEnd = lseek(file, 0, SEEK_END);
  show_time_left(seconds);
  std::fflush(stderr);
  // Standard error is put back before returning, so the caller's failure messages are not
  // captured.
  dup2(saved, STDERR_FILENO);
  close(saved);
  dotsPerPass = savedDots;
  const module_test::Bytes bytes = module_test::read_file(name);
  std::string text(bytes.begin() + dotsEnd, bytes.end());
  close(file);
  unlink(name);
  return text;
}

TEST(PipelineProgress, TimeFieldStartsFiftySixColumnsAfterTheDots) {
  // The field starts at column 56 counted from the first dot: ten dots leave 46 spaces, then ten
  // characters of time. The 56 backspaces bring the cursor back to just behind the dots, where the
  // next dot belongs.
  const std::string hour = captured_time_field(3725, 10);
  EXPECT_EQ(hour, std::string(46, ' ') + "(01:02:05)" + std::string(56, '\b'));
  // A time that is not shown is blanked instead: 46 spaces of padding and ten over the place of
  // the time.
  const std::string tooLong = captured_time_field(70000, 10);
  EXPECT_EQ(tooLong, std::string(56, ' ') + std::string(56, '\b'));
  // Sixty dots already pass column 56, so no padding is written and only the ten characters are
  // backed over.
  const std::string pastColumn = captured_time_field(59, 60);
  EXPECT_EQ(pastColumn, "(00:00:59)" + std::string(10, '\b'));
}

}  // namespace
