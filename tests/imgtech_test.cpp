// Imaging Technology: the header and grey bytes as written, the comment
// the reader passes over, and files cut short (no outside tool knows the
// format).
#include <gtest/gtest.h>

#include "formats/special/imgtech.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

Bytes header(uint32_t comment, uint32_t width, uint32_t height) {
  Bytes h = cat({text_bytes("IM"), le16(comment), le16(width), le16(height), Bytes(6, 0)});
  h.resize(64, ' ');
  return h;
}

class ImgTech : public SmallFormatTest {};

TEST_F(ImgTech, GreyBytesAsWritten) {
  // Each index is stored as the green of its entry, coloured or not.
  const Bytes palette = {0, 0, 0, 90, 200, 10, 255, 255, 255};
  const Bytes pixels = {0, 1, 2, 1, 1, 0, 2, 2, 0, 1, 0, 2};
  ASSERT_TRUE(write_all(imgtechModule, file("out.img"), image_of(4, 3, 3, palette, pixels))) << pendingText;
  Bytes greys;
  for (uint8_t v : pixels) greys.push_back(palette[3 * v + 1]);
  const Bytes out = read_file(file("out.img"));
  EXPECT_EQ(out.size(), 64u + 4 * 3);
  EXPECT_EQ(out, header(0, 4, 3) + greys);
  const Decoded back = read_all(imgtechModule, file("out.img"));
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(back.colours, 256);
  EXPECT_EQ(back.pixels, greys);
  EXPECT_EQ(back.palette[3 * 200 + 2], 200);
}

TEST_F(ImgTech, CommentIsPassedOver) {
  // A comment of 10 bytes puts the first pixel at 74.
  write_file(file("in.img"), header(10, 3, 2) + Bytes(10, 'c') + Bytes{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(imgtech_identify(file("in.img").c_str()), 1);
  const Decoded d = read_all(imgtechModule, file("in.img"));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(ImgTech, DamagedFilesAreRefused) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"rows cut short", header(0, 3, 2) + Bytes(5, 1)},
      {"a comment past the end", header(900, 3, 2) + Bytes(6, 1)},
      {"a header cut short", Bytes{'I', 'M', 0, 0, 3, 0, 2, 0}},
      {"no pixels a side", header(0, 0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.file);
    expect_refused("-= 80 -k in.img out.pgm", "Error reading Imaging Technology file.");
  }
}

TEST_F(ImgTech, ColourImagesBecomeGrey) {
  REQUIRE_TOOLS(kImageMagick);
  ASSERT_EQ(sh("/usr/bin/convert -size 33x21 xc: +noise Random -depth 8 in.ppm"), 0);
  ASSERT_EQ(korvos2("---M in.ppm out.img"), 0) << log();
  EXPECT_EQ(read_file(file("out.img")).size(), 64u + 33 * 21);
  ASSERT_EQ(korvos2("-k out.img back.pgm"), 0) << log();
  // The greys are those the program makes of the image for any grey output.
  ASSERT_EQ(korvos2("-b -k in.ppm grey.pgm"), 0) << log();
  const RgbImage back = rgb_of_pnm(read_file(file("back.pgm")));
  ASSERT_TRUE(back.ok);
  EXPECT_TRUE(back.rgb == rgb_of_pnm(read_file(file("grey.pgm"))).rgb);
}

}  // namespace
