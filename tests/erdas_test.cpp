// Erdas LAN/GIS and IMAGINE: the reader against the LAN and IMAGINE files
// GDAL writes (plain and run-length coded, one and three bands, colour
// tables, overviews), the writer's LAN files through GDAL's reader, and
// hand-built files for the header forms, the coded blocks and the faults
// of a node tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "band_raster_test_support.h"
#include "formats/special/erdas.h"
#include "formats/special/erdas_hfa.h"
#include "module_settings.h"
#include "services.h"

using namespace band_test;

namespace {

// Compared as the start of a message, since more text may follow it.
constexpr const char* kBadRead = "Error reading Erdas LAN/GIS/IMG file";

class Erdas : public RasterTest {
 protected:
  Erdas()
      : RasterTest(test_support::tool_list(kSourceTools, "gdal_translate", "gdalinfo", "gdaladdo", "pnmquant",
                                           "pamtogif", "giftopnm")) {}
  // Returns the path even when gdal_translate fails: the failure is recorded and the reading that
  // follows then fails too. The options select the driver, and the name replaces an earlier file
  // of the same name in the test's directory.
  std::string gdal(const std::string& options, const std::string& from, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(run("gdal_translate -q " + options + " " + from + " " + path + " >/dev/null 2>&1"), 0) << options;
    return path;
  }
  // A z of three times -1 selects no bands. Pixels are compared as RGB, so a paletted result and a
  // true colour one can be held against the same reference. The assertions leave this helper alone
  // and not the test that called it.
  void expect_reads(const std::string& path, const RgbImage& expected, ZValues z = {-1, -1, -1}) {
    ASSERT_TRUE(expected.ok);
    const Decoded d = read_all(erdasModule, path, 0, 7, z);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, expected.width);
    EXPECT_EQ(d.height, expected.height);
    EXPECT_TRUE(rgb_of(d) == expected.rgb);
  }
};

// ---- GDAL's files --------------------------------------------------------

TEST_F(Erdas, ReadsGdalLanFilesExactly) {
  const std::string colour = make(kColourNoise, "in.ppm"), grey = make(kGreyNoise, "in.pgm");
  expect_reads(gdal("-of LAN", colour, "c.lan"), reference("cat " + colour));
  expect_reads(gdal("-of LAN", grey, "g.lan"), reference("cat " + grey));
  const Decoded d = read_all(erdasModule, dir.file("g.lan"));
  EXPECT_EQ(d.colours, 256);

  // 16-bit samples give their high bytes: twice 128 times a value is 256
  // times its half.
  RgbImage halved = reference("cat " + colour);
  for (uint8_t& v : halved.rgb) v = uint8_t(v / 2);
  // The scaling multiplies each sample by 128, so 201 becomes 25728, or 6480 in hexadecimal. Its
  // high byte 64 is 100 in decimal, the same as 201 / 2 in whole numbers.
  expect_reads(gdal("-of LAN -ot Int16 -scale 0 255 0 32640", colour, "c16.lan"), halved);
}

TEST_F(Erdas, GreyLanWithoutTrailerFileIsAnnouncedAndReadGrey) {
  const std::string grey = make(kGreyNoise, "in.pgm"), lan = gdal("-of LAN", grey, "g.lan");
  const std::string err = dir.file("err.txt"), out = dir.file("out.pgm");
  // The missing palette is a notice and not a failure, so the program has to end with status 0 and
  // write the picture as well.
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -o -k " + lan + " " + out + " >/dev/null 2>" + err), 0);
  EXPECT_NE(read_text(err).find("Palette file " + dir.file("g.trl") + " not found, assuming image is gray-scale"),
            std::string::npos)
      << read_text(err);
  EXPECT_TRUE(reference("cat " + out).rgb == reference("cat " + grey).rgb);
}

