// The program as a user meets it: the banner, usage and help pages, the
// option errors with their exit codes, -Q, the KORVANE variable, response
// files and the limit on the length of a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.h"

using namespace cli_test;

namespace {

// Runs the built program through a shell and compares its exit status, standard output and
// standard error with the texts a user should see. Each test has its own scratch folder, which is
// also the working directory of the run, so inputs are written there first and outputs are looked
// for there afterwards. Expected texts come from message_text or are spelled out in the test. Help
// pages, credits and errors end with 255, finished conversions with 0. Without -Q the banner comes
// first on standard error.
const std::string kBanner = "Image Korvane/OS2 (v1.9.1)\n";

class RunTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  // Initialised by a call on scratch, so it has to stay declared after it.
  std::string folder = scratch.file("");
  // The arguments are pasted into a shell command line, so callers must quote words with
  // characters such as ? or > that the shell would act on.
  Outcome korvos2(const std::string& arguments, const std::string& environment = "") {
    return run_program(scratch, folder, arguments, environment);
  }
};

TEST_F(RunTest, BareCommandLinePrintsBannerAndUsage) {
  Outcome run = korvos2("");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, kBanner + message_text(MsgUsage));
  EXPECT_EQ(run.out, "");
}

TEST_F(RunTest, HelpPagesGoToStandardOutput) {
  struct Case {
    const char* option;
    MessageId page;
  };
  // The page number may be attached or a separate word, and h may follow another letter in the
  // same word (-bh4). No number, 0 and 7 all lead to the index.
  const Case cases[] = {{"-h", MsgHelpIndex},         {"-h 0", MsgHelpIndex},
                        {"-h1", MsgHelpGeneral},      {"-h 2", MsgHelpFormatsAToL},
                        {"-h3", MsgHelpFormatsMToZ},  {"-h 4", MsgHelpColour},
                        {"-h5", MsgHelpScaling},      {"-h7", MsgHelpIndex},
                        {"-bh4", MsgHelpColour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Outcome run = korvos2(c.option);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, std::string(message_text(c.page)) + "\n");
    EXPECT_EQ(run.err, kBanner);  // once, by -h itself
  }
}

TEST_F(RunTest, QuestionMarkPrintsBannerAndCredits) {
  // The quotes stop the shell from taking ? as a file name pattern.
  Outcome run = korvos2("'-?'");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err.find("Internal Error"), std::string::npos);
  // A backward search from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(run.err.rfind(kBanner, 0), 0u);
  const std::string rest = run.err.substr(kBanner.size());
  EXPECT_TRUE(rest == message_text(MsgCreditProgram) || rest == message_text(MsgCreditDesign)) << rest;
}

TEST_F(RunTest, NoOutputOptionListsTheOutputOptions) {
  // The input exists, so the lack of an output option is all that is left to complain about.
  write_text(scratch.file("in.ppm"), "P3 1 1 255 0 0 0\n");
  Outcome run = korvos2("in.ppm");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, std::string(message_text(MsgOutputOptionList)) + "\n");
  EXPECT_EQ(run.err, kBanner);
}

TEST_F(RunTest, OptionErrorsEndTheRunWithTheirMessage) {
  struct Case {
    const char* arguments;
    std::string err;
  };
  // No in.ppm is written for these runs, so the option errors must come before the input is looked
  // for. Offset 16 with 16 colours shows that equality is already refused, and 68 lies within 1 to
  // 80 yet has no format behind it.
  const Case cases[] = {
      {"-r -a in.ppm", "Specifying two output types is not allowed (-r and -a)\n"},
      {"--w -t in.ppm", "Specifying two output types is not allowed (--w and -t)\n"},
      {"-r -bK7 in.ppm", "Specifying two output types is not allowed (-r and -K)\n"},
      {"-r '-!' in.ppm", "Illegal option: '-!'\n"},
      {"-r -x -c 16 16 in.ppm",
       "Option -c: the palette offset must be less than the number of colours\n"},
      {"-r -= 68 in.ppm", "There is no input format number 68 (-= takes 1 to 80).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = korvos2(c.arguments);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, kBanner + c.err);
  }
}

TEST_F(RunTest, QuietOnceDropsTheBannerTwiceEverything) {
  write_text(scratch.file("in.ppm"), "P3 1 1 255 0 0 0\n");
  // A single -Q also silences the reading and writing lines that a conversion otherwise prints.
  Outcome once = korvos2("-Q -k in.ppm out.pnm");
  EXPECT_EQ(once.status, 0);
  EXPECT_EQ(once.err, "");
  Outcome error = korvos2("-Q -r -a in.ppm");
  EXPECT_EQ(error.status, 255);
  EXPECT_EQ(error.err, "Specifying two output types is not allowed (-r and -a)\n");
  // The second -Q hides the error text too, but the status stays 255, so a calling script can
  // still tell.
  Outcome silent = korvos2("-Q -Q -r -a in.ppm");
  EXPECT_EQ(silent.status, 255);
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(silent.out, "");
}

TEST_F(RunTest, KorvaneVariableWithAnIllegalCharacter) {
  Outcome run = korvos2("-r in.ppm", "KORVANE=cz");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, kBanner + "Illegal option in KORVANE environment variable: 'z'\n");
  // The lower-case name is read as well, though the message keeps the upper-case one; the digits
  // pass and w is reported.
  Outcome lower = korvos2("-r in.ppm", "korvane=1280w");
  EXPECT_EQ(lower.err, kBanner + "Illegal option in KORVANE environment variable: 'w'\n");
}

