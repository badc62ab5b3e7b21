// Runs over several files and the file-name decisions of a run: batch
// reports and exit codes with and without --W, existing outputs, the same
// file as input and output, absolute and upper-case names, and --o.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli_test_support.h"
#include "netpbm_test_support.h"

using namespace cli_test;

namespace {

// Drives the whole program on small files in a scratch folder and judges a run by its exit status,
// its two output streams and the files it leaves. Inputs are made with netpbm, and converted
// pictures are compared by decoded samples, so a different encoding of the same picture passes.
// Files that must survive hold the text "keep" or are compared with their earlier bytes. The
// program is started inside the scratch folder, which is why its messages show bare relative
// names.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("ppmmake", "pgmramp", "pnmtoplainpnm");}

  Outcome korvos2(const std::string& arguments) {
    return run_program(scratch, scratch.file(""), arguments);
  }
  // The redirection binds to the last command of a pipeline, so a command with '|' still writes
  // its final result to `name`. A failed ASSERT leaves only this helper, not the calling test.
  void netpbm(const std::string& command, const std::string& name) {
    ASSERT_EQ(module_test::run(command + " > '" + scratch.file(name) + "' 2>/dev/null"), 0);
  }
  // Both files decode to the same samples with netpbm.
  void expect_same_image(const std::string& expected, const std::string& actual) {
    // The work files start with a dot so that the tests that count leftover files can pass over
    // them.
    module_test::PlainImage a = module_test::netpbm_plain(scratch.file(expected), scratch.file(".a"), true);
    module_test::PlainImage b = module_test::netpbm_plain(scratch.file(actual), scratch.file(".b"), true);
    ASSERT_TRUE(a.ok && b.ok) << expected << " / " << actual;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.samples, b.samples);
  }
  // A folder with two good inputs, one that is no image and one whose
  // output already exists.
  void make_batch() {
    netpbm("ppmmake rgb:ff/00/00 4 3", "a.ppm");
    // pgmramp writes a PGM, so this input's content does not match its .ppm name.
    netpbm("pgmramp -lr 5 2", "b.ppm");
    write_text(scratch.file("c.ppm"), "not an image\n");
    netpbm("ppmmake rgb:00/00/ff 2 2", "d.ppm");
    ASSERT_EQ(module_test::run("mkdir " + scratch.file("out")), 0);
    write_text(scratch.file("out/d.pnm"), "keep\n");
  }

  ScratchDir scratch;
};

TEST_F(BatchTest, WarningsListTheProblemFilesAndGoOn) {
  make_batch();
  // The pattern is quoted to keep the shell from expanding it; the program has to match the names
  // itself.
  Outcome run = korvos2("-k --W '*.ppm' out");
  EXPECT_EQ(run.status, 1) << run.err;
  // The summary on standard output is compared as a whole, so an extra or repeated name fails the
  // test. The message for each file goes to standard error. Status 1 marks a finished run with
  // problems, against 255 for one that was broken off.
  EXPECT_EQ(run.out,
            "\nThese input files could not be identified and hence were not processed:\n"
            "c.ppm\n"
            "\nThese files already existed and were not overwritten:\n"
            "out/d.pnm\n");
  EXPECT_TRUE(contains(run.err, "Cannot identify file c.ppm as a valid image file -- skipping.\n"));
  EXPECT_TRUE(contains(run.err, "File out/d.pnm already exists -- skipping (re-run with -o to overwrite).\n"));
  expect_same_image("a.ppm", "out/a.pnm");
  expect_same_image("b.ppm", "out/b.pnm");
  EXPECT_EQ(text_of(scratch.file("out/d.pnm")), "keep\n");
}

