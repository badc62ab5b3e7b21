// XWD: the reader against dumps that pnmtoxwd and ImageMagick write and
// their little-endian twins, the writer through xwdtopnm and ImageMagick,
// hand-built dumps for the pixel layouts and the header checks.
#include <gtest/gtest.h>

#include "formats/common/xwd.h"
#include "raster_test_support.h"

using namespace module_test;

namespace {

// The command runs in a shell, so it can chain steps. The colour sources first write three grey
// files into the scratch folder and then join them as red, green and blue.
struct Source {
  const char* what;
  const char* command;  // writes a PNM of maxval 255 to standard output; $D is the scratch folder
};

// The widths 13, 5 and 7 are not multiples of 8, so one-bit rows end in a partly used byte. 5 x 4
// pixels can hold at most 20 colours, while 7 x 50 gives 350 pixels, room for more than a
// 256-entry palette. The writing tests pick sources by position, so keep the order.
constexpr Source kSources[] = {
    {"bilevel", "pgmnoise -randomseed=1 13 7 | pgmtopbm -threshold"},
    {"grey", "pgmnoise -randomseed=2 13 7"},
    {"20 colours", "pgmnoise -randomseed=31 5 4 > $D/r.pgm; pgmnoise -randomseed=32 5 4 > $D/g.pgm; "
                   "pgmnoise -randomseed=33 5 4 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
    {"true colour", "pgmnoise -randomseed=41 7 50 > $D/r.pgm; pgmnoise -randomseed=42 7 50 > $D/g.pgm; "
                    "pgmnoise -randomseed=43 7 50 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
};

// The bytes are widened to uint32_t before shifting, because a byte of 0x80 or more shifted by 24
// would not fit a signed int. There is no bounds check: `at + 3` must lie inside `b`.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Reverses the bytes in place, so a second call on the same range undoes the first.
void swap_bytes(Bytes& b, size_t at, size_t count) { std::reverse(b.begin() + at, b.begin() + at + count); }

// The same dump with its header and colour entries little-endian; with
// `pixelsToo` the byte order field says least significant first and every
// pixel of 16 bits or more is stored that way.
Bytes little_endian_twin(Bytes file, bool pixelsToo) {
  // These fields must be read before the header is swapped below. Afterwards be32 would misread
  // them: a header size of 102 (00 00 00 66) would come back as 0x66000000.
  const uint32_t headerSize = be32(file, 0), colours = be32(file, 4 * XwdColourCount);
  const uint32_t bpp = be32(file, 4 * XwdBitsPerPixel), bytesPerLine = be32(file, 4 * XwdBytesPerLine);
  const uint32_t width = be32(file, 4 * XwdPixmapWidth), height = be32(file, 4 * XwdPixmapHeight);
  // The field is still big-endian here, so its low byte is the fourth one, and clearing it turns 1
  // into 0. The pixel swap below assumes the source dump stores its pixels most significant byte
  // first.
  if (pixelsToo) file[4 * XwdByteOrder + 3] = 0;
  // Just the 32-bit header fields are swapped. The name that follows them is plain bytes and keeps
  // its order.
  for (uint32_t i = 0; i < kXwdFieldCount; ++i) swap_bytes(file, 4 * i, 4);
  size_t at = headerSize;
  for (uint32_t i = 0; i < colours; ++i, at += kXwdColourEntryBytes) {
    // An entry is a 4-byte pixel value, three 2-byte components at offsets 4, 6 and 8, and two
    // single bytes (flags and padding) that have no byte order and stay as they are.
    swap_bytes(file, at, 4);
    for (int c = 0; c < 3; ++c) swap_bytes(file, at + 4 + 2 * c, 2);
  }
  // Pixels of 8 bits or fewer have no bytes to exchange, so for them the two kinds of twin differ
  // at most in the byte order field. This also leaves out XY dumps, which have 1 bit a pixel.
  if (pixelsToo && bpp >= 16) {
    for (uint32_t row = 0; row < height; ++row) {
      // The loop runs over the width and not over bytesPerLine, so row padding is left alone. At
      // 24 bits, pixel 2 starts at byte 2 * 24 / 8 = 6 of its row and three bytes are reversed.
      for (uint32_t x = 0; x < width; ++x) swap_bytes(file, at + row * bytesPerLine + x * bpp / 8, bpp / 8);
    }
  }
  return file;
}

// The fixture binds the general raster helpers to the XWD module. Its make and expect_reads_like
// hide the base versions of the same name, which is why the calls inside them are qualified.
// ImageMagick is not in the tool list, so a test that needs it must ask for it with REQUIRE_TOOLS.
class Xwd : public RasterTest {
 protected:
  Xwd() : RasterTest({"pnmtoxwd", "xwdtopnm", "pgmnoise"}) {}
  std::string make(const Source& s, const std::string& name) { return RasterTest::make(s.command, name); }
  void expect_reads_like(const std::string& path, const RgbImage& expected) {
    RasterTest::expect_reads_like(xwdModule, path, expected);
  }
  // The dump at `path` is read as `expected`, and so are its two
  // little-endian twins.
  void expect_dump_and_twins_read_like(const std::string& path, const RgbImage& expected) {
    expect_reads_like(path, expected);
    // Both twins are made from these bytes, not from each other, although they are written to the
    // same file name in turn.
    const Bytes original = read_file(path);
    for (bool pixelsToo : {false, true}) {
      SCOPED_TRACE(pixelsToo ? "little-endian pixels" : "little-endian header");
      const std::string twin = dir.file("twin.xwd");
      write_file(twin, little_endian_twin(original, pixelsToo));
      EXPECT_EQ(xwd_identify(twin.c_str()), 1);
      expect_reads_like(twin, expected);
    }
  }
};

TEST_F(Xwd, ReadsPnmtoxwdDumpsAndTheirTwins) {
  for (const Source& s : kSources) {
    const std::string input = make(s, "in.pnm");
    for (const char* option : {"", "-directcolor"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      const std::string xwd = dir.file("in.xwd");
      ASSERT_EQ(run(std::string("pnmtoxwd ") + option + " " + input + " > " + xwd + " 2>/dev/null"), 0);
      // The reference comes from the dump as pnmtoxwd wrote it, and the twins are compared with
      // that same picture, so xwdtopnm is not asked to read a twin.
      expect_dump_and_twins_read_like(xwd, reference("xwdtopnm " + xwd));
    }
  }
}

TEST_F(Xwd, ReadsImageMagickDumpsAndTheirTwins) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string im = kImageMagick;
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.what);
    const std::string input = make(s, "in.pnm"), xwd = dir.file("im.xwd");
    ASSERT_EQ(run(im + " " + input + " XWD:" + xwd), 0);
    expect_dump_and_twins_read_like(xwd, reference(im + " " + xwd + " ppm:-"));
    // The second reference is the input picture itself, so an error shared by ImageMagick's XWD
    // writer and reader would still show.
    expect_reads_like(xwd, reference("cat " + input));
  }
}

// ---- Hand-built dumps -----------------------------------------------------

struct Dump {
  // The defaults describe a one-pixel dump of 8-bit indices, so a test sets just the fields it is
  // about. Nothing is derived from them: a test that changes width or bitsPerPixel must set a
  // matching bytesPerLine itself.
  uint32_t format = XwdZPixmap, depth = 8, width = 1, height = 1;
  uint32_t byteOrder = 1, bitOrder = 1, bitsPerPixel = 8, bytesPerLine = 1;
  uint32_t visualClass = XwdPseudoColor, masks[3] = {0, 0, 0}, bitsPerRgb = 8;
  std::vector<std::array<uint16_t, 3>> colours;  // entries 0, 1, ...
  Bytes pixels;
  uint32_t version = kXwdVersion;
  // Setting this lets a header claim a different number of entries than the file holds.
  uint32_t colourCount = UINT32_MAX;  // the entries' count unless set
};

// Header and colour entries are written big-endian whatever `byteOrder` says; that field describes
// the pixels alone. The pixel bytes are appended unchecked, so a dump may be shorter than its
// header promises.
Bytes build(const Dump& d) {
  const Bytes name = {'h', 0};
  Bytes out;
  // The values stand in file order, so their position is their meaning. The header size counts the
  // two-byte name, and the window size near the end repeats the pixmap size.
  const uint32_t fields[kXwdFieldCount] = {
      kXwdHeaderBytes + uint32_t(name.size()), d.version, d.format, d.depth, d.width, d.height, 0,
      d.byteOrder, 8, d.bitOrder, 8, d.bitsPerPixel, d.bytesPerLine, d.visualClass, d.masks[0], d.masks[1],
      d.masks[2], d.bitsPerRgb, 256,
      d.colourCount == UINT32_MAX ? uint32_t(d.colours.size()) : d.colourCount, d.width, d.height, 0, 0, 0};
  for (uint32_t v : fields) put_be32(out, v);
  out = out + name;
  for (size_t i = 0; i < d.colours.size(); ++i) {
    put_be32(out, uint32_t(i));
    for (uint16_t c : d.colours[i]) put_be16(out, c);
    out = out + Bytes{7, 0};
  }
  return out + d.pixels;
}

std::vector<std::array<uint16_t, 3>> grey_entries(int count) {
  std::vector<std::array<uint16_t, 3>> out;
  for (int i = 0; i < count; ++i) {
    // Steps of 0x1111 run from 0 to 0xFFFF over sixteen entries: entry 3 is 0x3333, entry 15 is
    // 0xFFFF. Beyond that the value wraps, so entry 16 is 0x1110.
    const uint16_t v = uint16_t(i * 0x1111 % 0x10000);
    out.push_back({v, v, v});
  }
  return out;
}

TEST_F(Xwd, SixteenBitPixelsInBothByteOrders) {
  struct Case {
    uint32_t depth;
    uint16_t value;
    Bytes rgb;
  };
  // The dumps carry zero masks, so the depth has to settle the layout: 5-6-5 bits at 16, 5-5-5 at
  // 15. 0x8410 splits into 16, 32 and 16; five-bit 16 scales to 132 and six-bit 32 to 130. 0x4210
  // at depth 15 is 16 three times, hence 132 throughout.
  const Case cases[] = {
      {16, 0xF800, {255, 0, 0}}, {16, 0x07E0, {0, 255, 0}}, {16, 0x001F, {0, 0, 255}}, {16, 0x8410, {132, 130, 132}},
      {15, 0x7C00, {255, 0, 0}}, {15, 0x03E0, {0, 255, 0}}, {15, 0x001F, {0, 0, 255}}, {15, 0x4210, {132, 132, 132}},
  };
  const std::string path = dir.file("16.xwd");
  for (const Case& c : cases) {
    for (uint32_t order : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.value) + " order " + std::to_string(order));
      Dump d;
      d.depth = c.depth, d.bitsPerPixel = 16, d.bytesPerLine = 2, d.byteOrder = order, d.visualClass = XwdTrueColor;
      // Order 1 puts the high byte first: 0xF800 is stored as F8 00, and with order 0 as 00 F8.
      d.pixels = order ? Bytes{uint8_t(c.value >> 8), uint8_t(c.value)} : Bytes{uint8_t(c.value), uint8_t(c.value >> 8)};
      write_file(path, build(d));
      const Decoded got = read_all(xwdModule, path);
      ASSERT_EQ(got.result, 1) << got.message;
      EXPECT_EQ(got.colours, -24);
      EXPECT_EQ(got.pixels, c.rgb);
    }
  }
}

