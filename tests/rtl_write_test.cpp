// HP RTL writer through its module operations: the whole job of every
// output type on tiny images, the planes the rows become, the image
// offsets, and the refusals.  No outside tool reads RTL raster, so the
// layout is checked byte for byte and the rows are decoded here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/print/pcl.h"
#include "rtl_test_support.h"

namespace {

using namespace rtl_test;

// Goes before the reset of the wrapped types, 6 to 8 and 11 to 16. As in all golden texts, "~"
// stands for ESC, while the carriage return and line feed are real bytes that the comparison
// checks too.
const std::string kPjlEnter = "~%-12345X@PJL ENTER LANGUAGE=HPGL2\r\n";
// Follows kEnd, so a wrapped job closes its raster and its page before it leaves the language.
const std::string kPjlExit = "~%-12345X@PJL\r\n";
// Ends the raster, returns to HP-GL/2 and ejects the page. The short forms, types 0 and 9, close
// with "~*r0B" and a form feed instead, and the plot form, type 10, with "~*rC" and two resets.
const std::string kEnd = "~*rC~%0BPG;";

// Pixels 8 (black ink) and 1 (cyan) in a row of two.
const Image kInk = ink(2, 1, {8, 1});
// Index 0 is black: rows 1 0 0 and 0 1 0 of ink.
const Image kBilevel = bilevel(3, 2, {0, 1, 1, 1, 0, 1});
// A red and a blue pixel, ff 00 00 00 00 ff. PackBits makes 00 ff (one literal byte), fd 00 (257 -
// 253 = 4 zeros) and 00 ff of them, the six bytes the "~*b6W" commands below carry.
const Image kRgb = rgb(2, 1, {255, 0, 0, 0, 0, 255});

// Takes the image by value, so the shared constants keep their resolution of 0. With 0 the type's
// own resolution is used, as the 406 and 300 in the golden "~*t" commands show.
Image at_dpi(Image image, int32_t dpi) {
  image.xres = image.yres = dpi;
  return image;
}

// Spells out the blank rows that close a plot job: at 10 dpi six tenths of an inch are 6 rows,
// each of four empty plane commands for ink or one for two colours.
std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Group 3 blocks of one 8-pixel row: EOL, the row, seven EOLs.
const std::string kBlockHeader = "00 00 00 08 ";
// After the 12-bit EOL come white 0 (00110101), black 1 (010) and white 7 (1111), since a coded
// row begins with a white run. With seven EOLs that makes 12 + 15 + 84 = 111 bits, so 14 bytes,
// and with the 4-byte header the count 18.
const std::string kG3Black1 = "00 13 55 e0 02 00 20 02 00 20 02 00 20 02";  // 1 then 7 white
// White 1 (000111), black 1 (010) and white 6 (1110): the row 0x40. Its 109 bits also fill 14
// bytes.
const std::string kG3White1Black1 = "00 11 d7 00 08 00 80 08 00 80 08 00 80 08";
// White 8 is the single code 10011, so the block has 101 bits, or 13 bytes, and its count is 17.
const std::string kG3White8 = "00 19 80 08 00 80 08 00 80 08 00 80 08";
// Two rows, 1 0 0 and 0 1 0.
const std::string kG3TwoRows = "00 13 55 e0 02 3a e0 01 00 10 01 00 10 01 00 10 01";

// One expected job. The image is only pointed to, so it must be one of the constants above; a dpi
// of 0 leaves the resolution to the type, and the job is in the notation golden() reads.
struct GoldenCase {
  int32_t type;
  const Image* image;
  int32_t dpi;
  std::string job;
};

// For pixels 8 and 1 the indexed types send red 00, green 40 and blue 40: black ink clears all
// three bits, cyan only the red one. The ink types send black 80, cyan 40 and two empty planes. V
// marks a plane with more to come for the same row and W the last one. Types 3 to 5 print each ink
// as a pass of its own, and "~*b-1Y" between passes moves back up over the one row of the image.
const std::vector<GoldenCase> kGoldenCases = {
    {0, &kInk, 0, "~*r3U~*r2S~*r1T~*t180R~*r0A~*b1V<00>~*b1V<40>~*b1W<40>~*r0B<0c>"},
    {1, &kInk, 0,
     "~E~%0BBP1,\"t.rtl\",5,1;PS13,16;~%0A~*v1N~*v6W<00 00 03 01 01 01>~*r2S~*r1T~*b0M~*t406R~*r1A"
     "~*b1V<00>~*b1V<40>~*b1W<40>" + kEnd},
    {2, &kInk, 0,
     "~E~%0BBP1,\"t.rtl\",5,1;PS13,16;~%0A~*v1N~*v6W<00 00 03 01 01 01>~*r2S~*r1T~*b2M~*t406R~*r1A"
     "~*b2V<00 00>~*b2V<00 40>~*b2W<00 40>" + kEnd},
    {3, &kInk, 0,
     "~E~%0BBP1,\"t.rtl\",5,1;PS13,16;~%0A~*v1N~*v6W<00 04 01 01 01 01>~*r2S~*r1T~*b0M~*t406R~*r1A"
     "~*v0a0b0c1I~*b0001W<80>~*b-1Y~*v0a1b1c1I~*b0001W<40>"
     "~*b-1Y~*v1a0b1c1I~*b0001W<00>~*b-1Y~*v1a1b0c1I~*b0001W<00>" + kEnd},
    {4, &kInk, 0,
     "~E~%0BBP1,\"t.rtl\",5,1;PS13,16;~%0A~*v1N~*v6W<00 04 01 01 01 01>~*r2S~*r1T~*b2M~*t406R~*r1A"
     "~*v0a0b0c1I~*b2W<00 80>~*b-1Y~*v0a1b1c1I~*b2W<00 40>"
     "~*b-1Y~*v1a0b1c1I~*b2W<00 00>~*b-1Y~*v1a1b0c1I~*b2W<00 00>" + kEnd},
    {5, &kInk, 0,
     "~E~%0BBP1,\"t.rtl\",5,1;PS13,16;~%0A~*v1N~*v6W<00 04 01 01 01 01>~*r2S~*r1T~*b6M~*t406R~*r1A"
     "~*v0a0b0c1I~*b00000018W<" + kBlockHeader + kG3Black1 + ">~*b-1Y~*v0a1b1c1I~*b00000018W<" + kBlockHeader +
         kG3White1Black1 + ">~*b-1Y~*v1a0b1c1I~*b00000017W<" + kBlockHeader + kG3White8 +
         ">~*b-1Y~*v1a1b0c1I~*b00000017W<" + kBlockHeader + kG3White8 + ">" + kEnd},
    {6, &kInk, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*v6W<00 00 03 01 01 01>~*r2S~*r1T~&a1N~*b0M~*t300R"
                 "~*r1A~*b1V<00>~*b1V<40>~*b1W<40>" + kEnd + kPjlExit},
    {7, &kInk, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*v6W<00 00 03 01 01 01>~*r2S~*r1T~&a1N~*b2M~*t300R"
                 "~*r1A~*b2V<00 00>~*b2V<00 40>~*b2W<00 40>" + kEnd + kPjlExit},
    {8, &kInk, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*v6W<00 00 03 01 01 01>~*r2S~*r1T~&a1N~*b6M~*t300R"
                 "~*r1A~*b00000017V<" + kBlockHeader + kG3White8 + ">~*b00000018V<" + kBlockHeader +
         kG3White1Black1 + ">~*b00000018W<" + kBlockHeader + kG3White1Black1 + ">" + kEnd + kPjlExit},
    {9, &kInk, 0, "~*r3U~*r2S~*r1T~*b2M~*t300R~*r0A~*b2V<00 00>~*b2V<00 40>~*b2W<00 40>~*r0B<0c>"},
    {10, &kInk, 10,
     "~E~%0BBP5,1PU;PA0,0~%1A~*r2S~*b2M~*t10R~*r0A~*b2V<00 80>~*b2V<00 40>~*b2V<00 00>~*b2W<00 00>" +
         repeat("~*b0V~*b0V~*b0V~*b0W", 6) + "~*rC~E~E"},
    {11, &kInk, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*r-4U~*r2S~*r1T~*b2M~*t300R~*r1A"
                 "~*b2V<00 80>~*b2V<00 40>~*b2V<00 00>~*b2W<00 00>" + kEnd + kPjlExit},
    {12, &kInk, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*r-4U~*r2S~*r1T~&a1N~*b2M~*t300R~*r1A"
                 "~*b2V<00 80>~*b2V<00 40>~*b2V<00 00>~*b2W<00 00>" + kEnd + kPjlExit},
    {13, &kRgb, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*v6W<00 03 03 08 08 08>~*r2S~*r1T~*t5H~*t2V~*b2M"
                 "~*t300R~*r3A~*b6W<00 ff fd 00 00 ff>" + kEnd + kPjlExit},
    {14, &kRgb, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*v6W<00 03 03 08 08 08>~*r2S~*r1T~&a1N~*t5H~*t2V"
                 "~*b2M~*t300R~*r3A~*b6W<00 ff fd 00 00 ff>" + kEnd + kPjlExit},
    {15, &kRgb, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*t3J~*r2S~*r1T~*t5H~*t2V~*b2M~*t300R~*r3A"
                 "~*b6W<00 ff fd 00 00 ff>" + kEnd + kPjlExit},
    {16, &kRgb, 0,
     kPjlEnter + "~E~%0BBP1,\"t.rtl\",5,1;PS14,17;~%0A~*v1N~*t3J~*r2S~*r1T~&a1N~*t5H~*t2V~*b2M~*t300R~*r3A"
                 "~*b6W<00 ff fd 00 00 ff>" + kEnd + kPjlExit},
    // One bit a pixel: "NP2;" (not in the plot form), one plane, ESC "*r1U" in the short form.
    {0, &kBilevel, 0, "~*r1U~*r3S~*r2T~*t180R~*r0A~*b1W<80>~*b1W<40>~*r0B<0c>"},
    {1, &kBilevel, 0,
     "~E~%0BNP2;BP1,\"t.rtl\",5,1;PS16,18;~%0A~*v1N~*v6W<00 00 01 01 01 01>~*r3S~*r2T~*b0M~*t406R~*r1A"
     "~*b1W<80>~*b1W<40>" + kEnd},
    {3, &kBilevel, 0,
     "~E~%0BNP2;BP1,\"t.rtl\",5,1;PS16,18;~%0A~*v1N~*v6W<00 04 01 01 01 01>~*r3S~*r2T~*b0M~*t406R~*r1A"
     "~*v0a0b0c1I~*b0001W<80>~*b0001W<40>" + kEnd},
    {5, &kBilevel, 0,
     "~E~%0BNP2;BP1,\"t.rtl\",5,1;PS16,18;~%0A~*v1N~*v6W<00 04 01 01 01 01>~*r3S~*r2T~*b6M~*t406R~*r1A"
     "~*v0a0b0c1I~*b00000021W<" + kBlockHeader + kG3TwoRows + ">" + kEnd},
    {8, &kBilevel, 0,
     kPjlEnter + "~E~%0BNP2;BP1,\"t.rtl\",5,1;PS17,21;~%0A~*v1N~*v6W<00 00 01 01 01 01>~*r3S~*r2T~&a1N~*b6M"
                 "~*t300R~*r1A~*b00000021W<" + kBlockHeader + kG3TwoRows + ">" + kEnd + kPjlExit},
    {10, &kBilevel, 10,
     "~E~%0BBP5,1PU;PA0,0~%1A~*r3S~*b2M~*t10R~*r0A~*b2W<00 80>~*b2W<00 40>" + repeat("~*b0W", 6) + "~*rC~E~E"},
};

// Turns a job into text close to the golden notation, so that a mismatch prints readably. Each
// byte outside printable ASCII gets its own brackets, as in "<0d><0a>".
std::string printable(const Bytes& bytes) {
  std::string out;
  // Holds "<", two hex digits, ">" and the closing zero, five characters in all.
  char hex[8];
  for (uint8_t b : bytes) {
    if (b == 27) {
      out += '~';
    } else if (b >= 32 && b < 127) {
      out += char(b);
    } else {
      std::snprintf(hex, sizeof hex, "<%02x>", b);
      out += hex;
    }
  }
  return out;
}

TEST(RtlJob, EveryOutputTypeWritesItsJobTextAndRowFraming) {
  ScratchDir dir;
  // The name matters: the golden texts contain it as the picture name in "BP1".
  const std::string path = dir.file("t.rtl");
  for (const GoldenCase& c : kGoldenCases) {
    const Written written = write_rtl(c.type, at_dpi(*c.image, c.dpi), path);
    ASSERT_TRUE(written.ok) << "type " << c.type << ": " << written.message;
    EXPECT_EQ(written.partsLeft, 0) << "type " << c.type;
    // write_rtl sets the flag to -1 beforehand, so this also fails if the writer leaves it
    // untouched. Only types 13 and up ask for true colour rows.
    EXPECT_EQ(written.sendRgb, c.type >= 13 ? 1 : 0) << "type " << c.type;
    const Bytes job = read_file(path);
    // Both sides go through printable(), which also evens out how the hex bytes are grouped: "<00
    // ff>" in a golden text becomes "<00><ff>", like the job's own bytes.
    EXPECT_EQ(printable(job), printable(golden(c.job))) << "type " << c.type << ", colours " << c.image->colours;
  }
}

TEST(RtlJob, PlotFormEndsWithSixTenthsOfAnInchOfBlankRows) {
  ScratchDir dir;
  for (int32_t dpi : {0, 300}) {  // 300 is the type's own resolution
    ASSERT_TRUE(write_rtl(10, at_dpi(kInk, dpi), dir.file("t.rtl")).ok);
    const auto rows = row_commands(walk(read_file(dir.file("t.rtl"))));
    // The one image row gives 4 plane commands, and 0.6 inch at 300 dpi gives 180 blank rows of 4
    // each: 724 in all.
    ASSERT_EQ(rows.size(), size_t(4 + 180 * 4)) << "dpi " << dpi;
    for (size_t i = 4; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].value, 0);
      // Blank rows keep the framing of image rows: three V commands, then a W on every fourth one.
      EXPECT_EQ(rows[i].letter, i % 4 == 3 ? 'W' : 'V');
    }
  }
}

