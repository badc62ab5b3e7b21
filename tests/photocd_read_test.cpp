// The PhotoCD reader on the Base-only files ImageMagick writes (every size
// and grey against ImageMagick's own reader), its refusals (sizes the file
// does not hold, PhotoCD output, short files) and golden values from small
// hand-made Base/16 files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cli_test_support.h"
#include "photocd_test_support.h"

using namespace photocd_test;

namespace {

// Pearson correlation of channel `channel` of two images of `channels`
// samples a pixel.
double correlation(const Bytes& a, const Bytes& b, int channels, int channel) {
  // One pass gathers the sums from which both variances and the covariance follow. The loop stops
  // at the shorter image, so inputs of different length are compared only over their common part.
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (size_t i = size_t(channel); i < a.size() && i < b.size(); i += size_t(channels)) {
    sa += a[i];
    sb += b[i];
    saa += double(a[i]) * a[i];
    sbb += double(b[i]) * b[i];
    sab += double(a[i]) * b[i];
    ++n;
  }
  // All three values lack the same factor 1/n, which cancels in the quotient below.
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  // A flat channel has no variance and gives 0, so it fails the thresholds instead of dividing by
  // zero. Empty input makes the variances NaN, and the comparisons send that to 0 too.
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// The suite shares one scratch directory: the PCD files and ImageMagick's decoded pictures are
// made once, and the tests treat them as read-only. Derived files and outputs go under other names
// in the same directory, and some of those names are reused between tests.
class PhotoCdMagick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<ScratchDir>();
    // Static setup cannot skip the tests, so without the tool it only leaves the inputs unmade;
    // SetUp checks for the tool again before each test.
    if (!have_tool(kImageMagick)) return;
    const std::string d = dir->path() + "/";
    const std::string im = std::string(kImageMagick) + " ";
    // The fixed seed makes the noise repeatable. The picture must not be flat, since correlation
    // returns 0 for a channel without variation.
    run(im + "-size 768x512 xc:'rgb(128,110,140)' -seed 5 -attenuate 0.6 +noise Random -blur 0x3 " + d +
        "in.ppm && " + im + d + "in.ppm PCD:" + d + "x.pcd");
    run(im + "-size 768x512 xc:gray50 -seed 3 +noise Random -blur 0x1.5 " + d + "g.ppm && " + im + d +
        "g.ppm PCD:" + d + "g.pcd");
    // ImageMagick's pictures 1, 2 and 3 are 192 x 128, 384 x 256 and 768 x 512, the pairing kSizes
    // relies on.
    for (int scene = 1; scene <= 3; ++scene) {
      const std::string n = std::to_string(scene);
      run(im + "'" + d + "x.pcd[" + n + "]' " + d + "x" + n + ".ppm");
      run(im + "'" + d + "g.pcd[" + n + "]' -colorspace gray " + d + "g" + n + ".pgm");
    }
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override { REQUIRE_TOOLS(kImageMagick); }

  static std::string file(const std::string& name) { return dir->file(name); }
  static cli_test::Outcome korvos2(const std::string& arguments) {
    return cli_test::run_program(*dir, dir->path(), "-Q -o " + arguments);
  }

  static std::unique_ptr<ScratchDir> dir;
};

std::unique_ptr<ScratchDir> PhotoCdMagick::dir;

TEST_F(PhotoCdMagick, ImageMagicksFileHasTheLayoutTheReaderReads) {
  const Bytes x = read_file(file("x.pcd"));
  // 788480 is 385 sectors of 2048 bytes. The Base picture starts at 196608 and takes 768 * 512 * 3
  // / 2 = 589824 bytes, so it ends at 786432, one sector before the end of the file.
  ASSERT_EQ(x.size(), 788480u);
  // The distance to the first byte other than 0xFF is the length of the opening run, here the
  // shortest one photocd_identify accepts.
  EXPECT_EQ(std::find_if(x.begin(), x.end(), [](uint8_t b) { return b != 0xFF; }) - x.begin(), 32);
  EXPECT_EQ(x[4610], 0);
  EXPECT_EQ(photocd_identify(file("x.pcd").c_str()), 1);
  // Each picture's first luma row holds data at its sector.
  for (size_t at : {8192u, 47104u, 196608u}) {
    // 192 bytes are a whole luma row of the smallest picture and the start of a row in the other
    // two. A single nonzero byte is enough to pass.
    EXPECT_NE(std::count(x.begin() + long(at), x.begin() + long(at) + 192, 0), 192) << at;
  }
}

struct SizeCase {
  const char* option;
  int scene;  // ImageMagick's picture of the same size
  int width, height;
};

// GreyFollowsImageMagicksGrey picks entries 0, 2 and 5 by index to get one case of each size, so
// reordering this table changes what that test covers.
const SizeCase kSizes[] = {
    {"-Z 1", 1, 192, 128}, {"-Z 2", 1, 192, 128}, {"", 2, 384, 256},
    {"-Z 0", 2, 384, 256}, {"-Z 3", 2, 384, 256}, {"-Z 4", 3, 768, 512},
};

TEST_F(PhotoCdMagick, EverySizeFollowsImageMagicksReader) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.option);
    const cli_test::Outcome run = korvos2(std::string(c.option) + " -k x.pcd out.ppm");
    // Every pass writes the same out.ppm, so going on after a failed run could compare the picture
    // of the pass before.
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbImage ours = rgb_of_pnm(read_file(file("out.ppm")));
    const RgbImage theirs = rgb_of_pnm(read_file(file("x" + std::to_string(c.scene) + ".ppm")));
    ASSERT_TRUE(ours.ok && theirs.ok);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    // The widths must agree before correlating, because correlation pairs samples by their
    // position in the buffer and not by row and column.
    ASSERT_EQ(theirs.width, c.width);
    for (int channel = 0; channel < 3; ++channel) {
      // Correlation ignores a constant offset or gain between the two readers, so this checks
      // picture structure and channel order; exact levels are left to the golden tests below.
      EXPECT_GE(correlation(ours.rgb, theirs.rgb, 3, channel), 0.99) << "channel " << channel;
    }
  }
}

