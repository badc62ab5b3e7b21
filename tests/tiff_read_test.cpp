// The TIFF reader against files that tiffcp, pnmtotiff, pnmtotiffcmyk,
// fax2tiff, ImageMagick, Pillow and libtiff itself write, compared with
// tifftopnm (lossless), tiff2rgba (JPEG) or the source; hand-built pages
// for the layouts no tool writes and for malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "tiff_module_test_support.h"

using namespace module_test;
using namespace tiff_test;

namespace {

// The fixture has the same name as the result struct of the support header and hides it here, so
// the tests write tiff_test::TiffRead when they mean the result of a read.
class TiffRead : public RasterTest {
 protected:
  TiffRead() : RasterTest({"tiffcp", "tifftopnm", "pnmtotiff", "pgmramp", "ppmpat", "rgb3toppm", "pgmtopbm"}) {}

  // `tiff` reads as tifftopnm decodes it.
  void expect_like_tifftopnm(const std::string& tiff) {
    // The reference is RGB for grey and palette pages too, so the reader's indices go through
    // rgb_of before the comparison. No difference is allowed, as these layouts are lossless.
    const RgbImage expected = reference("tifftopnm " + tiff);
    ASSERT_TRUE(expected.ok);
    const tiff_test::TiffRead r = read_tiff(tiff);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.width, expected.width);
    EXPECT_EQ(r.height, expected.height);
    EXPECT_EQ(largest_difference(rgb_of(r), expected.rgb), 0);
  }
  // `source` (a PNM made by `command`) through pnmtotiff and tiffcp `options`.
  std::string tiffcp(const std::string& source, const std::string& options, const std::string& pnmtotiffOptions = "") {
    // The names are fixed, so each call overwrites the files of the one before. A returned path is
    // good until the next call; a test that needs two such files at once must copy the first.
    const std::string plain = dir.file("plain.tif"), coded = dir.file("coded.tif");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string can't do.
    EXPECT_EQ(run("pnmtotiff " + pnmtotiffOptions + " " + source + " > " + plain + " 2>/dev/null"), 0);
    EXPECT_EQ(run("tiffcp " + options + " " + plain + " " + coded + " 2>/dev/null"), 0) << options;
    return coded;
  }
};

