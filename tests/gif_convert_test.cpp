// GIF end to end through korvos2: pages of an animation, a page past the
// end, paletted images to GIF and multi-page GIF output, each compared with
// giftopnm's decoding.
#include <gtest/gtest.h>

#include <string>

#include "gif_test_support.h"
#include "module_test_support.h"

using namespace module_test;
using namespace gif_test;

namespace {

// Runs the korvos2 program as a separate process and compares the pictures it writes with an
// outside decoder's. One animation is made for the whole suite and only read by the tests, while
// each test has its own scratch folder for output. Commands change into that folder first, so
// plain file names land there, and the program's messages go to a log that the tests search.
// Results are compared as RGB bytes, with PNM output brought to that form through ppmtoppm.
class GifConvert : public ::testing::Test {
 protected:
  // ImageMagick takes its time writing GIF: one animation serves every test.
  static void SetUpTestSuite() {
    shared = new ScratchDir;
    const std::string made = shared->file("anim.gif");
    // Three pages of different sizes, 40 x 28, 30 x 20 and 35 x 25, help to tell one page from
    // another.
    if (run("/usr/bin/convert -delay 20 -loop 3 -size 40x28 plasma:fractal -seed 5 -size 30x20 "
            "gradient:red-blue -size 35x25 plasma:fractal " + made + " 2>/dev/null") == 0) {
      // Set only on success; an empty name makes SetUp fail each test with a clear message.
      animation = made;
    }
  }
  static void TearDownTestSuite() {
    // The animation lies in this folder, so it has to last until the final test of the suite is
    // done.
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    REQUIRE_TOOLS(kGiftopnmTools, kImageMagick);
    ASSERT_FALSE(animation.empty()) << "ImageMagick made no animation";
  }
  // Exit status; standard error goes to `log`.
  int korvos2(const std::string& arguments) {
    // The log is overwritten by each call, so log_text() must be read before the next one.
    return run("cd " + dir.file("") + " && " + KORVOS2_BIN + " -o " + arguments + " >/dev/null 2>" + log);
  }
  std::string log_text() {
    const Bytes text = read_file(log);
    return std::string(text.begin(), text.end());
  }
  // Any PNM as RGB, through netpbm.
  RgbImage pnm(const std::string& path) {
    const std::string ppm = dir.file("norm.ppm");
    // A failed conversion gives an empty picture, which cannot equal a decoded page.
    if (run("ppmtoppm < " + path + " > " + ppm + " 2>/dev/null") != 0) return RgbImage{};
    return rgb_of_pnm(read_file(ppm));
  }
  static inline ScratchDir* shared = nullptr;
  static inline std::string animation;
  ScratchDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string log = dir.file("log.txt");
};

TEST_F(GifConvert, PageThreeOfAnAnimation) {
  ASSERT_EQ(korvos2("-Z 3 -k " + animation + " p3.pnm"), 0) << log_text();
  const RgbImage expected = giftopnm_image(animation, 3, dir.file("ref"));
  // Checked first, since two failed decodes could otherwise compare as equal.
  ASSERT_TRUE(expected.ok);
  EXPECT_EQ(pnm(dir.file("p3.pnm")).rgb, expected.rgb);
}

TEST_F(GifConvert, PageLoopGivesEveryImage) {
  ASSERT_EQ(korvos2("-U -k " + animation + " page.pnm"), 0) << log_text();
  // The loop must find the end of the file by itself and not report it as an error; the output
  // names count up as page.001 to page.003.
  EXPECT_NE(log_text().find("pages 1 to 3 converted"), std::string::npos) << log_text();
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const RgbImage expected = giftopnm_image(animation, page, dir.file("ref"));
    EXPECT_EQ(pnm(dir.file("page.00" + std::to_string(page))).rgb, expected.rgb);
  }
  EXPECT_NE(run("test -e " + dir.file("page.004")), 0);
}

