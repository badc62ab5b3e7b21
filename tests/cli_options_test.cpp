// The option parser and the command-line step, run in the test process:
// what each option word sets, the value readers, packed letters, response
// files, wildcard names and the checks of the combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "format.h"

using namespace cli_test;

namespace {

// Walks the linked queue from its head and copies each name into a string of its own, so the
// result stays usable after the queue changes. A null head gives an empty vector. Queue order is
// kept, so comparing with an expected vector checks the order as well as the names.
std::vector<std::string> queued_names() {
  std::vector<std::string> names;
  for (const NameNode* node = inputNameQueue; node != nullptr; node = node->next)
    names.push_back(node->name);
  return names;
}

// One row of the settings table. The label only names the row in a failure trace; `check` captures
// nothing and reads the parser's global settings, so it has to run right after the parse of
// `words` and before another parse.
struct SettingCase {
  const char* label;
  std::vector<std::string> words;
  std::function<void()> check;
};

// The parser leaves its results in globals, so the state is reset after each test, also when an
// expectation failed. Tests that parse several times rely on each parse starting from the defaults
// as well: the "--j a" row expects quality 0 directly after a row that set 75.
class OptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_command_line_state(); }
};

TEST_F(OptionsTest, OptionWordsSetTheirSettings) {
  const std::vector<SettingCase> cases = {
      {"-t 3", {"-t", "3", "in.x"}, [] {
         // The separate word "3" is consumed as the option's value, which leaves "in.x" as the
         // input name.
         EXPECT_EQ(outputFormat, FormatTiff);
         EXPECT_EQ(outputType, 3);
         EXPECT_STREQ(inputFileName, "in.x");
       }},
      {"-t3", {"-t3", "in.x"}, [] {
         EXPECT_EQ(outputFormat, FormatTiff);
         EXPECT_EQ(outputType, 3);
       }},
      {"-t name", {"-t", "in.x"}, [] {
         // Without a number the type falls back to 1, and the following word is left over as the
         // input name.
         EXPECT_EQ(outputType, 1);
         EXPECT_STREQ(inputFileName, "in.x");
       }},
      // A word that merely begins with digits is a file name, not a value.
      {"-t 2020.gif", {"-t", "2020.gif"}, [] {
         EXPECT_EQ(outputType, 1);
         EXPECT_STREQ(inputFileName, "2020.gif");
       }},
      {"-bx", {"-bx", "-r", "in"}, [] {
         // Letters packed behind one dash act as separate options. The "-r" in this and many other
         // rows merely supplies an output format.
         EXPECT_EQ(blackAndWhite, 1);
         EXPECT_EQ(showStatistics, 1);
         EXPECT_EQ(outputFormat, FormatRaw);
       }},
      {"--nb", {"--nb", "-r", "in"}, [] {
         EXPECT_EQ(swapRedBlue, 1);
         EXPECT_EQ(blackAndWhite, 1);
       }},
      {"-c16b", {"-c16b", "-r", "in"}, [] {
         // The digits end at the first letter, and that letter is then read as a further packed
         // option: "16" goes to -c, and "b" switches on black and white.
         EXPECT_EQ(requestedColours, 16);
         EXPECT_EQ(blackAndWhite, 1);
         EXPECT_EQ(paletteOffset, 0);
       }},
      {"-c 200 16", {"-c", "200", "16", "-r", "in"}, [] {
         // The offset is taken out of the total: 200 - 16 = 184 colours, placed from entry 16 on.
         EXPECT_EQ(requestedColours, 184);
         EXPECT_EQ(paletteOffset, 16);
       }},
      {"-c 200 -c 16", {"-c", "200", "-c", "16", "-r", "in"}, [] {
         // Two -c options, each with one number, must give the same result as one -c with both:
         // the second number becomes the offset instead of replacing the 200.
         EXPECT_EQ(requestedColours, 184);
         EXPECT_EQ(paletteOffset, 16);
       }},
      {"-U alone", {"-U", "-r", "in"}, [] {
         // With no page numbers the range is open, from page 1 to the upper bound 32767.
         EXPECT_EQ(multiPageInput, 1);
         EXPECT_EQ(firstPage, 1);
         EXPECT_EQ(lastPage, 32767);
       }},
      {"-U 3", {"-U", "3", "-r", "in"}, [] {
         EXPECT_EQ(firstPage, 3);
         EXPECT_EQ(lastPage, 3);
       }},
      {"-U 3 0", {"-U", "3", "0", "-r", "in"}, [] {
         // A last page of 0 means no upper limit, so it becomes 32767 rather than an empty range.
         EXPECT_EQ(firstPage, 3);
         EXPECT_EQ(lastPage, 32767);
       }},
      {"-U 5 2", {"-U", "5", "2", "-r", "in"}, [] {
         // A last page before the first is raised to the first, so "5 2" selects page 5 alone.
         EXPECT_EQ(firstPage, 5);
         EXPECT_EQ(lastPage, 5);
       }},
      {"-S 0", {"-S", "0", "-r", "in"}, [] {
         // A threshold of 0 is replaced by 10, while a nonzero one, as in the next row, is kept.
         EXPECT_EQ(spiffKind, 1);
         EXPECT_EQ(spiffThreshold, 10);
       }},
      {"-Sb 5", {"-Sb", "5", "-r", "in"}, [] {
         EXPECT_EQ(spiffKind, 2);
         EXPECT_EQ(spiffThreshold, 5);
       }},
      {"-G 2.2", {"-G", "2.2", "-r", "in"}, [] { EXPECT_EQ(outputGammaOption, 220); }},
      {"-Gi0.45", {"-Gi0.45", "-r", "in"}, [] {
         // Gammas are stored in hundredths, so 0.45 becomes 45. The letter "i" directs the value
         // to the input side and leaves the output gamma at 0.
         EXPECT_EQ(inputGammaOption, 45);
         EXPECT_EQ(outputGammaOption, 0);
       }},
      {"-X 2x", {"-X", "2x", "-r", "in"}, [] {
         // A letter behind the number selects the unit. The size rows here expect code 3 for "x",
         // 0 for "i", 1 for "c" and 2 for a bare number.
         EXPECT_EQ(horizontalFilterKind, 1);
         EXPECT_DOUBLE_EQ(xSize, 2.0);
         EXPECT_EQ(xSizeUnit, 3);
       }},
      {"-Xx 2", {"-Xx", "2", "-r", "in"}, [] {
         // The "x" may also stand in the option word, ahead of the number, with the same unit as
         // "2x".
         EXPECT_DOUBLE_EQ(xSize, 2.0);
         EXPECT_EQ(xSizeUnit, 3);
       }},
      {"-Xc 3i", {"-Xc", "3i", "-r", "in"}, [] {
         EXPECT_EQ(horizontalFilterKind, 3);
         EXPECT_DOUBLE_EQ(xSize, 3.0);
         EXPECT_EQ(xSizeUnit, 0);
       }},
      {"-Y 120", {"-Y", "120", "-r", "in"}, [] {
         EXPECT_EQ(verticalFilterKind, 1);
         EXPECT_DOUBLE_EQ(ySize, 120.0);
         EXPECT_EQ(ySizeUnit, 2);
       }},
      {"---t 5", {"---t", "5", "-r", "in"}, [] {
         // The mode follows the count of numbers: none gives 1, a single one gives 2 and is copied
         // to all three components, three give 3.
         EXPECT_EQ(transparencyMode, 2);
         EXPECT_EQ(transparentColour[0], 5);
         EXPECT_EQ(transparentColour[1], 5);
         EXPECT_EQ(transparentColour[2], 5);
       }},
      {"---t 255 0 0", {"---t", "255", "0", "0", "-r", "in"}, [] {
         EXPECT_EQ(transparencyMode, 3);
         EXPECT_EQ(transparentColour[0], 255);
         EXPECT_EQ(transparentColour[1], 0);
       }},
      {"---t alone", {"---t", "-r", "in"}, [] { EXPECT_EQ(transparencyMode, 1); }},
      {"-z 1 2 3 4", {"-z", "1", "2", "3", "4", "-r", "in"}, [] {
         // Four numbers are dealt out in a fixed order: sort, selection, swap, split. With a
         // letter, as in "-zs 2", just the named criterion changes and the others stay at -1, the
         // unset value.
         EXPECT_EQ(paletteSortCriterion, 1);
         EXPECT_EQ(paletteSelectionCriterion, 2);
         EXPECT_EQ(paletteSwapCriterion, 3);
         EXPECT_EQ(boxSplitCriterion, 4);
       }},
      {"-zs 2", {"-zs", "2", "-r", "in"}, [] {
         EXPECT_EQ(paletteSwapCriterion, 2);
         EXPECT_EQ(paletteSortCriterion, -1);
         EXPECT_EQ(paletteSelectionCriterion, -1);
       }},
      {"-d s", {"-ds", "-r", "in"}, [] {
         EXPECT_EQ(ditherSerpentine, 1);
         EXPECT_EQ(ditherType, 1);
       }},
      {"-d 2 20 5", {"-d", "2", "20", "5", "-r", "in"}, [] {
         EXPECT_EQ(ditherType, 2);
         EXPECT_EQ(ditherNoise, 20);
         EXPECT_EQ(ditherThreshold, 5);
       }},
      {"-D 50", {"-D", "50", "-r", "in"}, [] {
         // The second entry stays at -1 when one number is given, so later code can tell "not
         // given" from a real resolution.
         EXPECT_DOUBLE_EQ(resolutionOption[0], 50.0);
         EXPECT_DOUBLE_EQ(resolutionOption[1], -1.0);
       }},
      {"-D 100c 200", {"-D", "100c", "200", "-r", "in"}, [] {
         // The "c" value is converted on reading, 100 * 2.54 = 254, while the plain 200 is stored
         // unchanged.
         EXPECT_DOUBLE_EQ(resolutionOption[0], 254.0);
         EXPECT_DOUBLE_EQ(resolutionOption[1], 200.0);
       }},
      {"-E", {"-E", "-r", "in"}, [] {
         EXPECT_EQ(egaOptimise, 1);
         EXPECT_EQ(requestedColours, 16);
         EXPECT_EQ(boxSplitCriterion, 2);
         EXPECT_EQ(palettedOutput, 1);
       }},
      {"-16", {"-16", "-r", "in"}, [] {
         EXPECT_EQ(trueColourBits, 16);
         EXPECT_EQ(depthGiven, 1);
         EXPECT_EQ(palettedOutput, 0);
       }},
      {"-24 and -8", {"-24", "-8", "-r", "in"}, [] {
         // The two options do not cancel each other: the depth of 24 bits is kept beside the
         // request for paletted output.
         EXPECT_EQ(trueColourBits, 24);
         EXPECT_EQ(palettedOutput, 1);
       }},
      {"-j h 75", {"-jh", "75", "in"}, [] {
         EXPECT_EQ(outputFormat, FormatJpeg);
         EXPECT_EQ(outputType, 1);
         EXPECT_EQ(jpegQuality, 75);
       }},
      {"--j a", {"--ja", "in"}, [] {
         EXPECT_EQ(outputFormat, FormatZovJpeg);
         EXPECT_EQ(outputType, 2);
         EXPECT_EQ(jpegQuality, 0);
       }},
      {"-g over -t", {"-t", "-g", "1", "in"}, [] {
         // Unlike -r with -a, which is refused as two output types, -g after -t is accepted and
         // replaces the TIFF choice.
         EXPECT_EQ(outputFormat, FormatGif);
         EXPECT_EQ(outputType, 1);
       }},
      {"-L 16 name", {"-L", "16", "all.pal", "in"}, [] {
         EXPECT_EQ(outputFormat, FormatMultiPalette);
         EXPECT_EQ(outputType, 16);
         EXPECT_STREQ(paletteFileName, "all.pal");
       }},
      {"--W twice", {"--W", "--W", "-r", "in"}, [] {
         // The first --W turns warnings on and the second raises the error tolerance; a single one
         // leaves the tolerance at 0.
         EXPECT_EQ(warningsOn, 1);
         EXPECT_EQ(errorTolerance, 1);
       }},
      {"--X 4c", {"--X", "4c", "-r", "in"}, [] {
         EXPECT_DOUBLE_EQ(printWidth, 4.0);
         EXPECT_EQ(printWidthUnit, 1);
       }},
      {"--y b 300", {"--yb", "300", "-r", "in"}, [] {
         // One number serves both directions; the second entry must not stay unset.
         EXPECT_EQ(newResolutionFilterKind, 2);
         EXPECT_DOUBLE_EQ(newResolution[0], 300.0);
         EXPECT_DOUBLE_EQ(newResolution[1], 300.0);
       }},
      {"-Z numbers", {"-Z", "2", "3", "-r", "in"}, [] {
         EXPECT_EQ(bandSelection[0], 2);
         EXPECT_EQ(bandSelection[1], 3);
         EXPECT_EQ(bandSelection[2], -1);
       }},
      {"-Zp 2 5", {"-Zp", "2", "5", "-r", "in"}, [] {
         EXPECT_EQ(multiPageInput, 1);
         EXPECT_EQ(firstPage, 2);
         EXPECT_EQ(lastPage, 5);
       }},
      {"-Za", {"-Za", "-r", "in"}, [] { EXPECT_EQ(antiAliasLevel, 2); }},
      {"-yf name 3", {"-yf", "edge.cnv", "3", "-r", "in"}, [] {
         EXPECT_EQ(convolveKind, 6);
         EXPECT_STREQ(convolutionFileName, "edge.cnv");
         EXPECT_EQ(convolveValue, 3);
       }},
      {"-_ 1i 2c", {"-_", "1i", "2c", "-r", "in"}, [] {
         EXPECT_DOUBLE_EQ(offsetX, 1.0);
         EXPECT_EQ(offsetXUnit, 0);
         EXPECT_DOUBLE_EQ(offsetY, 2.0);
         EXPECT_EQ(offsetYUnit, 1);
       }},
      {"-= 13", {"-=", "13", "-r", "in"}, [] { EXPECT_EQ(forcedInputFormat, 13); }},
      {"---B", {"---B", "desc.bif", "-r"}, [] {
         EXPECT_EQ(forcedInputFormat, 31);
         EXPECT_STREQ(bifDescriptionName, "desc.bif");
       }},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words = c.words;
    // Rows whose words end in "-r" get their input name here. For ---B the list becomes "---B
    // desc.bif -r in", so the description name is not mistaken for the input. The words were
    // copied first because the table is const.
    if (c.words.back() == "-r") words.push_back("in");
    parse_quietly(words);
    c.check();
  }
}