TEST_F(Erdas, ReadsGdalImagineFilesExactly) {
  struct Case {
    const char* what;
    const char* source;
    const char* options;
    ZValues z;
  };
  // Noise makes GDAL code some blocks with 16-bit values and leave others
  // uncoded; the smooth picture gives long runs.
  const Case cases[] = {
      {"three bands", kColourNoise, "", {-1, -1, -1}},
      {"three bands coded", kColourNoise, "-co COMPRESSED=YES", {-1, -1, -1}},
      {"runs coded", kColourSmooth, "-co COMPRESSED=YES", {-1, -1, -1}},
      {"coded, -Z 3 2 1", kColourNoise, "-co COMPRESSED=YES", {3, 2, 1}},
      {"coded, -Z 2", kColourSmooth, "-co COMPRESSED=YES", {2, -1, -1}},
      {"-Z 2", kColourNoise, "", {2, -1, -1}},
      {"one band coded", kGreyNoise, "-co COMPRESSED=YES", {-1, -1, -1}},
      {"one band", kGreyNoise, "", {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = make(c.source, "in.pnm");
    const std::string img = gdal(std::string("-of HFA ") + c.options, source, "x.img");
    // The same selection is applied to the reference, so -Z 3 2 1 expects the channels in reverse
    // order and -Z 2 expects the second band alone.
    expect_reads(img, pick_bands(reference("cat " + source), c.z), c.z);
  }
}

TEST_F(Erdas, ImagineColourTableIsThePalette) {
  const std::string colour = make(kColourSmooth, "c.ppm");
  // Thirteen colours leave most of the 256 entries unused. The reader still reports 256, and the
  // check goes through the colours of the pixels instead of the order of the entries.
  const std::string pal = make(("pnmquant 13 " + colour + " | pamtogif").c_str(), "pal.gif");
  const std::string img = gdal("-of HFA", pal, "p.img");
  const Decoded d = read_all(erdasModule, img);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_TRUE(rgb_of(d) == reference("giftopnm " + pal).rgb);
}

TEST_F(Erdas, OverviewsBelowALayerKeepItsBlockTable) {
  const std::string source = make(kColourNoise, "in.ppm");
  const std::string img = gdal("-of HFA -co COMPRESSED=YES", source, "o.img");
  // Adds copies of the picture at a half and a quarter of its size to the finished file. They have
  // block tables of their own, and a reader that let one of these replace the table of the full
  // layer would return wrong pixels.
  ASSERT_EQ(run("gdaladdo -q " + img + " 2 4 >/dev/null 2>&1"), 0);
  expect_reads(img, reference("cat " + source));
}

TEST_F(Erdas, OurLanFilesReadInGdal) {
  const std::string colour = make(kColourNoise, "in.ppm"), grey = make(kGreyNoise, "in.pgm");
  struct Case {
    const std::string& source;
    const char* size;
    int bands;
  };
  const Case cases[] = {{colour, "Size is 150, 70", 3}, {grey, "Size is 133, 67", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string lan = dir.file("ours.lan"), info = dir.file("info.txt");
    ASSERT_EQ(korvos2("--e " + c.source + " " + lan), 0);
    ASSERT_EQ(run("gdalinfo " + lan + " > " + info + " 2>/dev/null"), 0);
    const std::string text = read_text(info);
    EXPECT_NE(text.find("Driver: LAN/"), std::string::npos) << text;
    EXPECT_NE(text.find(c.size), std::string::npos) << text;
    // Finding band n and not band n + 1 pins the count exactly. The space after the number keeps
    // "Band 1" from matching a longer number that starts with the same digit.
    EXPECT_NE(text.find("Band " + std::to_string(c.bands) + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("Band " + std::to_string(c.bands + 1) + " "), std::string::npos) << text;
    EXPECT_TRUE(reference("cat " + gdal("-of PNM", lan, "back.pnm")).rgb == reference("cat " + c.source).rgb);

    // Output type 10: the same rows without the header.
    const std::string rows = dir.file("rows.lan");
    ASSERT_EQ(korvos2("--e 10 " + c.source + " " + rows), 0);
    const Bytes withHeader = read_file(lan);
    ASSERT_GT(withHeader.size(), size_t{kErdasHeaderBytes});
    // Taking the header off the first file must leave exactly the second, which shows that the
    // output type changes nothing about the rows.
    EXPECT_TRUE(read_file(rows) == Bytes(withHeader.begin() + kErdasHeaderBytes, withHeader.end()));
  }
}

// ---- Hand-built LAN files ------------------------------------------------

Bytes lan_header(const char* magic, uint32_t pack, uint32_t bands, Bytes width, Bytes height) {
  // Six bytes of magic, two numbers of two bytes and six unused bytes put the width at offset 16
  // and the height at 20. Both sides come as ready-made bytes because "HEAD74" stores them as
  // integers and "HEADER" as floats. The rest of the header is zero.
  Bytes h = text_bytes(magic) + le16(pack) + le16(bands) + Bytes(6) + width + height;
  h.resize(kErdasHeaderBytes, 0);
  return h;
}

// Copies the bit pattern and not the value: 2.75 is 40300000 in hexadecimal and is stored as 00 00
// 30 40.
Bytes float_bytes(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return le32(bits);
}

class ErdasLan : public ::testing::Test {
 protected:
  void SetUp() override { quiet = 1; }  // no notice of a missing ".trl" file
  // quiet is a global of the program, so it is put back for the tests that follow.
  void TearDown() override { quiet = 0; }
  ScratchDir dir;
};

TEST_F(ErdasLan, PackTypesHeaderFormsAndTrailerPalette) {
  const std::string path = dir.file("h.lan");
  // 4 bits: one byte holds two samples, the first in the high nibble.
  write_file(path, lan_header("HEAD74", 1, 1, le32(3), le32(2)) + Bytes{0x1F, 0x20, 0x34, 0x50});
  // The trailer keeps three tables of 256 bytes in the order green, red, blue. Each table gets a
  // different step so that a mix-up of the channels shows in the palette. The sums wrap at 256,
  // which does not matter for the entries checked here.
  Bytes trl(kErdasTrailerPaletteOffset + 768, 0);
  for (int i = 0; i < 256; ++i) {
    trl[size_t(kErdasTrailerPaletteOffset + i)] = uint8_t(i + 1);        // green
    trl[size_t(kErdasTrailerPaletteOffset + 256 + i)] = uint8_t(i + 2);  // red
    trl[size_t(kErdasTrailerPaletteOffset + 512 + i)] = uint8_t(i + 3);  // blue
  }
  write_file(dir.file("h.trl"), trl);
  Decoded d = read_all(erdasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 16);
  // Each line starts on a new byte: three samples fill 1F and the high half of 20, and the low
  // half is skipped. Were it read as a sample, the second line would begin with 0 instead of 3.
  EXPECT_EQ(d.pixels, (Bytes{1, 15, 2, 3, 4, 5}));
  // Entry 0 takes 2 from the red table, 1 from the green and 3 from the blue, stored as RGB.
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{2, 1, 3, 3, 2, 4}));

  // "HEADER": the sides are IEEE singles, truncated; 16-bit samples give
  // their high bytes.
  write_file(path, lan_header("HEADER", 2, 1, float_bytes(2.75f), float_bytes(1.0f)) + Bytes{0x34, 0x12, 0xFF, 0x80});
  // The trailer from the first part is still beside the image and is used again. The width 2.75
  // becomes 2, and the samples 1234 and 80FF in hexadecimal, stored low byte first, give 12 and
  // 80.
  d = read_all(erdasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.pixels, (Bytes{0x12, 0x80}));
  EXPECT_EQ(d.palette[3 * 0x80], 0x82);  // the trailer's red table

  // Without a trailer, 4-bit grey comes in steps of 17.
  std::remove(dir.file("h.trl").c_str());
  write_file(path, lan_header("HEAD74", 1, 1, le32(2), le32(1)) + Bytes{0xF1});
  d = read_all(erdasModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  // There are 16 levels, so the step that takes the last one to full white is 255 / 15 = 17.
  EXPECT_EQ(d.colours, 16);
  EXPECT_EQ(d.palette[3 * 15], 255);
  EXPECT_EQ(d.palette[3 * 1 + 2], 17);
}

TEST_F(ErdasLan, BandSelection) {
  const std::string path = dir.file("b.lan");
  // Two lines of three bands, two samples each: band b, line y, sample x is 10b + 3y + x.
  Bytes rows;
  // LAN files interleave by line: each line holds band 1 in full, then band 2, then band 3. The
  // expected pixels therefore gather samples that lie two bytes apart in the file.
  for (int y = 0; y < 2; ++y)
    for (int b = 1; b <= 3; ++b)
      for (int x = 0; x < 2; ++x) rows.push_back(uint8_t(10 * b + 3 * y + x));
  write_file(path, lan_header("HEAD74", 0, 3, le32(2), le32(2)) + rows);
  Decoded d = read_all(erdasModule, path, 0, 7, {3, 1, 2});
  ASSERT_EQ(d.result, 1) << d.message;
  // With bands 3, 1, 2 the first pixel takes 30 from the third band as red, 10 from the first as
  // green and 20 from the second as blue.
  EXPECT_EQ(d.pixels, (Bytes{30, 10, 20, 31, 11, 21, 33, 13, 23, 34, 14, 24}));
  d = read_all(erdasModule, path, 0, 7, {2, -1, -1});
  ASSERT_EQ(d.result, 1) << d.message;
  // A single selected band is read as a paletted image and not as RGB.
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(d.pixels, (Bytes{20, 21, 23, 24}));

  struct Case {
    ZValues z;
    uint32_t bands;
    const char* message;
  };
  // The first two cases have a count of bands that is neither one nor three, once in the file and
  // once in the selection. The last two name a band on either side of the range 1 to 3.
  const Case cases[] = {
      {{-1, -1, -1}, 2, "You are reading an Erdas LAN/GIS/IMG image with 2 bands."},
      {{1, 2, -1}, 3, "Korvane can only read 1 or 3 bands."},
      {{4, -1, -1}, 3, "There are only 3 bands in the image you are reading."},
      {{0, -1, -1}, 3, "There are only 3 bands in the image you are reading."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The rows stay those of three bands even where the header says two; the refusal has to come
    // from the counts.
    write_file(path, lan_header("HEAD74", 0, c.bands, le32(2), le32(2)) + rows);
    d = read_all(erdasModule, path, 0, 7, c.z);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, c.message)) << d.message;
  }
}

TEST_F(ErdasLan, BadHeadersAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Bytes file;
  };
  // A float side has to be tested before it is converted, because turning NaN or infinity into an
  // integer is undefined in C++. A height of 0.5 is cut to 0 and falls to the same rule as an
  // empty side. In the last case two by three samples need six bytes and five are there.
  const Case cases[] = {
      {"pack type 3", lan_header("HEAD74", 3, 1, le32(2), le32(1)) + Bytes(4)},
      {"width 0", lan_header("HEAD74", 0, 1, le32(0), le32(1)) + Bytes(4)},
      {"negative height", lan_header("HEAD74", 0, 1, le32(2), le32(uint32_t(-5))) + Bytes(4)},
      {"width beyond the limit", lan_header("HEAD74", 0, 1, le32(0x7FFFFFFF), le32(1)) + Bytes(4)},
      {"NaN width", lan_header("HEADER", 0, 1, float_bytes(nan), float_bytes(1)) + Bytes(4)},
      {"infinite height", lan_header("HEADER", 0, 1, float_bytes(2), float_bytes(inf)) + Bytes(4)},
      {"height below 1", lan_header("HEADER", 0, 1, float_bytes(2), float_bytes(0.5f)) + Bytes(4)},
      {"header cut", text_bytes("HEAD74") + Bytes(54)},
      {"rows cut", lan_header("HEAD74", 0, 1, le32(2), le32(3)) + Bytes(5)},
  };
  const std::string path = dir.file("bad.lan");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    const Decoded d = read_all(erdasModule, path);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, kBadRead)) << d.message;
  }
}

