// GEM IMG against netpbm: pbmtogem's files read pixel-exact, gemtopnm
// reads our one-plane files as their source and our four-plane files as
// the colour it gives each index; the plane code in golden bytes; the
// header's palette, resolution and scan-line repeats on hand-built files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "docgfx_test_support.h"
#include "formats/print/gem.h"
#include "standard_palette.h"

using namespace docgfx_test;
using module_test::be16;

namespace {

const std::vector<std::string> kNetpbm = {"pbmtogem", "gemtopnm", "pgmnoise", "pgmtopbm", "pbmmake", "pnmcat"};

// Builds a header of two-byte words: eight of them, or nine when `words` is 9. `flags` is written
// only as the ninth word, so at eight words it is dropped. `pixel` goes into both the pixel width
// and the pixel height, which means that unequal sizes can't be built here.
Bytes header(int words, int planes, int width, int height, int flags = 0, int pixel = 85, int pattern = 1) {
  Bytes out = be16(1) + be16(words) + be16(planes) + be16(pattern) + be16(pixel) + be16(pixel) + be16(width) +
              be16(height);
  return words == 9 ? out + be16(flags) : out;
}

// Takes the first 3 * count bytes of the palette that make_standard_palette fills in. The buffer
// has room for 256 entries of three bytes, so `count` must not exceed 256.
Bytes standard(int kind, int count) {
  uint8_t palette[768] = {};
  make_standard_palette(kind, count, palette);
  return Bytes(palette, palette + 3 * count);
}

class Gem : public DocGfxTest {
 protected:
  // Overwrites the same in.img on each call, so a test can decode many hand-built files in turn
  // without naming them.
  Decoded read(const Bytes& bytes) {
    write_file(file("in.img"), bytes);
    return read_module(gemModule, file("in.img"));
  }
};

TEST_F(Gem, ReadsPbmtogemFilesPixelExact) {
  REQUIRE_TOOLS(kNetpbm);
  const struct {
    const char* source;
    bool repeats;  // pbmtogem codes equal lines as scan-line repeats
  } cases[] = {
      {"pgmnoise 61 23 -randomseed=1 | pgmtopbm -fs", false},
      {"pbmmake -black 20 4 > b.pbm && pgmnoise 20 3 -randomseed=2 | pgmtopbm -threshold > n.pbm && "
       "pnmcat -tb b.pbm n.pbm b.pbm b.pbm", true},
      {"pbmmake -white 300 7", true},
      {"pbmmake -gray 9 5", false},
  };
  // The three bytes that open a scan-line repeat; a count byte follows them, as in 0 0 FF 5 for
  // five equal lines.
  const Bytes repeat = {0, 0, 0xFF};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(sh(std::string(c.source) + " > in.pbm && pbmtogem in.pbm > in.img"), 0);
    const Bytes coded = read_file(file("in.img"));
    // The search starts behind the 16 bytes of an eight-word header, so zeros in the header fields
    // can't be taken for the start of a marker.
    EXPECT_EQ(std::search(coded.begin() + 16, coded.end(), repeat.begin(), repeat.end()) != coded.end(), c.repeats);
    const Decoded d = read_module(gemModule, file("in.img"));
    ASSERT_TRUE(d.ok) << d.message;
    const Pnm source = pnm("in.pbm");
    EXPECT_EQ(d.width, source.width);
    EXPECT_EQ(d.height, source.height);
    EXPECT_EQ(d.colours, 2);
    EXPECT_EQ(Bytes(d.palette, d.palette + 6), kBlackWhite);
    EXPECT_EQ(d.ink(), source.samples);
    // Identified too, small as these files are (QDV, tried first, has no magic).
    ASSERT_EQ(korvos2("-k in.img identified.pbm"), 0) << log();
    EXPECT_EQ(pnm("identified.pbm").samples, source.samples);
  }
}