TEST_F(Xwd, BitOrderDecidesWhichPixelComesFirstInAByte) {
  const std::string path = dir.file("bits.xwd");
  for (uint32_t bitOrder : {0u, 1u}) {
    for (uint32_t bpp : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(bpp) + " bits, bit order " + std::to_string(bitOrder));
      Dump d;
      // The width always fills two bytes: 16 pixels at 1 bit, 4 pixels at 4 bits.
      d.depth = bpp, d.bitsPerPixel = bpp, d.width = 8 / bpp * 2, d.bytesPerLine = 2, d.bitOrder = bitOrder;
      // Both order fields change together, so the files do not tell which of the two governs 4-bit
      // pixels.
      d.byteOrder = bitOrder;
      d.colours = grey_entries(1 << bpp);
      // Neither byte reads the same from both ends. 0xC1 gives 11000001 from the high bit and
      // 10000011 from the low bit, so a wrong order changes the picture.
      d.pixels = {0xC1, 0x35};
      write_file(path, build(d));
      expect_reads_like(path, reference("xwdtopnm " + path));
    }
  }
}

TEST_F(Xwd, IndicesBeyondTheDepthBecomeZero) {
  Dump d;
  d.depth = 2, d.width = 3, d.bytesPerLine = 4, d.colours = grey_entries(4);
  // Depth 2 allows indices 0 to 3, so 200 must become 0 while 3 and 1 stay. 0xEE is the row's
  // padding byte, past the width of 3, and must not appear among the pixels.
  d.pixels = {3, 200, 1, 0xEE};
  const std::string path = dir.file("idx.xwd");
  write_file(path, build(d));
  const Decoded got = read_all(xwdModule, path);
  ASSERT_EQ(got.result, 1) << got.message;
  EXPECT_EQ(got.colours, 4);
  EXPECT_EQ(got.pixels, (Bytes{3, 0, 1}));
  // Entry 3 holds 0x3333, which becomes 0x33 in the 8-bit palette.
  EXPECT_EQ(got.palette[3 * 3], 0x33);
}

