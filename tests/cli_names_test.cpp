// Names as long as Linux allows in every place the program holds one (input,
// output, output folder, TMP, -L palette, response file, wildcard pattern,
// page names), and the one limit beyond which a name is refused before any
// file is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli_test_support.h"

using namespace cli_test;
using test_support::long_folder;

namespace {

// Builds folders whose paths reach a chosen length, runs the program with such a path in one place
// at a time, and checks that the right file appears at the right name. The same tiny picture
// serves as input throughout, so a result can be compared with a fixed list of samples. The last
// test turns this round: with a name over the limit, the set of files before and after the run
// must be equal. Paths in the checks are absolute, while the program is started in the root folder
// and may be given relative ones.
struct Image {
  int width = 0, height = 0, channels = 0;
  test_support::Bytes pixels;
};

// Four different pixels, so swapped rows, columns or channels would show in the comparison.
const std::string kPicture = "P3 2 2 255  10 20 30  40 50 60  70 80 90  250 0 5\n";

// SetUp leaves in.ppm in the root folder, so a case that tests another place can name its input
// briefly.
class LongNames : public ::testing::Test {
 protected:
  void SetUp() override { write_text(root + "in.ppm", kPicture); }

  Outcome korvos2(const std::string& arguments, const std::string& environment = "") {
    return run_program(scratch, root, arguments, environment);
  }
  // A folder whose name, with '/' and `leaf` behind it, is `length` long.
  std::string folder_for(const std::string& tag, size_t length, const std::string& leaf) {
    // For a length of 300 and the leaf in.ppm, the folder is 293 characters long; the '/' and the
    // 6 of the leaf bring the full path to 300.
    return long_folder(root + tag, length - 1 - leaf.size());
  }
  // `path` holds the picture of in.ppm, as a binary PNM.
  void expect_picture(const std::string& path) {
    Image image;
    ASSERT_TRUE(test_support::read_pnm(path, image, false)) << path;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (test_support::Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 250, 0, 5}));
  }
  // Lists full paths through the whole tree. Folders are left out, so a new empty folder would not
  // show as a difference.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (!entry.is_directory()) names.insert(entry.path().string());
    return names;
  }

  ScratchDir scratch;
  // Initialised from scratch, so it must stay declared after it: members are set up in the order
  // of declaration.
  const std::string root = scratch.file("");
};

TEST_F(LongNames, EveryPlaceTakesAPathOfThreeHundredCharacters) {
  const std::string inputFolder = folder_for("input", 300, "in.ppm");
  write_text(inputFolder + "/in.ppm", kPicture);
  const std::string outputFolder = folder_for("output", 300, "out.pnm");
  // Here the folder alone is 300 long, so the path the program has to build, with /in.pnm added,
  // comes to 307.
  const std::string targetFolder = long_folder(root + "target", 300);
  const std::string paletteFolder = folder_for("palette", 300, "colours.pal");
  const std::string responseFolder = folder_for("response", 300, "words.rsp");
  write_text(responseFolder + "/words.rsp", "-Q -k in.ppm from-response.pnm\n");
  // The pattern itself is 300 long, but the name it matches is longer: 294 for the folder, one for
  // the '/' and 11 for matched.ppm make 306.
  const std::string patternFolder = folder_for("pattern", 300, "*.ppm");
  write_text(patternFolder + "/matched.ppm", kPicture);
  std::filesystem::create_directories(root + "batch");

  const struct {
    const char* place;
    std::string arguments;
    std::string written;
  } cases[] = {
      {"input", "-Q -k " + inputFolder + "/in.ppm from-input.pnm", root + "from-input.pnm"},
      {"output", "-Q -k in.ppm " + outputFolder + "/out.pnm", outputFolder + "/out.pnm"},
      {"output folder", "-Q -k in.ppm " + targetFolder, targetFolder + "/in.pnm"},
      {"response file", "@" + responseFolder + "/words.rsp", root + "from-response.pnm"},
      {"wildcard pattern", "-Q -k '" + patternFolder + "/*.ppm' batch/", root + "batch/matched.pnm"},
  };
  // The cases share the root folder but write to different names, so no run meets the output of an
  // earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const Outcome run = korvos2(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    expect_picture(c.written);
  }

  SCOPED_TRACE("-L palette file");
  const Outcome palette = korvos2("-Q -L " + paletteFolder + "/colours.pal in.ppm");
  EXPECT_EQ(palette.status, 0) << palette.err;
  EXPECT_EQ(text_of(paletteFolder + "/colours.pal").rfind("PAL", 0), 0u);
}

