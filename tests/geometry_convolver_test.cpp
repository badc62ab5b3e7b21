// The convolver through its interface: built-in and file kernels, the
// descriptor file and its refusals, the row lag, and ImageMagick's
// convolution on real images.
#include <gtest/gtest.h>

#include "geometry_test_support.h"
#include "pending.h"

using namespace geometry_test;

namespace {

Image flat_image(int32_t width, int32_t height, int32_t channels, uint8_t value) {
  Image image = make_image(width, height, channels);
  std::fill(image.pixels.begin(), image.pixels.end(), value);
  return image;
}

class ConvolverTest : public ::testing::Test {
 protected:
  // The pending message is global state; clearing it keeps a refusal in one test from showing up
  // in the next.
  void TearDown() override { clear_pending_message(); }

  // Rewrites the same kernel.txt each time and sizes the convolver for `image`. A refused
  // descriptor gives null and leaves its reason in pendingText; otherwise the caller must destroy
  // the convolver.
  Convolver* from_file(const std::string& text, const Image& image) {
    const std::string path = dir.file("kernel.txt");
    module_test::write_text(path, text);
    return load_convolution_file(image.width, image.height, image.channels, path.c_str());
  }

  ScratchDir dir;
};

// With a descriptor the kernel comes from a file and `kind` is ignored; without one, `kind` picks
// the built-in kernel.
struct FlatCase {
  const char* what;
  const char* descriptor;  // null: built-in kind
  int kind;
  uint8_t value;
  uint8_t expected;
};

// On a flat image each output is the value times the sum of the coefficients, plus the offset as a
// share of full scale. The Laplacian adds up to 0, so 33 gives only the lift of 0.5, which is 128.
// In the separable case both kernels add up to 1, and the 0.25 adds about 64 to 60, giving 124.
TEST_F(ConvolverTest, FlatImages) {
  const FlatCase cases[] = {
      {"sharpen keeps a flat image", nullptr, ConvolveSharpen, 90, 90},
      {"smooth keeps a flat image", nullptr, ConvolveSmooth, 201, 201},
      {"edges of a flat image are 0", nullptr, ConvolveEdges, 201, 0},
      {"file kernel adding up to one", "convolution\nlinear\n3 3\n0\n0.125 0.125 0.125\n0.125 0 0.125\n0.125 0.125 0.125\n", 0, 77, 77},
      {"Laplacian lifted by 0.5", "convolution\n# a comment\nlinear\n3 3\n0.5\n0 -1 0\n-1 4 -1\n0 -1 0\n", 0, 33, 128},
      {"separable with offsets", "convolution\nlinear-separable\n3 5\n0 0.25\n0.25 0.5 0.25\n0 0 1 0 0\n", 0, 60, 124},
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Image source = flat_image(9, 7, 3, c.value);
    Convolver* convolver = c.descriptor ? from_file(c.descriptor, source)
                                        : create_convolver(c.kind, 0, 0, 9, 7, 3, 0, 0, nullptr, nullptr);
    ASSERT_NE(convolver, nullptr) << pendingText;
    Image out;
    ASSERT_TRUE(convolve_image(source, convolver, out));
    destroy_convolver(convolver);
    // Every byte is checked, borders included, so a kernel that read zeros beyond the edge instead
    // of repeated pixels would fail here.
    for (uint8_t v : out.pixels) ASSERT_EQ(v, c.expected);
  }
}

// Output lags input by half the kernel height, and the first and last rows
// repeat beyond the edges.
TEST_F(ConvolverTest, RowLagAndRepeatedEdgeRows) {
  Image column = make_image(1, 4, 1);
  column.pixels = {0, 40, 80, 200};
  // Kernel column 1 2 1 / 4 smooths down the column only.
  Convolver* smooth = from_file("convolution\nlinear\n1 3\n0\n0.25\n0.5\n0.25\n", column);
  ASSERT_NE(smooth, nullptr) << pendingText;
  // A kernel three rows high needs the row below before it can give the first result, so this call
  // returns 0 and has no use for an output buffer.
  EXPECT_EQ(convolve_row(column.row(0), nullptr, smooth), 0);
  uint8_t out = 0;
  EXPECT_EQ(convolve_row(column.row(1), &out, smooth), 1);
  EXPECT_EQ(out, 10);  // (0 + 2 * 0 + 40) / 4: the first row twice
  Image all;
  int32_t calls = 0;
  // This convolver has already taken in two rows, so a complete pass needs a fresh one.
  destroy_convolver(smooth);
  smooth = from_file("convolution\nlinear\n1 3\n0\n0.25\n0.5\n0.25\n", column);
  ASSERT_TRUE(convolve_image(column, smooth, all, &calls));
  destroy_convolver(smooth);
  // Four rows go in and the lag of one row needs a further call to bring out the last result.
  EXPECT_EQ(calls, 5);
  // The middle values are (0 + 2 * 40 + 80) / 4 = 40 and (40 + 2 * 80 + 200) / 4 = 100. The last
  // repeats the bottom row: (80 + 2 * 200 + 200) / 4 = 170.
  EXPECT_EQ(all.pixels, (std::vector<uint8_t>{10, 40, 100, 170}));

  const Image source = noise_image(13, 11, 3, 4);
  // A kernel of one row has no lag, so 11 rows take exactly 11 calls and come back unchanged.
  Convolver* identity = from_file("convolution\nlinear\n1 1\n0\n1\n", source);
  ASSERT_NE(identity, nullptr);
  ASSERT_TRUE(convolve_image(source, identity, all, &calls));
  destroy_convolver(identity);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(all.pixels, source.pixels);
}

// Covers even sides and kernels much taller than the image. With 63 rows over a height of 1 the
// lag is 31, so the single row comes out at call 32.
TEST_F(ConvolverTest, EveryRowComesOutForEveryKernelAndHeight) {
  for (int32_t side : {1, 2, 3, 4, 7, 63}) {
    std::string text = "convolution\nlinear-separable\n1 " + std::to_string(side) + "\n0 0\n1\n";
    // Puts the 1 at side / 2, the position that matches the lag; a side of 4 gives 0 0 1 0.
    for (int32_t t = 0; t < side; t++) text += t == side / 2 ? "1 " : "0 ";
    for (int32_t height : {1, 2, 3, 10}) {
      SCOPED_TRACE(std::to_string(side) + " rows over " + std::to_string(height));
      const Image source = noise_image(5, height, 1, height);
      Convolver* convolver = from_file(text + "\n", source);
      ASSERT_NE(convolver, nullptr) << pendingText;
      Image out;
      int32_t calls = 0;
      EXPECT_TRUE(convolve_image(source, convolver, out, &calls));
      destroy_convolver(convolver);
      EXPECT_EQ(calls, height + side / 2);
    }
  }
}

// Sides run from 1 to 63, and coefficients must fit a signed 8.8 number: 128 * 256 = 32768 is one
// more than 16 bits hold. A comment is refused only as the first line; further down it is
// accepted, as other tests here show.
TEST_F(ConvolverTest, RefusesBadDescriptorsWithMessage187) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"comment as the first line", "# kernel\nconvolution\nlinear\n1 1\n0\n1\n"},
      {"capital letter", "Convolution\nlinear\n1 1\n0\n1\n"},
      {"unknown kind", "convolution\nLinear\n1 1\n0\n1\n"},
      {"no kind", "convolution\n"},
      {"sizes missing", "convolution\nlinear\n3\n0\n1 1 1\n"},
      {"zero width", "convolution\nlinear\n0 1\n0\n\n"},
      {"side of 64", "convolution\nlinear-separable\n64 1\n0 0\n1\n1\n"},
      {"negative height", "convolution\nlinear\n1 -3\n0\n1\n"},
      {"offset not a number", "convolution\nlinear\n1 1\nhalf\n1\n"},
      {"row too short", "convolution\nlinear\n3 1\n0\n1 2\n"},
      {"row not numbers", "convolution\nlinear\n2 1\n0\n1 x\n"},
      {"rows missing", "convolution\nlinear\n2 2\n0\n1 1\n"},
      {"coefficient beyond 8.8", "convolution\nlinear\n1 1\n0\n128\n"},
      {"vertical coefficient beyond 8.8", "convolution\nlinear-separable\n1 1\n0 0\n1\n-200\n"},
      {"second offset missing", "convolution\nlinear-separable\n1 1\n0\n1\n1\n"},
      {"vertical kernel missing", "convolution\nlinear-separable\n2 2\n0 0\n1 1\n"},
  };
  const Image source = flat_image(4, 4, 1, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases expect the same text, so a message left from the case before would hide a refusal
    // that set none.
    clear_pending_message();
    EXPECT_EQ(from_file(c.text, source), nullptr);
    EXPECT_STREQ(pendingText, "Error reading convolution descriptor file.\n");
  }
  clear_pending_message();
  EXPECT_EQ(load_convolution_file(4, 4, 1, dir.file("missing.txt").c_str()), nullptr);
  EXPECT_STREQ(pendingText, "Error reading convolution descriptor file.\n");
}

