// The Windows bitmap and icon reader: files written by netpbm, ImageMagick
// and icoutils must decode to the pixels those tools decode, and damaged
// or unusual files must give the right message, never stale rows.
#include <gtest/gtest.h>

#include <string>

#include "bmp_test_support.h"
#include "formats/common/bmp.h"
#include "module_test_support.h"

using namespace module_test;
using namespace bmp_test;

namespace {

// A file made by an outside tool and the command that decodes it to PNM.
struct ToolFile {
  const char* what;
  const char* make;       // writes the file at {}
  const char* reference;  // decodes {} to PNM on standard output
  int tolerance;          // largest sample difference allowed
};

// Broad runs of few colours, and noise along a colour ramp.
#define POLES "ppmpat -poles -randomseed=7 37 23"
// The macros are plain string literals, so NOISE " | pnmquant 200" joins into one command at
// compile time; a constant could not do that.
#define NOISE "pgmnoise -randomseed=7 37 23 | pgmtoppm yellow-blue"
#define NETPBM "bmptopnm {}"
#define MAGICK "/usr/bin/convert {} -depth 8 ppm:-"

// A width of 37 leaves row padding at each of the usual depths: 5 bytes of pixels are stored in 8
// at 1 bit, 19 in 20 at 4 bits, 37 in 40 at 8 bits and 111 in 112 at 24.
const ToolFile kToolFiles[] = {
    {"ppmtobmp 1 bit", "pgmnoise -randomseed=3 37 23 | pgmtopbm -threshold | ppmtobmp -bpp 1 > {}", NETPBM, 0},
    {"ppmtobmp 4 bits", POLES " | pnmquant 16 | ppmtobmp -bpp 4 > {}", NETPBM, 0},
    {"ppmtobmp 8 bits", NOISE " | pnmquant 200 | ppmtobmp -bpp 8 > {}", NETPBM, 0},
    {"ppmtobmp 24 bits", POLES " | pnmsmooth | ppmtobmp -bpp 24 > {}", NETPBM, 0},
    {"ppmtobmp OS/2 1 bit", "pgmnoise -randomseed=4 37 23 | pgmtopbm -threshold | ppmtobmp -os2 -bpp 1 > {}", NETPBM, 0},
    {"ppmtobmp OS/2 4 bits", POLES " | pnmquant 16 | ppmtobmp -os2 -bpp 4 > {}", NETPBM, 0},
    {"ppmtobmp OS/2 8 bits", NOISE " | pnmquant 200 | ppmtobmp -os2 -bpp 8 > {}", NETPBM, 0},
    {"ppmtobmp OS/2 24 bits", POLES " | pnmsmooth | ppmtobmp -os2 -bpp 24 > {}", NETPBM, 0},
    {"ImageMagick RLE8 runs", POLES " | /usr/bin/convert - -type Palette -compress RLE BMP3:{}", MAGICK, 0},
    {"ImageMagick RLE8 noise", NOISE " | pnmquant 200 | /usr/bin/convert - -type Palette -compress RLE BMP3:{}", MAGICK, 0},
    {"ImageMagick RLE4", POLES " | pnmquant 16 | /usr/bin/convert - -type Palette -compress RLE BMP3:{}", MAGICK, 0},
    {"ImageMagick RLE4 noise", NOISE " | pnmquant 16 | /usr/bin/convert - -type Palette -compress RLE BMP3:{}", MAGICK, 0},
    {"ImageMagick 124-byte header, palette", NOISE " | pnmquant 100 | /usr/bin/convert - -type Palette BMP:{}", MAGICK, 0},
    {"ImageMagick 124-byte header, RGB", POLES " | pnmsmooth | /usr/bin/convert - BMP:{}", MAGICK, 0},
    {"ImageMagick 108-byte header", POLES " | pnmsmooth | /usr/bin/convert - -define bmp:format=bmp4 BMP:{}", MAGICK, 0},
    {"ImageMagick 32-bit bit fields", POLES " | pnmsmooth | /usr/bin/convert - -define bmp:subtype=ARGB8888 BMP:{}", MAGICK, 0},
    // ImageMagick widens 5 and 6 bits by repeating them, we round: a level apart.
    {"ImageMagick 16-bit 565", POLES " | pnmsmooth | /usr/bin/convert - -define bmp:subtype=RGB565 BMP:{}", MAGICK, 1},
    {"ImageMagick 16-bit 555", POLES " | pnmsmooth | /usr/bin/convert - -define bmp:subtype=RGB555 BMP:{}", MAGICK, 1},
    {"icotool 1 bit", "pgmnoise -randomseed=5 32 32 | pgmtopbm -threshold | pnmtopng > {}.png && icotool -c -b 1 -o {} {}.png",
     "icotool -x -o {}.x.png {} && pngtopnm {}.x.png", 0},
    {"icotool 4 bits", "ppmpat -poles -randomseed=6 32 32 | pnmquant 16 | pnmtopng > {}.png && icotool -c -b 4 -o {} {}.png",
     "icotool -x -o {}.x.png {} && pngtopnm {}.x.png", 0},
    {"icotool 8 bits", "pgmnoise -randomseed=6 16 16 | pgmtoppm yellow-blue | pnmquant 200 | pnmtopng > {}.png && icotool -c -b 8 -o {} {}.png",
     "icotool -x -o {}.x.png {} && pngtopnm {}.x.png", 0},
    {"icotool 24 bits", "ppmpat -poles -randomseed=6 32 32 | pnmsmooth | pnmtopng > {}.png && icotool -c -b 24 -o {} {}.png",
     "icotool -x -o {}.x.png {} && pngtopnm {}.x.png", 0},
    {"icotool 32 bits", "ppmpat -poles -randomseed=6 64 64 | pnmsmooth | pnmtopng > {}.png && icotool -c -b 32 -o {} {}.png",
     "icotool -x -o {}.x.png {} && pngtopnm {}.x.png", 0},
};

class BmpRead : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS("ppmtobmp", "bmptopnm", "ppmpat", "pnmquant", "ppmtoppm", "pgmtoppm", "pnmsmooth");
  }
  ScratchDir dir;
};

