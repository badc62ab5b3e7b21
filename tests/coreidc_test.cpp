// Core IDC, which no outside tool knows: the trailer and band layout byte
// for byte, the band choice of the reader, and the sizes it refuses.
#include <gtest/gtest.h>

#include "band_raster_test_support.h"
#include "formats/special/coreidc.h"

using namespace band_test;

namespace {

// Writes and reads Core IDC files through the module and compares them with bytes built by hand.
// The image data comes first, one whole band after another, and the trailer that gives size and
// band count stands at the end. Expected files are therefore a band list plus a trailer, and
// damaged ones pair a trailer with data that does not fit it. The reader takes up to three band
// numbers counted from 1, with -1 for a number not given.
Bytes trailer(uint32_t width, uint32_t height, uint32_t bands) {
  return be32(width) + be32(height) + be16(bands) + be16(8) + Bytes(12, 0) + text_bytes("IDC21   ");
}

class CoreIdc : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(CoreIdc, GreyImageIsOneBandBeforeTheTrailer) {
  WriteRequest w{100, 50, 256, {}, {}, {}, 0};
  // The palette is grey but reversed, so a writer that stored indices instead of grey values would
  // be caught: index 0 has to appear as 255.
  for (int i = 0; i < 256; ++i) w.palette.insert(w.palette.end(), 3, uint8_t(255 - i));
  w.pixels = pattern_bytes(5000, 3);
  const std::string path = dir.file("g.idc");
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(coreidcModule, path, w, &sendRgb), 1) << pendingText;
  // With a grey palette the writer asks for indices; the red and green palette of the next test
  // makes it ask for RGB samples.
  EXPECT_EQ(sendRgb, 0);
  Bytes expected;
  for (uint8_t index : w.pixels) expected.push_back(uint8_t(255 - index));  // through the palette's grey
  expected = expected + trailer(100, 50, 1);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(coreidc_identify(path.c_str()), 1);
}

TEST_F(CoreIdc, ColourImageIsThreeBandsAndReadsBackByBand) {
  // 3 x 2 pixels whose samples count up: band b (from 0) holds byte b of each pixel.
  WriteRequest w{3, 2, 2, {255, 0, 0, 0, 255, 0}, {}, {}, 0};
  for (int i = 0; i < 18; ++i) w.pixels.push_back(uint8_t(i));
  const std::string path = dir.file("c.idc");
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(coreidcModule, path, w, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  // Pixel i holds 3i, 3i + 1 and 3i + 2, so the first band is 0, 3, 6 and so on up to 15.
  const Bytes bands = {0, 3, 6, 9, 12, 15, 1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17};
  EXPECT_EQ(read_file(path), bands + trailer(3, 2, 3));

  Decoded d = read_all(coreidcModule, path, 0, 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, -24);
  EXPECT_EQ(d.pixels, w.pixels);
  // One chosen band is delivered as a grey image of 256 colours with one byte a pixel.
  d = read_all(coreidcModule, path, 0, 2, {3, -1, -1});
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(d.pixels, (Bytes{2, 5, 8, 11, 14, 17}));
  d = read_all(coreidcModule, path, 0, 2, {2, 3, 1});
  ASSERT_EQ(d.result, 1) << d.message;
  // Bands 2, 3, 1 become red, green, blue: the first pixel 0, 1, 2 turns into 1, 2, 0.
  EXPECT_EQ(Bytes(d.pixels.begin(), d.pixels.begin() + 6), (Bytes{1, 2, 0, 4, 5, 3}));
}

TEST_F(CoreIdc, BadTrailersAndBandChoicesAreRefused) {
  struct Case {
    const char* what;
    Bytes file;
    ZValues z;
    const char* message;
  };
  // Four bands of 2 x 2 need 16 bytes. With 15 the file is refused although the chosen band 1 is
  // complete. 65536 x 65536 is 2^32, which is 0 in 32 bits and would look like a size that fits.
  // The 20 bytes of the last case are fewer than the 32 of a trailer.
  const Case cases[] = {
      {"four bands without -Z", Bytes(16) + trailer(2, 2, 4), {-1, -1, -1},
       "You are reading an Core IDC image with 4 bands."},
      {"-Z 5 of four bands", Bytes(16) + trailer(2, 2, 4), {5, -1, -1}, "There are only 4 bands in the image"},
      {"width 0", Bytes(16) + trailer(0, 2, 1), {-1, -1, -1}, "Error reading Core IDC file"},
      {"negative height", Bytes(16) + trailer(2, 0x80000000u, 1), {-1, -1, -1}, "Error reading Core IDC file"},
      {"no bands", Bytes(16) + trailer(2, 2, 0), {-1, -1, -1}, "Error reading Core IDC file"},
      {"bands beyond the data", Bytes(15) + trailer(2, 2, 4), {1, -1, -1}, "Error reading Core IDC file"},
      {"sides whose product overflows 32 bits", Bytes(16) + trailer(65536, 65536, 1), {-1, -1, -1},
       "Error reading Core IDC file"},
      {"shorter than a trailer", trailer(1, 1, 1).size() > 0 ? Bytes(20) : Bytes(), {-1, -1, -1},
       "Error reading Core IDC file"},
  };
  const std::string path = dir.file("bad.idc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    const Decoded d = read_all(coreidcModule, path, 0, 1, c.z);
    EXPECT_EQ(d.result, 0);
    // Only the start is compared, so a message may go on after the expected text.
    EXPECT_TRUE(starts_with(d.message, c.message)) << d.message;
  }
  // Four bands with one or three chosen are read.
  write_file(path, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16} + trailer(2, 2, 4));
  const Decoded d = read_all(coreidcModule, path, 0, 1, {4, -1, -1});
  ASSERT_EQ(d.result, 1) << d.message;
  // Band 4 starts after three bands of 4 bytes, at offset 12.
  EXPECT_EQ(d.pixels, (Bytes{13, 14, 15, 16}));
}

TEST_F(CoreIdc, WriterRefusesAPipe) {
  WriteRequest w{2, 1, 256, {}, {1, 2}, {}, 0};
  for (int i = 0; i < 256; ++i) w.palette.insert(w.palette.end(), 3, uint8_t(i));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Open the pipe's other end so that the writer's open does not wait.
  FILE* other = std::fopen(dir.file("fifo").c_str(), "r+");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(write_all(coreidcModule, dir.file("fifo"), w), 0);
  EXPECT_NE(std::string(pendingText).find("cannot be written to a device or pipe"), std::string::npos) << pendingText;
  clear_pending_message();
  // The other end stays open until the writer has returned, since closing it earlier could make
  // the writer's open wait.
  std::fclose(other);
}

}  // namespace
