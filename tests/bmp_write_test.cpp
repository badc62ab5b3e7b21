// The Windows bitmap and icon writer: what it writes must read back in
// netpbm, ImageMagick and icoutils as the image given, and its headers and
// run-length codes must be laid out byte for byte as intended.
#include <gtest/gtest.h>

#include <string>

#include "bmp_test_support.h"
#include "formats/common/bmp.h"
#include "module_test_support.h"

using namespace module_test;
using namespace bmp_test;

namespace {

// ---- Through the program, read by the outside tools -------------------------------

struct Source {
  const char* what;
  const char* make;  // writes the input at {}
  uint32_t bits;     // of the bitmap written
  // 1 is the code for 8-bit runs and 2 for 4-bit ones; 0 marks the sources, at 1 and 24 bits, that
  // -w1 must still write as plain rows.
  uint32_t runLengthCompression;  // with -w1
};

#define POLES "ppmpat -poles -randomseed=11 37 23"
#define NOISE "pgmnoise -randomseed=11 37 23 | pgmtoppm yellow-blue"

const Source kSources[] = {
    {"2 colours", "pgmnoise -randomseed=12 37 23 | pgmtopbm -threshold | ppmtobmp -bpp 1 > {}", 1, 0},
    {"16 colours", POLES " | pnmquant 16 | ppmtobmp -bpp 4 > {}", 4, 2},
    {"16 colours of noise", NOISE " | pnmquant 16 | ppmtobmp -bpp 4 > {}", 4, 2},
    {"200 colours", NOISE " | pnmquant 200 | ppmtobmp -bpp 8 > {}", 8, 1},
    {"63 colours in runs", POLES " | ppmtobmp -bpp 8 > {}", 8, 1},
    {"RGB", POLES " | pnmsmooth > {}", 24, 0},
};

class BmpWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS("ppmtobmp", "bmptopnm", "ppmpat", "pnmquant", "ppmtoppm", "pgmtopbm", "pgmtoppm", "pnmsmooth");
  }
  ScratchDir dir;
};

TEST_F(BmpWrite, NetpbmAndImageMagickReadWhatWeWrite) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string input = dir.file("in.src"), output = dir.file("out.bmp");
  for (const Source& s : kSources) {
    ASSERT_EQ(run(with_path(s.make, input) + " 2>/dev/null"), 0);
    // Only the RGB source is already a PPM; the others are bitmaps that bmptopnm has to decode
    // first.
    const Bytes expected = tool_pixels(std::string(s.bits == 24 ? "cat " : "bmptopnm ") + input, dir);
    ASSERT_FALSE(expected.empty());
    for (const char* option : {"-w", "-w0", "-w1"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      ASSERT_EQ(korvos2_write(option, input, output), 0);
      const Bytes file = read_file(output);
      // get16 and get32 index without a bounds check, so the 14 + 40 header bytes must be there
      // before a field is read.
      ASSERT_GT(file.size(), 54u);
      EXPECT_EQ(get16(file, 28), s.bits);
      // -w and -w0 must give plain rows for every source; only -w1 may set a compression.
      EXPECT_EQ(get32(file, 30), std::string(option) == "-w1" ? s.runLengthCompression : 0u);
      EXPECT_EQ(get32(file, 2), file.size());
      EXPECT_EQ(tool_pixels("bmptopnm " + output, dir), expected);
      EXPECT_EQ(tool_pixels(std::string(kImageMagick) + " " + output + " -depth 8 ppm:-", dir), expected);
    }
  }
}

TEST_F(BmpWrite, IcotoolReadsOurIcons) {
  REQUIRE_TOOLS("icotool", "pngtopnm");
  struct Icon {
    int side;
    const char* colours;  // pnmquant count, or "bitmap"
    const char* depth;    // as icotool lists it
  };
  const std::string input = dir.file("in.bmp"), output = dir.file("out.ico"), png = dir.file("x.png");
  // Five colours would fit in 3 bits, but the icon is expected at 4, the same as for sixteen.
  for (const Icon icon : {Icon{16, "bitmap", "1"}, Icon{32, "16", "4"}, Icon{64, "5", "4"}}) {
    const std::string side = std::to_string(icon.side);
    SCOPED_TRACE(side + " " + icon.colours);
    const std::string colours = icon.colours;
    const std::string make = colours == "bitmap"
                                 ? "pgmnoise -randomseed=13 " + side + " " + side + " | pgmtopbm -threshold | ppmtobmp -bpp 1"
                                 : "ppmpat -poles -randomseed=14 " + side + " " + side + " | pnmquant " + colours +
                                       " | ppmtobmp -bpp 4";
    ASSERT_EQ(run(make + " > " + input + " 2>/dev/null"), 0);
    const Bytes expected = tool_pixels("bmptopnm " + input, dir);
    ASSERT_EQ(korvos2_write("-w10", input, output), 0);
    const std::string listing = dir.file("list.txt");
    ASSERT_EQ(run("icotool -l " + output + " > " + listing + " 2>&1"), 0);
    const Bytes text = read_file(listing);
    EXPECT_NE(std::string(text.begin(), text.end()).find("--bit-depth=" + std::string(icon.depth)), std::string::npos);
    ASSERT_EQ(run("icotool -x -o " + png + " " + output + " 2>/dev/null"), 0);
    EXPECT_EQ(tool_pixels("pngtopnm " + png, dir), expected);
    EXPECT_EQ(korvos2_pixels("", output, dir), expected);  // and back through our reader
  }
}

