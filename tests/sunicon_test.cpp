// Sun Icon: the reader against pbmtosunicon, the writer against
// sunicontopnm.
#include <gtest/gtest.h>

#include "formats/common/sunicon.h"
#include "xtext_test_support.h"

using namespace module_test;

namespace {

class SunIcon : public BitmapTextTest {
 protected:
  SunIcon() : BitmapTextTest({"pbmtosunicon", "sunicontopnm"}) {}
};

// pbmtosunicon pads to whole words itself; the reference is netpbm's own
// decoding of the same file (before any change of line ends, which
// sunicontopnm does not take).
TEST_F(SunIcon, ReadsWhatNetpbmWrites) {
  struct Case {
    const char* what;
    int width, height;
    const char* filter;
  };
  const Case cases[] = {
      {"width 16", 16, 5, ""},
      {"width 13", 13, 7, ""},
      {"width 64", 64, 3, ""},
      {"width 50", 50, 9, ""},
      {"line ends CR LF", 37, 4, " | sed 's/$/\\r/'"},
  };
  // The seed moves on with each case, so the cases have different but repeatable noise.
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pbm = dir.file("in.pbm"), icon = dir.file("in.icon"), ref = dir.file("ref.pbm");
    ASSERT_TRUE(make_file(noise_pbm_command(seed++, c.width, c.height), pbm));
    ASSERT_TRUE(make_file("pbmtosunicon " + pbm, ref + ".icon"));
    ASSERT_TRUE(make_file("sunicontopnm " + ref + ".icon", ref));
    // The filter applies to the module's copy alone. Netpbm decodes the unfiltered file, so both
    // should yield the same picture although their line ends differ.
    ASSERT_TRUE(make_file("cat " + ref + ".icon" + c.filter, icon));
    const PlainImage reference = netpbm(ref);
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(sunicon_identify(icon.c_str()), 1);
    // The expected width comes from the reference and not from the case, because padding makes the
    // decoded image wider than what was asked for. The height is not padded.
    ASSERT_NO_FATAL_FAILURE(expect_bitmap(read_with(suniconModule, icon), reference.width, c.height, reference));
  }
}

TEST_F(SunIcon, NetpbmReadsTheWriterWithTheWidthRounded) {
  const uint8_t greens[6] = {0, 90, 0, 0, 200, 0};
  struct Case {
    const char* what;
    const uint8_t* palette;
    int blackIndex;
  };
  // The set bits in the icon stand for blackIndex. For the two greens that is index 1, although it
  // is the brighter entry with 200 against 90, so an entry's order counts when neither is black or
  // white.
  const Case cases[] = {{"white then black", kWhiteBlack, 1},
                        {"black then white", kBlackWhite, 0},
                        {"two greens", greens, 1}};
  const int32_t width = 37, height = 6;
  const std::vector<uint8_t> indices = bit_indices(width, height, 9, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("out.icon"), back = dir.file("back.pbm");
    ASSERT_TRUE(write_with(suniconModule, path, width, height, 2, c.palette, indices));
    ASSERT_EQ(run("sunicontopnm " + path + " > " + back + " 2>/dev/null"), 0);
    const PlainImage decoded = netpbm(back);
    ASSERT_TRUE(decoded.ok);
    // A width of 37 needs three 16-bit words, hence 48 columns.
    ASSERT_EQ(decoded.width, 48);
    ASSERT_EQ(decoded.height, height);
    std::vector<int> expected;
    for (int32_t y = 0; y < height; ++y) {
      // Columns 37 to 47 must come out white. Testing x < width first also keeps the lookup from
      // reading into the next row, or past the end on the last one.
      for (int32_t x = 0; x < 48; ++x) expected.push_back(x < width && indices[y * width + x] == c.blackIndex);
    }
    EXPECT_TRUE(decoded.samples == expected);
  }
}

TEST_F(SunIcon, WordsAreTabbedUpperCaseAndARowALine) {
  const std::string path = dir.file("lay.icon");
  std::vector<uint8_t> pixels(20 * 2, 0);
  // The leftmost pixel is the highest bit of its word. Column 19 is the fourth bit of the second
  // word, 0x1000, and column 16 in the second row is that word's first bit, 0x8000.
  pixels[0] = pixels[19] = pixels[20 + 16] = 1;
  ASSERT_TRUE(write_with(suniconModule, path, 20, 2, 2, kWhiteBlack, pixels));
  const Bytes text = read_file(path);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "/* Format_version=1, Width=32, Height=2, Depth=1, Valid_bits_per_item=16\n */\n"
            "\t0x8000,\t0x1000,\n"
            "\t0x0000,\t0x8000,\n");
  // Read back, the header's width holds.
  const ModuleImage back = read_with(suniconModule, path);
  // The original 20 is not kept anywhere in the file, so the padding comes back as part of the
  // image.
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(back.width, 32);
}

TEST_F(SunIcon, HandWrittenHeaders) {
  // A header width that is no multiple of 16 is honoured: with 20, the word 0xA000 gives just its
  // top four bits, 1, 0, 1, 0. Short digits are read as a number, so 0x1 sets the last pixel of
  // the word. The huge width exceeds 32 bits and must be refused, not wrapped.
  expect_hand_written(suniconModule, dir.file("hand.icon"), {
      {"height before width", "/* Format_version=1, Height=1,\n Width=20 */\n 0xF00F, 0xA000\n", true,
       {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}},
      {"short digits", "/* Format_version=1, Width=16, Height=1\n */\n0x1,\n", true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"width 0", "/* Format_version=1, Width=0, Height=1\n */\n0x0000\n", false, {}},
      {"no height", "/* Format_version=1, Width=16\n */\n0x0000\n", false, {}},
      {"x missing", "/* Format_version=1, Width=16, Height=1\n */\n0 0000\n", false, {}},
      {"data short", "/* Format_version=1, Width=16, Height=2\n */\n0x0000,\n", false, {}},
      {"huge width", "/* Format_version=1, Width=99999999999, Height=2\n */\n0x0000,\n", false, {}},
  }, "Error reading Sun Icon file");
  // Size fields and the closing comment mark are present, but the opening with Format_version is
  // not, and that is enough for identification to decline.
  write_text(dir.file("plain.txt"), "Width=16 Height=1\n*/\n0x0000\n");
  EXPECT_EQ(sunicon_identify(dir.file("plain.txt").c_str()), 0);
}

TEST_F(SunIcon, ColourInputThroughTheProgram) {
  const std::string ppm = dir.file("colour.ppm"), icon = dir.file("colour.icon"), back = dir.file("back.pbm");
  ASSERT_TRUE(make_file("ppmrainbow -width=21 -height=5 red blue yellow", ppm));
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o --N " + ppm + " " + icon + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("sunicontopnm " + icon + " > " + back + " 2>/dev/null"), 0);
  const PlainImage decoded = netpbm(back);
  ASSERT_TRUE(decoded.ok);
  // Which pixels turn black depends on the program's own reduction to two colours, so the test
  // checks just the size: 21 columns fill two words.
  EXPECT_EQ(decoded.width, 32);
  EXPECT_EQ(decoded.height, 5);
}

}  // namespace