TEST_F(Xwd, TwelvePlaneDumpGivesFourBitsAColour) {
  Dump d;
  d.format = XwdXyPixmap, d.depth = 12, d.width = 2, d.bitsPerPixel = 1, d.bytesPerLine = 2;
  // Pixel 0: red 1010, green 0000, blue 1111; pixel 1: red 0101, green 1111, blue 0000.
  const uint8_t planes[12] = {0x80, 0x40, 0x80, 0x40, 0x40, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0x80};
  // Two pixels use the top two bits of the first byte, and the 0xFF is padding that must be
  // ignored. Planes run from the high bit down: the red planes 80 40 80 40 give pixel 0 1010 and
  // pixel 1 0101. These land in the upper half of the sample, 0xA0 and 0x50, with the lower half
  // zero.
  for (uint8_t p : planes) d.pixels = d.pixels + Bytes{p, 0xFF};
  const std::string path = dir.file("12.xwd");
  write_file(path, build(d));
  const Decoded got = read_all(xwdModule, path);
  ASSERT_EQ(got.result, 1) << got.message;
  EXPECT_EQ(got.colours, -24);
  EXPECT_EQ(got.pixels, (Bytes{0xA0, 0x00, 0xF0, 0x50, 0xF0, 0x00}));
}

TEST_F(Xwd, PlanesOfAnXyDumpInEitherBitOrder) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string im = kImageMagick;
  const std::string path = dir.file("xy.xwd");
  for (uint32_t bitOrder : {0u, 1u}) {
    SCOPED_TRACE(bitOrder);
    Dump d;
    d.format = XwdXyPixmap, d.depth = 2, d.width = 8, d.height = 2, d.bitsPerPixel = 1, d.bytesPerLine = 1;
    d.bitOrder = d.byteOrder = bitOrder;
    // The four greys differ, so exchanging the planes would show: index 1 would turn from 0x55
    // into 0xAA.
    d.colours = {{0, 0, 0}, {0x5555, 0x5555, 0x5555}, {0xAAAA, 0xAAAA, 0xAAAA}, {0xFFFF, 0xFFFF, 0xFFFF}};
    d.pixels = {0xC1, 0x3C, 0x0F, 0x66};  // plane 0 rows, then plane 1 rows
    write_file(path, build(d));
    expect_reads_like(path, reference(im + " " + path + " ppm:-"));
  }
}

