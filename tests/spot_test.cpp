// Spot Image: the reader against the header, data and palette files of
// GDAL's EHdr driver, our files (their records folded into lines) through
// GDAL's reader, the records byte for byte, hand-made headers, palettes and
// fixed-length record files, and the names and inputs that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "band_raster_test_support.h"
#include "formats/special/spot.h"
#include "module_settings.h"
#include "services.h"

using namespace band_test;

namespace {

// Checks the Spot Image module in four ways: against GDAL in both directions, on hand-made keyword
// headers with their data and palette files, on files of fixed-length records, and on the exact
// bytes and refusals of the writer. A keyword header is opened by its own name, and the data and
// palette are found beside it by changing the extension. The global spotOutputType picks the
// writer's layout, 0 for BIL and 1 for BIP. Header and palette text is made of 80-character
// records without line ends, which record() pads with spaces; its text must not be longer than 80,
// or the subtraction wraps.
std::string record(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// A picture with its red and blue exchanged.
RgbImage red_blue_exchanged(RgbImage image) {
  // Green stays in place. The image was passed by value, so the caller's copy keeps its order; the
  // byte count must be a multiple of 3.
  for (size_t p = 0; p < image.rgb.size(); p += 3) std::swap(image.rgb[p], image.rgb[p + 2]);
  return image;
}

class SpotGdal : public RasterTest {
 protected:
  SpotGdal() : RasterTest(test_support::tool_list(kSourceTools, "gdal_translate", "gdalinfo", "fold", "giftopnm",
                                                  kImageMagick)) {}
  void TearDown() override { spotOutputType = 0; }
  // A failed conversion is reported with its options but does not end the test. GDAL's own output
  // is dropped.
  void gdal(const std::string& options, const std::string& from, const std::string& to) {
    EXPECT_EQ(run("gdal_translate -q " + options + " " + from + " " + to + " >/dev/null 2>&1"), 0) << options;
  }
  // Returns the path of a GIF with at most 12 colours. The reduction may end with fewer, so the
  // tests compare colours after expanding the palette and do not count on 12.
  std::string paletted() {
    const std::string colour = make(kColourSmooth, "smooth.ppm"), gif = dir.file("pal.gif");
    EXPECT_EQ(run(std::string(kImageMagick) + " " + colour + " -colors 12 " + gif), 0);
    return gif;
  }
};

TEST_F(SpotGdal, ReadsGdalFiles) {
  const std::string colour = make(kColourNoise, "in.ppm"), grey = make(kGreyNoise, "in.pgm");
  gdal("-of EHdr", colour, dir.file("x.bil"));
  const std::string header = read_text(dir.file("x.hdr"));
  // These two checks guard the comparison that follows: exchanging red and blue is only right
  // while GDAL writes BIL and leaves BAND_RGB out.
  EXPECT_NE(header.find("LAYOUT         BIL"), std::string::npos) << header;
  EXPECT_EQ(header.find("BAND_RGB"), std::string::npos) << header;
  // Without BAND_RGB the bands are blue, green, red.
  expect_reads_like(spotModule, dir.file("x.hdr"), red_blue_exchanged(reference("cat " + colour)));

  const std::string gif = paletted();
  gdal("-of EHdr", gif, dir.file("p.bil"));
  ASSERT_TRUE(std::filesystem::exists(dir.file("p.clr")));
  const Decoded p = read_all(spotModule, dir.file("p.hdr"));
  ASSERT_EQ(p.result, 1) << p.message;
  EXPECT_GT(p.colours, 1);
  EXPECT_LE(p.colours, 12);
  // Both sides are compared as RGB, so a different order of palette entries would not matter.
  EXPECT_TRUE(rgb_of(p) == reference("giftopnm " + gif).rgb);

  // A grey file has no palette file: a notice names the one looked for.
  gdal("-of EHdr", grey, dir.file("g.bil"));
  const std::string log = dir.file("log");
  // Run from inside the folder, the program is given a bare name, and so the notice names g.clr
  // without a path.
  ASSERT_EQ(run("cd " + dir.path() + " && " KORVOS2_BIN " -o -k g.hdr back.pgm >/dev/null 2>" + log), 0);
  EXPECT_NE(read_text(log).find("Palette file g.clr not found, assuming image is gray-scale"),
            std::string::npos)
      << read_text(log);
  EXPECT_TRUE(reference("cat " + dir.file("back.pgm")).rgb == reference("cat " + grey).rgb);
}

TEST_F(SpotGdal, OurFilesReadInGdalOnceTheirRecordsAreLines) {
  const std::string colour = make(kColourNoise, "in.ppm"), grey = make(kGreyNoise, "in.pgm"), gif = paletted();
  // GDAL needs the folded text beside the data under matching names, so a second folder holds the
  // folded header and palette with an unchanged copy of the data.
  std::filesystem::create_directory(dir.file("f"));
  struct Case {
    std::string source;
    int type;
    bool palette;
  };
  // The colour cases come first because the folder f is not emptied between cases: an x.clr folded
  // for a paletted case would lie beside the data of a later colour case. Grey images count as
  // paletted here, as they too get an x.clr.
  const Case cases[] = {{colour, 0, false}, {colour, 1, false}, {grey, 0, true}, {grey, 1, true},
                        {gif, 0, true},     {gif, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " type " + std::to_string(c.type));
    const std::string data = c.type == 0 ? ".bil" : ".bip";
    ASSERT_EQ(korvos2("--S" + std::to_string(c.type) + " " + c.source + " " + dir.file("x.hdr")), 0);
    EXPECT_EQ(std::filesystem::exists(dir.file("x.clr")), c.palette);
    // Our records run on without line ends, while GDAL reads lines; fold breaks the text after
    // every 80 characters, which is exactly one record.
    ASSERT_EQ(run("fold -w 80 " + dir.file("x.hdr") + " > " + dir.file("f/x.hdr")), 0);
    if (c.palette) {
      ASSERT_EQ(run("fold -w 80 " + dir.file("x.clr") + " > " + dir.file("f/x.clr")), 0);
    }
    std::filesystem::copy_file(dir.file("x" + data), dir.file("f/x" + data),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(run("gdalinfo " + dir.file("f/x" + data) + " > " + dir.file("info") + " 2>&1"), 0);
    const std::string info = read_text(dir.file("info"));
    const RgbImage source = reference(c.source == gif ? "giftopnm " + gif : "cat " + c.source);
    EXPECT_NE(info.find("Driver: EHdr"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is " + std::to_string(source.width) + ", " + std::to_string(source.height)),
              std::string::npos)
        << info;
    EXPECT_EQ(info.find("Color Table") != std::string::npos, c.palette) << info;
    // With -expand rgb GDAL looks the indices up in the palette it read, so this tests the colours
    // in x.clr as well as the data.
    gdal(c.palette ? "-of PNM -expand rgb" : "-of PNM", dir.file("f/x" + data), dir.file("y.pnm"));
    EXPECT_TRUE(reference("cat " + dir.file("y.pnm")).rgb == source.rgb);
    // And our reader takes the records as they were written.
    expect_reads_like(spotModule, dir.file("x.hdr"), source);
    // Without this, an x.clr or data file of one case would still be there for the checks of the
    // next.
    for (const char* name : {"x.hdr", "x.clr", "x.bil", "x.bip"}) std::filesystem::remove(dir.file(name));
  }
}

TEST_F(SpotGdal, HandMadePixelInterleavedHeaderReadsAsInGdal) {
  // BAND_RGB 1 2 3 keeps the file's order, so the first pixel is 10, 20, 30 for both readers.
  // Without that line our reader would exchange red and blue.
  write_text(dir.file("h.hdr"), "BYTEORDER I\nLAYOUT BIP\nNROWS 2\nNCOLS 3\nNBANDS 3\nNBITS 8\nBAND_RGB 1 2 3\n");
  write_file(dir.file("h.bip"), {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35});
  gdal("-of PNM", dir.file("h.bip"), dir.file("h.ppm"));
  expect_reads_like(spotModule, dir.file("h.hdr"), reference("cat " + dir.file("h.ppm")));
}

// ---- Hand-made headers and palettes ---------------------------------------------

class SpotText : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  // Header `text` with `data` in `dataName` (beside it) and, when not
  // empty, the palette file `clr`; read as the module delivers it.
  Decoded read(const std::string& text, const Bytes& data, const std::string& dataName = "h.bil",
               const std::string& clr = "", const std::string& headerName = "h.hdr") {
    // Files from an earlier call must not be found by this one. Only names starting with "h" are
    // removed, so the IMAGE files of DataFileNames last from one call to the next.
    for (const char* name : {"h.bil", "h.bip", "h.BIL", "h.clr"}) std::filesystem::remove(dir.file(name));
    write_text(dir.file(headerName), text);
    // With empty data no file is written, which lets a test leave the data file out or use one it
    // wrote itself.
    if (!data.empty()) write_file(dir.file(dataName), data);
    if (!clr.empty()) write_text(dir.file("h.clr"), clr);
    // Holds back notices such as the one for a missing palette file; it is a global and is put
    // back to 0 after the read.
    quiet = 1;
    const Decoded d = read_all(spotModule, dir.file(headerName));
    quiet = 0;
    return d;
  }
  ScratchDir dir;
};

// Two pixels wide, one row, three bands. It names no layout, and the cases that add none read
// their data as BIL.
const std::string kThreeByTwo = "NCOLS 2\nNROWS 1\nNBANDS 3\n";
// One row of two pixels, three band lines (BIL) or three bytes a pixel (BIP).
const Bytes kBands = {1, 2, 11, 12, 21, 22};

// All cases share the six bytes of kBands, so only the header decides the result. As BIL the band
// lines are 1 2, 11 12 and 21 22: BAND_RGB 123 makes the first pixel 1, 11, 21, and without it the
// pixel is 21, 11, 1. As BIP the first pixel is 1, 2, 11, reversed to 11, 2, 1 without BAND_RGB. A
// file of 2 by 2 pixels in three bands needs 12 bytes and so is cut short.
TEST_F(SpotText, KeywordRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string dataName;
    Bytes pixels;         // empty: refused
    const char* message;  // the start of the refusal
  };
  // Six records joined with no line end between them, so the reader has to find each keyword at a
  // multiple of 80 characters.
  const std::string records = record("!") + record("NCOLS               2") + record("NROWS               1") +
                              record("NBANDS              3") + record("LAYOUT              BIL") +
                              record("BAND_RGB            123");
  const Case cases[] = {
      {"no BAND_RGB: blue, green, red", kThreeByTwo + "LAYOUT BIL\n", "h.bil", {21, 11, 1, 22, 12, 2}, ""},
      {"BAND_RGB 1 2 3", kThreeByTwo + "BAND_RGB 1 2 3\n", "h.bil", {1, 11, 21, 2, 12, 22}, ""},
      {"BAND_RGB 123", kThreeByTwo + "BAND_RGB   123\n", "h.bil", {1, 11, 21, 2, 12, 22}, ""},
      {"BAND_RGB 3 2 1", kThreeByTwo + "BAND_RGB 3 2 1\n", "h.bil", {21, 11, 1, 22, 12, 2}, ""},
      {"records without line ends", records, "h.bil", {1, 11, 21, 2, 12, 22}, ""},
      {"lower case, CR LF and comments", "! a comment holding NCOLS 9\r\nncols 2\r\nnrows 1\r\nnbands 3\r\n"
                                         "layout bip\r\nband_rgb 1 2 3\r\n",
       "h.bip", {1, 2, 11, 12, 21, 22}, ""},
      {"BIP without BAND_RGB", kThreeByTwo + "LAYOUT BIP\n", "h.bip", {11, 2, 1, 22, 21, 12}, ""},
      {"one band", "NCOLS 3\nNROWS 2\nNBANDS 1\n", "h.bil", {1, 2, 11, 12, 21, 22}, ""},
      {"one band by pixel", "NCOLS 3\nNROWS 2\nNBANDS 1\nLAYOUT BIP\n", "h.bip", {1, 2, 11, 12, 21, 22}, ""},
      {"two bands", "NCOLS 2\nNROWS 1\nNBANDS 2\n", "h.bil", {},
       "Spot Image files of one band or three can be read; this one has 2."},
      {"four bands", "NCOLS 2\nNROWS 1\nNBANDS 4\n", "h.bil", {},
       "Spot Image files of one band or three can be read; this one has 4."},
      {"no width", "NROWS 1\nNBANDS 3\n", "h.bil", {}, "Error reading Spot Image file"},
      {"a negative height", "NCOLS 2\nNROWS -1\nNBANDS 3\n", "h.bil", {}, "Error reading Spot Image file"},
      {"data cut short", "NCOLS 2\nNROWS 2\nNBANDS 3\n", "h.bil", {}, "Error reading Spot Image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_pixels_or_refusal(read(c.text, kBands, c.dataName), c.pixels, c.message);
  }
}

TEST_F(SpotText, DataFileNames) {
  // The lower-case name is tried first, then the upper-case one.
  Decoded d = read(kThreeByTwo + "BAND_RGB 123\n", kBands, "IMAGE.BIL", "", "IMAGE.HDR");
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{1, 11, 21, 2, 12, 22}));
  // IMAGE.BIL from the first read stays in place, so both names exist now and the fives show which
  // one was taken.
  write_file(dir.file("IMAGE.bil"), {5, 5, 5, 5, 5, 5});
  d = read(kThreeByTwo, {}, "", "", "IMAGE.HDR");
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, Bytes(6, 5));

