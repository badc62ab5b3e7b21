// The histogram picture: small images through the program, the picture
// read back with the raw reader and compared with columns whose heights
// were counted by hand (level y shows a channel when its count exceeds
// y x largest / 254, integer division).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "docgfx_test_support.h"
#include "formats/print/histogram.h"
#include "raw_format.h"

using namespace docgfx_test;

namespace {

using test_support::operator+;

constexpr int kSide = 258;

// The bars of one bin: how many levels each channel shows, from level 0 up.
struct Bar {
  int bin;
  int red, green, blue;
};

// Bars for bins first to last alike.
std::vector<Bar> bars(int first, int last, int red, int green, int blue) {
  std::vector<Bar> out;
  for (int bin = first; bin <= last; ++bin) out.push_back({bin, red, green, blue});
  return out;
}
std::vector<Bar> operator+(std::vector<Bar> a, const std::vector<Bar>& b) {
  for (const Bar& bar : b) {
    bool merged = false;
    for (Bar& have : a) {
      if (have.bin != bar.bin) continue;
      have.red = std::max(have.red, bar.red);
      have.green = std::max(have.green, bar.green);
      have.blue = std::max(have.blue, bar.blue);
      merged = true;
    }
    if (!merged) a.push_back(bar);
  }
  return a;
}

// The picture the bars give: a black border, bin k in column 1 + k, level
// y in row 1 + 255 - y, colour index red 1 + green 2 + blue 4.  With the
// outline style the space above a bar is white and its top pixel black.
Bytes expected_picture(const std::vector<Bar>& barList, bool outline) {
  Bytes picture(size_t(kSide) * kSide, 0);
  std::array<Bar, 256> all{};
  for (int k = 0; k < 256; ++k) all[k] = {k, 0, 0, 0};
  for (const Bar& bar : barList) all[bar.bin] = bar;
  for (int k = 0; k < 256; ++k) {
    bool above = outline;
    for (int level = 255; level >= 0; --level) {
      const Bar& b = all[k];
      uint8_t value = (level < b.red ? 1 : 0) | (level < b.green ? 2 : 0) | (level < b.blue ? 4 : 0);
      if (above) {
        above = value == 0;
        value = value == 0 ? 7 : 0;
      }
      picture[size_t(1 + 255 - level) * kSide + 1 + k] = value;
    }
  }
  return picture;
}

struct Picture258 {
  int opened = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  Bytes pixels;
};

Picture258 read_picture(const std::string& path) {
  Picture258 p;
  p.opened = raw_open_read(path.c_str(), &p.width, &p.height, &p.colours, p.palette, nullptr, nullptr, nullptr,
                           nullptr, 0, 0, nullptr);
  if (p.opened && p.width == kSide && p.height == kSide) {
    p.pixels.assign(size_t(kSide) * kSide, 0xEE);
    if (!raw_read_rows(p.pixels.data(), nullptr, kSide, kSide, kSide)) p.pixels.clear();
  }
  raw_close_read();
  clear_pending_message();
  return p;
}

Bytes ppm(int width, int height, const Bytes& rgb) {
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  return Bytes(head.begin(), head.end()) + rgb;
}
Bytes pgm(int width, const Bytes& grey) {
  const std::string head = "P5\n" + std::to_string(width) + " 1\n255\n";
  return Bytes(head.begin(), head.end()) + grey;
}

// 100 pixels of grey 50 and one each of 100 to 119.
Bytes peak_and_singles() {
  Bytes grey(100, 50);
  for (int v = 100; v < 120; ++v) grey.push_back(uint8_t(v));
  return pgm(int(grey.size()), grey);
}

class Histogram : public DocGfxTest {};

TEST_F(Histogram, ColumnsHaveTheHandCountedHeights) {
  // 3 black and 1 white pixel, through a bitmap's palette.
  const Bytes blackAndWhite = {'P', '4', '\n', '4', ' ', '1', '\n', 0xE0};
  // Red 10 x3 and 200 x1, green 20 x3 and 40 x1, blue 30 x4.
  const Bytes colours = ppm(4, 1, {10, 20, 30, 10, 20, 30, 10, 40, 30, 200, 20, 30});
  const auto white = [](int first, int last, int height) { return bars(first, last, height, height, height); };
  const struct {
    const char* what;
    Bytes image;
    int type;
    std::vector<Bar> bars;
  } cases[] = {
      // Largest 3: 3 shows up to level 253, 1 up to level 84.
      {"bilevel", blackAndWhite, 0, white(0, 0, 254) + white(255, 255, 85)},
      {"bilevel, bin 0 ignored", blackAndWhite, 2, white(255, 255, 254)},
      {"bilevel, outline", blackAndWhite, 100, white(0, 0, 254) + white(255, 255, 85)},
      // Largest 4: 4 up to level 253, 3 up to 190, 1 up to 63.
      {"colours", colours, 0,
       {{10, 191, 0, 0}, {200, 64, 0, 0}, {20, 0, 191, 0}, {40, 0, 64, 0}, {30, 0, 0, 254}}},
      {"colours, cumulative", colours, 10,
       bars(10, 199, 191, 0, 0) + bars(200, 255, 254, 0, 0) + bars(20, 39, 0, 191, 0) + bars(40, 255, 0, 254, 0) +
           bars(30, 255, 0, 0, 254)},
      // The peak of 100 stands above ten times the mean 360 / 63 and goes;
      // unclipped, the ones reach level 2.
      {"a peak", peak_and_singles(), 0, white(50, 50, 254) + white(100, 119, 3)},
      {"a peak, clipped", peak_and_singles(), 4, white(100, 119, 254)},
      // Three equal counts are balanced: nothing is clipped.
      {"one colour, clipped", ppm(3, 2, Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}),
       4, {{10, 254, 0, 0}, {20, 0, 254, 0}, {30, 0, 0, 254}}},
  };
  const uint8_t kPalette[24] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.pnm"), c.image);
    ASSERT_EQ(korvos2("-H " + std::to_string(c.type) + " in.pnm out.hst"), 0) << log();
    const Picture258 p = read_picture(file("out.hst"));
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.width, kSide);
    EXPECT_EQ(p.height, kSide);
    EXPECT_EQ(p.colours, 8);
    EXPECT_EQ(Bytes(p.palette, p.palette + 24), Bytes(kPalette, kPalette + 24));
    EXPECT_EQ(p.pixels, expected_picture(c.bars, c.type >= 100));
  }
}