// Where load_convolution_file returns null, read_convolution_file ends the process with status
// 255, so the call runs in a child process.
TEST_F(ConvolverTest, ReadingABadFileEndsTheRun) {
  const std::string path = dir.file("bad.txt");
  module_test::write_text(path, "convolution\nlinear\n");
  EXPECT_EXIT(read_convolution_file(4, 4, 1, path.c_str()), ::testing::ExitedWithCode(255),
              "Error reading convolution descriptor file");
}

TEST_F(ConvolverTest, AcceptsCrLfAndLongRows) {
  const Image source = noise_image(80, 3, 1, 2);
  std::string row;
  // Each number takes six characters, which makes a line of 378. The 1 sits at index 31, the
  // middle of 63, so the kernel leaves the image as it is.
  for (int32_t t = 0; t < 63; t++) row += t == 31 ? "1.000 " : "0.000 ";
  Convolver* wide = from_file("convolution\r\n; wide\r\nlinear\r\n63 1\r\n0\r\n" + row + "\r\n", source);
  ASSERT_NE(wide, nullptr) << pendingText;
  Image out;
  ASSERT_TRUE(convolve_image(source, wide, out));
  destroy_convolver(wide);
  EXPECT_EQ(out.pixels, source.pixels);
}

// ---- Against ImageMagick -------------------------------------------------------