  d = read(kThreeByTwo + "LAYOUT BIP\n", {});
  EXPECT_EQ(d.result, 0);
  // The message names the last name tried, the upper-case one, though the header is h.hdr.
  EXPECT_EQ(d.message, "File " + dir.file("h.BIP") + " not found\n");
}

TEST_F(SpotText, PaletteFiles) {
  const std::string header = "NCOLS 4\nNROWS 1\nNBANDS 1\n";
  const Bytes indices = {0, 15, 16, 200};
  // The largest index gives the colour count; lines for indices the
  // palette does not have, comments and short lines are passed over.
  const std::string clr = "! Palette\n0 1 2 3\n15 150 151 152\n300 9 9 9\n-1 8 8 8\n7 70 71\n";
  Decoded d = read(header, indices, "h.bil", clr);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 16);
  EXPECT_EQ(d.pixels, (Bytes{0, 15, 0, 0}));  // indices past the palette become 0
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{1, 2, 3, 1, 1, 1}));  // the rest stays grey
  EXPECT_EQ(Bytes(d.palette + 45, d.palette + 48), (Bytes{150, 151, 152}));

  // Our palette records, written without line ends.
  std::string records = record("! Palette File for GIS Format");
  // The field widths add up to 7 + 9 + 9 + 9 + 46 = 80 characters, and one more holds the
  // terminating NUL.
  char line[81];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(line, sizeof line, "%7d%9d%9d%9d%46s", i, 10 * i, 20 * i, 30 * i, "");
    records += line;
  }
  d = read(header, {2, 1, 0, 2}, "h.bil", records);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 3);
  EXPECT_EQ(rgb_of(d), (Bytes{20, 40, 60, 10, 20, 30, 0, 0, 0, 20, 40, 60}));

  d = read(header, indices);
  ASSERT_EQ(d.result, 1) << d.message;
  // With no palette file the count is 256 and each index is its own grey level, so 16 and 200 keep
  // their values, where the 16-colour palette above turned them into 0.
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(rgb_of(d), (Bytes{0, 0, 0, 15, 15, 15, 16, 16, 16, 200, 200, 200}));
}