TEST_F(BmpRead, OutsideToolFilesDecodeAsTheToolsDecodeThem) {
  REQUIRE_TOOLS(kImageMagick, "icotool", "pnmtopng", "pngtopnm", "pgmnoise", "pgmtopbm");
  const std::string path = dir.file("in.bmp");
  for (const ToolFile& f : kToolFiles) {
    const std::string make = f.make;
    SCOPED_TRACE(f.what);
    ASSERT_EQ(run(with_path(make, path) + " 2>/dev/null"), 0);
    const Bytes expected = tool_pixels(with_path(f.reference, path), dir);
    // tool_pixels and korvos2_pixels both return an empty image on failure; this check keeps two
    // failures from being compared as if they were images.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(identify_as_format(std::string(path).append(80, '\0').data(), FormatBmp), 1);
    const Bytes ours = korvos2_pixels("", path, dir);
    EXPECT_LE(largest_difference(ours, expected), f.tolerance);
    // The module itself: bottom-up rows in stored order, marked out of order.
    const Decoded d = decode_file(bmpModule, path, -1, -1, 3);
    // A band of 3 divides none of the heights in the table (16, 23, 32 and 64), so the last call
    // asks for fewer rows: 23 rows come as seven bands of 3 and one of 2.
    ASSERT_TRUE(d.opened) << d.message;
    // rgb_image relies on this flag: with 1 it turns the delivered rows over, so that its first
    // row is the top row, as in the tool's image.
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_LE(largest_difference(rgb_image(d), expected), f.tolerance);
  }
}

