// Fargo Primera: no outside tool knows these jobs, so the writer's records
// are checked byte for byte and the thermal jobs read back through the
// reader; the colour table's search and the shaping of black and white
// rows run through the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "formats/print/fargo.h"
#include "printer_job_test_support.h"
#include "services.h"

namespace {

using module_test::Bytes;
using module_test::read_file;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;
using module_test::operator+;
using printer_job::Image;

constexpr uint8_t Y = 4, M = 2, C = 1, K = 8;  // ink bits of one-bit CMYK rows

// The output type reaches the writer through the global fargoOutputType, not as an argument. The
// holder is a named local, so it lives until write_job has returned; as an unnamed temporary it
// would be destroyed before the job was written.
printer_job::Written write_fargo(int32_t type, const Image& image, const std::string& path) {
  const printer_job::ScopedValue<int32_t> scope(fargoOutputType, type);
  return printer_job::write_job(fargoModule, image, path);
}

// A job the writer must make of an image, byte for byte.
struct JobCase {
  // Printed with a failed check, since the cases of a table share one loop and one file name.
  const char* what;
  // Goes into fargoOutputType for this case. In these tables 0, 1 and 2 give the narrow thermal
  // jobs, and 100 and 102 the wide ones.
  int32_t type;
  Image image;
  Bytes job;
};

// Writes each case over the same job.prn and compares the whole file, so a stray byte at either
// end fails too. A failed ASSERT leaves this helper, which skips the remaining cases but does not
// by itself end the calling test.
void expect_jobs(const std::vector<JobCase>& cases) {
  ScratchDir dir;
  for (const JobCase& c : cases) {
    const std::string path = dir.file("job.prn");
    const printer_job::Written written = write_fargo(c.type, c.image, path);
    ASSERT_TRUE(written.ok) << c.what << ": " << written.message;
    EXPECT_EQ(read_file(path), c.job) << c.what;
    // A finished job must leave no partial files behind; the refusal tests make the same check
    // when nothing is written.
    EXPECT_EQ(written.partsLeft, 0) << c.what;
  }
}

// The fourth byte tells the kinds of job apart: '1' for types 0 and 100, '2' for 2 and 102, '3'
// for 1 and 101, '4' for 10 and '5' for 11. The reader turns down '4' and '5' as dye-sublimation.
Bytes header(char ribbon) { return {0x1B, 0x00, 0xFF, uint8_t(ribbon), 'P'}; }
// The panel number is an ASCII digit, so panel(3) is 86 33. In four-panel jobs 0 to 3 carry
// yellow, magenta, cyan and black.
Bytes panel(int j) { return {0x86, uint8_t('0' + j)}; }
// The second byte counts the further equal rows, not the rows: blank_row(0) is one row and
// blank_row(3) is four. A blank row carries two zero bytes, where a row with ink has its run codes
// and one zero.
Bytes blank_row(int repeat) { return {0x85, uint8_t(repeat), 0x00, 0x00}; }
// A thermal row of one literal byte.
Bytes row_of(uint8_t byte, int repeat = 0) { return {0x85, uint8_t(repeat), 0x81, byte, 0x00}; }
// Closes the job. The reader accepts jobs with panels left out as long as this byte comes, and
// reports a read error when it is absent.
const Bytes kEnd = {0x87};

TEST(FargoWrite, ThermalJobsByteForByte) {
  // Pixel 0 is yellow and pixel 1 black, so they pack to 80 and 40. With four panels each lands on
  // its own panel. With three, black needs all of them: panel 0 gets C0, panels 1 and 2 get 40.
  const Image yellowBlack = printer_job::ink(2, 1, {Y, K});
  Image offsets = yellowBlack;
  // Three pixels to the right turn 80 into 10 and 40 into 08. Two rows down put blank_row(1), two
  // blank rows, before the image row. On panels without ink these merge with the blank image row
  // into blank_row(2), three rows.
  offsets.offsetX = 3;
  offsets.offsetY = 2;
  Image beforeTheEdge = yellowBlack;
  // Both offsets are negative, and the job must equal the one without offsets: the image is
  // neither cropped nor wrapped round to the far edge.
  beforeTheEdge.offsetX = -5;
  beforeTheEdge.offsetY = -2;
  expect_jobs({
      {"four panels", 1, yellowBlack,
       header('3') + panel(0) + row_of(0x80) + panel(1) + blank_row(0) + panel(2) + blank_row(0) + panel(3) +
           row_of(0x40) + kEnd},
      {"black on all three panels", 0, yellowBlack,
       header('1') + panel(0) + row_of(0xC0) + panel(1) + row_of(0x40) + panel(2) + row_of(0x40) + kEnd},
      {"one panel", 2, printer_job::bilevel(2, 1, {1, 0}, false),
       header('2') + panel(0) + row_of(0x80) + kEnd},
      {"offsets", 1, offsets,
       header('3') + panel(0) + blank_row(1) + row_of(0x10) + panel(1) + blank_row(2) + panel(2) + blank_row(2) +
           panel(3) + blank_row(1) + row_of(0x08) + kEnd},
      {"offsets before the edge taken as 0", 1, beforeTheEdge,
       header('3') + panel(0) + row_of(0x80) + panel(1) + blank_row(0) + panel(2) + blank_row(0) + panel(3) +
           row_of(0x40) + kEnd},
  });
}

// The one panel prints the pixels whose entry is black, whichever index
// that is; so do the ink types given black and white rows.
TEST(FargoWrite, BilevelRowsPrintBlack) {
  ScratchDir dir;
  for (const bool blackFirst : {false, true}) {
    // The last argument of bilevel says whether index 0 is the black entry, so b and w swap with
    // it. The pixels black, white, black, black must pack to 1011 0000, B0, both times.
    const uint8_t b = blackFirst ? 0 : 1, w = blackFirst ? 1 : 0;
    const Image image = printer_job::bilevel(4, 1, {b, w, b, b}, blackFirst);
    const std::string path = dir.file("job.prn");
    ASSERT_TRUE(write_fargo(2, image, path).ok);
    EXPECT_EQ(read_file(path), header('2') + panel(0) + row_of(0xB0) + kEnd) << blackFirst;
    // With a black panel at hand, the B0 row goes there and the three colour panels stay blank.
    ASSERT_TRUE(write_fargo(1, image, path).ok);
    EXPECT_EQ(read_file(path), header('3') + panel(0) + blank_row(0) + panel(1) + blank_row(0) + panel(2) +
                                   blank_row(0) + panel(3) + row_of(0xB0) + kEnd)
        << blackFirst;
    // Without a black panel, the same row is repeated on all three colour panels, which together
    // make black.
    ASSERT_TRUE(write_fargo(0, image, path).ok);
    EXPECT_EQ(read_file(path),
              header('1') + panel(0) + row_of(0xB0) + panel(1) + row_of(0xB0) + panel(2) + row_of(0xB0) + kEnd)
        << blackFirst;
  }
}

TEST(FargoWrite, EqualRowsShareRecordsOfAtMost256Rows) {
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  // The repeat byte holds at most 255, which stands for 256 rows. So 600 equal rows split into 256
  // + 256 + 88, written as 255, 255 and 87.
  ASSERT_TRUE(write_fargo(2, printer_job::bilevel(1, 600, Bytes(600, 1), false), path).ok);
  EXPECT_EQ(read_file(path), header('2') + panel(0) + row_of(0x80, 255) + row_of(0x80, 255) + row_of(0x80, 87) + kEnd);
}

// A code below 80 repeats the next byte that many times; 80 plus n announces n literal bytes. Both
// stop at 127, so 300 nines become 127 + 127 + 46, the last count being 2E. When 128 sevens are
// followed by a 1, the seven left over after the first 127 joins it as the literal 82 07 01.
TEST(FargoWrite, PackedRuns) {
  // The values 1 to 130 all differ, so no run can form and the literal limit is what splits them:
  // FF with 127 bytes, then 83 with the last three.
  const Bytes distinct130 = [] {
    Bytes b;
    for (int i = 1; i <= 130; ++i) b.push_back(uint8_t(i));
    return b;
  }();
  const struct {
    const char* what;
    Bytes row, code;
  } cases[] = {
      {"blank", {0, 0, 0}, {}},
      {"trailing zeros dropped", {3, 0, 0}, {0x81, 3}},
      {"a pair alone", {5, 5}, {2, 5}},
      {"a pair after a literal joins it", {1, 5, 5}, {0x83, 1, 5, 5}},
      {"a run then a literal", {5, 5, 5, 1}, {3, 5, 0x81, 1}},
      {"128 inside the row", Bytes(128, 7) + Bytes{1}, {0x7F, 7, 0x82, 7, 1}},
      {"129 inside the row", Bytes(129, 7) + Bytes{1}, {0x7F, 7, 2, 7, 0x81, 1}},
      {"128 at the end", Bytes(128, 7), {0x7F, 7, 1, 7}},
      {"300 at the end", Bytes(300, 9), {0x7F, 9, 0x7F, 9, 0x2E, 9}},
      {"literal chunks of 127",
       distinct130,
       Bytes{0xFF} + Bytes(distinct130.begin(), distinct130.begin() + 127) + Bytes{0x83, 128, 129, 130}},
  };
  for (const auto& c : cases) {
    // Room for twice the row and two bytes more, filled with EE, so that a length returned too
    // large shows up as EE bytes in the comparison. A blank row returns 0 and leaves the vector
    // empty.
    Bytes code(2 * c.row.size() + 2, 0xEE);
    const int32_t length = fargo::pack_runs(c.row.data(), code.data(), int32_t(c.row.size()));
    code.resize(size_t(length));
    EXPECT_EQ(code, c.code) << c.what;
  }
}

// Slot values 3 for a lone pixel, 2 1 2 for three in a row; pixel p in slot
// (p mod 512) x 7 + p div 512, four slots a byte from the low bits up.
TEST(FargoWrite, WideRows) {
  // A wide row has 3584 slots of two bits, which makes 896 bytes. Pixel 1 goes to slot 7, the
  // fourth slot of byte 1, hence the shift by 6; pixel 2 goes to slot 14, the third slot of byte
  // 3, hence the shift by 4. Pixel 513 gives 1 x 7 + 1 = 8, the first slot of byte 2.
  Bytes lone(896, 0), three(896, 0), far(896, 0), black(896, 0);
  lone[0] = 3;
  three[0] = 2;        // slot 0
  three[1] = 1 << 6;   // slot 7
  three[3] = 2 << 4;   // slot 14
  far[2] = 3;          // pixel 513: slot 8
  // On panel 0 black and yellow are neighbours, so both pixels are ends of a run and take the
  // value 2. On the other two panels the black pixel stands alone and takes 3.
  black[0] = 2;
  black[1] = 2 << 6;
  Bytes farPixels(514, 0);
  farPixels[513] = Y;
  // A3 00 comes before 896 bytes of slots, which are not packed. A0 stands for blank rows without
  // data, and its second byte again counts the further rows, so A0 01 is two rows.
  const Bytes wideRow = {0xA3, 0x00}, wideBlank = {0xA0, 0x00};
  expect_jobs({
      {"lone pixel", 100, printer_job::ink(1, 1, {Y}),
       header('1') + panel(0) + wideRow + lone + panel(1) + wideBlank + panel(2) + wideBlank + kEnd},
      {"three in a row", 100, printer_job::ink(3, 1, {Y, Y, Y}),
       header('1') + panel(0) + wideRow + three + panel(1) + wideBlank + panel(2) + wideBlank + kEnd},
      {"pixel 513", 100, printer_job::ink(514, 1, farPixels),
       header('1') + panel(0) + wideRow + far + panel(1) + wideBlank + panel(2) + wideBlank + kEnd},
      {"black counts on every panel", 100, printer_job::ink(2, 1, {K, Y}),
       header('1') + panel(0) + wideRow + black + panel(1) + wideRow + lone + panel(2) + wideRow + lone + kEnd},
      {"two blank rows", 102, printer_job::bilevel(1, 2, {0, 0}, false), header('2') + panel(0) + Bytes{0xA0, 1} + kEnd},
  });
}

// The input is red, green, blue; the output is cyan, magenta, yellow. Red thus needs no cyan, and
// its 211 and 203 are the magenta and yellow amounts that the dye-sublimation test turns into
// levels.
TEST(FargoWrite, ColourCorrection) {
  const struct {
    uint8_t rgb[3], corrected[3];
  } cases[] = {
      {{255, 255, 255}, {0, 0, 0}},
      {{0, 0, 0}, {255, 255, 255}},
      {{255, 0, 0}, {0, 211, 203}},
      {{128, 128, 128}, {112, 118, 103}},
  };
  for (const auto& c : cases) {
    uint8_t out[3];
    fargo::colour_correct(c.rgb, out);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(c.corrected, c.corrected + 3)) << int(c.rgb[0]) << "," << int(c.rgb[1]);
  }
}

