// ADEX: the words and runs the writer makes, the reader on hand-made files
// (no outside tool knows the format): the palette of files without one,
// rows delivered bottom first, runs cut at the row, files that end inside
// a row, kinds it cannot read; and a file we write read back upright.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/special/adex.h"
#include "services.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

Bytes header(uint8_t compression, uint8_t bits, uint32_t width, uint32_t height, const Bytes& palette,
             const Bytes& extra = {}) {
  return cat({text_bytes("PICT"), {compression, bits}, le16(width), le16(height), le16(uint32_t(palette.size() / 3)),
              palette, le16(uint32_t(extra.size())), extra});
}

// A palette of `count` entries, each a different colour.
Bytes some_palette(int count) {
  Bytes palette;
  for (int i = 0; i < count; ++i) palette.insert(palette.end(), {uint8_t(i * 9), uint8_t(255 - i), uint8_t(i * 5)});
  return palette;
}

// The rows of a file as the reader delivers them, one a call, each put at
// the image row it returns.
struct AdexImage {
  Decoded d;
  std::vector<int> positions;
  int32_t gamma = 0, interlaced = 0;
};

AdexImage read_adex(const std::string& path) {
  AdexImage image;
  Decoded& d = image.d;
  int32_t xres = 0, yres = 0;
  OpenReadArgs args = read_args(path, &d.width, &d.height, &d.colours, d.palette, &xres, &yres, &image.gamma);
  args.interlaced = &image.interlaced;
  d.result = adex_open_read(args) && pendingState == 0;
  if (d.result) d.pixels.assign(size_t(d.width) * d.height, 0xEE);
  for (int32_t k = 0; d.result && k < d.height; ++k) {
    Bytes row(size_t(d.width) + 4, 0xEE);  // bytes past the row must stay as they are
    const int position = adex_read_rows(row.data(), nullptr, d.width, 1, d.width);
    if (pendingState != 0 || position < 0 || position >= d.height) break;
    image.positions.push_back(position);
    EXPECT_EQ(Bytes(row.begin() + d.width, row.end()), Bytes(4, 0xEE)) << "stored past the row";
    std::copy_n(row.begin(), d.width, d.pixels.begin() + int64_t{position} * d.width);
  }
  d.result = d.result && pendingState == 0;
  d.message = pendingState != 0 ? pendingText : "";
  adex_close_read(1);
  clear_pending_message();
  return image;
}

class Adex : public SmallFormatTest {
 protected:
  void TearDown() override {
    adex_set_output_type(0, nullptr);
    SmallFormatTest::TearDown();
  }
};

