// Q0: the three lines of the ".fal" header file (carriage return and line
// feed), a picture read back and written the same again, headers with
// line feeds only, identification by the header's sizes against the image
// file, and files and conversions that fail.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/q0.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// A Q0 picture is a pair of files: bare RGB rows in one and the sizes as text in a ".fal" file of
// the same base name. The tests hand q0Module only the picture's name, and it finds or writes the
// header beside it. They check a round trip, looser line endings, the match between header sizes
// and picture length, and failures in which either file is absent, short or must not remain.
class Q0 : public PcFormatsTest {};

// The numbers of the second line are right-aligned in five columns with a space between them, so
// both the padding and the line ends are part of the comparison.
const std::string kHeader320 = "F_ALL(V1.00)\r\n  320   200     0     0\r\n   1.00   255   255   255   0\r\n";

TEST_F(Q0, HeaderFileReadBackAndWrittenAgain) {
  const Bytes rgb = module_test::pattern_bytes(320 * 200 * 3, 8);
  ASSERT_TRUE(write_with(q0Module, file("pic.q0"), 320, 200, -24, {}, rgb, 16));
  EXPECT_EQ(read_text(file("pic.fal")), kHeader320);
  // The picture file is exactly the 192000 bytes of RGB, with nothing before or after them.
  EXPECT_EQ(bytes("pic.q0"), rgb);
  EXPECT_EQ(q0Module.identify(file("pic.q0").c_str()), 1);
  const Picture back = read_with(q0Module, file("pic.q0"));
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.height, 200);
  EXPECT_EQ(back.pixels, rgb);
  ASSERT_TRUE(write_with(q0Module, file("again.q0"), back.width, back.height, -24, {}, back.pixels, 16));
  EXPECT_EQ(read_text(file("again.fal")), kHeader320);
  EXPECT_EQ(bytes("again.q0"), rgb);

  // Through the program, a paletted input gives colour rows too.
  put("in.pgm", text_bytes("P5\n3 1\n255\n") + Bytes{0, 100, 255});
  ASSERT_EQ(korvos2("--q in.pgm out.q0"), 0) << log();
  // Each grey sample of the input becomes three equal bytes, so 100 is written as 100 100 100.
  EXPECT_EQ(bytes("out.q0"), Bytes({0, 0, 0, 100, 100, 100, 255, 255, 255}));
  EXPECT_EQ(read_text(file("out.fal")), "F_ALL(V1.00)\r\n    3     1     0     0\r\n   1.00   255   255   255   0\r\n");
}

TEST_F(Q0, HeaderLinesMayEndInLineFeeds) {
  // The second line also stops after width and height, so the two numbers after them are not
  // required.
  put("lf.fal", text_bytes("F_ALL(V1.00)\n2 1\n   1.00   255   255   255   0\n"));
  put("lf.q0", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(q0Module.identify(file("lf.q0").c_str()), 1);
  const Picture p = read_with(q0Module, file("lf.q0"));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.pixels, Bytes({1, 2, 3, 4, 5, 6}));
}

TEST_F(Q0, IdentifiedByTheHeadersSizes) {
  // 4 by 2 pixels need 24 bytes, and up to 99 more are accepted. Two negative sizes also multiply
  // to 24, so the signs must be tested separately. 41887 * 34179 * 3 is 4294967319, which wraps to
  // 23 in 32 bits; a file of 30 bytes would then seem to fit.
  const struct {
    const char* what;
    std::string secondLine;
    size_t imageBytes;
    int identified;
  } cases[] = {
      {"the rows exactly", "    4     2     0     0", 24, 1},
      {"99 bytes more", "    4     2     0     0", 123, 1},
      {"100 bytes more", "    4     2     0     0", 124, 0},
      {"a row short", "    4     2     0     0", 12, 0},
      {"a width of 0", "    0     2     0     0", 24, 0},
      {"a negative width and height", "   -4    -2     0     0", 24, 0},
      {"sizes whose 32-bit product wraps to the file", "41887 34179     0     0", 30, 0},
      {"one number", "    4", 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("id.fal", text_bytes("F_ALL(V1.00)\r\n" + c.secondLine + "\r\n   1.00   255   255   255   0\r\n"));
    put("id.q0", repeat(c.imageBytes, 3));
    EXPECT_EQ(q0Module.identify(file("id.q0").c_str()), c.identified);
  }
  // No "lone.fal" is written, so there are no sizes to compare with.
  put("lone.q0", repeat(24, 3));
  EXPECT_EQ(q0Module.identify(file("lone.q0").c_str()), 0);
}

TEST_F(Q0, BadFilesAreRefused) {
  const struct {
    const char* what;
    std::string header;  // empty: no header file
    // The negative sizes -2 and -3 give a product of 18 bytes, just what the image holds, so only
    // their sign is wrong. The 2 by 2 picture needs 12 bytes and has 9.
    Bytes image;
  } cases[] = {
      {"no header file", "", repeat(6, 1)},
      {"sizes below 1", "F_ALL(V1.00)\r\n   -2    -3     0     0\r\n", repeat(18, 1)},
      {"rows cut short", "F_ALL(V1.00)\r\n    2     2     0     0\r\n", repeat(9, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This drops the header of the previous pass, so that a case without one really has none;
    // removing a file that does not exist is no error.
    std::filesystem::remove(file("bad.fal"));
    if (!c.header.empty()) put("bad.fal", text_bytes(c.header));
    expect_bad_file(q0Module, 21, "bad.q0", c.image, "Error reading Q0 file.\n");
  }
}

TEST_F(Q0, FailedConversionsLeaveNoHeaderFile) {
  // The input promises 1600 samples and holds 800, so it breaks off after 20 of its 40 rows.
  // Neither the picture nor its header may remain.
  put("short.pgm", text_bytes("P5\n40 40\n255\n") + repeat(800, 9));
  expect_refused("--q short.pgm out.q0", "Error reading", {"out.q0", "out.fal"});
}

}  // namespace