TEST_F(RunTest, ResponseFileNamesTheWholeConversion) {
  write_text(scratch.file("in.ppm"), "P3 2 1 255 0 0 0 255 255 255\n");
  write_text(scratch.file("args"), "# convert to a portable bitmap\n-k -Q  # quietly\nin.ppm out.pnm\n");
  Outcome run = korvos2("@args");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The length 6 is given because the pixel bytes start with zeros, where a plain C string would
  // end.
  EXPECT_EQ(text_of(scratch.file("out.pnm")), "P6\n2 1\n255\n" + std::string("\0\0\0\xff\xff\xff", 6));
}

TEST_F(RunTest, GreaterThanReopensStandardOutput) {
  // Quoted, so the program and not the shell handles the >; the shell's own capture of standard
  // output then stays empty.
  Outcome run = korvos2("'>help.txt' -h 3");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(text_of(scratch.file("help.txt")), std::string(message_text(MsgHelpFormatsMToZ)) + "\n");
}

TEST_F(RunTest, NamesJustShortOfThePathLimitWorkLongerAreRefused) {
  // "/p.ppm" has 6 characters, so this path is kNameSize - 1 long, one short of the limit; the
  // next is exactly kNameSize.
  const std::string longest = test_support::long_folder(folder + "a", kNameSize - 1 - 6) + "/p.ppm";
  const std::string tooLong = test_support::long_folder(folder + "b", kNameSize - 6) + "/p.ppm";
  ASSERT_EQ(longest.size(), size_t(kNameSize - 1));
  ASSERT_EQ(tooLong.size(), size_t(kNameSize));
  write_text(longest, "P3 1 1 255 9 9 9\n");
  Outcome ok = korvos2("-Q -k " + longest);
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The output takes the input's base name but lands in the working directory, not beside the
  // input.
  EXPECT_FALSE(read_file(scratch.file("p.pnm")).empty());
  Outcome refused = korvos2("-Q -o -k " + tooLong);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, message_text(MsgFileNameTooLong));
}

// A file name is only ever an argument of a message, never its template.
TEST_F(RunTest, NamesWithPercentSignsArePrintedAsTheyAre) {
  // Used as a template, this name would make a printf-style call fetch arguments that were never
  // passed.
  Outcome missing = korvos2("-k '%s%n%d.ppm'");
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err, kBanner + "File %s%n%d.ppm does not exist.\n\n");
  write_text(scratch.file("%s%n.ppm"), "P3 1 1 255 9 9 9\n");
  Outcome converted = korvos2("-k '%s%n.ppm' '%x%n.pnm'");
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_TRUE(contains(converted.err, "Reading Portable BitMap (PBM) file %s%n.ppm\n"
                                      "Writing Portable BitMap (PBM) file %x%n.pnm\n"));
  EXPECT_FALSE(read_file(scratch.file("%x%n.pnm")).empty());
}

TEST_F(RunTest, JoinedOutputNamesThatDoNotFitAreRefused) {
  // The folder and the name fit one by one but not together.
  const std::string sub = test_support::long_folder(folder + "d", kNameSize - 30);
  // With the slash the joined path has kNameSize - 30 + 1 + 34 characters, 5 more than kNameSize.
  const std::string name = std::string(30, 'n') + ".ppm";
  write_text(scratch.file(name), "P3 1 1 255 9 9 9\n");
  Outcome run = korvos2("-Q -k " + name + " " + sub);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, std::string("\n") + message_text(MsgFileNameTooLong));
}

}  // namespace
