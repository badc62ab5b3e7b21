// The raw file layout, byte by byte, and the headers and data the reader
// must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "module_test_support.h"
#include "driver/raw.h"
#include "raw_format.h"
#include "settings.h"

using namespace module_test;

namespace {

// Builds raw files from big-endian fields and holds them against what the writer puts on disk and
// what the reader makes of them. The header builders give the fixed part, a test appends palette
// and row bytes by hand, and the sum is either the expected content of a written file or the input
// of the reader. Writing runs from the choice of compression through open and rows to close, which
// ends that choice. The raw calls take no handle, so open files, the pending message and the
// memory image are shared state that the fixture clears.
void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

Bytes magic(uint32_t version) {
  Bytes out = {'k', 'o', 'b', 'r', 'e', 't'};
  put16(out, version);
  return out;
}

// Version 4 or 5 header.
Bytes header45(uint32_t version, uint32_t width, uint32_t height, int32_t colours,
               uint32_t compression = 0, uint32_t alpha = 0) {
  // Eight bytes of magic, eight 16-bit fields and four zero ones make 32 bytes. A negative colour
  // code is stored as two's complement, so -32 becomes FF E0.
  Bytes out = magic(version);
  put16(out, width);
  put16(out, height);
  put16(out, static_cast<uint16_t>(colours));
  put16(out, 72);
  put16(out, 72);
  put16(out, 100);
  put16(out, compression);
  put16(out, alpha);
  for (int i = 0; i < 4; ++i) put16(out, 0);
  return out;
}

// Sizes take 32 bits here, so a width over 65535 fits. With the four 32-bit zeros and the reserved
// field the header is 48 bytes; a nonzero reserved value makes a file the reader must refuse.
Bytes header6(uint32_t width, uint32_t height, int32_t colours, uint32_t reserved = 0) {
  Bytes out = magic(6);
  put32(out, width);
  put32(out, height);
  put16(out, static_cast<uint16_t>(colours));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);  // compression
  put16(out, 0);  // alpha
  for (int i = 0; i < 4; ++i) put32(out, 0);
  put32(out, reserved);
  return out;
}

struct Opened {
  int result;
  int32_t width = 0, height = 0, colours = 0, alpha = 0, cmyk = 0;
  uint8_t palette[768] = {};
};

// The 1 after the alpha pointer asks for alpha rows. Null stands for values the caller does not
// want, here the two resolutions and the gamma.
Opened open_raw(const std::string& name) {
  Opened o{};
  o.result = raw_open_read(name.c_str(), &o.width, &o.height, &o.colours, o.palette, nullptr,
                           nullptr, nullptr, &o.alpha, 1, 0, &o.cmyk);
  return o;
}

class RawLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    quiet = 1;
    clear_pending_message();
  }
  // A failing ASSERT leaves the test at once, perhaps with a file still open, so both directions
  // are closed here as well.
  void TearDown() override {
    raw_close_read();
    raw_close_write();
    release_memory_image();
    clear_pending_message();
  }
  std::string write(const Bytes& bytes) {
    const std::string name = dir.file("fixture.raw");
    write_file(name, bytes);
    return name;
  }
  ScratchDir dir;
};

TEST_F(RawLayout, PalettedImageWritesVersion4WithPaletteThenRows) {
  const std::string name = dir.file("p16.raw");
  const Bytes palette = pattern_bytes(768, 3);
  Bytes rows(15);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  raw_set_output_type(0);
  raw_open_write(name.c_str(), 5, 3, 16, palette.data(), 72, 72, 100, 0, 0, 1);
  raw_write_rows(rows.data(), nullptr, 0, 5, 3, 5);
  raw_close_write();
  ASSERT_FALSE(take_pending()) << pendingText;
  // 16 colours store 16 * 3 = 48 palette bytes, not the 768 handed in, and then 15 one-byte
  // pixels. With neither compression nor alpha the writer stays at version 4.
  const Bytes expected = header45(4, 5, 3, 16) + Bytes(palette.begin(), palette.begin() + 48) + rows;
  EXPECT_EQ(read_file(name), expected);
}

