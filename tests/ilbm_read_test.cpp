// The IFF reader against files that netpbm's ppmtoilbm writes, compared
// with ilbmtoppm's decoding, and against hand-built forms for the layouts
// and faults ppmtoilbm does not write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ilbm_test_support.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"

using namespace module_test;
using namespace ilbm_test;

namespace {

// What sources() and reference() run.
const std::vector<std::string> kNetpbmTools = {"pgmnoise", "rgb3toppm", "ppmpat", "pgmramp", "pgmtopbm",
                                               "pnmquant", "ppmtoilbm", "ilbmtoppm", "pamdepth", "pnmtoplainpnm"};

class IlbmRead : public ::testing::Test {
 protected:
  // The pending message is shared by all tests, so one left by an earlier test must not be taken
  // for a failure here.
  void SetUp() override { clear_pending_message(); }
  // Makes the source pictures in the test's directory and returns that directory as a prefix for
  // file names. The fixed seeds keep the noise and the camouflage the same for each call. Tests
  // must ask for kNetpbmTools first, since a missing tool makes the chain fail.
  std::string sources() {
    const std::string d = dir.file("");
    const std::string make =
        "pgmnoise -randomseed=1 37 11 > " + d + "r.pgm && pgmnoise -randomseed=2 37 11 > " + d +
        "g.pgm && pgmnoise -randomseed=3 37 11 > " + d + "b.pgm && rgb3toppm " + d + "r.pgm " + d +
        "g.pgm " + d + "b.pgm > " + d + "noise.ppm && ppmpat -camo -randomseed=3 120 50 > " + d +
        "camo.ppm && pgmramp -lr 83 5 > " + d + "ramp.pgm && pgmtopbm -threshold " + d + "r.pgm > " + d +
        "bw.pbm && pnmquant 33 " + d + "noise.ppm > " + d + "q33.ppm";
    // The braces send the error output of the whole chain away, and the && between the commands
    // carry a failure of any of them into the result.
    EXPECT_EQ(run("{ " + make + "; } 2>/dev/null"), 0);
    return d;
  }
  // A file of the same name is overwritten, so a test can reuse one name for many cases.
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    write_file(path, bytes);
    return path;
  }
  // ilbmtoppm's samples at maxval 255.
  PlainImage reference(const std::string& lbm) {
    // The names are fixed, so each call replaces the files of the one before.
    const std::string ppm = dir.file("ref.ppm");
    EXPECT_EQ(run("ilbmtoppm " + lbm + " > " + ppm + " 2>/dev/null"), 0);
    return netpbm_plain(ppm, dir.file("ref.txt"), true);
  }
  // Compares the size and the RGB samples, not the palette, so it works for indexed and for RGB
  // files. A failed ASSERT leaves only this helper, and the calling test goes on.
  void expect_like_ilbmtoppm(const std::string& lbm) {
    const PlainImage ref = reference(lbm);
    ASSERT_TRUE(ref.ok);
    const Decoded ours = read_ilbm(lbm);
    ASSERT_EQ(ours.result, 1) << pendingText;
    EXPECT_EQ(ours.width, ref.width);
    EXPECT_EQ(ours.height, ref.height);
    EXPECT_TRUE(ours.rgb == ref.samples);
  }
  // The fixture is built anew for each test, so each one has its own directory object.
  ScratchDir dir;
};

