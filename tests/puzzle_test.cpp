// Puzzle against netpbm: ppmtopuzz's files of 16 and 256 colours read
// exactly and come out of our writer byte for byte; identification by the
// file's size; files that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/puzzle.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// Files made by ppmtopuzz are read through puzzleModule, compared with their source pixels and
// written again from the same palette and indices, which must restore every byte. The korvos2
// program is then run in both directions over another picture. Hand-built files, put together from
// big-endian sizes, a count byte, palette and indices, probe the limits of identification and the
// errors for damaged input.
class Puzzle : public PcFormatsTest {
 protected:
  void SetUp() override {
    PcFormatsTest::SetUp();
    REQUIRE_TOOLS("ppmtopuzz", "pnmquant", "ppmpat", "pgmramp", "pgmtoppm", "pamscale");
  }
};

TEST_F(Puzzle, NetpbmsFilesReadExactlyAndWrittenTheSame) {
  const struct {
    const char* what;
    const char* source;
    int colours;
    // One byte cannot hold 256, so that count is stored as 0.
    uint8_t countByte;
  } cases[] = {
      {"16 colours", "ppmpat -poles -randomseed=1 57 33 | pnmquant 16", 16, 16},
      {"256 colours", "pgmramp -lr 256 3 | pgmtoppm rgb:ff/80/20 | pamscale -xscale 1 -yscale 2", 256, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sh(std::string(c.source) + " > in.ppm && ppmtopuzz in.ppm > netpbm.pzl 2>/dev/null"), 0);
    const Bytes netpbm = bytes("netpbm.pzl");
    // Two four-byte sizes and the count make 9 bytes; checking this first keeps the access to byte
    // 8 in range.
    ASSERT_GE(netpbm.size(), 9u);
    EXPECT_EQ(netpbm[8], c.countByte);
    EXPECT_EQ(puzzleModule.identify(file("netpbm.pzl").c_str()), 1);
    const Picture p = read_with(puzzleModule, file("netpbm.pzl"));
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(p.colours, c.colours);
    // Colours are compared instead of indices, so the order ppmtopuzz gave its palette does not
    // matter.
    EXPECT_EQ(p.rgb(), pnm_rgb("in.ppm").rgb);
    ASSERT_TRUE(write_with(puzzleModule, file("ours.pzl"), p.width, p.height, p.colours, p.palette, p.pixels));
    EXPECT_EQ(bytes("ours.pzl"), netpbm);
  }
  // Through the program: the same layout, read back exactly.
  ASSERT_EQ(sh("ppmpat -madras 57 33 > few.ppm && ppmtopuzz few.ppm > few.pzl 2>/dev/null"), 0);
  ASSERT_EQ(korvos2("--U few.ppm conv.pzl"), 0) << log();
  const Bytes conv = bytes("conv.pzl");
  // Only sizes, count and total length are compared with netpbm's file; the pixels are checked
  // below by converting back.
  EXPECT_EQ(slice(conv, 0, 9), slice(bytes("few.pzl"), 0, 9));
  EXPECT_EQ(conv.size(), bytes("few.pzl").size());
  ASSERT_EQ(korvos2("-=51 -k conv.pzl back.ppm"), 0) << log();
  EXPECT_EQ(pnm_rgb("back.ppm").rgb, pnm_rgb("few.ppm").rgb);
}

TEST_F(Puzzle, IdentifiedByTheFileSize) {
  const Bytes rows = repeat(6, 1);
  // The first file is 4 + 4 + 1 + 6 + 6 = 21 bytes, so 120 bytes still pass and 121 do not. A
  // count of 0 calls for 768 palette bytes, which 48 cannot satisfy. The file of width 32000 has
  // exactly the right length, so the width alone rules it out.
  const struct {
    const char* what;
    Bytes file;
    int identified;
  } cases[] = {
      {"the exact size", be32(3) + be32(2) + Bytes{2} + repeat(6, 9) + rows, 1},
      {"99 bytes more", be32(3) + be32(2) + Bytes{2} + repeat(6, 9) + rows + repeat(99, 0), 1},
      {"100 bytes more", be32(3) + be32(2) + Bytes{2} + repeat(6, 9) + rows + repeat(100, 0), 0},
      {"a count of 0 with 256 entries", be32(3) + be32(2) + Bytes{0} + repeat(768, 9) + rows, 1},
      {"a count of 0 with 16 entries' worth", be32(3) + be32(2) + Bytes{0} + repeat(48, 9) + rows, 0},
      {"a width above 31999", be32(32000) + be32(1) + Bytes{1} + repeat(3, 0) + repeat(32000, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("id.pzl", c.file);
    EXPECT_EQ(puzzleModule.identify(file("id.pzl").c_str()), c.identified);
  }
}

TEST_F(Puzzle, BadFilesAreRefused) {
  // The rows have 5 of 6 bytes and the palette 700 of 768, while 0xFFFFFFFE is -2 as a signed
  // width.
  for (const auto& [what, content] : {std::pair{"rows cut short", be32(3) + be32(2) + Bytes{1} + repeat(3, 9) + repeat(5, 0)},
                                      std::pair{"a palette cut short", be32(3) + be32(2) + Bytes{0} + repeat(700, 9)},
                                      std::pair{"a negative width", be32(0xFFFFFFFE) + be32(2) + Bytes{1} + repeat(9, 0)}}) {
    SCOPED_TRACE(what);
    expect_bad_file(puzzleModule, 51, "bad.pzl", content, "Error reading Puzzle file.\n");
  }
  // An index past the palette reads as 0.
  put("index.pzl", be32(2) + be32(1) + Bytes{2} + repeat(6, 9) + Bytes{1, 7});
  // With two entries, index 1 stays and index 7 becomes 0 without failing the read.
  EXPECT_EQ(read_with(puzzleModule, file("index.pzl")).pixels, Bytes({1, 0}));
}

}  // namespace