// ---- Layout -------------------------------------------------------------------------

class BmpLayout : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  Bytes write(const WriteJob& job, std::string* message = nullptr) {
    return write_with(bmpModule, job, dir.file("out.bmp"), message);
  }
  ScratchDir dir;
};

TEST_F(BmpLayout, UniformRunLengthRowOfThreeHundredPixels) {
  WriteJob job;
  job.type = 1;
  job.width = 300;
  job.rows = Bytes(300, 7);
  const Bytes file = write(job);
  const size_t data = 54 + 4 * 256;
  ASSERT_EQ(get32(file, 10), data);
  // A count byte holds at most 255, so 300 pixels become runs of 255 and 45; then 0, 0 ends the
  // line and 0, 1 the bitmap.
  EXPECT_EQ(Bytes(file.begin() + data, file.end()), (Bytes{255, 7, 45, 7, 0, 0, 0, 1}));
  EXPECT_EQ(get32(file, 34), 8u);  // the codes count as image data
  EXPECT_EQ(get32(file, 30), 1u);
}

TEST_F(BmpLayout, RunLengthCoder) {
  struct Case {
    const char* what;
    Bytes items;
    // The limit is in items, while the count byte counts pixels: 127 items of two pixels give 254,
    // and 128 would give 256, too much for a byte.
    int32_t largest, pixelsPerItem;
    Bytes codes;
  };
  Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes absolute = {0, 8};
  absolute.insert(absolute.end(), eight.begin(), eight.end());
  // A literal packet is a 0, its pixel count and the bytes. After a 0 the values 0, 1 and 2 mean
  // end of line, end of bitmap and delta, so a packet needs at least three pixels, and two
  // differing items are written as runs of one: 1, 4, 1, 5. An odd number of literal bytes gets a
  // padding 0. Two equal items amid literals stay in the packet, as 3, 3 in the fourth case, while
  // four of them break it.
  const Case cases[] = {
      {"eight different", eight, 255, 1, absolute},
      {"two different", {4, 5}, 255, 1, {1, 4, 1, 5}},
      {"run of two then two", {4, 4, 5, 6}, 255, 1, {2, 4, 1, 5, 1, 6}},
      {"short runs join literals", {1, 2, 3, 3, 4}, 255, 1, {0, 5, 1, 2, 3, 3, 4, 0}},
      {"run of four breaks literals", {1, 2, 3, 3, 3, 3, 5}, 255, 1, {1, 1, 1, 2, 4, 3, 1, 5}},
      {"three at the end", {9, 9, 9}, 255, 1, {3, 9}},
      {"one", {9}, 255, 1, {1, 9}},
      {"4-bit items", {0x12, 0x12, 0x12}, 127, 2, {6, 0x12}},
      {"4-bit literals", {0x12, 0x34, 0x56}, 127, 2, {0, 6, 0x12, 0x34, 0x56, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two bytes an item cover a coding made only of runs of one, and 16 more are spare. The 0xEE
    // filling exposes a byte that the coder counts but never wrote.
    Bytes codes(2 * c.items.size() + 16, 0xEE);
    const int n = bmp_rle_encode(c.items.data(), codes.data(), static_cast<int32_t>(c.items.size()), c.largest,
                                 c.pixelsPerItem);
    EXPECT_EQ(Bytes(codes.begin(), codes.begin() + n), c.codes);
  }
  // Literal stretches longer than a packet are split.
  Bytes ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  Bytes codes(700);
  const int n = bmp_rle_encode(ramp.data(), codes.data(), 300, 255, 1);
  // 255 and 45 are both odd, so each packet has two bytes of code, its pixels and one of padding;
  // the second starts at 2 + 255 + 1 = 258.
  ASSERT_EQ(n, 2 + 255 + 1 + 2 + 45 + 1);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 255);
  EXPECT_EQ(codes[258], 0);
  EXPECT_EQ(codes[259], 45);
}

TEST_F(BmpLayout, FourBitRunLengthRowsCountTwoPixelsAnItem) {
  WriteJob job;
  job.type = 1;
  job.width = 5;
  job.colours = 16;
  // Packed two to a byte, the row is 0x33, 0x33, 0x30: the two equal items make a run of 4 pixels
  // and the last a run of 2.
  job.rows = {3, 3, 3, 3, 3};
  const Bytes file = write(job);
  const size_t data = 54 + 4 * 16;
  EXPECT_EQ(get32(file, 30), 2u);
  // Three items of two pixels: the last covers a sixth, padding pixel.
  EXPECT_EQ(Bytes(file.begin() + data, file.end()), (Bytes{4, 0x33, 2, 0x30, 0, 0, 0, 1}));
}

TEST_F(BmpLayout, RunLengthRequestAtOneOrTwentyFourBitsWritesPlainRows) {
  // 2 colours are written at 1 bit, and 0 stands for RGB at 24 bits, with three bytes a pixel in
  // the job's rows.
  for (int32_t colours : {2, 0}) {
    SCOPED_TRACE(colours);
    WriteJob job;
    job.type = 1;
    job.width = 9;
    job.height = 2;
    job.colours = colours;
    job.rows = Bytes(static_cast<size_t>(9 * 2 * (colours ? 1 : 3)), 1);
    const Bytes file = write(job);
    // Nine pixels are 9 bits, padded to 4 bytes, or 27 bytes, padded to 28.
    const size_t rowBytes = colours ? 4 : 28;
    EXPECT_EQ(get32(file, 30), 0u);
    EXPECT_EQ(file.size(), 54 + 4 * static_cast<size_t>(colours) + 2 * rowBytes);  // no end-of-bitmap code
    EXPECT_EQ(get16(file, 28), colours ? 1u : 24u);
  }
}

TEST_F(BmpLayout, ResolutionInPixelsPerMetre) {
  WriteJob job;
  job.xres = job.yres = 72;
  job.rows = Bytes(4, 0);
  Bytes file = write(job);
  // 72 per inch divided by 0.0254 is 2834.6 per metre, rounded to 2835.
  EXPECT_EQ(get32(file, 38), 2835u);
  EXPECT_EQ(get32(file, 42), 2835u);
  job.xres = -1;  // only an aspect ratio
  job.yres = -2;
  file = write(job);
  EXPECT_EQ(get32(file, 38), 0u);
  EXPECT_EQ(get32(file, 42), 0u);
}

TEST_F(BmpLayout, SixteenColourIcon) {
  WriteJob job;
  job.type = 10;
  job.width = job.height = 32;
  job.colours = 16;
  job.rows = Bytes(32 * 32, 5);
  const Bytes file = write(job);
  // A directory of 6 + 16 bytes, the info header, sixteen four-byte palette entries, 32 rows of 16
  // bytes at 4 bits and 32 mask rows of 4 bytes at 1 bit: 766 in all. The reads below use fixed
  // offsets and rely on this size.
  ASSERT_EQ(file.size(), 22 + 40 + 64 + 32 * 16 + 32 * 4u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), (Bytes{0, 0, 1, 0, 1, 0, 32, 32, 16, 0}));
  const uint32_t data = 32 * 16 + 32 * 4;  // colour rows and mask rows
  EXPECT_EQ(get32(file, 14), data + 64 + 40);
  EXPECT_EQ(get32(file, 18), 22u);
  EXPECT_EQ(get32(file, 22), 40u);
  EXPECT_EQ(get32(file, 26), 32u);
  EXPECT_EQ(get32(file, 30), 64u);  // colour bitmap and mask
  EXPECT_EQ(get16(file, 36), 4u);
  EXPECT_EQ(get32(file, 42), data);
  // The first pixel byte holds two pixels of index 5, one in each half.
  EXPECT_EQ(file[22 + 40 + 64], 0x55);
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), Bytes(4, 0));  // opaque mask
}

