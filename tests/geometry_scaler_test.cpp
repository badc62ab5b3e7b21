// The scaler through its interface: the small cases worked by hand, the row
// protocol over a table of sizes, refusals, and the filters against
// ImageMagick and netpbm on real images.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry_test_support.h"
#include "pending.h"

using namespace geometry_test;

namespace {

// Checks the scaler by handing whole images to scale_image, which creates a scaler, feeds it
// source rows and collects the output rows. The tests at the top need no outside program: they
// compare with values worked by hand, flat images and exact copies, count the rows taken and
// expect refusals. The tests on the ScalerReference fixture let ImageMagick or pamscale write the
// expected picture into a scratch folder and compare the scaler's result with it. A test of a
// single direction passes kind 0 for the other one, whose size stays the same.
Image line_of(const std::vector<uint8_t>& values, bool vertical) {
  Image image = make_image(vertical ? 1 : static_cast<int32_t>(values.size()),
                           vertical ? static_cast<int32_t>(values.size()) : 1, 1);
  image.pixels = values;
  return image;
}

// A line of one-channel samples and what it must become; size is the destination length, so
// expected holds that many values.
struct HandCase {
  const char* what;
  int kind;
  std::vector<uint8_t> source;
  int32_t size;
  std::vector<uint8_t> expected;
};

TEST(ScalerTest, SmallCasesInBothDirections) {
  // Replication takes source floor((2i + 1) s / 2d): for 4 to 2 that is 1 and 3, hence 2 and 4.
  // Linear enlargement pins both ends and truncates, so halfway between 0 and 255 gives 127. Area
  // reduction weighs by overlap and rounds: 3 to 2 covers 1.5 samples each, (10 + 20/2) / 1.5 =
  // 13.3 and (20/2 + 30) / 1.5 = 26.7. In maximum 3 to 2 the middle sample counts for the second
  // output only, otherwise the result would be 9, 9.
  const HandCase cases[] = {
      {"replicate 2 to 4", ScaleReplicate, {10, 200}, 4, {10, 10, 200, 200}},
      {"replicate 4 to 2 takes the centres", ScaleReplicate, {1, 2, 3, 4}, 2, {2, 4}},
      {"maximum 4 to 2", ScaleMaximum, {5, 9, 200, 7}, 2, {9, 200}},
      {"maximum 3 to 2", ScaleMaximum, {5, 9, 7}, 2, {5, 9}},
      {"maximum enlarges by replication", ScaleMaximum, {10, 200}, 4, {10, 10, 200, 200}},
      {"linear 2 to 3", ScaleAverage, {0, 255}, 3, {0, 127, 255}},
      {"linear 3 to 5", ScaleAverage, {0, 100, 200}, 5, {0, 50, 100, 150, 200}},
      {"area 3 to 2", ScaleAverage, {10, 20, 30}, 2, {13, 27}},
      {"area 4 to 1", ScaleAverage, {10, 20, 30, 41}, 1, {25}},
  };
  for (const HandCase& c : cases) {
    for (bool vertical : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (vertical ? " vertically" : " horizontally"));
      const Image source = line_of(c.source, vertical);
      // The same samples run as one row or as one column, so both passes must agree on rounding
      // and on sample positions.
      const ScaleRun out = vertical ? scale_image(source, 0, c.kind, 1, c.size)
                                    : scale_image(source, c.kind, 0, c.size, 1);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.output.pixels, c.expected);
    }
  }
}

TEST(ScalerTest, EqualSizesCopyExactly) {
  // Noise, because a flat or smooth picture would hide a shift by one pixel. At equal sizes a sinc
  // weight is one on its own sample and zero on every other, so these kinds must copy too.
  const Image source = noise_image(37, 23, 3, 5);
  for (int kind : {ScaleReplicate, ScaleAverage, ScaleSinc2, ScaleSinc3, ScaleMaximum}) {
    SCOPED_TRACE(kind);
    const ScaleRun out = scale_image(source, kind, kind, 37, 23);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.output.pixels, source.pixels);
  }
}