TEST_F(BatchTest, WithoutWarningsTheFirstProblemEndsTheRun) {
  make_batch();
  Outcome run = korvos2("-k '*.ppm' out");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(contains(run.err, "Cannot identify file c.ppm as a valid image file.\n")) << run.err;
  // a.ppm comes before c.ppm, so its output is already written when the run ends, and it is kept.
  expect_same_image("a.ppm", "out/a.pnm");
  EXPECT_FALSE(std::filesystem::exists(scratch.file("out/c.pnm")));
  EXPECT_EQ(text_of(scratch.file("out/d.pnm")), "keep\n");
}

TEST_F(BatchTest, OverwriteReplacesTheExistingOutputs) {
  make_batch();
  // Without --W the unidentifiable c.ppm would end the run with 255 before d.ppm was reached.
  module_test::run("rm " + scratch.file("c.ppm"));
  Outcome run = korvos2("-Q -k -o '*.ppm' out");
  EXPECT_EQ(run.status, 0) << run.err;
  // The old out/d.pnm was plain text, so decoding to the blue picture proves that it was replaced.
  expect_same_image("d.ppm", "out/d.pnm");
}

TEST_F(BatchTest, MissingFilesAreListedOnceEvenWithPages) {
  // A skipped file ends its page loop instead of being probed for every
  // page up to 32767.
  Outcome run = korvos2("-Q -k -U -- --W gone.ppm lost.ppm");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "\nThese input files were missing and hence were not processed:\n"
            "gone.ppm\nlost.ppm\n");
}

// Each input has a single colour of its own, so a palette with three entries can only come from
// looking at all three files. The entries are searched for one by one because their order is not
// fixed here.
TEST_F(BatchTest, MultiImagePaletteIsChosenOverAllInputs) {
  netpbm("ppmmake rgb:ff/00/00 4 4", "r.ppm");
  netpbm("ppmmake rgb:00/ff/00 2 3", "g.ppm");
  netpbm("ppmmake rgb:00/00/ff 3 2", "b.ppm");
  Outcome run = korvos2("-Q -L all -- r.ppm g.ppm b.ppm");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string palette = text_of(scratch.file("all.pal"));
  // rfind with position 0 can match only at the start, which makes this a prefix test: the header
  // followed by a count of 3.
  EXPECT_EQ(palette.rfind("PAL\n3\n", 0), 0u) << palette;
  for (const char* entry : {"255   0   0\n", "  0 255   0\n", "  0   0 255\n"})
    EXPECT_TRUE(contains(palette, entry)) << entry << " in " << palette;
  // The second run would give a one-colour palette, so the unchanged text below shows that the
  // refusal came before any write.
  Outcome again = korvos2("-L all -- r.ppm");
  EXPECT_EQ(again.status, 255);
  EXPECT_TRUE(contains(again.err, "File all.pal already exists;  re-run with -o to overwrite\n"));
  EXPECT_EQ(text_of(scratch.file("all.pal")), palette);
}

TEST_F(BatchTest, ExistingOutputIsRefusedWithoutOverwrite) {
  netpbm("ppmmake rgb:10/20/30 3 3", "in.ppm");
  write_text(scratch.file("in.pnm"), "keep\n");
  Outcome run = korvos2("-k in.ppm");
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(contains(run.err, "File in.pnm already exists;  re-run with -o to overwrite\n"));
  EXPECT_EQ(text_of(scratch.file("in.pnm")), "keep\n");
  // A name taken by a link to nowhere is not written through either.
  std::filesystem::create_symlink("made.pnm", scratch.file("link.pnm"));
  Outcome link = korvos2("-k in.ppm link.pnm");
  EXPECT_EQ(link.status, 255);
  EXPECT_TRUE(contains(link.err, "File link.pnm already exists;  re-run with -o to overwrite\n"));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("made.pnm")));
}