TEST_F(IlbmRead, ReadsWhatPpmtoilbmWritesAsIlbmtoppmDoes) {
  REQUIRE_TOOLS(kNetpbmTools);
  const std::string d = sources();
  struct Case {
    const char* source;
    const char* options;
    int colours;  // what the reader reports; 0 for RGB rows
  };
  // The colour counts are those of the colour map, not of the planes: 33 colours need 6 planes,
  // which could number 64. HAM, 24-bit and direct colour files report 0.
  const Case cases[] = {
      {"camo.ppm", "", 7},          {"camo.ppm", "-nocompress", 7},
      {"q33.ppm", "-maxplanes 6", 33}, {"ramp.pgm", "-maxplanes 8", 83},
      {"bw.pbm", "", 2},            {"noise.ppm", "", 0},
      {"noise.ppm", "-nocompress", 0}, {"camo.ppm", "-24force", 0},
      {"noise.ppm", "-ham6", 0},    {"camo.ppm", "-ham6 -nocompress", 0},
      {"noise.ppm", "-ham8", 0},    {"camo.ppm", "-ham8", 0},
      {"noise.ppm", "-dcforce", 0}, {"noise.ppm", "-dcforce -dcbits 4 4 4 -nocompress", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    const std::string lbm = d + "t.lbm";
    ASSERT_EQ(run(std::string("ppmtoilbm ") + c.options + " " + d + c.source + " > " + lbm + " 2>/dev/null"), 0);
    expect_like_ilbmtoppm(lbm);
    // The file is read a second time because expect_like_ilbmtoppm does not hand out what it
    // decoded.
    EXPECT_EQ(read_ilbm(lbm).colours, c.colours);
  }
}

// Through the program: a name without extension finds its ".iff" file.
TEST_F(IlbmRead, ProgramFindsTheIffExtension) {
  REQUIRE_TOOLS(kNetpbmTools);
  const std::string d = sources();
  ASSERT_EQ(run("ppmtoilbm -ham8 " + d + "noise.ppm > " + d + "pic.iff 2>/dev/null"), 0);
  // The program runs inside the directory so that it gets the bare name "pic" and has to add the
  // extension itself.
  ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -o -k pic out.pnm >/dev/null 2>&1"), 0);
  const PlainImage ours = netpbm_plain(d + "out.pnm", d + "ours.txt", true);
  const PlainImage ref = reference(d + "pic.iff");
  ASSERT_TRUE(ours.ok && ref.ok);
  EXPECT_TRUE(ours.samples == ref.samples);
}

TEST_F(IlbmRead, HalfBriteDoublesTheColourMap) {
  REQUIRE_TOOLS("ilbmtoppm", kPlainTools);
  const int w = 16, h = 4;
  std::vector<uint32_t> values;
  // 5 and 64 have no common factor, so the 64 pixels take each index from 0 to 63 once.
  for (int i = 0; i < w * h; ++i) values.push_back(uint32_t(i * 5 % 64));
  Bytes map;
  for (int i = 0; i < 32 * 3; ++i) map.push_back(uint8_t(i * 37 + 11));
  const std::string path = write("ehb.lbm", form("ILBM", {bmhd({w, h, 6}), chunk("CAMG", be32(0x80)),
                                                          chunk("CMAP", map),
                                                          chunk("BODY", planar_body(w, h, 6, values))}));
  const Decoded d = read_ilbm(path);
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.colours, 64);
  for (int i = 0; i < 32 * 3; ++i) {
    EXPECT_EQ(d.palette[i], map[size_t(i)]);
    // Entries 32 to 63 start at byte 32 * 3 = 96 and are the first 32 at half brightness. The
    // first byte of the map, 11, gives 5.
    EXPECT_EQ(d.palette[96 + i], map[size_t(i)] >> 1);
  }
  // The indices above 31 must be delivered as they are, not folded back onto the stored half of
  // the map.
  EXPECT_EQ(d.delivered, Bytes(values.begin(), values.end()));
  expect_like_ilbmtoppm(path);
}

