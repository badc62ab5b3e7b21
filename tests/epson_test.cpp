// Epson Stylus: the writer's ESC/P 2 job byte for byte and against
// netpbm's escp2topbm, and the reader's walk of a job (its description and
// the faults it refuses).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "formats/print/epson.h"
#include "printer_job_test_support.h"
#include "services.h"

namespace {

using module_test::Bytes;
using module_test::read_file;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;
using printer_job::Image;
using test_support::parse_pnm;
using test_support::Pnm;

// Bytes from hex pairs; spaces are ignored.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    // Two characters are taken as one byte, so a space may stand between pairs but not inside one.
    // The extra step of i below, added to the loop's own, moves past both digits.
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return out;
}

// The option reaches the module through the global epsonOutputType, so it has to be set before
// write_job runs and the scope object has to live until the call returns.
printer_job::Written write_epson(const Image& image, const std::string& path, int32_t option = 0) {
  const printer_job::ScopedValue<int32_t> scope(epsonOutputType, option);
  return printer_job::write_job(epsonModule, image, path);
}

// The plane rows of a job: the data of every ESC "." with its colour.
struct PlaneRow {
  // The number given by the last ESC "r" before the row, or -1 when there was none.
  int colour = -1;
  bool compressed = false;
  // The first of the two density bytes, which the writer sets to the same value as the unit of its
  // ESC "(U".
  int density = 0;
  // Width in dots, not in bytes: 9 dots take two bytes of uncompressed data.
  int dots = 0;
  int left = 0;
  // The bytes as they stand in the job, still coded when compressed is set, so tests can compare
  // the coding itself.
  Bytes data;
};

// Scans for ESC and carries colour and left position in one running record, because the job sends
// them as commands of their own ahead of the raster data. A row without a new ESC "r" therefore
// keeps the colour of the row before it. The job must be complete: parameters and data are read by
// index without a check against its end.
std::vector<PlaneRow> plane_rows(const Bytes& job) {
  std::vector<PlaneRow> rows;
  PlaneRow current;
  for (size_t i = 0; i + 1 < job.size(); ++i) {
    if (job[i] != 27) continue;
    const uint8_t letter = job[i + 1];
    if (letter == 'r') current.colour = job[i + 2];
    // Two-byte numbers in the job are low byte first; the shift binds tighter than the or.
    if (letter == '\\') current.left = job[i + 2] | job[i + 3] << 8;
    if (letter != '.') continue;
    current.compressed = job[i + 2] == 1;
    current.density = job[i + 3];
    // The byte at i + 5, the count of dot rows in the command, is passed over: the sizes below
    // hold for one row a command, which is how the writer sends them.
    current.dots = job[i + 6] | job[i + 7] << 8;
    const size_t start = i + 8;
    size_t end = start;
    if (current.compressed) {
      // Compressed data carries no length, so its end is found by counting the bytes it unpacks
      // to. A count byte below 128 is followed by c + 1 literal bytes; a higher one repeats the
      // next byte 257 - c times. For 32 dots four bytes are due, and FD 00 gives 257 - 253 = 4 of
      // them from two bytes of data.
      for (size_t done = 0; done < size_t(current.dots + 7) / 8;) {
        const uint8_t c = job[end];
        done += c < 128 ? c + 1 : 257 - c;
        end += c < 128 ? c + 2 : 2;
      }
    } else {
      end = start + size_t(current.dots + 7) / 8;
    }
    current.data.assign(job.begin() + long(start), job.begin() + long(end));
    EXPECT_EQ(job[end], 13) << "a raster command ends with CR";
    rows.push_back(current);
    // Continuing from the CR keeps raster data out of the scan, where a data byte of 27 would be
    // taken for the start of a command.
    i = end;
  }
  return rows;
}

// The ESC "r" number of each plane in the order the writer sends them: cyan 2, magenta 1, yellow
// 4, black 0.
constexpr int kColourOfPlane[4] = {2, 1, 4, 0};