// The bottom-up file is rewritten top down: the stored height turns negative and the rows are
// reversed with it. Changing only one of the two would turn the picture upside down.
TEST_F(BmpRead, TopDownRowsComeInImageOrder) {
  const std::string path = dir.file("in.bmp");
  for (const char* depth : {"8", "24"}) {
    SCOPED_TRACE(depth);
    ASSERT_EQ(run(NOISE " | pnmquant 200 | ppmtobmp -bpp " + std::string(depth) + " > " + path + " 2>/dev/null"), 0);
    Bytes file = read_file(path);
    const uint32_t offset = get32(file, 10), width = get32(file, 18), height = get32(file, 22);
    const uint32_t bits = get16(file, 28);
    // Rows are padded to whole 32-bit units. At width 37 this gives (296 + 31) / 32 * 4 = 40 bytes
    // for 8 bits and (888 + 31) / 32 * 4 = 112 for 24; the integer division must come before the
    // multiplication.
    const size_t rowBytes = (width * bits + 31) / 32 * 4;
    Bytes flipped(file.begin(), file.begin() + offset);
    const int32_t negative = -static_cast<int32_t>(height);
    std::memcpy(flipped.data() + 22, &negative, 4);
    // The last stored row is the top of the picture and goes first; the decrement inside the test
    // lets the unsigned y stop after 0.
    for (uint32_t y = height; y-- > 0;) {
      flipped.insert(flipped.end(), file.begin() + offset + y * rowBytes, file.begin() + offset + (y + 1) * rowBytes);
    }
    write_file(path, flipped);
    const Bytes expected = tool_pixels("bmptopnm " + path, dir);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(korvos2_pixels("", path, dir), expected);
    const Decoded d = decode_file(bmpModule, path, -1, -1, 4);
    ASSERT_TRUE(d.opened) << d.message;
    EXPECT_EQ(d.interlaced, 0);
    EXPECT_EQ(d.height, static_cast<int32_t>(height));
    EXPECT_EQ(rgb_image(d), expected);
  }
}

// ---- Hand-built files ------------------------------------------------------------

class BmpFixture : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  Decoded decode(const Bytes& file, int32_t band = 1) {
    write_file(path, file);
    return decode_file(bmpModule, path, -1, -1, band);
  }
  ScratchDir dir;
  // Members are initialised in the order declared, so dir must stay above path, which is built
  // from it.
  std::string path = dir.file("case.bmp");
};

// The Windows and the OS/2 identify functions see the same file, and no header size here may be
// claimed by both: 36 goes to OS/2 alone, and 64 to neither.
TEST_F(BmpFixture, IdentifiesByHeaderSize) {
  struct Case {
    int32_t headerSize;
    bool windows, os2;
  };
  for (const Case c : {Case{12, true, false}, Case{40, true, false}, Case{108, true, false}, Case{124, true, false},
                       Case{36, false, true}, Case{64, false, false}}) {
    SCOPED_TRACE(c.headerSize);
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.palette = grey_entries(256, c.headerSize == 12 ? 3 : 4);
    s.data = Bytes(8, 1);
    write_file(path, bmp_file(s));
    EXPECT_EQ(bmp_identify(path.c_str()), c.windows ? 1 : 0);
    EXPECT_EQ(formatModules[FormatOs2Bmp]->identify(path.c_str()), c.os2 ? 1 : 0);
  }
}

// Each case spoils one field of an otherwise good default spec (40-byte header, one plane, 8 bits,
// no compression), so the message points to that one check.
TEST_F(BmpFixture, HeaderChecksGiveTheirMessages) {
  struct Case {
    const char* what;
    BmpSpec spec;
    const char* message;
  };
  BmpSpec size20;
  size20.headerSize = 20;
  BmpSpec planes;
  planes.planes = 3;
  BmpSpec bits;
  bits.bits = 2;
  BmpSpec compression;
  compression.compression = 4;
  BmpSpec fieldsAt8;
  // Compression 3 is refused here because of the 8 bits; BitFieldMasks shows it accepted at 16.
  fieldsAt8.compression = 3;
  const Case cases[] = {
      {"header size", size20, "Unsupported Windows BitMaP header size: 20\n"},
      {"planes", planes, "Unsupported Windows BitMaP number of planes: 3\n"},
      {"bit count", bits, "Unsupported Windows BitMaP bit count: 2\n"},
      {"compression", compression, "Unsupported Windows compression type: 4\n"},
      {"bit fields at 8 bits", fieldsAt8, "Unsupported Windows compression type: 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpSpec s = c.spec;
    s.palette = grey_entries(256);
    s.data = Bytes(8, 0);
    const Decoded d = decode(bmp_file(s));
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.message, c.message);
  }
}