TEST_F(BmpLayout, IconLimits) {
  struct Case {
    int32_t width, height, colours;
  };
  // One colour too many, a side of 48, and RGB, which 0 stands for.
  for (const Case c : {Case{32, 32, 17}, Case{48, 48, 16}, Case{32, 16, 0}}) {
    WriteJob job;
    job.type = 10;
    job.width = c.width;
    job.height = c.height;
    job.colours = c.colours;
    job.rows = Bytes(static_cast<size_t>(c.width * c.height * 3), 0);
    std::string message;
    EXPECT_TRUE(write(job, &message).empty());
    EXPECT_EQ(message, "Windows Icons must have <=16 colours and a width and height of 16, 32, or 64\n");
  }
}

TEST_F(BmpLayout, Refusals) {
  WriteJob job;
  job.type = 5;
  job.rows = Bytes(4, 0);
  std::string message;
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_EQ(message, "Unknown Windows BitMaP compression type.\n");
  // Sizes past the 32-bit fields are refused before any row is written.
  job.type = 0;
  // 70000 * 70000 * 3 is 14700000000 bytes, beyond the 4294967295 that 32 bits can hold. job.rows
  // still has only four bytes, so the refusal must come from open_write: after a successful open
  // write_with would call write_rows, which would read far past them.
  job.width = job.height = 70000;
  job.colours = 0;
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_EQ(message, "The image is too large for the 32-bit sizes of a bitmap file.\n");
}

}  // namespace
