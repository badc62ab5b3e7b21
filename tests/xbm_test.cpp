// X BitMap: the reader against files that netpbm and ImageMagick write, the
// writer against netpbm's reader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "formats/common/xbm.h"
#include "xtext_test_support.h"

using namespace module_test;

namespace {

class Xbm : public BitmapTextTest {
 protected:
  // The two netpbm programs named here are the ones the fixture is told about; a test that runs
  // others names them itself.
  Xbm() : BitmapTextTest({"pbmtoxbm", "xbmtopbm"}) {}
};

TEST_F(Xbm, ReadsWhatNetpbmAndImageMagickWrite) {
  REQUIRE_TOOLS(kImageMagick, "pbmtox10bm");
  struct Case {
    const char* what;
    int width, height;
    const char* writer;  // filter from the PBM on standard input to XBM
  };
  // Widths that are no multiple of 8 check that padding bits are dropped. The X10 form packs 16
  // bits to a value, so width 13 takes one value a row and width 37 takes three, with 11 bits
  // unused.
  const Case cases[] = {
      {"pbmtoxbm at width 13", 13, 7, "pbmtoxbm"},
      {"pbmtoxbm at width 8", 8, 3, "pbmtoxbm"},
      {"pbmtoxbm at width 1", 1, 4, "pbmtoxbm"},
      {"pbmtoxbm wide", 301, 5, "pbmtoxbm"},
      {"X10 shorts at width 13", 13, 7, "pbmtox10bm"},
      {"X10 shorts at width 37", 37, 4, "pbmtox10bm"},
      {"line ends CR LF", 21, 6, "pbmtoxbm | sed 's/$/\\r/'"},
      {"ImageMagick", 19, 5, "/usr/bin/convert pbm:- xbm:-"},
  };
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pbm = dir.file("in.pbm"), xbm = dir.file("in.xbm");
    // Each case gets its own seed and so its own noise, and a file left over from the case before
    // cannot pass for the new one.
    ASSERT_TRUE(make_file(noise_pbm_command(seed++, c.width, c.height), pbm));
    ASSERT_TRUE(make_file("cat " + pbm + " | " + c.writer, xbm));
    // The reference is decoded from the PBM and not from the XBM, so the reader is held to the
    // original bits and not to another reader's view of them.
    const PlainImage reference = netpbm(pbm);
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(xbm_identify(xbm.c_str()), 1);
    // A failed ASSERT inside a helper returns from the helper alone; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(expect_bitmap(read_with(xbmModule, xbm), c.width, c.height, reference));
  }
}

// Black is a set bit whichever order the palette has; with any other
// two-entry palette entry 1 gives the set bits.
TEST_F(Xbm, NetpbmReadsTheWriterWithEveryPalette) {
  const uint8_t redBlue[6] = {255, 0, 0, 0, 0, 255};
  struct Case {
    const char* what;
    const uint8_t* palette;
    int blackIndex;
  };
  const Case cases[] = {{"white then black", kWhiteBlack, 1},
                        {"black then white", kBlackWhite, 0},
                        {"red then blue", redBlue, 1}};
  const int32_t width = 29, height = 7;
  const std::vector<uint8_t> indices = bit_indices(width, height, 5, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("out.xbm"), back = dir.file("back.pbm");
    ASSERT_TRUE(write_with(xbmModule, path, width, height, 2, c.palette, indices));
    ASSERT_EQ(run("xbmtopbm " + path + " > " + back + " 2>/dev/null"), 0);
    const PlainImage decoded = netpbm(back);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    std::vector<int> expected;
    // PBM samples are 1 for black. With black then white, index 0 becomes 1 and index 1 becomes 0;
    // for red then blue, entry 1 is the one expected as set bits.
    for (uint8_t index : indices) expected.push_back(index == c.blackIndex ? 1 : 0);
    EXPECT_TRUE(decoded.samples == expected);
  }
}

TEST_F(Xbm, TwelveValuesALineAndTheBraceOnItsOwnLine) {
  const std::string path = dir.file("lay.xbm");
  // Index 1 is white in the black-then-white palette and leaves its bit clear. Two rows of 16
  // pixels take 2 values each, hence the four values below with a single bit set.
  std::vector<uint8_t> pixels(16 * 2, 1);
  pixels[0] = 0;  // black with the black-then-white palette: bit 0 of the first value
  ASSERT_TRUE(write_with(xbmModule, path, 16, 2, 2, kBlackWhite, pixels));
  const Bytes text = read_file(path);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "#define lay_width 16\n#define lay_height 2\nstatic char lay_bits[] = {\n"
            "   0x01, 0x00, 0x00, 0x00\n};\n");

  // Here index 1 is black, so each row of 8 is FF, and 13 rows give one value more than a line
  // holds.
  ASSERT_TRUE(write_with(xbmModule, path, 8, 13, 2, kWhiteBlack, std::vector<uint8_t>(8 * 13, 1)));
  std::string twelve = "  ";
  // The two spaces above and the one before the first value make the indent of three.
  for (int i = 0; i < 12; ++i) twelve += i == 0 ? " 0xff" : ", 0xff";
  const Bytes longer = read_file(path);
  EXPECT_EQ(std::string(longer.begin(), longer.end()),
            "#define lay_width 8\n#define lay_height 13\nstatic char lay_bits[] = {\n" + twelve +
                ",\n   0xff\n};\n");
}