// The round trip runs PBM to korvos2 to gemtopnm to PBM. None of the widths is a multiple of 8, so
// each line ends in a partly used byte: 61 pixels take 8 bytes and leave 3 bits that must not come
// back as pixels.
TEST_F(Gem, GemtopnmReadsOurOnePlaneFilesAsTheirSource) {
  REQUIRE_TOOLS(kNetpbm);
  for (const char* source : {"pgmnoise 61 23 -randomseed=3 | pgmtopbm -fs", "pbmmake -gray 9 5",
                             "pgmnoise 700 4 -randomseed=5 | pgmtopbm -threshold", "pbmmake -black 300 2"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    ASSERT_EQ(korvos2("--g in.pbm out.img"), 0) << log();
    ASSERT_EQ(sh("gemtopnm out.img > back.pbm"), 0);
    EXPECT_EQ(pnm("back.pbm").samples, pnm("in.pbm").samples);
  }
}

// gemtopnm shows the index of a four-plane file in colours of its own.
TEST_F(Gem, GemtopnmShowsTheIndicesOfOurFourPlaneFiles) {
  REQUIRE_TOOLS(kNetpbm);
  // Row v holds the red, green and blue that gemtopnm writes for index v, on a scale of 0 to 3,
  // which is why maxval is checked as 3 below.
  const uint8_t kShown[16][3] = {{0, 0, 0}, {0, 2, 2}, {2, 0, 2}, {0, 0, 2}, {2, 2, 0}, {0, 2, 0},
                                 {2, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 3, 3}, {3, 0, 3}, {0, 0, 3},
                                 {3, 3, 0}, {0, 3, 0}, {3, 0, 0}, {3, 3, 3}};
  Picture p{23, 5, 16, standard(3, 16), {}, 0, 0};
  // 7 and 16 have no common factor, so the first 16 pixels of each row take every index once, and
  // every entry of kShown is tested. The i / 23 term is the row number and shifts the pattern from
  // row to row.
  for (int i = 0; i < 23 * 5; ++i) p.pixels.push_back(uint8_t((i * 7 + i / 23) % 16));
  ASSERT_TRUE(write_module(gemModule, file("out.img"), p));
  ASSERT_EQ(sh("gemtopnm out.img > back.ppm"), 0);
  const Pnm back = pnm("back.ppm");
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.maxval, 3);
  std::vector<int> expected;
  for (uint8_t v : p.pixels) expected.insert(expected.end(), kShown[v], kShown[v] + 3);
  EXPECT_EQ(back.samples, expected);
  // gemtopnm uses its own colours and so can't vouch for the palette; reading the file back with
  // our module checks the 16 * 3 palette bytes as well as the indices.
  const Decoded d = read_module(gemModule, file("out.img"));
  EXPECT_EQ(d.indices, p.pixels);
  EXPECT_EQ(Bytes(d.palette, d.palette + 48), standard(3, 16));
}