TEST_F(TiffRead, TiffcpLayoutsReadAsTifftopnmDecodesThem) {
  // The sizes don't divide evenly into the strips and tiles: with 16 x 16 tiles, 67 columns take
  // five tile columns, the last with 3 used columns, and 45 rows take three tile rows, the last
  // with 13 used rows. Strips of 1, 4 and 9 rows also fall out of step with the 5-row bands of
  // read_tiff.
  struct Case {
    const char* source;
    const char* options;
  } cases[] = {
      {kColour, "-c none"}, {kColour, "-c lzw"}, {kColour, "-c lzw:2"}, {kColour, "-c packbits"},
      {kColour, "-c zip"}, {kColour, "-t -w 16 -l 16"}, {kColour, "-p separate"},
      {kColour, "-p separate -c lzw -r 4"}, {kColour, "-t -w 16 -l 32 -p separate -c zip"},
      {kColour, "-c lzw -r 1"}, {kGrey, "-c none"}, {kGrey, "-c lzw:2 -r 9"},
      {kGrey, "-t -w 32 -l 16 -c packbits"}, {kBilevel, "-c none"}, {kBilevel, "-c packbits -f lsb2msb"},
      {kBilevel, "-t -w 32 -l 16 -c lzw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " tiffcp " + c.options);
    const std::string source = make(c.source, "source.pnm");
    // The pointers are compared, not the text, which works because the table and the test use the
    // same constant. The gingham has few colours, and without -truecolor pnmtotiff would write it
    // as a palette page.
    expect_like_tifftopnm(tiffcp(source, c.options, c.source == kColour ? "-truecolor" : ""));
  }
}

TEST_F(TiffRead, GreyBilevelAndPalettePagesOfEveryDepth) {
  // The sample depth follows from the source: a maxval of 15 needs 4 bits and one of 3 needs 2.
  // For palette pages -indexbits sets it, and pnmquant first reduces the colours to what fits,
  // such as 4 colours for 2 bits; 200 colours need a full byte.
  struct Case {
    const char* source;
    const char* pnmtotiff;
  } cases[] = {
      {kGrey, ""}, {"pgmramp -diag 131 77 | pamdepth 15", ""}, {"pgmramp -diag 131 77 | pamdepth 3", ""},
      {kBilevel, ""}, {kBilevel, "-miniswhite"}, {"ppmpat -gingham3 -randomseed=4 67 45 | pnmquant 4", "-indexbits 2"},
      {"ppmpat -gingham3 -randomseed=4 67 45 | pnmquant 16", "-indexbits 4"},
      {"ppmpat -gingham3 -randomseed=4 67 45 | pnmquant 2", "-indexbits 1"},
      {"ppmpat -gingham3 -randomseed=4 67 45 | pnmquant 200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " pnmtotiff " + c.pnmtotiff);
    const std::string source = make(c.source, "source.pnm");
    expect_like_tifftopnm(tiffcp(source, "-c none", c.pnmtotiff));
  }
  // Bilevel white-is-zero gives white, black; black-is-zero black, white.
  const std::string source = make(kBilevel, "bw.pbm");
  for (const char* photometric : {"-miniswhite", "-minisblack"}) {
    const tiff_test::TiffRead r = read_tiff(tiffcp(source, "-c none", photometric));
    ASSERT_EQ(r.colours, 2);
    // Palette byte 0 is the red of index 0 and byte 3 the red of index 1. The photometric tag thus
    // changes the palette, while the indices keep the stored bits.
    EXPECT_EQ(r.palette[0], std::strcmp(photometric, "-miniswhite") == 0 ? 255 : 0);
    EXPECT_EQ(r.palette[3], std::strcmp(photometric, "-miniswhite") == 0 ? 0 : 255);
  }
}

TEST_F(TiffRead, FaxCodedPagesOfEveryForm) {
  REQUIRE_TOOLS("fax2tiff", kPillow);
  // These vary the coding scheme, the fill bits, the bit order and the strip or tile size. Coding
  // starts afresh in each strip or tile, so small ones test the restarts: 77 rows in strips of 5
  // make 15 full strips and one of 2 rows.
  const char* const options[] = {"-c g3", "-c g3:2d", "-c g3:2d:fill", "-c g4", "-c g3 -f lsb2msb",
                                 "-c g4 -f lsb2msb", "-c g3:fill -r 7", "-c g3:2d -r 5 -f lsb2msb",
                                 "-c g4 -r 3", "-t -w 32 -l 32 -c g4", "-t -w 48 -l 16 -c g3:2d"};
  const std::string source = make(kBilevel, "bw.pbm");
  for (const char* photometric : {"-miniswhite", "-minisblack"}) {
    for (const char* option : options) {
      SCOPED_TRACE(std::string(photometric) + " tiffcp " + option);
      expect_like_tifftopnm(tiffcp(source, option, photometric));
    }
  }
  // fax2tiff's own Group 3 output, from the raw strip of a one-strip page.
  const std::string g3 = tiffcp(source, "-c g3 -r 100000", "-miniswhite");
  TIFF* tif = TIFFOpen(g3.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // The buffer has the size of the coded strip, because the raw read copies the bytes without
  // decoding them.
  Bytes strip(TIFFGetStrileByteCount(tif, 0));
  ASSERT_GE(TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())), 0);
  TIFFClose(tif);
  write_file(dir.file("page.g3"), strip);
  for (const char* output : {"", "-4", "-8 -m", "-r 5"}) {
    SCOPED_TRACE(std::string("fax2tiff ") + output);
    const std::string fax = dir.file("fax.tif");
    // A Group 3 stream doesn't say how wide its rows are, so -X gives the 131 columns of the
    // source. The time limit keeps a hanging tool from blocking the tests.
    ASSERT_EQ(run("timeout 60 fax2tiff -M -1 -X 131 " + std::string(output) + " -o " + fax + " " +
                  dir.file("page.g3") + " >/dev/null 2>&1"),
              0);
    expect_like_tifftopnm(fax);
  }
  for (const char* compression : {"tiff_ccitt", "group3", "group4"}) {
    SCOPED_TRACE(std::string("Pillow ") + compression);
    const std::string coded = dir.file("pillow.tif");
    ASSERT_EQ(run(std::string(kPython) + " -c \"from PIL import Image; Image.open('" + source + "').save('" +
                  coded + "', compression='" + compression + "')\""),
              0);
    expect_like_tifftopnm(coded);
  }
}

TEST_F(TiffRead, JpegPagesReadAsTiff2rgbaDecodesThem) {
  REQUIRE_TOOLS("tiff2rgba");
  // Plain jpeg stores the colour page as YCbCr with subsampled chroma, where two decoders may
  // differ in how they spread the chroma, so just the PSNR is checked. With jpeg:r the components
  // stay RGB at full resolution, and each byte must be within 2.
  struct Case {
    const char* options;
    double minPsnr;
    int maxDifference;  // 256: not checked
  } cases[] = {
      {"-c jpeg -r 16", 35, 256}, {"-c jpeg:r -r 16", 45, 2}, {"-c jpeg:r", 45, 2},
      {"-c jpeg -t -w 32 -l 32", 35, 256}, {"-c jpeg:r -p separate -r 8", 45, 2},
  };
  const std::string source = make(kSmoothColour, "smooth.ppm");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tiffcp ") + c.options);
    const std::string coded = tiffcp(source, c.options, "-truecolor");
    // tiff2rgba's -n leaves the alpha out, so tifftopnm gets a plain RGB page.
    const RgbImage expected = reference("tiff2rgba -n " + coded + " " + dir.file("rgba.tif") + " && tifftopnm " +
                                        dir.file("rgba.tif"));
    ASSERT_TRUE(expected.ok);
    // Bands of less than one 8-row block, exactly one and two must give the same picture. The 45
    // rows also leave a short last band: 5 rows for bands of 8, 13 for bands of 16.
    for (int32_t band : {1, 8, 16}) {
      const tiff_test::TiffRead r = read_tiff(coded, 1, 0, band);
      ASSERT_EQ(r.ok, 1) << r.message;
      EXPECT_GE(psnr(r.pixels, expected.rgb), c.minPsnr);
      if (c.maxDifference < 256) {
        EXPECT_LE(largest_difference(r.pixels, expected.rgb), c.maxDifference);
      }
    }
  }
  // Grey JPEG, and the rows result of subsampled YCbCr: two MCU rows of 8.
  const std::string grey = tiffcp(make(kGrey, "grey.pgm"), "-c jpeg -r 24");
  const RgbImage expected = reference("tiff2rgba -n " + grey + " " + dir.file("rgba.tif") + " && tifftopnm " +
                                      dir.file("rgba.tif"));
  EXPECT_LE(largest_difference(rgb_of(read_tiff(grey)), expected.rgb), 2);
  EXPECT_EQ(read_tiff(tiffcp(source, "-c jpeg -r 16", "-truecolor")).rowsPerRead, 16);
  // RGB components aren't subsampled, so one MCU row is just 8 rows high even though the strip has
  // 16.
  EXPECT_EQ(read_tiff(tiffcp(source, "-c jpeg:r -r 16", "-truecolor")).rowsPerRead, 8);
}

