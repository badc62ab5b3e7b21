// MTV against ImageMagick and netpbm: ImageMagick's files read exactly, our
// files read the same through mtvtoppm and ImageMagick; identification by
// the file's size; files that are refused.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/mtv.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// The outside tools run inside the scratch folder through sh, so their commands use bare file
// names, while calls to mtvModule run in the test's own process and need the full path from
// file().
class Mtv : public PcFormatsTest {
 protected:
  void SetUp() override {
    PcFormatsTest::SetUp();
    REQUIRE_TOOLS(module_test::kImageMagick, "mtvtoppm", "ppmpat", "pgmnoise", "pnmcat");
  }
  int convert(const std::string& arguments) const { return sh(std::string(module_test::kImageMagick) + " " + arguments); }
};

TEST_F(Mtv, ImageMagicksFilesReadExactly) {
  // An odd-sided picture, a single pixel and a very wide one; the noise has a fixed seed so that
  // runs repeat.
  for (const char* source : {"ppmpat -madras 61 37", "pgmnoise 1 1 -randomseed=2", "ppmpat -tartan 300 3"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pnm"), 0);
    ASSERT_EQ(convert("in.pnm mtv:im.mtv"), 0);
    EXPECT_EQ(mtvModule.identify(file("im.mtv").c_str()), 1);
    const test_support::RgbImage in = pnm_rgb("in.pnm");
    const Picture p = read_with(mtvModule, file("im.mtv"));
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(p.width, in.width);
    EXPECT_EQ(p.height, in.height);
    EXPECT_EQ(p.colours, -24);
    EXPECT_EQ(p.pixels, in.rgb);
  }
}

TEST_F(Mtv, OurFilesReadThroughMtvtoppmAndImageMagick) {
  // Stacks a colour picture on a grey one of the same size, 45 by 23 each, which gives the 45 by
  // 46 expected in the six-byte header.
  ASSERT_EQ(sh("ppmpat -argyle2 45 23 > a.ppm && pgmnoise 45 23 -randomseed=5 > b.pgm && pnmcat -tb a.ppm b.pgm > in.ppm"), 0);
  ASSERT_EQ(korvos2("--M in.ppm ours.mtv"), 0) << log();
  EXPECT_EQ(slice(bytes("ours.mtv"), 0, 6), text_bytes("45 46\n"));
  ASSERT_EQ(sh("mtvtoppm ours.mtv > netpbm.ppm"), 0);
  ASSERT_EQ(convert("mtv:ours.mtv -depth 8 ppm:im.ppm"), 0);
  EXPECT_EQ(pnm_rgb("netpbm.ppm").rgb, pnm_rgb("in.ppm").rgb);
  EXPECT_EQ(pnm_rgb("im.ppm").rgb, pnm_rgb("in.ppm").rgb);
  // A paletted input still gives colour rows.
  ASSERT_EQ(sh("pgmnoise 9 4 -randomseed=1 > grey.pgm"), 0);
  // The file holds three samples per pixel even for grey input, so the comparison below spreads
  // the grey of the source over red, green and blue.
  ASSERT_EQ(korvos2("--M grey.pgm grey.mtv"), 0) << log();
  ASSERT_EQ(sh("mtvtoppm grey.mtv > grey.ppm"), 0);
  EXPECT_EQ(pnm_rgb("grey.ppm").rgb, pnm_rgb("grey.pgm").rgb);
}

TEST_F(Mtv, IdentifiedByTheFileSize) {
  // Two by three pixels of three bytes, 18 in all.
  const Bytes rows = repeat(2 * 3 * 3, 7);
  // The excess is counted over the rows alone, so the 4 bytes of "2 3\n" belong to it: 4 + 195 =
  // 199 passes and 4 + 196 = 200 does not. In the wrapping case 41887 * 34179 * 3 is 2^32 + 23;
  // cut to 32 bits it would be 23, and the 42-byte file would pass with an excess of 19. The
  // 65531-wide file has exactly its 196593 bytes of rows, so only the limit on the width refuses
  // it.
  const struct {
    const char* what;
    Bytes file;
    int identified;
  } cases[] = {
      {"the rows exactly", text_bytes("2 3\n") + rows, 1},
      {"199 bytes more than the rows", text_bytes("2 3\n") + rows + repeat(195, 0), 1},
      {"200 bytes more than the rows", text_bytes("2 3\n") + rows + repeat(196, 0), 0},
      {"a row short", text_bytes("2 3\n") + slice(rows, 0, 12), 0},
      {"sizes whose 32-bit product wraps to the file", text_bytes("41887 34179\n") + repeat(30, 0), 0},
      {"a width of 0", text_bytes("0 3\n") + rows, 0},
      {"a width above 65530", text_bytes("65531 1\n") + repeat(196593, 0), 0},
      {"one number", text_bytes("18\n") + rows, 0},
      {"a first line longer than 79 characters", text_bytes("2 3" + std::string(80, ' ') + "\n") + rows, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("id.mtv", c.file);
    EXPECT_EQ(mtvModule.identify(file("id.mtv").c_str()), c.identified);
  }
  // 640 x 480, as ImageMagick writes it.
  put("vga.mtv", text_bytes("640 480\n") + repeat(640 * 480 * 3, 1));
  EXPECT_EQ(mtvModule.identify(file("vga.mtv").c_str()), 1);
}

TEST_F(Mtv, BadFilesAreRefused) {
  // A 4 by 2 picture needs 24 bytes and gets 20, so its second row ends after 8 of 12. The other
  // file starts with "P6", which holds no sizes. Both must end in the same read error.
  for (const auto& [what, content] : {std::pair{"rows cut short", text_bytes("4 2\n") + repeat(20, 1)},
                                      std::pair{"no sizes", text_bytes("P6\n4 2\n")}}) {
    SCOPED_TRACE(what);
    expect_bad_file(mtvModule, 17, "bad.mtv", content, "Error reading MTV file.\n");
  }
}

}  // namespace
