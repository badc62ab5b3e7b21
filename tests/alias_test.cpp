// Alias PIX: ImageMagick reads what we write; the runs the writer makes;
// the reader on hand-made files (no outside tool writes the format): which
// headers are recognised, runs of no pixels, runs past the row, files that
// end early.
#include <gtest/gtest.h>

#include "formats/special/alias.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

Bytes header(uint32_t width, uint32_t height, uint32_t xOffset, uint32_t yOffset, uint32_t bits) {
  return cat({be16(width), be16(height), be16(xOffset), be16(yOffset), be16(bits)});
}

Bytes run_of(uint8_t count, uint8_t red, uint8_t green, uint8_t blue) { return {count, blue, green, red}; }

class Alias : public SmallFormatTest {};

TEST_F(Alias, ImageMagickReadsOurFiles) {
  REQUIRE_TOOLS(kImageMagick);
  const char* const sources[] = {
      "/usr/bin/convert -size 37x23 xc: +noise Random -depth 8 in.ppm",  // no two pixels alike
      "/usr/bin/convert -size 300x2 xc:'#3366CC' -depth 8 in.ppm",      // runs of 255 and 45
      "/usr/bin/convert -size 1x5 gradient:red-blue -depth 8 in.ppm",   // runs of one pixel
      "/usr/bin/convert -size 600x40 gradient:white-black -depth 8 in.ppm",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(source), 0);
    ASSERT_EQ(korvos2("--I in.ppm out.img"), 0) << log();
    const RgbImage theirs = test_support::magick_rgb("'pix:" + file("out.img") + "[0]'", file("theirs.ppm"));
    const RgbImage source_image = rgb_of_pnm(read_file(file("in.ppm")));
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(theirs.width, source_image.width);
    EXPECT_EQ(theirs.height, source_image.height);
    EXPECT_TRUE(theirs.rgb == source_image.rgb);
  }
}

TEST_F(Alias, RunsAsWritten) {
  const struct {
    const char* what;
    int32_t width;
    Bytes rgb;
    Bytes runs;
  } cases[] = {
      {"300 equal pixels", 300, [] {
         Bytes row;
         for (int i = 0; i < 300; ++i) row.insert(row.end(), {10, 20, 30});
         return row;
       }(),
       run_of(255, 10, 20, 30) + run_of(45, 10, 20, 30)},
      {"width 1", 1, {1, 2, 3}, run_of(1, 1, 2, 3)},
      {"a last pixel of its own", 3, {5, 5, 5, 5, 5, 5, 9, 9, 9}, run_of(2, 5, 5, 5) + run_of(1, 9, 9, 9)},
      {"pixels differing in one component", 2, {5, 5, 5, 5, 5, 6}, run_of(1, 5, 5, 5) + run_of(1, 5, 5, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_all(aliasModule, file("out.img"), image_of(c.width, 1, -24, {}, c.rgb))) << pendingText;
    EXPECT_EQ(read_file(file("out.img")), header(c.width, 1, 0, 1, 24) + c.runs);
  }
}

TEST_F(Alias, HeadersRecognised) {
  const struct {
    const char* what;
    Bytes header;
    bool recognised;
  } cases[] = {
      {"y offset the height", header(3, 2, 0, 2, 24), true},
      {"y offset the height - 1", header(3, 2, 0, 1, 24), true},
      {"y offset the height - 2", header(3, 2, 0, 0, 24), false},
      {"8 bits", header(3, 2, 0, 2, 8), false},
      {"x offset not 0", header(3, 2, 1, 2, 24), false},
      {"width 0", header(0, 2, 0, 2, 24), false},
      {"widest", header(65530, 2, 0, 2, 24), true},
      {"wider", header(65531, 2, 0, 2, 24), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.header + run_of(3, 1, 2, 3) + run_of(3, 4, 5, 6));
    EXPECT_EQ(alias_identify(file("in.img").c_str()), c.recognised ? 1 : 0);
  }
  // Forced, a header of 8 bits is refused as unreadable.
  write_file(file("in.img"), header(3, 2, 0, 2, 8) + run_of(3, 1, 2, 3) + run_of(3, 4, 5, 6));
  const Decoded d = read_all(aliasModule, file("in.img"));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.message, "Error reading Alias PIX / Vivid IMG file.\n");
}

TEST_F(Alias, RowsFromHandMadeRuns) {
  // Width 3: a run of nothing, a run past the row (its rest dropped), and
  // a second row that starts with a fresh run.
  const Bytes file_bytes = header(3, 2, 0, 2, 24) + run_of(0, 99, 99, 99) + run_of(1, 1, 2, 3) +
                           run_of(7, 4, 5, 6) + run_of(3, 7, 8, 9);
  write_file(file("in.img"), file_bytes);
  const Decoded d = read_all(aliasModule, file("in.img"));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, -24);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8, 9, 7, 8, 9, 7, 8, 9}));
}

TEST_F(Alias, DamagedFilesAreRefused) {
  const Bytes good = header(3, 2, 0, 2, 24) + run_of(3, 1, 2, 3) + run_of(3, 4, 5, 6);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"ends inside a run", Bytes(good.begin(), good.end() - 2)},
      {"ends after a row", Bytes(good.begin(), good.end() - 4)},
      // Runs of nothing must not go on for ever.
      {"only empty runs", header(3, 2, 0, 2, 24) + Bytes(4 * 1000, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.bytes);
    expect_refused("-k in.img out.ppm", "Error reading Alias PIX / Vivid IMG file.");
  }
}

}  // namespace