// Bit planes k = 0 to 3 of the 16 levels: the level is the corrected
// amount's high four bits.
Bytes bit_plane(int k, uint8_t byte) {
  // Laid out like a thermal row, with 88 plus k in place of 85: a repeat byte of 0, then either
  // one literal byte and its closing zero, or the two zeros of a blank row.
  return byte == 0 ? Bytes{uint8_t(0x88 + k), 0, 0, 0} : Bytes{uint8_t(0x88 + k), 0, 0x81, byte, 0};
}

TEST(FargoWrite, DyeSublimationJobsBehindTheColourTable) {
  ScratchDir dir;
  // The writer must copy the table unchanged in front of the job header, so its contents need not
  // be a usable table. These bytes also begin with 1B 00 02 'K', one of the openings that
  // fargo_identify accepts.
  const Bytes table = {0x1B, 0x00, 0x02, 'K', 't', 'a', 'b', 'l', 'e', '.'};
  write_file(dir.file("primera.fzp"), table);
  const std::string path = dir.file("job.prn");
  // Red: yellow 203 (level 12), magenta 211 (13), cyan 0.
  const printer_job::Written rgb = write_fargo(10, printer_job::rgb(1, 1, {255, 0, 0}), path);
  ASSERT_TRUE(rgb.ok) << rgb.message;
  // Type 10 takes three bytes a pixel and leaves this at 1; type 11 takes one grey byte a pixel
  // and leaves it at 0.
  EXPECT_EQ(rgb.sendRgb, 1);
  // Level 12 is 1100 in binary, so yellow has ink in planes 2 and 3. Level 13 is 1101, so magenta
  // has it in planes 0, 2 and 3. Planes without ink are still written, as blank rows.
  EXPECT_EQ(read_file(path), table + header('4') + panel(0) + bit_plane(0, 0) + bit_plane(1, 0) + bit_plane(2, 0x80) +
                                 bit_plane(3, 0x80) + panel(1) + bit_plane(0, 0x80) + bit_plane(1, 0) +
                                 bit_plane(2, 0x80) + bit_plane(3, 0x80) + panel(2) + bit_plane(0, 0) +
                                 bit_plane(1, 0) + bit_plane(2, 0) + bit_plane(3, 0) + kEnd);
  // Grey rows, one byte a pixel: grey 128 gives the yellow amount 103
  // (level 6), black 255 (15).
  const printer_job::Written grey = write_fargo(11, printer_job::grey(2, 1, {128, 0}), path);
  ASSERT_TRUE(grey.ok) << grey.message;
  EXPECT_EQ(grey.sendRgb, 0);
  // Level 6 is 0110 and level 15 is 1111. Plane 0 holds the second pixel alone, 40; planes 1 and 2
  // hold both, C0; plane 3 again holds the second alone, 40.
  EXPECT_EQ(read_file(path), table + header('5') + panel(0) + bit_plane(0, 0x40) + bit_plane(1, 0xC0) +
                                 bit_plane(2, 0xC0) + bit_plane(3, 0x40) + kEnd);
}