TEST_F(PhotoCdMagick, GreyFollowsImageMagicksGrey) {
  for (const SizeCase& c : {kSizes[0], kSizes[2], kSizes[5]}) {
    SCOPED_TRACE(c.option);
    const cli_test::Outcome run = korvos2(std::string(c.option) + " -b -k g.pcd out.pgm");
    ASSERT_EQ(run.status, 0) << run.err;
    const test_support::Pnm ours = test_support::parse_pnm(read_file(file("out.pgm")));
    const test_support::Pnm theirs = test_support::parse_pnm(read_file(file("g" + std::to_string(c.scene) + ".pgm")));
    ASSERT_TRUE(ours.ok && theirs.ok);
    EXPECT_EQ(ours.form, 5);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    EXPECT_GE(correlation(test_support::pnm_bytes(ours), test_support::pnm_bytes(theirs), 1, 0), 0.999);
  }
  // The grey palette maps index i to grey i, which is why GreyLevelsAndLumaRows can compare pixel
  // bytes directly with grey levels.
  const Picture grey = read_pcd(file("g.pcd"), 4, true);
  ASSERT_TRUE(grey.ok) << grey.error;
  EXPECT_EQ(grey.colours, 256);
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(grey.palette[3 * i], i);
    EXPECT_EQ(grey.palette[3 * i + 2], i);
  }
}