TEST_F(Xwd, BadDumpsAreRefused) {
  struct Case {
    const char* what;
    Dump dump;
    const char* message;
  };
  // Builds a case from a one-pixel dump with two grey entries and a pixel byte of 1, then applies
  // the case's change, so the altered fields stand out.
  auto with = [](auto change) {
    Dump d;
    d.colours = grey_entries(2);
    d.pixels = {1};
    change(d);
    return d;
  };
  // Where the pixel size is the fault, bytesPerLine is raised to fit, so that the row length is
  // not a second one. Three claimed entries need 36 bytes, but 24 bytes of entries and one pixel
  // byte follow the name. 0x7FFFFFFF entries of 12 bytes exceed 32 bits, so a size computed in
  // that width would wrap.
  const Case cases[] = {
      {"XY depth 16", with([](Dump& d) { d.format = XwdXyPixmap, d.depth = 16; }),
       "Unsupported combination of format (1) and depth (16).\n"},
      {"XY bitmap", with([](Dump& d) { d.format = 0; }), "Unsupported XWD pixmap format (0).\n"},
      {"depth 8 in 32-bit pixels", with([](Dump& d) { d.bitsPerPixel = 32, d.bytesPerLine = 4; }),
       "Unsupported combination of depth (8) and bits per pixel (32).\n"},
      {"depth 24 in 8-bit pixels", with([](Dump& d) { d.depth = 24; }),
       "Unsupported combination of depth (24) and bits per pixel (8).\n"},
      {"depth 4 in 1-bit pixels", with([](Dump& d) { d.depth = 4, d.bitsPerPixel = 1; }),
       "Unsupported combination of depth (4) and bits per pixel (1).\n"},
      {"12 bits a pixel", with([](Dump& d) { d.depth = 12, d.bitsPerPixel = 12, d.bytesPerLine = 2; }),
       "Unsupported combination of depth (12) and bits per pixel (12).\n"},
      {"version 6", with([](Dump& d) { d.version = 6; }), "Error reading XWD file"},
      {"width 0", with([](Dump& d) { d.width = 0; }), "Error reading XWD file"},
      {"rows shorter than the pixels", with([](Dump& d) { d.width = 2; }), "Error reading XWD file"},
      {"colour entries past the file", with([](Dump& d) { d.colourCount = 3; }), "Error reading XWD file"},
      {"colour entries beyond reason", with([](Dump& d) { d.colourCount = 0x7FFFFFFF; }), "Error reading XWD file"},
      {"rows cut", with([](Dump& d) { d.height = 2; }), "Error reading XWD file"},
      {"plane cut", with([](Dump& d) { d.format = XwdXyPixmap, d.depth = 2, d.bitsPerPixel = 1; }),
       "Error reading XWD file"},
  };
  const std::string path = dir.file("bad.xwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, build(c.dump));
    const Decoded d = read_all(xwdModule, path);
    EXPECT_EQ(d.result, 0);
    // rfind from position 0 matches at the start alone, so this is a prefix test. The general read
    // error is therefore accepted with further text behind it.
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
}

TEST_F(Xwd, IdentifiesBothByteOrders) {
  const std::string path = dir.file("id.xwd");
  struct Case {
    Bytes head;
    int yes;
  };
  // The answer rests on two fields in the same byte order: a header size from 100 to 512 and
  // version 7. The sizes 99 and 513 lie just outside, 0x200 is the upper limit itself, and the
  // last head is one byte short of both fields.
  const Case cases[] = {
      {{0, 0, 0, 100, 0, 0, 0, 7}, 1},   {{100, 0, 0, 0, 7, 0, 0, 0}, 1}, {{0, 0, 2, 0, 0, 0, 0, 7}, 1},
      {{0, 0, 0, 99, 0, 0, 0, 7}, 0},    {{0, 0, 2, 1, 0, 0, 0, 7}, 0},   {{0, 0, 0, 100, 0, 0, 0, 6}, 0},
      {{0, 0, 0, 100, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    write_file(path, c.head);
    EXPECT_EQ(xwd_identify(path.c_str()), c.yes) << int(c.head[3]) << " " << int(c.head[7]);
  }
  EXPECT_EQ(xwd_identify(dir.file("missing.xwd").c_str()), 0);
}

// ---- Writing --------------------------------------------------------------

TEST_F(Xwd, WrittenDumpsReadBackInXwdtopnmAndImageMagick) {
  REQUIRE_TOOLS(kImageMagick);
  struct Case {
    const Source& source;
    const char* options;
    bool netpbmReadsIt;  // xwdtopnm has no XY pixmaps deeper than 1
  };
  const Case cases[] = {
      {kSources[0], "--w", true},       {kSources[0], "--w1", true},      {kSources[1], "--w", true},
      {kSources[1], "--w1", false},     {kSources[2], "--w -c 8", true},  {kSources[2], "--w1 -c 8", false},
      {kSources[3], "--w", true},       {kSources[3], "--w0", true},
  };
  const std::string out = dir.file("out.xwd"), expected = dir.file("expected.pnm");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source.what) + " " + c.options);
    const std::string input = make(c.source, "in.pnm");
    // The expected picture goes through the same reduction to 8 colours as the dump. The
    // comparison then tests the XWD writer and not the choice of colours.
    const std::string reduction = std::string(c.options).find("-c") != std::string::npos ? "-c 8 " : "";
    ASSERT_EQ(korvos2("-k " + reduction + input + " " + expected), 0);
    const RgbImage want = reference("cat " + expected);
    ASSERT_EQ(korvos2(std::string(c.options) + " " + input + " " + out), 0);
    EXPECT_EQ(xwd_identify(out.c_str()), 1);
    if (c.netpbmReadsIt) {
      EXPECT_TRUE(reference("xwdtopnm " + out).rgb == want.rgb) << "xwdtopnm";
    }
    EXPECT_TRUE(reference(std::string(kImageMagick) + " " + out + " ppm:-").rgb == want.rgb) << "ImageMagick";
    EXPECT_TRUE(rgb_of(read_all(xwdModule, out)) == want.rgb);
  }
}