// ---- Writing LAN files -----------------------------------------------------

TEST_F(ErdasLan, WriterTakesOneGreyBandOrThreeColourBands) {
  const std::string path = dir.file("w.lan");
  erdas_set_output_type(ErdasWithHeader, nullptr);
  // Both palette entries are grey, so the writer can look up each index itself and store one band:
  // 0, 1, 1 becomes 0, 200, 200.
  WriteRequest grey{3, 2, 2, {0, 0, 0, 200, 200, 200}, {0, 1, 1, 0, 0, 0}, {}, 0};
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(erdasModule, path, grey, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 0);
  const Bytes expected = lan_header("HEAD74", 0, 1, le32(3), le32(2)) + Bytes{0, 200, 200, 0, 0, 0};
  EXPECT_EQ(read_file(path), expected);

  // A palette that is not grey asks for RGB rows, written band by band.
  WriteRequest colour{2, 1, 2, {255, 0, 0, 0, 0, 255}, {10, 20, 30, 40, 50, 60}, {}, 0};
  erdas_set_output_type(ErdasRowsOnly, nullptr);
  ASSERT_EQ(write_all(erdasModule, path, colour, &sendRgb), 1) << pendingText;
  // The palette given is red and blue, but the pixel bytes are passed as RGB triples, the form the
  // writer asks for through sendRgb. The pixels 10 20 30 and 40 50 60 then come out as 10 40 for
  // red, 20 50 for green and 30 60 for blue.
  EXPECT_EQ(sendRgb, 1);
  EXPECT_EQ(read_file(path), (Bytes{10, 40, 20, 50, 30, 60}));

  erdas_set_output_type(5, nullptr);
  EXPECT_EQ(write_all(erdasModule, dir.file("t5.lan"), grey), 0);
  EXPECT_STREQ(pendingText, "Unknown Erdas LAN/GIS/IMG compression type.\n");
  // The message and the output type are both globals, so they are put back before another test
  // writes a file.
  clear_pending_message();
  erdas_set_output_type(ErdasWithHeader, nullptr);
}