// The PCL reader takes none of these jobs for one of its own: the long
// forms begin with a reset and HP-GL/2, the wrapped ones enter HP-GL/2 in
// their PJL line, the short forms begin with a raster command.
TEST(RtlJob, NoTypeIsTakenForAPclJob) {
  ScratchDir dir;
  const std::string path = dir.file("t.rtl");
  // Runs to the module's own count, so a newly added type is tested here without a change.
  for (int32_t type = 0; type < rtl::kTypeCount; ++type) {
    for (const Image* image : {&kInk, &kBilevel}) {
      // The true colour types need three bytes a pixel and so get kRgb in both rounds, whatever
      // the two-image loop holds.
      ASSERT_TRUE(write_rtl(type, type >= 13 ? kRgb : *image, path).ok) << type;
      EXPECT_EQ(pcl_identify(path.c_str()), 0) << "type " << type << ", colours " << image->colours;
    }
  }
}

// ---- Planes ------------------------------------------------------------------

// Pixels 0 (no ink), 8 (black), 1 (cyan), 2 (magenta), 4 (yellow), 9, 15
// and 7, then a row without ink.
const Image kInkRows = ink(8, 2, {0, 8, 1, 2, 4, 9, 15, 7, 0, 0, 0, 0, 0, 0, 0, 0});
// Indexed planes (red, green, blue of index ~min(v, 7)): black ink and any
// pixel with it are 0 in all three planes, no ink 1 in all three.
const std::vector<Bytes> kIndexedRows = {{0x98}, {0xA8}, {0xB0}, {0xFF}, {0xFF}, {0xFF}};
// Ink planes: black, cyan, magenta, yellow.
const Bytes kBlack = {0x46}, kCyan = {0x27}, kMagenta = {0x13}, kYellow = {0x0B}, kNoInk = {0x00};
// Bits 8, 1, 2 and 4 of a pixel are its black, cyan, magenta and yellow, and the first pixel is
// the top bit of the byte. Pixels 8, 9 and 15 stand at positions 1, 5 and 6, so the black plane is
// 01000110, or 0x46. Here the four planes of one row come together before those of the next.
const std::vector<Bytes> kInkInRowRows = {kBlack, kCyan, kMagenta, kYellow, kNoInk, kNoInk, kNoInk, kNoInk};
// Planes printed as passes: every row of black, then of cyan, ...
const std::vector<Bytes> kInkPassRows = {kBlack, kNoInk, kCyan, kNoInk, kMagenta, kNoInk, kYellow, kNoInk};

