// The PCL writer.  No outside tool here reads PCL, so the bytes of small
// jobs are checked against the layout of the commands (job header,
// resolution, position, row commands in every compression mode, caption,
// page end), and every kind of job is read back through our reader.  The
// program itself: refusals that leave no output, multi-page output and a
// FIFO as the output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "formats/print/pcl.h"
#include "module_settings.h"
#include "module_test_support.h"
#include "pcl_test_support.h"
#include "pending.h"
#include "services.h"

using namespace module_test;
using namespace pcl_test;

namespace {

// Runs the PCL writer on small bitmaps and compares the file it leaves, byte for byte or after
// reading it back, with what the job asked for. A Job holds the options, and write_job hands them
// to the module, partly through global settings that TearDown puts back so that one test can't
// change the bytes of the next. The layout tests take the bytes from written(), and the round
// trips take a bitmap from read_page. Errors arrive as a pending message, which a test has to
// clear before its next job. The program tests share this clean-up but run the built binary in a
// shell and look at exit status, error text and files.
const std::string kPjlHeader = esc("%-12345X@PJL\r\n") + "@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE=PCL\r\n";
// A plain job has the reset at its start and again after the form feed. Adding 1000 to the mode
// drops both, and a multi-page output keeps just the one at its start.
const std::string kReset = esc("E");
const std::string kUniversalExit = esc("%-12345X");

// The mode is a decimal sum. Its last digit is the compression (0 to 3), and 10 adds landscape, 50
// zero margins, 100 PJL, 1000 no reset, 2000 a caption and 4000 no positioning. Landscape with
// zero margins in mode 3 is therefore 10 + 50 + 3 = 63.
struct Job {
  int32_t mode = 0, pageSize = 0, paperSource = 0;
  // One row of eight pixels with the first black packs to the single byte 0x80, which is why so
  // many expected jobs carry just that byte.
  Bitmap image = bitmap_of({"#......."});
  bool blackFirst = false;  // palette entry 0 black: index 0 is ink
  // With 0 the writer picks the resolution from the image and page size; this tiny default image
  // gets 75 dpi.
  int32_t xres = 0;
  // Counted in image pixels, not in the units of the position commands, so the expected numbers
  // are scaled by the resolution.
  int32_t offsetX = 0, offsetY = 0;
  int32_t page = 0;
  bool multiPage = false;
};

class PclWrite : public ::testing::Test {
 protected:
  // write_job judges success by pendingState alone, so a message left from before would make a
  // good job look failed.
  void SetUp() override { clear_pending_message(); }
  void TearDown() override {
    pcl_set_output_type(0, nullptr);
    multiPageOutput = 0;
    pclCaptionName[0] = '\0';
    inputFileName[0] = '\0';
    clear_pending_message();
  }