// ---- Coded blocks ----------------------------------------------------------

Bytes coded_block(uint32_t minimum, int32_t segments, uint8_t bits, const Bytes& lengths, const Bytes& values) {
  // The header is 13 bytes: minimum, segment count and offset of the values at four bytes each,
  // then the width of a value in bits. The run lengths come between header and values, so two
  // length bytes put the values at offset 15. A segment count of -1 means that there are no
  // lengths and each pixel has its own value.
  return le32(minimum) + le32(uint32_t(segments)) + le32(13 + uint32_t(lengths.size())) + Bytes{bits} + lengths +
         values;
}

TEST(ErdasCodedBlock, DecodesEveryValueWidthAndLengthForm) {
  struct Case {
    const char* what;
    Bytes block;
    size_t tileBytes;
    Bytes expected;
  };
  // A pixel is the minimum plus its stored value, cut to eight bits: 105 hexadecimal plus 250 is
  // 511, which leaves 255, and plus 3 it is 264, which leaves 8. In the 2-bit case E4 is 11 10 01
  // 00, read from the right as 0, 1, 2, 3.
  const Case cases[] = {
      {"every pixel a value, 8 bits", coded_block(0x105, -1, 8, {}, {0, 1, 250, 3}), 4, {5, 6, 255, 8}},
      {"one-byte lengths", coded_block(10, 2, 8, {3, 1}, {1, 2}), 4, {11, 11, 11, 12}},
      {"4-bit values, low nibble first", coded_block(0, 3, 4, {1, 1, 2}, {0x21, 0x03}), 4, {1, 2, 3, 3}},
      {"2-bit values from the low bits up", coded_block(0, -1, 2, {}, {0xE4}), 4, {0, 1, 2, 3}},
      {"1-bit values from the low bits up", coded_block(0, -1, 1, {}, {0x05}), 4, {1, 0, 1, 0}},
      {"16-bit values, high byte first", coded_block(1, -1, 16, {}, {0x01, 0x02, 0x00, 0xFF}), 2, {3, 0}},
      {"32-bit values, high byte first", coded_block(0, -1, 32, {}, {0, 0, 1, 7}), 1, {7}},
      {"data ends before the tile", coded_block(9, -1, 8, {}, {1}), 3, {10, 0, 0}},
      {"a run longer than the tile", coded_block(0, 1, 8, {9}, {4}), 3, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fill value lies outside every expected result, so a pixel the decoder leaves untouched
    // shows. When the data ends early the remaining pixels must be set to zero, not left as they
    // were.
    Bytes tile(c.tileBytes, 0xAA);
    ASSERT_TRUE(hfa_decode_block(c.block.data(), c.block.size(), tile.data(), tile.size()));
    EXPECT_EQ(tile, c.expected);
  }
  Bytes tile(4);
  // A width of three bits is none of the known ones and makes the whole block a failure, unlike
  // short data, which still succeeds.
  const Bytes threeBits = coded_block(0, -1, 3, {}, {0xFF});
  EXPECT_FALSE(hfa_decode_block(threeBits.data(), threeBits.size(), tile.data(), tile.size()));
}

TEST(ErdasCodedBlock, LengthBytesAfterTheFirstAreItsLowBytes) {
  // 0x41 0x02 is 258 pixels and 0x50 0x00 is 4096, as GDAL reads them.
  Bytes tile(4096 + 10);
  // The top two bits of a first length byte tell how many more bytes belong to it, and its lower
  // six bits are the highest part of the number. 41 hexadecimal has one byte to follow and a high
  // part of 1, so with 02 it is 256 + 2 = 258; 50 gives 16 times 256. 0A stands alone as 10.
  const Bytes block = coded_block(0, 3, 8, {0x41, 0x02, 0x50, 0x00, 0x0A}, {1, 2, 3});
  ASSERT_TRUE(hfa_decode_block(block.data(), block.size(), tile.data(), tile.size()));
  EXPECT_EQ(std::count(tile.begin(), tile.end(), 1), 258);
  // The second run is longer than the room left after the first and has to be cut at the end of
  // the tile, which leaves it 3848 pixels.
  EXPECT_EQ(std::count(tile.begin(), tile.end(), 2), 4096 - 258 + 10);
  EXPECT_EQ(tile[257], 1);
  EXPECT_EQ(tile[258], 2);
  EXPECT_EQ(tile.back(), 2);  // the third run starts past the tile
}

// ---- Hand-built IMAGINE files -----------------------------------------------

// An IMAGINE file of the nodes this reader walks: root, the layers (each
// with its block table and, if asked, a colour table), blocks stored whole.
struct HfaLayerSpec {
  // The number at the end of the name is what the reader takes as the band number.
  std::string name = "Layer_1";
  // The sides are chosen not to fit: a width of 3 in blocks of 2 needs two blocks, the second of
  // them half outside the image.
  int32_t width = 3, height = 2, blockWidth = 2, blockHeight = 2;
  // 3 is unsigned 8-bit, the one type the reader takes.
  uint32_t pixelType = 3;
  bool table = true;
  int32_t tableEntries = -1;  // -1: one a block
  uint8_t first = 0;          // the layer's pixels count up from here
  std::vector<double> red;    // a colour table when not empty
};

HfaLayerSpec layer(const char* name) {
  HfaLayerSpec spec;
  spec.name = name;
  return spec;
}

struct HfaFile {
  // Offsets into this buffer are offsets in the file. Parts are appended and not moved afterwards,
  // so an offset stays valid while the file grows.
  Bytes bytes;
  uint32_t root = 0;
  // The layers' node offsets in the order they were given, kept so that a test can bend the links
  // of a finished file.
  std::vector<uint32_t> layerNodes;

  uint32_t add(const Bytes& part) {
    const uint32_t at = uint32_t(bytes.size());
    bytes.insert(bytes.end(), part.begin(), part.end());
    return at;
  }
  // Overwrites four bytes in place, which must already exist. Links need this because a node is
  // written before the one it points to has an offset.
  void set32(uint32_t at, uint32_t value) {
    const Bytes v = le32(value);
    std::copy(v.begin(), v.end(), bytes.begin() + at);
  }
  // A node is 124 bytes: six numbers, 64 bytes of name, 32 of type and a closing number. The links
  // start as 0, which means none, since offset 0 holds the file's tag. Names and types must fit
  // their fields, as the copies below do not check their length.
  uint32_t node(const std::string& name, const std::string& type, uint32_t data, uint32_t size) {
    Bytes n = le32(0) + le32(0) + le32(0) + le32(0) + le32(data) + le32(size);
    Bytes nameField(64, 0), typeField(32, 0);
    std::copy(name.begin(), name.end(), nameField.begin());
    std::copy(type.begin(), type.end(), typeField.begin());
    return add(n + nameField + typeField + le32(0));
  }
  void link_next(uint32_t from, uint32_t to) { set32(from, to); }
  // The child link is the fourth number of the node, hence 12 bytes in; the link to the next
  // sibling is the first.
  void link_child(uint32_t parent, uint32_t child) { set32(parent + 12, child); }
};

HfaFile hfa_file(const std::vector<HfaLayerSpec>& layers, uint32_t version = 1) {
  HfaFile f;
  // The number after the tag is the offset of the header record, which follows directly at 20. Its
  // third number, at 28, is the root's offset and is filled in once the root has been written.
  f.add(text_bytes(kHfaHeaderTag) + Bytes{0} + le32(20));
  f.add(le32(version) + le32(0) + le32(0) + le16(128) + le32(0));
  f.root = f.node("root", "root", 0, 0);
  f.set32(28, f.root);
  uint32_t previous = 0;
  for (const HfaLayerSpec& l : layers) {
    // These fields add up to the 20 bytes given as the node's data size. Data is appended before
    // its node throughout, because the node stores the offset.
    const uint32_t data = f.add(le32(uint32_t(l.width)) + le32(uint32_t(l.height)) + le16(1) + le16(l.pixelType) +
                                le32(uint32_t(l.blockWidth)) + le32(uint32_t(l.blockHeight)));
    const uint32_t layer = f.node(l.name, "Eimg_Layer", data, 20);
    f.layerNodes.push_back(layer);
    // The first layer hangs below the root and each later one behind its predecessor, so the order
    // of the list is the order in which the reader meets them.
    if (previous != 0) f.link_next(previous, layer); else f.link_child(f.root, layer);
    previous = layer;
    uint32_t lastChild = 0;
    if (l.table) {
      // Rounds up, so a width of 3 in blocks of 2 gives (3 + 1) / 2 = 2. A block side of 0 is
      // counted as one block, so that a file with this fault can be built without dividing by
      // zero.
      const int32_t across = l.blockWidth > 0 ? (l.width + l.blockWidth - 1) / l.blockWidth : 1;
      const int32_t down = l.blockHeight > 0 ? (l.height + l.blockHeight - 1) / l.blockHeight : 1;
      const int32_t count = l.tableEntries >= 0 ? l.tableEntries : across * down;
      const size_t tileBytes = size_t(std::max(l.blockWidth, 1) * std::max(l.blockHeight, 1));
      Bytes entries;
      // The count runs on from block to block, not along the lines of the image, and wraps after
      // 255. Samples in the part of a block outside the image use up values too.
      uint8_t value = l.first;
      for (int32_t b = 0; b < count; ++b) {
        Bytes tile(tileBytes);
        for (uint8_t& v : tile) v = value++;
        const uint32_t at = f.add(tile);
        // Fourteen bytes a block: its offset and size in the middle, and a closing 0 that marks it
        // as stored whole.
        entries = entries + le16(0) + le32(at) + le32(uint32_t(tileBytes)) + le16(1) + le16(0);
      }
      const uint32_t table = f.add(entries);
      // The record names the number of blocks twice, once at the start and once in front of the
      // table's offset, and comes to the 22 bytes given to the node.
      const uint32_t dms = f.add(le32(uint32_t(count)) + le32(uint32_t(tileBytes)) + le32(0) + le16(0) +
                                 le32(uint32_t(count)) + le32(table));
      lastChild = f.node("RasterDMS", "Edms_State", dms, 22);
      f.link_child(layer, lastChild);
    }
    if (!l.red.empty()) {
      Bytes doubles;
      for (double v : l.red) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // A double is stored as its bit pattern, low half first.
        doubles = doubles + le32(uint32_t(bits)) + le32(uint32_t(bits >> 32));
      }
      const uint32_t values = f.add(doubles);
      const uint32_t column = f.add(le32(uint32_t(l.red.size())) + le32(values) + le16(1) + le32(0));
      const uint32_t table = f.node("Descriptor_Table", "Edsc_Table", 0, 0);
      f.link_child(table, f.node("Red", "Edsc_Column", column, 14));
      // The colour table is a sibling of the block table when there is one and otherwise the
      // layer's own first child. Linking it as a child in both cases would cut the block table
      // off.
      if (lastChild != 0) f.link_next(lastChild, table); else f.link_child(layer, table);
    }
  }
  return f;
}