// The plane rows of a job in the order they come, decoded.
std::vector<Bytes> plane_rows(const Bytes& job, bool packBits, int32_t rowBytes) {
  // Rows stay in job order, which is what tells passes from planes sent row by row. Without
  // PackBits the data is taken as it is, whatever its length, so a wrong length shows up in the
  // comparison.
  std::vector<Bytes> rows;
  for (const Command& c : row_commands(walk(job))) {
    rows.push_back(packBits ? unpack_bits(c.data, rowBytes) : c.data);
  }
  return rows;
}

TEST(RtlPlanes, InkPixelsBecomeTheBitsOfEachPlane) {
  struct Case {
    int32_t type;
    bool packBits;
    const std::vector<Bytes>* rows;
  };
  const Case cases[] = {
      {0, false, &kIndexedRows},  {1, false, &kIndexedRows},  {2, true, &kIndexedRows},
      {6, false, &kIndexedRows},  {7, true, &kIndexedRows},   {9, true, &kIndexedRows},
      {3, false, &kInkPassRows},  {4, true, &kInkPassRows},   {10, true, &kInkInRowRows},
      {11, true, &kInkInRowRows}, {12, true, &kInkInRowRows},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(write_rtl(c.type, kInkRows, dir.file("t.rtl")).ok) << c.type;
    // Eight pixels make one byte a plane row.
    std::vector<Bytes> rows = plane_rows(read_file(dir.file("t.rtl")), c.packBits, 1);
    if (c.type == 10) rows.resize(8);  // the closing blank rows follow
    EXPECT_EQ(rows, *c.rows) << "type " << c.type;
  }
}

