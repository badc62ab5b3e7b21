// The OS/2 bitmap module: pages of bitmap arrays, OS/2 1.x files written
// by netpbm, what ImageMagick and netpbm make of our files, and the OS/2
// run-length coder and header layout.
#include <gtest/gtest.h>

#include <string>

#include "bmp_test_support.h"
#include "formats/common/bmp.h"
#include "formats/common/os2bmp.h"
#include "module_test_support.h"

using namespace module_test;
using namespace bmp_test;

namespace {

// Checks OS/2 bitmap reading and writing from both ends. For reading, a BmpSpec or a netpbm
// command becomes a file in the fixture's scratch folder, and decode_file returns a Decoded whose
// rows, palette and message are compared. For writing, a WriteJob or a generated picture goes
// through the writer, and the file is held against offsets worked out by hand or against the
// pixels of its source. The fixtures clear the pending message before each test, so that a message
// left by an earlier one cannot be mistaken for its own.
#define POLES "ppmpat -poles -randomseed=21 37 23"
// The fixed seeds make the same picture on each run. A width of 37 leaves padding in the rows at
// every depth used: 5 bytes become 8 at 1 bit, 19 become 20 at 4 bits, 37 become 40 at 8 bits and
// 111 become 112 at 24 bits.
#define NOISE "pgmnoise -randomseed=21 37 23 | pgmtoppm yellow-blue"

class Os2BmpRead : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  // Each call overwrites the same file, so a test can decode several variants in turn. Page -1
  // leaves the page unchosen, which gives the first one.
  Decoded decode(const Bytes& file, int32_t page = -1, int32_t band = 1) {
    write_file(path, file);
    return decode_file(os2bmpModule, path, page, -1, band);
  }
  ScratchDir dir;
  std::string path = dir.file("case.bmp");
};

// A two-row 8-bit bitmap of one value; a 12-byte header has no colour
// count, so its palette is full.
BmpSpec element(int32_t width, uint8_t fill, int32_t headerSize = 36) {
  BmpSpec s;
  s.headerSize = headerSize;
  s.width = width;
  s.height = 2;
  s.coloursUsed = 4;
  // The 12-byte header goes with three-byte palette entries, so 256 of them take 768 bytes; the
  // larger headers use four-byte entries.
  s.palette = headerSize == 12 ? grey_entries(256, 3) : grey_entries(4);
  // Bitmap rows are padded to a multiple of four bytes: width 5 gives (5 + 3) / 4 * 4 = 8, so the
  // two rows take 16 bytes.
  const size_t rowBytes = (static_cast<size_t>(width) + 3) / 4 * 4;
  s.data = Bytes(rowBytes * 2, fill);
  return s;
}

TEST_F(Os2BmpRead, NetpbmOs2FilesDecodeAsNetpbmDecodesThem) {
  REQUIRE_TOOLS("ppmtobmp", "bmptopnm", "ppmpat", "pnmquant", "ppmtoppm", "pgmtoppm");
  for (const char* make : {POLES " | pnmquant 16 | ppmtobmp -os2 -bpp 4", NOISE " | pnmquant 200 | ppmtobmp -os2 -bpp 8",
                           POLES " | ppmtobmp -os2 -bpp 24"}) {
    SCOPED_TRACE(make);
    ASSERT_EQ(run(std::string(make) + " > " + path + " 2>/dev/null"), 0);
    // The reference is netpbm's reading of the finished BMP, not the picture before it, so colours
    // lost by quantising do not count as differences.
    const Bytes expected = tool_pixels("bmptopnm " + path, dir);
    // A tool that failed would give no pixels, and an empty reference would prove nothing.
    ASSERT_FALSE(expected.empty());
    const Decoded d = decode_file(os2bmpModule, path, -1, -1, 5);
    ASSERT_TRUE(d.opened) << d.message;
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(rgb_image(d), expected);
  }
}