TEST_F(Xwd, TrueColourIsNotWrittenAsAnXyDump) {
  const std::string input = make(kSources[3], "in.ppm"), out = dir.file("out.xwd");
  const std::string err = dir.file("err.txt");
  // Standard error goes to a file so that the message can be checked along with the exit status.
  EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o --w1 " + input + " " + out + " > /dev/null 2> " + err), 255);
  const Bytes text = read_file(err);
  EXPECT_NE(std::string(text.begin(), text.end()).find("True colour images can't be written in XWD XY format"),
            std::string::npos);
}

TEST_F(Xwd, BilevelZAndXyDumpsHoldTheSameBits) {
  const Bytes pixels = {0, 1, 1, 0, 1, 0, 0, 0, 0, 1};  // 10 x 1
  const std::string path = dir.file("bw.xwd");
  for (const Bytes& palette : {Bytes{255, 255, 255, 0, 0, 0}, Bytes{0, 0, 0, 255, 255, 255}}) {
    const bool whiteFirst = palette[0] == 255;
    // The dump lists white first in both cases, so a black-first palette has its indices inverted.
    // 0110100001 is stored as 68 40, and its inverse 1001011110 as 97 80. The six padding bits
    // stay 0 either way.
    const Bytes bits = whiteFirst ? Bytes{0x68, 0x40} : Bytes{0x97, 0x80};
    for (int32_t type : {0, 1}) {
      SCOPED_TRACE(std::string(whiteFirst ? "white first" : "black first") + " type " + std::to_string(type));
      xwd_set_output_type(type, nullptr);
      WriteRequest w;
      w.width = 10, w.height = 1, w.colours = 2, w.palette = palette, w.pixels = pixels;
      ASSERT_EQ(write_all(xwdModule, path, w), 1) << pendingText;
      const Bytes file = read_file(path);
      const uint32_t headerSize = be32(file, 0);
      // 25 header fields of 4 bytes make 100, followed by the output path as the name and its
      // closing zero byte.
      EXPECT_EQ(headerSize, 101 + path.size());
      EXPECT_EQ(be32(file, 4 * XwdPixmapDepth), 1u);
      EXPECT_EQ(be32(file, 4 * XwdPixmapFormat), type ? 1u : 2u);
      EXPECT_EQ(be32(file, 4 * XwdBytesPerLine), 2u);
      EXPECT_EQ(be32(file, 4 * XwdColourCount), 2u);
      // Entry 0 white (every component 0xFFFF), entry 1 black.
      EXPECT_EQ(Bytes(file.begin() + headerSize, file.begin() + headerSize + 24),
                (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, 0}));
      // With a single plane, XY and Z layouts hold identical data, so the same bytes are expected
      // for both types.
      EXPECT_EQ(Bytes(file.begin() + headerSize + 24, file.end()), bits);
      const RgbImage back = reference("xwdtopnm " + path);
      ASSERT_TRUE(back.ok);
      // Both palette entries are greys, so comparing the red sample is enough.
      for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(back.rgb[3 * i], palette[3 * pixels[i]]) << i;
    }
  }
  // The output type is module state set apart from the write, so it is put back to 0 for the tests
  // that follow.
  xwd_set_output_type(0, nullptr);
}