class ConvolverReference : public ConvolverTest {
 protected:
  // The exclamation mark forces 320x240 whatever the proportions. The PPM stays in the scratch
  // directory because magick_kernel reads it again for each kernel.
  void SetUp() override {
    REQUIRE_TOOLS(kImageMagick);
    ASSERT_TRUE(tool_image(std::string(kImageMagick) + " logo: -resize 320x240! -depth 8 " + dir.file("logo.ppm"),
                           dir.file("logo.ppm"), logo));
  }

  // `method` decides the orientation: Convolve turns the kernel by 180 degrees before weighing,
  // Correlate applies it as written. The kernel is quoted for the shell because it contains
  // spaces.
  Image magick_kernel(const std::string& method, const std::string& kernel) {
    Image expected;
    EXPECT_TRUE(tool_image(std::string(kImageMagick) + " " + dir.file("logo.ppm") + " -morphology " + method +
                               " '" + kernel + "' -depth 8 " + dir.file("k.ppm"),
                           dir.file("k.ppm"), expected));
    return expected;
  }

  Image logo;
};

// These kernels look the same after a half turn, so Convolve and Correlate would give the same
// reference.
TEST_F(ConvolverReference, BuiltInKernelsMatchMagick) {
  const struct {
    int kind;
    const char* kernel;
  } cases[] = {
      {ConvolveSharpen, "3x3: -0.25,-0.5,-0.25 -0.5,4,-0.5 -0.25,-0.5,-0.25"},
      {ConvolveSmooth, "3x3: 0.0625,0.125,0.0625 0.125,0.25,0.125 0.0625,0.125,0.0625"},
      {ConvolveEdges, "3x3: 0,-1,0 -1,4,-1 0,-1,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Image expected = magick_kernel("Convolve", c.kernel);
    Convolver* convolver = create_convolver(c.kind, 0, 0, logo.width, logo.height, 3, 0, 0, nullptr, nullptr);
    Image out;
    ASSERT_TRUE(convolve_image(logo, convolver, out));
    destroy_convolver(convolver);
    // One step of difference allows for rounding. The check against the source below makes sure
    // that the kernel did something, since an untouched copy could otherwise come close for a mild
    // kernel.
    EXPECT_LE(max_difference(out, expected), 1);
    EXPECT_GT(max_difference(out, logo), 30);
  }
}

// Row r of a file kernel weighs the r-th row from the top and number t the
// t-th pixel from the left: a correlation, which an uneven kernel shows.
TEST_F(ConvolverReference, FileKernelsMatchMagickCorrelation) {
  // All the weight lies on the pixel's upper left side, so a kernel applied upside down or
  // mirrored would draw on the wrong neighbours.
  const Image expected = magick_kernel("Correlate", "3x3: 0.5,0.25,0 0.25,0,0 0,0,0");
  Convolver* uneven = from_file("convolution\nlinear\n3 3\n0\n0.5 0.25 0\n0.25 0 0\n0 0 0\n", logo);
  ASSERT_NE(uneven, nullptr);
  Image out;
  ASSERT_TRUE(convolve_image(logo, uneven, out));
  destroy_convolver(uneven);
  EXPECT_LE(max_difference(out, expected), 1);

  // This is the product of the two kernels in the descriptor below, row 0 0.25 0.5 0.25 0 and
  // column 0.25 0.5 0.25: the centre is 0.5 * 0.5 = 0.25 and its diagonal neighbours are 0.25 *
  // 0.25 = 0.0625.
  const Image blur = magick_kernel("Correlate", "5x3: 0,0.0625,0.125,0.0625,0 0,0.125,0.25,0.125,0 0,0.0625,0.125,0.0625,0");
  Convolver* separable = from_file(
      "convolution\nlinear-separable\n5 3\n0 0\n0 0.25 0.5 0.25 0\n0.25 0.5 0.25\n", logo);
  ASSERT_NE(separable, nullptr);
  ASSERT_TRUE(convolve_image(logo, separable, out));
  destroy_convolver(separable);
  EXPECT_LE(max_difference(out, blur), 1);
}

}  // namespace