TEST_F(Os2BmpRead, PagesOfABitmapArray) {
  // The three elements have headers of 36, 12 and 64 bytes, so a reader that assumed one size
  // would go wrong on a later page.
  const Bytes array = os2_array({element(5, 1), element(7, 2, 12), element(3, 3, 64)});
  write_file(path, array);
  EXPECT_EQ(os2bmp_identify(path.c_str()), 1);
  // The two modules must not both claim the file: an array belongs to the OS/2 reader alone.
  EXPECT_EQ(bmp_identify(path.c_str()), 0);
  struct Page {
    int32_t page, width, colours;
    uint8_t value;
  };
  for (const Page p : {Page{-1, 5, 4, 1}, Page{1, 5, 4, 1}, Page{2, 7, 256, 2}, Page{3, 3, 4, 3}}) {
    SCOPED_TRACE(p.page);
    const Decoded d = decode(array, p.page);
    ASSERT_TRUE(d.opened) << d.message;
    EXPECT_EQ(d.width, p.width);
    EXPECT_EQ(d.colours, p.colours);
    // The palette follows the header, whatever its size.
    EXPECT_EQ(d.palette[3 * (p.colours - 1)], 255);
    ASSERT_EQ(d.rows.size(), 2u);
    // The row comes back without its padding: page 1 stores 8 bytes a row but delivers 5.
    EXPECT_EQ(d.rows[1], Bytes(static_cast<size_t>(p.width), p.value));
  }
  EXPECT_EQ(decode(array, 4).message, "There are only 3 image(s) in the file you are reading.\n");
  EXPECT_EQ(decode(os2_array({element(4, 1), element(4, 2)}), 3).message,
            "There are only 2 image(s) in the file you are reading.\n");
  // A plain bitmap outside an array counts as a file of one image.
  EXPECT_EQ(decode(bmp_file(element(4, 1)), 2).message, "There are only 1 image(s) in the file you are reading.\n");
}

TEST_F(Os2BmpRead, BrokenArraysAreReadErrors) {
  // An element whose next offset points at itself would never end.
  Bytes chained = os2_array({element(4, 1), element(4, 2)});
  // The second element starts after the first one's 14-byte array header and its whole bitmap
  // file.
  const size_t second = 14 + bmp_file(element(4, 1)).size();
  // Bytes 6 and 7 of an array header are the low half of the little-endian offset of the next
  // element, here made the element's own position.
  chained[second + 6] = static_cast<uint8_t>(second);
  chained[second + 7] = static_cast<uint8_t>(second >> 8);
  // The huge page number makes the reader follow the chain; with a small one it could stop before
  // meeting the loop.
  Decoded d = decode(chained, 1000000);
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.message.rfind("Error reading OS/2 BitMaP file", 0), 0u) << d.message;
  // An element that is not a bitmap.
  Bytes notBitmap = os2_array({element(4, 1)});
  // The bitmap's signature follows the 14-byte array header; CI marks a colour icon instead.
  notBitmap[14] = 'C';
  notBitmap[15] = 'I';
  d = decode(notBitmap);
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.message.rfind("Error reading OS/2 BitMaP file", 0), 0u) << d.message;
}

TEST_F(Os2BmpRead, HeaderChecks) {
  BmpSpec size20 = element(4, 0);
  size20.headerSize = 20;
  BmpSpec sixteen = element(4, 0);
  sixteen.bits = 16;
  BmpSpec huffman = element(4, 0);
  huffman.compression = 3;
  BmpSpec manyColours = element(4, 0);
  manyColours.coloursUsed = 300;
  manyColours.palette = grey_entries(256);
  EXPECT_EQ(decode(bmp_file(size20)).message, "Unsupported Windows BitMaP header size: 20\n");
  EXPECT_EQ(decode(bmp_file(sixteen)).message, "Unsupported Windows BitMaP bit count: 16\n");
  EXPECT_EQ(decode(bmp_file(huffman)).message, "Unsupported Windows compression type: 3\n");
  // A colour count above what 8 bits can index is no error: 300 is cut to 256, which is also the
  // number of entries stored.
  const Decoded d = decode(bmp_file(manyColours));
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.colours, 256);
}

