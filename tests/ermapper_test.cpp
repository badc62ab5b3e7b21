// ER Mapper: the reader against the header and data files GDAL writes, the
// writer's files through GDAL's reader, the header lines byte for byte, and
// hand-made headers for the keyword rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "band_raster_test_support.h"
#include "formats/special/ermapper.h"

using namespace band_test;

namespace {

// Adds gdal_translate to the tools the fixture asks RasterTest for, since every test on it passes
// a file through GDAL in one direction or the other.
class ErMapper : public RasterTest {
 protected:
  ErMapper() : RasterTest(test_support::tool_list(kSourceTools, "gdal_translate")) {}
  // Converts one file with gdal_translate and returns the path of the result inside the scratch
  // directory. The arguments go to the shell unquoted, so paths must not contain spaces. A failed
  // conversion is recorded by EXPECT_EQ only and the path is still returned, so the caller goes on
  // and may fail a second time on reading it.
  std::string gdal(const std::string& options, const std::string& from, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(run("gdal_translate -q " + options + " " + from + " " + path + " >/dev/null 2>&1"), 0) << options;
    return path;
  }
};

TEST_F(ErMapper, ReadsGdalFilesExactly) {
  const std::string colour = make(kColourNoise, "in.ppm"), grey = make(kGreyNoise, "in.pgm");
  const std::string ers = gdal("-of ERS", colour, "x.ers");
  // The image cells lie beside the header under the same name less its extension: x.ers goes with
  // x. Without that file the reads below could not succeed, so the test stops here.
  ASSERT_TRUE(std::filesystem::exists(dir.file("x"))) << "GDAL's data file";
  // The three selections are no choice of bands, all three in reversed order, and band 2 alone.
  for (ZValues z : {ZValues{-1, -1, -1}, ZValues{3, 2, 1}, ZValues{2, -1, -1}}) {
    SCOPED_TRACE(z[0]);
    const Decoded d = read_all(ermapperModule, ers, 0, 7, z);
    ASSERT_EQ(d.result, 1) << d.message;
    // One chosen band gives a 256-colour picture, and three bands give 24-bit colour, shown as
    // -24. Only {2, -1, -1} has a first band above 0 and no second, so it alone expects 256.
    EXPECT_EQ(d.colours, z[1] < 0 && z[0] > 0 ? 256 : -24);
    // The expected pixels come from the PPM that GDAL was given, with the bands picked by the test
    // helper, so nothing in the comparison depends on the reader.
    EXPECT_TRUE(rgb_of(d) == pick_bands(reference("cat " + colour), z).rgb);
  }
  const Decoded d = read_all(ermapperModule, gdal("-of ERS", grey, "g.ers"));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_TRUE(rgb_of(d) == reference("cat " + grey).rgb);
}

TEST_F(ErMapper, CellsOtherThanUnsignedBytesAreRefused) {
  const std::string colour = make(kColourNoise, "in.ppm");
  // The picture is the same in each round and only the cell type GDAL writes differs, so the
  // refusal must come from the header's cell type and not from the pixel values.
  for (const char* type : {"UInt16", "Int16", "Float32"}) {
    SCOPED_TRACE(type);
    const Decoded d = read_all(ermapperModule, gdal(std::string("-of ERS -ot ") + type, colour, "w.ers"));
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, "Korvane can only read ER Mapper images of Unsigned8BitInteger cells"))
        << d.message;
  }
}

TEST_F(ErMapper, OurFilesReadInGdal) {
  for (const char* source : {kColourNoise, kGreyNoise}) {
    const std::string input = make(source, "in.pnm"), ers = dir.file("pic.ers");
    ASSERT_EQ(korvos2("--m " + input + " " + ers), 0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("pic")));
    // GDAL is handed the header alone and has to find pic beside it, so this checks the naming of
    // the pair as well as the cells.
    EXPECT_TRUE(reference("cat " + gdal("-of PNM", ers, "back.pnm")).rgb == reference("cat " + input).rgb);
  }
}

// ---- The writer's files --------------------------------------------------------