TEST_F(Adex, WordsAndRunsAsWritten) {
  const Bytes palette16 = some_palette(16), palette17 = some_palette(17);
  const struct {
    const char* what;
    int type;
    int32_t width;
    Bytes palette, pixels;
    Bytes rows;
  } cases[] = {
      // Four pixels a word, the first in the low bits; the last word holds
      // what is left from bit 0.
      {"4 bits, width 5", 0, 5, palette16, {1, 2, 3, 4, 5}, {0x21, 0x43, 0x05, 0x00}},
      {"8 bits, width 3", 0, 3, palette17, {16, 2, 9}, {16, 2, 9, 0}},
      {"100 equal 8-bit pixels", 1, 100, palette17, Bytes(100, 7), {50, 0, 7, 7, 0, 0, 0, 0}},
      {"runs of words", 1, 6, palette17, {1, 1, 1, 1, 2, 3}, {2, 0, 1, 1, 1, 0, 2, 3, 0, 0, 0, 0}},
      {"4-bit runs", 1, 9, palette16, Bytes(9, 6), {2, 0, 0x66, 0x66, 1, 0, 6, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(adex_set_output_type(c.type, nullptr), 1);
    const int32_t colours = int32_t(c.palette.size() / 3);
    ASSERT_TRUE(write_all(adexModule, file("out.img"), image_of(c.width, 1, colours, c.palette, c.pixels)))
        << pendingText;
    EXPECT_EQ(read_file(file("out.img")), header(uint8_t(c.type), colours <= 16 ? 4 : 8, c.width, 1, c.palette) + c.rows);
  }
}

TEST_F(Adex, PaletteOfFilesWithout) {
  // 8 bits: the fixed palette of 6 reds, 7 greens and 6 blues.
  write_file(file("in.img"), header(0, 8, 5, 1, {}) + Bytes{0, 5, 251, 252, 255, 0});
  AdexImage image = read_adex(file("in.img"));
  ASSERT_EQ(image.d.result, 1) << image.d.message;
  EXPECT_EQ(image.d.colours, 256);
  EXPECT_EQ(image.gamma, 220);
  EXPECT_EQ(image.interlaced, 1);
  EXPECT_EQ(rgb_of(image.d), (Bytes{0, 0, 0, 212, 0, 0, 212, 218, 212, 0, 0, 255, 127, 0, 255}));
  // 4 bits: a grey ramp, whatever the palette buffer held before.
  write_file(file("in.img"), header(0, 4, 4, 1, {}) + Bytes{0x10, 0xF8});
  image = read_adex(file("in.img"));
  ASSERT_EQ(image.d.result, 1) << image.d.message;
  EXPECT_EQ(image.d.colours, 16);
  EXPECT_EQ(rgb_of(image.d), (Bytes{0, 0, 0, 17, 17, 17, 136, 136, 136, 255, 255, 255}));
}

TEST_F(Adex, RowsFromHandMadeFiles) {
  const Bytes palette = some_palette(5);
  const struct {
    const char* what;
    Bytes file;
    Bytes pixels;  // top row first
  } cases[] = {
      {"raw rows, bottom first, after extra header bytes", header(0, 8, 3, 3, palette, {9, 9, 9}) +
                                                               Bytes{1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0},
       {3, 3, 3, 2, 2, 2, 1, 1, 1}},
      {"indices the palette lacks", header(0, 8, 2, 1, palette) + Bytes{4, 200}, {4, 0}},
      // Width 3 is two words: a pair past the row fills it and its rest is
      // dropped; a pair of count 0 stores nothing.
      {"runs cut at the row", header(1, 8, 3, 2, palette) + cat({le16(5), {1, 2}, le16(0), le16(0)}) +
                                  cat({le16(0), {4, 4}, le16(2), {3, 4}, le16(0), le16(0)}),
       {3, 4, 3, 1, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.file);
    const AdexImage image = read_adex(file("in.img"));
    ASSERT_EQ(image.d.result, 1) << image.d.message;
    EXPECT_EQ(image.d.pixels, c.pixels);
    std::vector<int> bottomFirst;
    for (int row = image.d.height - 1; row >= 0; --row) bottomFirst.push_back(row);
    EXPECT_EQ(image.positions, bottomFirst);
  }
}

TEST_F(Adex, FilesItCannotReadAreRefused) {
  const Bytes palette = some_palette(5);
  const struct {
    const char* what;
    Bytes file;
    bool recognised;
    const char* message;
  } cases[] = {
      {"compression 2", header(2, 8, 2, 1, palette) + Bytes{1, 1}, false, "Unknown ADEX compression type."},
      {"5 bits", header(0, 5, 2, 1, palette) + Bytes{1, 1}, false, "Unsupported ADEX bits per pixel: 5."},
      {"a raw row cut short", header(0, 8, 3, 2, palette) + Bytes{1, 1, 1, 0, 2}, true, "Error reading ADEX file."},
      // Pairs that store nothing until the file ends: a read error, not a
      // loop without end.
      {"the file ends inside a run-length row", header(1, 8, 3, 1, palette) + Bytes(40, 0), true,
       "Error reading ADEX file."},
      {"no end words after the row", header(1, 8, 2, 1, palette) + cat({le16(1), {1, 1}}), true,
       "Error reading ADEX file."},
      {"extra header bytes past the end", cat({text_bytes("PICT"), {0, 8}, le16(2), le16(1), le16(0), le16(500)}),
       true, "Error reading ADEX file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.file);
    EXPECT_EQ(adex_identify(file("in.img").c_str()), c.recognised ? 1 : 0);
    expect_refused("-= 24 -k in.img out.ppm", c.message);
  }
}

TEST_F(Adex, OurFilesReadBackUpright) {
  REQUIRE_TOOLS(kImageMagick);
  for (const char* colours : {"12", "200"}) {
    ASSERT_EQ(sh(std::string("/usr/bin/convert -size 29x17 xc: +noise Random -colors ") + colours +
                 " in.gif && /usr/bin/convert in.gif -depth 8 in.ppm"),
              0);
    for (const char* type : {"--A 0", "--A 1"}) {
      SCOPED_TRACE(std::string(colours) + " colours, " + type);
      ASSERT_EQ(korvos2(std::string(type) + " in.gif out.img"), 0) << log();
      ASSERT_EQ(korvos2("-k out.img back.ppm"), 0) << log();
      EXPECT_TRUE(rgb_of_pnm(read_file(file("back.ppm"))).rgb == rgb_of_pnm(read_file(file("in.ppm"))).rgb);
    }
  }
  expect_refused("--A 2 in.gif other.img", "unknown compression type");
}

TEST_F(Adex, ExtraHeaderBytesPassedOverOnAPipe) {
  // A pipe cannot seek: the extra bytes are read through.
  write_file(file("in.img"), header(0, 8, 2, 1, {0, 0, 0, 255, 255, 255}, {7, 7, 7}) + Bytes{1, 0});
  ASSERT_EQ(sh("mkfifo pipe.img && (timeout 20 cat in.img > pipe.img &)"), 0);
  ASSERT_EQ(korvos2("-= 24 -k pipe.img out.pbm"), 0) << log();
  EXPECT_EQ(read_file(file("out.pbm")), text_bytes("P4\n2 1\n") + Bytes{0x40});  // white, black
}

}  // namespace