TEST_F(BatchTest, AbsolutePathsAndUpperCaseNames) {
  netpbm("pgmramp -lr 8 4", "G.PGM");
  Outcome run = korvos2("-Q -k " + scratch.file("G.PGM") + " " + scratch.file("OUT.PNM"));
  EXPECT_EQ(run.status, 0) << run.err;
  expect_same_image("G.PGM", "OUT.PNM");
  // A derived name keeps the case of the input's name.
  Outcome derived = korvos2("-Q -k " + scratch.file("G.PGM"));
  EXPECT_EQ(derived.status, 0) << derived.err;
  expect_same_image("G.PGM", "G.pnm");
  // The run above left G.pnm behind, so -o is needed for this one to succeed.
  Outcome pattern = korvos2("-Q -k -o '" + scratch.file("*.PGM") + "'");
  EXPECT_EQ(pattern.status, 0) << pattern.err;
}

TEST_F(BatchTest, ALinkToTheInputIsTheSameFile) {
  netpbm("pgmramp -lr 8 4", "in.pgm");
  const module_test::Bytes before = read_file(scratch.file("in.pgm"));
  std::filesystem::create_symlink("in.pgm", scratch.file("link.pnm"));
  // -o permits overwriting, so the refusal must come from recognising that both names lead to one
  // file. Writing through the link would destroy the input.
  Outcome run = korvos2("-k -o in.pgm link.pnm");
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(contains(run.err, message_text(MsgSameInputAndOutput))) << run.err;
  EXPECT_EQ(read_file(scratch.file("in.pgm")), before);
  // No output name is given, and the one the program arrives at is the input itself, so the same
  // refusal applies.
  Outcome kept = korvos2("-k -o -. in.pgm");
  EXPECT_EQ(kept.status, 255);
  EXPECT_TRUE(contains(kept.err, message_text(MsgSameInputAndOutput)));
}

TEST_F(BatchTest, ReplaceInputKeepsItsNameAndMode) {
  // The input is a plain-text PGM on purpose: its replacement is binary, so the change shows in
  // the second byte of the file, '2' before and '5' after.
  netpbm("pgmramp -lr 6 3 | pnmtoplainpnm", "plain.pgm");
  // A mode of 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
  // replacement that lost the mode would be noticed.
  ASSERT_EQ(chmod(scratch.file("plain.pgm").c_str(), 0640), 0);
  netpbm("pgmramp -lr 6 3", "reference.pgm");
  ASSERT_EQ(module_test::run("mkdir " + scratch.file("tmp")), 0);
  Outcome run = run_program(scratch, scratch.file(""), "-Q --o -k plain.pgm",
                            "TMP=" + scratch.file("tmp"));
  EXPECT_EQ(run.status, 0) << run.err;
  const module_test::Bytes replaced = read_file(scratch.file("plain.pgm"));
  ASSERT_GE(replaced.size(), 2u);
  EXPECT_EQ(replaced[1], '5');  // now binary
  expect_same_image("reference.pgm", "plain.pgm");
  struct stat info;
  ASSERT_EQ(stat(scratch.file("plain.pgm").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Nothing else is left behind.
  int files = 0;
  // Looks at the top level only. Names with a leading dot belong to the test helpers, such as .a
  // and .b from the picture comparison.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.file("")))
    if (entry.path().filename().string()[0] != '.') ++files;
  EXPECT_EQ(files, 3);  // plain.pgm, reference.pgm, tmp
  EXPECT_TRUE(std::filesystem::is_empty(scratch.file("tmp")));
}

TEST_F(BatchTest, ReplaceInputLeavesAnUnreadableInputAlone) {
  // The text starts with the magic of a binary PGM but has no valid size after it, so the run
  // fails on the content and not because the file is missing.
  write_text(scratch.file("bad.pgm"), "P5 garbage");
  Outcome run = korvos2("-Q --o -k bad.pgm");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(text_of(scratch.file("bad.pgm")), "P5 garbage");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.file("")))
    if (entry.path().filename().string()[0] != '.') ++files;
  // Only bad.pgm may remain; a half-written replacement would raise the count.
  EXPECT_EQ(files, 1);
}

}  // namespace