TEST_F(TiffRead, SeparatedPagesDeliverTheirInks) {
  REQUIRE_TOOLS("pnmtotiffcmyk", kPillow);
  const std::string source = make(kColour, "colour.ppm");
  for (const char* compression : {"-none", "-lzw", "-packbits"}) {
    SCOPED_TRACE(compression);
    const std::string cmyk = dir.file("cmyk.tif"), inks = dir.file("inks.raw");
    ASSERT_EQ(run("pnmtotiffcmyk " + std::string(compression) + " " + source + " > " + cmyk + " 2>/dev/null"), 0);
    // Pillow's bytes are C, M, Y, K for each pixel, the same order as the reader's four. The
    // assert makes the command fail if Pillow opens the page in another mode, where the bytes
    // would mean something else.
    ASSERT_EQ(run(std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" + cmyk +
                  "'); assert im.mode == 'CMYK'; open('" + inks + "', 'wb').write(im.tobytes())\""),
              0);
    const tiff_test::TiffRead r = read_tiff(cmyk);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.cmyk, 1);
    EXPECT_EQ(r.colours, 0);
    // The inks must come through byte for byte, neither converted to RGB nor inverted.
    EXPECT_TRUE(r.pixels == read_file(inks));
  }
}

// ImageMagick's 12- and 16-bit grey: the samples are unpacked from their
// packed form and scaled to 256 levels (v x 256 / levels).
TEST_F(TiffRead, HighBitGreyFromImageMagick) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string magick = kImageMagick;
  const std::string source = make(kGrey, "grey.pgm");
  for (int depth : {12, 16}) {
    SCOPED_TRACE(depth);
    const std::string tiff = dir.file("deep.tif"), wide = dir.file("wide.pgm");
    ASSERT_EQ(run(magick + " " + source + " -depth " + std::to_string(depth) + " " + tiff), 0);
    ASSERT_EQ(run(magick + " " + tiff + " -depth 16 pgm:" + wide), 0);
    const Bytes pgm = read_file(wide);
    // The length of the PGM header isn't assumed: the raster is the last 131 x 77 x 2 = 20174
    // bytes of the file.
    const size_t raster = pgm.size() - 131 * 77 * 2;
    Bytes expected;
    for (size_t i = raster; i + 1 < pgm.size(); i += 2) {
      // 16-bit PGM samples have their high byte first.
      const int v16 = pgm[i] << 8 | pgm[i + 1];
      // ImageMagick stretches 12-bit samples over the 16-bit range, and this undoes it. A sample
      // of 2048 comes out as 32776, goes back to 2048 and gives 2048 x 256 / 4096 = 128; the
      // largest, 4095, gives 255.
      const int v = depth == 12 ? int(std::lround(v16 * 4095.0 / 65535.0)) : v16;
      expected.push_back(uint8_t(v * 256 / (1 << depth)));
    }
    const tiff_test::TiffRead r = read_tiff(tiff);
    ASSERT_EQ(r.ok, 1) << r.message;
    ASSERT_EQ(r.colours, 256);
    EXPECT_EQ(largest_difference(r.pixels, expected), 0);
  }
}

TEST_F(TiffRead, ImageMagickAlphaComesStraight) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string magick = kImageMagick;
  const std::string source = make(kColour, "colour.ppm");
  const std::string tiff = dir.file("rgba.tif");
  // The alpha is a ramp over the columns, from 0 at the left to 66/67 at the right, so a
  // multiplication or division of the colours by alpha would show in the comparison.
  ASSERT_EQ(run(magick + " " + source + " -alpha set -channel A -fx 'i/w' +channel " + tiff), 0);
  const RgbImage colour = reference(magick + " " + tiff + " -alpha off ppm:-");
  const RgbImage alpha = reference(magick + " " + tiff + " -alpha extract pgm:-");
  ASSERT_TRUE(colour.ok && alpha.ok);
  // With separate planes the alpha lies in a plane of its own; in the other layout it follows the
  // colours of each pixel.
  for (const char* layout : {"-c none", "-c lzw -p separate"}) {
    SCOPED_TRACE(layout);
    const std::string coded = dir.file("coded.tif");
    ASSERT_EQ(run("tiffcp " + std::string(layout) + " " + tiff + " " + coded), 0);
    const tiff_test::TiffRead r = read_tiff(coded, 1, 1);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.alpha, 1);
    EXPECT_TRUE(r.pixels == colour.rgb);
    Bytes expectedAlpha;
    // The reference gives grey as three equal bytes, so one of each three is the alpha level.
    for (size_t i = 0; i < alpha.rgb.size(); i += 3) expectedAlpha.push_back(alpha.rgb[i]);
    EXPECT_TRUE(r.alphaBytes == expectedAlpha);
    // Without the alpha option the colours are the same and no alpha is written.
    const tiff_test::TiffRead plain = read_tiff(coded, 1, 0);
    EXPECT_TRUE(plain.pixels == colour.rgb);
    // read_tiff clears its alpha buffer before the first band, so a byte other than zero here
    // would have come from the reader.
    EXPECT_TRUE(std::all_of(plain.alphaBytes.begin(), plain.alphaBytes.end(), [](uint8_t a) { return a == 0; }));
  }
}