TEST_F(GifConvert, PagePastTheEndSaysHowManyPagesThereAre) {
  EXPECT_EQ(korvos2("-Z 5 -k " + animation + " p5.pnm"), 255);
  EXPECT_NE(log_text().find("The GIF file you are reading only contains 3 page(s)."), std::string::npos)
      << log_text();
  // A refused page must not leave an empty output behind.
  EXPECT_NE(run("test -e " + dir.file("p5.pnm")), 0);
}

// Black and white, grey and 16-colour images to GIF, plain and interlaced
// (spooled on disk with -$), and back through giftopnm.
TEST_F(GifConvert, PalettedImagesToGif) {
  // A folder of its own for temporary files, so that anything left over can be seen.
  const std::string spool = dir.file("spool");
  ASSERT_EQ(run("mkdir " + spool), 0);
  const struct {
    const char* what;
    const char* source;  // a netpbm pipeline writing the input
    const char* input;
  } kInputs[] = {
      {"2 colours", "pgmnoise -randomseed=1 45 31 | pgmtopbm -threshold", "in.pbm"},
      {"256 greys", "pgmnoise -randomseed=2 45 31", "in.pgm"},
      {"16 colours", "ppmpat -camo -randomseed=3 45 31 | pnmquant 16 | ppmtogif", "in.gif"},
  };
  for (const auto& in : kInputs) {
    // The shell leaves the dollar sign alone because a blank follows it.
    for (const char* type : {"-g", "-g1", "-g10 -$", "-g11"}) {
      SCOPED_TRACE(std::string(in.what) + " " + type);
      const std::string input = dir.file(in.input), output = dir.file("out.gif");
      ASSERT_EQ(run(std::string(in.source) + " > " + input + " 2>/dev/null"), 0);
      // TMP is set for this one command, after the change of folder, which is why the korvos2()
      // helper is not used.
      ASSERT_EQ(run("cd " + dir.file("") + " && TMP=" + spool + " " + KORVOS2_BIN + " -Q -o " + type + " " +
                    in.input + " out.gif 2>" + log),
                0)
          << log_text();
      // ppmtoppm reads only PNM, so a GIF input goes through giftopnm instead.
      const RgbImage expected = std::string(in.input) == "in.gif" ? giftopnm_image(input, 1, dir.file("ref"))
                                                                   : pnm(input);
      std::string warnings;
      EXPECT_EQ(giftopnm_image(output, 1, dir.file("out"), &warnings).rgb, expected.rgb);
      // The pixels may be right although giftopnm complained about the file, so its warnings are
      // checked as well.
      EXPECT_EQ(warnings, "");
      // ImageMagick serves as a second decoder, independent of giftopnm.
      EXPECT_EQ(test_support::magick_rgb(output, dir.file("im")).rgb, expected.rgb);
      EXPECT_EQ(run("test -z \"$(ls -A " + spool + ")\""), 0) << "temporary file left";
    }
  }
}

// The pages of an animation into one GIF with a delay and a loop count.
TEST_F(GifConvert, MultiPageOutput) {
  ASSERT_EQ(korvos2("-Q -U -g1 9 4 " + animation + " ---Umulti.gif"), 0) << log_text();
  const std::string multi = dir.file("multi.gif");
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(giftopnm_image(multi, page, dir.file("out")).rgb,
              giftopnm_image(animation, page, dir.file("ref")).rgb);
  }
  // Asked for only here, so the pixel comparison above has run before gifbuild is needed.
  REQUIRE_TOOLS("gifbuild");
  ASSERT_EQ(run("gifbuild -d " + multi + " > " + log), 0);
  const std::string dump = log_text();
  EXPECT_NE(dump.find("netscape loop 4"), std::string::npos);
  EXPECT_NE(dump.find("delay 9"), std::string::npos);
  EXPECT_NE(dump.find("image # 3"), std::string::npos);
  // Image 3 present and image 4 absent means that exactly three pages were written.
  EXPECT_EQ(dump.find("image # 4"), std::string::npos);
}

}  // namespace