TEST_F(Os2BmpRead, RunLengthRowsEndAtTheWidth) {
  BmpSpec s = element(3, 0);
  s.height = 3;
  s.compression = 1;
  // A row of three pixels ends by its count; the row after it may begin at
  // once, where a Windows reader would still be in the padding.
  s.data = {3, 2, 2, 1, 0, 0, 0, 1};
  // The result must not depend on how the rows are asked for, since the coder's position has to
  // carry over from one band to the next.
  for (int32_t band : {1, 3}) {
    const Decoded d = decode(bmp_file(s), -1, band);
    ASSERT_TRUE(d.opened) << d.message;
    ASSERT_FALSE(d.rowsFailed) << d.message;
    EXPECT_EQ(d.rows[0], (Bytes{2, 2, 2}));
    // The run 2, 1 fills two pixels and the codes 0, 0 end the line early, so the third pixel is
    // zero.
    EXPECT_EQ(d.rows[1], (Bytes{1, 1, 0}));
    EXPECT_EQ(d.rows[2], (Bytes{0, 0, 0}));  // after the end of the bitmap, not stale
  }
}

TEST_F(Os2BmpRead, DeltaCodesAreRefused) {
  BmpSpec s = element(3, 0);
  s.compression = 1;
  // The codes 0, 2 start a delta, here one pixel across and one row on, followed by the end of the
  // bitmap.
  s.data = {0, 2, 1, 1, 0, 1};
  const Decoded d = decode(bmp_file(s));
  // The header is in order, so the file opens; the refusal comes only when the rows are decoded.
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.rowsFailed);
  EXPECT_EQ(d.message, "Delta not supported (yet)\n");
}

// ---- Writing --------------------------------------------------------------------

struct Source {
  const char* what;
  const char* make;  // writes the input at {}
};

// The colour counts lead to 1, 4 and 8 bits and true colour; 3 and 200 are there because they do
// not fill the palette of their depth.
const Source kSources[] = {
    {"2 colours", "pgmnoise -randomseed=22 37 23 | pgmtopbm -threshold | ppmtobmp -bpp 1 > {}"},
    {"3 colours", POLES " | pnmquant 3 | ppmtobmp -bpp 4 > {}"},
    {"16 colours", POLES " | pnmquant 16 | ppmtobmp -bpp 4 > {}"},
    {"200 colours", NOISE " | pnmquant 200 | ppmtobmp -bpp 8 > {}"},
    {"63 colours in runs", POLES " | ppmtobmp -bpp 8 > {}"},
    {"RGB", POLES " | pnmsmooth > {}"},
};

class Os2BmpWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS("ppmtobmp", "bmptopnm", "ppmpat", "pnmquant", "ppmtoppm", "pgmtopbm", "pgmtoppm",
                             "pnmsmooth");
  }
  ScratchDir dir;
};

TEST_F(Os2BmpWrite, ImageMagickAndNetpbmReadWhatWeWrite) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string input = dir.file("in.src"), output = dir.file("out.bmp");
  for (const Source& s : kSources) {
    ASSERT_EQ(run(with_path(s.make, input) + " 2>/dev/null"), 0);
    const bool rgb = std::string(s.what) == "RGB";
    // The RGB source is already a portable pixmap and is read as it is; the others are BMP files
    // that netpbm must decode first.
    const Bytes expected = tool_pixels(std::string(rgb ? "cat " : "bmptopnm ") + input, dir);
    ASSERT_FALSE(expected.empty());
    for (const char* option : {"-O0", "-O1", "-O2"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      ASSERT_EQ(korvos2_write(option, input, output), 0);
      const Bytes file = read_file(output);
      // 26 bytes are the 14-byte file header and the smallest information header, of 12, so the
      // fields read below exist.
      ASSERT_GT(file.size(), 26u);
      EXPECT_EQ(get32(file, 2), file.size());
      // Option -O2 selects the OS/2 1.x form with its 12-byte header; the other two give 36-byte
      // headers.
      const bool version1 = std::string(option) == "-O2";
      EXPECT_EQ(get32(file, 14), version1 ? 12u : 36u);
      // OS/2 2.x headers are beyond netpbm; ImageMagick reads both forms.
      if (version1) {
        EXPECT_EQ(tool_pixels("bmptopnm " + output, dir), expected);
      }
      EXPECT_EQ(tool_pixels(std::string(kImageMagick) + " " + output + " -depth 8 ppm:-", dir), expected);
      EXPECT_EQ(korvos2_pixels("", output, dir), expected);
    }
  }
}