// One SHAM palette a row; a modify pixel keeps the low bits of the colour
// before it.
TEST_F(IlbmRead, ShamGivesEachRowItsPalette) {
  REQUIRE_TOOLS("ilbmtoppm", kPlainTools);
  const int w = 8, h = 4;
  std::vector<uint32_t> values;
  for (int y = 0; y < h; ++y) {
    // Even columns hold a value below 16, which picks a colour from the palette. Odd columns set
    // 0x10, which in HAM of 6 planes replaces blue by the low four bits.
    for (int x = 0; x < w; ++x) values.push_back(x % 2 == 0 ? uint32_t(y * 3 + x) % 16 : 0x10u | uint32_t(x));
  }
  // The chunk starts with one word before its palettes.
  Bytes sham = be16(0);
  for (int y = 0; y < h; ++y) {
    // A colour is one word of four bits each for red, green and blue. Red depends on the row, so a
    // palette taken from the wrong row gives other colours.
    for (int i = 0; i < 16; ++i) sham = cat({sham, be16(uint32_t(((i + y) % 16) << 8 | i << 4 | (15 - i)))});
  }
  Bytes map;
  // A plain grey ramp, unlike the SHAM colours, so that falling back on this map would show.
  for (int i = 0; i < 48; ++i) map.push_back(uint8_t(i / 3 * 17));
  const std::string path =
      write("sham.lbm", form("ILBM", {bmhd({w, h, 6}), chunk("CAMG", be32(0x800)), chunk("CMAP", map),
                                      chunk("SHAM", sham), chunk("BODY", planar_body(w, h, 6, values))}));
  const Decoded d = read_ilbm(path, 1);
  // The reader has to give RGB rows here, because no single palette fits the whole image.
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.colours, 0);
  // Row 2, pixel 2: index 8 of row 2's palette, 0x0A87; pixel 3 sets blue's
  // top bits to 3 and keeps its low bits 7.
  const int* p = d.rgb.data() + (2 * w + 2) * 3;
  EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{0xAA, 0x88, 0x77, 0xAA, 0x88, 0x37}));
  expect_like_ilbmtoppm(path);
}