TEST_F(Gem, PlaneCodeGoldenBytes) {
  Bytes incompressible;
  // Neighbours differ by 37 modulo 256, so no run can form. The values still pass through 0x00 and
  // 0xFF, which must stay literals when they stand alone.
  for (int i = 0; i < 600; ++i) incompressible.push_back(uint8_t(i * 37 + 11));  // no two alike in a row
  // Builds the expected literal records: 0x80, a count, then that many bytes. The count is a
  // single byte, so 600 bytes need records of 255, 255 and 90.
  const auto pieces = [&incompressible](std::vector<std::pair<size_t, size_t>> spans) {
    Bytes out;
    for (auto [from, count] : spans) {
      out = out + Bytes{0x80, uint8_t(count)} + Bytes(incompressible.begin() + from, incompressible.begin() + from + count);
    }
    return out;
  };
  // A byte below 0x80 codes that many 00 bytes, and one above 0x80 codes FF bytes in its low seven
  // bits: 300 is 127 + 127 + 46, hence FF FF AE. Other runs are 0, count, value, and they start at
  // three equal bytes. Of 256 nines, 255 fill one run; the last joins the literals that follow, or
  // becomes a run of 1 when the line ends there.
  const struct {
    const char* what;
    Bytes line, code;
  } cases[] = {
      {"40 x 00", Bytes(40, 0), {0x28}},
      {"300 x FF", Bytes(300, 0xFF), {0xFF, 0xFF, 0xAE}},
      {"600 literal bytes", incompressible, pieces({{0, 255}, {255, 255}, {510, 90}})},
      {"a lone literal byte", {7}, {0x80, 1, 7}},
      {"two equal bytes are literals", {7, 7, 0}, {0x80, 3, 7, 7, 0}},
      {"a pattern run of 3 inside the line", {1, 9, 9, 9, 2}, {0x80, 1, 1, 0, 3, 9, 0x80, 1, 2}},
      {"256 x 9 inside: its last byte joins the literals", Bytes(256, 9) + Bytes{1}, {0, 255, 9, 0x80, 2, 9, 1}},
      {"256 x 9 at the end", Bytes(256, 9), {0, 255, 9, 0, 1, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill makes a byte that is counted in the result but never written show up as a
    // mismatch.
    std::vector<uint8_t> code(2 * c.line.size() + 3, 0xEE);
    const int n = gem::encode_row(c.line.data(), code.data(), int32_t(c.line.size()));
    EXPECT_EQ(Bytes(code.begin(), code.begin() + n), c.code);
  }
}

// The header holds the pixel size in microns, 25400 / dpi rounded down, so a resolution may shift
// on its way back: 300 dpi is stored as 84, and 25400 / 84 reads as 302. 150 dpi survives by way
// of 169. A picture without a resolution gets 352, which reads as 72.
TEST_F(Gem, HeaderOfOurFilesAndTheResolutionReadBack) {
  const struct {
    const char* what;
    Picture picture;
    Bytes head;
    int32_t readDpi;
  } cases[] = {
      {"black and white at 300 dpi", {9, 2, 2, kBlackWhite, Bytes(18, 1), 300, 300}, header(8, 1, 9, 2, 0, 84), 302},
      {"8 colours", {4, 1, 8, standard(3, 8), {0, 1, 2, 7}, 150, 150}, header(9, 3, 4, 1, 0, 169), 150},
      {"16 greys", {4, 1, 16, grey_palette(16), {0, 5, 10, 15}, 0, 0}, header(8, 4, 4, 1, 0, 352), 72},
      {"an aspect ratio", {4, 1, 16, standard(3, 16), {0, 5, 10, 15}, -1, -2}, header(9, 4, 4, 1, 0, 25400), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_module(gemModule, file("h.img"), c.picture));
    const Bytes f = read_file(file("h.img"));
    ASSERT_GE(f.size(), c.head.size());
    // The ratio of 1 to 2 gives unequal pixel sizes, which header() can't express, so just the two
    // size words at bytes 8 to 11 are compared.
    if (std::string(c.what) == "an aspect ratio") {
      EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 12), be16(25400) + be16(12700));
    } else {
      EXPECT_EQ(Bytes(f.begin(), f.begin() + c.head.size()), c.head);
    }
    const Decoded d = read_module(gemModule, file("h.img"));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.xres, c.readDpi);
    EXPECT_EQ(d.indices, c.picture.pixels);
  }
}

