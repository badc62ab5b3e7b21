// First Publisher Art against ImageMagick, which reads and writes it: we
// read its files pixel-exact, it reads ours as their source; identification
// by header and size.
#include <gtest/gtest.h>

#include <string>

#include "docgfx_test_support.h"
#include "formats/print/firstpub.h"

using namespace docgfx_test;

namespace {

using module_test::kImageMagick;

Bytes art_header(int width, int height) { return le16(0) + le16(width) + le16(0) + le16(height); }

class FirstPub : public DocGfxTest {
 protected:
  int convert(const std::string& arguments) const { return sh(std::string(kImageMagick) + " " + arguments); }
};

TEST_F(FirstPub, ReadsImageMagicksFilesPixelExact) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise", "pgmtopbm");
  for (int width : {100, 9, 17}) {
    SCOPED_TRACE(width);
    ASSERT_EQ(sh("pgmnoise " + std::to_string(width) + " 31 -randomseed=7 | pgmtopbm -fs > in.pbm"), 0);
    ASSERT_EQ(convert("in.pbm art:x.art"), 0);
    EXPECT_EQ(firstpubModule.identify(file("x.art").c_str()), 1);
    const Decoded d = read_module(firstpubModule, file("x.art"));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, 31);
    EXPECT_EQ(d.colours, 2);
    EXPECT_EQ(Bytes(d.palette, d.palette + 6), kBlackWhite);
    EXPECT_EQ(d.ink(), pnm("in.pbm").samples);
  }
}

// ImageMagick pads a row with a byte of its own, we with 0: the pixels
// are compared, and our layout in bytes.
TEST_F(FirstPub, ImageMagickReadsOurFilesAsTheirSource) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise", "pgmtopbm", "pbmmake");
  for (const char* source : {"pgmnoise 100 13 -randomseed=2 | pgmtopbm -fs", "pgmnoise 17 40 -randomseed=3 | pgmtopbm -fs",
                             "pbmmake -gray 9 5"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    ASSERT_EQ(korvos2("--F in.pbm ours.art"), 0) << log();
    ASSERT_EQ(convert("art:ours.art back.pbm"), 0);
    EXPECT_EQ(pnm("back.pbm").samples, pnm("in.pbm").samples);
  }
}

// White is 1 for either order of the palette; the bits past the row's
// end are 1 when the byte is inverted for a white-first palette.
TEST_F(FirstPub, GoldenBytesForEitherPaletteOrder) {
  const Bytes pixels = {1, 0, 0, 0, 0, 0, 0, 0, 1};  // width 9: two bytes, no pad
  const struct {
    Bytes palette;
    Bytes row;
  } cases[] = {
      {kBlackWhite, {0x80, 0x80}},  // index 1 is white
      {kWhiteBlack, {0x7F, 0x7F}},  // index 0 is white
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.palette[0]));
    ASSERT_TRUE(write_module(firstpubModule, file("g.art"), {9, 1, 2, c.palette, pixels, 0, 0}));
    EXPECT_EQ(read_file(file("g.art")), art_header(9, 1) + c.row);
  }
  const Bytes seventeen = Bytes(17, 1);
  ASSERT_TRUE(write_module(firstpubModule, file("w.art"), {17, 1, 2, kBlackWhite, seventeen, 0, 0}));
  EXPECT_EQ(read_file(file("w.art")), (art_header(17, 1) + Bytes{0xFF, 0xFF, 0x80, 0}));  // three bytes and a pad
}

TEST_F(FirstPub, IdentifiedByHeaderAndSize) {
  const struct {
    const char* what;
    Bytes header;
    size_t size;
    int identified;
  } cases[] = {
      {"9 x 100, the 208 bytes it implies", art_header(9, 100), 208, 1},
      {"9 x 100 in 225 bytes", art_header(9, 100), 225, 1},
      {"9 x 100 in 238 bytes", art_header(9, 100), 238, 0},
      {"9 x 100 in 190 bytes", art_header(9, 100), 190, 1},
      {"9 x 100 in 180 bytes", art_header(9, 100), 180, 0},
      {"width 4096", art_header(4096, 1), 520, 0},
      {"width 4095", art_header(4095, 1), 520, 1},
      {"height 0", art_header(9, 0), 8, 0},
      {"a first word not 0", le16(1) + le16(9) + le16(0) + le16(100), 208, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = c.header;
    f.resize(c.size, 0x55);
    write_file(file("i.art"), f);
    EXPECT_EQ(firstpubModule.identify(file("i.art").c_str()), c.identified);
  }
}

TEST_F(FirstPub, RowsCutShortAreAReadError) {
  Bytes f = art_header(9, 100);
  f.resize(150, 0);
  write_file(file("cut.art"), f);
  const Decoded d = read_module(firstpubModule, file("cut.art"));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.message, "Error reading First Publisher Art file.\n");
  expect_refused("-= 46 -k cut.art out.pnm", "out.pnm", d.message);
}

}  // namespace
