// Calcomp reader: Ghostscript's ccr pages against the rows in the file,
// every layout and word width of the writer read back, hand-made files for
// what the writer never makes, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "calcomp_test_support.h"
#include "cli_test_support.h"

namespace {

using namespace calcomp_test;
using module_test::run;
using module_test::write_text;

// Deterministic pixels below `values`, with a blank stretch.
Bytes some_pixels(size_t count, unsigned values, uint32_t seed) {
  // Pixels 22 to 32 of every 55 are zero. The state steps on for those too, so a value depends
  // only on the seed and its position.
  Bytes pixels(count);
  uint32_t state = seed;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    pixels[i] = (i / 11) % 5 == 2 ? 0 : uint8_t((state >> 16) % values);
  }
  return pixels;
}

// ---- Ghostscript's ccr device ----------------------------------------------------

// The pixels of an STX file as its rows state them, plane j giving the
// ink bit of mask 1 << j; also the widest row and the row count.
struct StxRows {
  int32_t width = 0, height = 0;
  std::vector<Bytes> planes;  // each plane's rows, one byte a pixel, 0 or 1
  std::vector<int32_t> planeRows;
};

// Collects the rows of each plane first and sizes the planes afterwards, as the widest row and the
// tallest plane are known only at the end. The scan starts after the first byte and stops at 0x04;
// 0x0C opens the next plane, 0x0A is an empty row, and ESC K carries a 16-bit byte count, high
// byte first, then that many bytes.
StxRows parse_stx(const Bytes& file) {
  StxRows out;
  std::vector<std::vector<Bytes>> rows(1);
  for (size_t i = 1; i < file.size() && file[i] != 0x04;) {
    if (file[i] == 0x0C) {
      rows.emplace_back();
      ++i;
    } else if (file[i] == 0x0A) {
      rows.back().emplace_back();
      ++i;
    } else {
      EXPECT_TRUE(file[i] == 0x1B && file[i + 1] == 'K') << "ccr writes only ESC K rows, at " << i;
      const size_t n = file[i + 2] * 256u + file[i + 3];
      rows.back().emplace_back(file.begin() + long(i + 4), file.begin() + long(i + 4 + n));
      out.width = std::max(out.width, int32_t(8 * n));
      i += 4 + n;
    }
  }
  for (const auto& plane : rows) out.height = std::max(out.height, int32_t(plane.size()));
  for (const auto& plane : rows) {
    // Starting from 0 makes the ends of short rows, and rows that a plane lacks, count as no ink.
    Bytes pixels(size_t(out.width) * out.height, 0);
    for (size_t y = 0; y < plane.size(); ++y) {
      for (size_t b = 0; b < plane[y].size(); ++b) {
        // The top bit is the leftmost pixel: 0x80 sets only k = 0.
        for (int k = 0; k < 8; ++k) pixels[y * out.width + 8 * b + k] = (plane[y][b] >> (7 - k)) & 1;
      }
    }
    out.planes.push_back(pixels);
    out.planeRows.push_back(int32_t(plane.size()));
  }
  return out;
}