TEST_F(Xwd, EightColourXyDumpHasEightPlanesHighBitFirst) {
  Bytes palette;
  for (int i = 0; i < 8; ++i) palette = palette + Bytes{uint8_t(i * 30), uint8_t(255 - i * 30), 9};
  WriteRequest w;
  w.width = 9, w.height = 2, w.colours = 8, w.palette = palette;
  w.pixels = {7, 0, 1, 2, 3, 4, 5, 6, 7, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  xwd_set_output_type(1, nullptr);
  const std::string path = dir.file("xy8.xwd");
  ASSERT_EQ(write_all(xwdModule, path, w), 1) << pendingText;
  xwd_set_output_type(0, nullptr);
  const Bytes file = read_file(path);
  const size_t dataStart = be32(file, 0) + 12 * 8;
  EXPECT_EQ(be32(file, 4 * XwdPixmapDepth), 8u);
  EXPECT_EQ(be32(file, 4 * XwdBitsPerPixel), 1u);
  EXPECT_EQ(be32(file, 4 * XwdColourCount), 8u);
  // Nine pixels take two bytes a row, so 8 planes of 2 rows come to 32 bytes after the eight
  // 12-byte colour entries.
  ASSERT_EQ(file.size(), dataStart + 8 * 2 * 2);
  const Bytes planes(file.begin() + dataStart, file.end());
  // Planes 0 to 4 (bits 7 to 3) are empty; plane 5 holds bit 2 of each index.
  EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 20), Bytes(20, 0));
  // Row 0 holds 7 0 1 2 3 4 5 6 7, whose bit 2 reads 10000111 1, stored as 87 80. Bit 1 gives 99
  // 80 and bit 0 AA 80. Row 1 is all 4, so it is full in plane 5 (FF 80) and empty in planes 6 and
  // 7.
  EXPECT_EQ(Bytes(planes.begin() + 20, planes.end()),
            (Bytes{0x87, 0x80, 0xFF, 0x80, 0x99, 0x80, 0, 0, 0xAA, 0x80, 0, 0}));
  const Decoded d = read_all(xwdModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, w.pixels);
}

