// Sharp GPB: the header, planes and packed bits as written for each kind of
// palette, read back through the reader (no outside tool knows the format),
// and plane counts the reader has no stream for.
#include <gtest/gtest.h>

#include "formats/special/sharpgpb.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

Bytes header(uint32_t width, uint32_t height, uint32_t bits, uint32_t planes) {
  Bytes h = cat({Bytes{'M'}, le16(0), le16(0), le16(width), le16(height), le16(bits), le16(0), le16(planes)});
  h.resize(128, 0);
  return h;
}

class SharpGpb : public SmallFormatTest {
 protected:
  // Writes the image; what the writer asked for in `sendRgb`.
  Bytes write(int32_t width, int32_t height, int32_t colours, const Bytes& palette, const Bytes& pixels,
              int32_t* sendRgb = nullptr) {
    EXPECT_TRUE(write_all(sharpgpbModule, file("out.img"), image_of(width, height, colours, palette, pixels), sendRgb))
        << pendingText;
    return read_file(file("out.img"));
  }
};

TEST_F(SharpGpb, ThreePlanesOneAfterAnother) {
  Bytes rgb;
  for (int i = 0; i < 30; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
  const Bytes out = write(10, 3, -24, {}, rgb);
  ASSERT_EQ(out.size(), 128u + 90);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), header(10, 3, 8, 3));
  for (int plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    const size_t at = 128 + 30 * size_t(plane);  // 128, 158 and 188
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[at + i], rgb[size_t(i) * 3 + plane]);
  }
  const Decoded back = read_all(sharpgpbModule, file("out.img"));
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(back.colours, -24);
  EXPECT_EQ(back.pixels, rgb);
}

TEST_F(SharpGpb, OnePlaneForGreyPalettes) {
  // A white-black palette: one bit a pixel, white stored as 1, the first
  // pixel of a byte in bit 0.  Read back, 0 is black: the colours stay,
  // the indices swap.
  Bytes bits(20, 0);
  bits[9] = 1;  // black: bit 1 of the second byte is clear
  const Bytes out = write(10, 2, 2, {255, 255, 255, 0, 0, 0}, bits);
  EXPECT_EQ(out, (header(10, 2, 1, 1) + Bytes{0xFF, 0x01, 0xFF, 0x03}));
  Decoded back = read_all(sharpgpbModule, file("out.img"));
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(Bytes(back.palette, back.palette + 6), (Bytes{0, 0, 0, 255, 255, 255}));
  Bytes swapped;
  for (uint8_t v : bits) swapped.push_back(uint8_t(1 - v));
  EXPECT_EQ(back.pixels, swapped);

  // Other grey palettes store their grey levels, 8 bits a pixel, and read
  // back as 256 greys; two greys that are not black and white too.
  for (const int count : {16, 2}) {
    SCOPED_TRACE(count);
    Bytes palette, pixels;
    for (int i = 0; i < count; ++i) palette.insert(palette.end(), 3, uint8_t(40 + i * 10));
    for (int i = 0; i < 6; ++i) pixels.push_back(uint8_t(i % count));
    int32_t sendRgb = -1;
    Bytes levels;
    for (uint8_t v : pixels) levels.push_back(uint8_t(40 + v * 10));
    EXPECT_EQ(write(3, 2, count, palette, pixels, &sendRgb), header(3, 2, 8, 1) + levels);
    EXPECT_EQ(sendRgb, 0);
    back = read_all(sharpgpbModule, file("out.img"));
    ASSERT_EQ(back.result, 1) << back.message;
    EXPECT_EQ(back.colours, 256);
    EXPECT_EQ(back.pixels, levels);
    EXPECT_EQ(back.palette[3 * 77], 77);
  }
}

TEST_F(SharpGpb, ColouredPaletteAsksForRgbRows) {
  const Bytes palette = {10, 10, 10, 20, 30, 40};
  const std::string out = file("out.img");
  OpenWriteArgs args = write_args(out, 4, 1, 2, palette.data());
  int32_t sendRgb = 0;
  args.sendRgbRows = &sendRgb;
  ASSERT_EQ(sharpgpb_open_write(args), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  const Bytes rgb = {10, 10, 10, 20, 30, 40, 20, 30, 40, 10, 10, 10};
  sharpgpb_write_rows(rgb.data(), nullptr, 0, 4, 1, 4);
  ASSERT_EQ(sharpgpb_close_write(), 1) << pendingText;
  EXPECT_EQ(read_file(file("out.img")), (header(4, 1, 8, 3) + Bytes{10, 20, 20, 10, 10, 30, 30, 10, 10, 40, 40, 10}));
  EXPECT_EQ(names(), std::set<std::string>{"out.img"}) << "a temporary plane was left";
}

TEST_F(SharpGpb, DamagedFilesAreRefused) {
  const Bytes oneGreyPlane = header(2, 2, 8, 1);
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"two planes", header(2, 2, 8, 2) + Bytes(8, 0), "Unsupported Sharp GPB plane count: 2"},
      {"no planes", header(2, 2, 8, 0) + Bytes(8, 0), "Unsupported Sharp GPB plane count: 0"},
      {"a plane cut short", header(2, 2, 8, 3) + Bytes(11, 0), "Error reading Sharp GPB file."},
      {"bits cut short", header(9, 2, 1, 1) + Bytes(3, 0), "Error reading Sharp GPB file."},
      {"a header cut short", Bytes(oneGreyPlane.begin(), oneGreyPlane.begin() + 100),
       "Error reading Sharp GPB file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.img"), c.file);
    expect_refused("-= 78 -k in.img out.ppm", c.message);
  }
}

}  // namespace