TEST_F(Gem, HeaderChoosesThePalette) {
  // A plane bit of 0 sets the index bit, and the first plane is the lowest bit: 00 in the first
  // plane and FF in the others give index 1. The first 9 or 6 bytes therefore give index 1 for
  // three and two planes too.
  const Bytes line4 = {0x80, 1, 0x00, 0x80, 1, 0xFF, 0x80, 1, 0xFF, 0x80, 1, 0xFF};  // 8 pixels: index 1
  const struct {
    const char* what;
    Bytes file;
    int32_t colours;
    Bytes palette;
    uint8_t index;
  } cases[] = {
      {"4 planes, 9 words, colour", header(9, 4, 8, 1, 0) + line4, 16, standard(3, 16), 1},
      {"4 planes, 9 words, grey flag", header(9, 4, 8, 1, 1) + line4, 16, standard(2, 16), 1},
      {"4 planes, 8 words", header(8, 4, 8, 1) + line4, 16, standard(2, 16), 1},
      {"3 planes, colour", header(9, 3, 8, 1, 0) + Bytes(line4.begin(), line4.begin() + 9), 8, standard(3, 8), 1},
      {"2 planes: grey", header(9, 2, 8, 1, 0) + Bytes(line4.begin(), line4.begin() + 6), 4, standard(2, 4), 1},
      {"8 planes: grey", header(8, 8, 8, 1) + Bytes{0x01} + Bytes(21, 0x01) , 256, standard(2, 256), 255},
      {"pixel size 85: 300 dpi, bit 1 black", header(8, 1, 8, 1) + Bytes{0x80, 1, 0xF0}, 2, kBlackWhite, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(Bytes(d.palette, d.palette + c.palette.size()), c.palette);
    EXPECT_EQ(d.indices[0], c.index);
    // Plain division would give 25400 / 85 = 298, yet a pixel size of 85 must be reported as 300.
    EXPECT_EQ(d.xres, 300);
  }
}

// The marker stands for five lines but is followed by the code of one, so the two coded lines fill
// the height of 6.
TEST_F(Gem, ScanLineRepeatsDeliverTheLineAgain) {
  // Lines of 8 pixels: a repeat of 5, then one plain line.
  const Bytes one = header(8, 1, 8, 6) + Bytes{0, 0, 0xFF, 5, 0x80, 1, 0x0F} + Bytes{0x80, 1, 0xFF};
  const Decoded d1 = read(one);
  ASSERT_TRUE(d1.ok) << d1.message;
  const Bytes line = {1, 1, 1, 1, 0, 0, 0, 0};  // 0 bits are light
  Bytes expected;
  for (int i = 0; i < 5; ++i) expected = expected + line;
  EXPECT_EQ(d1.indices, expected + Bytes(8, 0));

  // Four planes, the repeat before the first; plane j dark (bit 1) for the
  // left half only when j is odd.
  const Bytes planes = {0x80, 1, 0x00, 0x80, 1, 0xF0, 0x80, 1, 0x00, 0x80, 1, 0xF0};
  const Decoded d4 = read(header(9, 4, 8, 3, 0) + Bytes{0, 0, 0xFF, 3} + planes);
  ASSERT_TRUE(d4.ok) << d4.message;
  // In the left half planes 0 and 2 have clear bits, giving 1 + 4 = 5; in the right half all four
  // are clear, giving 15. One marker covers the whole line with its four planes.
  const Bytes line4 = {5, 5, 5, 5, 15, 15, 15, 15};
  EXPECT_EQ(d4.indices, line4 + line4 + line4);
}

// Too many planes are named in the message, while 0 planes and damaged data share the general one.
// The bit string case announces 2 bytes and holds 1.
TEST_F(Gem, BadFilesEndWithAClearMessage) {
  const Bytes line = {0x80, 1, 0xF0};
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"12 planes", header(8, 12, 8, 1) + line, "Unsupported Gem VDI Image number of planes: 12\n"},
      {"24 planes", header(8, 24, 8, 1) + line, "Unsupported Gem VDI Image number of planes: 24\n"},
      {"0 planes", header(8, 0, 8, 1) + line, "Error reading Gem VDI Image file.\n"},
      {"a scan-line repeat without FF", header(8, 1, 8, 2) + Bytes{0, 0, 0xFE, 2} + line,
       "Error reading Gem VDI Image file.\n"},
      {"lines cut short", header(8, 1, 8, 2) + line, "Error reading Gem VDI Image file.\n"},
      {"a bit string cut short", header(8, 1, 16, 1) + Bytes{0x80, 2, 0xF0}, "Error reading Gem VDI Image file.\n"},
      {"a width of 0", header(8, 1, 0, 1) + line, "Error reading Gem VDI Image file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, c.message);
  }
  // The first case also goes through the whole program, so the module's message has to reach the
  // user unchanged.
  write_file(file("bad.img"), cases[0].file);
  expect_refused("-k bad.img out.pnm", "out.pnm", cases[0].message);

  // A pixel size of 0 is no resolution, not a fault.
  const Decoded d = read(header(8, 1, 8, 1, 0, 0) + line);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.xres, 0);
  EXPECT_EQ(d.yres, 0);
}

}  // namespace