TEST_F(RawLayout, PackBitsRowIsOneSequenceAPlane) {
  const std::string name = dir.file("rgb.raw");
  const uint8_t row[12] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  const uint8_t alpha[4] = {9, 8, 7, 6};
  raw_set_output_type(1);
  raw_open_write(name.c_str(), 4, 1, -24, nullptr, 72, 72, 100, 1, 0, 1);
  raw_write_rows(row, alpha, 0, 4, 1, 4);
  raw_close_write();
  ASSERT_FALSE(take_pending()) << pendingText;
  // A count byte n over 128 repeats the next byte 257 - n times, so FD (253) gives four. A count
  // below 128 copies the n + 1 bytes after it, so 3 is followed by the four alpha values. The
  // planes go red, green, blue, alpha.
  const Bytes data = {0xFD, 1, 0xFD, 2, 0xFD, 3, 3, 9, 8, 7, 6};
  // Compression with alpha calls for version 5, and the code -24 given to the writer is stored as
  // 0.
  EXPECT_EQ(read_file(name), (header45(5, 4, 1, 0, 1, 1) + data));
  EXPECT_EQ(raw_identify(name.c_str()), 1);
}

TEST_F(RawLayout, CompressionChoiceEndsWithTheOutput) {
  const std::string name = dir.file("reset.raw");
  const uint8_t row[3] = {1, 2, 3};
  raw_set_output_type(1);
  raw_open_write(name.c_str(), 1, 1, 0, nullptr, 72, 72, 100, 0, 0, 1);
  // Closed without rows, this output just uses up the PackBits choice. The next open finds none,
  // hence a version 4 header and three plain bytes.
  raw_close_write();
  raw_open_write(name.c_str(), 1, 1, 0, nullptr, 72, 72, 100, 0, 0, 1);
  raw_write_rows(row, nullptr, 0, 1, 1, 1);
  raw_close_write();
  EXPECT_EQ(read_file(name), (header45(4, 1, 1, 0) + Bytes{1, 2, 3}));
}

TEST_F(RawLayout, WideImageGetsAVersion6Header) {
  const std::string name = dir.file("wide.raw");
  const int32_t width = 70000;
  const Bytes row = pattern_bytes(size_t(width) * 3, 11);
  for (int compression : {0, 1}) {
    raw_set_output_type(compression);
    raw_open_write(name.c_str(), width, 2, -24, nullptr, 0, 0, 0, 0, 0, 0);
    raw_write_rows(row.data(), nullptr, 0, width, 1, width);
    raw_write_rows(row.data(), nullptr, 0, width, 1, width);
    raw_close_write();
    ASSERT_FALSE(take_pending()) << pendingText;
    const Bytes file = read_file(name);
    ASSERT_GT(file.size(), 48u);
    // 70000 is 0x00011170, too large for a 16-bit field; the four bytes after the magic are that
    // width, high byte first.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), (magic(6) + Bytes{0, 1, 0x11, 0x70}));
    EXPECT_EQ(raw_identify(name.c_str()), 0);  // read only when forced
    Opened o = open_raw(name);
    ASSERT_EQ(o.result, 1) << pendingText;
    EXPECT_EQ(o.width, width);
    Bytes back(row.size());
    ASSERT_EQ(raw_read_rows(back.data(), nullptr, width, 1, width), 1);
    EXPECT_TRUE(back == row);
    raw_close_read();
  }
}

TEST_F(RawLayout, OldVersionsAreRgbUnlessPaletted) {
  // Version 2 stops after width and height, at 12 bytes; version 3 adds the colour code and has
  // 14. The pixels start right there, so a reader expecting the longer later header would lose
  // some.
  Bytes v2 = magic(2);
  put16(v2, 3);
  put16(v2, 2);
  const Bytes pixels = pattern_bytes(18, 4);
  Bytes v3 = magic(3);
  put16(v3, 3);
  put16(v3, 2);
  put16(v3, 0);
  for (const Bytes& head : {v2, v3}) {
    const std::string name = write(head + pixels);
    EXPECT_EQ(raw_identify(name.c_str()), 1);
    Opened o = open_raw(name);
    ASSERT_EQ(o.result, 1) << pendingText;
    EXPECT_EQ(o.colours, -24);
    EXPECT_EQ(o.width, 3);
    EXPECT_EQ(o.height, 2);
    Bytes back(18);
    ASSERT_EQ(raw_read_rows(back.data(), nullptr, 3, 2, 3), 1);
    EXPECT_TRUE(back == pixels);
    raw_close_read();
  }
}

TEST_F(RawLayout, BitImageSetBitIsBlackEntryZero) {
  for (uint32_t compression : {0u, 1u}) {
    // The compressed form is the literal count 0, meaning one byte, before the same 0x80. That
    // byte sets just the leftmost bit, so one pixel gets index 0 and the seven clear bits give
    // index 1.
    const Bytes data = compression ? Bytes{0, 0x80} : Bytes{0x80};
    const std::string name = write(header45(5, 8, 1, -1, compression) + data);
    Opened o = open_raw(name);
    ASSERT_EQ(o.result, 1) << pendingText;
    EXPECT_EQ(o.colours, 2);
    EXPECT_EQ(Bytes(o.palette, o.palette + 6), (Bytes{0, 0, 0, 255, 255, 255}));
    uint8_t row[8];
    ASSERT_EQ(raw_read_rows(row, nullptr, 8, 1, 8), 1);
    EXPECT_EQ(Bytes(row, row + 8), (Bytes{0, 1, 1, 1, 1, 1, 1, 1}));
    raw_close_read();
  }
}