// Bin 0 ignored leaves nothing to clip; the picture is all black.
TEST_F(Histogram, BlackImageWithBinZeroIgnoredAndPeaksClippedEndsNormally) {
  write_file(file("in.pnm"), ppm(5, 3, Bytes(45, 0)));
  ASSERT_EQ(korvos2("-H 6 in.pnm out.hst"), 0) << log();
  EXPECT_EQ(read_picture(file("out.hst")).pixels, Bytes(size_t(kSide) * kSide, 0));
}

TEST_F(Histogram, OutputTypeFlagsFromTheLargestAmountDown) {
  const struct {
    int type;
    bool outline, cumulative, clip, bin0, bin255;
  } cases[] = {
      {0, false, false, false, false, false}, {1, false, false, false, false, true},
      {3, false, false, false, true, true},   {7, false, false, true, true, true},
      {14, false, true, true, false, false},  {115, true, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const histogram::Flags f = histogram::flags_of(c.type);
    EXPECT_EQ(f.outline, c.outline);
    EXPECT_EQ(f.cumulative, c.cumulative);
    EXPECT_EQ(f.clipPeaks, c.clip);
    EXPECT_EQ(f.ignoreBin0, c.bin0);
    EXPECT_EQ(f.ignoreBin255, c.bin255);
  }
}

// The picture is made under the output name when the image is complete;
// a place it cannot be made is an error of the run.
TEST_F(Histogram, UnwritableOutputIsAnError) {
  write_file(file("in.pnm"), ppm(1, 1, Bytes{1, 2, 3}));
  EXPECT_EQ(korvos2("-H 0 in.pnm missing/out.hst"), 255);
  EXPECT_TRUE(has_text(log(), "Error writing")) << log();
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