// ---- Pages built with libtiff ---------------------------------------------------------

// Packed YCbCr: H x V luma samples, then Cb and Cr, for each block.
Bytes ycbcr_blocks(uint32_t width, uint32_t height, int h, int v) {
  Bytes out;
  // The block counts round up, as partial blocks are stored whole: 23 x 9 pixels sampled 2 x 2
  // make 12 x 5 blocks of 6 bytes, 360 in total. The last block of a row then has luma samples
  // outside the picture.
  for (uint32_t by = 0; by < (height + v - 1) / v; ++by)
    for (uint32_t bx = 0; bx < (width + h - 1) / h; ++bx) {
      for (int y = 0; y < v; ++y)
        for (int x = 0; x < h; ++x) out.push_back(uint8_t(16 + (bx * h + x) * 7 + (by * v + y) * 3));
      out.push_back(uint8_t(100 + bx * 5));
      out.push_back(uint8_t(200 - by * 9));
    }
  return out;
}

TEST_F(TiffRead, SubsampledYcbcrMatchesLibtiffsConversion) {
  REQUIRE_TOOLS("tiff2rgba");
  // The widths and heights are mostly no multiple of the sampling, which leaves partial blocks at
  // the right and bottom edges. An empty reference leaves the ReferenceBlackWhite tag out, so the
  // default range applies.
  struct Case {
    uint32_t width, height;
    uint16_t h, v;
    std::vector<float> reference;
  } cases[] = {
      {23, 9, 2, 1, {}}, {23, 9, 2, 2, {}}, {17, 12, 4, 2, {}}, {9, 5, 1, 1, {}},
      {23, 9, 2, 2, {16, 235, 128, 240, 128, 240}}, {9, 5, 1, 1, {0, 200, 100, 180, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " sampled " + std::to_string(c.h) +
                 " x " + std::to_string(c.v));
    PageSpec p;
    p.width = c.width;
    p.height = c.height;
    p.samples = 3;
    p.photometric = PHOTOMETRIC_YCBCR;
    p.subsampleH = c.h;
    p.subsampleV = c.v;
    p.referenceBlackWhite = c.reference;
    p.strips = {ycbcr_blocks(c.width, c.height, c.h, c.v)};
    const std::string tiff = dir.file("ycbcr.tif");
    ASSERT_TRUE(write_page(tiff, p));
    const RgbImage expected = reference("tiff2rgba -n " + tiff + " " + dir.file("rgba.tif") + " && tifftopnm " +
                                        dir.file("rgba.tif"));
    ASSERT_TRUE(expected.ok);
    const tiff_test::TiffRead r = read_tiff(tiff);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.gamma, 100);
    // libtiff rounds the scaled codes to integers first.
    EXPECT_LE(largest_difference(r.pixels, expected.rgb), c.reference.empty() ? 2 : 3);
  }
}