TEST(CalcompGhostscript, CcrPagesReadWithTheInkOfTheirRows) {
  REQUIRE_TOOLS("gs");
  ScratchDir dir;
  const struct {
    const char* rgb;
    uint8_t index;  // 1 cyan, 2 magenta, 4 yellow ink
  } cases[] = {{"1 0 1", 2}, {"1 1 0", 4}, {"0 1 1", 1}, {"0 0 0", 7}};
  // Black is expected as 7, not 8: the file has three planes, so black is all three inks on top of
  // each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rgb);
    write_text(dir.file("fill.ps"), std::string(c.rgb) + " setrgbcolor clippath fill showpage\n");
    ASSERT_EQ(run("cd " + dir.path() + " && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ccr -r10 -sPAPERSIZE=a4 "
                  "-sOutputFile=page.crf fill.ps"),
              0);
    const std::string page = dir.file("page.crf");
    EXPECT_TRUE(calcomp_identify(page.c_str()));
    const StxRows rows = parse_stx(read_file(page));
    ASSERT_EQ(rows.planes.size(), 3u) << "yellow, magenta and cyan planes";
    // A4 is 842 points high; at 10 dots an inch that is 116.9, so 117 rows.
    ASSERT_EQ(rows.height, 117);
    const Read r = read_calcomp(page);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.colours, 8);
    EXPECT_EQ(r.width, rows.width);
    EXPECT_EQ(r.height, 117);
    size_t inked = 0;
    for (size_t i = 0; i < r.pixels.size(); ++i) {
      // The planes come as yellow, magenta, cyan, while the index has these inks as 4, 2 and 1.
      const uint8_t expected = uint8_t(rows.planes[0][i] * 4 + rows.planes[1][i] * 2 + rows.planes[2][i]);
      ASSERT_EQ(r.pixels[i], expected) << "pixel " << i;
      if (expected != 0) {
        ASSERT_EQ(expected, c.index);
        ++inked;
      }
    }
    // Without this, a page without ink that is read as blank would pass the loop above.
    EXPECT_GT(inked, r.pixels.size() / 4);
    // Index 2 is magenta: no green.
    EXPECT_EQ(r.palette[3 * 2], 255);
    EXPECT_EQ(r.palette[3 * 2 + 1], 0);
    EXPECT_EQ(r.palette[3 * 2 + 2], 255);
  }
}

// ---- Our files read back -------------------------------------------------------------

struct Layout {
  int32_t type;
  // With margins, 64 blank pixels come before the image on the left: the writer puts eight zero
  // bytes ahead of each inked row.
  bool stx, margins;
};

const Layout kLayouts[] = {{0, true, false},  {1, true, false},  {2, true, false},  {12, true, false},
                           {22, true, true},  {21, true, true},  {6, false, false}, {7, false, false},
                           {8, false, false}, {16, false, false}, {26, false, false}, {37, false, false},
                           {46, false, false}, {47, false, false}, {48, false, false}};

// The ink a pixel has on the page: the ink bits, or 1 where a bilevel
// image has its black entry.
uint8_t page_ink(const Image& image, uint8_t pixel) {
  if (image.colours != 2) return pixel & 15;
  // A palette with black first flips the index, so pixel 0 becomes ink 1; with white first the
  // index is the ink already.
  return uint8_t((pixel ^ (image.palette[0] == 0 ? 1 : 0)) & 1);
}

// Compares the whole page, not only the image: what lies to the left, above and in the padding on
// the right must have no ink. The expected height can depend on the last inked row, so that is
// found first.
void expect_read_back(const Layout& layout, const Image& image, const Read& r) {
  const int32_t left = image.offsetX + (layout.margins ? 64 : 0), top = image.offsetY;
  // With ink in rows 0 to 3 of 7 and a top offset of 2, a CCRF file gives 2 + 4 rows and an STX
  // file 2 + 7. Starting at -1 makes an image without ink count 0 rows.
  int32_t lastInk = -1, rightmostInk = -1;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (page_ink(image, image.pixels[size_t(y) * image.width + x]) == 0) continue;
      lastInk = y;
      rightmostInk = std::max(rightmostInk, x);
    }
  }
  // Blank rows after the last ink are not written in the CCRF layout, nor
  // blank bytes at the ends of STX rows.
  ASSERT_EQ(r.height, top + (layout.stx ? image.height : lastInk + 1));
  // Only a lower bound, as the width read is in whole bytes or words and blank ends may be gone.
  ASSERT_GT(r.width, left + rightmostInk);
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      const int32_t ix = x - left, iy = y - top;
      const bool inImage = ix >= 0 && iy >= 0 && ix < image.width && iy < image.height;
      const uint8_t expected = inImage ? page_ink(image, image.pixels[size_t(iy) * image.width + ix]) : 0;
      ASSERT_EQ(r.at(x, y), expected) << "at " << x << "," << y;
    }
  }
}