TEST_F(BmpFixture, BadSidesAndShortFilesAreReadErrors) {
  const std::string readError = "Error reading Windows BitMaP file";
  // Zero sides, a width one past 2^20, a product far beyond 32 bits, and INT32_MIN, a top-down
  // height whose positive value does not fit an int32_t.
  for (const auto& [width, height] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{(1 << 20) + 1, 1},
                                      std::pair{0x7FFFFFFF, 0x7FFFFFFF}, std::pair{4, INT32_MIN}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.palette = grey_entries(256);
    s.data = Bytes(8, 0);
    const Decoded d = decode(bmp_file(s));
    EXPECT_FALSE(d.opened);
    // rfind with start 0 can match only at the beginning, which makes this a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(d.message.rfind(readError, 0), 0u) << d.message;
  }
  // A raster larger than the file is refused before any row is read.
  BmpSpec s;
  s.width = 1000;
  s.height = 1000;
  s.palette = grey_entries(256);
  s.data = Bytes(999 * 1000, 0);
  EXPECT_FALSE(decode(bmp_file(s)).opened);
  // A file truncated within its header.
  Bytes file = bmp_file(s);
  file.resize(30);
  EXPECT_FALSE(decode(file).opened);
}

// Zero colours used means the full palette of the bit count, and larger numbers are cut to that
// size: 1000 at 4 bits gives 16. Smaller ones such as 20 or 3 are kept, except that 255 at 8 bits
// also gives 256.
TEST_F(BmpFixture, PaletteLengthFollowsColoursUsedWithinTheBitCount) {
  struct Case {
    uint32_t bits, coloursUsed;
    int32_t expected;
  };
  for (const Case c : {Case{8, 0, 256}, Case{8, 255, 256}, Case{8, 300, 256}, Case{8, 20, 20},
                       Case{4, 1000, 16}, Case{1, 0, 2}, Case{4, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, colours used " + std::to_string(c.coloursUsed));
    BmpSpec s;
    s.bits = c.bits;
    s.coloursUsed = c.coloursUsed;
    s.palette = grey_entries(c.expected);
    s.data = Bytes(8, 0);
    const Decoded d = decode(bmp_file(s));
    ASSERT_TRUE(d.opened) << d.message;
    EXPECT_EQ(d.colours, c.expected);
  }
}

TEST_F(BmpFixture, IndicesPastThePaletteBecomeZero) {
  BmpSpec s;
  s.width = 4;
  s.height = 1;
  s.coloursUsed = 3;
  s.palette = grey_entries(3);
  s.data = {2, 3, 200, 1};
  Decoded d = decode(bmp_file(s));
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.rows.at(0), (Bytes{2, 0, 0, 1}));
  // The same through run-length codes: a run of 5s, a packet with a 9.
  s.compression = 1;
  // 2, 5 is a run of two; 0, 3 announces the three literals 9, 1, 2, and a padding 0 makes their
  // number even; 0, 0 ends the line and 0, 1 the bitmap. Only indices 0 to 2 have an entry.
  s.data = {2, 5, 0, 3, 9, 1, 2, 0, 0, 0, 0, 1};
  s.width = 5;
  d = decode(bmp_file(s));
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.rows.at(0), (Bytes{0, 0, 0, 1, 2}));
}