TEST_F(TiffRead, HandBuiltPagesOfTheRarerForms) {
  // 4-bit RGB widens each nibble (v x 17).
  PageSpec rgb4;
  rgb4.width = 3;
  rgb4.height = 2;
  rgb4.bits = 4;
  rgb4.samples = 3;
  rgb4.photometric = PHOTOMETRIC_RGB;
  // A row has nine nibbles, 36 bits, and is padded to 5 bytes. The low nibble of 0x80 is padding,
  // and the second row starts at 0x9A.
  rgb4.strips = {{0x01, 0x23, 0x45, 0x67, 0x80, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x30}};
  const std::string path = dir.file("page.tif");
  ASSERT_TRUE(write_page(path, rgb4));
  tiff_test::TiffRead r = read_tiff(path);
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_TRUE(r.pixels == (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11}));

  // A ColorMap of 8-bit values is taken as it stands; 16-bit values by their high bytes.
  PageSpec palette;
  palette.width = 4;
  palette.height = 1;
  palette.bits = 2;
  palette.photometric = PHOTOMETRIC_PALETTE;
  // 0x1B is 00 01 10 11 in bits, so the four pixels are the indices 0 to 3.
  palette.strips = {{0x1B}};
  palette.colourMap = {10, 20, 30, 255, 1, 2, 3, 4, 100, 110, 120, 130};
  ASSERT_TRUE(write_page(path, palette));
  r = read_tiff(path);
  ASSERT_EQ(r.colours, 4);
  // The map is stored colour by colour but delivered as RGB triples: byte 3 is the red of entry 1,
  // and byte 11 the blue of entry 3, the last value of the map.
  EXPECT_EQ(r.palette[3], 20);
  EXPECT_EQ(r.palette[11], 130);
  EXPECT_TRUE(r.pixels == (Bytes{0, 1, 2, 3}));
  // One value above 255 is enough to make the whole map count as 16-bit. Entry 2 still has red 30,
  // whose high byte is 0, which the check of palette byte 6 shows.
  palette.colourMap[0] = 0xFFFF;
  palette.colourMap[1] = 0x1234;
  ASSERT_TRUE(write_page(path, palette));
  r = read_tiff(path);
  EXPECT_EQ(r.palette[0], 0xFF);
  EXPECT_EQ(r.palette[3], 0x12);
  EXPECT_EQ(r.palette[6], 0);

  // 16-bit grey: v >> 8; a MaxSampleValue at or below MinSampleValue is ignored,
  // a usable pair narrows the levels.
  PageSpec deep;
  deep.width = 4;
  deep.height = 1;
  deep.bits = 16;
  Bytes words;
  // The words are stored in the byte order of the machine, the order in which libtiff creates the
  // file, so no swapping is needed.
  for (uint16_t v : {uint16_t(0), uint16_t(0x1234), uint16_t(0x8000), uint16_t(0xFFFF)})
    words.insert(words.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 2);
  deep.strips = {words};
  // The pair 0x1000 to 0x8FFF spans 0x8000 levels, so v becomes (v - 0x1000) x 256 / 0x8000:
  // 0x1234 gives 4 and 0x8000 gives 0xE0. Samples outside the range are held at 0 and 255. With -1
  // the tags aren't written.
  for (auto [low, high, expected] : {std::tuple{-1, -1, Bytes{0, 0x12, 0x80, 0xFF}},
                                     std::tuple{7, 7, Bytes{0, 0x12, 0x80, 0xFF}},
                                     std::tuple{0x1000, 0x8FFF, Bytes{0, 0x04, 0xE0, 0xFF}}}) {
    deep.minSample = low;
    deep.maxSample = high;
    ASSERT_TRUE(write_page(path, deep));
    r = read_tiff(path);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_TRUE(r.pixels == expected) << low << " " << high;
  }

  // 15-bit grey is unpacked from its packed form, not read as words.
  PageSpec fifteen;
  fifteen.width = 3;
  fifteen.height = 1;
  fifteen.bits = 15;
  // Three samples take 45 bits, padded to 6 bytes. With 32768 levels each value is divided by 128,
  // which gives 255, 128 and 0.
  fifteen.strips = {{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x08}};  // 0x7FFF, 0x4000, 0x0001
  ASSERT_TRUE(write_page(path, fifteen));
  r = read_tiff(path);
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_TRUE(r.pixels == (Bytes{255, 128, 0}));

  // Grey with alpha of 4 bits: the alpha is widened to 8 bits.
  PageSpec greyAlpha;
  greyAlpha.width = 2;
  greyAlpha.height = 1;
  greyAlpha.bits = 4;
  greyAlpha.samples = 2;
  greyAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  // Each byte is one pixel, grey first. 0x3F is grey 3 with alpha 15, widened to 15 x 17 = 255;
  // 0xC8 is grey 12 with alpha 8, widened to 136. The greys aren't widened, as they are indices
  // into the 16-entry palette.
  greyAlpha.strips = {{0x3F, 0xC8}};
  ASSERT_TRUE(write_page(path, greyAlpha));
  r = read_tiff(path, 1, 1);
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_EQ(r.colours, 16);
  EXPECT_TRUE(r.pixels == (Bytes{3, 12}));
  EXPECT_TRUE(r.alphaBytes == (Bytes{255, 136}));

  // ReferenceBlackWhite ranges near zero saturate instead of overflowing.
  PageSpec ycbcr;
  ycbcr.width = 2;
  ycbcr.height = 1;
  ycbcr.samples = 3;
  ycbcr.photometric = PHOTOMETRIC_YCBCR;
  ycbcr.subsampleH = ycbcr.subsampleV = 1;
  // The luma range of 0.001 turns code 255 into about 65 million, far beyond a byte. The huge Cr
  // range makes the Cr part vanish, so red follows luma alone and must be 0 for the first pixel
  // and 255 for the second.
  ycbcr.referenceBlackWhite = {0, 1e-3f, 128, 128.001f, 0, 1e30f};
  ycbcr.strips = {{0, 128, 128, 255, 0, 255}};
  ASSERT_TRUE(write_page(path, ycbcr));
  r = read_tiff(path);
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_EQ(r.pixels[0], 0);
  EXPECT_EQ(r.pixels[3], 255);

  // Associated alpha: the colours are divided by it.
  PageSpec associated;
  associated.width = 2;
  associated.height = 1;
  associated.samples = 4;
  associated.photometric = PHOTOMETRIC_RGB;
  associated.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  // With alpha 100, the colour 50 becomes 50 x 255 / 100 = 127.5, rounded to 128, and 25 becomes
  // 64. The second pixel has alpha 0, where a division is impossible, and must give black.
  associated.strips = {{50, 100, 25, 100, 0, 0, 0, 0}};
  ASSERT_TRUE(write_page(path, associated));
  r = read_tiff(path, 1, 1);
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_TRUE(r.pixels == (Bytes{128, 255, 64, 0, 0, 0}));
  EXPECT_TRUE(r.alphaBytes == (Bytes{100, 0}));
}