// The same bytes as netpbm writes for the same bitmap, padding included.
TEST_F(Xbm, ValuesMatchNetpbm) {
  const std::string pbm = dir.file("in.pbm"), path = dir.file("in.xbm"), theirs = dir.file("theirs.xbm");
  ASSERT_TRUE(make_file(noise_pbm_command(7, 13, 5), pbm));
  ASSERT_TRUE(make_file("pbmtoxbm " + pbm, theirs));
  // The indices come from netpbm's file through our own reader, so a mismatch below can lie in the
  // reader as well as in the writer.
  const ModuleImage image = read_with(xbmModule, theirs);
  ASSERT_EQ(image.result, 1) << image.message;
  ASSERT_TRUE(write_with(xbmModule, path, 13, 5, 2, kWhiteBlack, image.indices));
  auto values = [](const Bytes& file) {
    std::string text(file.begin(), file.end()), out;
    // Takes the two digits after each 0x, which leaves out the names and layout that differ
    // between the two files.
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
      out += text.substr(at + 2, 2) + " ";
    }
    // Hexadecimal letters may be in either case, so both sides are lowered. The cast matters
    // because tolower is undefined for negative values other than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  EXPECT_EQ(values(read_file(path)), values(read_file(theirs)));
}

TEST_F(Xbm, DeclaredNamesAreCIdentifiersOfTheBaseName) {
  struct Case {
    const char* file;
    const char* name;
  };
  // Just the last extension is dropped, so the dot before v2 becomes an underscore. A leading
  // digit gets an underscore in front, as a C identifier cannot start with one.
  const Case cases[] = {
      {"logo.xbm", "logo"},
      {"back\\slash:logo.xbm", "back_slash_logo"},
      {"my-icon.v2.xbm", "my_icon_v2"},
      {"3d.xbm", "_3d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(write_with(xbmModule, path, 3, 1, 2, kWhiteBlack, {0, 1, 0}));
    const Bytes text = read_file(path);
    const std::string name = c.name;
    // 8 is the length of "#define " and 9 that of "_width 3" with its line end.
    EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 8 + name.size() + 9),
              "#define " + name + "_width 3\n");
    EXPECT_NE(std::string(text.begin(), text.end()).find("static char " + name + "_bits[]"),
              std::string::npos);
  }
}

TEST_F(Xbm, MoreThanTwoColoursAreRefused) {
  // The four entries are the same black, so it is the stated count that is refused and not the
  // number of different colours.
  const uint8_t palette[768] = {};
  OpenWriteArgs args;
  const std::string path = dir.file("four.xbm");
  args.name = path.c_str();
  args.width = args.height = 4;
  args.colours = 4;
  args.palette = palette;
  EXPECT_EQ(xbm_open_write(args), 0);
  EXPECT_STREQ(pendingText, "Can't write out XBM files with more than 1 bit per pixel\n");
  xbm_close_write();
}

TEST_F(Xbm, HandWrittenValues) {
  // The lowest bit is the leftmost pixel: 0x5 at width 5 gives 1 0 1 0 0, and 0xA5 gives 1 0 1 0 0
  // 1 0 1. In the short case width 9 needs 2 values a row, so 4 for two rows, and there are 3.
  expect_hand_written(xbmModule, dir.file("hand.xbm"), {
      {"one digit then a comma", "#define a_width 5\n#define a_height 2\nstatic char a_bits[] = {0x5,0x1F};",
       true, {1, 0, 1, 0, 0, 1, 1, 1, 1, 1}},
      {"upper-case digits", "#define a_width 8\n#define a_height 1\nchar a_bits[]={ 0xA5 };", true,
       {1, 0, 1, 0, 0, 1, 0, 1}},
      {"no digit after the x", "#define a_width 5\n#define a_height 1\nstatic char a_bits[] = {0xg1};", false, {}},
      {"data short", "#define a_width 9\n#define a_height 2\nstatic char a_bits[] = {0x01, 0x02, 0x03};", false, {}},
      {"width 0", "#define a_width 0\n#define a_height 2\nstatic char a_bits[] = {0x01};", false, {}},
      {"negative height", "#define a_width 3\n#define a_height -2\nstatic char a_bits[] = {0x01};", false, {}},
      {"no height", "#define a_width 3\nstatic char a_bits[] = {0x01};", false, {}},
      {"no data", "#define a_width 3\n#define a_height 1\n", false, {}},
      {"huge sizes", "#define a_width 99999999999\n#define a_height 9\nstatic char a_bits[] = {0x01};", false, {}},
  }, "Error reading X BitMap (XBM) file");
}

// Identification looks at the first 50 lines; the reader searches 100.
TEST_F(Xbm, LateDefinesAreReadButNotIdentified) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "/* padding */\n";
  text += "#define late_width 3\n#define late_height 1\nstatic char late_bits[] = { 0x05 };\n";
  const std::string path = dir.file("late.xbm");
  write_text(path, text);
  EXPECT_EQ(xbm_identify(path.c_str()), 0);
  const ModuleImage ours = read_with(xbmModule, path);
  ASSERT_EQ(ours.result, 1) << ours.message;
  EXPECT_EQ(ours.indices, (std::vector<uint8_t>{1, 0, 1}));
  // A file that cannot be opened is simply not identified.
  EXPECT_EQ(xbm_identify(dir.file("missing.xbm").c_str()), 0);
}

// A colour picture becomes a bitmap on its way to this format.
TEST_F(Xbm, ColourInputThroughTheProgram) {
  const std::string ppm = dir.file("colour.ppm"), xbm = dir.file("colour.xbm"), back = dir.file("back.pbm");
  ASSERT_TRUE(make_file("ppmrainbow -width=40 -height=9 red blue yellow", ppm));
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o --b " + ppm + " " + xbm + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("xbmtopbm " + xbm + " > " + back + " 2>/dev/null"), 0);
  const PlainImage decoded = netpbm(back);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, 40);
  EXPECT_EQ(decoded.height, 9);
}

}  // namespace