TEST_F(BmpFixture, ResolutionAndIconHeight) {
  BmpSpec s;
  s.pelsPerMetre = 3000;
  s.palette = grey_entries(256);
  s.data = Bytes(8, 0);
  Decoded d = decode(bmp_file(s));
  ASSERT_TRUE(d.opened);
  // 3000 pixels per metre times 0.0254 is 76.2 per inch, rounded to 76.
  EXPECT_EQ(d.xres, 76);
  EXPECT_EQ(d.yres, 76);
  EXPECT_EQ(d.gamma, 0);

  // A 16 x 16 two-colour icon: its header says 32 rows (colour and mask).
  BmpSpec icon;
  icon.width = 16;
  icon.height = 32;
  icon.bits = 1;
  icon.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  // Six bytes of icon directory, then the start of its one 16-byte entry. Two 32-bit fields
  // complete it: a size left at 0 and the offset 22, which is 6 + 16, where the info header
  // begins.
  Bytes file = {0, 0, 1, 0, 1, 0, 16, 16, 2, 0, 1, 0, 1, 0};
  put32(file, 0);
  put32(file, 22);
  const Bytes header = info_header(icon);
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), icon.palette.begin(), icon.palette.end());
  for (int y = 0; y < 32; ++y) file.insert(file.end(), {static_cast<uint8_t>(y < 16 ? 0x80 : 0), 0, 0, 0});
  write_file(path, file);
  EXPECT_EQ(bmp_identify(path.c_str()), 1);
  d = decode(file);
  ASSERT_TRUE(d.opened) << d.message;
  // The 32 rows in the header count both bitmaps; the reader must halve them and deliver the 16
  // colour rows only.
  EXPECT_EQ(d.height, 16);
  ASSERT_EQ(d.rows.size(), 16u);
  EXPECT_EQ(d.rows[15][0], 1);
  EXPECT_EQ(d.rows[15][1], 0);
  EXPECT_FALSE(d.rowsFailed);
}

// Seven bottom-up rows in bands of 3 end at stored rows 2, 5 and 6. Stored row k is image row 6 -
// k, so the positions are 4, 1 and 0.
TEST_F(BmpFixture, BandsReturnTheImageRowOfTheirLastRow) {
  BmpSpec s;
  s.width = 3;
  s.height = 7;
  s.palette = grey_entries(256);
  for (int y = 0; y < 7; ++y) s.data.insert(s.data.end(), {static_cast<uint8_t>(y), 0, 0, 0});
  const Decoded d = decode(bmp_file(s), 3);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.positions, (std::vector<int>{4, 1, 0}));
  EXPECT_EQ(d.rows[6][0], 6);
}

// Rows after an end-of-bitmap code are zero in this band and every later
// one, and the bytes after the code are never read.
TEST_F(BmpFixture, RowsAfterEndOfBitmapAreCleared) {
  for (uint32_t compression : {1u, 2u}) {
    SCOPED_TRACE(compression);
    BmpSpec s;
    s.width = 6;
    s.height = 5;
    s.bits = compression == 1 ? 8 : 4;
    s.compression = compression;
    s.palette = grey_entries(16);
    s.coloursUsed = 16;
    // One full row, then two pixels and the end of the bitmap.
    s.data = compression == 1 ? Bytes{6, 3, 0, 0, 2, 1, 0, 1} : Bytes{6, 0x33, 0, 0, 2, 0x11, 0, 1};
    // Band 1 meets the end code in the second call, band 2 in the first with two calls still to
    // come, and band 5 handles everything in one. The 0xAA filling of decode_file exposes a row
    // left uncleared.
    for (int32_t band : {1, 2, 5}) {
      const Decoded d = decode(bmp_file(s), band);
      ASSERT_TRUE(d.opened) << d.message;
      ASSERT_FALSE(d.rowsFailed) << d.message;
      ASSERT_EQ(d.rows.size(), 5u);
      EXPECT_EQ(d.rows[0], Bytes(6, 3));
      EXPECT_EQ(d.rows[1], (Bytes{1, 1, 0, 0, 0, 0}));
      for (size_t y = 2; y < 5; ++y) EXPECT_EQ(d.rows[y], Bytes(6, 0)) << y;
    }
  }
}

// Delta codes move the position right and down; the pixels passed over are 0.
TEST_F(BmpFixture, DeltaMovesRightAndDown) {
  BmpSpec s;
  s.width = 5;
  s.height = 4;
  s.compression = 1;
  s.coloursUsed = 10;
  s.palette = grey_entries(10);
  s.data = {1, 7, 0, 2, 2, 0, 1, 8,  // 7, two pixels passed over, 8
            0, 2, 0, 2,              // two rows down, same column
            2, 9, 0, 0,              // 9 (the second is past the row), end of line
            1, 4, 0, 1};
  // With band 1 the move of two rows starts in one call and lands two calls later, so the reader
  // has to keep its position between calls and still deliver the skipped row as zeros. With band 4
  // it all happens in one call.
  for (int32_t band : {1, 4}) {
    const Decoded d = decode(bmp_file(s), band);
    ASSERT_TRUE(d.opened);
    ASSERT_FALSE(d.rowsFailed) << d.message;
    EXPECT_EQ(d.rows[0], (Bytes{7, 0, 0, 8, 0}));
    EXPECT_EQ(d.rows[1], Bytes(5, 0));
    EXPECT_EQ(d.rows[2], (Bytes{0, 0, 0, 0, 9}));
    EXPECT_EQ(d.rows[3], (Bytes{4, 0, 0, 0, 0}));
  }
}