TEST_F(RawLayout, Version4IgnoresCompressionAndAlphaFields) {
  // Both fields hold 1, yet the six bytes are plain RGB. Taken as PackBits, the leading 1 would be
  // a count for two literals and the row would come out wrong.
  const std::string name = write(header45(4, 2, 1, 0, 1, 1) + Bytes{1, 2, 3, 4, 5, 6});
  Opened o = open_raw(name);
  ASSERT_EQ(o.result, 1) << pendingText;
  EXPECT_EQ(o.alpha, 0);
  uint8_t row[6];
  ASSERT_EQ(raw_read_rows(row, nullptr, 2, 1, 2), 1);
  EXPECT_EQ(Bytes(row, row + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(RawLayout, CmykFileSetsTheCmykFlag) {
  const std::string name = write(header45(4, 1, 1, -32) + Bytes{10, 20, 30, 40});
  Opened o = open_raw(name);
  ASSERT_EQ(o.result, 1) << pendingText;
  EXPECT_EQ(o.colours, -32);
  EXPECT_EQ(o.cmyk, 1);
}

TEST_F(RawLayout, Version6IsReadWhenForced) {
  const std::string name = write(header6(2, 1, 0) + Bytes{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(raw_identify(name.c_str()), 0);
  Opened o = open_raw(name);
  ASSERT_EQ(o.result, 1) << pendingText;
  EXPECT_EQ(o.width, 2);
  EXPECT_EQ(o.colours, -24);
}

struct BadFile {
  const char* what;
  Bytes bytes;
};

// Every one of these must end in a read error, at open or at the rows, and
// never read or allocate beyond what the file holds.
TEST_F(RawLayout, DamagedFilesAreReadErrors) {
  const Bytes rgbRow = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // With 300 colours all 900 palette bytes and 4 pixels are present, so the count itself must be
  // refused. In planes of 4 pixels FC repeats five times and a literal count of 4 copies five
  // bytes, one too many. 80 is the PackBits no-op, so six of them yield nothing for the second
  // row.
  const BadFile cases[] = {
      {"bad magic", Bytes{'k', 'o', 'b', 'r', 'e', 'x', 0, 4} + Bytes(40, 0)},
      {"version 1", magic(1) + Bytes(40, 0)},
      {"version 7", magic(7) + Bytes(40, 0)},
      {"header cut short", Bytes{'k', 'o', 'b', 'r', 'e', 't', 0, 4, 0, 4}},
      {"colours 300", header45(4, 4, 1, 300) + Bytes(900 + 4, 0)},
      {"colours 257 version 3", magic(3) + Bytes{0, 4, 0, 1, 1, 1} + Bytes(800, 0)},
      {"colours -15", header45(4, 4, 1, -15) + rgbRow},
      {"colours -16", header45(4, 4, 1, -16) + rgbRow},
      {"width 0", header45(4, 0, 1, 0) + rgbRow},
      {"height 0", header45(4, 4, 0, 0) + rgbRow},
      {"compression 2", header45(5, 4, 1, 0, 2) + rgbRow},
      {"alpha flag 2", header45(5, 4, 1, 0, 0, 2) + rgbRow + Bytes(4, 0)},
      {"huge version 6 sizes", header6(0xFFFFFFFF, 0xFFFFFFFF, 0) + rgbRow},
      {"sizes beyond the file", header6(1 << 20, 1 << 20, 0) + rgbRow},
      {"reserved field set", header6(4, 1, 0, 1) + rgbRow},
      {"palette cut short", header45(4, 4, 1, 16) + Bytes(20, 0)},
      {"rows cut short", header45(4, 4, 2, 0) + rgbRow},
      {"run past the plane", header45(5, 4, 1, 0, 1) + Bytes{0xFC, 1, 0xFD, 2, 0xFD, 3}},
      {"literal past the plane", header45(5, 4, 1, 0, 1) + Bytes{4, 1, 1, 1, 1, 1, 0xFD, 2}},
      {"run past the last plane", header45(5, 4, 1, 0, 1) + Bytes{0xFD, 1, 0xFD, 2, 0xFB, 3}},
      {"sequence ends early",
       header45(5, 4, 2, 0, 1) + Bytes{0xFD, 1, 0xFD, 2, 0xFD, 3, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"bit row run too long", header45(5, 8, 1, -1, 1) + Bytes{0xFF, 0}},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.what);
    const std::string name = write(bad.bytes);
    Opened o = open_raw(name);
    if (o.result == 1) {
      // The header may pass while the data is bad; then the rows must fail. Sizes the file cannot
      // hold have to be refused at open, as 2^20 by 2^20 pixels would make this buffer 4 TiB. The
      // factor 4 covers CMYK.
      std::vector<uint8_t> rows(size_t(o.width) * 4 * o.height + 16);
      std::vector<uint8_t> alpha(size_t(o.width) * o.height + 16);
      EXPECT_EQ(raw_read_rows(rows.data(), alpha.data(), o.width, o.height, o.width), 0);
    }
    EXPECT_TRUE(take_pending());
    raw_close_read();
  }
}

TEST_F(RawLayout, ReadingPastTheLastRowIsAnError) {
  // Six data bytes are enough for the two rows asked for, so the refusal comes from the height of
  // 1 in the header and not from the end of the file.
  const std::string name = write(header45(4, 1, 1, 0) + Bytes{1, 2, 3, 4, 5, 6});
  ASSERT_EQ(open_raw(name).result, 1);
  uint8_t rows[6];
  EXPECT_EQ(raw_read_rows(rows, nullptr, 1, 2, 1), 0);
  EXPECT_TRUE(take_pending());
}

TEST_F(RawLayout, RowsOutsideTheImageAreWriteErrors) {
  const std::string name = dir.file("out.raw");
  const Bytes rows(3 * 4 * 3, 1);
  struct Case {
    const char* what;
    int32_t randomAccess, position, count;
  };
  // Position 2 plus 3 rows ends at 5 in an image of 4. The last case has no random access, so its
  // five rows count from the first row and overrun by one.
  const Case cases[] = {{"negative position", 1, -1, 1},
                        {"position at the height", 1, 4, 1},
                        {"band over the end", 1, 2, 3},
                        {"sequential rows past the end", 0, 0, 5}};
  for (int diskOnly : {1, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (diskOnly ? " on disk" : " in memory"));
      raw_open_write(name.c_str(), 3, 4, 0, nullptr, 0, 0, 0, 0, c.randomAccess, diskOnly);
      ASSERT_FALSE(take_pending());
      Bytes band(size_t(c.count) * 9, 1);
      EXPECT_EQ(raw_write_rows(band.data(), nullptr, c.position, 3, c.count, 3), 0);
      EXPECT_TRUE(take_pending());
      raw_close_write();
      release_memory_image();
    }
  }
}

// Through the dispatch, -32 is 32-bit output: RGB rows and alpha rows,
// unless the driver sends CMYK rows.
TEST_F(RawLayout, DispatchedThirtyTwoBitOutputKeepsItsRowForm) {
  const std::string name = dir.file("out32.raw");
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t alpha[2] = {200, 100};
  OpenWriteArgs args;
  args.name = name.c_str();
  args.width = 2;
  args.height = 1;
  args.colours = -32;
  args.xres = args.yres = 72;
  args.gamma = 100;
  args.alphaOption = 1;
  for (int32_t cmyk : {0, 1}) {
    SCOPED_TRACE(cmyk ? "CMYK rows" : "RGB rows");
    cmykRows = cmyk;
    ASSERT_EQ(rawModule.open_write(args), 1);
    rawModule.write_rows(pixels, alpha, 0, 2, 1, 2);
    rawModule.close_write();
    // Reset before the ASSERT, which could otherwise leave the test with the flag still set for
    // later ones.
    cmykRows = 0;
    ASSERT_FALSE(take_pending()) << pendingText;
    // The same code -32 gives two files. Without the flag a pixel takes three bytes, 7 and 8 are
    // left over and the header says 0; with it a pixel takes four and the header says -32.
    const Bytes data = cmyk ? Bytes{1, 2, 3, 4, 5, 6, 7, 8, 200, 100} : Bytes{1, 2, 3, 4, 5, 6, 200, 100};
    EXPECT_EQ(read_file(name), (header45(5, 2, 1, cmyk ? -32 : 0, 0, 1) + data));
    EXPECT_EQ(memoryImage, nullptr);  // a named output is always a file
  }
}

TEST_F(RawLayout, UnknownCompressionIsRefused) {
  EXPECT_EQ(raw_set_output_type(2), 0);
  EXPECT_TRUE(take_pending());
  EXPECT_EQ(raw_set_output_type(1), 1);
  raw_close_write();
}

}  // namespace