TEST(FargoWrite, Refusals) {
  ScratchDir dir;
  // With a colour table present, none of these refusals can come from a missing table.
  write_file(dir.file("primera.fzp"), {'.'});
  const std::string path = dir.file("job.prn");
  // Values on either side of the accepted ones, and a negative one. The refusal must come before
  // the job file is created, which is why the loop can share one path and still test that it does
  // not exist.
  for (const int32_t type : {3, 12, 99, 103, 200, -1}) {
    const printer_job::Written written = write_fargo(type, printer_job::ink(1, 1, {K}), path);
    EXPECT_EQ(written.message, "Unknown Fargo Primera compression type.\n") << type;
    EXPECT_FALSE(std::filesystem::exists(path)) << type;
  }
  // These two types are recognised but turned down with a message of their own.
  for (const int32_t type : {110, 111}) {
    const printer_job::Written written = write_fargo(type, printer_job::rgb(1, 1, {0, 0, 0}), path);
    EXPECT_EQ(written.message, "not supported, yet\n") << type;
    EXPECT_FALSE(std::filesystem::exists(path)) << type;
    EXPECT_EQ(written.partsLeft, 0) << type;
  }
}

// ---- Through the program ------------------------------------------------------------

class FargoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The inputs are made by these Netpbm programs.
    REQUIRE_TOOLS("pbmmake", "pgmramp", "ppmmake");
    ASSERT_EQ(run("pbmmake -black 3 2 > " + dir.file("in.pbm")), 0);
    // The program's TMP points at this folder, so a temporary file left behind can be counted
    // there.
    std::filesystem::create_directories(dir.file("parts"));
  }
  // Runs in the scratch folder, so arguments may use plain relative names, and the current folder
  // is the one where the tests put, or leave out, primera.fzp.
  cli_test::Outcome convert(const std::string& arguments) {
    return cli_test::run_program(dir, dir.path(), arguments, "TMP=" + dir.file("parts"));
  }
  // A member, so each test starts in a new folder and no colour table from one test is seen by
  // another.
  ScratchDir dir;
};