  // Writes the job through the module; 1 when no message is pending.
  int write_job(const std::string& path, const Job& job) {
    int32_t extra[2] = {job.pageSize, job.paperSource};
    // The output type and the multi-page flag are module state rather than open arguments, so they
    // have to be set before the open.
    pcl_set_output_type(job.mode, extra);
    multiPageOutput = job.multiPage;
    // Bitmap pixels use 1 for black, which fits the white-first palette as it stands. With black
    // first the same pixel values would mean the opposite colours.
    static const uint8_t kWhiteFirst[6] = {255, 255, 255, 0, 0, 0}, kBlackFirst[6] = {0, 0, 0, 255, 255, 255};
    uint8_t palette[768] = {};
    std::memcpy(palette, job.blackFirst ? kBlackFirst : kWhiteFirst, 6);
    OpenWriteArgs args = write_args(path, job.image.width, job.image.height, 2, palette);
    args.page = job.page;
    args.xres = args.yres = job.xres;
    args.offsetX = job.offsetX;
    args.offsetY = job.offsetY;
    if (pcl_open_write(args)) {
      std::vector<uint8_t> rows(job.image.pixels);
      if (job.blackFirst) {
        // Flips the indexes along with the palette, so both palette orders describe the same
        // picture and a test can expect the same bytes.
        for (uint8_t& v : rows) v = !v;
      }
      pcl_write_rows(rows.data(), nullptr, 0, job.image.width, job.image.height, job.image.width);
      pcl_close_write();
    }
    // Reads the outcome from the pending message instead of the open's return value, so an error
    // raised while rows are written or the file is closed counts as well.
    return pendingState == 0;
  }
  std::string written(const Job& job) {
    // The old file is removed first, so a job that writes nothing can't pass on the bytes of an
    // earlier one. The new file stays in place for tests that also read it back.
    const std::string path = dir.file("out.pcl");
    std::filesystem::remove(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a string.
    EXPECT_EQ(write_job(path, job), 1) << pendingText;
    return read_text(path);
  }
  // Takes the message and clears it, so that the next refusal in the same test is judged on its
  // own. With no message pending the result is empty, whatever the text buffer still holds.
  std::string pending() {
    const std::string text = pendingState != 0 ? pendingText : "";
    clear_pending_message();
    return text;
  }
  ScratchDir dir;
};

Bitmap blank_bitmap(int32_t width, int32_t height) {
  Bitmap b{width, height, {}};
  b.pixels.assign(size_t(width) * height, 0);
  return b;
}

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST_F(PclWrite, LetterPageWithPjl) {
  // No resolution is given: 2400 columns over 8 inches and 3300 rows over 11 inches both come to
  // 300 dpi, hence *t300R.
  Job job{.mode = 100, .image = blank_bitmap(2400, 3300)};
  job.image.pixels[0] = 1;
  // Trailing white is cut from the first row, leaving one byte of 300. Each of the 3299 blank rows
  // still gets its own empty command, so the page keeps its height.
  const std::string expected = kPjlHeader + kReset + esc("*t300R") + esc("*p0X") + esc("*p0Y") + esc("*r1A") +
                               esc("*b1W") + "\x80" + repeated(esc("*b0W"), 3299) + esc("*rB") + "\f" + kReset +
                               kUniversalExit;
  EXPECT_EQ(written(job), expected);
}

// Everything up to the raster start: job header, page set-up, resolution
// and position.
TEST_F(PclWrite, JobHeadersAndPageSetUp) {
  // The position ends with the raster start. The run-length and PackBits cases spell the commands
  // out instead, because their mode command goes between the two.
  const std::string position = esc("*p0X") + esc("*p0Y") + esc("*r1A");
  // Turned to landscape, the 3300 rows lie across 8 inches: 3300 / 8 = 412.5, rounded to 413. That
  // goes up to 600 with PJL and stops at 300 without.
  const Bitmap letter = blank_bitmap(2400, 3300);
  // The width gives 1200 / 8 = 150 dpi on both papers, but 1680 rows over the 11 inches of letter
  // need 152.7, so 153. The same image thus goes out at 150 on legal and at 300 on letter.
  const Bitmap legalWide = blank_bitmap(1200, 1680);  // 150 dpi on legal, 153 on letter
  // A requested resolution moves up to the next one offered (72 to 75, 200 to 300) and stops at
  // the highest, 300 or 600 with PJL. At 75 the command is left out unless PJL is on. Offsets
  // become 1/600 inch with PJL and 1/300 without: 10 pixels at 150 dpi give 10 * 600 / 150 = 40,
  // and 5 pixels at 100 dpi give 5 * 300 / 100 = 15.
  struct Case {
    const char* what;
    Job job;
    std::string head;
  } cases[] = {
      {"72 dpi: 75 dpi, no resolution command without PJL", {.xres = 72}, kReset + position},
      {"200 dpi without PJL: 300", {.xres = 200}, kReset + esc("*t300R") + position},
      {"250 dpi with PJL: 300", {.mode = 100, .xres = 250}, kPjlHeader + kReset + esc("*t300R") + position},
      {"1200 dpi with PJL: 600", {.mode = 100, .xres = 1200}, kPjlHeader + kReset + esc("*t600R") + position},
      {"landscape fit 413 with PJL: 600", {.mode = 110, .image = letter},
       kPjlHeader + kReset + esc("&l1O") + esc("*r0F") + esc("*t600R") + position},
      {"landscape fit 413 without PJL: 300", {.mode = 10, .image = letter},
       kReset + esc("&l1O") + esc("*r0F") + esc("*t300R") + position},
      {"portrait fit on letter", {.image = legalWide}, kReset + esc("*t300R") + position},
      {"legal page and paper source 3", {.pageSize = 2, .paperSource = 3, .image = legalWide},
       kReset + esc("&l3H") + esc("&l3A") + esc("*t150R") + position},
      {"paper source 10 in digits", {.pageSize = 11, .paperSource = 10},
       kReset + esc("&l10H") + esc("&l26A") + position},
      {"zero margins", {.mode = 50}, kReset + esc("&l0E") + esc("&l-180U") + position},
      {"no reset, no PJL header", {.mode = 1100}, esc("*t75R") + position},
      {"no positioning", {.mode = 4000}, kReset + esc("*r1A")},
      {"offsets at 150 dpi with PJL", {.mode = 100, .xres = 150, .offsetX = 10, .offsetY = 20},
       kPjlHeader + kReset + esc("*t150R") + esc("&u600D") + esc("*p40X") + esc("*p80Y") + esc("*r1A")},
      {"a negative offset counts as 0", {.mode = 100, .xres = 150, .offsetX = -10, .offsetY = 20},
       kPjlHeader + kReset + esc("*t150R") + esc("&u600D") + esc("*p0X") + esc("*p80Y") + esc("*r1A")},
      {"offsets without PJL in 1/300 inch", {.xres = 100, .offsetX = 5, .offsetY = -3},
       kReset + esc("*t100R") + esc("*p15X") + esc("*p0Y") + esc("*r1A")},
      {"run-length mode", {.mode = 1}, kReset + esc("*p0X") + esc("*p0Y") + esc("*b1M") + esc("*r1A")},
      {"PackBits mode", {.mode = 2}, kReset + esc("*p0X") + esc("*p0Y") + esc("*b2M") + esc("*r1A")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = written(c.job);
    // Just the start is compared, so the row commands of the page-sized images needn't be listed.
    EXPECT_EQ(file.substr(0, c.head.size()), c.head);
  }
}

// Mode word 2163: caption, PJL, zero margins, landscape and mode 3.  The
// caption is the user's text, '%' and all.
TEST_F(PclWrite, ModeWordWithCaption) {
  // A printf-style call would take %s and %n as directions and look for arguments that aren't
  // there. Finding them unchanged in the file shows that the caption is written as data.
  std::strcpy(pclCaptionName, "50% off %s%n");
  // The caption comes after the raster end and before the form feed, so it is printed on the same
  // page. Mode 3 sends no mode command ahead of the raster; its first row names the mode itself,
  // as in *b0m1W.
  const std::string expected = kPjlHeader + kReset + esc("&l0E") + esc("&l-180U") + esc("&l1O") + esc("*r0F") +
                               esc("*t75R") + esc("*p0X") + esc("*p0Y") + esc("*r1A") + esc("*b0m1W") + "\x80" +
                               esc("*rB") + esc("(8U") + esc("(s1p12v0s0b4148T") + "\n50% off %s%n" + "\f" +
                               kReset + kUniversalExit;
  EXPECT_EQ(written(Job{.mode = 2163}), expected);
  // The input file name serves as caption only while no caption text is set, so the text has to be
  // emptied first.
  pclCaptionName[0] = '\0';
  std::strcpy(inputFileName, "in/a%d.pbm");
  const std::string file = written(Job{.mode = 2000});
  EXPECT_NE(file.find("4148T\nin/a%d.pbm\f" + kReset), std::string::npos);
}

TEST_F(PclWrite, RowsInEveryMode) {
  const std::string start = kReset + esc("*p0X") + esc("*p0Y");
  const std::string end = esc("*rB") + "\f" + kReset;
  // 2400 black pixels are 300 bytes of 0xFF, more than one run-length pair can hold. The count
  // byte is one less than the run: 0xFF stands for 256 and 0x2B for 44, together 300. That case
  // asks for 75 dpi because the width would otherwise lead to 300 and add a resolution command.
  Bitmap black2400 = blank_bitmap(2400, 1);
  black2400.pixels.assign(2400, 1);
  // White is cut at the end of a row but kept at the front: 00 80 00 00 is sent as 00 80. In the
  // black-first case ten pixels leave six padding bits, which must stay white after the flip, so
  // the second byte is C0. In PackBits, FE repeats the next byte three times and 00 announces one
  // literal byte. Strings with a zero byte are built with a length, as they would otherwise end
  // there.
  struct Case {
    const char* what;
    Job job;
    std::string rows;  // between the raster start and end
  } cases[] = {
      {"white rows in mode 0", {.image = blank_bitmap(16, 2)}, esc("*b0W") + esc("*b0W")},
      {"white row in mode 1", {.mode = 1, .image = blank_bitmap(16, 1)}, esc("*b0W")},
      {"white row in mode 2", {.mode = 2, .image = blank_bitmap(16, 1)}, esc("*b0W")},
      {"trailing white not sent", {.image = bitmap_of({"........#......................."})},
       esc("*b2W") + std::string("\x00\x80", 2)},
      {"index 0 is ink when entry 0 is black", {.image = bitmap_of({"#.......##"}), .blackFirst = true},
       esc("*b2W") + "\x80\xC0"},
      {"run-length pairs over 256 bytes", {.mode = 1, .image = black2400, .xres = 75}, esc("*b4W") + "\xFF\xFF\x2B\xFF"},
      {"PackBits", {.mode = 2, .image = bitmap_of({"########################.......#"})},
       esc("*b4W") + std::string("\xFE\xFF\x00\x01", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Modes 1 and 2 are announced once before the raster start; mode 0 is sent without a mode
    // command.
    const std::string head = start + (c.job.mode == 1 ? esc("*b1M") : c.job.mode == 2 ? esc("*b2M") : "") + esc("*r1A");
    EXPECT_EQ(written(c.job), head + c.rows + end);
  }
}

// Mode 3 takes raw, PackBits or delta rows by their cost, two bytes more
// for a mode other than the current one, none for the first row.
TEST_F(PclWrite, AdaptiveRows) {
  // A tie goes to delta, as the second row shows with 0 + 2 against 2. In the last row delta would
  // have to set byte 0 and also clear byte 2 left from the row above, 00 80 01 00, so raw wins
  // with 1 + 2 = 3 against 4.
  const Job job{.mode = 3,
                .image = bitmap_of({
                    "########################",  // PackBits 2 < raw 3 < delta 4
                    "########################",  // repeated: delta 0 + 2 against PackBits 2
                    "########################",  // repeated in mode 3
                    "........................",  // blank
                    "................#.......",  // raw 3 against delta 2 + 2
                    "................#.......",  // repeated
                    "#.......................",  // raw 1 + 2 against delta 4 over the previous length
                })};
  // An empty row command depends on the current mode. In mode 3 it repeats the row above, so the
  // third row's *b0W is black. The blank row must therefore switch to mode 0 with *b0m0W, where no
  // bytes mean white.
  const std::string rows = esc("*b2m2W") + "\xFE\xFF" + esc("*b3m0W") + esc("*b0W") + esc("*b0m0W") + esc("*b3W") +
                           std::string("\x00\x00\x80", 3) + esc("*b3m0W") + esc("*b0m1W") + "\x80";
  EXPECT_EQ(written(job), kReset + esc("*p0X") + esc("*p0Y") + esc("*r1A") + rows + esc("*rB") + "\f" + kReset);
  // The bytes prove which modes were chosen; reading the same file back proves that the mixture
  // still gives the picture.
  const Page page = read_page(dir.file("out.pcl"));
  ASSERT_EQ(page.result, 1) << page.message;
  EXPECT_EQ(page.image, job.image);
}

// The top three bits of a command hold the number of changed bytes less one, the low five the
// distance skipped. A distance of 31 or more puts 31 there and the rest in further bytes: 255 is
// 31 + 224, so 1F E0. Nine changed bytes exceed the eight one command can carry, so a second
// command follows with distance 0.
TEST_F(PclWrite, DeltaCommands) {
  struct Case {
    int32_t offset, changed;
    Bytes code;
  } cases[] = {
      {0, 1, {0x00, 0xAA}},
      {30, 1, {0x1E, 0xAA}},
      {31, 1, {0x1F, 0x00, 0xAA}},
      {255, 1, {0x1F, 0xE0, 0xAA}},
      {286, 1, {0x1F, 0xFF, 0x00, 0xAA}},  // a rest of 255 is 255, 0
      {510, 1, {0x1F, 0xFF, 0xE0, 0xAA}},
      {541, 1, {0x1F, 0xFF, 0xFF, 0x00, 0xAA}},  // a rest of 510 is 255, 255, 0
      {40, 9, {0xFF, 0x09, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Three unchanged bytes follow the change, and they must add nothing to the code.
    const int32_t length = c.offset + c.changed + 3;
    const Bytes previous(size_t(length), 0x11);
    Bytes current = previous;
    std::fill(current.begin() + c.offset, current.begin() + c.offset + c.changed, 0xAA);
    // Twice the row length leaves room for a command byte beside each data byte.
    Bytes out(size_t(2 * length));
    const int32_t n = pcl_delta_encode(previous.data(), current.data(), out.data(), length);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.code);
  }
  // Equal rows encode to nothing, which is what makes a repeated row free once mode 3 is current.
  const Bytes same(8, 3);
  Bytes out(16);
  EXPECT_EQ(pcl_delta_encode(same.data(), same.data(), out.data(), 8), 0);
}

// Each page of a multi-page output ends with a form feed; later pages are
// appended with no reset.
TEST_F(PclWrite, MultiPageOutputAppendsPages) {
  const std::string path = dir.file("pages.pcl");
  // The second page is narrower and shorter than the first. Its two columns fill one byte, so it
  // comes back eight wide, with six white columns added.
  const Bitmap first = bitmap_of({"#.......", "........", ".......#"}), second = bitmap_of({"##", ".#"});
  ASSERT_EQ(write_job(path, Job{.mode = 103, .image = first, .page = 1, .multiPage = true}), 1) << pendingText;
  ASSERT_EQ(write_job(path, Job{.mode = 103, .image = second, .page = 2, .multiPage = true}), 1) << pendingText;
  // A later page repeats resolution and position but has no PJL header. It also names its mode
  // again in the first row, since the choice of row mode starts afresh with each page.
  const std::string page2 = esc("*t75R") + esc("*p0X") + esc("*p0Y") + esc("*r1A") + esc("*b0m1W") + "\xC0" +
                            esc("*b1W") + "\x40" + esc("*rB") + "\f";
  const std::string file = read_text(path);
  // Without this check a file shorter than the page would make the subtraction below wrap round,
  // and substr would throw.
  ASSERT_GT(file.size(), page2.size());
  EXPECT_EQ(file.substr(0, kPjlHeader.size() + 2), kPjlHeader + kReset);
  EXPECT_EQ(file.substr(file.size() - page2.size()), page2);
  // The search starts at 1 because the PJL header itself opens with this sequence at 0. Finding no
  // second one shows that the PJL job is left open for further pages.
  EXPECT_EQ(file.find(kUniversalExit, 1), std::string::npos);
  EXPECT_EQ(read_page(path, 1).image, first);
  EXPECT_EQ(read_page(path, 2).image, padded(second, 6));
  EXPECT_EQ(read_page(path, 3).message, "The HP PCL file you are reading only contains 2 page(s).\n");

  // Without a reset the single page has no page end at all.
  EXPECT_EQ(written(Job{.mode = 1000}), esc("*p0X") + esc("*p0Y") + esc("*r1A") + esc("*b1W") + "\x80" + esc("*rB"));
}

// What the writer writes, our reader reads as the image, in every mode and
// palette order, with PJL at 600 dpi, landscape and placed on the page.
TEST_F(PclWrite, EveryKindOfJobReadsBack) {
  // Rows 4, 13 and 22 of this pattern are blank. The last row is one of them, so the height of 23
  // also shows that trailing blank rows aren't lost.
  const Bitmap image = pattern_bitmap(61, 23, 7);  // 61 columns: 3 white ones come back
  struct Case {
    const char* what;
    Job job;
    // The position as the reader should give it back, in image pixels. The 10 pixels sent as 40
    // units of 1/600 inch must come back as 10 at 150 dpi.
    int32_t resolution, left, top;
  } cases[] = {
      {"mode 0", {.mode = 0}, 75, 0, 0},
      {"mode 1", {.mode = 1}, 75, 0, 0},
      {"mode 2", {.mode = 2}, 75, 0, 0},
      {"mode 3", {.mode = 3}, 75, 0, 0},
      {"mode 0 black first", {.mode = 0, .blackFirst = true}, 75, 0, 0},
      {"mode 3 black first", {.mode = 3, .blackFirst = true}, 75, 0, 0},
      {"PJL at 600 dpi, mode 2", {.mode = 102, .xres = 600}, 600, 0, 0},
      {"landscape, zero margins, mode 3", {.mode = 63, .xres = 150}, 150, 0, 0},
      {"placed with PJL at 150 dpi", {.mode = 103, .xres = 150, .offsetX = 10, .offsetY = 20}, 150, 10, 20},
      {"placed at 100 dpi", {.mode = 1, .xres = 100, .offsetX = 7, .offsetY = 3}, 100, 7, 3},
  };
  // Taken by value, because the image, the same for each case, is put into the job here.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.job.image = image;
    const std::string path = dir.file("back.pcl");
    std::filesystem::remove(path);
    ASSERT_EQ(write_job(path, c.job), 1) << pendingText;
    const Page page = read_page(path);
    ASSERT_EQ(page.result, 1) << page.message;
    EXPECT_EQ(page.xres, c.resolution);
    // The 61 columns travel as eight whole bytes, hence 64. An offset isn't lost in reading: it
    // returns as white columns on the left and white rows on top.
    Bitmap expected{c.left + 64, c.top + image.height, {}};
    expected.pixels.assign(size_t(expected.width) * expected.height, 0);
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) {
        expected.pixels[size_t(y + c.top) * expected.width + x + c.left] = image.pixels[size_t(y) * image.width + x];
      }
    }
    EXPECT_EQ(page.image, expected);
  }
}

TEST_F(PclWrite, RefusalsWriteNothing) {
  const std::string path = dir.file("refused.pcl");
  EXPECT_EQ(write_job(path, Job{.mode = 4}), 0);
  EXPECT_EQ(pending(), "Unknown HP PCL compression type.\n");
  // The added options must not hide the bad last digit: 1104 is 1000 + 100 + 4 and is refused just
  // like plain 4.
  EXPECT_EQ(write_job(path, Job{.mode = 1104}), 0);
  EXPECT_EQ(pending(), "Unknown HP PCL compression type.\n");
  EXPECT_EQ(write_job(path, Job{.pageSize = 4}), 0);
  EXPECT_EQ(pending(), "Illegal paper size value\n");
  // The three refusals above come before the output is created, so not even an empty file is left.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(write_job(dir.file("missing/out.pcl"), Job{}), 0);
  // This job is valid and fails on the missing directory. rfind from position 0 tests the
  // beginning of the message and leaves its ending open.
  EXPECT_EQ(pending().rfind("Error writing HP PCL file", 0), 0u);
}

// ---- The program ------------------------------------------------------------------

class PclProgram : public PclWrite {
 protected:
  // Changes into the scratch directory, so arguments can use bare file names. The arguments pass
  // through the shell, so a pattern meant for the program needs quotes. Each run replaces err.txt,
  // so errors() tells of the latest run.
  int korvos2(const std::string& arguments) {
    return run("cd " + dir.path() + " && " + KORVOS2_BIN + " -Q -o " + arguments + " >/dev/null 2>" +
               dir.file("err.txt"));
  }
  std::string errors() { return read_text(dir.file("err.txt")); }
};

TEST_F(PclProgram, BadOptionsAndInputsFailWithoutOutput) {
  write_file(dir.file("in.pbm"), pbm_file(pattern_bitmap(20, 5, 3)));
  // The first number after -P is the mode and the second the page size, so "-P 0 4" has a valid
  // mode and a bad page size.
  struct Case {
    const char* what;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"page size 4", "-P 0 4 in.pbm out.pcl", "Illegal paper size value"},
      {"mode 4", "-P 4 in.pbm out.pcl", "Unknown HP PCL compression type."},
      {"unwritable output", "-P 0 in.pbm missing/out.pcl", "Error writing HP PCL file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(korvos2(c.arguments), 255);
    EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pcl")));
  }
  const std::string reset = esc("E"), start = esc("*r1A");
  // In the truncated file *b40W promises 40 bytes and one follows. 81 in the second message is the
  // code of the letter Q that stands where W should be.
  struct Input {
    const char* what;
    std::string bytes;
    const char* message;
  } inputs[] = {
      {"truncated", reset + start + esc("*b1W") + "\x80" + esc("*b40W") + "\xFF", "Error reading HP PCL file"},
      {"bad terminator", reset + start + esc("*b1Q"), "Unexpected character in PCL File (81) in block type 2"},
      {"mode 5", reset + esc("*b5M") + start, "Can't read type 5 compressed PCL files (yet)"},
      {"no raster", reset + esc("&l0O") + reset, "Input HP PCL file contains no raster image data"},
  };
  for (const Input& c : inputs) {
    SCOPED_TRACE(c.what);
    write_text(dir.file("in.pcl"), c.bytes);
    EXPECT_EQ(korvos2("-k in.pcl out.pnm"), 255);
    EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
    // The truncated input begins with a complete row, and still no partial picture may remain.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pnm")));
  }
}

// Every input one more page of the same job; -U reads them back, stopping
// after the last without failing.
TEST_F(PclProgram, MultiPageOutputAndInput) {
  std::filesystem::create_directory(dir.file("in"));
  // The widths are multiples of eight, so no white columns are added on the way back and the pages
  // can be compared directly.
  const Bitmap pages[] = {pattern_bitmap(16, 6, 1), pattern_bitmap(24, 4, 2), pattern_bitmap(8, 9, 3)};
  for (int i = 0; i < 3; ++i) write_file(dir.file("in/p" + std::to_string(i) + ".pbm"), pbm_file(pages[i]));
  // The quotes keep the shell from expanding the pattern, so the program itself finds the three
  // inputs and makes them pages of one output.
  ASSERT_EQ(korvos2("-P 2 ---U all.pcl 'in/*.pbm'"), 0) << errors();
  const std::string job = read_text(dir.file("all.pcl"));
  EXPECT_EQ(job.find(kReset), 0u);
  EXPECT_EQ(job.find(kReset, 1), std::string::npos);
  EXPECT_EQ(job.back(), '\f');
  ASSERT_EQ(korvos2("-U -k all.pcl back.pbm"), 0) << errors();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The page number takes the place of the extension, so back.pbm becomes back.001, back.002 and
    // back.003.
    EXPECT_EQ(bitmap_of_pbm(dir.file("back.00" + std::to_string(i + 1))), pages[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("back.004")));
  // Running out of pages ends -U normally, but a page asked for by number has to exist, so page 4
  // of 3 is a failure.
  EXPECT_EQ(korvos2("-Z 4 -k all.pcl four.pbm"), 255);
  EXPECT_NE(errors().find("The HP PCL file you are reading only contains 3 page(s)."), std::string::npos);
}

// A printer port or a FIFO takes the same bytes as a file.
TEST_F(PclProgram, WritesToAFifo) {
  write_file(dir.file("in.pbm"), pbm_file(pattern_bitmap(33, 12, 4)));
  // The regular file is made first with the same options and serves as the reference. A FIFO can't
  // seek, so equal bytes also show that the writer needs no going back.
  ASSERT_EQ(korvos2("-P 103 in.pbm file.pcl"), 0) << errors();
  ASSERT_EQ(mkfifo(dir.file("fifo.pcl").c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, so cat has to be started in the background
  // first. The timeout ends cat if the program never opens the FIFO, and the short sleep gives it
  // time to finish got.pcl before the comparison.
  ASSERT_EQ(run("cd " + dir.path() + " && (timeout 20 cat fifo.pcl > got.pcl 2>/dev/null &) && " + KORVOS2_BIN +
                " -Q -o -P 103 in.pbm fifo.pcl >/dev/null 2>&1 && sleep 0.2"),
            0);
  EXPECT_EQ(read_file(dir.file("got.pcl")), read_file(dir.file("file.pcl")));
}

}  // namespace
