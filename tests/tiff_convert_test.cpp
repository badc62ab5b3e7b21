// TIFF end to end through korvos2: pages of a two-page file by -Z and -U
// (plain and through the spooled pass), a page past the end, and pages
// appended with ---U, each compared with tifftopnm's decoding.
#include <gtest/gtest.h>

#include "tiff_module_test_support.h"

using namespace module_test;

namespace {

// Builds one two-page TIFF from a 67 by 45 colour image and a 131 by 77 bilevel one, so that a
// wrong page cannot pass for the right one. The tests run korvos2 inside the scratch folder, where
// its relative output names land, and compare RGB bytes exactly with the source images. Each
// korvos2 run overwrites the log, so its text has to be read before the next run.
class TiffConvert : public RasterTest {
 protected:
  TiffConvert() : RasterTest({"tiffcp", "tifftopnm", "pnmtotiff", "ppmpat", "pgmramp", "giftopnm"}) {}
  void SetUp() override {
    RasterTest::SetUp();
    // A skip inside the base SetUp returns from that function only; without this check the
    // commands below would run without their tools.
    if (IsSkipped()) return;
    colour = make("ppmpat -gingham3 -randomseed=4 67 45", "colour.ppm");
    bilevel = make("pgmramp -diag 131 77 | pgmtopbm -fs", "bilevel.pbm");
    ASSERT_EQ(run("pnmtotiff -truecolor " + colour + " > " + dir.file("a.tif") + " 2>/dev/null"), 0);
    ASSERT_EQ(run("pnmtotiff -miniswhite " + bilevel + " > " + dir.file("b0.tif") + " 2>/dev/null"), 0);
    // Group 4 holds bilevel data only, so this page is compressed by itself; the join below
    // recompresses both pages as LZW, colour first.
    ASSERT_EQ(run("tiffcp -c g4 " + dir.file("b0.tif") + " " + dir.file("b.tif")), 0);
    two = dir.file("two.tif");
    ASSERT_EQ(run("tiffcp -c lzw " + dir.file("a.tif") + " " + dir.file("b.tif") + " " + two), 0);
  }
  // Exit status, run in the scratch folder; standard error goes to the log.
  int korvos2_in_dir(const std::string& arguments) {
    return run("cd " + dir.file("") + " && " + KORVOS2_BIN + " -o " + arguments + " >/dev/null 2>" + log);
  }
  std::string log_text() {
    const Bytes text = read_file(log);
    return std::string(text.begin(), text.end());
  }
  std::string colour, bilevel, two;
  std::string log = dir.file("log.txt");
};

TEST_F(TiffConvert, SecondPageByNumberAndByThePageLoop) {
  const RgbImage second = reference("cat " + bilevel), first = reference("cat " + colour);
  ASSERT_EQ(korvos2_in_dir("-Z 2 -k " + two + " p2.pnm"), 0) << log_text();
  EXPECT_TRUE(reference("cat " + dir.file("p2.pnm")).rgb == second.rgb);
  ASSERT_EQ(korvos2_in_dir("-U -k " + two + " page.pnm"), 0) << log_text();
  EXPECT_NE(log_text().find("pages 1 to 2 converted"), std::string::npos) << log_text();
  EXPECT_TRUE(reference("cat " + dir.file("page.001")).rgb == first.rgb);
  EXPECT_TRUE(reference("cat " + dir.file("page.002")).rgb == second.rgb);
  EXPECT_NE(run("test -e " + dir.file("page.003")), 0);
  // The spooled pass (a palette chosen for GIF) between held pages.
  ASSERT_EQ(korvos2_in_dir("-U 2 0 -g " + two + " spool.gif"), 0) << log_text();
  // The suffix is the page's number in the input, not a count of files written: starting at page 2
  // gives .002. Two colours fit a GIF palette, so an exact match is fair.
  EXPECT_TRUE(reference("giftopnm " + dir.file("spool.002")).rgb == second.rgb);
  ASSERT_EQ(korvos2_in_dir("-U -g " + two + " all.gif"), 0) << log_text();
  // Here page 2 follows page 1 in the same run, so anything left over from the colour page would
  // show.
  EXPECT_TRUE(reference("giftopnm " + dir.file("all.002")).rgb == second.rgb);
}

TEST_F(TiffConvert, PagePastTheEnd) {
  EXPECT_EQ(korvos2_in_dir("-Z 3 -k " + two + " p3.pnm"), 255);
  EXPECT_NE(log_text().find("Can't find specified page."), std::string::npos) << log_text();
  EXPECT_NE(run("test -e " + dir.file("p3.pnm")), 0);
  // Unlike -Z, a page loop that starts past the end succeeds and only reports that it converted
  // nothing.
  ASSERT_EQ(korvos2_in_dir("-U 3 -k " + two + " none.pnm"), 0) << log_text();
  EXPECT_NE(log_text().find("no pages converted"), std::string::npos) << log_text();
}

TEST_F(TiffConvert, MultiPageOutputAppendsEachInput) {
  ASSERT_EQ(run("mkdir " + dir.file("in") + " && cp " + colour + " " + dir.file("in/1.ppm") + " && cp " + bilevel +
                " " + dir.file("in/2.pbm")),
            0);
  // The quotes keep the shell from expanding the pattern, so korvos2 receives it whole.
  ASSERT_EQ(korvos2_in_dir("-t ---U book.tif 'in/*'"), 0) << log_text();
  const std::string book = dir.file("book.tif");
  TIFF* tif = TIFFOpen(book.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 2u);
  TIFFClose(tif);
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    // tiffcp counts pages from 0 in "file,N", so page 0 is the colour input and page 1 the bilevel
    // one.
    const RgbImage got = reference("tiffcp " + book + "," + std::to_string(page) + " " + dir.file("one.tif") +
                                   " && tifftopnm " + dir.file("one.tif"));
    EXPECT_TRUE(got.rgb == reference("cat " + (page ? bilevel : colour)).rgb);
  }
}

}  // namespace