// One refused command line with the complete text expected for it. Only a pointer to the message
// is held, so the text must outlive the loop over the table.
struct RefusalCase {
  const char* label;
  std::vector<std::string> words;
  const char* message;
};

TEST_F(OptionsTest, BadCombinationsAreRefusedWithTheirMessage) {
  const std::vector<RefusalCase> cases = {
      {"two table letters", {"-r", "-a", "in"}, "Specifying two output types is not allowed (-r and -a)\n"},
      {"level two first", {"--w", "-t", "in"}, "Specifying two output types is not allowed (--w and -t)\n"},
      {"level three second", {"-r", "---n", "in"}, "Specifying two output types is not allowed (-r and ---n)\n"},
      {"illegal letter", {"-r", "-!", "in"}, "Illegal option: '-!'\n"},
      {"illegal after level two", {"--!", "in"}, "Illegal option: '--!'\n"},
      {"-1 needs 5 or 6", {"-17", "-r", "in"}, "Option -1 must be followed by a 5 or a 6\n"},
      {"-X without number", {"-X", "-r", "in"}, "Option -X must be followed by a number.\n"},
      {"-X bad unit", {"-X3q", "-r", "in"}, "Illegal units following -X.\n"},
      {"-X bad unit next word", {"-X", "3q", "-r", "in"}, "Illegal units following -X.\n"},
      {"--Y bad unit", {"--Y3p", "-r", "in"}, "Illegal units following --Y.\n"},
      {"-c without number", {"-c", "-r", "in"}, "Option -c must be followed by a number\n"},
      {"-c 0", {"-c0", "-r", "in"}, "Option -c must be followed by a number\n"},
      {"-c offset equal", {"-c", "10", "10", "-r", "in"},
       "Option -c: the palette offset must be less than the number of colours\n"},
      {"-c offset larger", {"-c", "100", "200", "-r", "in"},
       "Option -c: the palette offset must be less than the number of colours\n"},
      {"-c beyond 256", {"-c", "260", "10", "-r", "in"},
       "The number of colours in a paletted file must be <=256\n"},
      {"-z bad letter", {"-zq", "-r", "in"}, "Illegal -z option: 'q'\n"},
      {"-X filter letter without a filter", {"-Xe200", "-r", "in"}, "Filter type '-Xe' is not supported.\n"},
      {"--y filter letter without a filter", {"--yh300", "-r", "in"}, "Filter type '--yh' is not supported.\n"},
      {"-y letter without a convolver", {"-yd", "-r", "in"}, "Filter type '-yd' is not supported.\n"},
      {"viewing", {"-v", "in"}, "korv386 does not support image viewing;  use korvane instead.\n"},
      {"-f without name", {"-r", "in", "-f"}, message_text(MsgPaletteNameMissing)},
      {"-f and -F", {"-f", "a.pal", "-F", "b.pal", "-r", "in"}, message_text(MsgPaletteOptionsExclusive)},
      {"no input", {"-r"}, message_text(MsgNoInputName)},
      {"three names", {"-r", "a", "b", "c"}, message_text(MsgTooManyFiles)},
      {"empty response name", {"-r", "@", "in"}, message_text(MsgResponseNameMissing)},
      // Each page would replace the input in turn.
      {"--o with -U", {"--o", "-U", "-t", "in.tif"}, message_text(MsgIllegalOptionCombination)},
      {"--o with -Zp", {"--o", "-Zp", "1", "3", "-t", "in.tif"}, message_text(MsgIllegalOptionCombination)},
      {"--o with ---U", {"--o", "---U", "all.tif", "-t", "in.tif"}, message_text(MsgIllegalOptionCombination)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    parse_quietly(c.words);
    // The whole pending text is compared, final newline included, so a second message after the
    // right one would fail too.
    EXPECT_EQ(pending(), c.message);
  }
}

TEST_F(OptionsTest, ForcedInputFormatMustNameAReadableFormat) {
  // Numbers that must not be accepted as an input format, in contrast to 13 in the settings table.
  // The setting has to stay at -1, so a refused number leaves no trace behind.
  for (const char* number : {"0", "53", "54", "68", "71", "81", "999"}) {
    SCOPED_TRACE(number);
    parse_quietly({"-=", number, "-r", "in"});
    EXPECT_NE(pending(), "");
    EXPECT_EQ(forcedInputFormat, -1);
  }
}

TEST_F(OptionsTest, NamesOfThePathLimitAreRefused) {
  // The longest name accepted is one character short of the buffer size, which leaves room for the
  // terminating null. A name of exactly kNameSize characters is the first to be refused, both as
  // an input and as the name given to -C.
  const std::string longest(kNameSize - 1, 'n'), tooLong(kNameSize, 'n');
  parse_quietly({"-r", longest});
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(std::string(inputFileName), longest);
  parse_quietly({"-r", tooLong});
  EXPECT_EQ(pending(), message_text(MsgFileNameTooLong));
  parse_quietly({"-C", tooLong, "-r", "in"});
  EXPECT_EQ(pending(), message_text(MsgFileNameTooLong));
}

TEST_F(OptionsTest, OneNameGivesTheOutputNameWithoutExtension) {
  parse_quietly({"-r", "dir.v2/photo.ppm"});
  // Just the extension of the last path component is cut; the dot in "dir.v2" belongs to the
  // folder and must survive.
  EXPECT_STREQ(outputName, "dir.v2/photo");
  EXPECT_EQ(outputNameDerived, 1);
  parse_quietly({"-r", "---.", "photo.ppm"});
  EXPECT_STREQ(outputName, "photo.ppm");
  EXPECT_EQ(outputNameDerived, 1);
  // Both "---." and "-." keep the full name, but only "-." clears the derived flag, so the name
  // alone cannot tell them apart.
  parse_quietly({"-r", "-.", "photo.ppm"});
  EXPECT_STREQ(outputName, "photo.ppm");
  EXPECT_EQ(outputNameDerived, 0);
}

TEST_F(OptionsTest, TwoNamesGiveTheOutputFolderFromTheOutputName) {
  parse_quietly({"-r", "/data/in.ppm", "/out/sub/result.raw"});
  EXPECT_STREQ(inputFileName, "/data/in.ppm");
  EXPECT_STREQ(outputName, "/out/sub/result.raw");
  // The folder is the output name up to and including its last slash, so a file name can be
  // appended directly.
  EXPECT_STREQ(outputDirectory, "/out/sub/");
}

TEST_F(OptionsTest, AFolderBecomesTheOutputFolder) {
  ScratchDir scratch;
  const std::string folder = scratch.file("outdir");
  // The folder must really exist before the parse, because an existing folder as the last name is
  // taken as the output folder, with a slash added. The trailing slash on the missing name below
  // marks it as a folder, which gives an error.
  ASSERT_EQ(module_test::run("mkdir " + folder), 0);
  parse_quietly({"-r", "in.ppm", folder});
  EXPECT_EQ(std::string(outputDirectory), folder + "/");
  EXPECT_STREQ(inputFileName, "in.ppm");
  parse_quietly({"-r", "in.ppm", scratch.file("missing") + "/"});
  EXPECT_EQ(pending(), "Cannot find directory " + scratch.file("missing") + "/\n");
}

TEST_F(OptionsTest, WildcardsAreExpandedSortedWithTheirCase) {
  ScratchDir scratch;
  for (const char* name : {"b.ppm", "A.ppm", "c.PPM", "a.ppm", "notes.txt"})
    write_text(scratch.file(name), "x");
  parse_quietly({"-r", scratch.file("*.ppm")});
  EXPECT_EQ(wildcardMode, 1);
  // The order is by character code, so "A.ppm" comes before "a.ppm". "c.PPM" is left out because
  // the pattern respects case.
  EXPECT_EQ(queued_names(), (std::vector<std::string>{scratch.file("A.ppm"), scratch.file("a.ppm"),
                                                      scratch.file("b.ppm")}));
  parse_quietly({"-r", scratch.file("?.PPM")});
  EXPECT_EQ(queued_names(), std::vector<std::string>{scratch.file("c.PPM")});
}

TEST_F(OptionsTest, DoubleDashKeepsNamesInQueueOrder) {
  parse_quietly({"-r", "--", "z.ppm", "a.ppm", "m.ppm"});
  // Three plain names are refused as too many without "--". With it they are queued as given, not
  // sorted as wildcard matches are.
  EXPECT_EQ(wildcardMode, 1);
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"z.ppm", "a.ppm", "m.ppm"}));
}