// ---- Files of fixed-length records ---------------------------------------------

struct RecordFile {
  // The reader expects length to be prefix + width + suffix + 100; the defaults give 200 + 5000 +
  // 100 + 100 = 5400. Keep to this when adding a file that should be read.
  uint32_t length = 5400;
  int bands = 1, height = 2, prefix = 200, width = 5000, suffix = 100, leading = 0;
};

// The description record, `leading` records of filler a band, then the
// image records: pixel x of line y of band b is x + 7y + 50b.
Bytes record_file(const RecordFile& f) {
  // The record length is a big-endian number at byte 8, and the text fields start at byte 232.
  Bytes description = be32(1) + be32(0) + be32(f.length);
  description.resize(232, 0);
  char fields[37];
  // The fields take 4 + 8 + 4 + 8 + 4 + 4 + 4 = 36 characters, and the NUL in the 37th is not
  // copied. The widths are only minimums: a number with more digits would push the later fields
  // out of place.
  std::snprintf(fields, sizeof fields, "%4d%8d%4d%8d%4d%4d%4d", f.bands, f.height, f.prefix, f.width, f.suffix,
                f.leading, 0);
  description.insert(description.end(), fields, fields + 36);
  description.resize(f.length, 0);
  // Leading records are counted per band, so 2 leading lines in 3 bands put 6 records before the
  // image.
  Bytes file = description + Bytes(size_t(f.length) * f.leading * f.bands, 0xEE);
  for (int y = 0; y < f.height; ++y) {
    for (int b = 0; b < f.bands; ++b) {
      // Pixels start 32 + prefix bytes into a record. The bytes before them, after them and in the
      // leading records have different fillers, so a wrong start or width changes the pixels read.
      Bytes r(32 + size_t(f.prefix), 0xAA);
      for (int x = 0; x < f.width; ++x) r.push_back(uint8_t(x + 7 * y + 50 * b));
      r.resize(f.length, 0xBB);
      file = file + r;
    }
  }
  return file;
}