class Os2BmpLayout : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  Bytes write(const WriteJob& job, std::string* message = nullptr) {
    return write_with(os2bmpModule, job, dir.file("out.bmp"), message);
  }
  ScratchDir dir;
};

TEST_F(Os2BmpLayout, RunLengthCoder) {
  struct Case {
    const char* what;
    Bytes items;
    int32_t limit, pixelsPerItem;
    Bytes codes;
  };
  Bytes run300(300, 6);
  // A run packet is a pixel count and a value. An absolute packet is a zero, a count and the
  // items, padded to an even length; it needs at least three pixels because 0, 1 and 2 after a
  // zero are escape codes. That is why a, b, b, c becomes three run packets. A run may be one item
  // longer than the limit: 300 splits into 254 and 46.
  const Case cases[] = {
      {"a run of 300", run300, 253, 1, {254, 6, 46, 6}},
      {"three different", {1, 2, 3}, 253, 1, {0, 3, 1, 2, 3, 0}},
      {"a, b, b, c", {1, 2, 2, 3}, 253, 1, {1, 1, 2, 2, 1, 3}},
      {"a, a", {4, 4}, 253, 1, {2, 4}},
      {"one", {4}, 253, 1, {1, 4}},
      {"four different then a run", {1, 2, 3, 4, 5, 5, 5}, 253, 1, {0, 4, 1, 2, 3, 4, 3, 5}},
      {"4-bit items", {0x12, 0x12, 0x34}, 126, 2, {4, 0x12, 2, 0x34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer leaves room for two bytes an item and some spare, and the filler shows up in the
    // comparison if the returned length covers bytes never written.
    Bytes codes(2 * c.items.size() + 16, 0xEE);
    // Counts are in pixels, not items: with two pixels an item, two equal bytes 0x12 give a count
    // of 4.
    const int n = os2bmp_rle_encode(c.items.data(), codes.data(), static_cast<int32_t>(c.items.size()), c.limit,
                                    c.pixelsPerItem);
    EXPECT_EQ(Bytes(codes.begin(), codes.begin() + n), c.codes);
  }
  // Absolute packets hold at most the limit.
  Bytes ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  Bytes codes(700);
  const int n = os2bmp_rle_encode(ramp.data(), codes.data(), 300, 253, 1);
  // 300 different bytes split into 253 and 47. Both are odd, so each packet gets a pad byte: 256 +
  // 50 = 306.
  EXPECT_EQ(n, 2 + 253 + 1 + 2 + 47 + 1);
  EXPECT_EQ(codes[1], 253);
  // The second packet starts at 256 with its zero, so its count is at 257.
  EXPECT_EQ(codes[257], 47);
}

TEST_F(Os2BmpLayout, HeadersOfEachType) {
  REQUIRE_TOOLS("bmptopnm", "ppmtoppm");
  struct Case {
    int32_t type, colours;
    uint32_t dataOffset, headerSize, compression, coloursUsed;
  };
  // The pixels start after 14 bytes, the header and the palette. Type 2 with 3 colours still
  // stores 16 three-byte entries, 14 + 12 + 48 = 74, while type 0 stores just three of four bytes,
  // 14 + 36 + 12 = 62. A colour count of 0 stands for a full palette.
  for (const Case c : {Case{2, 16, 74, 12, 0, 0}, Case{0, 16, 114, 36, 0, 0}, Case{1, 16, 114, 36, 2, 0},
                       Case{1, 200, 850, 36, 1, 200}, Case{2, 3, 74, 12, 0, 0}, Case{0, 3, 62, 36, 0, 3},
                       Case{1, 0, 50, 36, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.colours));
    WriteJob job;
    job.type = c.type;
    job.width = 6;
    job.colours = c.colours;
    for (int i = 0; i < 256; ++i) job.palette[3 * i] = static_cast<uint8_t>(i);
    job.rows = Bytes(c.colours ? 6 : 18, 2);
    const Bytes file = write(job);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(get32(file, 10), c.dataOffset);
    EXPECT_EQ(get32(file, 14), c.headerSize);
    EXPECT_EQ(get32(file, 2), file.size());
    if (c.headerSize == 36) {
      EXPECT_EQ(get32(file, 30), c.compression);
      EXPECT_EQ(get32(file, 46), c.coloursUsed);
      EXPECT_EQ(get32(file, 34), file.size() - c.dataOffset);
    }
    // A true-colour image asked for run-length codes gets no end code.
    if (c.colours == 0) {
      // One row of six pixels takes 18 bytes and is padded to 20.
      EXPECT_EQ(file.size(), 50u + 20);
    }
    // A 12-byte header has no colour count: readers take a full palette.
    if (c.type == 2) {
      // Six pixels of three bytes make 18; a palette of the wrong length would shift where netpbm
      // looks for them.
      EXPECT_EQ(tool_pixels("bmptopnm " + dir.file("out.bmp"), dir).size(), 18u);
    }
  }
}

TEST_F(Os2BmpLayout, IconLayoutReadsAsAWindowsIcon) {
  WriteJob job;
  job.type = 10;
  job.width = job.height = 16;
  job.colours = 16;
  for (int i = 0; i < 16; ++i) job.palette[3 * i + 1] = static_cast<uint8_t>(16 * i);
  for (int i = 0; i < 256; ++i) job.rows.push_back(static_cast<uint8_t>(i % 16));
  const Bytes file = write(job);
  // The parts are the icon directory and its one entry (6 + 16), the header, 16 palette entries of
  // four bytes, 16 rows of 8 bytes at 4 bits, and 16 mask rows of 2 bytes padded to 4.
  ASSERT_EQ(file.size(), 22 + 36 + 64 + 16 * 8 + 16 * 4u);
  // The directory entry gives the size of all that follows it: 314 - 22 = 292.
  EXPECT_EQ(get32(file, 14), 16 * 8 + 16 * 4 + 64 + 36u);
  EXPECT_EQ(get32(file, 42), 16 * 8 + 16 * 4u);
  // The header's height covers the picture and the mask together, so it is twice 16; the reader
  // must halve it again.
  EXPECT_EQ(get32(file, 30), 32u);
  const std::string path = dir.file("out.bmp");
  EXPECT_EQ(bmp_identify(path.c_str()), 1);
  const Decoded d = decode_file(bmpModule, path);
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.height, 16);
  EXPECT_EQ(d.rows[0], Bytes(job.rows.begin(), job.rows.begin() + 16));
}

TEST_F(Os2BmpLayout, Refusals) {
  WriteJob job;
  job.rows = Bytes(4, 0);
  std::string message;
  job.type = 3;
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_EQ(message, "Unknown OS/2 BitMaP compression type.\n");
  // The job is still the tiny default one, which has none of the sizes an icon may have.
  job.type = 10;
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_EQ(message, "Windows Icons must have <=16 colours and a width and height of 16, 32, or 64\n");
  job.type = 2;
  // The 12-byte header keeps the width in 16 bits, so 70000 cannot be stored and must be refused,
  // not cut short.
  job.width = 70000;
  job.rows = Bytes(70000, 0);
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_FALSE(message.empty());
}

}  // namespace