TEST_F(OptionsTest, QuietAndWarningCounts) {
  parse_quietly({"-r", "in"});
  EXPECT_EQ(quiet, 1);
  EXPECT_EQ(silent, 0);
  parse_quietly({"-Q", "-r", "in"});
  EXPECT_EQ(silent, 1);
  EXPECT_EQ(warningsOn, 0);
  parse_quietly({"--W", "-r", "in"});
  EXPECT_EQ(warningsOn, 1);
  EXPECT_EQ(errorTolerance, 0);
}

// ---- Response files ------------------------------------------------------

TEST_F(OptionsTest, ResponseFileCommentsAndWords) {
  ScratchDir scratch;
  const std::string file = scratch.file("args");
  // The -b and -x stand behind a '#' that begins a word, so they must have no effect. The third
  // line mixes a tab, spaces and a carriage return as separators; a '\r' left on "-r" would spoil
  // the option.
  write_text(file,
             "-o   # overwrite, but -b is only a comment\n"
             "# -x would be statistics\n"
             "-u \t -r\r\n"
             "in#1.ppm\n");
  parse_quietly({"@" + file});
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(overwriteOutput, 1);
  EXPECT_EQ(blackAndWhite, 0);
  EXPECT_EQ(showStatistics, 0);
  EXPECT_EQ(outputFormat, FormatRaw);
  EXPECT_EQ(uniformPalette, 1);
  // A '#' inside a word does not begin a comment.
  EXPECT_STREQ(inputFileName, "in#1.ppm");
}