class ErdasImagine : public ::testing::Test {
 protected:
  Decoded read(const HfaFile& f, ZValues z = {-1, -1, -1}) {
    write_file(dir.file("h.img"), f.bytes);
    return read_all(erdasModule, dir.file("h.img"), 0, 7, z);
  }
  ScratchDir dir;
};

TEST_F(ErdasImagine, LayersByTheNumberInTheirNamesAndColourColumns) {
  // Layer_2 stands first in the file but is band 2; a name without a
  // number takes the count of layers seen so far.
  HfaLayerSpec second = layer("Layer_2"), first = layer("Layer_1"), third = layer("Band");
  second.first = 100;
  first.first = 0;
  third.first = 200;
  // Colour columns hold fractions of full intensity. The last two lie outside 0 to 1 to show that
  // they are limited and do not wrap.
  first.red = {0.0, 0.5, 1.0, 2.0, -1.0};
  const Decoded d = read(hfa_file({second, first, third}));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, -24);
  // Blocks of 2 x 2 across a 3 x 2 image: pixels of block 0 count 0 1 2 3,
  // block 1 (its right half past the image) 4 5 6 7.
  EXPECT_EQ(d.pixels, (Bytes{0, 100, 200, 1, 101, 201, 4, 104, 204, 2, 102, 202, 3, 103, 203, 6, 106, 206}));

  const Decoded one = read(hfa_file({second, first, third}), {1, -1, -1});
  ASSERT_EQ(one.result, 1) << one.message;
  EXPECT_EQ(one.colours, 256);
  // 0.5 times 255 is 127.5 and rounds to 128; 2.0 is held at 255 and -1.0 at 0. Green and blue
  // have no column in the file and keep the grey level of their index.
  EXPECT_EQ(Bytes(one.palette, one.palette + 15), (Bytes{0, 0, 0, 128, 1, 1, 255, 2, 2, 255, 3, 3, 0, 4, 4}));
}

