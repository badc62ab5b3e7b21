// Sun Raster: the reader against files that netpbm and ImageMagick write,
// the writer through rasttopnm and ImageMagick, and hand-built files for the
// header checks and byte encoding.
#include <gtest/gtest.h>

#include "formats/common/sunras.h"
#include "raster_test_support.h"

using namespace module_test;

namespace {

struct Source {
  const char* what;
  const char* command;  // writes a PNM to standard output; $D is the scratch folder
  // The tests that run the program skip sources where this is false, while the reader tests still
  // decode them.
  bool convertible = true;  // within the program's widest image
};

// Tests pick entries by position (0, 3 and 5), so new sources belong at the end. Seeds are fixed
// to keep the images repeatable. A 5 x 7 picture has at most 35 colours and fits a map, while 5 x
// 70 gives 350 random pixels, enough to need true colour. Odd widths exercise the padding of rows
// to an even number of bytes.
constexpr Source kSources[] = {
    {"PBM", "pgmnoise -randomseed=1 13 7 | pgmtopbm -threshold"},
    {"PBM wider than 8192 bytes a row", "pgmnoise -randomseed=2 70001 2 | pgmtopbm -threshold", false},
    {"8 colours", "pgmnoise -randomseed=31 -maxval=1 13 7 > $D/r.pgm; pgmnoise -randomseed=32 -maxval=1 13 7 > $D/g.pgm; "
                  "pgmnoise -randomseed=33 -maxval=1 13 7 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm | pamdepth 255"},
    {"PGM", "pgmnoise -randomseed=4 13 7"},
    {"PPM width 5, mapped", "pgmnoise -randomseed=51 5 7 > $D/r.pgm; pgmnoise -randomseed=52 5 7 > $D/g.pgm; "
                            "pgmnoise -randomseed=53 5 7 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
    {"PPM width 5, true colour", "pgmnoise -randomseed=61 5 70 > $D/r.pgm; pgmnoise -randomseed=62 5 70 > $D/g.pgm; "
                                 "pgmnoise -randomseed=63 5 70 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
    {"runs crossing rows", "pgmmake 0.5 300 3"},
    {"runs crossing odd rows", "pgmmake 0.5 7 5"},
};

class SunRaster : public RasterTest {
 protected:
  SunRaster() : RasterTest({"pnmtorast", "rasttopnm", "pgmnoise"}) {}
  std::string make(const Source& s, const std::string& name) { return RasterTest::make(s.command, name); }
  void expect_reads_like(const std::string& path, const RgbImage& expected) {
    RasterTest::expect_reads_like(sunrasModule, path, expected);
  }
};

TEST_F(SunRaster, ReadsWhatPnmtorastWritesStandardAndEncoded) {
  for (const Source& s : kSources) {
    const std::string input = make(s, "in.pnm");
    for (const char* option : {"-standard", "-rle"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      const std::string ras = dir.file("in.ras");
      // The file from pnmtorast is the common input: the module and rasttopnm both decode it, and
      // their pixels are compared. The source picture itself is not the reference, so a change
      // made while encoding would not count against the reader.
      ASSERT_EQ(run(std::string("pnmtorast ") + option + " " + input + " > " + ras + " 2>/dev/null"), 0);
      expect_reads_like(ras, reference("rasttopnm " + ras));
    }
  }
}

TEST_F(SunRaster, ColoursCodeFollowsTheDepth) {
  struct Case {
    const Source& source;
    int32_t colours;
  };
  // The code comes from the depth and not from the colours in use: the grey picture has 91 pixels
  // and so at most 91 shades, yet 256 is expected. True colour is reported as -24.
  const Case cases[] = {{kSources[0], 2}, {kSources[3], 256}, {kSources[5], -24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.what);
    const std::string ras = dir.file("c.ras");
    ASSERT_EQ(run("pnmtorast -standard " + make(c.source, "c.pnm") + " > " + ras + " 2>/dev/null"), 0);
    const Decoded d = read_all(sunrasModule, ras);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.alphaInInput, 0);
  }
}

TEST_F(SunRaster, ReadsImageMagicks32BitFileWithAlpha) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string im = kImageMagick;
  const std::string input = make(kSources[5], "in.ppm"), ras = dir.file("a.ras");
  // The alpha ramp changes along both rows and columns, so swapped or shifted alpha values would
  // show.
  ASSERT_EQ(run(im + " " + input + " -alpha on -channel A -fx '(i+j)/(w+h)' +channel SUN:" + ras), 0);
  const Bytes file = read_file(ras);
  ASSERT_GE(file.size(), 32u);
  // Offset 15 is the low byte of the big-endian depth field. The check makes sure the file really
  // has the 32-bit layout this test is about.
  ASSERT_EQ(file[15], 32) << "ImageMagick did not write depth 32";
  ASSERT_EQ(run(im + " " + ras + " -alpha extract -depth 8 gray:" + dir.file("alpha.gray")), 0);
  const Bytes expectedAlpha = read_file(dir.file("alpha.gray"));
  // Alpha and colours are extracted in separate runs from the finished raster file, so each can be
  // compared on its own with the module's two outputs.
  const RgbImage expected = reference(im + " " + ras + " -alpha off ppm:-");
  ASSERT_TRUE(expected.ok);

  const Decoded with = read_all(sunrasModule, ras, 1);
  ASSERT_EQ(with.result, 1) << with.message;
  EXPECT_EQ(with.alphaInInput, 1);
  EXPECT_EQ(with.colours, -24);
  EXPECT_TRUE(with.pixels == expected.rgb);
  EXPECT_TRUE(with.alpha == expectedAlpha);

  // Without the alpha option the first byte is dropped, the flag still set.
  const Decoded without = read_all(sunrasModule, ras, 0);
  ASSERT_EQ(without.result, 1);
  EXPECT_EQ(without.alphaInInput, 1);
  EXPECT_TRUE(without.pixels == expected.rgb);
  EXPECT_TRUE(std::all_of(without.alpha.begin(), without.alpha.end(), [](uint8_t a) { return a == 0xA5; }));
}

// ---- Hand-built files ---------------------------------------------------

Bytes sun_header(uint32_t width, uint32_t height, uint32_t depth, uint32_t type, uint32_t mapType,
                 uint32_t mapLength, uint32_t length = 0) {
  Bytes out;
  // Eight big-endian 32-bit fields make the 32-byte header. The low bytes that the tests look at
  // follow from this order: depth at 15, type at 23, map type at 27 and map length at 31. The
  // length stays 0 unless given, so the reader has to work out the data size from the other
  // fields.
  for (uint32_t v : {kSunRasterMagic, width, height, depth, length, type, mapType, mapLength}) put_be32(out, v);
  return out;
}

TEST_F(SunRaster, TrueColourOrderAndSkippedMap) {
  // Two pixels of width 1 rows: pads after each three bytes.
  const Bytes bgr = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0};
  const Bytes rgb = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0};
  const Bytes expected = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  const std::string path = dir.file("t.ras");
  struct Case {
    const char* what;
    Bytes file;
  };
  // The skipped maps are filled with 0x77, a value no pixel has, so a reader that failed to step
  // over them would return it as colour. The byte-encoded case can reuse the plain bytes because
  // none is 0x80 and literals stand for themselves.
  const Case cases[] = {
      {"standard", sun_header(1, 2, 24, 1, 0, 0) + bgr},
      {"old", sun_header(1, 2, 24, 0, 0, 0) + bgr},
      {"red-green-blue order", sun_header(1, 2, 24, 3, 0, 0) + rgb},
      {"map of 768 bytes skipped", sun_header(1, 2, 24, 1, 1, 768) + Bytes(768, 0x77) + bgr},
      {"raw map skipped", sun_header(1, 2, 24, 1, 2, 768) + Bytes(768, 0x77) + bgr},
      {"byte-encoded", sun_header(1, 2, 24, 2, 0, 0) + bgr},
      {"map type 1 without map", sun_header(1, 2, 24, 1, 1, 0) + bgr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    const Decoded d = read_all(sunrasModule, path);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, -24);
    EXPECT_EQ(d.pixels, expected);
  }
}

