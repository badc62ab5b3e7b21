// CALS against ImageMagick: our file of a PBM is byte for byte what
// `convert -density 300 cals:` writes and reads back through convert; we
// read convert's files with their density; the records the reader needs.
#include <gtest/gtest.h>

#include <string>

#include "docfax_test_support.h"
#include "formats/print/cals.h"

using namespace docfax_test;

namespace {

// Exercises CALS support at two levels: through the korvos2 command line, and by calling
// calsModule directly to identify, read and write. The tests treat a CALS file as 128-byte text
// records padded with blanks, sixteen of them ahead of the coded rows, so a test can patch or cut
// a good file at known offsets. Input pictures come from netpbm commands, and convert supplies the
// reference files and reads ours back. The steps of a test share names in one folder, so they have
// to run in the order written.
class Cals : public DocFaxTest {
 protected:
  void SetUp() override {
    DocFaxTest::SetUp();
    REQUIRE_TOOLS(kTools, module_test::kImageMagick);
  }
  int convert(const std::string& arguments) const { return sh(std::string(module_test::kImageMagick) + " " + arguments); }
};

// Record `index` (0 to 15) of a CALS file, blanks and all.
std::string record(const Bytes& file, int index) {
  // Record 9, for example, is bytes 1152 to 1279. The file must hold at least 128 * (index + 1)
  // bytes, because the iterators are not checked.
  return std::string(file.begin() + 128 * index, file.begin() + 128 * (index + 1));
}

TEST_F(Cals, OurFilesAreImageMagicksAndReadBackThroughIt) {
  // The widths 333 and 9 are not multiples of 8, so their rows end in a partly used byte; 1000
  // fills its 125 bytes exactly.
  for (const char* source : {"pgmnoise 333 217 -randomseed=3 | pgmtopbm -fs", "pbmmake -gray 9 4",
                             "pgmnoise 1000 3 -randomseed=9 | pgmtopbm -threshold"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    ASSERT_EQ(korvos2("--c in.pbm ours.cal"), 0) << log();
    // The density has to be given here because our writer falls back to 300 for a source without a
    // resolution, and the header is part of the byte comparison.
    ASSERT_EQ(convert("in.pbm -density 300 cals:ref.cal"), 0);
    EXPECT_EQ(read_file(file("ours.cal")), read_file(file("ref.cal")));
    ASSERT_EQ(convert("ours.cal back.pbm"), 0);
    EXPECT_EQ(pnm("back.pbm").samples, pnm("in.pbm").samples);
  }
}

TEST_F(Cals, ImageMagicksFilesReadWithTheirDensity) {
  ASSERT_EQ(sh("pgmnoise 250 120 -randomseed=6 | pgmtopbm -fs > in.pbm"), 0);
  ASSERT_EQ(convert("in.pbm -density 200 cals:ref.cal"), 0);
  Bytes respelled = read_file(file("ref.cal"));
  // Record 9 holds the density. Asserting its text first makes sure the patch below replaces that
  // record and not a neighbour.
  const std::string density = record(respelled, 9);
  ASSERT_EQ(density.substr(0, 14), "rdensty: 0200 ");
  // The 14 characters of text and 114 blanks make exactly 128, so the records behind this one keep
  // their offsets.
  const std::string other = std::string("rdensity: 0200") + std::string(114, ' ');
  std::copy(other.begin(), other.end(), respelled.begin() + 128 * 9);
  write_file(file("respelled.cal"), respelled);
  for (const char* name : {"ref.cal", "respelled.cal"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(calsModule.identify(file(name).c_str()), 1);
    const ModulePage page = read_with(calsModule, file(name));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, 250);
    EXPECT_EQ(page.height, 120);
    EXPECT_EQ(page.xres, 200);
    EXPECT_EQ(page.yres, 200);
    EXPECT_EQ(page.ink, pnm("in.pbm").samples);
  }
}

TEST_F(Cals, RecordsTheReaderNeeds) {
  ASSERT_EQ(sh("pbmmake -gray 40 20 > in.pbm"), 0);
  ASSERT_EQ(convert("in.pbm cals:ref.cal"), 0);
  const Bytes ref = read_file(file("ref.cal"));
  // Works on a copy of ref, so the cases stay independent of each other. The text is padded to a
  // full record, which removes whatever the old record said.
  auto with_record = [&](int index, const std::string& text) {
    Bytes file = ref;
    std::string padded = text;
    padded.resize(128, ' ');
    std::copy(padded.begin(), padded.end(), file.begin() + 128 * index);
    return file;
  };
  // Records 6, 8 and 9 carry raster type, size and density. Losing one of them means the file is
  // no raster image, while a bad size or missing data is a reading error. The cut at 1500 bytes
  // still leaves eleven whole records (1408 bytes), so those three are present and the reading
  // error is the one expected.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"raster type 2", with_record(6, "rtype: 2"), "only type 1 rasters are supported in CALS files\n"},
      {"no raster type", with_record(6, "rorient: 000,270"), "CALS file is not a raster image\n"},
      {"no size", with_record(8, "notes: NONE"), "CALS file is not a raster image\n"},
      {"no density", with_record(9, "rdens: 0200"), "CALS file is not a raster image\n"},
      {"a size without its height", with_record(8, "rpelcnt: 000040"), "Error reading CALS file.\n"},
      {"a width of 0", with_record(8, "rpelcnt: 000000,000020"), "Error reading CALS file.\n"},
      {"a negative height", with_record(8, "rpelcnt: 000040,-00020"), "Error reading CALS file.\n"},
      {"no coded rows", Bytes(ref.begin(), ref.begin() + 2048), "Error reading CALS file.\n"},
      {"records cut short", Bytes(ref.begin(), ref.begin() + 1500), "Error reading CALS file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("bad.cal"), c.file);
    const ModulePage page = read_with(calsModule, file("bad.cal"));
    EXPECT_FALSE(page.ok);
    EXPECT_EQ(page.message, c.message);
  }
}

TEST_F(Cals, DensityIsTheResolutionOr300) {
  // One byte per pixel, 8 by 2; the content does not matter here, only the header.
  const Bytes white(8 * 2, 0);
  // Zero and negative resolutions fall back to 300. The number is padded to four digits but not
  // cut to four, as 12000 shows.
  for (const auto& [dpi, text] : {std::pair{150, "rdensty: 0150"}, std::pair{0, "rdensty: 0300"},
                                  std::pair{-2, "rdensty: 0300"}, std::pair{12000, "rdensty: 12000"}}) {
    SCOPED_TRACE(dpi);
    ASSERT_TRUE(write_with(calsModule, file("d.cal"), 8, 2, kWhiteFirst, white, dpi));
    const Bytes out = read_file(file("d.cal"));
    EXPECT_EQ(record(out, 9), text + std::string(128 - std::string(text).size(), ' '));
    EXPECT_EQ(read_with(calsModule, file("d.cal")).xres, dpi > 0 ? dpi : 300);
  }
}

}  // namespace