TEST(SpotRecords, OneAndThreeBandsAfterLeadingLines) {
  ScratchDir dir;
  // The three files cover both accepted lengths, one and three bands, a prefix and suffix of 0 and
  // of more, and 0, 1 and 2 leading lines.
  for (RecordFile f : {RecordFile{}, RecordFile{5400, 3, 2, 0, 5300, 0, 2}, RecordFile{8640, 1, 3, 40, 8000, 500, 1}}) {
    SCOPED_TRACE(std::to_string(f.bands) + " bands, record length " + std::to_string(f.length));
    const std::string path = dir.file("r.dat");
    write_file(path, record_file(f));
    EXPECT_EQ(spot_identify(path.c_str()), 1);
    const Decoded d = read_all(spotModule, path);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    EXPECT_EQ(d.colours, f.bands == 1 ? 256 : -24);
    Bytes expected;
    // Records hold one band of one line each, but pixels are delivered with their bands together,
    // in the order 1, 2, 3. These files have no BAND_RGB and still do not get the reversed order
    // of keyword headers.
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        for (int b = 0; b < f.bands; ++b) expected.push_back(uint8_t(x + 7 * y + 50 * b));
    EXPECT_TRUE(d.pixels == expected);
  }
}

TEST(SpotRecords, RecordLengthsAndFieldsThatAreRefused) {
  ScratchDir dir;
  struct Case {
    const char* what;
    RecordFile file;
    const char* message;
  };
  // In the first case the fields do add up, 3860 + 100 = 3960, so the length itself is refused. In
  // the second, 8640 is an accepted length but the fields give 5400.
  const Case cases[] = {
      {"record length 3960", {3960, 1, 2, 0, 3860, 0, 0}, "Unsupported record length (3960).\n"},
      {"a record length that is not the fields' sum", {8640, 1, 2, 200, 5000, 100, 0},
       "Record length mismatch (8640!=5400).\n"},
      {"two bands", {5400, 2, 2, 0, 5300, 0, 0}, "Spot Image files of one band or three can be read; this one has 2.\n"},
      {"no lines", {5400, 1, 0, 0, 5300, 0, 0}, "Error reading Spot Image file"},
      {"lines past the end", {5400, 3, 2, 0, 5300, 0, 0}, "Error reading Spot Image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("r.dat");
    Bytes bytes = record_file(c.file);
    // The case is picked by its text, so renaming it in the table means changing it here. Two of
    // the six image records are cut off: green and blue of the last line.
    if (std::string(c.what) == "lines past the end") bytes.resize(bytes.size() - 5400 * 2);
    write_file(path, bytes);
    // Each of these files is still recognised as Spot Image; the refusal, with its message, comes
    // from the reader.
    EXPECT_EQ(spot_identify(path.c_str()), 1);
    const Decoded d = read_all(spotModule, path);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, c.message)) << d.message;
  }
}