// The MacBinary copy of an input goes to TMP, and says where.
TEST_F(LongNames, TemporaryFilesGoToALongTmpFolder) {
  ASSERT_EQ(korvos2("-Q --t1 in.ppm wrapped.mac").status, 0);
  const std::string tmp = long_folder(root + "tmp", 300);
  // Run without -Q, unlike its neighbours, because the message about the temporary file is what
  // the test looks for.
  const Outcome run = korvos2("-k wrapped.mac out.pnm", "TMP=" + tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "opening temporary file: " + tmp + "/korvos2-")) << run.err;
  // The copy must be gone once the run ends, not just have been placed in the right folder.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // P4 is the magic of a binary bitmap: the picture read back from wrapped.mac has two levels, not
  // the colours of in.ppm.
  EXPECT_EQ(text_of(root + "out.pnm").rfind("P4", 0), 0u);
}

TEST_F(LongNames, PagesOfAMultiPageFileGetTheirNumbersInALongFolder) {
  const std::string folder = long_folder(root + "pages", 250);
  std::filesystem::create_directories(root + "src");
  write_text(root + "src/a.ppm", kPicture);
  write_text(root + "src/b.ppm", kPicture);
  // Both inputs go into one GIF, which gives it exactly two pages to split again.
  ASSERT_EQ(korvos2("-Q -g ---U " + folder + "/all.gif 'src/*.ppm'").status, 0);
  const Outcome run = korvos2("-Q -U -k " + folder + "/all.gif " + folder + "/page.pnm");
  EXPECT_EQ(run.status, 0) << run.err;
  // The page number takes the place of the extension, so page.pnm becomes page.001 and page.002,
  // 259 characters with the folder.
  for (const char* page : {"/page.001", "/page.002"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(text_of(folder + page).rfind("P6", 0), 0u);
  }
  // The run must stop after the last page instead of writing one more.
  EXPECT_FALSE(std::filesystem::exists(folder + "/page.003"));
}

// A name of kNameSize bytes or more ends the run with message 25 before
// anything is written.
TEST_F(LongNames, ANameBeyondThePathLimitIsRefusedBeforeAnythingIsWritten) {
  // Exactly kNameSize characters, the shortest name that is refused, so the check is tested at its
  // edge.
  const std::string tooLong(kNameSize, 'n');
  write_text(root + "words.rsp", "-k in.ppm " + tooLong + "\n");
  const struct {
    const char* place;
    std::string arguments;
  } cases[] = {
      {"input", "-k " + tooLong},
      {"output", "-k in.ppm " + tooLong},
      {"-L palette file", "-L " + tooLong + " in.ppm"},
      {"-C option value", "-C " + tooLong + " -k in.ppm out.pnm"},
      {"response-file word", "@words.rsp"},
  };
  // Taken after words.rsp is written and before the first run, so the set holds just the test's
  // own inputs.
  const std::set<std::string> before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const Outcome run = korvos2("-Q " + c.arguments);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(contains(run.err, message_text(MsgFileNameTooLong))) << run.err;
    std::set<std::string> after = files();
    // These two hold the captured output of the run. They are the harness's files, not the
    // program's, and are absent from the first set.
    after.erase(root + ".stdout");
    after.erase(root + ".stderr");
    EXPECT_EQ(after, before);
  }
}

}  // namespace