TEST_F(OptionsTest, ResponseFileWordsAreParsedAsOnTheCommandLine) {
  ScratchDir scratch;
  const std::string inner = scratch.file("inner"), outer = scratch.file("outer");
  write_text(inner, "-b -k\n");
  // The nested file is named in the middle, so its words have to be inserted between "-x" and
  // "in.ppm", and reading of the outer file must go on afterwards.
  write_text(outer, "-x\n@" + inner + "\nin.ppm\n");
  parse_quietly({"@" + outer});
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(showStatistics, 1);
  EXPECT_EQ(blackAndWhite, 1);
  EXPECT_EQ(outputFormat, FormatPnm);
  EXPECT_STREQ(inputFileName, "in.ppm");
}

TEST_F(OptionsTest, ResponseFileIncludingItselfStops) {
  ScratchDir scratch;
  const std::string file = scratch.file("loop");
  // The file names itself, so reading ends only through a limit on the nesting depth. The test
  // looks for part of the message and leaves the rest of its wording open.
  write_text(file, "-b @" + file + "\n");
  parse_quietly({"-r", "@" + file, "in"});
  EXPECT_NE(pending().find("nested too deeply"), std::string::npos) << pending();
}

TEST_F(OptionsTest, ResponseFileMissing) {
  parse_quietly({"-r", "@/nonexistent/args", "in"});
  EXPECT_EQ(pending(), "File /nonexistent/args does not exist.\n");
}