TEST(CalcompRoundTrip, EveryLayoutAndWordWidthReadsBackItsInk) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  Image withBlack = ink(37, 9, some_pixels(37 * 9, 16, 1));
  Image withoutBlack = ink(29, 6, some_pixels(29 * 6, 8, 2));
  withoutBlack.offsetX = 5;
  withoutBlack.offsetY = 2;
  Image blankEnd = ink(16, 7, some_pixels(16 * 7, 16, 3));
  std::fill(blankEnd.pixels.begin() + 16 * 4, blankEnd.pixels.end(), 0);
  Image whiteFirst = bilevel(41, 5, some_pixels(41 * 5, 2, 4));
  Image blackFirst = bilevel(41, 5, some_pixels(41 * 5, 2, 5), true);
  Image wide = bilevel(300, 3, some_pixels(900, 2, 6));
  std::fill(wide.pixels.begin(), wide.pixels.begin() + 280, 1);  // long runs
  for (const Layout& layout : kLayouts) {
    for (const Image* image : {&withBlack, &withoutBlack, &blankEnd, &whiteFirst, &blackFirst, &wide}) {
      SCOPED_TRACE("type " + std::to_string(layout.type) + ", " + std::to_string(image->width) + " wide");
      // Written in bands of 4 rows and read in bands of 3, so the band edges do not line up and
      // both sides must carry their state from call to call.
      const Written written = write_calcomp(layout.type, *image, path, 4);
      ASSERT_TRUE(written.ok) << written.message;
      const Read r = read_calcomp(path, 3);
      ASSERT_TRUE(r.ok) << r.message;
      expect_read_back(layout, *image, r);
      const bool stxWithoutBlack = layout.stx && image == &withoutBlack;
      // An STX file without black ink has three planes and reads as 8 colours; a CCRF file of a
      // CMYK image has the black plane either way, so 16.
      EXPECT_EQ(r.colours, image->colours == 2 ? 2 : stxWithoutBlack ? 8 : 16);
      // STX rows come without a resolution. The images here state none either, and for those the
      // writer puts 400 in a CCRF file.
      EXPECT_EQ(r.xres, layout.stx ? 0 : 400);
      if (image->colours == 2) {
        EXPECT_EQ(Bytes(r.palette, r.palette + 6), hex("ff ff ff 00 00 00")) << "black at index 1";
      }
    }
  }
}

// ---- Hand-made files -----------------------------------------------------------------

std::string put(const ScratchDir& dir, const Bytes& bytes) {
  // One name for all cases: each call overwrites the file of the call before, which must have been
  // read by then.
  const std::string path = dir.file("hand.crf");
  write_file(path, bytes);
  return path;
}

// A CCRF head of eight-bit words, `wordsPerRow` words a row.
Bytes ccrf(int wordsPerRow) { return ccrf_text() + hex("02 00 06 08 00 08 08 00 04 00") + Bytes{uint8_t(wordsPerRow)}; }