// Every size pair in both directions: exactly the destination size comes
// out, the source rows are taken in order at most once, and a flat image
// stays flat (the weights of every output add up to one).
TEST(ScalerTest, SizeTableGivesEveryRowAndKeepsFlatImagesFlat) {
  const int32_t sizes[] = {1, 2, 3, 7, 1000};
  const int kinds[] = {ScaleReplicate, ScaleAverage, ScaleSinc2, ScaleSinc3, ScaleMaximum};
  for (int kind : kinds) {
    for (int32_t from : sizes) {
      for (int32_t to : sizes) {
        SCOPED_TRACE("kind " + std::to_string(kind) + ": " + std::to_string(from) + " to " +
                     std::to_string(to));
        Image flat = make_image(3, from, 3);
        // A value away from 0 and 255, so that a weight sum a little above or below one shows up
        // instead of being clamped.
        std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t{77});
        const ScaleRun down = scale_image(flat, 0, kind, 3, to);
        // ok means that every output row came within the helper's limit of 4 * (from + to) + 16
        // calls, 4020 for 1 to 1000; a scaler that stops making rows fails here instead of
        // looping.
        ASSERT_TRUE(down.ok) << pendingText;
        EXPECT_LE(down.rowsOffered, from);
        for (uint8_t v : down.output.pixels) ASSERT_EQ(v, 77);

        // Now the horizontal pass alone: the two rows keep their number while the width changes.
        Image wide = make_image(from, 2, 1);
        std::fill(wide.pixels.begin(), wide.pixels.end(), uint8_t{200});
        const ScaleRun across = scale_image(wide, kind, 0, to, 2);
        ASSERT_TRUE(across.ok);
        ASSERT_EQ(across.output.pixels.size(), static_cast<size_t>(to) * 2);
        for (uint8_t v : across.output.pixels) ASSERT_EQ(v, 200);
      }
    }
  }
}

// Filters that look at every source row must be given every one of them.
TEST(ScalerTest, AveragingReductionTakesEveryRow) {
  const Image source = noise_image(4, 1000, 1, 9);
  for (int kind : {ScaleAverage, ScaleMaximum, ScaleSinc3}) {
    // The three sizes run from one output that covers the whole height to a reduction by a single
    // row.
    for (int32_t to : {1, 7, 999}) {
      const ScaleRun out = scale_image(source, 0, kind, 4, to);
      ASSERT_TRUE(out.ok);
      // The helper moves on only after an answer of 0 or 2, so 1000 means that each row was
      // consumed and not merely offered.
      EXPECT_EQ(out.rowsOffered, 1000) << kind << " to " << to;
    }
  }
}

TEST(ScalerTest, SingleOutputOfSincIsTheCentre) {
  Image ramp = make_image(101, 101, 1);
  for (int32_t y = 0; y < 101; y++) {
    // The values run from 0 to 200 and so never wrap in a byte. On a linear ramp a symmetric
    // filter gives the centre value whatever its weights: 50 + 50 = 100, with 1 allowed for
    // rounding.
    for (int32_t x = 0; x < 101; x++) ramp.row(y)[x] = static_cast<uint8_t>(x + y);
  }
  for (int kind : {ScaleSinc2, ScaleSinc3}) {
    const ScaleRun out = scale_image(ramp, kind, kind, 1, 1);
    ASSERT_TRUE(out.ok);
    EXPECT_NEAR(out.output.pixels[0], 100, 1);
  }
}

TEST(ScalerTest, RefusesUnknownKindsAndHugeSizes) {
  // The sizes follow the argument order of create_scaler: source then destination width, source
  // then destination height.
  struct Refusal {
    const char* what;
    int hKind, vKind;
    int32_t sw, dw, sh, dh;
  };
  // Apart from the last case, one direction is at fault and the other stays at 10 to 10 with kind
  // 0. The last case has 60000 * 3 samples a row, and its single output row draws on all 60000
  // source rows, 10.8 billion samples if held at once.
  const Refusal refusals[] = {
      {"horizontal kind 5", 5, 0, 10, 20, 10, 10},
      {"horizontal kind 6 reducing", 6, 0, 20, 10, 10, 10},
      {"vertical kind 8", 0, 8, 10, 10, 10, 20},
      {"vertical kind 5 reducing", 0, 5, 10, 10, 20, 10},
      {"width beyond the limit", ScaleReplicate, 0, 10, 100000, 10, 10},
      {"height beyond the limit", 0, ScaleAverage, 10, 10, 10, 100000},
      {"zero width", ScaleSinc3, 0, 10, 0, 10, 10},
      {"ring beyond the memory limit", ScaleSinc3, ScaleSinc3, 60000, 60000, 60000, 1},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // Without this the message of the case before would satisfy the check of pendingState below.
    clear_pending_message();
    Scaler* scaler = create_scaler(r.hKind, r.vKind, 3, r.sw, r.dw, r.sh, r.dh);
    EXPECT_EQ(scaler, nullptr);
    EXPECT_NE(pendingState, 0);
    // The checks above do not stop the loop, so a scaler that was created against expectation is
    // released here.
    destroy_scaler(scaler);
  }
  clear_pending_message();
}