// Fewer palettes than rows share them out; more palettes than rows, or a
// SHAM length far beyond the file, read without trouble.
TEST_F(IlbmRead, ShamPaletteCountsAreBounded) {
  const int w = 4, h = 4;
  const std::vector<uint32_t> values(size_t(w) * h, 1);  // index 1 everywhere
  // Palette p has red p and no green or blue in all 16 entries, so the red of a pixel tells which
  // palette its row got: p * 17.
  auto sham_of = [](int palettes) {
    Bytes s = be16(0);
    for (int p = 0; p < palettes; ++p) {
      for (int i = 0; i < 16; ++i) s = cat({s, be16(uint32_t(p) << 8)});
    }
    return s;
  };
  const Bytes body = chunk("BODY", planar_body(w, h, 6, values));
  const Bytes head = cat({bmhd({w, h, 6}), chunk("CAMG", be32(0x800))});
  struct Case {
    const char* what;
    Bytes sham;
    std::vector<int> redOfRow;
  };
  // The chunk is put together by hand because its length must be false: 0x7FFFFFF0 is claimed, and
  // 2 + 3 * 32 = 98 bytes follow.
  Bytes huge = cat({Bytes{'S', 'H', 'A', 'M'}, be32(0x7FFFFFF0), sham_of(3)});
  // Two palettes for four rows serve two rows each. With nine, the first four are used. The 20
  // zero bytes are a word and 18 more, less than one palette of 32, so index 1 becomes grey 1 *
  // 17.
  const Case cases[] = {
      {"two palettes", chunk("SHAM", sham_of(2)), {0, 0, 17, 17}},
      {"nine palettes", chunk("SHAM", sham_of(9)), {0, 17, 34, 51}},
      {"no whole palette: grey of the index", chunk("SHAM", Bytes(20, 0)), {17, 17, 17, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = form("ILBM", {head, c.sham, body});
    const Decoded d = read_ilbm(write("s.lbm", file), 1);
    ASSERT_EQ(d.result, 1) << pendingText;
    for (int y = 0; y < h; ++y) EXPECT_EQ(d.rgb[size_t(y) * w * 3], c.redOfRow[size_t(y)]) << y;
  }
  // The SHAM chunk claims nearly all of memory and runs to the end of the file.
  const Bytes cut = form("ILBM", {head, body, huge});
  // This chunk comes after BODY and is the last in the file, so its data breaks off at the end of
  // the file.
  const Decoded d = read_ilbm(write("huge.lbm", cut), 1);
  EXPECT_EQ(d.result, 1) << pendingText;
}

// PBM rows are one byte a pixel padded to even; ByteRun1 runs go on from
// one row into the next.
TEST_F(IlbmRead, PbmRowsStoredAndRunOn) {
  const int w = 5, h = 3;
  Bytes map;
  for (int i = 0; i < 768; ++i) map.push_back(uint8_t(i * 7));
  Bytes pixels;
  // The first nine pixels are 200, so that with the pad byte of row 0 a run of ten crosses the row
  // border.
  for (int i = 0; i < w * h; ++i) pixels.push_back(uint8_t(i < 9 ? 200 : i * 3));
  Bytes stored;
  for (int y = 0; y < h; ++y) {
    stored.insert(stored.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
    // The pad bytes in both bodies have values that no pixel has, so one delivered as a pixel
    // would be noticed.
    stored.push_back(0x99);  // pad
  }
  // Ten bytes of 200 cover row 0 with its pad and the start of row 1; a
  // no-op record; then the rest of row 1 and all of row 2 as literals.
  const Bytes packed = cat({Bytes{uint8_t(257 - 10), 200, 128, 1, pixels[9], 0x55, 5},
                            Bytes(pixels.begin() + 10, pixels.end()), Bytes{0x66}});
  for (int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    const Bytes& body = compression ? packed : stored;
    const std::string path = write("p.lbm", form("PBM ", {bmhd({w, h, 8, 0, compression}), chunk("CMAP", map),
                                                         chunk("BODY", body)}));
    const Decoded d = read_ilbm(path, 2);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.colours, 256);
    EXPECT_EQ(d.delivered, pixels);
  }
}

TEST_F(IlbmRead, PlaneLayouts) {
  // A width of 11 is no multiple of 16, so each plane row ends in padding bits that must not
  // become pixels.
  const int w = 11, h = 3;
  std::vector<uint32_t> small, deep;
  for (int i = 0; i < w * h; ++i) {
    small.push_back(uint32_t(i % 8));
    // The bytes change at different rates from pixel to pixel, so swapped bytes show. The first
    // value, 0x010203, gives red 3 and blue 1.
    deep.push_back(uint32_t(i * 0x01030507u + 0x10203));
  }
  const Bytes fiveColours = {0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  {
    SCOPED_TRACE("five planes, no colour map: a 32-step grey ramp");
    const Decoded d = read_ilbm(write("g.lbm", form("ILBM", {bmhd({w, h, 5}), chunk("BODY", planar_body(w, h, 5, small))})));
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.colours, 32);
    EXPECT_EQ(d.palette[3 * 31], 255);
    // The ramp divides 255 by 31 steps and rounds down: entry 4 is 1020 / 31 = 32.
    EXPECT_EQ(d.palette[3 * 4], 4 * 255 / 31);
  }
  {
    SCOPED_TRACE("indices above a short colour map are clamped; the mask plane is skipped");
    const Decoded d = read_ilbm(write("c.lbm", form("ILBM", {bmhd({w, h, 3, 1}), chunk("CMAP", fiveColours),
                                                             chunk("BODY", planar_body(w, h, 3, small, true))})));
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.colours, 5);
    // Three planes can give indices up to 7, but the map ends at entry 4, so 5, 6 and 7 become 4.
    for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(d.delivered[i], std::min<uint32_t>(small[i], 4)) << i;
  }
  {
    SCOPED_TRACE("32 planes: red, green and blue from the first three bytes");
    const Decoded d = read_ilbm(write("d.lbm", form("ILBM", {bmhd({w, h, 32}), chunk("BODY", planar_body(w, h, 32, deep))})));
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.colours, 0);
    for (size_t i = 0; i < deep.size(); ++i) {
      EXPECT_EQ(d.delivered[3 * i], deep[i] & 0xFF);
      // Blue is the third byte, bits 16 to 23. The fourth byte is not delivered.
      EXPECT_EQ(d.delivered[3 * i + 2], (deep[i] >> 16) & 0xFF);
    }
  }
  {
    SCOPED_TRACE("16 planes of two equal bytes: grey of the bit-reversed byte");
    std::vector<uint32_t> pairs;
    for (int i = 0; i < w * h; ++i) pairs.push_back(uint32_t(i * 0x0101));
    const Decoded d = read_ilbm(write("l.lbm", form("ILBM", {bmhd({w, h, 16}), chunk("BODY", planar_body(w, h, 16, pairs))})));
    ASSERT_EQ(d.result, 1) << pendingText;
    const int reversed5 = 0xA0;  // 00000101 backwards
    // Values 15 to 17 are the RGB of pixel 5, whose two bytes are both 5.
    EXPECT_EQ(std::vector<int>(d.rgb.begin() + 15, d.rgb.begin() + 18), std::vector<int>(3, reversed5));
  }
}