// ---- The writer ---------------------------------------------------------------------

class SpotWriter : public ::testing::Test {
 protected:
  void TearDown() override {
    spotOutputType = 0;
    clear_pending_message();
  }
  ScratchDir dir;
};

TEST_F(SpotWriter, HeaderAndPaletteRecords) {
  WriteRequest grey{3, 2, 2, {0, 0, 0, 90, 91, 92}, {0, 1, 1, 1, 0, 0}, {}, 0};
  ASSERT_EQ(write_all(spotModule, dir.file("p.hdr"), grey), 1) << pendingText;
  // The whole text is compared, so an added line end or a record of another length would fail.
  // TOTALROWBYTES is the row's bytes over all bands: 3 here with one band, 6 for the colour image
  // of two pixels below.
  const std::string header = record("!") + record("! GIS FORMAT HEADER FILE") + record("!") +
                             record("! IMAGE INFORMATION BLOCK") + record("!") + record("NCOLS               3") +
                             record("NROWS               2") + record("NBANDS              1") +
                             record("NBITS               8") + record("LAYOUT              BIL") +
                             record("BYTEORDER           I") + record("SKIPBYTES           0") +
                             record("BANDROWBYTES        3") + record("TOTALROWBYTES       3") +
                             record("BAND_RGB            111") + record("! END OF FILE");
  EXPECT_EQ(read_text(dir.file("p.hdr")), header);
  EXPECT_EQ(read_text(dir.file("p.clr")), record("! Palette File for GIS Format") +
                                              record("!  Value     Red     Green     Blue") +
                                              record("      0        0        0        0") +
                                              record("      1       90       91       92"));
  EXPECT_EQ(read_file(dir.file("p.bil")), grey.pixels);

  // Colour by pixel: the rows as they come; no palette file.
  spotOutputType = 1;
  // A colour count of 0 means three bytes a pixel here, with no palette.
  WriteRequest colour{2, 1, 0, {}, {1, 2, 3, 4, 5, 6}, {}, 0};
  ASSERT_EQ(write_all(spotModule, dir.file("c.hdr"), colour), 1) << pendingText;
  const std::string text = read_text(dir.file("c.hdr"));
  for (const char* line : {"NBANDS              3", "LAYOUT              BIP", "TOTALROWBYTES       6",
                           "BAND_RGB            123"}) {
    EXPECT_NE(text.find(record(line)), std::string::npos) << line;
  }
  EXPECT_EQ(read_file(dir.file("c.bip")), colour.pixels);
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.clr")));
  // By line: the red bytes of the row, then the green, then the blue.
  spotOutputType = 0;
  ASSERT_EQ(write_all(spotModule, dir.file("l.hdr"), colour), 1) << pendingText;
  EXPECT_EQ(read_file(dir.file("l.bil")), (Bytes{1, 4, 2, 5, 3, 6}));
}