// With black first, the pixels 0 0 1 1 0 1 0 1 have ink at each 0, giving 11001010, or 0xCA.
// Swapping the two palette entries must give the complement, 0x35, from the same pixels.
TEST(RtlPlanes, ADarkFirstPaletteEntryMakesIndexZeroInk) {
  ScratchDir dir;
  Image blackFirst = bilevel(8, 1, {0, 0, 1, 1, 0, 1, 0, 1});
  Image whiteFirst = blackFirst;
  // bilevel() made entry 0 black and entry 1 white; both are turned round here.
  for (int i = 0; i < 3; ++i) {
    whiteFirst.palette[i] = 255;
    whiteFirst.palette[3 + i] = 0;
  }
  const struct {
    const Image* image;
    Bytes plane;
  } cases[] = {{&blackFirst, {0xCA}}, {&whiteFirst, {0x35}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_rtl(2, *c.image, dir.file("t.rtl")).ok);
    EXPECT_EQ(plane_rows(read_file(dir.file("t.rtl")), true, 1), std::vector<Bytes>{c.plane});
  }
}

TEST(RtlPlanes, ALeftOffsetFillsWholeBytesThenStartsMidByte) {
  ScratchDir dir;
  // Twelve pixels of offset: one whole byte, then four bits before the image.
  const struct {
    int32_t type;
    Image image;
    bool packBits;
    std::vector<Bytes> rows;
  } cases[] = {
      // Indexed planes are white (1) in the offset; pixel 8 is 0, pixel 0 is 1.
      {2, ink(4, 1, {8, 0, 8, 0}), true, {{0xFF, 0xF5}, {0xFF, 0xF5}, {0xFF, 0xF5}}},
      {1, ink(4, 1, {8, 0, 8, 0}), false, {{0xFF, 0xF5}, {0xFF, 0xF5}, {0xFF, 0xF5}}},
      // Ink planes and single planes carry no ink there.
      {10, ink(4, 1, {8, 0, 8, 1}), true, {{0x00, 0x0A}, {0x00, 0x01}, {0x00, 0x00}, {0x00, 0x00}}},
      {3, ink(4, 1, {8, 0, 8, 1}), false, {{0x00, 0x0A}, {0x00, 0x01}, {0x00, 0x00}, {0x00, 0x00}}},
      {1, bilevel(4, 1, {0, 1, 1, 0}), false, {{0x00, 0x09}}},
  };
  // Copies each case, because the table is const and the offset is set on the image.
  for (auto c : cases) {
    c.image.offsetX = 12;
    ASSERT_TRUE(write_rtl(c.type, c.image, dir.file("t.rtl")).ok) << c.type;
    const Bytes job = read_file(dir.file("t.rtl"));
    std::vector<Bytes> rows = plane_rows(job, c.packBits, 2);
    // Drops the blank rows that close type 10. If a job had too few rows, this would add empty
    // ones, which still differ from the expected bytes.
    rows.resize(c.rows.size());
    EXPECT_EQ(rows, c.rows) << "type " << c.type;
    // The raster width includes the offset: 12 + 4 pixels.
    EXPECT_EQ(find_command(walk(job), "*r", 'S')->value, 16) << "type " << c.type;
  }
}