TEST_F(IlbmRead, AspectBytesGiveTheResolutionRatio) {
  const std::vector<uint32_t> one(1, 0);
  const Bytes body = chunk("BODY", planar_body(1, 1, 1, one));
  BmhdFields f;
  f.xAspect = 10;
  f.yAspect = 11;
  Decoded d = read_ilbm(write("a.lbm", form("ILBM", {bmhd(f), body})));
  // Negative values mark a ratio without a unit. The numbers change places because wider pixels
  // mean a lower resolution across: an aspect of 10 to 11 gives 11 to 10.
  EXPECT_EQ(d.xres, -11);
  EXPECT_EQ(d.yres, -10);
  EXPECT_EQ(d.gamma, 0);
  // One zero is enough to drop the ratio, though yAspect is still 11.
  f.xAspect = 0;
  d = read_ilbm(write("a.lbm", form("ILBM", {bmhd(f), body})));
  EXPECT_EQ(d.xres, 0);
  EXPECT_EQ(d.yres, 0);
}

// The chunk walk trusts neither the form length nor the chunk lengths.
TEST_F(IlbmRead, FormLongerThanTheFileEndsAtItsEnd) {
  const std::vector<uint32_t> values = {1, 0, 1};
  Bytes file = form("ILBM", {bmhd({3, 1, 1}), chunk("BODY", planar_body(3, 1, 1, values))});
  // Byte 4 is the highest of the big-endian length, which now claims at least 0x7F000000 bytes.
  file[4] = 0x7F;  // form length far beyond the file
  const Decoded d = read_ilbm(write("f.lbm", file));
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.delivered, (Bytes{1, 0, 1}));
}