// The data and palette names come from the output name with another extension, so a.bil written as
// BIL would be its own data file. e.bip is accepted with type 0 because its data goes to e.bil.
TEST_F(SpotWriter, OutputsThatTheirOwnFilesWouldReplaceAreRefused) {
  WriteRequest grey{2, 1, 2, {0, 0, 0, 90, 90, 90}, {0, 1}, {}, 0};
  WriteRequest colour{1, 1, 0, {}, {1, 2, 3}, {}, 0};
  struct Case {
    const char* name;
    int type;
    const WriteRequest* image;
    const char* message;  // null: written
  };
  const Case cases[] = {
      {"a.bil", 0, &grey, "would be overwritten by its own data file"},
      {"b.bip", 1, &colour, "would be overwritten by its own data file"},
      {"c.clr", 0, &grey, "would be overwritten by its own palette file"},
      {"d.clr", 0, &colour, nullptr},  // a colour image has no palette file
      {"e.bip", 0, &grey, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spotOutputType = c.type;
    const int result = write_all(spotModule, dir.file(c.name), *c.image);
    if (c.message == nullptr) {
      EXPECT_EQ(result, 1) << pendingText;
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_NE(std::string(pendingText).find(c.message), std::string::npos) << pendingText;
    // The text must be cleared before the next case, or that case could find this message instead
    // of its own.
    clear_pending_message();
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.name)));
  }
  spotOutputType = 2;
  EXPECT_EQ(write_all(spotModule, dir.file("t.hdr"), grey), 0);
  // Type 2 is outside the two layouts and is refused with its own message, whatever the output is
  // called.
  EXPECT_STREQ(pendingText, "Unknown Spot Image compression type.\n");
}

TEST_F(SpotWriter, FailedRunsLeaveNoFiles) {
  write_text(dir.file("in.pgm"), "P5\n2 1\n255\n\x10\x20");
  write_text(dir.file("x.bil"), "old\n");
  const std::string log = dir.file("log");
  // Unlike some other runs, -o is not added here, so an existing file stops the program unless a
  // test passes -o itself.
  auto korvos2 = [&](const std::string& arguments) {
    return run("cd " + dir.path() + " && " KORVOS2_BIN " -Q " + arguments + " >/dev/null 2>" + log);
  };
  // A data file already there stops the run; it stays as it was.
  EXPECT_EQ(korvos2("--S in.pgm x.hdr"), 255);
  EXPECT_NE(read_text(log).find("File x.bil already exists"), std::string::npos) << read_text(log);
  EXPECT_EQ(read_text(dir.file("x.bil")), "old\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.hdr")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.clr")));
  // -o permits replacing files, so this refusal is about y.bil being its own data file and not
  // about a file already there.
  EXPECT_EQ(korvos2("-o --S in.pgm y.bil"), 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("y.bil")));

  // Bad input: a message, status 255, no output.
  write_text(dir.file("bad.hdr"), "NCOLS 5\nNROWS 5\nNBANDS 3\n");
  write_text(dir.file("bad.bil"), "short");
  EXPECT_EQ(korvos2("-k bad.hdr out.ppm"), 255);
  EXPECT_NE(read_text(log).find("Error reading Spot Image file"), std::string::npos) << read_text(log);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.ppm")));
}

}  // namespace