TEST_F(FargoProgram, ColourTableFromTheCurrentFolderElseBesideTheOutput) {
  const Bytes here = {'h', 'e', 'r', 'e', '.'}, beside = {'b', 'e', 's', 'i', 'd', 'e', '.'};
  std::filesystem::create_directories(dir.file("out/sub"));
  write_file(dir.file("out/sub/primera.fzp"), beside);
  // The table must be followed directly by the 1B of the job header. The size test comes first
  // because the iterator arithmetic and the index after it need a job longer than the table.
  auto job_begins_with = [&](const Bytes& table) {
    const Bytes job = read_file(dir.file("out/sub/job.prn"));
    return job.size() > table.size() && Bytes(job.begin(), job.begin() + long(table.size())) == table &&
           job[table.size()] == 0x1B;
  };
  cli_test::Outcome outcome = convert("-o in.pbm --k10 out/sub/job.prn");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(job_begins_with(beside));
  // Both tables now exist, and the one in the current folder must win over the one beside the
  // output.
  write_file(dir.file("primera.fzp"), here);
  outcome = convert("-o in.pbm --k11 out/sub/job.prn");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(job_begins_with(here));
  // The program reads the user's own table here, so it must still be there unchanged after the
  // job.
  EXPECT_EQ(test_support::read_file(dir.file("primera.fzp")), here);
}