TEST_F(IlbmRead, DamagedAndUnsupportedFilesAreRefused) {
  const std::vector<uint32_t> values(8, 3);
  const Bytes body = chunk("BODY", planar_body(4, 2, 4, values));
  Bytes truncated = form("ILBM", {bmhd({4, 2, 4}), body});
  // The body needs 2 bytes for each of 4 planes in 2 rows, 16 in all. With 13 left, row 0 is
  // complete and row 1 is not.
  truncated.resize(truncated.size() - 3);
  // The count byte 1 announces two literals, but only one follows, so the first row already fails.
  Bytes packedCut = form("ILBM", {bmhd({4, 2, 4, 0, 1}), chunk("BODY", Bytes{0x01, 0xFF})});
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  // The plane count in a message includes the mask, hence 9 for a PBM of 8 planes with a mask. The
  // cut CMAP claims 48 bytes and has 2.
  const Case cases[] = {
      {"no BODY", form("ILBM", {bmhd({4, 2, 4})}), "Error reading IFF/ILBM file"},
      {"no BMHD", form("ILBM", {body}), "Error reading IFF/ILBM file"},
      {"width 0", form("ILBM", {bmhd({0, 2, 4}), body}), "Error reading IFF/ILBM file"},
      {"height 0", form("ILBM", {bmhd({4, 0, 4}), body}), "Error reading IFF/ILBM file"},
      {"short BMHD", form("ILBM", {chunk("BMHD", Bytes(12, 1)), body}), "Error reading IFF/ILBM file"},
      {"cut CMAP", cat({form("ILBM", {bmhd({4, 2, 4})}), Bytes{'C', 'M', 'A', 'P', 0, 0, 0, 48, 1, 2}}),
       "Error reading IFF/ILBM file"},
      {"compression 2", form("ILBM", {bmhd({4, 2, 4, 0, 2}), body}), "Unknown IFF/ILBM compression type"},
      {"12 planes", form("ILBM", {bmhd({4, 2, 12}), body}), "unsupported ILBM/PBM bits per pixel 12"},
      {"40 planes", form("ILBM", {bmhd({4, 2, 40}), body}), "unsupported ILBM/PBM bits per pixel 40"},
      {"HAM of 2 planes", form("ILBM", {bmhd({4, 2, 2}), chunk("CAMG", be32(0x800)), body}),
       "unsupported ILBM/PBM bits per pixel 2"},
      {"HAM of 24 planes", form("ILBM", {bmhd({4, 2, 24}), chunk("CAMG", be32(0x800)), body}),
       "unsupported ILBM/PBM bits per pixel 24"},
      {"PBM with a mask", form("PBM ", {bmhd({4, 2, 8, 1}), body}), "unsupported ILBM/PBM bits per pixel 9"},
      {"PBM of 4 planes", form("PBM ", {bmhd({4, 2, 4}), body}), "unsupported ILBM/PBM bits per pixel 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read_ilbm(write("bad.lbm", c.file));
    EXPECT_EQ(d.result, 0);
    // The search is for a part of the text, so the message may say more than the case lists.
    EXPECT_NE(std::string(pendingText).find(c.message), std::string::npos) << pendingText;
    EXPECT_TRUE(take_pending());
  }
  // Bodies that end early open but fail on the row that needs the missing bytes.
  for (const Bytes& file : {truncated, packedCut}) {
    // The result covers the rows as well as the opening, so a failure in a later row also gives 0
    // here.
    const Decoded d = read_ilbm(write("cut.lbm", file), 1);
    EXPECT_EQ(d.result, 0);
    EXPECT_NE(std::string(pendingText).find("Error reading IFF/ILBM file"), std::string::npos) << pendingText;
    EXPECT_TRUE(take_pending());
  }
}

TEST_F(IlbmRead, IdentifiesIlbmAndPbmForms) {
  const std::vector<uint32_t> one(1, 0);
  const Bytes body = chunk("BODY", planar_body(1, 1, 1, one));
  EXPECT_TRUE(ilbm_identify(write("i.lbm", form("ILBM", {bmhd({}), body})).c_str()));
  EXPECT_TRUE(ilbm_identify(write("p.lbm", form("PBM ", {bmhd({}), body})).c_str()));
  EXPECT_FALSE(ilbm_identify(write("x.lbm", form("8SVX", {body})).c_str()));
  // Six bytes end before the form type, which starts at byte 8, so the check must cope with a
  // short file.
  EXPECT_FALSE(ilbm_identify(write("s.lbm", Bytes{'F', 'O', 'R', 'M', 0, 0}).c_str()));
  const std::string missing = dir.file("missing.lbm");
  // A file that does not exist is answered with no, the same as one of another format.
  EXPECT_FALSE(ilbm_identify(missing.c_str()));
}

}  // namespace