// A pixel of an ink image is a mask of inks: bit 0 cyan, 1 magenta, 2 yellow, 3 black. The pixels
// 8 and 1 are thus a black dot followed by a cyan one. The leftmost dot is the highest bit, so the
// black plane holds 80 and the cyan plane 40, while the two empty planes are sent as 00.
TEST(EpsonWrite, OneRowJobByteForByte) {
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  ASSERT_TRUE(write_epson(printer_job::ink(2, 1, {8, 1}), path).ok);
  // Set-up comes first, with unit 14 (20 in decimal), page length 1 and the position of row 0.
  // Then come the four planes, each with its colour and left position, and last the position after
  // the row, a form feed and a reset.
  const Bytes expected = hex(
      "1b40 1b28470100 01 1b28550100 14 1b28430200 0100 1b5501 1b28560200 0000"
      "1b7202 1b5c0000 1b2e00 1414 01 0200 40 0d"
      "1b7201 1b5c0000 1b2e00 1414 01 0200 00 0d"
      "1b7204 1b5c0000 1b2e00 1414 01 0200 00 0d"
      "1b7200 1b5c0000 1b2e00 1414 01 0200 80 0d"
      "1b28560200 0100 0c 1b40");
  EXPECT_EQ(read_file(path), expected);
}

TEST(EpsonWrite, SetUpFromResolutionOptionAndOffsets) {
  struct Case {
    int32_t xres, option, offsetX, offsetY;
    uint8_t unit, direction;
    int pageLength, firstPosition, left;
  };
  // The unit is 3600 divided by the density printed: 20 for 180 dpi, 10 for 360 and 5 for 720. The
  // cases step up between 180 and 300 and again between 360 and 361, and a resolution of 0 gets
  // the coarsest unit. Options 20 and 30 clear the direction byte where 0 and 10 set it. The page
  // length is the vertical offset plus the 100 rows, as in 10 + 100 = 110.
  const Case cases[] = {
      {360, 0, 0, 0, 10, 1, 100, 0, 0},   {361, 0, 0, 0, 5, 1, 100, 0, 0},
      {72, 0, 0, 0, 20, 1, 100, 0, 0},    {0, 0, 0, 0, 20, 1, 100, 0, 0},
      {180, 30, 0, 0, 20, 0, 100, 0, 0},  {180, 20, 0, 0, 20, 0, 100, 0, 0},
      {180, 10, 0, 0, 20, 1, 100, 0, 0},  {300, 0, 5, 10, 10, 1, 110, 10, 5},
      // An offset before the page's edge is taken as 0, never wrapped.
      {300, 0, -7, -3, 10, 1, 100, 0, 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("xres " + std::to_string(c.xres) + " option " + std::to_string(c.option) + " offsets " +
                 std::to_string(c.offsetX) + "," + std::to_string(c.offsetY));
    // Value 15 puts all four inks on every pixel, and 100 rows of four planes make the 400 plane
    // rows counted below.
    Image image = printer_job::ink(3, 100, Bytes(300, 15));
    image.xres = image.yres = c.xres;
    image.offsetX = c.offsetX;
    image.offsetY = c.offsetY;
    const std::string path = dir.file("job.prn");
    ASSERT_TRUE(write_epson(image, path, c.option).ok);
    const Bytes job = read_file(path);
    const Bytes setUp = {27, '(', 'U', 1, 0, c.unit, 27, '(', 'C', 2, 0, uint8_t(c.pageLength),
                         uint8_t(c.pageLength >> 8), 27, 'U', c.direction, 27, '(', 'V', 2, 0,
                         uint8_t(c.firstPosition), uint8_t(c.firstPosition >> 8)};
    // The first eight bytes, the reset and the ESC "(G" command, do not depend on the settings and
    // are left out of the comparison.
    ASSERT_GE(job.size(), 8 + setUp.size());
    EXPECT_EQ(Bytes(job.begin() + 8, job.begin() + 8 + long(setUp.size())), setUp);
    const std::vector<PlaneRow> rows = plane_rows(job);
    ASSERT_EQ(rows.size(), 400u);
    EXPECT_EQ(rows[0].density, c.unit);
    EXPECT_EQ(rows[0].left, c.left);
    // After the last row the position is the page length.
    const Bytes last = {27, '(', 'V', 2, 0, uint8_t(c.pageLength), uint8_t(c.pageLength >> 8), 12, 27, '@'};
    EXPECT_EQ(Bytes(job.end() - long(last.size()), job.end()), last);
  }
}

TEST(EpsonWrite, RowsCompressedOnlyWhenShorter) {
  ScratchDir dir;
  const std::string wide = dir.file("wide.prn"), narrow = dir.file("narrow.prn");
  // 32 white pixels: four zero bytes code as one run of two bytes.
  ASSERT_TRUE(write_epson(printer_job::ink(32, 1, Bytes(32, 0)), wide).ok);
  // One byte would need two.
  ASSERT_TRUE(write_epson(printer_job::ink(8, 1, Bytes(8, 0)), narrow).ok);
  // White sets no ink bit, so the four planes of the row are equal and one expectation serves them
  // all.
  for (const PlaneRow& row : plane_rows(read_file(wide))) {
    EXPECT_TRUE(row.compressed);
    EXPECT_EQ(row.data, Bytes({0xFD, 0x00}));
  }
  for (const PlaneRow& row : plane_rows(read_file(narrow))) {
    EXPECT_FALSE(row.compressed);
    EXPECT_EQ(row.data, Bytes({0x00}));
  }
}

// Black and white rows print with black ink, whichever index is black.
TEST(EpsonWrite, BilevelRowsGoToTheBlackPlane) {
  ScratchDir dir;
  for (const bool blackFirst : {false, true}) {
    SCOPED_TRACE(blackFirst ? "black at index 0" : "black at index 1");
    // The index values swap together with the palette, so both passes describe the same picture
    // and must give the same job.
    const uint8_t b = blackFirst ? 0 : 1, w = blackFirst ? 1 : 0;
    const std::string path = dir.file("bw.prn");
    ASSERT_TRUE(write_epson(printer_job::bilevel(8, 1, {b, w, w, b, b, w, w, w}, blackFirst), path).ok);
    const std::vector<PlaneRow> rows = plane_rows(read_file(path));
    ASSERT_EQ(rows.size(), 4u);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(rows[size_t(j)].colour, kColourOfPlane[j]);
      // The pattern b w w b b w w w reads as the bits 10011000, which is 98 in hexadecimal. The
      // three colour planes are still sent, filled with zero.
      EXPECT_EQ(rows[size_t(j)].data, Bytes({uint8_t(j == 3 ? 0x98 : 0x00)})) << "plane " << j;
    }
  }
}