TEST_F(OptionsTest, LongResponseLinesKeepTheirWords) {
  ScratchDir scratch;
  const std::string file = scratch.file("long");
  // 250 spaces put the name across the old 253-character piece boundary,
  // and sixty words overflow a table of fifty.
  std::string line = "-r" + std::string(250, ' ') + "abcdefgh.ppm";
  // The "-r" and the spaces fill 252 characters, so a cut after 253 would separate the "a" from
  // "bcdefgh.ppm". The sixty repeats bring the line to 62 words, and repeating -b must leave the
  // flag at 1.
  for (int i = 0; i < 60; ++i) line += " -b";
  write_text(file, line + "\n");
  parse_quietly({"@" + file});
  EXPECT_EQ(pending(), "");
  EXPECT_STREQ(inputFileName, "abcdefgh.ppm");
  EXPECT_EQ(blackAndWhite, 1);
}

// ---- The KORVANE variable --------------------------------------------------

TEST_F(OptionsTest, KorvaneVariable) {
  struct Case {
    const char* value;
    const char* message;
    int noTime;
  };
  // Letters may be separated by spaces or ';' and followed by numbers. An illegal entry is quoted
  // from the offending character on: in "qz1" the "q" is accepted and the message shows 'z1'.
  const Case cases[] = {
      {"c", "", 1},
      {"K Q;x 3 1024 640 800 8", "", 0},
      {"P", "", 1},
      {"qz1", "Illegal option in KORVANE environment variable: 'z1'\n", 0},
      {"19", "Illegal option in KORVANE environment variable: '19'\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The variable must be set before the parse, and the 1 overwrites a value inherited from the
    // user's shell. It is removed again before the expectations, so that it cannot influence later
    // tests.
    setenv("KORVANE", c.value, 1);
    parse_quietly({"-r", "in"});
    unsetenv("KORVANE");
    EXPECT_EQ(pending(), c.message);
    EXPECT_EQ(noTimeLeft, c.noTime);
  }
}

}  // namespace
