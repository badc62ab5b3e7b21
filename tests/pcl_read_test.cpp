// The PCL reader: jobs that netpbm's pbmtolj (every compression it has),
// ImageMagick and Ghostscript's laserjet and ljet4 devices write, read as
// those tools' own renderings show them; hand-made jobs for the commands
// the reader follows, its page count and its failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/print/pcl.h"
#include "module_test_support.h"
#include "pcl_test_support.h"
#include "pending.h"

using namespace module_test;
using namespace pcl_test;

namespace {

// Feeds print jobs to the PCL reader and compares the page it returns with a bitmap known from
// elsewhere. Jobs come from outside tools, whose own output gives the expected picture, or are put
// together from escape sequences, with the expected rows drawn as text. A test writes the job to
// the scratch folder, reads one page by number, then checks the result, the image and the
// resolution, or the pending state and message on failure. That pending message is shared by the
// whole program, so it is cleared before and after each test.
class PclRead : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  void TearDown() override { clear_pending_message(); }
  // Writes the bytes under the name and returns the path. Loops reuse one name, so a case replaces
  // the file of the case before it and must be read before the next is made.
  std::string job(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    write_text(path, bytes);
    return path;
  }
  ScratchDir dir;
};

// ---- Jobs of the outside tools -------------------------------------------------