TEST_F(FargoProgram, WithoutColourTableNothingIsWritten) {
  const cli_test::Outcome outcome = convert("in.pbm --k10 job.prn");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(cli_test::contains(outcome.err,
                                 "Can't find the file primera.fzp (needed when writing a Fargo Dye Sub file).\n"))
      << outcome.err;
  // The missing table must leave neither a job file nor a temporary part.
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.prn")));
  EXPECT_EQ(printer_job::files_in(dir.file("parts")), 0);
}

TEST_F(FargoProgram, WideJobsKeepTheFirst3584Pixels) {
  ASSERT_EQ(run("pbmmake -black 4000 2 > " + dir.file("wide.pbm")), 0);
  const cli_test::Outcome outcome = convert("-o wide.pbm --k100 job.prn");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(cli_test::contains(outcome.err, "Image too wide, truncating to 3584 pixels.\n")) << outcome.err;
  const printer_job::ReadBack back = printer_job::read_job(fargoModule, dir.file("job.prn"));
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.width, 3584);
  EXPECT_EQ(back.height, 2);
  // The far corners of the part that is kept. Pixel 3583 is the last that fits, and it must not be
  // lost with the 416 cut off.
  EXPECT_EQ(back.at(0, 0), 7);
  EXPECT_EQ(back.at(3583, 1), 7);
}