TEST_F(TiffRead, ResolutionUnits) {
  PageSpec p;
  p.width = p.height = 1;
  p.strips = {{0}};
  const std::string path = dir.file("res.tif");
  // Values per centimetre are multiplied by 2.54 and rounded: 40 gives 101.6 and so 102. Without a
  // unit the two numbers are just a ratio, which the reader marks by returning them negative.
  struct Case {
    uint16_t unit;
    float x, y;
    int32_t xres, yres;
  } cases[] = {{RESUNIT_INCH, 300, 150.6f, 300, 151}, {RESUNIT_CENTIMETER, 100, 40, 254, 102},
               {RESUNIT_NONE, 2, 1, -2, -1}};
  for (const Case& c : cases) {
    // The page is written anew for each case, so no tag of the case before remains.
    ASSERT_TRUE(write_page(path, p));
    // PageSpec has no resolution fields, so the tags are added to the finished file and its
    // directory is written again.
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.unit);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, c.x);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, c.y);
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    const tiff_test::TiffRead r = read_tiff(path);
    EXPECT_EQ(r.xres, c.xres);
    EXPECT_EQ(r.yres, c.yres);
  }
}

// ---- Old-style JPEG, built from a baseline JPEG stream ------------------------------------

struct JpegParts {
  Bytes quant[4], dc[4], ac[4];  // by table number: 64 zig-zag bytes; counts and values
  int components = 0, width = 0, height = 0, h = 1, v = 1;
  int quantOf[4] = {}, dcOf[4] = {}, acOf[4] = {};
  Bytes scan;
};