TEST_F(BmpFixture, AbsolutePacketsAndPaddedRows) {
  // RLE4: an odd absolute packet is padded to an even byte count; RLE8 rows
  // coded up to the padded width end by count, and their end-of-line code
  // is taken as the previous row's.
  BmpSpec four;
  four.width = 5;
  four.height = 2;
  four.bits = 4;
  four.compression = 2;
  four.palette = grey_entries(16);
  // 0, 5 announces five literal pixels: two and a half bytes, rounded up to 3, then the padding
  // byte. In the next row 3, 0x67 is a run of three that alternates the halves of the byte: 6, 7,
  // 6.
  four.data = {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0x67, 0, 0, 0, 1};
  Decoded d = decode(bmp_file(four));
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.rows[1], (Bytes{6, 7, 6, 0, 0}));

  BmpSpec eight;
  eight.width = 3;
  eight.height = 2;
  eight.compression = 1;
  eight.palette = grey_entries(256);
  // The run of 4 fills the first row to its padded width, so that row is finished before its 0, 0
  // is read. Taken as an end of line for the second row, the code would leave it empty and lose 1,
  // 2, 3.
  eight.data = {4, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
  d = decode(bmp_file(eight));
  ASSERT_TRUE(d.opened);
  ASSERT_FALSE(d.rowsFailed) << d.message;
  EXPECT_EQ(d.rows[0], (Bytes{9, 9, 9}));
  EXPECT_EQ(d.rows[1], (Bytes{1, 2, 3}));
}

TEST_F(BmpFixture, TruncatedRunLengthDataIsAReadError) {
  BmpSpec s;
  s.width = 4;
  s.height = 3;
  s.compression = 1;
  s.palette = grey_entries(256);
  s.data = {4, 1, 0, 0, 0, 4};  // the second row's packet ends early
  const Decoded d = decode(bmp_file(s));
  // The header is sound, so opening succeeds; the error appears only when read_rows needs the four
  // missing literals.
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.rowsFailed);
  EXPECT_EQ(d.message.rfind("Error reading Windows BitMaP file", 0), 0u) << d.message;
}

TEST_F(BmpFixture, BitFieldMasks) {
  BmpSpec s;
  s.width = 2;
  s.height = 1;
  s.bits = 16;
  s.compression = 3;
  // 5-6-5 masks after the 40-byte header, then two pixels.
  s.palette.clear();
  // bmp_file puts the palette bytes straight after the header, which is where the three masks
  // belong, so the palette field carries them.
  put32(s.palette, 0xF800);
  put32(s.palette, 0x07E0);
  put32(s.palette, 0x001F);
  s.data = {0x00, 0xF8, 0xFF, 0x07};  // pure red, then green and blue full
  Decoded d = decode(bmp_file(s));
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.colours, -24);
  // Stored low byte first, the pixels are 0xF800 and 0x07FF: red 31 of 31 becomes 255, and so do
  // green 63 of 63 and blue 31 of 31.
  EXPECT_EQ(d.rows.at(0), (Bytes{255, 0, 0, 0, 255, 255}));
  // A mask with a hole in it is refused.
  s.palette.clear();
  // Bits 12 to 15 and 0 to 3 are set with a gap between; the refusal comes at opening, under the
  // compression message.
  put32(s.palette, 0xF00F);
  put32(s.palette, 0x07E0);
  put32(s.palette, 0x001F);
  d = decode(bmp_file(s));
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.message, "Unsupported Windows compression type: 3\n");
}

}  // namespace