TEST(RtlPlanes, OffsetsWidenAndHeightenEverySizeCommand) {
  ScratchDir dir;
  const struct {
    int32_t type;
    Image image;
    // Height first, then width. The values fit HP-GL/2 units of 1/1016 inch plus ten, rounded up:
    // at 300 dpi 5 rows are 16.9 units and give 27, and 18 pixels are 61.0 and give 71.
    const char* plotSize;  // at the type's resolution, 18 x 5
  } cases[] = {
      {2, ink(2, 1, {8, 1}), "PS23,56;"},  // 406 dpi
      {5, ink(2, 1, {8, 1}), "PS23,56;"},
      {3, ink(2, 1, {8, 1}), "PS23,56;"},
      {14, rgb(2, 1, {0, 0, 0, 9, 9, 9}), "PS27,71;"},  // 300 dpi
  };
  for (auto c : cases) {
    // The 2 x 1 image becomes 18 x 5 with its offsets, the size each command below has to state.
    c.image.offsetX = 16;
    c.image.offsetY = 4;
    ASSERT_TRUE(write_rtl(c.type, c.image, dir.file("t.rtl")).ok) << c.type;
    const Bytes job = read_file(dir.file("t.rtl"));
    const auto commands = walk(job);
    const std::string text(job.begin(), job.end());
    EXPECT_NE(text.find(c.plotSize), std::string::npos) << "type " << c.type;
    EXPECT_EQ(find_command(commands, "*r", 'S')->value, 18);
    EXPECT_EQ(find_command(commands, "*r", 'T')->value, 5);
    for (const Command& cmd : commands) {
      if (cmd.group == "*b" && cmd.letter == 'Y') {
        // Between passes the position goes back over the offset rows as well as the image row.
        EXPECT_EQ(cmd.value, -5) << "type " << c.type;
      }
      if (cmd.group == "*t" && cmd.letter == 'H') {
        // The size is in 1/720 inch, and adding half the divisor rounds to the nearest: 18 pixels
        // at 300 dpi are 43.2, so 43.
        EXPECT_EQ(cmd.value, (18 * 720 + 150) / 300);
      }
      if (cmd.group == "*t" && cmd.letter == 'V') {
        EXPECT_EQ(cmd.value, (5 * 720 + 150) / 300);
      }
      // A Group 3 block states its width, rounded up to bytes, in its header.
      if (cmd.group == "*b" && cmd.data.size() > 4 && c.type == 5) {
        // 18 pixels take 3 bytes, hence 24. The low two header bytes are enough for a width this
        // small.
        EXPECT_EQ(cmd.data[2] * 256 + cmd.data[3], 24);
      }
    }
    if (c.type == 2 || c.type == 14) {
      const bool rgbRows = c.type == 14;
      // 18 pixels take 54 bytes as RGB, or 3 bytes as a plane of single bits.
      const auto rows = plane_rows(job, true, rgbRows ? 54 : 3);
      // Five rows, sent whole as RGB or as three planes each.
      ASSERT_EQ(rows.size(), rgbRows ? 5u : 15u) << "type " << c.type;
      // The top offset rows come first, blank (white, padded with 0 bits);
      // then the image after the left offset.
      const Bytes blank = rgbRows ? Bytes(54, 0xFF) : Bytes({0xFF, 0xFF, 0xC0});
      // Leaves out the last row, which holds the image: one command for RGB, three for planes.
      // That checks rows 0 to 3 or 0 to 11.
      for (size_t i = 0; i + (rgbRows ? 1 : 3) < rows.size(); ++i) EXPECT_EQ(rows[i], blank) << i;
      if (rgbRows) {
        // The 16 offset pixels take the first 48 bytes, so the two image pixels are the last six.
        EXPECT_EQ(Bytes(rows[4].begin() + 48, rows[4].end()), Bytes({0, 0, 0, 9, 9, 9}));
        EXPECT_EQ(Bytes(rows[4].begin(), rows[4].begin() + 48), Bytes(48, 0xFF));
      } else {
        // Pixels 8 and 1: 0 0 in the red plane, 0 1 in green and blue.
        EXPECT_EQ(rows[12], Bytes({0xFF, 0xFF, 0x00}));
        EXPECT_EQ(rows[13], Bytes({0xFF, 0xFF, 0x40}));
      }
    }
  }
}