TEST_F(PhotoCdMagick, SizesAboveWhatTheFileHoldsAreRefused) {
  for (const char* option : {"-Z 5", "-Z 9"}) {
    // No run that is expected to succeed writes big.ppm, so finding it afterwards can only mean
    // that a refused run left output behind.
    const cli_test::Outcome run = korvos2(std::string(option) + " -k x.pcd big.ppm");
    EXPECT_EQ(run.status, 255) << option;
    EXPECT_TRUE(cli_test::contains(run.err, "The highest resolution image this PhotoCD file contains is 768 x 512.\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(file("big.ppm")));
  }
  // With 4Base data added but no 16Base, the limit in the message must rise to 1536 x 1024 while
  // -Z 6 is still refused: the limit comes from the file and is not fixed.
  Bytes fourBase = read_file(file("x.pcd"));
  Residuals r;
  r.attribute = 0x04;
  r.sixteenBase = false;
  write_file(file("four.pcd"), with_residuals(fourBase, r));
  const cli_test::Outcome run = korvos2("-Z 6 -k four.pcd big.ppm");
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(cli_test::contains(run.err, "contains is 1536 x 1024.\n")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(file("big.ppm")));
}

TEST_F(PhotoCdMagick, WritingPhotoCdIsRefused) {
  const cli_test::Outcome run = korvos2("--= x.pcd copy.pcd");
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(cli_test::contains(run.err, "writing PhotoCD files not yet supported\n")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(file("copy.pcd")));
}

// A stored row past the end of the file is a read error (the file is
// refused when it is too short for the picture asked for); what the file
// does hold can still be read.
TEST_F(PhotoCdMagick, ShortFilesAreReadErrors) {
  const Bytes x = read_file(file("x.pcd"));
  struct Cut {
    size_t size;
    const char* option;
    bool readable;
  };
  // Base/16 ends at 8192 + 192 * 128 * 3 / 2 = 45056 and Base at 786432, so the cuts fall on or
  // one byte before those ends. The file of 786431 bytes still holds all of Base/4, hence -Z 3
  // succeeds. Grey at -Z 4 fails too, although the missing byte is chroma.
  const Cut cuts[] = {
      {4000, "-Z 1", false},   {45055, "-Z 1", false}, {45056, "-Z 1", true},
      {786431, "-Z 4", false}, {786431, "-Z 3", true}, {786431, "-b -Z 4", false},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.option);
    write_file(file("short.pcd"), Bytes(x.begin(), x.begin() + long(c.size)));
    // Readable cases and other tests leave an out.ppm, which would make the check for no output
    // fail wrongly.
    std::filesystem::remove(file("out.ppm"));
    const cli_test::Outcome run = korvos2(std::string(c.option) + " -= 56 -k short.pcd out.ppm");
    if (c.readable) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(cli_test::contains(run.err, "Error reading PhotoCD file.")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(file("out.ppm")));
  }
}

// ---- Hand-made Base/16 files ------------------------------------------------------

constexpr int kWidth16 = 192, kHeight16 = 128;

// A file of only the identification, a zero attribute byte and the Base/16
// picture, filled by `sample(plane, row, column)`.
Bytes base16_file(const std::function<uint8_t(Plane, int, int)>& sample) {
  // 8192 + 36864 = 45056 bytes, exactly the shortest length that -Z 1 can read. Whatever is not
  // filled below stays zero.
  Bytes file(8192 + kWidth16 * kHeight16 * 3 / 2, 0);
  std::fill(file.begin(), file.begin() + 32, 0xFF);
  for (int group = 0; group < kHeight16 / 2; ++group) {
    // A group is two full luma rows followed by a half-width C1 row and a half-width C2 row, 576
    // bytes in all. Chroma is thus sampled with rows 0 to 63 and columns 0 to 95.
    uint8_t* g = file.data() + 8192 + size_t(group) * kWidth16 * 3;
    for (int x = 0; x < kWidth16; ++x) {
      g[x] = sample(Luma, 2 * group, x);
      g[kWidth16 + x] = sample(Luma, 2 * group + 1, x);
    }
    for (int x = 0; x < kWidth16 / 2; ++x) {
      g[2 * kWidth16 + x] = sample(C1, group, x);
      g[2 * kWidth16 + kWidth16 / 2 + x] = sample(C2, group, x);
    }
  }
  return file;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows the three samples.
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }
Rgb rgb_at(const Picture& p, int row, int column) {
  // Valid only for pictures of three samples a pixel; in a grey one this would read the
  // neighbouring pixels.
  const uint8_t* px = p.at(row, column);
  return {px[0], px[1], px[2]};
}

// Thirds of the width: luma 0 with colourless chroma, everything 0, everything 255.
TEST(PhotoCdGolden, ColourConversionAndSaturation) {
  ScratchDir dir;
  write_file(dir.file("levels.pcd"), base16_file([](Plane plane, int, int x) -> uint8_t {
               // Chroma columns are doubled to line up with luma: chroma column 32 and luma column
               // 64 both begin the second third. The columns checked below lie well inside their
               // thirds, away from chroma interpolated across a border.
               const int third = (plane == Luma ? x : 2 * x) / 64;
               if (third == 0) return plane == Luma ? 0 : plane == C1 ? 156 : 137;
               return third == 1 ? 0 : 255;
             }));
  const Picture p = read_pcd(dir.file("levels.pcd"), 1);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.colours, -24);
  for (int row : {0, 63, 127}) {
    EXPECT_EQ(rgb_at(p, row, 10), (Rgb{0, 0, 0})) << row;         // black
    // Green moves against the chroma, so chroma below neutral lifts it to 201 even at luma 0.
    EXPECT_EQ(rgb_at(p, row, 90), (Rgb{0, 201, 0})) << row;       // red and blue below 0
    EXPECT_EQ(rgb_at(p, row, 170), (Rgb{255, 201, 255})) << row;  // red and blue above 1023
  }
}

TEST(PhotoCdGolden, GreyLevelsAndLumaRows) {
  ScratchDir dir;
  struct Level {
    uint8_t luma, grey;
  };
  // Grey rises by about 1.4 per luma step and saturates from 182 on; 181 and 182 sit on either
  // side of that limit.
  const Level kLevels[] = {{0, 0}, {1, 1}, {100, 140}, {181, 254}, {182, 255}, {255, 255}, {37, 52}};
  // The count is odd, so each level falls on both the first and the second luma row of a group,
  // and swapped rows would show.
  constexpr int kCount = int(std::size(kLevels));
  write_file(dir.file("grey.pcd"), base16_file([&](Plane plane, int row, int) -> uint8_t {
               return plane == Luma ? kLevels[row % kCount].luma : plane == C1 ? 156 : 137;
             }));
  const Picture p = read_pcd(dir.file("grey.pcd"), 2, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.width, kWidth16);
  ASSERT_EQ(p.height, kHeight16);
  for (int row = 0; row < kHeight16; ++row) {
    ASSERT_EQ(*p.at(row, 0), kLevels[row % kCount].grey) << row;
    ASSERT_EQ(*p.at(row, kWidth16 - 1), kLevels[row % kCount].grey) << row;
  }
}