// Walks the segments from behind the two-byte start marker up to the scan, where it returns true.
// Tables and frame must come before the scan, as nothing after it is parsed. False means that no
// scan header was found.
bool split_jpeg(const Bytes& f, JpegParts& j) {
  size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const int marker = f[at + 1];
    const size_t length = size_t(f[at + 2]) << 8 | f[at + 3];
    const uint8_t* p = f.data() + at + 4;
    // The stored length counts its own two bytes but not the marker, so the contents are two bytes
    // shorter and the next segment starts 2 + length further on.
    const size_t n = length - 2;
    if (marker == 0xDB) {
      // One segment may hold several tables of 65 bytes: a byte with the table number, then 64
      // values. The stride fits 8-bit values, which is why the test runs cjpeg with -baseline.
      for (size_t k = 0; k + 65 <= n; k += 65) j.quant[p[k] & 3].assign(p + k + 1, p + k + 65);
    } else if (marker == 0xC4) {
      // The Huffman tables of a segment vary in length, so the 16 counts must be added up to find
      // the next. A table of 12 values stores 16 + 12 = 28 bytes, and k moves on by 29 with the
      // leading class and number byte.
      for (size_t k = 0; k + 17 <= n;) {
        size_t count = 0;
        for (int i = 1; i <= 16; ++i) count += p[k + i];
        (p[k] >> 4 ? j.ac : j.dc)[p[k] & 3].assign(p + k + 1, p + k + 17 + count);
        k += 17 + count;
      }
    } else if (marker == 0xC0) {
      j.height = p[1] << 8 | p[2];
      j.width = p[3] << 8 | p[4];
      j.components = p[5];
      j.h = p[7] >> 4;
      j.v = p[7] & 15;
      // Each component has three bytes, its id, sampling and quantisation table. The first starts
      // at p[6], so the table numbers are at p[8], p[11] and p[14].
      for (int c = 0; c < j.components; ++c) j.quantOf[c] = p[8 + 3 * c];
    } else if (marker == 0xDA) {
      for (int c = 0; c < p[0]; ++c) {
        j.dcOf[c] = p[2 + 2 * c] >> 4;
        j.acOf[c] = p[2 + 2 * c] & 15;
      }
      // The entropy-coded data runs from the end of the scan header to the two-byte end marker,
      // which is left out. This expects a single scan and nothing behind the end marker.
      j.scan.assign(f.begin() + long(at + 2 + length), f.end() - 2);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

// A little-endian TIFF whose tables lie at offsets named by the tags.
Bytes old_jpeg_tiff(const JpegParts& j, uint16_t process) {
  // The last four bytes are the offset of the directory, unknown until the data has been placed
  // and filled in at the end.
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Appends a block and returns the offset where it starts. The padding keeps the next block, and
  // in the end the directory, at an even offset as TIFF requires.
  auto put = [&out](const Bytes& b) {
    const uint32_t at = uint32_t(out.size());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() % 2) out.push_back(0);
    return at;
  };
  auto le32 = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint32_t> q, dc, ac;
  // The tags want one offset per component, so a table shared by two components is simply written
  // twice.
  for (int c = 0; c < j.components; ++c) q.push_back(put(j.quant[j.quantOf[c]]));
  for (int c = 0; c < j.components; ++c) dc.push_back(put(j.dc[j.dcOf[c]]));
  for (int c = 0; c < j.components; ++c) ac.push_back(put(j.ac[j.acOf[c]]));
  const uint32_t strip = put(j.scan);
  // A single offset fits into the directory entry itself. Three don't, so they are written as a
  // block and the entry holds the offset of that block.
  auto array = [&](const std::vector<uint32_t>& values) {
    if (values.size() == 1) return values[0];
    Bytes b;
    for (uint32_t v : values) le32(b, v);
    return put(b);
  };
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const bool colour = j.components == 3;
  // The entries must be in ascending order of tag. Tag 530, appended for colour, is the highest,
  // so the order holds. The process in tag 512 is the one value that the test spoils.
  std::vector<Entry> entries = {
      {256, 4, 1, uint32_t(j.width)}, {257, 4, 1, uint32_t(j.height)},
      {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, colour ? 6u : 1u}, {273, 4, 1, strip},
      {277, 3, 1, uint32_t(j.components)}, {278, 4, 1, uint32_t(j.height)}, {279, 4, 1, uint32_t(j.scan.size())},
      {512, 3, 1, process}, {519, 4, uint32_t(j.components), array(q)},
      {520, 4, uint32_t(j.components), array(dc)}, {521, 4, uint32_t(j.components), array(ac)},
  };
  if (colour) {
    entries[2].count = 3;
    // Three 16-bit values need 6 bytes and don't fit into the 4 of an entry, so they are stored
    // outside it.
    entries[2].value = put(Bytes{8, 0, 8, 0, 8, 0});
    // Two 16-bit values do fit: h goes into the low half and v into the high one, so in
    // little-endian order h comes first.
    entries.push_back({530, 3, 2, uint32_t(j.h) | uint32_t(j.v) << 16});
  }
  // The directory goes last, since its entries need the offsets of the blocks before it.
  const uint32_t ifd = uint32_t(out.size());
  out.push_back(uint8_t(entries.size()));
  out.push_back(0);
  for (const Entry& e : entries) {
    out.push_back(uint8_t(e.tag));
    out.push_back(uint8_t(e.tag >> 8));
    out.push_back(uint8_t(e.type));
    out.push_back(0);
    le32(out, e.count);
    le32(out, e.value);
  }
  le32(out, 0);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(ifd >> (8 * i));
  return out;
}

TEST_F(TiffRead, OldStyleJpegTablesInTheDirectory) {
  REQUIRE_TOOLS("cjpeg", "djpeg");
  for (const char* source : {kGrey, kSmoothColour}) {
    SCOPED_TRACE(source);
    const std::string jpeg = dir.file("source.jpg");
    ASSERT_EQ(run(std::string("cjpeg -baseline -quality 80 ") + make(source, "source.pnm") + " > " + jpeg), 0);
    JpegParts parts;
    ASSERT_TRUE(split_jpeg(read_file(jpeg), parts));
    const std::string tiff = dir.file("old.tif");
    write_file(tiff, old_jpeg_tiff(parts, 1));
    // -nosmooth makes djpeg repeat the chroma samples instead of interpolating them. Interpolated
    // chroma could differ from repeated samples by more than the 3 allowed below.
    const RgbImage expected = reference("djpeg -nosmooth " + jpeg);
    ASSERT_TRUE(expected.ok);
    const tiff_test::TiffRead r = read_tiff(tiff);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_LE(largest_difference(rgb_of(r), expected.rgb), 3);
    // Only the baseline process.
    write_file(tiff, old_jpeg_tiff(parts, 14));
    const tiff_test::TiffRead lossless = read_tiff(tiff);
    EXPECT_EQ(lossless.ok, 0);
    EXPECT_NE(lossless.message.find("Only JPEG Baseline sequential process supported"), std::string::npos)
        << lossless.message;
  }
}

// ---- Identification, pages and faults ----------------------------------------------------

TEST(TiffIdentify, ByteOrderAndMagic) {
  ScratchDir dir;
  // The mark II or MM sets the byte order in which 42 must follow, so a mixed mark, swapped bytes,
  // 43 and a file of three bytes are refused. The files end after these bytes, so identification
  // can't depend on a directory.
  struct Case {
    Bytes head;
    int is;
  } cases[] = {{{0x49, 0x49, 0x2A, 0x00}, 1}, {{0x4D, 0x4D, 0x00, 0x2A}, 1}, {{0x4D, 0x49, 0x2A, 0x00}, 0},
               {{0x49, 0x49, 0x00, 0x2A}, 0}, {{0x49, 0x49, 0x2B, 0x00}, 0}, {{0x49, 0x49, 0x2A}, 0}};
  for (const Case& c : cases) {
    write_file(dir.file("x.tif"), c.head);
    EXPECT_EQ(tiff_identify(dir.file("x.tif").c_str()), c.is);
  }
  // A missing file counts as no TIFF.
  EXPECT_EQ(tiff_identify(dir.file("missing.tif").c_str()), 0);
}

TEST_F(TiffRead, PagesAreDirectories) {
  const std::string colour = tiffcp(make(kColour, "colour.ppm"), "-c lzw", "-truecolor");
  const std::string first = dir.file("first.tif");
  // The next tiffcp call overwrites coded.tif, so the first page is kept under another name.
  ASSERT_EQ(run("cp " + colour + " " + first), 0);
  const std::string grey = tiffcp(make(kBilevel, "bw.pbm"), "-c g4", "-miniswhite");
  const std::string two = dir.file("two.tif");
  ASSERT_EQ(run("tiffcp " + first + " " + grey + " " + two), 0);
  EXPECT_EQ(read_tiff(two, 1).width, 67);
  // Page 0 gives the first page, just like page 1.
  EXPECT_EQ(read_tiff(two, 0).width, 67);
  const tiff_test::TiffRead second = read_tiff(two, 2);
  ASSERT_EQ(second.ok, 1) << second.message;
  EXPECT_EQ(second.width, 131);
  // One past the last page fails at opening, and the state tells it from a damaged file.
  const tiff_test::TiffRead third = read_tiff(two, 3);
  EXPECT_EQ(third.ok, 0);
  EXPECT_EQ(third.message, "Can't find specified page.\n");
  EXPECT_EQ(third.state, PendingPagePastEnd);
}

// A one-strip page of 4 x 2 grey pixels, built byte by byte so that each
// field can be spoiled.
Bytes small_page(uint32_t width, uint32_t height, uint16_t bits, uint32_t stripOffset, uint32_t stripBytes,
                 uint16_t photometric = 1, uint16_t compression = 1) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&out](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto le32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  // The tags are in ascending order. A 16-bit value is written as 32 bits in little-endian order,
  // which puts it into the first half of the field as TIFF wants. SamplesPerPixel is left out and
  // so defaults to 1.
  const uint32_t entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, bits}, {259, 3, 1, compression},
                                 {262, 3, 1, photometric}, {273, 4, 1, stripOffset}, {278, 4, 1, height},
                                 {279, 4, 1, stripBytes}};
  le16(8);
  for (const auto& e : entries) {
    le16(e[0]);
    le16(e[1]);
    le32(e[2]);
    le32(e[3]);
  }
  le32(0);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(i * 30));
  return out;
}