// The count always has four digits, so a plane row takes the same space whatever it holds, and its
// place follows from the start of its pass. The test computes each place that way instead of
// walking the commands.
TEST(RtlPlanes, TypeThreeGivesEveryPlaneRowAFixedSizeRecord) {
  ScratchDir dir;
  Image image = ink(30, 3, Bytes(90, 9));  // black and cyan everywhere
  image.offsetX = 3;
  ASSERT_TRUE(write_rtl(3, image, dir.file("t.rtl")).ok);
  const Bytes job = read_file(dir.file("t.rtl"));
  const auto commands = walk(job);
  std::vector<size_t> passes;  // where each plane's palette command lies
  for (const Command& c : commands) {
    // walk() gives every command of a combined sequence the offset of its one ESC, so this is the
    // start of the whole palette command and not of its "I" part.
    if (c.group == "*v" && c.letter == 'I') passes.push_back(c.at);
  }
  ASSERT_EQ(passes.size(), 4u);
  // 33 pixels with the offset take 5 bytes, and the command "~*b0005W" takes 8, so a record is 13
  // bytes.
  const size_t rowBytes = (30 + 3 + 7) / 8, record = rowBytes + 8;
  const Bytes kCommand = golden("~*b0005W");
  for (size_t p = 0; p < 4; ++p) {
    const size_t region = passes[p] + golden("~*v0a0b0c1I").size();
    const size_t regionEnd = region + 3 * record;
    // The region is three records, then the next pass or the end of the raster.
    const Bytes next = golden(p < 3 ? "~*b-3Y" : "~*rC");
    // Must hold before the next line, which reads up to this point.
    ASSERT_LE(regionEnd + next.size(), job.size());
    EXPECT_EQ(Bytes(job.begin() + long(regionEnd), job.begin() + long(regionEnd + next.size())), next) << p;
    for (size_t r = 0; r < 3; ++r) {
      const auto at = job.begin() + long(region + r * record);
      EXPECT_EQ(Bytes(at, at + 8), kCommand) << "plane " << p << " row " << r;
      const Bytes data(at + 8, at + long(record));
      // Pixel 9 is black 8 plus cyan 1, so passes 0 and 1 are full and magenta and yellow are
      // empty.
      const uint8_t ink = p < 2 ? 0xFF : 0x00;
      // The first three bits are the offset and stay 0, hence the mask 0x1F. The 33rd bit is the
      // only one used in the fifth byte, hence 0x80.
      EXPECT_EQ(data, Bytes({uint8_t(ink & 0x1F), ink, ink, ink, uint8_t(ink & 0x80)})) << "plane " << p << " row " << r;
    }
  }
}

