// End to end through korvos2: JPEG files from cjpeg and ImageMagick to PNM,
// and PNM to JPEG with each coder, checked with djpeg.
#include <gtest/gtest.h>

#include "jpeg_test_support.h"

using jpeg_test::Image;
using module_test::run;

namespace {

class JpegConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jpeg_test::have_reference_tools()) GTEST_SKIP() << "cjpeg, djpeg or ImageMagick missing";
    run(std::string(jpeg_test::kConvert) + " -size 120x90 -seed 9 plasma:fractal -depth 8 " +
        dir.file("source.ppm"));
  }
  int korvos2(const std::string& arguments) {
    return run(std::string(KORVOS2_BIN) + " -Q -o " + arguments + " >/dev/null 2>&1");
  }
  module_test::ScratchDir dir;
};

TEST_F(JpegConvert, JpegToPnmMatchesDjpeg) {
  const char* options[] = {"-sample 2x2", "-progressive", "-grayscale", "-rgb", "-restart 1 -sample 1x1"};
  for (const char* o : options) {
    SCOPED_TRACE(o);
    std::string jpeg = dir.file("in.jpg"), pnm = dir.file("out.pnm");
    ASSERT_EQ(run(std::string("cjpeg ") + o + " -outfile " + jpeg + " " + dir.file("source.ppm")), 0);
    ASSERT_EQ(korvos2("-k " + jpeg + " " + pnm), 0);
    Image ours = jpeg_test::read_pnm(pnm);
    Image reference = jpeg_test::djpeg(jpeg, "-nosmooth", dir.file("ref.pnm"));
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(ours.channels, reference.channels);
    EXPECT_GE(jpeg_test::psnr(ours, reference), 40.0);
  }
}

// CMYK inputs reach the driver as inks: white, pure black and the pure
// primaries come out as ImageMagick shows them.
TEST_F(JpegConvert, CmykInputGivesItsColours) {
  struct Case {
    const char* colour;
    int r, g, b;
  } cases[] = {{"white", 255, 255, 255}, {"red", 255, 0, 0}, {"#808080", 128, 128, 128},
               {"cyan", 0, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    std::string jpeg = dir.file("cmyk.jpg"), pnm = dir.file("cmyk.pnm");
    ASSERT_EQ(run(std::string(jpeg_test::kConvert) + " -size 16x16 xc:'" + c.colour +
                  "' -colorspace CMYK -quality 100 " + jpeg),
              0);
    ASSERT_EQ(korvos2("-k " + jpeg + " " + pnm), 0);
    Image ours = jpeg_test::read_pnm(pnm);
    ASSERT_TRUE(ours.ok());
    EXPECT_NEAR(ours.pixels[0], c.r, 2);
    EXPECT_NEAR(ours.pixels[1], c.g, 2);
    EXPECT_NEAR(ours.pixels[2], c.b, 2);
  }
}

TEST_F(JpegConvert, PnmToJpegWithEachCoder) {
  struct Coder {
    const char* option;
    const char* name;
  } coders[] = {{"-j", "baseline"}, {"-jh", "optimum"}, {"-j 32 4", "progressive"}};
  Image source = jpeg_test::read_pnm(dir.file("source.ppm"));
  // The default quality gives the tables of cjpeg -quality 75.
  std::string theirs = dir.file("theirs.jpg");
  ASSERT_EQ(run("cjpeg -quality 75 -sample 2x1 -outfile " + theirs + " " + dir.file("source.ppm")), 0);
  double theirPsnr = jpeg_test::psnr(jpeg_test::djpeg(theirs, "-nosmooth", dir.file("t.pnm")), source);
  Image baseline;
  for (const Coder& c : coders) {
    SCOPED_TRACE(c.name);
    std::string jpeg = dir.file(std::string(c.name) + ".jpg");
    ASSERT_EQ(korvos2(std::string(c.option) + " " + dir.file("source.ppm") + " " + jpeg), 0);
    Image decoded = jpeg_test::djpeg(jpeg, "-nosmooth", dir.file("d.pnm"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_GE(jpeg_test::psnr(decoded, source), theirPsnr - 1.0);
    if (!baseline.ok())
      baseline = decoded;
    else
      EXPECT_EQ(decoded.pixels, baseline.pixels);
  }
  // A grey input becomes a one-component file.
  std::string grey = dir.file("grey.pgm"), jpeg = dir.file("grey.jpg");
  ASSERT_EQ(run(std::string(jpeg_test::kConvert) + " " + dir.file("source.ppm") + " -colorspace Gray -depth 8 " + grey), 0);
  ASSERT_EQ(korvos2("-j " + grey + " " + jpeg), 0);
  EXPECT_EQ(jpeg_test::djpeg(jpeg, "", dir.file("g.pnm")).channels, 1);
}

TEST_F(JpegConvert, DamagedInputEndsWithAMessage) {
  std::string jpeg = dir.file("cut.jpg"), pnm = dir.file("cut.pnm");
  ASSERT_EQ(run("cjpeg -outfile " + jpeg + " " + dir.file("source.ppm")), 0);
  jpeg_test::Bytes bytes = module_test::read_file(jpeg);
  bytes.resize(bytes.size() / 2);
  module_test::write_file(jpeg, bytes);
  std::string errors = dir.file("errors.txt");
  EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -o -k " + jpeg + " " + pnm + " >/dev/null 2>" + errors), 255);
  std::string text;
  for (uint8_t b : module_test::read_file(errors)) text += char(b);
  EXPECT_NE(text.find("JPEG"), std::string::npos) << text;
  EXPECT_NE(run("test -e " + pnm), 0);  // the partial output is removed
}

}  // namespace