TEST(TiffFaults, MalformedFilesAreReadErrors) {
  ScratchDir dir;
  // The pixel data follows the 8-byte header, the entry count, eight entries of 12 bytes and the
  // final zero offset, so it starts at 110.
  const uint32_t data = 8 + 2 + 8 * 12 + 4;
  // The cases built by small_page start from the page that reads well below and change its size,
  // depth, offset, photometric or compression. The last two are files that end within the
  // directory or the header.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"zero width", small_page(0, 2, 8, data, 8)},
      {"huge height", small_page(4, 1u << 30, 8, data, 8)},
      {"strip past the end", small_page(4, 2, 8, 1u << 30, 8)},
      {"32-bit samples", small_page(4, 2, 32, data, 8)},
      {"unknown photometric", small_page(4, 2, 8, data, 8, 32844 + 100)},
      {"unknown compression", small_page(4, 2, 8, data, 8, 1, 12345)},
      {"fax strip past the end", small_page(4, 2, 1, 1u << 30, 100, 0, 4)},
      {"fax with 8-bit samples", small_page(4, 2, 8, data, 8, 0, 3)},
      {"JPEG of garbage", small_page(4, 2, 8, data, 8, 1, 7)},
      {"truncated", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 9}},
      {"cut header", Bytes{'M', 'M', 0, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("bad.tif");
    write_file(path, c.file);
    const tiff_test::TiffRead r = read_tiff(path);
    // The error may come at opening or with the first rows: read_tiff gives ok 0 and the message
    // in both cases.
    EXPECT_EQ(r.ok, 0);
    EXPECT_FALSE(r.message.empty());
  }
  // The spoiled page stands: the well-formed one reads.
  write_file(dir.file("good.tif"), small_page(4, 2, 8, data, 8));
  const tiff_test::TiffRead good = read_tiff(dir.file("good.tif"));
  ASSERT_EQ(good.ok, 1) << good.message;
  EXPECT_TRUE(good.pixels == (Bytes{0, 30, 60, 90, 120, 150, 180, 210}));
}

// Every plane of every tile column has a decoder of its own: so many
// columns are refused before anything is made for them.
TEST(TiffFaults, TooManyTileColumns) {
  ScratchDir dir;
  const std::string path = dir.file("wide.tif");
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  // Built directly with libtiff, because PageSpec describes strips and not tiles.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // A width of 80000 with 16-pixel tiles makes 5000 tile columns in a single tile row.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u * 5000);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
  // One tile is 16 x 16 = 256 bytes. Just the first of the 5000 gets data, which keeps the file
  // small.
  Bytes tile(256, 7);
  TIFFWriteEncodedTile(tif, 0, tile.data(), tmsize_t(tile.size()));
  TIFFClose(tif);
  const tiff_test::TiffRead r = read_tiff(path);
  EXPECT_EQ(r.ok, 0);
  EXPECT_FALSE(r.message.empty());
}

TEST(TiffFaults, LibraryErrorsBecomeThePendingText) {
  ScratchDir dir;
  const std::string path = dir.file("bad.tif");
  // Compression 3 is Group 3 fax, which takes 1-bit samples, so the depth of 8 makes libtiff
  // itself report an error.
  write_file(path, small_page(4, 2, 8, 8 + 2 + 8 * 12 + 4, 8, 0, 3));
  const tiff_test::TiffRead r = read_tiff(path);
  // rfind from position 0 finds the prefix just at the start of the text. libtiff's own words must
  // follow further on, so the cause reaches the user.
  EXPECT_EQ(r.message.rfind("Error reading TIFF file (", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("Bits/sample must be 1 for Group 3/4 encoding/decoding.\n"), std::string::npos) << r.message;
}

}  // namespace