TEST(ScalerTest, ScalesAlphaAndCmykRowsAlike) {
  const Image rgba = noise_image(50, 40, 1, 3);
  Image four = make_image(50, 40, 1);
  four.pixels = rgba.pixels;
  // One byte a pixel and four bytes a pixel with the same byte in every
  // place give the same values.
  Image quad = make_image(50, 40, 1);
  // make_image sized the buffer for one channel, so the channel count and the buffer have to be
  // raised together; row() multiplies by channels.
  quad.channels = 4;
  quad.pixels.resize(rgba.pixels.size() * 4);
  for (size_t i = 0; i < rgba.pixels.size(); i++) {
    for (int b = 0; b < 4; b++) quad.pixels[4 * i + b] = rgba.pixels[i];
  }
  for (int kind : {ScaleAverage, ScaleSinc3}) {
    // 50 to 33 columns reduces and 40 to 61 rows enlarges, so one run covers both ways of working.
    const ScaleRun one = scale_image(four, kind, kind, 33, 61);
    const ScaleRun all = scale_image(quad, kind, kind, 33, 61);
    ASSERT_TRUE(one.ok && all.ok);
    for (size_t i = 0; i < one.output.pixels.size(); i++) {
      // The last byte of the four is compared, the one that code written for three channels would
      // miss.
      ASSERT_EQ(all.output.pixels[4 * i + 3], one.output.pixels[i]);
    }
  }
}

// ---- Against the outside tools ------------------------------------------------

class ScalerReference : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS(kImageMagick);
    // The depth is fixed at 8 bits because all comparisons work on bytes. The file stays in dir
    // for the test that hands it to pamscale.
    ASSERT_TRUE(tool_image(std::string(kImageMagick) + " logo: -depth 8 " + dir.file("logo.ppm"), dir.file("logo.ppm"), logo));
  }
  ScratchDir dir;
  Image logo;
};

// Output pixel i takes source floor((2i + 1) s / 2d).  Where that position
// is a whole number the sample point lies exactly on a pixel edge, and
// ImageMagick takes the pixel on the left of the edge, we the one on the
// right; those few columns and rows are checked against each rule.
int32_t magick_sample_source(int32_t i, int32_t s, int32_t d) {
  // Taking 1 off the numerator changes the quotient only where the division is exact. With s = 640
  // and d = 1000, column 12 gives 16000 / 2000 = 8, and 15999 / 2000 gives 7; column 13 gives 8
  // either way.
  return static_cast<int32_t>(((2 * int64_t{i} + 1) * s - 1) / (2 * int64_t{d}));
}