// In CCRF codes, 81 80 is one literal word 80. A begin command ends in the plane's colour, 04 for
// black and 09 for cyan, so 80 in black and c0 in cyan give pixel 0 the value 8 + 1 and pixel 1
// the value 1. STX planes have no colour byte and go by position, yellow, magenta, cyan, black: 80
// and then c0 give 4 + 2 and 2.
TEST(CalcompRead, ResolutionColoursAndPlanesOfHandMadeFiles) {
  ScratchDir dir;
  const struct {
    const char* what;
    Bytes file;
    // 118 and 59 dots per centimetre times 2.54 are 299.7 and 149.9, rounded to 300 and 150. A
    // file that states no resolution gives 0.
    int32_t width, height, colours, xres, yres;
    // Where blank rows end a row, 81 80 fills half of row 0 and the command for two blank rows
    // closes it; rows 1 and 2 are then blank, and 81 01 81 00 lands in row 3. With the mask 09 a
    // row is its black words followed by its yellow words, hence 8 at pixel 0 and 4 at pixel 1.
    Bytes pixels;
  } cases[] = {
      {"resolution in dots per centimetre", ccrf(1) + hex("00 0b 00 00 00 06 03 02 00 76 00 3b 00 01 00 00 00 81 c0 00 03"), 8, 1,
       2, 300, 150, hex("01 01 00 00 00 00 00 00")},
      {"black and cyan planes", ccrf(1) + hex("00 01 00 00 04 81 80 00 02 00 01 00 00 09 81 c0 00 03"), 8, 1, 16, 0,
       0, hex("09 01 00 00 00 00 00 00")},
      {"two STX planes: yellow and magenta", hex("02 'P' 1b 'K' 00 01 80 0c 1b 'K' 00 01 c0 04"), 8, 1, 8, 0, 0,
       hex("06 02 00 00 00 00 00 00")},
      {"four STX planes", hex("02 'P' 1b 'K' 00 01 80 0c 0a 0c 0a 0c 1b 'K' 00 01 40 04"), 8, 1, 16, 0, 0,
       hex("04 08 00 00 00 00 00 00")},
      {"'L', 'P' and ESC 'O' in mid-stream take no row",
       hex("02 'P' 1b 'K' 00 01 80 'L' 'P' 1b 'O' 00 01 00 02 1b 'L' 00 01 00 40 04"), 8, 2, 2, 0, 0,
       hex("01 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00")},
      {"a plane without a mask: its codes pass, without ink", ccrf(1) + hex("81 ff 81 ff 00 03"), 8, 2, 2, 0, 0,
       Bytes(16, 0)},
      {"a mask of 0", ccrf(1) + hex("00 0b 00 00 00 02 05 00 81 ff 00 05 00 02 00 03"), 8, 2, 2, 0, 0,
       Bytes(16, 0)},
      {"a one-row mask of black and yellow", ccrf(1) + hex("00 0b 00 00 00 02 05 09 81 80 81 40 00 03"), 8, 1, 16,
       0, 0, hex("08 04 00 00 00 00 00 00")},
      // 32-bit words after the width was measured in bytes: only the first
      // eight bits of each word are within the image.
      {"command 8 after command 4", ccrf(1) + hex("00 08 20 00 01 00 00 00 81 80 ff ff ff 00 05 00 01 00 03"), 8, 2, 2, 0, 0,
       hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
      {"blank rows in the middle of a row end it",
       ccrf(2) + hex("00 01 00 00 00 81 80 00 05 00 02 81 01 81 00 00 03"), 16, 4, 2, 0, 0,
       hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") + Bytes(32, 0) +
           hex("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read_calcomp(put(dir, c.file));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.colours, c.colours);
    EXPECT_EQ(r.xres, c.xres);
    EXPECT_EQ(r.yres, c.yres);
    EXPECT_EQ(r.pixels, c.pixels);
    // Skipped for two colours, where index 1 is black and not cyan.
    for (int32_t i = 0; i < c.colours && c.colours > 2; ++i) {
      // Cyan, magenta and yellow ink take away red, green and blue; black all.
      const bool black = i >= 8;
      EXPECT_EQ(r.palette[3 * i], black || (i & 1) ? 0 : 255) << i;
      EXPECT_EQ(r.palette[3 * i + 1], black || (i & 2) ? 0 : 255) << i;
      EXPECT_EQ(r.palette[3 * i + 2], black || (i & 4) ? 0 : 255) << i;
    }
  }
}

TEST(CalcompRead, DamagedFilesEndWithAMessage) {
  ScratchDir dir;
  Bytes planes = ccrf(1);
  const Bytes plane = hex("00 01 00 00 04 81 80");
  // Seven bytes a copy: five begin a black plane and 81 80 codes one row in it. Only their number
  // is at issue, since one copy is also the start of a file that reads well in the test above.
  for (int i = 0; i < 100000; ++i) planes.insert(planes.end(), plane.begin(), plane.end());
  const struct {
    const char* what;
    Bytes file;
    // Looked for as a part of the message. A file may fail at the open or only while its rows are
    // read; read_calcomp gives ok as false for both.
    const char* message;
  } cases[] = {
      {"six-bit transfer", ccrf(1) + hex("81 80 00 06 06 81 80"), "six bit transfer mode not supported\n"},
      {"word width 0", ccrf(1) + hex("00 08 00 81 80"), "Error reading Calcomp file"},
      {"word width 64", ccrf(1) + hex("00 08 40 81 80"), "Error reading Calcomp file"},
      {"100000 planes", planes, "Error reading Calcomp file"},
      {"an end of plane before any plane", ccrf(1) + hex("81 80 00 0b 00 00 00 01 00 81 80"),
       "Error reading Calcomp file"},
      {"ESC 'Z'", hex("02 'P' 1b 'K' 00 01 80 1b 'Z' 04"), "Error reading Calcomp file"},
      {"an unknown byte", hex("02 'P' 1b 'K' 00 01 80 33 04"), "Error reading Calcomp file"},
      {"a fifth STX plane", hex("02 'P' 0a 0c 0a 0c 0a 0c 0a 0c 0a 04"), "Error reading Calcomp file"},
      {"no STX byte", hex("'&&&&CALCOMP DEVICE CONTROL' 0a 'CCRF()' 0a"), "Error reading Calcomp file"},
      {"rows wider than an image may be", hex("02 'P' 1b 'K' 20 00") + Bytes(8192, 1) + hex("04"),
       "Error reading Calcomp file"},
      {"no rows", hex("02 'P' 04"), "contains no raster image data"},
      {"only commands", ccrf(1) + hex("00 02 00 03"), "contains no raster image data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read_calcomp(put(dir, c.file));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

// A file cut short gives the rows before the cut, then a read error; the
// rows after the row that holds the cut are blank.
TEST(CalcompRead, TruncatedFilesDeliverTheRowsBeforeTheCut) {
  ScratchDir dir;
  const Image image = bilevel(40, 12, some_pixels(40 * 12, 2, 9));
  for (int32_t type : {0, 2, 6, 7, 8}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // An STX file ends in one byte, 04, and a CCRF file in six, 00 02 00 03 00 00.
    const size_t trailer = type < 6 ? 1 : 6;
    Image head = image;
    // The same image with 5 rows: its file without the trailer is the start of the whole file, so
    // its length tells where row 5 begins. This works because a bilevel image is a single plane;
    // with more planes the next one would follow there.
    head.height = 5;
    head.pixels.resize(40 * 5);
    ASSERT_TRUE(write_calcomp(type, head, dir.file("head.crf")).ok);
    ASSERT_TRUE(write_calcomp(type, image, dir.file("whole.crf")).ok);
    const size_t rowsEnd = read_file(dir.file("head.crf")).size() - trailer;
    const Bytes whole = read_file(dir.file("whole.crf"));
    // Three bytes on, an STX file stops inside the four-byte head of a row and yields no sixth
    // row, while a CCRF file has a code and part of its data, enough for the row to count.
    for (size_t cut : {rowsEnd, rowsEnd + 3}) {
      const Bytes file(whole.begin(), whole.begin() + long(cut));
      const Read r = read_calcomp(put(dir, file), 1);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.message.find("Error reading Calcomp file"), std::string::npos) << r.message;
      ASSERT_EQ(r.height, cut == rowsEnd || type < 6 ? 5 : 6) << r.message;
      // The fifth row may arrive in the call that reports the error. rowsRead then leaves it out,
      // but its pixels are kept and compared below.
      ASSERT_GE(r.rowsRead, 4);
      for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
          ASSERT_EQ(r.at(x, y), page_ink(image, image.pixels[size_t(y) * 40 + x])) << x << "," << y;
        }
      }
    }
  }
}

// ---- Through the program ---------------------------------------------------------------

class CalcompProgram : public ::testing::Test {
 protected:
  // The program gets this folder as TMP, apart from the images, so that files it leaves behind can
  // be counted.
  void SetUp() override { std::filesystem::create_directory(dir.file("tmp")); }
  cli_test::Outcome korvos2(const std::string& arguments) {
    return cli_test::run_program(dir, dir.path(), "-o " + arguments, "TMP=" + dir.file("tmp"));
  }
  ScratchDir dir;
};

TEST_F(CalcompProgram, ColourImagesGoOutAsInkAndComeBackAsTheirColours) {
  REQUIRE_TOOLS("ppmmake", "pnmcat");
  // Red, green, blue, cyan, magenta, yellow, black and white.
  std::string parts;
  const char* colours[] = {"rgb:ff/00/00", "rgb:00/ff/00", "rgb:00/00/ff", "rgb:00/ff/ff",
                           "rgb:ff/00/ff", "rgb:ff/ff/00", "rgb:00/00/00", "rgb:ff/ff/ff"};
  // Eight patches of 3 pixels make 24, exactly three bytes, so layouts of 8-bit words add nothing
  // on the right.
  for (int i = 0; i < 8; ++i) {
    const std::string part = "c" + std::to_string(i) + ".ppm";
    ASSERT_EQ(run("ppmmake " + std::string(colours[i]) + " 3 4 > " + dir.file(part)), 0);
    parts += " " + dir.file(part);
  }
  ASSERT_EQ(run("pnmcat -lr" + parts + " > " + dir.file("in.ppm")), 0);
  const auto in = test_support::rgb_of_pnm(read_file(dir.file("in.ppm")));
  ASSERT_TRUE(in.ok);
  for (const char* type : {"0", "2", "6", "8", "46"}) {
    SCOPED_TRACE(type);
    const cli_test::Outcome out = korvos2(std::string("--l") + type + " in.ppm out.crf");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(cli_test::contains(out.err, "Switching to 1 bit CMYK output"));
    const cli_test::Outcome back = korvos2("-Q -k out.crf back.ppm");
    ASSERT_EQ(back.status, 0) << back.err;
    const auto image = test_support::rgb_of_pnm(read_file(dir.file("back.ppm")));
    ASSERT_TRUE(image.ok);
    // Rows are whole words: 32-bit words add white on the right.
    ASSERT_EQ(image.width, std::string(type) == "8" ? 32 : in.width);
    ASSERT_EQ(image.height, in.height);
    for (int y = 0; y < in.height; ++y) {
      // Compared row by row, since the image read back may be wider than the input: at 32 pixels
      // its row y starts at byte 96 * y, the input's at 72 * y.
      const auto row = image.rgb.begin() + 3 * y * image.width;
      EXPECT_EQ(Bytes(row, row + 3 * in.width), Bytes(in.rgb.begin() + 3 * y * in.width,
                                                       in.rgb.begin() + 3 * (y + 1) * in.width));
      EXPECT_EQ(Bytes(row + 3 * in.width, row + 3 * image.width), Bytes(3 * (image.width - in.width), 255));
    }
  }
  EXPECT_EQ(cli_test::count_of(korvos2("-x out.crf").err, "Reading Calcomp file"), 1u);
}

TEST_F(CalcompProgram, FailuresExitWith255AndLeaveNothing) {
  REQUIRE_TOOLS("pbmmake");
  ASSERT_EQ(run("pbmmake -gray 20 10 > " + dir.file("in.pbm")), 0);
  write_file(dir.file("bad.crf"), hex("02 'P' 1b 'K' 00 01 80 1b 'Z' 04"));
  write_file(dir.file("six.crf"), ccrf(1) + hex("00 06 06 81 80"));
  write_file(dir.file("old.pbm"), hex("'P4 1 1' 0a 00"));
  const struct {
    // An empty output means that no file is checked for absence: old.pbm exists beforehand and is
    // compared after the loop, and /dev/full is a device.
    std::string arguments, message, output;
  } cases[] = {
      {"--l45 in.pbm out.crf", "unknown compression type", "out.crf"},
      {"--l9 in.pbm out.crf", "unknown compression type", "out.crf"},
      {"-k bad.crf out.pbm", "Error reading Calcomp file", "out.pbm"},
      {"-k six.crf old.pbm", "six bit transfer mode not supported", ""},
      {"--l6 in.pbm /dev/full", "Error writing Calcomp file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const cli_test::Outcome out = korvos2("-Q " + c.arguments);
    EXPECT_EQ(out.status, 255);
    EXPECT_TRUE(cli_test::contains(out.err, c.message)) << out.err;
    if (!c.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)));
    }
    EXPECT_EQ(files_in(dir.file("tmp")), 0) << "no temporary part left";
  }
  EXPECT_EQ(read_file(dir.file("old.pbm")), hex("'P4 1 1' 0a 00")) << "an existing file stays";
}

}  // namespace
