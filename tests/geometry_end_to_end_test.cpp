// Resampling (-X, -Y, -Za), convolution (-y, -yf) and contrast (-S) through
// the whole program, PPM in and out, against ImageMagick and netpbm.
#include <gtest/gtest.h>

#include "geometry_test_support.h"

using namespace geometry_test;

namespace {

class GeometryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS(kImageMagick);
    ASSERT_TRUE(tool_image(std::string(kImageMagick) + " logo: -depth 8 " + logo_path, logo_path, logo));
  }

  // korvos2 with `options` from `input` to a PPM; the result read back.
  Image convert(const std::string& options, const std::string& input) {
    Image out;
    const std::string path = dir.file("out.ppm");
    EXPECT_EQ(run_korvos2("-k " + options + " " + input + " " + path), 0) << options;
    EXPECT_TRUE(read_pnm(path, out)) << options;
    return out;
  }

  Image tool(const std::string& command, const std::string& name) {
    Image out;
    EXPECT_TRUE(tool_image(command + " " + dir.file(name), dir.file(name), out)) << command;
    return out;
  }

  ScratchDir dir;
  std::string logo_path = dir.file("logo.ppm");
  Image logo;
};

TEST_F(GeometryEndToEnd, ThreeLobeReductionOfAPlasma) {
  const std::string plasma = dir.file("plasma.ppm");
  tool(std::string(kImageMagick) + " -seed 3 -size 2000x1500 plasma:fractal -depth 8", "plasma.ppm");
  const Image expected = tool(std::string(kImageMagick) + " " + plasma + " -filter Lanczos -resize 500x375! -depth 8", "l.ppm");
  const Image out = convert("-Xd500 -Yd375", plasma);
  ASSERT_EQ(out.width, 500);
  ASSERT_EQ(out.height, 375);
  EXPECT_GE(psnr(out, expected), 34.0);
}

// --y resamples to a new resolution: 72 to 144 dots per inch doubles both
// sides, here with the three-lobe filter.
TEST_F(GeometryEndToEnd, NewResolutionEnlarges) {
  const Image expected = tool(std::string(kImageMagick) + " " + logo_path + " -filter Lanczos -resize 1280x960! -depth 8", "r.ppm");
  const Image out = convert("-D 72 72 --yd 144", logo_path);
  ASSERT_EQ(out.width, 1280);
  ASSERT_EQ(out.height, 960);
  EXPECT_GE(psnr(out, expected), 34.0);
}

TEST_F(GeometryEndToEnd, AreaAverageAndAntiAliasMatchPamscale) {
  REQUIRE_TOOLS("pamscale");
  const Image expected = tool("pamscale -linear -width=213 -height=160 " + logo_path + " >", "a.ppm");
  EXPECT_LE(max_difference(convert("-Xb213 -Yb160", logo_path), expected), 1);
  // -Za 2 halves both sides with the averaging filter.
  const Image half = tool("pamscale -linear -width=320 -height=240 " + logo_path + " >", "h.ppm");
  const Image out = convert("-Za", logo_path);
  ASSERT_EQ(out.width, 320);
  EXPECT_LE(max_difference(out, half), 1);
}

TEST_F(GeometryEndToEnd, ReplicationIsMagickSampleAwayFromPixelEdges) {
  // 640 x 480 to 256 x 160: no sample point lands on a pixel edge.
  const Image expected = tool(std::string(kImageMagick) + " " + logo_path + " -sample 256x160! -depth 8", "s.ppm");
  const Image out = convert("-X256 -Ya160", logo_path);
  EXPECT_EQ(out.pixels, expected.pixels);
}

TEST_F(GeometryEndToEnd, ConvolutionMatchesMagick) {
  const Image sharp = tool(std::string(kImageMagick) + " " + logo_path +
                               " -morphology Convolve '3x3: -0.25,-0.5,-0.25 -0.5,4,-0.5 -0.25,-0.5,-0.25' -depth 8",
                           "c.ppm");
  EXPECT_LE(max_difference(convert("-y", logo_path), sharp), 1);

  const std::string identity = dir.file("identity.txt");
  module_test::write_text(identity, "convolution\nlinear\n1 1\n0\n1\n");
  EXPECT_EQ(convert("-yf " + identity, logo_path).pixels, logo.pixels);
}

TEST_F(GeometryEndToEnd, ScaledThenConvolved) {
  const Image expected = tool(std::string(kImageMagick) + " " + logo_path +
                                  " -sample 256x160! -morphology Convolve '3x3: 0.0625,0.125,0.0625 0.125,0.25,0.125 0.0625,0.125,0.0625' -depth 8",
                              "sc.ppm");
  const Image out = convert("-Xa256 -Ya160 -yb", logo_path);
  ASSERT_EQ(out.height, 160);
  EXPECT_LE(max_difference(out, expected), 1);
}

TEST_F(GeometryEndToEnd, StretchMatchesPnmnorm) {
  REQUIRE_TOOLS("pnmnorm");
  // The logo squeezed into 50 .. 200.
  const std::string dull = dir.file("dull.ppm");
  Image squeezed = logo;
  for (uint8_t& v : squeezed.pixels) v = static_cast<uint8_t>(50 + v * 150 / 255);
  ASSERT_TRUE(write_pnm(dull, squeezed));
  const Image expected = tool("pnmnorm -bvalue 50 -wvalue 200 " + dull + " 2>/dev/null >", "n.ppm");
  const Image out = convert("-S 1", dull);
  EXPECT_LE(max_difference(out, expected), 1);

  // Flipped on the way, as for a bottom-up writer.
  const Image flipped = tool("pamflip -tb " + dir.file("n.ppm") + " >", "f.ppm");
  EXPECT_LE(max_difference(convert("-S 1 -^", dull), flipped), 1);
}

// 12 million pixels with every value equally often: equalisation keeps the
// image as it is, which needs counts beyond 32 bits on the way.
TEST_F(GeometryEndToEnd, EqualisesALargePhoto) {
  Image big = make_image(4000, 3000, 3);
  for (size_t i = 0; i < big.pixels.size() / 3; i++) {
    for (int c = 0; c < 3; c++) big.pixels[3 * i + c] = static_cast<uint8_t>(i + 85 * c);
  }
  const std::string path = dir.file("big.ppm");
  ASSERT_TRUE(write_pnm(path, big));
  EXPECT_EQ(convert("-Sb", path).pixels, big.pixels);
}

TEST_F(GeometryEndToEnd, RefusesFiltersItLacks) {
  for (const char* options : {"-Xe300", "-Yf300", "-X100000", "-yd"}) {
    EXPECT_EQ(run_korvos2("-k " + std::string(options) + " " + logo_path + " " + dir.file("x.ppm")), 255)
        << options;
  }
}

}  // namespace