TEST_F(ScalerReference, ReplicationEqualsMagickSample) {
  const int32_t sizes[][2] = {{333, 271}, {1000, 900}, {211, 157}};
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Image expected;
    // The exclamation mark makes ImageMagick take the size literally instead of keeping the
    // proportions.
    ASSERT_TRUE(tool_image(std::string(kImageMagick) + " logo: -sample " + std::to_string(w) + "x" +
                               std::to_string(h) + "! -depth 8 " + dir.file("s.ppm"),
                           dir.file("s.ppm"), expected));
    const ScaleRun out = scale_image(logo, ScaleReplicate, ScaleReplicate, w, h);
    ASSERT_TRUE(out.ok);
    // Counts the columns and rows where the two rules differ, for the limit after the loops.
    int32_t edgeColumns = 0, edgeRows = 0;
    for (int32_t x = 0; x < w; x++) {
      edgeColumns += magick_sample_source(x, logo.width, w) != (2 * x + 1) * logo.width / (2 * w);
    }
    for (int32_t y = 0; y < h; y++) {
      edgeRows += magick_sample_source(y, logo.height, h) != (2 * y + 1) * logo.height / (2 * h);
    }
    for (int32_t y = 0; y < h; y++) {
      for (int32_t x = 0; x < w; x++) {
        const int32_t mx = magick_sample_source(x, logo.width, w);
        const int32_t my = magick_sample_source(y, logo.height, h);
        const int32_t ours = (2 * x + 1) * logo.width / (2 * w);
        const int32_t oursY = (2 * int64_t{y} + 1) * logo.height / (2 * h);
        // On an edge each program is held to its own rule against the source picture, so these
        // pixels are still checked. Elsewhere the two outputs must be identical.
        if (mx != ours || my != oursY) {
          ASSERT_EQ(0, std::memcmp(logo.row(oursY) + 3 * ours, out.output.row(y) + 3 * x, 3));
          ASSERT_EQ(0, std::memcmp(logo.row(my) + 3 * mx, expected.row(y) + 3 * x, 3));
        } else {
          ASSERT_EQ(0, std::memcmp(expected.row(y) + 3 * x, out.output.row(y) + 3 * x, 3))
              << x << "," << y;
        }
      }
    }
    // Keeps the exception from swallowing the test. From 640 x 480 to 1000 x 900 there are 40 such
    // columns and 60 rows, against a limit of 190.
    EXPECT_LE(edgeColumns + edgeRows, (w + h) / 10);
  }
}

TEST_F(ScalerReference, AreaAverageMatchesPamscale) {
  REQUIRE_TOOLS("pamscale");
  const int32_t sizes[][2] = {{200, 150}, {213, 97}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    Image expected;
    // With -linear pamscale averages the sample values as they stand, without gamma correction,
    // which is what the scaler does.
    ASSERT_TRUE(tool_image("pamscale -linear -width=" + std::to_string(size[0]) + " -height=" +
                               std::to_string(size[1]) + " " + dir.file("logo.ppm") + " > " +
                               dir.file("a.ppm"),
                           dir.file("a.ppm"), expected));
    const ScaleRun out = scale_image(logo, ScaleAverage, ScaleAverage, size[0], size[1]);
    ASSERT_TRUE(out.ok);
    // One level of difference is left for rounding.
    EXPECT_LE(max_difference(out.output, expected), 1);
  }
}

TEST_F(ScalerReference, ThreeLobeReductionIsCloseToMagickLanczos) {
  Image plasma, expected;
  const std::string source = dir.file("plasma.ppm");
  // The seed makes the fractal repeatable. Both programs then start from the same 8-bit file, so
  // only the filters differ.
  ASSERT_TRUE(tool_image(std::string(kImageMagick) + " -seed 7 -size 2000x1500 plasma:fractal -depth 8 " + source, source,
                         plasma));
  ASSERT_TRUE(tool_image(std::string(kImageMagick) + " " + source + " -filter Lanczos -resize 500x375! " +
                             dir.file("l.ppm"),
                         dir.file("l.ppm"), expected));
  const ScaleRun out = scale_image(plasma, ScaleSinc3, ScaleSinc3, 500, 375);
  ASSERT_TRUE(out.ok);
  // With a peak of 255, 34 dB is a root mean square error of about 5 levels.
  EXPECT_GE(psnr(out.output, expected), 34.0);
}

TEST_F(ScalerReference, ThreeLobeEnlargementIsCloseToMagickLanczos) {
  Image expected;
  // The ratios differ, 1000 / 640 and 700 / 480, so each direction needs its own weights.
  ASSERT_TRUE(tool_image(std::string(kImageMagick) + " logo: -filter Lanczos -resize 1000x700! " + dir.file("e.ppm"),
                         dir.file("e.ppm"), expected));
  const ScaleRun out = scale_image(logo, ScaleSinc3, ScaleSinc3, 1000, 700);
  ASSERT_TRUE(out.ok);
  EXPECT_GE(psnr(out.output, expected), 34.0);
}

}  // namespace