// ---- Refusals and faults --------------------------------------------------------

TEST(RtlRefusals, BadSetUpsFailBeforeTheOutputIsMade) {
  ScratchDir dir;
  const std::string path = dir.file("t.rtl");
  Image wideForRecords = bilevel(79993, 1, Bytes(79993, 1));  // 10000 bytes a row
  Image recordsWithOffset = bilevel(79000, 1, Bytes(79000, 1));
  // 79000 + 993 is 79993 again: the limit applies to the width with its offset, though the image
  // alone would fit.
  recordsWithOffset.offsetX = 993;
  // One pixel over the limit. A block's width is rounded up to whole bytes, so this one would
  // become 65536.
  Image wideForBlocks = bilevel(65529, 1, Bytes(65529, 1));
  const struct {
    int32_t type;
    const Image* image;
    const char* message;
  } cases[] = {
      {3, &wideForRecords, "at most 9999 bytes"},
      {3, &recordsWithOffset, "at most 9999 bytes"},
      {5, &wideForBlocks, "at most 65528 pixels"},
      {8, &wideForBlocks, "at most 65528 pixels"},
      {2, &kRgb, "not true colour"},
      {4, &kRgb, "not true colour"},
      {5, &kRgb, "not true colour"},
  };
  for (const auto& c : cases) {
    Image image = *c.image;
    if (c.image == &kRgb) image.colours = -24;  // rows the driver never sends these types
    const Written written = write_rtl(c.type, image, path);
    EXPECT_FALSE(written.ok) << c.type;
    EXPECT_NE(written.message.find(c.message), std::string::npos) << written.message;
    // All cases share one path, so the writes that succeed have to come after this loop; a file
    // left by one of them would make this check fail.
    EXPECT_FALSE(std::filesystem::exists(path)) << "type " << c.type;
  }
  // Just fitting.
  Image widest = bilevel(79992, 1, Bytes(79992, 1));
  // 79992 pixels are exactly 9999 bytes, the largest count four digits can state.
  EXPECT_TRUE(write_rtl(3, widest, path).ok);
  Image widestBlock = bilevel(65528, 1, Bytes(65528, 1));
  EXPECT_TRUE(write_rtl(5, widestBlock, path).ok);
}