TEST(EpsonWrite, RefusesOtherOptionValuesBeforeAnyOutput) {
  ScratchDir dir;
  // 5 is no multiple of ten, 40 lies past the largest form, 30, and -10 is negative.
  for (const int32_t option : {5, 40, -10}) {
    const std::string path = dir.file("job.prn");
    const printer_job::Written written = write_epson(printer_job::ink(2, 1, {8, 1}), path, option);
    EXPECT_FALSE(written.ok) << option;
    EXPECT_EQ(written.message, "Unknown Epson Stylus compression type.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(EpsonWrite, RefusesPagesBeyondSixteenBitPositions) {
  ScratchDir dir;
  Image image = printer_job::ink(2, 1, {8, 1});
  // With the single row of the image the page would be 65536 long, one more than the two length
  // bytes can hold.
  image.offsetY = 65535;
  const printer_job::Written written = write_epson(image, dir.file("job.prn"));
  EXPECT_FALSE(written.ok);
  EXPECT_NE(written.message.find("16 bits"), std::string::npos) << written.message;
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.prn")));
}

// Row 4y + j of what escp2topbm makes is plane j (cyan, magenta, yellow,
// black) of image row y.
void expect_planes(const Pnm& planes, const Image& image, const std::vector<uint8_t>& inkOf) {
  // inkOf turns a pixel value into its mask of inks, so that images with masks as pixels and
  // images with palette indexes share this check. It must have an entry for every value in the
  // image. Plane 3 of row 1, for example, is row 7 of the bitmap, and a sample there is 1 where
  // bit 3 of the mask is set.
  ASSERT_TRUE(planes.ok);
  ASSERT_EQ(planes.width, image.width);
  ASSERT_EQ(planes.height, 4 * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int j = 0; j < 4; ++j) {
      for (int x = 0; x < image.width; ++x) {
        const uint8_t ink = inkOf[image.pixels[size_t(y) * size_t(image.width) + size_t(x)]];
        ASSERT_EQ(planes.samples[size_t(4 * y + j) * size_t(image.width) + size_t(x)], (ink >> j) & 1)
            << "row " << y << " plane " << j << " pixel " << x;
      }
    }
  }
}

TEST(EpsonWrite, NetpbmReadsThePlanesOfEveryRow) {
  REQUIRE_TOOLS("escp2topbm");
  ScratchDir dir;
  Image image = printer_job::ink(45, 6, module_test::pattern_bytes(45 * 6, 3));
  // The pattern bytes use all eight bits, but a pixel has four inks.
  for (uint8_t& p : image.pixels) p &= 15;
  // Long blank runs, so that rows are sent compressed as well as not.
  for (size_t i = 45; i < 180; ++i) image.pixels[i] = 0;
  const std::string path = dir.file("job.prn");
  ASSERT_TRUE(write_epson(image, path).ok);
  // Both counts must be above zero, or netpbm would have been tried on one of the two row forms
  // alone.
  int compressed = 0, plain = 0;
  for (const PlaneRow& row : plane_rows(read_file(path))) (row.compressed ? compressed : plain)++;
  EXPECT_GT(compressed, 0);
  EXPECT_GT(plain, 0);
  ASSERT_EQ(run("escp2topbm " + path + " > " + dir.file("planes.pbm") + " 2>/dev/null"), 0);
  // The pixels are ink masks already, so each value maps to itself.
  std::vector<uint8_t> identity(256);
  for (int v = 0; v < 256; ++v) identity[size_t(v)] = uint8_t(v);
  expect_planes(parse_pnm(read_file(dir.file("planes.pbm"))), image, identity);
}

// A PBM through the program: black and white output, on the black plane.
TEST(EpsonWrite, ProgramPrintsABitmapInBlack) {
  REQUIRE_TOOLS("pbmtext", "escp2topbm");
  ScratchDir dir;
  ASSERT_EQ(run("pbmtext -builtin fixed Ep > " + dir.file("in.pbm") + " 2>/dev/null"), 0);
  const cli_test::Outcome outcome = cli_test::run_program(dir, dir.path(), "-o in.pbm --K job.prn");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("only allows b&w"), std::string::npos);
  ASSERT_EQ(run("escp2topbm " + dir.file("job.prn") + " > " + dir.file("planes.pbm") + " 2>/dev/null"), 0);
  const Pnm bitmap = parse_pnm(read_file(dir.file("in.pbm")));
  ASSERT_TRUE(bitmap.ok);
  // A PBM sample of 1 is black. The table passed below maps it to 8, the black bit, and 0 to no
  // ink, so the three colour planes are expected to be empty.
  Image image = printer_job::ink(bitmap.width, bitmap.height, Bytes(bitmap.samples.begin(), bitmap.samples.end()));
  expect_planes(parse_pnm(read_file(dir.file("planes.pbm"))), image, std::vector<uint8_t>{0, 8});
}