// Grey input and -b make the ink types black and white, printed in black
// ink, never index bits printed as inks.
TEST_F(FargoProgram, InkTypesPrintBlackAndWhiteInBlack) {
  ASSERT_EQ(run("pgmramp -lr 16 2 > " + dir.file("ramp.pgm")), 0);
  ASSERT_EQ(run("ppmmake red 16 2 > " + dir.file("red.ppm")), 0);
  // One input is grey, the other a colour image reduced by -b; both must arrive at the writer as
  // black and white rows.
  for (const char* input : {"ramp.pgm", "-b red.ppm"}) {
    for (const int type : {0, 1, 100, 101}) {
      SCOPED_TRACE(std::string(input) + " --k" + std::to_string(type));
      const cli_test::Outcome outcome = convert("-o " + std::string(input) + " --k" + std::to_string(type) + " job.prn");
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_TRUE(cli_test::contains(outcome.err, "only allows b&w")) << outcome.err;
      const printer_job::ReadBack back = printer_job::read_job(fargoModule, dir.file("job.prn"));
      ASSERT_TRUE(back.ok) << back.message;
      int black = 0;
      for (const uint8_t v : back.pixels) {
        // The reader gives 7 for black, whether it came from the black panel or from all three
        // colour panels together. A value from 1 to 6 would mean that a pixel was printed in
        // coloured ink.
        EXPECT_TRUE(v == 0 || v == 7) << int(v);
        black += v == 7;
      }
      // Without this an all-white job would pass the loop above.
      EXPECT_GT(black, 0);
      // Picks types 1 and 101, the two with a black panel of their own.
      if (type % 100 == 1) {
        // The colour panels are blank.
        const Bytes job = read_file(dir.file("job.prn"));
        // The search is for panel(3), 86 '3'. What lies before it must be exactly the header and
        // three blank colour panels of two rows each.
        const size_t black_panel = std::string(job.begin(), job.end()).find("\x86\x33");
        ASSERT_NE(black_panel, std::string::npos);
        const Bytes before(job.begin(), job.begin() + long(black_panel));
        const Bytes blankRecord = type == 1 ? Bytes{0x85, 0x01, 0x00, 0x00} : Bytes{0xA0, 0x01};
        EXPECT_EQ(before, header('3') + panel(0) + blankRecord + panel(1) + blankRecord + panel(2) + blankRecord);
      }
    }
  }
}

// ---- Reader ----------------------------------------------------------------------------

TEST(FargoRead, OurThermalJobsReadBack) {
  const Bytes inks = {Y, M, C, K, 0, Y | M | C, Y | C, 0, 0, M};
  // Reading back gives yellow, magenta and cyan the bits 1, 2 and 4, so yellow with cyan is 5 and
  // all three are 7, the same as black ink.
  const Bytes expectedFour = {1, 2, 4, 7, 0, 7, 5, 0, 0, 2};
  // Narrow rows come back in whole bytes: offset 2 and five pixels make 7, rounded up to 8. Wide
  // rows always have 3584 pixels.
  const struct {
    int32_t type;
    int32_t width, dpi, colours;
  } cases[] = {{0, 8, 200, 8}, {1, 8, 200, 8}, {100, 3584, 300, 8}, {101, 3584, 300, 8}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    const std::string path = dir.file("job.prn");
    Image image = printer_job::ink(5, 2, inks);
    image.offsetX = 2;
    ASSERT_TRUE(write_fargo(c.type, image, path).ok);
    EXPECT_TRUE(fargo_identify(path.c_str()));
    const printer_job::ReadBack back = printer_job::read_job(fargoModule, path);
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.colours, c.colours);
    EXPECT_EQ(back.xres, c.dpi);
    EXPECT_EQ(back.yres, c.dpi);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < back.width; ++x) {
        // The image lies at columns 2 to 6. The expected values run row by row, five to a row, so
        // column 3 of row 1 is entry 6, the value 5.
        const uint8_t want = x >= 2 && x < 7 ? expectedFour[size_t(y * 5 + x - 2)] : 0;
        ASSERT_EQ(back.at(x, y), want) << x << "," << y;
      }
    }
    // Yellow, magenta, cyan and black at 1, 2, 4 and 7.
    EXPECT_EQ(back.entry(1), Bytes({255, 255, 0}));
    EXPECT_EQ(back.entry(2), Bytes({255, 0, 255}));
    EXPECT_EQ(back.entry(4), Bytes({0, 255, 255}));
    EXPECT_EQ(back.entry(7), Bytes({0, 0, 0}));
  }
}