TEST(RtlRefusals, ColoursWithoutABitDepthAreAnInternalError) {
  ScratchDir dir;
  Image image = ink(2, 1, {0, 1});
  // Replaces the 16 colours set by ink() with a count the writer has no bit depth for.
  image.colours = 256;
  const Written written = write_rtl(2, image, dir.file("t.rtl"));
  EXPECT_FALSE(written.ok);
  EXPECT_NE(written.message.find("8973"), std::string::npos) << written.message;
}

// The name goes into the job between quotes, so a quote in it would end the string and let the
// rest be read as HP-GL/2, and an ESC would begin a command. The expected names lose just the
// quotes and control characters; "PG;" and "%1B" stay as harmless text.
TEST(RtlFaults, TheOutputNameCannotEndThePictureNameEarly) {
  ScratchDir dir;
  const struct {
    std::string name, pictureName;
  } cases[] = {
      {"a\"PG;IN;\"b.rtl", "aPG;IN;b.rtl"},
      {"c\033E\033%1Bd\n.rtl", "cE%1Bd.rtl"},  // escapes, a line feed
      {"plain name.rtl", "plain name.rtl"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(write_rtl(7, kInk, path).ok) << c.name;
    const Bytes job = read_file(path);
    const std::string text(job.begin(), job.end());
    EXPECT_NE(text.find("BP1,\"" + c.pictureName + "\",5,1;"), std::string::npos) << c.name;
    EXPECT_EQ(text.find(dir.path()), std::string::npos) << "the base name only";
  }
}

TEST(RtlFaults, WriteErrorsOfEveryRowKindAreReported) {
  // One type for each way rows go out: planes row by row, passes gathered in part files, and true
  // colour.
  for (int32_t type : {2, 4, 13}) {
    const bool rgbRows = type == 13;
    Image image = rgbRows ? rgb(3000, 40, Bytes(3000 * 40 * 3, 0)) : ink(30000, 40, Bytes(30000 * 40, 0));
    // Scattered values keep PackBits from reducing the rows to a few long runs.
    for (size_t i = 0; i < image.pixels.size(); i += 7) image.pixels[i] = rgbRows ? uint8_t(i) : uint8_t(i % 16);
    const Written written = write_rtl(type, image, "/dev/full");
    EXPECT_FALSE(written.ok) << "type " << type;
    EXPECT_NE(written.message.find("Error writing HP RTL file"), std::string::npos) << written.message;
    EXPECT_EQ(written.partsLeft, 0) << "type " << type;
  }
}

// Calls the module directly, since write_rtl sends all rows in one call and could not show at
// which row the error is seen.
TEST(RtlFaults, TrueColourRowsStopAtTheFirstWriteError) {
  clear_pending_message();
  OutputTypeScope scope(13);
  Image image = rgb(3000, 1, Bytes(9000, 0));
  // Neighbouring bytes always differ, so PackBits finds no runs. The 400 rows come to at least 3.6
  // million bytes, far more than an output buffer would normally hold back until the close.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7);
  int32_t sendRgb = 0;
  OpenWriteArgs args = module_test::write_args("/dev/full", 3000, 400, -24, image.palette.data());
  args.sendRgbRows = &sendRgb;
  // Opening has to succeed even here, because a full device refuses only the writing.
  ASSERT_EQ(rtl_open_write(args), 1);
  int failedAt = -1;
  for (int row = 0; row < 400 && failedAt < 0; ++row) {
    // The one-row image is sent again for each row number, until the first call that returns 0.
    if (rtl_write_rows(image.pixels.data(), nullptr, row, 3000, 1, 3000) == 0) failedAt = row;
  }
  EXPECT_GE(failedAt, 0) << "a full device is seen while the rows go out";
  EXPECT_NE(std::string(pendingText).find("Error writing HP RTL file"), std::string::npos);
  // The close must report the failure as well, although a row call has already done so.
  EXPECT_EQ(rtl_close_write(), 0);
  // The pending message is shared state, so it is cleared before another test runs.
  clear_pending_message();
}

}  // namespace