TEST_F(ErdasImagine, FaultsOfTheTreeAndTablesAreReadErrors) {
  const HfaLayerSpec a = layer("Layer_1"), b = layer("Layer_2"), c = layer("Layer_3");
  struct Case {
    const char* what;
    HfaFile file;
    // Most cases differ in the file alone, so the selection and the message have defaults; those
    // that need others name them.
    ZValues z = {-1, -1, -1};
    const char* message = kBadRead;
  };
  std::vector<Case> cases;
  HfaFile loop = hfa_file({a, b, c});
  // The last layer points back to the first, so a walk that simply follows the links would not
  // end.
  loop.link_next(loop.layerNodes[2], loop.layerNodes[0]);
  cases.push_back({"a sibling loop", loop});
  HfaFile self = hfa_file({a});
  self.link_child(self.layerNodes[0], self.layerNodes[0]);
  cases.push_back({"a node its own child", self});
  HfaFile deep = hfa_file({a});
  uint32_t parent = deep.layerNodes[0];
  // Each node here is new, so looking for repeated nodes does not catch this chain; it takes a
  // limit on depth.
  for (int i = 0; i < 40; ++i) {
    const uint32_t child = deep.node("Deeper", "Ehfa_Layer", 0, 0);
    deep.link_child(parent, child);
    parent = child;
  }
  cases.push_back({"a tree too deep", deep});
  HfaFile outside = hfa_file({a});
  // The link points beyond the last byte, where no part of a node can be read.
  outside.link_next(outside.layerNodes[0], uint32_t(outside.bytes.size() + 4));
  cases.push_back({"a node past the end", outside});
  cases.push_back({"version 2", hfa_file({a}, 2), {-1, -1, -1}, "Expected version 1 file (this is a version 2 file)"});
  HfaLayerSpec zeroWidth = a;
  zeroWidth.blockWidth = 0;
  cases.push_back({"block width 0", hfa_file({zeroWidth})});
  HfaLayerSpec shortTable = a;
  // The layer needs two blocks and the table describes one.
  shortTable.tableEntries = 1;
  cases.push_back({"a table short of the layer's blocks", hfa_file({shortTable})});
  HfaLayerSpec noTable = b;
  noTable.table = false;
  // Without a selection a file of three layers is read as RGB, so the middle one is needed and its
  // missing table counts.
  cases.push_back({"a selected layer without a table", hfa_file({a, noTable, c})});
  HfaLayerSpec wider = b;
  wider.width = 4;
  // Band 2 is selected alone, and it is still refused because its width of 4 differs from the 3 of
  // the first layer.
  cases.push_back({"a layer of another size", hfa_file({a, wider, c}), {2, -1, -1}});
  const HfaLayerSpec gap = layer("Layer_4");
  // Three layers are present, but they are numbered 1, 2 and 4, so the third band has nothing
  // behind it.
  cases.push_back({"a band number without a layer", hfa_file({a, b, gap})});
  // A list sized by the number in the name would need two billion entries, so the number has to be
  // checked before it is used as a size or an index.
  const HfaLayerSpec far = layer("Layer_2000000000");
  cases.push_back({"a layer number past what the file holds", hfa_file({far})});
  HfaLayerSpec words = a;
  words.pixelType = 5;
  cases.push_back({"16-bit pixels", hfa_file({words}), {-1, -1, -1}, "Only Erdas IMAGINE layers of unsigned 8-bit"});
  HfaFile cut = hfa_file({a});
  // The node of the block table is written last. Losing 30 bytes takes its closing number and part
  // of its type field, while the links to it stay intact.
  cut.bytes.resize(cut.bytes.size() - 30);
  cases.push_back({"a file cut in its last node", cut});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Decoded d = read(k.file, k.z);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, k.message)) << d.message;
  }
}

}  // namespace