// 77 columns with black in the last one: the tools send whole bytes, so the
// image comes back padded white to 80, as pnmpad pads it.  pbmtolj sends a
// blank row as an empty row in mode 0 and codes the next delta row against
// the row before it, as if the empty row left the seed row alone, where a
// printer (and ImageMagick, and our writer) start again from white: its
// fixture has no blank rows.
TEST_F(PclRead, JobsOfNetpbmAndImageMagickReadAsTheirSource) {
  REQUIRE_TOOLS("pbmtolj", "pnmpad", kImageMagick);
  struct Case {
    // The command reads a PBM on standard input and writes PCL to standard output. blankRows says
    // whether the source may contain blank rows, and resolution is what the reader should report;
    // the ImageMagick command names none, and 75 is expected.
    const char* command;
    bool blankRows;
    int32_t resolution;
  } cases[] = {
      {"pbmtolj -resolution 150", true, 150},
      {"pbmtolj -resolution 150 -packbits", true, 150},
      {"pbmtolj -resolution 150 -delta", false, 150},
      {"pbmtolj -resolution 150 -compress", false, 150},  // modes 2 and 3 by the row
      {"/usr/bin/convert pbm:- pcl:-", true, 75},        // mode 3, ESC "*r3F", ESC "*b0Y"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // 77 columns need 10 bytes, which hold 80 pixels, hence the 3 columns of padding below.
    const Bitmap source = pattern_bitmap(77, 40, 5, c.blankRows);
    write_file(dir.file("in.pbm"), pbm_file(source));
    ASSERT_EQ(run("pnmpad -white -right 3 " + dir.file("in.pbm") + " > " + dir.file("padded.pbm") + " 2>/dev/null"),
              0);
    const Bitmap expected = bitmap_of_pbm(dir.file("padded.pbm"));
    // Checks the fixture itself: netpbm's padding and the test's own must agree before the reader
    // is measured against either.
    ASSERT_EQ(expected, padded(source, 3));
    const std::string path = dir.file("job.pcl");
    ASSERT_EQ(run(std::string(c.command) + " < " + dir.file("in.pbm") + " > " + path + " 2>/dev/null"), 0);
    EXPECT_EQ(pcl_identify(path.c_str()), 1);
    const Page page = read_page(path);
    ASSERT_EQ(page.result, 1) << page.message;
    EXPECT_EQ(page.image, expected);
    EXPECT_EQ(page.colours, 2);
    // Index 0 is white and index 1 black, the same sense as the bits of a PBM, so the image can be
    // compared without inverting it.
    EXPECT_EQ((Bytes{page.palette, page.palette + 6}), (Bytes{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(page.xres, c.resolution);
    EXPECT_EQ(page.yres, c.resolution);
  }
}

// Two pages drawn well inside the printable area, so that the devices'
// margins cut nothing: each page's black pixels are those of Ghostscript's
// own rendering of it.
TEST_F(PclRead, TwoPageJobsOfGhostscript) {
  REQUIRE_TOOLS("gs");
  write_text(dir.file("two.ps"),
             "%!PS\n<< /PageSize [144 216] >> setpagedevice\n"
             "newpath 40 60 moveto 100 60 lineto 100 150 lineto closepath fill showpage\n"
             "newpath 50 70 moveto 90 70 lineto 90 120 lineto 50 120 lineto closepath fill\n"
             "newpath 60 140 moveto 70 140 lineto 70 150 lineto 60 150 lineto closepath fill showpage\n");
  // The resolution is shared by the renderings and the jobs. At 150 dpi the 144 x 216 point page
  // is 300 x 450 pixels, and the shapes can be compared pixel for pixel.
  const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r150 ";
  // Ghostscript puts the page number in place of %d, giving page1.pbm and page2.pbm.
  ASSERT_EQ(run(gs + "-sDEVICE=pbmraw -o " + dir.file("page%d.pbm") + " " + dir.file("two.ps") + " 2>/dev/null"), 0);
  const Bitmap rendered[2] = {black_box(bitmap_of_pbm(dir.file("page1.pbm"))),
                              black_box(bitmap_of_pbm(dir.file("page2.pbm")))};
  // Without this check, a blank rendering could match a blank page from the reader and the test
  // would prove nothing.
  ASSERT_GT(rendered[0].height, 0);
  ASSERT_GT(rendered[1].height, 0);
  for (const char* device : {"laserjet", "ljet4"}) {
    SCOPED_TRACE(device);
    const std::string path = dir.file(std::string(device) + ".pcl");
    ASSERT_EQ(run(gs + "-sDEVICE=" + device + " -o " + path + " " + dir.file("two.ps") + " 2>/dev/null"), 0);
    EXPECT_EQ(pcl_identify(path.c_str()), 1);
    for (int32_t pageNumber : {1, 2}) {
      SCOPED_TRACE(pageNumber);
      const Page page = read_page(path, pageNumber);
      ASSERT_EQ(page.result, 1) << page.message;
      EXPECT_EQ(page.xres, 150);
      // Only the boxes around the black pixels are compared, so where a device places the drawing
      // on its page does not affect the result.
      EXPECT_EQ(black_box(page.image), rendered[pageNumber - 1]);
    }
    // Asking for a page past the end makes the reader count the pages, and the message carries
    // that count. The state differs from an ordinary error so that callers can tell the two apart.
    const Page third = read_page(path, 3);
    EXPECT_EQ(third.state, PendingPagePastEnd);
    EXPECT_EQ(third.message, "The HP PCL file you are reading only contains 2 page(s).\n");
  }
}

// ---- Hand-made jobs ------------------------------------------------------------------

TEST_F(PclRead, IdentifiesPclButNotHpglStreams) {
  // An opening reset is enough on its own, but not when a universal exit and PJL follow it. After
  // PJL, the language named by ENTER LANGUAGE decides. The last case has the right letters with no
  // escape before them.
  struct Case {
    const char* what;
    std::string head;
    int pcl;
  } cases[] = {
      {"reset", esc("E") + esc("*t75R"), 1},
      {"reset alone", esc("E"), 1},
      {"reset then universal exit", esc("E") + esc("%-12345X") + "@PJL", 0},
      {"macro control", esc("&f0S"), 1},
      {"raster end", esc("*rB") + esc("E"), 1},
      {"PJL entering PCL", esc("%-12345X@PJL ENTER LANGUAGE=PCL\r\n"), 1},
      {"PJL entering HP-GL/2", esc("%-12345X@PJL ENTER LANGUAGE=HPGL2\r\n"), 0},
      {"text", "E*rB", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcl_identify(job("id.pcl", c.head).c_str()), c.pcl) << c.what;
  }
}

TEST_F(PclRead, FollowsCursorResolutionOrientationAndFills) {
  // The reset opens and usually closes a job; the start command begins raster graphics at the
  // cursor.
  const std::string reset = esc("E"), start = esc("*r1A");
  // Cursor positions count in units of the base resolution, 300 to the inch unless PJL or a first
  // raster resolution of 600 changes it. At 75 dpi, 8Y is 8 x 75 / 300 = row 2; with a base of 600
  // at 150 dpi, 8Y is again row 2. The rows above it come out white.
  struct Case {
    const char* what;
    // A lower-case letter ends one field and keeps the sequence open, so "*b0m1W" sets mode 0 and
    // then sends one byte. The byte count in a W command must match the data after it, or the
    // reader takes data for commands.
    std::string bytes;
    // Once raster data has begun, a new raster resolution has no effect, so the combined case
    // still expects 75 after its "*t150R".
    int32_t resolution;
    // '#' is black and '.' white. In the fill case, 40x8Y is column 10, row 2, and 32 x 8 units
    // are 8 x 2 pixels; the white fill then clears columns 12 and 13. In decipoints, 720 to the
    // inch, 72 x 24 is 15 x 5 pixels at 150 dpi. An empty list marks the case checked by its size.
    std::vector<std::string> rows;
  } cases[] = {
      {"no resolution command: 75 dpi, positions in 1/300 inch",
       reset + esc("*p8Y") + start + esc("*b1W") + "\xC0" + esc("*rB") + reset,
       75, {"........", "........", "##......"}},
      {"PJL at 600: positions in 1/600 inch",
       esc("%-12345X@PJL\r\n@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE=PCL\r\n") + reset + esc("*t150R") +
           esc("*p8Y") + start + esc("*b1W") + "\x80" + esc("*rB") + reset,
       150, {"........", "........", "#......."}},
      {"a first raster resolution of 600 makes the base 600",
       reset + esc("*t600R") + esc("*p5200Y") + start + esc("*b1W") + "\x01" + reset,
       600, {}},
      {"a raster on row 0 only is a one-row image",
       reset + start + esc("*b1W") + "\xFF" + esc("*rB") + reset, 75, {"########"}},
      {"an empty row and skipped rows are white",
       reset + start + esc("*b1W") + "\x80" + esc("*b0W") + esc("*b5Y") + esc("*b1W") + "\x01" + reset,
       75, {"#.......", "........", "........", "........", "........", "........", "........", ".......#"}},
      {"a job cut inside an escape ends there",
       reset + start + esc("*b1W") + "\xF0" + esc("*b1"), 75, {"####...."}},
      {"combined fields and a later raster resolution ignored",
       reset + esc("*t75R") + esc("*r0a0A") + esc("*b0m1W") + "\xAA" + esc("*t150R") + esc("*b1W") + "\x55" + reset,
       75, {"#.#.#.#.", ".#.#.#.#"}},
      {"landscape without presentation mode: rows go up and come bottom-up",
       reset + esc("&l1O") + esc("*p8X") + start + esc("*b1W") + "\x80" + esc("*b1W") + "\x40" + esc("*b1W") +
           "\x20" + reset,
       75, {"#.......", ".#......", "..#....."}},
      {"landscape with presentation mode 0 keeps rows in order",
       reset + esc("&l1O") + esc("*r0F") + start + esc("*b1W") + "\x80" + esc("*b1W") + "\x40" + reset,
       75, {"#.......", ".#......"}},
      {"fills in raster pixels at 75 dpi, a white fill over a black one",
       reset + esc("*p40x8Y") + esc("*c32a8b0P") + esc("*p48X") + esc("*c8a8b1P") + reset,
       75, {"..................", "..................", "..........##..####", "..........##..####"}},
      {"fill sizes in decipoints at a base of 600",
       esc("%-12345X@PJL SET RESOLUTION=600\r\n") + reset + esc("*t150R") + esc("*c72h24v0P") + reset,
       150, {"###############", "###############", "###############", "###############", "###############"}},
      {"raster left column from the cursor",
       reset + esc("*p16X") + start + esc("*b1W") + "\x81" + reset, 75, {"....#......#"}},
      {"font data skipped whole",
       reset + esc("(s3W") + "\x0C\x1b*" + start + esc("*b1W") + "\x80" + reset, 75, {"#......."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Page page = read_page(job("hand.pcl", c.bytes));
    ASSERT_EQ(page.result, 1) << page.message;
    EXPECT_EQ(page.xres, c.resolution);
    // Drawing this page as text would take 5201 rows. With base and raster both at 600, 5200Y is
    // row 5200, making the height 5201, and the byte 0x01 blackens the last pixel of the last row.
    if (c.rows.empty()) {
      EXPECT_EQ(page.image.width, 8);
      EXPECT_EQ(page.image.height, 5201);
      EXPECT_EQ(page.image.pixels.back(), 1);
    } else {
      EXPECT_EQ(page.image, bitmap_of(c.rows));
    }
  }
}

TEST_F(PclRead, PagesEndAtFormFeedsAndAtAFinalReset) {
  const std::string reset = esc("E"), start = esc("*r1A");
  // The second page has no form feed of its own, and starts at the top of
  // its page whatever the cursor did on the first.
  const std::string path = job("pages.pcl", reset + esc("*p40Y") + start + esc("*b1W") + "\x80" + esc("*rB") +
                                                "\x0C" + start + esc("*b1W") + "\x40" + esc("*rB") + reset);
  // The same file is opened afresh for each page number, so finding page 2 means passing over page
  // 1 from the start.
  const Page first = read_page(path, 1), second = read_page(path, 2), third = read_page(path, 3);
  ASSERT_EQ(first.result, 1) << first.message;
  EXPECT_EQ(first.image.height, 11);
  ASSERT_EQ(second.result, 1) << second.message;
  // A height of one row shows that the first page's cursor position was not carried over.
  EXPECT_EQ(second.image, bitmap_of({".#......"}));
  EXPECT_EQ(third.state, PendingPagePastEnd);
  EXPECT_EQ(third.message, "The HP PCL file you are reading only contains 2 page(s).\n");

  // This job has no form feed, so the closing reset ends its single page. That reset must not
  // count as a second page.
  const Page past = read_page(job("one.pcl", reset + start + esc("*b1W") + "\x80" + reset), 2);
  EXPECT_EQ(past.state, PendingPagePastEnd);
  EXPECT_EQ(past.message, "The HP PCL file you are reading only contains 1 page(s).\n");
}

TEST_F(PclRead, DamagedAndUnreadableJobsFailCleanly) {
  const std::string reset = esc("E"), start = esc("*r1A");
  // Left open after the equals sign; the cases add the number and the line end.
  const std::string pjl = esc("%-12345X@PJL\r\n@PJL SET RESOLUTION=");
  // Mode 2 is PackBits, where 0x81 repeats the next byte 128 times. The 130 bytes sent therefore
  // unpack to 8320 bytes, a row of 66560 pixels, which can be known only while decoding.
  std::string longRow = reset + esc("*b2M") + start + esc("*b130W");
  for (int i = 0; i < 65; ++i) longRow += "\x81\xFF";  // 65 x 128 bytes
  // Each fill covers a page 65000 pixels wide and 5100 rows high.
  std::string manyFills = reset + esc("*p0x0Y") + esc("*c260000a20400B");
  // The size set above stays in force, so each short command fills the same 331,500,000 pixels
  // again, about 1.3 thousand million in the four. One such fill fits within the page limits; it
  // is the total that must be refused.
  for (int i = 0; i < 4; ++i) manyFills += esc("*c0P");
  // The number in brackets is the code of the unexpected character: 81 is 'Q' and 114 is 'r'. A
  // job with no raster gets a state of its own. The landscape case starts at row 0, and since rows
  // go up there, its second row would land above the page.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // the start of it
    int state;
  } cases[] = {
      {"bad raster data terminator", reset + start + esc("*b1Q"),
       "Unexpected character in PCL File (81) in block type 2\n", PendingError},
      {"bad raster control terminator", reset + esc("*r1Q"),
       "Unexpected character in PCL File (81) in block type 1\n", PendingError},
      {"bad resolution terminator", reset + esc("*t75r") + esc("*b1W") + "\x80",
       "Unexpected character in PCL File (114) in block type 3\n", PendingError},
      {"compression mode 5", reset + esc("*b5M"), "Can't read type 5 compressed PCL files (yet)\n", PendingError},
      {"no raster", reset + esc("&l0O") + "text" + reset, "Input HP PCL file contains no raster image data\n",
       PendingNoRasterData},
      {"data cut short", reset + start + esc("*b10W") + "\xFF\xFF", "Error reading HP PCL file", PendingError},
      {"PJL resolution 360", pjl + "360\r\n" + reset + start + esc("*b1W") + "\x80", "Error reading HP PCL file",
       PendingError},
      {"PJL resolution 3600", pjl + "3600\r\n" + reset + start + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"PJL resolution 0", pjl + "0\r\n" + reset + start + esc("*b1W") + "\x80", "Error reading HP PCL file",
       PendingError},
      {"raster resolution above the base", reset + esc("*t1200R") + start + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"a resolution too long for an int", reset + esc("*t99999999999R") + start + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"a row below the row table", reset + esc("*p99999999999Y") + start + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"a row above the page", reset + esc("&l1O") + start + esc("*b1W") + "\x80" + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"raster beyond the widest image", reset + esc("*p262200X") + start + esc("*b1W") + "\x80",
       "Error reading HP PCL file", PendingError},
      {"a row longer than the widest image", longRow, "Error reading HP PCL file", PendingError},
      {"fills that would take too long to draw", manyFills, "Error reading HP PCL file", PendingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Page page = read_page(job("bad.pcl", c.bytes));
    EXPECT_EQ(page.result, 0);
    EXPECT_EQ(page.state, c.state);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(page.message.rfind(c.message, 0), 0u) << page.message;
  }
  // A file that cannot be opened must give the same message as one with bad contents.
  const Page missing = read_page(dir.file("missing.pcl"));
  EXPECT_EQ(missing.message.rfind("Error reading HP PCL file", 0), 0u) << missing.message;
}

TEST_F(PclRead, ValueFields) {
  // A fraction is read past and dropped, so 12.75 is 12. A minus sign is reported apart from the
  // value, which stays positive: "-7Y" gives 7. A field without digits is 0, and one too large
  // stops at INT32_MAX instead of wrapping. When input ends before a letter, the terminator is
  // EOF.
  struct Case {
    const char* text;
    int32_t value;
    int sign;
    int terminator;
  } cases[] = {
      {"123X", 123, pcl::SignAbsolute, 'X'},  {"12.75v", 12, pcl::SignAbsolute, 'v'},
      {"+20y", 20, pcl::SignForward, 'y'},    {"-7Y", 7, pcl::SignBackward, 'Y'},
      {"A", 0, pcl::SignAbsolute, 'A'},       {"99999999999W", INT32_MAX, pcl::SignAbsolute, 'W'},
      {"42", 42, pcl::SignAbsolute, EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // fmemopen wants a writable buffer, hence the copy. The size leaves out the closing zero byte,
    // so "42" meets end of file straight after its digits.
    std::string text = c.text;
    FILE* in = fmemopen(text.data(), text.size(), "rb");
    ASSERT_NE(in, nullptr);
    // The starting values match none of the expected ones, so a sign or terminator the function
    // failed to set would show.
    int sign = -1, terminator = 0;
    EXPECT_EQ(pcl_read_number(in, &sign, &terminator), c.value);
    EXPECT_EQ(sign, c.sign);
    EXPECT_EQ(terminator, c.terminator);
    std::fclose(in);
  }
}

}  // namespace