TEST_F(SunRaster, EmptyMapOfType1GivesTheDefaultPalettes) {
  const std::string path = dir.file("e.ras");
  // The fourth byte pads the row of three to an even length and must not appear among the pixels.
  write_file(path, sun_header(3, 1, 8, 1, 1, 0) + Bytes{0, 128, 255, 0});
  Decoded d = read_all(sunrasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(d.pixels, (Bytes{0, 128, 255}));
  // Checks the blue part of entry 128: the default for depth 8 is a grey ramp in which each entry
  // equals its index.
  EXPECT_EQ(d.palette[3 * 128 + 2], 128);

  // 0xA0 is 1010 0000, so the first three bits give 1, 0, 1; the second byte is padding. With no
  // map, index 0 is white and index 1 is black.
  write_file(path, sun_header(3, 1, 1, 1, 1, 0) + Bytes{0xA0, 0});
  d = read_all(sunrasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(d.pixels, (Bytes{1, 0, 1}));
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST_F(SunRaster, IndicesBeyondAShortMapBecomeZero) {
  const std::string path = dir.file("m.ras");
  // Two entries: red and green; the file uses indices 0, 1, 2, 200.
  const Bytes map = {255, 0, 0, 255, 0, 0};
  write_file(path, sun_header(4, 1, 8, 1, 1, 6) + map + Bytes{0, 1, 2, 200});
  const Decoded d = read_all(sunrasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  // The count comes from the map length, 6 / 3 = 2. Indices 2 and 200 lie outside it and turn into
  // 0, so the pixels handed on always have an entry in the palette.
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(d.pixels, (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{255, 0, 0, 0, 255, 0}));
}

TEST_F(SunRaster, ByteEncodedRunsContinueIntoTheNextRow) {
  const std::string path = dir.file("r.ras");
  // Width 3, depth 8: rows of 4 bytes.  One run of 6 bytes 9 covers the
  // first row and half of the second; 0x80 0 is a lone 0x80.
  const Bytes data = {0x80, 5, 9, 0x80, 0, 7, 0x80, 2, 0x80, 1};
  write_file(path, sun_header(3, 3, 8, 2, 0, 0) + data);
  const Decoded d = read_all(sunrasModule, path, 0, 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{9, 9, 9, 9, 9, 0x80, 0x80, 0x80, 0x80}));
}

TEST_F(SunRaster, BadHeadersAndDataAreRefusedWithTheirMessages) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;  // start of the pending text
  };
  // Lengths 5 and 771 fail for different reasons: one is not a multiple of 3, the other would be
  // 257 entries. The cut files fall short by known amounts, for instance 7 bytes where three rows
  // of 6 need 18. In "encoded run cut" the value after the count is absent, while "encoded data
  // short" decodes to 4 of the 8 bytes needed.
  const Case cases[] = {
      {"type 4", sun_header(1, 1, 8, 4, 0, 0) + Bytes(2), "Unsupported Sun Raster Type: 4"},
      {"depth 16", sun_header(1, 1, 16, 1, 0, 0) + Bytes(2), "Unsupported Sun Raster Depth: 16"},
      {"map length 5", sun_header(1, 1, 8, 1, 1, 5) + Bytes(7), "Unsupported Sun Raster Map Length: 5"},
      {"map length 771", sun_header(1, 1, 8, 1, 1, 771) + Bytes(773), "Unsupported Sun Raster Map Length: 771"},
      {"map type 2 without map", sun_header(1, 1, 24, 1, 2, 0) + Bytes(4), "Unsupported Sun Raster colour map: 2"},
      {"map type 0 with a map", sun_header(1, 1, 8, 1, 0, 6) + Bytes(8),
       "Unsupported Sun Raster Format:  Map Type is 0 but Map Length is: 6"},
      {"width 0", sun_header(0, 1, 8, 1, 0, 0), "Error reading Sun Raster file"},
      {"width beyond the limit", sun_header(0x7FFFFFFF, 1, 8, 1, 0, 0), "Error reading Sun Raster file"},
      {"header cut", Bytes{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 1}, "Error reading Sun Raster file"},
      {"wrong magic", Bytes(32, 0), "Error reading Sun Raster file"},
      {"map cut", sun_header(1, 1, 8, 1, 1, 6) + Bytes(3), "Error reading Sun Raster file"},
      {"rows cut", sun_header(5, 3, 8, 1, 0, 0) + Bytes(7), "Error reading Sun Raster file"},
      {"true colour rows cut", sun_header(2, 2, 32, 1, 0, 0) + Bytes(9), "Error reading Sun Raster file"},
      {"encoded run cut", sun_header(4, 1, 8, 2, 0, 0) + Bytes{0x80, 3}, "Error reading Sun Raster file"},
      {"encoded data short", sun_header(4, 2, 8, 2, 0, 0) + Bytes{0x80, 3, 1}, "Error reading Sun Raster file"},
  };
  const std::string path = dir.file("bad.ras");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    const Decoded d = read_all(sunrasModule, path);
    EXPECT_EQ(d.result, 0);
    // Searching backwards from position 0 can match just the start of the text, so this is a
    // prefix test and whatever follows in the message is left open.
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
}

TEST_F(SunRaster, IdentifiesByMagic) {
  const std::string path = dir.file("id.ras");
  write_file(path, sun_header(1, 1, 8, 1, 0, 0));
  EXPECT_EQ(sunras_identify(path.c_str()), 1);
  // A file shorter than the magic, one with its bytes reversed and one that does not exist all
  // give a plain 0, so identification can be tried on any path.
  write_file(path, Bytes{0x59, 0xA6, 0x6A});
  EXPECT_EQ(sunras_identify(path.c_str()), 0);
  write_file(path, Bytes{0x95, 0x6A, 0xA6, 0x59});
  EXPECT_EQ(sunras_identify(path.c_str()), 0);
  EXPECT_EQ(sunras_identify(dir.file("missing.ras").c_str()), 0);
}

// ---- Writing --------------------------------------------------------------

TEST_F(SunRaster, WrittenFilesReadBackInRasttopnm) {
  const std::string expected = dir.file("expected.pnm"), ras = dir.file("out.ras");
  for (const Source& s : kSources) {
    // The very wide source is beyond what the program converts, so it is left to the reader test.
    if (!s.convertible) continue;
    const std::string input = make(s, "in.pnm");
    for (const char* option : {"-s", "-s0", "-s1"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      ASSERT_EQ(korvos2(std::string(option) + " " + input + " " + ras), 0);
      const RgbImage got = reference("rasttopnm " + ras);
      // The input passes through the same loader as the decoded raster, so both end up as RGB and
      // a change of PNM kind does not matter.
      const RgbImage want = reference("cat " + input);
      ASSERT_TRUE(got.ok);
      EXPECT_TRUE(got.rgb == want.rgb);
    }
  }
}

TEST_F(SunRaster, PalettedOutputFromColourReduction) {
  const std::string input = make(kSources[5], "in.ppm"), ras = dir.file("c8.ras"), pnm = dir.file("c8.pnm");
  for (const char* option : {"-s", "-s1"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(korvos2(std::string(option) + " -c 8 " + input + " " + ras), 0);
    // The colours chosen by the reduction are not known in advance. The program therefore writes
    // the same reduction as PNM, and that becomes the reference for the raster file.
    ASSERT_EQ(korvos2("-k -c 8 " + input + " " + pnm), 0);
    const Bytes file = read_file(ras);
    ASSERT_GE(file.size(), 32u);
    EXPECT_EQ(file[15], 8);    // depth
    EXPECT_EQ(file[31], 24);   // map length: 8 entries
    // For "-s" this reads the terminating null, which is within the string, and so expects type 1,
    // the plain layout.
    EXPECT_EQ(file[23], option[2] == '1' ? 2 : 1);  // type
    EXPECT_TRUE(reference("rasttopnm " + ras).rgb == reference("cat " + pnm).rgb);
  }
}

TEST_F(SunRaster, AlphaIsWrittenAsTheFirstByteOf32BitPixels) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string im = kImageMagick;
  const std::string input = make(kSources[5], "in.ppm"), rgba = dir.file("a.ras"), out = dir.file("out.ras");
  ASSERT_EQ(run(im + " " + input + " -alpha on -channel A -fx 'i/w' +channel SUN:" + rgba), 0);
  ASSERT_EQ(korvos2("-I -s " + rgba + " " + out), 0);
  const Bytes file = read_file(out);
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(file[15], 32);
  // Colours and alpha are compared separately, and ImageMagick decodes both files, so the
  // comparison is of pixel values and not of raster bytes.
  for (const char* what : {"-alpha extract", "-alpha off"}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(run(im + " " + rgba + " " + what + " -depth 8 rgb:" + dir.file("want") + " && " + im + " " + out +
                  " " + what + " -depth 8 rgb:" + dir.file("got") + " && cmp -s " + dir.file("want") + " " +
                  dir.file("got")),
              0);
  }
  // -32 without an alpha source still writes 32-bit pixels, rasttopnm reads their colours.
  ASSERT_EQ(korvos2("-32 -s " + input + " " + out), 0);
  EXPECT_EQ(read_file(out)[15], 32);
  EXPECT_TRUE(reference("rasttopnm " + out).rgb == reference("cat " + input).rgb);
}

TEST_F(SunRaster, BilevelPalettesInEitherOrderWriteBlackAsSetBits) {
  const Bytes pixels = {0, 1, 1, 0, 1, 0, 0, 0, 1, 1};  // 5 x 2
  struct Case {
    const char* what;
    Bytes palette;
    Bytes bits;  // the two stored rows
  };
  // Black is written as 1 whichever index it has. The first row is 0, 1, 1, 0, 1: with black at
  // index 1 it becomes 01101000, or 0x68; with black at index 0 the bits are inverted to 10010000,
  // or 0x90. Bits past the fifth stay 0 in both cases, and a zero byte makes each row even.
  const Case cases[] = {
      {"white then black", {255, 255, 255, 0, 0, 0}, {0x68, 0, 0x18, 0}},
      {"black then white", {0, 0, 0, 255, 255, 255}, {0x90, 0, 0xE0, 0}},
  };
  const std::string path = dir.file("bw.ras");
  for (const Case& c : cases) {
    for (int32_t type : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(type));
      ASSERT_EQ(sunras_set_output_type(type, nullptr), 1);
      WriteRequest w;
      w.width = 5, w.height = 2, w.colours = 2, w.palette = c.palette, w.pixels = pixels;
      ASSERT_EQ(write_all(sunrasModule, path, w), 1) << pendingText;
      const Bytes file = read_file(path);
      // 32 header bytes and two rows of two. The size holds for both types because these rows
      // contain neither a run nor the byte 0x80, so encoding leaves them as they are.
      ASSERT_EQ(file.size(), 36u);
      EXPECT_EQ(file[15], 1);
      EXPECT_EQ(file[23], type + 1);
      EXPECT_EQ(file[27], 0);  // no map
      EXPECT_EQ(Bytes(file.begin() + 32, file.end()), c.bits);
      const RgbImage back = reference("rasttopnm " + path);
      ASSERT_TRUE(back.ok);
      // Comparing the red sample is enough here, since both palette entries have equal red, green
      // and blue.
      for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(back.rgb[3 * i], c.palette[3 * pixels[i]]) << i;
      const Decoded d = read_all(sunrasModule, path);
      EXPECT_EQ(rgb_of(d), back.rgb);
    }
  }
  // The output type is kept between writes, so it is put back for the tests that follow.
  sunras_set_output_type(0, nullptr);
}

TEST_F(SunRaster, OneEntryPaletteWritesAMatchingMap) {
  const std::string path = dir.file("one.ras");
  WriteRequest w;
  w.width = 3, w.height = 2, w.colours = 1, w.palette = {10, 20, 30}, w.pixels = Bytes(6, 0);
  ASSERT_EQ(write_all(sunrasModule, path, w), 1) << pendingText;
  const Bytes file = read_file(path);
  // Header, one map entry of 3 bytes, and two rows of three pixels padded to 4. A palette of one
  // entry is stored at depth 8 with a map, not as a bilevel image.
  ASSERT_EQ(file.size(), 32u + 3 + 8);
  EXPECT_EQ(file[15], 8);
  EXPECT_EQ(file[27], 1);  // map type
  EXPECT_EQ(file[31], 3);  // map length
  EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 35), (Bytes{10, 20, 30}));
  const RgbImage back = reference("rasttopnm " + path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.rgb, (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

TEST_F(SunRaster, LengthFieldCountsTheStoredBytes) {
  const std::string path = dir.file("len.ras");
  Bytes palette;
  for (int i = 0; i < 4; ++i) palette.insert(palette.end(), {uint8_t(60 * i), 7, 9});
  WriteRequest w;
  w.width = 5, w.height = 3, w.colours = 4, w.palette = palette;
  w.pixels = {0, 1, 2, 3, 0, 1, 1, 1, 1, 1, 3, 3, 3, 3, 2};
  for (int32_t type : {0, 1}) {
    SCOPED_TRACE(type);
    sunras_set_output_type(type, nullptr);
    ASSERT_EQ(write_all(sunrasModule, path, w), 1) << pendingText;
    const Bytes file = read_file(path);
    const uint32_t length = uint32_t(file[16]) << 24 | file[17] << 16 | file[18] << 8 | file[19];
    // The field covers the pixel data alone, as stored: the 32-byte header and the map of 4 * 3 =
    // 12 bytes are left out. For encoded output that is the size after encoding. Plain rows of
    // five pixels take 6 bytes, 18 in all.
    EXPECT_EQ(length, file.size() - 32 - 12);
    if (type == 0) {
      EXPECT_EQ(length, 6u * 3);
    }
    const RgbImage back = reference("rasttopnm " + path);
    ASSERT_TRUE(back.ok);
    // Built by hand from the written palette and indices, so that rgb_of gives the expected
    // colours without going through the module's reader.
    Decoded expected;
    expected.colours = 4;
    std::copy(palette.begin(), palette.end(), expected.palette);
    expected.pixels = w.pixels;
    EXPECT_EQ(back.rgb, rgb_of(expected));
  }
  sunras_set_output_type(0, nullptr);
}

TEST_F(SunRaster, ByteEncodingOfOneRow) {
  struct Case {
    const char* what;
    Bytes row;
    Bytes coded;
  };
  // A run is 0x80, the length less one, and the value, so one run holds at most 256 bytes: 300
  // becomes 256 and 44, the latter coded as 0x2B. It takes three equal bytes to start a run, hence
  // the seventh byte value of 257 left as a literal. A literal 0x80 is written as 0x80, 0, and two
  // of them as two such pairs.
  const Case cases[] = {
      {"300 equal bytes", Bytes(300, 0x41), {0x80, 0xFF, 0x41, 0x80, 0x2B, 0x41}},
      {"lone escape", {0x80}, {0x80, 0x00}},
      {"two equal bytes", {0x41, 0x41}, {0x41, 0x41}},
      {"257 equal bytes", Bytes(257, 7), {0x80, 0xFF, 7, 7}},
      {"three escapes", Bytes(3, 0x80), {0x80, 0x02, 0x80}},
      {"mixed", {1, 2, 2, 2, 0x80, 0x80, 3}, {1, 0x80, 2, 2, 0x80, 0, 0x80, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    sunras_write_rle(c.row.data(), int32_t(c.row.size()), out);
    // The position after writing is the coded size, so it must be taken before rewinding. The
    // rewind is also what allows reading on a stream that was just written.
    Bytes coded(size_t(std::ftell(out)));
    std::rewind(out);
    ASSERT_EQ(std::fread(coded.data(), 1, coded.size(), out), coded.size());
    std::fclose(out);
    EXPECT_EQ(coded, c.coded);
  }
}

TEST_F(SunRaster, UnknownOutputTypeIsRefusedAndTheSettingKept) {
  // A setting other than the default 0 comes first; otherwise a refusal that reset the type to 0
  // could not be told from one that kept it.
  ASSERT_EQ(sunras_set_output_type(1, nullptr), 1);
  EXPECT_EQ(sunras_set_output_type(2, nullptr), 0);
  EXPECT_EQ(std::string(pendingText), "Unknown Sun Raster compression type.\n");
  // The refusal was expected, so its message is cleared before the write that follows.
  clear_pending_message();
  const std::string path = dir.file("k.ras");
  WriteRequest w;
  w.width = 2, w.height = 1, w.colours = 256, w.palette = Bytes(768, 0), w.pixels = {5, 5};
  ASSERT_EQ(write_all(sunrasModule, path, w), 1);
  // The stored type is the output type plus one, so 2 shows that setting 1 survived the refused
  // call.
  EXPECT_EQ(read_file(path)[23], 2);  // still byte-encoded
  sunras_set_output_type(0, nullptr);
}

}  // namespace