// C2 alternates from chroma row to chroma row (200, 100, ...), the last
// chroma row holds 180; luma and C1 are flat.  Green follows C2.
TEST(PhotoCdGolden, ChromaRowsAndTheLastRows) {
  ScratchDir dir;
  write_file(dir.file("phase.pcd"), base16_file([](Plane plane, int row, int) -> uint8_t {
               if (plane != C2) return plane == Luma ? 128 : 156;
               return row == kHeight16 / 2 - 1 ? 180 : row % 2 == 0 ? 200 : 100;
             }));
  const Picture p = read_pcd(dir.file("phase.pcd"), 1, false, 5);
  ASSERT_TRUE(p.ok) << p.error;
  // Each name gives the C2 value behind the colour. Red is already 255 from 180 up, so only green
  // tells 180, 190 and 200 apart.
  const Rgb c100{110, 215, 179}, c150{204, 167, 179}, c200{255, 119, 179}, c180{255, 138, 179}, c190{255, 129, 179};
  // Output row 2c shows chroma row c and an odd row the mean of its neighbours: row 125 lies
  // between chroma rows 62 (200) and 63 (180), giving 190. Row 127 has no following chroma row and
  // repeats 180.
  const std::pair<int, Rgb> kRows[] = {
      {0, c200}, {1, c150}, {2, c100}, {3, c150}, {4, c200}, {122, c100},
      {123, c150}, {124, c200}, {125, c190}, {126, c180}, {127, c180},
  };
  for (const auto& [row, colour] : kRows) {
    EXPECT_EQ(rgb_at(p, row, 0), colour) << "row " << row;
    EXPECT_EQ(rgb_at(p, row, kWidth16 - 1), colour) << "row " << row;
  }
}

// The chroma of odd columns lies halfway between its neighbours; the last
// column repeats the last stored chroma sample.
TEST(PhotoCdGolden, ChromaColumns) {
  ScratchDir dir;
  write_file(dir.file("columns.pcd"), base16_file([](Plane plane, int, int x) -> uint8_t {
               if (plane != C2) return plane == Luma ? 128 : 156;
               return x == kWidth16 / 2 - 1 ? 180 : x % 2 == 0 ? 200 : 100;
             }));
  const Picture p = read_pcd(dir.file("columns.pcd"), 1);
  ASSERT_TRUE(p.ok) << p.error;
  for (int row : {0, 77}) {
    EXPECT_EQ(rgb_at(p, row, 0), (Rgb{255, 119, 179}));
    EXPECT_EQ(rgb_at(p, row, 1), (Rgb{204, 167, 179}));
    EXPECT_EQ(rgb_at(p, row, 2), (Rgb{110, 215, 179}));
    // Column 189 lies between chroma columns 94 (200) and 95 (180), so it shows the colour for
    // 190.
    EXPECT_EQ(rgb_at(p, row, 189), (Rgb{255, 129, 179}));
    EXPECT_EQ(rgb_at(p, row, 190), (Rgb{255, 138, 179}));
    EXPECT_EQ(rgb_at(p, row, 191), (Rgb{255, 138, 179}));
  }
}

TEST(PhotoCdIdentify, RunOfThirtyTwoToFortySevenMarks) {
  ScratchDir dir;
  struct Case {
    size_t marks, size;
    int expected;
  };
  // Both ends of the range are tested from each side. A file that ends within an accepted run
  // still counts, as 32 of 32 and 40 of 40 show, and an empty file does not.
  const Case kCases[] = {
      {32, 100, 1}, {47, 100, 1}, {48, 100, 0}, {31, 100, 0}, {32, 32, 1}, {40, 40, 1}, {48, 48, 0}, {0, 0, 0},
  };
  for (const Case& c : kCases) {
    Bytes file(c.size, 0x12);
    std::fill(file.begin(), file.begin() + long(c.marks), 0xFF);
    write_file(dir.file("id.pcd"), file);
    EXPECT_EQ(photocd_identify(dir.file("id.pcd").c_str()), c.expected) << c.marks << " of " << c.size;
  }
  // A file that cannot be opened gives the same 0 as one that is not PhotoCD.
  EXPECT_EQ(photocd_identify(dir.file("missing.pcd").c_str()), 0);
}

}  // namespace