// ---- Reader ------------------------------------------------------------------------

TEST(EpsonRead, DescribesOurJobsAndRefusesTheirRows) {
  ScratchDir dir;
  // The density read back is the one printed, not the one asked for: 72 is written with unit 20,
  // and 3600 / 20 gives 180. The last case has no ink at all and must still be described as a
  // colour job.
  const struct {
    int32_t xres;
    Bytes pixels;
    int32_t dpi, colours;
  } cases[] = {
      {360, {1, 2, 4, 8, 0, 15}, 360, 8},
      {72, {8, 8, 0, 0, 8, 0}, 180, 8},  // every plane names its colour, cyan too
      {720, {0, 0, 0, 0, 0, 0}, 720, 8},
  };
  for (const auto& c : cases) {
    Image image = printer_job::ink(3, 2, c.pixels);
    image.xres = image.yres = c.xres;
    // The height is the distance from the first vertical position to the last, here 6 - 4 = 2, so
    // the offset must not be counted as rows.
    image.offsetY = 4;
    const std::string path = dir.file("job.prn");
    ASSERT_TRUE(write_epson(image, path).ok);
    EXPECT_TRUE(epson_identify(path.c_str()));
    // Passing false asks for the description alone, which succeeds; the call at the end of the
    // loop also asks for the rows and gets the refusal.
    const printer_job::ReadBack back = printer_job::read_job(epsonModule, path, false);
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.colours, c.colours);
    EXPECT_EQ(back.xres, c.dpi);
    EXPECT_EQ(back.yres, c.dpi);
    EXPECT_EQ(printer_job::read_job(epsonModule, path).message, "Reading Epson Stylus files is not yet supported.\n");
  }
}