TEST(FargoRead, HandMadeJobs) {
  // The 04 means four further rows, five in all, and 40 sets the second pixel of each.
  const Bytes oneBlack = header('2') + panel(0) + Bytes{0x85, 0x04, 0x81, 0x40, 0x00} + kEnd;
  // Panels 1 and 2 of four never come: they are blank.
  const Bytes missingPanels = header('3') + panel(0) + row_of(0x80) + panel(3) + row_of(0x40) + kEnd;
  // Panel 0 ends before panel 1: the rest of its rows are blank.
  const Bytes shortPanel =
      header('1') + panel(0) + row_of(0x80) + panel(1) + row_of(0x40, 2) + panel(2) + blank_row(2) + kEnd;
  // A repeat code gives its byte n times.
  const Bytes repeats = header('2') + panel(0) + Bytes{0x85, 0x00, 0x02, 0xF0, 0x00} + kEnd;
  const struct {
    const char* what;
    Bytes job;
    int32_t width, height, colours;
    std::vector<Bytes> rows;
  } cases[] = {
      {"85 04: five rows", oneBlack, 8, 5, 2, std::vector<Bytes>(5, {0, 1, 0, 0, 0, 0, 0, 0})},
      {"missing panels", missingPanels, 8, 1, 8, {{1, 7, 0, 0, 0, 0, 0, 0}}},
      {"short panel", shortPanel, 8, 3, 8,
       {{1, 2, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 0}}},
      {"repeat code", repeats, 16, 1, 2, {{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}}},
  };
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  for (const auto& c : cases) {
    write_file(path, c.job);
    const printer_job::ReadBack back = printer_job::read_job(fargoModule, path);
    ASSERT_TRUE(back.ok) << c.what << ": " << back.message;
    EXPECT_EQ(back.width, c.width) << c.what;
    EXPECT_EQ(back.height, c.height) << c.what;
    EXPECT_EQ(back.colours, c.colours) << c.what;
    Bytes all;
    // The reader's pixels are one flat array from the top row down, so the expected rows are
    // joined the same way.
    for (const Bytes& row : c.rows) all.insert(all.end(), row.begin(), row.end());
    EXPECT_EQ(back.pixels, all) << c.what;
  }
}

TEST(FargoRead, Refusals) {
  const std::string kDyeSub = "error:  can't read dye-sub files, yet.\n";
  // A table that ends in '.', put before a dye-sublimation header: the reader must get past it to
  // find the ribbon byte and give the right refusal.
  const Bytes table = {0x1B, 0x00, 0x02, 'K', 0x10, 0x20, '.'};
  const struct {
    const char* what;
    Bytes job;
    std::string message;
  } cases[] = {
      {"dye-sublimation behind its table", table + header('4') + panel(0) + bit_plane(0, 0x80) + kEnd, kDyeSub},
      {"one-panel dye-sublimation", header('5') + panel(0) + kEnd, kDyeSub},
      {"dye-sublimation data", header('1') + panel(0) + Bytes{0xA1} + kEnd, kDyeSub},
      {"panel byte '7'", header('1') + Bytes{0x86, '7'} + kEnd, "Unknown Fargo panel:  37\n"},
      {"ribbon 'x'", header('x') + kEnd, "Unknown Fargo ribbon type:  78\n"},
      {"no rows", header('1') + panel(0) + blank_row(3) + kEnd,
       "Input Fargo Primera file contains no raster image data\n"},
      {"data ending inside a row", header('2') + panel(0) + row_of(0x80) + Bytes{0x85, 0x00, 0x82, 0xFF},
       "Error reading Fargo Primera file.\n"},
      {"header cut short", {0x1B, 0x00, 0xFF}, "Error reading Fargo Primera file.\n"},
      {"no job end: cut short", header('1') + panel(0) + row_of(0x80) + panel(1) + row_of(0x80),
       "Error reading Fargo Primera file.\n"},
  };
  ScratchDir dir;
  const std::string path = dir.file("job.prn");
  for (const auto& c : cases) {
    // The cases differ in how far the reader gets. Four blank rows are sound data but hold no
    // image. The literal code 82 promises two bytes and one follows. The last job has complete
    // rows but lacks the closing 87.
    write_file(path, c.job);
    const printer_job::ReadBack back = printer_job::read_job(fargoModule, path);
    EXPECT_FALSE(back.ok) << c.what;
    EXPECT_EQ(back.message, c.message) << c.what;
  }
}

// After 1B 00 FF the next byte may go up to '?', while '@', the value after it, is refused. After
// 1B 00 02 a 'K' is needed. Three bytes alone are too short to decide and count as no match.
TEST(FargoRead, Identify) {
  const struct {
    Bytes head;
    bool job;
  } cases[] = {
      {{0x1B, 0x00, 0xFF, '1', 'P'}, true}, {{0x1B, 0x00, 0xFF, '?'}, true},
      {{0x1B, 0x00, 0xFF, '@'}, false},     {{0x1B, 0x00, 0x02, 'K'}, true},
      {{0x1B, 0x00, 0x02, 'L'}, false},     {{0x9F, 0x68}, true},
      {{0x1B, 0x40}, false},                {{0x1B, 0x00, 0xFF}, false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    write_file(dir.file("f"), c.head);
    EXPECT_EQ(fargo_identify(dir.file("f").c_str()) != 0, c.job) << int(c.head.back());
  }
}

}  // namespace