TEST(ErMapperWriter, HeaderLinesAndDataFile) {
  ScratchDir dir;
  // Fixes the time the writer puts in LastUpdated: 1797831631 seconds after the epoch is Mon Dec
  // 21 05:40:31 GMT 2026. Without it the byte for byte comparison would fail at every run.
  test_support::ScopedEnvironment clock("SOURCE_DATE_EPOCH", "1797831631");
  const std::string ers = dir.file("pic.ers");
  int32_t sendRgb = 0;
  // Three pixels by two lines with a palette of black and grey 90. All entries are grey, so the
  // writer is expected to make one band and leave sendRgb at 0.
  WriteRequest grey{3, 2, 2, {0, 0, 0, 90, 90, 90}, {0, 1, 1, 1, 0, 0}, {}, 0};
  ASSERT_EQ(write_all(ermapperModule, ers, grey, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 0);
  EXPECT_EQ(read_text(ers),
            "DatasetHeader Begin\n"
            "\tVersion\t\t= \"4.0\"\n"
            "\tLastUpdated\t= Mon Dec 21 05:40:31 GMT 2026\n"
            "\tDataSetType\t= ERStorage\n"
            "\tDataType\t= Raster\n"
            "\tByteOrder\t= MSBFirst\n"
            "\tCoordinateSpace Begin\n"
            "\t\tDatum\t\t= \"RAW\"\n"
            "\t\tProjection\t= \"RAW\"\n"
            "\t\tCoordinateType\t= RAW\n"
            "\t\tRotation\t= 0:0:0.0\n"
            "\tCoordinateSpace End\n"
            "\tRasterInfo Begin\n"
            "\t\tCellType\t= Unsigned8BitInteger\n"
            "\t\tNrOfLines\t= 2\n"
            "\t\tNrOfCellsPerLine\t= 3\n"
            "\t\tNrOfBands\t= 1\n"
            "\tRasterInfo End\n"
            "DatasetHeader End\n");
  // The data file holds grey values and not palette indices: 0 1 1 / 1 0 0 becomes 0 90 90 / 90 0
  // 0, with no header or padding.
  EXPECT_EQ(read_file(dir.file("pic")), (Bytes{0, 90, 90, 90, 0, 0}));

  // Colour: three bands a line, the writer asking for RGB rows.
  WriteRequest colour{2, 1, 2, {255, 0, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6}, {}, 0};
  ASSERT_EQ(write_all(ermapperModule, dir.file("rgb.ers"), colour, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  EXPECT_NE(read_text(dir.file("rgb.ers")).find("\t\tNrOfBands\t= 3\n"), std::string::npos);
  // The RGB pixels (1, 2, 3) and (4, 5, 6) are regrouped by band within the line: reds 1 4, greens
  // 2 5, blues 3 6.
  EXPECT_EQ(read_file(dir.file("rgb")), (Bytes{1, 4, 2, 5, 3, 6}));
}

// The program gives a name without extension the default one; a writer
// called with such a name (a device, say) must not make its data file the
// header itself.
TEST(ErMapperWriter, HeaderNameWithoutExtensionIsRefused) {
  ScratchDir dir;
  WriteRequest grey{2, 1, 2, {0, 0, 0, 90, 90, 90}, {0, 1}, {}, 0};
  EXPECT_EQ(write_all(ermapperModule, dir.file("pic"), grey), 0);
  EXPECT_NE(std::string(pendingText).find("has no extension"), std::string::npos) << pendingText;
  // The refusal leaves its text in the shared pending message, which is emptied here so that it
  // does not carry over into a later test.
  clear_pending_message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("pic")));
}

// ---- Hand-made headers ----------------------------------------------------------

std::string header(const std::string& body) { return "DatasetHeader Begin\n" + body + "DatasetHeader End\n"; }

// The order of these lines matters: NrOfBands has to come after the line and cell counts, as the
// case "bands before lines" shows with the same numbers.
const std::string kRasterInfo =
    "\tRasterInfo Begin\n\t\tCellType = Unsigned8BitInteger\n\t\tNrOfLines = 2\n\t\tNrOfCellsPerLine = 2\n"
    "\t\tNrOfBands = 3\n\tRasterInfo End\n";

TEST(ErMapperHeader, KeywordRules) {
  ScratchDir dir;
  // Lines of three bands, two cells: band b, line y, cell x is 10b + 3y + x.
  Bytes cells;
  for (int y = 0; y < 2; ++y)
    for (int b = 1; b <= 3; ++b)
      for (int x = 0; x < 2; ++x) cells.push_back(uint8_t(10 * b + 3 * y + x));
  // The same cells as the reader should return them, interleaved by pixel: the first pixel takes
  // 10, 20 and 30 from the three bands.
  const Bytes all = {10, 20, 30, 11, 21, 31, 13, 23, 33, 14, 24, 34};
  // One header with its data file and the expected outcome. Empty data means that no data file is
  // written at all, and empty pixels make the case a refusal, so message is looked at only then.
  struct Case {
    const char* what;
    std::string text;
    Bytes data;
    ZValues z;
    Bytes pixels;          // empty: refused
    const char* message;   // the start of the refusal
  };
  // The accepted cases show that byte order and letter case make no difference, that HeaderOffset
  // skips the three 9s, and that text after # is ignored. Most refusals share one general message,
  // so each header should differ from a good one in a single respect. "Data cut" has 11 bytes
  // where 2 lines x 3 bands x 2 cells need 12.
  const Case cases[] = {
      {"as GDAL has it", header("\tDataType = Raster\n\tByteOrder = LSBFirst\n" + kRasterInfo), cells, {-1, -1, -1}, all, ""},
      {"capitals", header("\tDATATYPE = RASTER\n\tBYTEORDER = MSBFIRST\n" + kRasterInfo), cells, {-1, -1, -1}, all, ""},
      {"a header offset", header("\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo + "\tHeaderOffset = 3\n"),
       Bytes{9, 9, 9} + cells, {-1, -1, -1}, all, ""},
      {"-Z 3 2 1", header("\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo), cells, {3, 2, 1},
       {30, 20, 10, 31, 21, 11, 33, 23, 13, 34, 24, 14}, ""},
      {"a comment", header("\tDataType = Raster # or not\n\tByteOrder = MSBFirst\n" + kRasterInfo), cells, {2, -1, -1},
       {20, 21, 23, 24}, ""},
      {"vector", header("\tDataType = Vector\n"), cells, {-1, -1, -1}, {},
       "Korvane can only read raster ER Mapper images (the file your are\nattempting to read is a vector image)."},
      {"bands before lines",
       header("\tDataType = Raster\n\tByteOrder = MSBFirst\n\tRasterInfo Begin\n\t\tCellType = Unsigned8BitInteger\n"
              "\t\tNrOfBands = 3\n\t\tNrOfLines = 2\n\t\tNrOfCellsPerLine = 2\n\tRasterInfo End\n"),
       cells, {-1, -1, -1}, {}, "Error reading ER Mapper Raster file"},
      {"a negative header offset", header("\tHeaderOffset = -3\n\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo),
       cells, {-1, -1, -1}, {}, "Error reading ER Mapper Raster file"},
      {"a value without a number",
       header("\tDataType = Raster\n\tByteOrder = MSBFirst\n\tRasterInfo Begin\n\t\tCellType = Unsigned8BitInteger\n"
              "\t\tNrOfLines = many\n"),
       cells, {-1, -1, -1}, {}, "Error reading ER Mapper Raster file"},
      {"no data file", header("\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo), {}, {-1, -1, -1}, {},
       "Error reading ER Mapper Raster file"},
      {"data cut", header("\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo), Bytes(11), {-1, -1, -1}, {},
       "Error reading ER Mapper Raster file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share the name h, so the cells of the case before must go first; otherwise "no
    // data file" would find them and be read.
    std::filesystem::remove(dir.file("h"));
    write_text(dir.file("h.ers"), c.text);
    if (!c.data.empty()) write_file(dir.file("h"), c.data);
    const Decoded d = read_all(ermapperModule, dir.file("h.ers"), 0, 7, c.z);
    if (c.pixels.empty()) {
      EXPECT_EQ(d.result, 0);
      EXPECT_TRUE(starts_with(d.message, c.message)) << d.message;
    } else {
      ASSERT_EQ(d.result, 1) << d.message;
      // A single band comes back as one byte per pixel, so the case with band 2 expects 4 bytes
      // where the colour cases expect 12.
      EXPECT_EQ(d.pixels, c.pixels);
    }
  }
}

TEST(ErMapperHeader, IdentifiedByItsFirstLinesAndNeedsAnExtension) {
  ScratchDir dir;
  write_text(dir.file("a.ers"), "# made by hand\n\n" + header(""));
  EXPECT_EQ(ermapper_identify(dir.file("a.ers").c_str()), 1);
  // Blank lines and comments may come before DatasetHeader Begin, but the search for it is
  // bounded: one comment and one blank line pass, sixty blank lines do not. The exact limit is not
  // pinned here.
  write_text(dir.file("b.ers"), std::string(60, '\n') + header(""));
  EXPECT_EQ(ermapper_identify(dir.file("b.ers").c_str()), 0);
  // The header itself is a good one, so the name without extension is what causes the refusal.
  write_text(dir.file("c"), header("\tDataType = Raster\n\tByteOrder = MSBFirst\n" + kRasterInfo));
  const Decoded d = read_all(ermapperModule, dir.file("c"));
  EXPECT_EQ(d.result, 0);
  EXPECT_NE(d.message.find("has no extension"), std::string::npos) << d.message;
}

}  // namespace

namespace {

// A data file already there stops the run before anything is written, and
// stays as it was.
TEST(ErMapperWriter, ExistingDataFileIsKeptWithoutOverwrite) {
  ScratchDir dir;
  write_text(dir.file("in.pgm"), "P5\n2 1\n255\n\x10\x20");
  write_text(dir.file("pic"), "old\n");
  const std::string err = dir.file("err");
  // The program runs inside the scratch directory so that the message names the file as plain pic.
  // The path in err must be absolute, because the shell opens it after the cd.
  EXPECT_EQ(run("cd " + dir.path() + " && " KORVOS2_BIN " -Q --m in.pgm pic.ers >/dev/null 2>" + err), 255);
  EXPECT_NE(read_text(err).find("File pic already exists"), std::string::npos) << read_text(err);
  EXPECT_EQ(read_text(dir.file("pic")), "old\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pic.ers")));
}

}  // namespace