TEST(EpsonRead, ColoursAndResolutionOfHandMadeStreams) {
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  // Only black plane rows, and a unit byte of 0.
  write_file(path, hex("1b40 1b28550100 00 1b28560200 0000 1b7200 1b5c0000 1b2e00 0a0a 01 0900 ff80 0d"
                       "1b28560200 0500 0c"));
  // The width of 9 is the dot count of the raster command. The height of 5 comes from the last
  // vertical position, although a single row was sent. A unit of 0 must give resolution 0 and not
  // a division by zero, and a job with black planes alone has two colours, white at index 0.
  const printer_job::ReadBack back = printer_job::read_job(epsonModule, path, false);
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.width, 9);
  EXPECT_EQ(back.height, 5);
  EXPECT_EQ(back.colours, 2);
  EXPECT_EQ(back.xres, 0);
  EXPECT_EQ(back.entry(0), Bytes({255, 255, 255}));
  EXPECT_EQ(back.entry(1), Bytes({0, 0, 0}));
}

TEST(EpsonRead, RefusesWhatTheWalkDoesNotKnow) {
  const std::string kReadError = "Error reading Epson Stylus file.";
  // Most streams are complete up to the one thing that is wrong. In the "oops" case FE 00 unpacks
  // to 257 - 254 = 3 bytes where 8 dots hold one. In the case after it two rows of 16 dots need
  // four bytes and the stream ends after one. A command letter that cannot be printed, such as 01,
  // is shown as a question mark.
  const struct {
    const char* stream;
    std::string message;
  } cases[] = {
      {"1b40 58", "unexpected char (58)\n"},
      {"1b40 1b5a", "Z  : Unexpected command (5a)\n"},
      {"1b40 1b01", "?  : Unexpected command (01)\n"},
      {"1b40 1b285a", "(Z : Unexpected command (5a)\n"},
      {"1b40 1b28560200 0000 1b2e00 0a0a 01 0800 ff 0a", "expected c/r not found (0a)\n"},
      {"1b40 1b28560200 0000 1b2e01 0a0a 01 0800 fe00 0d", "oops\n"},
      {"1b40 1b28560200 0000 1b2e00 0a0a 02 1000 ff", kReadError},
      {"1b40 1b2e00 0a0a 01 0800 ff 0d", kReadError},  // no vertical position
      {"1b40 1b2856", kReadError},
  };
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  for (const auto& c : cases) {
    write_file(path, hex(c.stream));
    const printer_job::ReadBack back = printer_job::read_job(epsonModule, path, false);
    EXPECT_FALSE(back.ok) << c.stream;
    // Only the start of the message is compared, so text that follows the expected part does not
    // matter.
    EXPECT_EQ(back.message.substr(0, c.message.size()), c.message) << c.stream;
  }
}

// netpbm's stream begins with ESC "(G", so it is not taken for a job;
// forced, the walk stops at its ESC "+" with the walk's text, and the run
// ends with status 255, nothing on standard output and no output file.
TEST(EpsonRead, NetpbmStreamForcedEndsTheRun) {
  REQUIRE_TOOLS("pbmmake", "pbmtoescp2");
  ScratchDir dir;
  ASSERT_EQ(run("pbmmake -black 10 3 | pbmtoescp2 > " + dir.file("netpbm.prn") + " 2>/dev/null"), 0);
  EXPECT_FALSE(epson_identify(dir.file("netpbm.prn").c_str()));
  const cli_test::Outcome outcome = cli_test::run_program(dir, dir.path(), "-o -k -= 72 netpbm.prn out.pbm");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(outcome.out, "");
  // The comparison is made at the end of the error text, so notices printed before the walk starts
  // do not disturb it.
  EXPECT_TRUE(outcome.err.ends_with("+  : Unexpected command (2b)\n")) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pbm")));
}

}  // namespace