TEST_F(Xwd, TrueColourDumpHas32BitPixels) {
  WriteRequest w;
  w.width = 2, w.height = 1, w.colours = -24, w.pixels = {1, 2, 3, 4, 5, 6};
  const std::string path = dir.file("tc.xwd");
  ASSERT_EQ(write_all(xwdModule, path, w), 1) << pendingText;
  const Bytes file = read_file(path);
  EXPECT_EQ(be32(file, 4 * XwdPixmapDepth), 24u);
  EXPECT_EQ(be32(file, 4 * XwdBitsPerPixel), 32u);
  EXPECT_EQ(be32(file, 4 * XwdBytesPerLine), 8u);
  EXPECT_EQ(be32(file, 4 * XwdColourCount), 0u);
  // A pixel is a zero byte followed by red, green and blue. The dump has one row of 2 x 4 bytes,
  // so the last 8 bytes are the whole picture.
  EXPECT_EQ(Bytes(file.end() - 8, file.end()), (Bytes{0, 1, 2, 3, 0, 4, 5, 6}));
}

TEST_F(Xwd, UnknownOutputTypeIsRefusedAtOpen) {
  WriteRequest w;
  w.width = 1, w.height = 1, w.colours = -24, w.pixels = {1, 2, 3};
  // The setter itself returns 1 even for type 2; the refusal comes when a dump is written.
  EXPECT_EQ(xwd_set_output_type(2, nullptr), 1);
  EXPECT_EQ(write_all(xwdModule, dir.file("t.xwd"), w), 0);
  EXPECT_EQ(std::string(pendingText), "Unknown XWD compression type.\n");
  // The pending message is shared state, so it is cleared once it has been checked.
  clear_pending_message();
  xwd_set_output_type(0, nullptr);
}

}  // namespace
