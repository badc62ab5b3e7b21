// The GIF reader against files that netpbm, ImageMagick and Pillow write,
// compared pixel for pixel with giftopnm's decoding, and against small
// hand-built files for what the tools do not write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/gif.h"
#include "gif_test_support.h"
#include "module_test_support.h"
#include "pending.h"

using namespace module_test;
using namespace gif_test;

namespace {

// Decodes GIF files with the reader and checks pixels, header fields, row positions and error
// messages. Most tests go through decode_with_module, which takes a page and the number of rows to
// read per call; a few call gif_open_read, gif_read_rows and gif_close_read directly, in that
// order. The reader takes no handle, so one file is open at a time and the fixture closes it after
// each test. Errors arrive in the global pendingState and pendingText, which therefore have to be
// cleared between cases.
class GifRead : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  void TearDown() override {
    gif_close_read(1);
    clear_pending_message();
  }
  ScratchDir dir;
};


// A file made by a shell command; page counts from 1, and tool stays null where netpbm alone is
// enough.
struct ToolFile {
  const char* what;
  const char* command;  // writes $F; $D is the scratch folder
  int page;
  const char* tool;     // what must be installed besides netpbm
};

// Pillow scripts take the output name as their argument.
#define PIL(body) "/usr/bin/python3 -c \"import sys; from PIL import Image; " body "\" $F"

// The seeds are fixed so that a failure can be repeated. Interlaced files of 20 and 3 rows are
// included because at 3 rows the pass that starts at row 4 is empty. The noisy 800 x 800 picture
// has 640000 pixels, enough to fill the table of 4096 codes many times over.
constexpr ToolFile kToolFiles[] = {
    {"ppmtogif 256 colours", "ppmpat -camo -randomseed=3 97 61 | pnmquant 256 | ppmtogif > $F", 1, nullptr},
    {"ppmtogif interlaced", "ppmpat -camo -randomseed=4 97 61 | pnmquant 256 | ppmtogif -interlace > $F", 1,
     nullptr},
    {"pamtogif 16 colours", "ppmpat -anticamo -randomseed=5 55 33 | pnmquant 16 | pamtogif > $F", 1, nullptr},
    {"pamtogif interlaced 20 rows", "ppmpat -camo -randomseed=6 13 20 | pnmquant 16 | pamtogif -interlace > $F",
     1, nullptr},
    {"pamtogif interlaced 3 rows", "ppmpat -camo -randomseed=7 9 3 | pnmquant 5 | pamtogif -interlace > $F", 1,
     nullptr},
    {"ppmtogif black and white", "pgmnoise -randomseed=8 70 9 | pgmtopbm -threshold | ppmtogif > $F", 1, nullptr},
    {"ppmtogif grey", "pgmnoise -randomseed=9 40 30 | ppmtogif > $F", 1, nullptr},
    {"pamtogif one pixel", "ppmmake red 1 1 | pamtogif > $F", 1, nullptr},
    {"pamtogif noisy 800 x 800", "pgmnoise -randomseed=10 800 800 | pamtogif > $F", 1, nullptr},
    {"ImageMagick 200 colours", "/usr/bin/convert -size 120x70 plasma:fractal -seed 3 -colors 200 $F", 1,
     "/usr/bin/convert"},
    {"ImageMagick interlaced", "/usr/bin/convert -size 64x37 gradient:red-blue -interlace GIF $F", 1,
     "/usr/bin/convert"},
    {"ImageMagick animation page 3",
     "/usr/bin/convert -delay 20 -loop 0 -size 40x28 xc:red -size 30x20 plasma:fractal -seed 4 "
     "-size 35x25 gradient:green-yellow $F",
     3, "/usr/bin/convert"},
    {"ImageMagick animation page 2",
     "/usr/bin/convert -delay 20 -loop 0 -size 40x28 xc:red -size 30x20 plasma:fractal -seed 4 "
     "-size 35x25 gradient:green-yellow $F",
     2, "/usr/bin/convert"},
    {"Pillow adaptive palette",
     PIL("im = Image.effect_mandelbrot((90, 50), (-2, -1, 1, 1), 60).convert('RGB').quantize(256); "
         "im.save(sys.argv[1])"),
     1, kPillow},
    {"Pillow four colours",
     PIL("im = Image.linear_gradient('L').resize((33, 21)).quantize(4); im.save(sys.argv[1])"), 1, kPillow},
    {"Pillow animation page 3",
     PIL("fs = [Image.effect_noise((25, 17), 40 + 20 * i).convert('P') for i in range(4)]; "
         "fs[0].save(sys.argv[1], save_all=True, append_images=fs[1:], duration=50, loop=0)"),
     3, kPillow},
};

// Puts the file and folder names into a command as plain text before the shell sees it. A dollar
// sign not followed by F or D is copied unchanged, as is one at the very end.
std::string expand(const std::string& command, const std::string& file, const std::string& folder) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '$' && i + 1 < command.size() && (command[i + 1] == 'F' || command[i + 1] == 'D')) {
      out += command[i + 1] == 'F' ? file : folder;
      // Steps over the letter; the loop itself steps over the dollar sign.
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

TEST_F(GifRead, FilesOfOutsideToolsMatchGiftopnm) {
  REQUIRE_TOOLS(kGiftopnmTools, "ppmpat", "pnmquant", "ppmtogif", "pamtogif", "pgmnoise", "pgmtopbm", "ppmmake",
                tools_of(kToolFiles, &ToolFile::tool));
  for (const ToolFile& t : kToolFiles) {
    SCOPED_TRACE(t.what);
    const std::string gif = dir.file("in.gif");
    ASSERT_EQ(run(expand(t.command, gif, dir.file("")) + " 2>/dev/null"), 0);
    const RgbImage expected = giftopnm_image(gif, t.page, dir.file("ref"));
    // Without a reference picture the comparisons below would mean nothing.
    ASSERT_TRUE(expected.ok);
    // Single rows make the decoder stop and resume at each row. Bands of 3 leave a rest, as 61 =
    // 20 * 3 + 1, and 64 takes most of the pictures in one call.
    for (int band : {1, 3, 64}) {
      SCOPED_TRACE("band of " + std::to_string(band));
      const Decoded d = decode_with_module(gif, t.page, band);
      ASSERT_EQ(d.result, 1) << pendingText;
      EXPECT_EQ(d.width, expected.width);
      EXPECT_EQ(d.height, expected.height);
      EXPECT_EQ(d.rgb.rgb, expected.rgb);
    }
  }
}

// The rows of an interlaced image come pass by pass, each at its place.
TEST_F(GifRead, InterlacedRowsArriveAtTheirPositions) {
  REQUIRE_TOOLS("pamtogif");
  const std::string gif = dir.file("i.gif");
  // The four passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. For 5 rows that is 0,
  // then 4, then 2, then 1 and 3; for 3 rows the second pass has nothing to give.
  const struct {
    int height;
    std::vector<int> positions;
  } kCases[] = {
      {20, {0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
      {3, {0, 2, 1}},
      {1, {0}},
      {5, {0, 4, 2, 1, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.height);
    ASSERT_EQ(run("pgmnoise -randomseed=2 7 " + std::to_string(c.height) + " | pamtogif -interlace > " + gif +
                  " 2>/dev/null"),
              0);
    const Decoded d = decode_with_module(gif, 1);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(d.positions, c.positions);
  }
}

// A row stride wider than the row leaves the bytes between rows alone.
TEST_F(GifRead, StrideWiderThanTheRow) {
  REQUIRE_TOOLS(kGiftopnmTools, "ppmpat", "pnmquant", "ppmtogif");
  const std::string gif = dir.file("s.gif");
  ASSERT_EQ(run("ppmpat -camo -randomseed=11 21 9 | pnmquant 64 2>/dev/null | ppmtogif > " + gif + " 2>/dev/null"), 0);
  // The same picture read with rows packed tightly serves as the reference.
  const Decoded plain = decode_with_module(gif, 1, 9);
  ASSERT_EQ(plain.result, 1);
  int32_t w = 0, h = 0, colours = 0;
  uint8_t palette[768];
  ASSERT_EQ(gif_open_read(gif.c_str(), nullptr, 1, &w, &h, &colours, palette, nullptr, nullptr, nullptr, nullptr), 1);
  // Five spare bytes after each row.
  const int32_t stride = w + 5;
  // The fill is 171, which no index of a picture with at most 64 colours can equal, so a stray
  // write is noticed.
  Bytes band(size_t(stride) * h, 0xAB);
  // The return value is the position of the first row of the band, 0 here because the whole
  // picture is read at once.
  EXPECT_EQ(gif_read_rows(band.data(), w, h, stride), 0);
  // Closed before the checks, which need only the two buffers.
  gif_close_read(1);
  for (int32_t y = 0; y < h; ++y) {
    EXPECT_TRUE(std::equal(band.begin() + y * stride, band.begin() + y * stride + w,
                           plain.indices.begin() + y * w));
    if (y + 1 < h) {
      EXPECT_EQ(band[size_t(y) * stride + w], 0xAB);
    }
  }
}

// ---- Header fields ----------------------------------------------------------

// The smallest file: a 2 x 1 image coded clear, 1, 0, end.
FixtureImage two_pixels() {
  FixtureImage f;
  // With a minimum code size of 2 the literals are 0 to 3, 4 is the clear code, 5 the end code and
  // 6 the first string. The hand-built streams below use the same numbers unless they change the
  // size.
  f.width = 2;
  f.data = pack_codes({4, 1, 0, 5}, 2);
  return f;
}

TEST_F(GifRead, AspectByteGivesANegativeResolutionPairIn89aOnly) {
  // The byte stands for a ratio of (aspect + 15) / 64: 49 gives 1 and 113 gives 2, hence -72
  // against -144. Zero means that no ratio is given, and in a GIF87a file the byte is ignored. The
  // negative sign marks a ratio instead of a true resolution.
  const struct {
    char version;
    uint8_t aspect;
    int32_t xres, yres;
  } kCases[] = {{'9', 49, -72, -72}, {'9', 0, 0, 0}, {'9', 113, -72, -144}, {'7', 49, 0, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.aspect));
    Bytes file = build_gif(two_pixels());
    // Byte 4 is the 7 or 9 of the version; byte 12, the last of the 13 header bytes, is the aspect
    // ratio.
    file[4] = uint8_t(c.version);
    file[12] = c.aspect;
    write_file(dir.file("a.gif"), file);
    const Decoded d = decode_with_module(dir.file("a.gif"), 1);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.xres, c.xres);
    EXPECT_EQ(d.yres, c.yres);
    EXPECT_EQ(d.gamma, 0);
    EXPECT_EQ(d.indices, (Bytes{1, 0}));
  }
}

TEST_F(GifRead, LocalTableReplacesTheGlobalOne) {
  Bytes file = build_gif(two_pixels());  // global table of 4 entries
  // 13 header bytes, 4 colours of 3 bytes, then 9 bytes of the image descriptor before its flags.
  // The check on the next line makes sure that a descriptor really starts there.
  const size_t descriptorFlags = 13 + 12 + 9;
  ASSERT_EQ(file[descriptorFlags - 9], 0x2C);
  // The top bit announces a local table and the low three bits n give 2^(n + 1) entries, so n = 2
  // means 8.
  file[descriptorFlags] = 0x80 | 2;  // a local table of 8 entries
  const Bytes local = {10, 11, 12, 20, 21, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The table has to follow the flags directly, ahead of the code size byte; its 24 bytes are the
  // 8 entries just announced.
  file.insert(file.begin() + long(descriptorFlags + 1), local.begin(), local.end());
  write_file(dir.file("l.gif"), file);
  const Decoded d = decode_with_module(dir.file("l.gif"), 1);
  ASSERT_EQ(d.result, 1) << pendingText;
  // 8 and not 4 shows that the count is taken from the local table along with the colours.
  EXPECT_EQ(d.colours, 8);
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{10, 11, 12, 20, 21, 22}));
}

TEST_F(GifRead, FileWithoutColourTableGetsAGreyRamp) {
  FixtureImage f = two_pixels();
  f.tableEntries = 0;
  write_file(dir.file("n.gif"), build_gif(f));
  const Decoded d = decode_with_module(dir.file("n.gif"), 1);
  ASSERT_EQ(d.result, 1) << pendingText;
  // With neither a global nor a local table the reader supplies two entries itself, black and
  // white.
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{0, 0, 0, 255, 255, 255}));
}

// ---- Hand-built code streams ------------------------------------------------

struct CodeCase {
  const char* what;
  FixtureImage image;
  Bytes expected;  // indices in image order
  std::vector<int> positions;  // empty: not checked
};

// Builds streams code by code, with the indices each must decode to. A code after the first adds a
// table entry made of the string before it and the first pixel of its own string. The width of
// each picture matches the pixels coded, except where an early end is the point.
std::vector<CodeCase> code_cases() {
  std::vector<CodeCase> cases;
  {
    // Without a leading clear code the decoder starts as after one.
    CodeCase c{"no leading clear code", {}, {1, 2, 1, 2, 2, 1}, {}};
    c.image.width = 6;
    // Code 6 is the entry made at the 2, so 1 2; code 7 is made at the 6, from the 2 before it and
    // the first pixel of 1 2, so 2 1. Together that is 1, 2, 1 2, 2 1.
    c.image.data = pack_codes({1, 2, 6, 7, 5}, 2);
    cases.push_back(c);
  }
  {
    // Optimisers keep a 256-entry table with a small code size: codes 6 and
    // up are strings even though they name table entries.
    CodeCase c{"code size 2 with a 256-entry table", {}, Bytes(9, 3), {}};
    c.image.width = 9;
    c.image.tableEntries = 256;
    // Entry 7 is 3 3 once more, the single 3 before it plus the first pixel of code 6. Entry 8 is
    // 3 3 plus another 3. The lengths 1 + 1 + 2 + 2 + 3 fill the nine columns.
    c.image.data = pack_codes({4, 3, 3, 6, 7, 8, 5}, 2);  // 3, 3, 3 3, 3 3, 3 3 3
    cases.push_back(c);
  }
  {
    // 4096 codes without a clear: the table stays full, codes stay 12 bits.
    CodeCase c{"4096 codes without a clear", {}, {}, {}};
    // At code size 8 the clear code is 256, the end code 257 and the first string 258.
    std::vector<int> codes = {256};
    // The first literal adds no entry and each later one adds one, so 3839 literals fill the table
    // up to 4095. The other 1161 are read with a full table, where the decoder must neither add
    // entries nor widen its codes.
    for (int i = 0; i < 5000; ++i) {
      codes.push_back((i * 7) % 251);
      c.expected.push_back(uint8_t((i * 7) % 251));
    }
    // Entry 300 was made at the 43rd code: the 42nd code's pixel and the 43rd's.
    codes.push_back(300);
    // Counting the literals from 0, literal k makes entry 257 + k, so entry 300 comes from k = 43
    // and holds pixels 42 and 43. It still decodes only if the full table was left as it was.
    c.expected.push_back(c.expected[42]);
    c.expected.push_back(c.expected[43]);
    codes.push_back(257);
    // 5000 literals and the two pixels of code 300.
    c.image.width = 5002;
    c.image.tableEntries = 256;
    c.image.minCodeSize = 8;
    // The packer and the header must name the same code size, or the decoder would cut the bits in
    // the wrong places.
    c.image.data = pack_codes(codes, 8);
    cases.push_back(c);
  }
  {
    // An end code after 2 of 5 rows: the rest is 0 and every row still
    // comes at its interlaced place.
    CodeCase c{"early end code, interlaced", {}, {}, {0, 4, 2, 1, 3}};
    c.image.width = 3;
    c.image.height = 5;
    c.image.interlaced = true;
    // The second coded row, 3 2 1, belongs at row 4, as the second pass starts there. Rows 2, 1
    // and 3 follow as zeros.
    c.image.data = pack_codes({4, 1, 2, 3, 3, 2, 1, 5}, 2);
    c.expected = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1};  // rows 0 and 4
    cases.push_back(c);
  }
  {
    // Literals beyond a 2-entry table are delivered as index 0.
    CodeCase c{"literal beyond the table", {}, {0, 1, 0, 0}, {}};
    c.image.width = 4;
    c.image.tableEntries = 2;
    // Codes 2 and 3 fit the code size of 2 bits but have no colour among the two entries; only the
    // 1 survives.
    c.image.data = pack_codes({4, 2, 1, 2, 3, 5}, 2);
    cases.push_back(c);
  }
  {
    CodeCase c{"minimum code size 1", {}, {1, 0, 1, 0, 1}, {}};
    c.image.width = 5;
    c.image.tableEntries = 2;
    c.image.minCodeSize = 1;
    // At code size 1 the clear code is 2, the end code 3 and the first string 4. Code 4 is 1 0,
    // made at the second literal, so the stream gives 1, 0, 1 0, 1.
    c.image.data = pack_codes({2, 1, 0, 4, 1, 3}, 1);
    cases.push_back(c);
  }
  return cases;
}

TEST_F(GifRead, HandBuiltCodeStreams) {
  REQUIRE_TOOLS(kGiftopnmTools);
  for (const CodeCase& c : code_cases()) {
    SCOPED_TRACE(c.what);
    const std::string gif = dir.file("c.gif");
    write_file(gif, build_gif(c.image));
    // Two rows a call, so the picture of five rows is taken in three calls and the early end falls
    // inside the run of calls.
    const Decoded d = decode_with_module(gif, 1, 2);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.indices, c.expected);
    // Left empty by the cases where the order of the rows is not the point.
    if (!c.positions.empty()) {
      EXPECT_EQ(d.positions, c.positions);
    }
    // Where giftopnm decodes the file it must agree.
    const RgbImage reference = giftopnm_image(gif, 1, dir.file("ref"));
    if (reference.ok) {
      EXPECT_EQ(d.rgb.rgb, reference.rgb);
    }
  }
}

// A band that ends inside a long string goes on with the rest of it.
TEST_F(GifRead, BandEndingInsideAStringContinuesIt) {
  // One pixel a row, so that a band can end at any pixel of a string.
  FixtureImage f;
  f.width = 1;
  f.height = 10;
  // 2, 2 2, 2 2 2, 2 2 2 2: strings of 1 to 4 pixels.
  f.data = pack_codes({4, 2, 6, 7, 8, 5}, 2);
  write_file(dir.file("b.gif"), build_gif(f));
  for (int band : {1, 2, 3, 10}) {
    const Decoded d = decode_with_module(dir.file("b.gif"), 1, band);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.indices, Bytes(10, 2)) << band;
  }
}

// ---- Damaged files ----------------------------------------------------------

struct DamagedCase {
  const char* what;
  Bytes file;
  // True where the header already shows the damage and no row may be delivered; false where it
  // appears only while rows are decoded.
  bool failsAtOpen;
};

std::vector<DamagedCase> damaged_cases() {
  std::vector<DamagedCase> cases;
  // The layout behind the cuts: header in bytes 0 to 12, colour table 13 to 24, descriptor 25 to
  // 34, code size at 35. Cutting to 20 bytes thus ends inside the table, to 25 just before the
  // descriptor and to 35 just before the code size.
  const Bytes good = build_gif(two_pixels());
  Bytes version = good;
  version[4] = '8';  // "GIF88a"
  cases.push_back({"unknown version", version, true});
  cases.push_back({"cut in the screen descriptor", Bytes(good.begin(), good.begin() + 9), true});
  cases.push_back({"cut in the colour table", Bytes(good.begin(), good.begin() + 20), true});
  cases.push_back({"cut before the code size", Bytes(good.begin(), good.begin() + 35), true});
  cases.push_back({"cut before the first image", Bytes(good.begin(), good.begin() + 25), true});
  // The hand-built streams above use code sizes from 1 to 8. A size of 12 would put the clear code
  // at 4096, beyond what a 12-bit code can hold.
  for (int size : {0, 12, 200}) {
    FixtureImage f = two_pixels();
    f.minCodeSize = size;
    cases.push_back({"minimum code size out of range", build_gif(f), true});
  }
  {
    FixtureImage f = two_pixels();
    // Wider than the pixels coded, so the decoder still needs more when it reaches the bad code.
    f.width = 8;
    // Entries 6 and 7 exist by then. Code 8 would still be valid, being the entry about to be
    // made, but 15 refers to nothing.
    f.data = pack_codes({4, 1, 0, 1, 15, 5}, 2);  // 15 lies beyond the next free code, 8
    cases.push_back({"code above the next free code", build_gif(f), false});
  }
  {
    FixtureImage f = two_pixels();
    f.width = 8;
    // A string needs the code before it, and the clear has just removed that.
    f.data = pack_codes({4, 6, 5}, 2);  // a string code straight after a clear
    cases.push_back({"string code right after a clear", build_gif(f), false});
  }
  {
    FixtureImage f = two_pixels();
    f.width = 50;  // the data end after two pixels without an end code
    // This differs from an early end code, which is accepted and leaves the rest at 0.
    f.data = pack_codes({4, 1, 0}, 2);
    cases.push_back({"data end before the image is full", build_gif(f), false});
  }
  {
    // The image data cut off in the middle of a sub-block.
    Bytes cut = build_gif(FixtureImage{8, 8, 4, false, 2, pack_codes(std::vector<int>(70, 3), 2)});
    // Takes off the trailer, the block terminator and 8 bytes of data, so the length byte of the
    // sub-block promises more than the file has.
    cut.erase(cut.end() - 10, cut.end());
    cases.push_back({"file cut in the image data", cut, false});
  }
  return cases;
}

TEST_F(GifRead, DamagedFilesAreReadErrors) {
  for (const DamagedCase& c : damaged_cases()) {
    SCOPED_TRACE(c.what);
    const std::string gif = dir.file("d.gif");
    write_file(gif, c.file);
    // The damage lies behind the first three letters, so the file is still recognised as GIF and
    // the error comes from reading it.
    EXPECT_EQ(gif_identify(gif.c_str()), 1);
    const Decoded d = decode_with_module(gif, 1, 64);
    EXPECT_EQ(d.result, 0);
    // Whatever the damage, the caller sees the same state and the same text.
    EXPECT_EQ(pendingState, PendingError);
    EXPECT_STREQ(pendingText, "Error reading GIF file.\n");
    if (c.failsAtOpen) {
      // No positions means that no band was delivered before the failure.
      EXPECT_TRUE(d.positions.empty());
    }
    // The next case must show an error of its own.
    clear_pending_message();
  }
}

TEST_F(GifRead, IdentifyLooksAtTheSignatureOnly) {
  // Six bytes must be there, but only the letters GIF are compared, in capitals; a strange version
  // is left for the reader to refuse.
  const struct {
    Bytes file;
    int expected;
  } kCases[] = {
      {{'G', 'I', 'F', '8', '9', 'a'}, 1},
      {{'G', 'I', 'F', 'x', 'y', 'z', 0}, 1},
      {{'G', 'I', 'F', '8', '9'}, 0},
      {{'g', 'i', 'f', '8', '9', 'a'}, 0},
  };
  for (const auto& c : kCases) {
    write_file(dir.file("x"), c.file);
    EXPECT_EQ(gif_identify(dir.file("x").c_str()), c.expected);
  }
  // A file that cannot be opened is simply not a GIF; the answer is 0.
  EXPECT_EQ(gif_identify(dir.file("missing").c_str()), 0);
}

// ---- Pages ------------------------------------------------------------------

// Two images with an extension in between and comment blocks around them.
Bytes two_image_file() {
  const Bytes one = build_gif(two_pixels());
  // Skips 13 header bytes and the 12 of the colour table, and leaves out the trailer, so the piece
  // can be repeated in one file.
  const Bytes image(one.begin() + 13 + 12, one.end() - 1);  // descriptor to block terminator
  Bytes file(one.begin(), one.begin() + 13 + 12);
  // A comment in two sub-blocks, of 3 and 2 bytes. A reader that skips only the first would take
  // the next length byte for the start of a block.
  const Bytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
  file.insert(file.end(), comment.begin(), comment.end());
  file.insert(file.end(), image.begin(), image.end());
  file.insert(file.end(), comment.begin(), comment.end());
  Bytes second = image;
  // Bytes 5 and 6 of a descriptor hold the width, low byte first, after the separator and the two
  // position fields.
  second[5] = 1;  // width 1: a different image
  file.insert(file.end(), second.begin(), second.end());
  file.push_back(0x3B);
  return file;
}

TEST_F(GifRead, PagesSelectImagesAndAPagePastTheEndSaysHowManyThereAre) {
  const std::string gif = dir.file("p.gif");
  write_file(gif, two_image_file());
  const Decoded first = decode_with_module(gif, 1);
  ASSERT_EQ(first.result, 1) << pendingText;
  EXPECT_EQ(first.width, 2);
  // To reach the second image the reader has to skip the first one's data and the comment in
  // between.
  const Decoded second = decode_with_module(gif, 2);
  ASSERT_EQ(second.result, 1) << pendingText;
  EXPECT_EQ(second.width, 1);
  EXPECT_EQ(decode_with_module(gif, 0).width, 2);  // below 1 counts as 1

  const Decoded past = decode_with_module(gif, 3);
  EXPECT_EQ(past.result, 0);
  // A state of its own and not PendingError, so a caller stepping through pages can tell the end
  // from a damaged file.
  EXPECT_EQ(pendingState, PendingPagePastEnd);
  EXPECT_STREQ(pendingText, "The GIF file you are reading only contains 2 page(s).\n");
  clear_pending_message();

  // Without its trailer the file still has its two images.
  Bytes cut = two_image_file();
  // The trailer is the last byte, so the file now ends right after the second image's terminator.
  cut.pop_back();
  write_file(gif, cut);
  EXPECT_EQ(decode_with_module(gif, 2).result, 1);
  EXPECT_EQ(decode_with_module(gif, 3).result, 0);
  // The end of the file counts as the end of the pages, not as a read error.
  EXPECT_EQ(pendingState, PendingPagePastEnd);
}

TEST_F(GifRead, FileWithoutImagesHasNoRasterData) {
  // A 13-byte header without a colour table, one comment block and the trailer.
  const Bytes file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 1, 'x', 0, 0x3B};
  write_file(dir.file("e.gif"), file);
  EXPECT_EQ(decode_with_module(dir.file("e.gif"), 1).result, 0);
  // Page 1 is past the end here too, but a file with no image at all gets its own state and text.
  EXPECT_EQ(pendingState, PendingNoRasterData);
  EXPECT_STREQ(pendingText, "Input GIF file contains no raster image data\n");
}

// ---- A lent stream ----------------------------------------------------------

// The reader reads a stream it is lent from where it stands, never seeks,
// and leaves it open; a caller that moves the stream between calls and puts
// it back gets the same rows.
TEST_F(GifRead, LentStreamIsReadForwardAndLeftOpen) {
  REQUIRE_TOOLS("pamtogif");
  const std::string gif = dir.file("big.gif"), wrapped = dir.file("wrapped.bin");
  ASSERT_EQ(run("pgmnoise -randomseed=12 301 257 | pamtogif > " + gif + " 2>/dev/null"), 0);
  const Bytes inner = read_file(gif);
  ASSERT_GT(inner.size(), 30000u);  // several raw blocks
  // Eight bytes in front, so the GIF does not begin at the start of the stream and a seek to an
  // absolute position would land wrongly.
  Bytes outer = {'Z', 'O', 'V', '!', 'h', 'e', 'a', 'd'};
  outer.insert(outer.end(), inner.begin(), inner.end());
  outer.insert(outer.end(), {'t', 'a', 'i', 'l'});
  write_file(wrapped, outer);
  // The same GIF opened by name gives the rows to compare with.
  const Decoded byName = decode_with_module(gif, 1, 16);
  ASSERT_EQ(byName.result, 1);

  FILE* stream = std::fopen(wrapped.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // The caller places the stream on the first byte of the GIF.
  ASSERT_EQ(std::fseek(stream, 8, SEEK_SET), 0);
  int32_t w = 0, h = 0, colours = 0;
  uint8_t palette[768];
  ASSERT_EQ(gif_open_read("", stream, 0, &w, &h, &colours, palette, nullptr, nullptr, nullptr, nullptr), 1);
  Bytes image, band(size_t(w) * 16);
  // 257 rows make 16 full bands and a last one of a single row.
  for (int32_t done = 0; done < h; done += 16) {
    // The position has to be taken after each call, since the reader goes on from wherever it left
    // the stream.
    const long position = std::ftell(stream);
    std::rewind(stream);  // another reader of the same stream
    ASSERT_EQ(std::fgetc(stream), 'Z');
    // Without this the next read would start in the wrong place; putting the position back is the
    // caller's part of the agreement.
    ASSERT_EQ(std::fseek(stream, position, SEEK_SET), 0);
    const int32_t count = std::min(16, h - done);
    // The return value is the position of the band's first row, which for a picture without
    // interlacing equals the rows already done.
    EXPECT_EQ(gif_read_rows(band.data(), w, count, w), done);
    image.insert(image.end(), band.begin(), band.begin() + long(count) * w);
  }
  ASSERT_EQ(pendingState, 0) << pendingText;
  // Taken before closing, to show how far the reader moved the stream.
  const long end = std::ftell(stream);
  // With 0 the reader lets go of the stream without closing it, which the seek, read and close
  // below depend on.
  gif_close_read(0);
  EXPECT_EQ(image, byName.indices);
  // The stream stands beyond the 8 bytes in front, the header and the 256 colours, 789 bytes in
  // all, so the data were read from this stream.
  EXPECT_GT(end, 8 + 13 + 3 * 256);
  EXPECT_LE(end, long(outer.size()));
  ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);  // still open
  EXPECT_EQ(std::fgetc(stream), 'Z');
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST_F(GifRead, RowsPastTheImageAreRefused) {
  write_file(dir.file("t.gif"), build_gif(two_pixels()));
  int32_t w = 0, h = 0;
  ASSERT_EQ(gif_open_read(dir.file("t.gif").c_str(), nullptr, 1, &w, &h, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
            1);
  uint8_t rows[8];
  // The picture has one row and two are asked for. The answer 0 is also the position of an
  // ordinary first row, so only pendingState tells the refusal apart.
  EXPECT_EQ(gif_read_rows(rows, 2, 2, 2), 0);
  EXPECT_NE(pendingState, 0);
  gif_close_read(1);
  gif_close_read(1);  // nothing open: nothing happens
}

// Through the format table: detection, the page as the first selection
// number and the interlaced flag.
TEST_F(GifRead, ModuleIsRegisteredForFormatOne) {
  ASSERT_EQ(formatModules[FormatGif], &gifModule);
  FixtureImage f = two_pixels();
  f.interlaced = true;
  write_file(dir.file("m.gif"), build_gif(f));
  // The name is completed in place, from m to m.gif, so the buffer needs room for the ending.
  char name[80];
  std::snprintf(name, sizeof name, "%s", dir.file("m").c_str());
  EXPECT_EQ(detect_input_format(name, 0), FormatGif);
  EXPECT_EQ(std::string(name), dir.file("m.gif"));
  int32_t w = 0, h = 0, colours = 0, interlaced = 0;
  uint8_t palette[768];
  OpenReadArgs args;
  args.name = name;
  // No page chosen, which must give the first image.
  args.sel1 = -1;
  args.width = &w;
  args.height = &h;
  args.colours = &colours;
  args.palette = palette;
  args.interlaced = &interlaced;
  ASSERT_EQ(gifModule.open_read(args), 1) << pendingText;
  EXPECT_EQ(interlaced, 1);
  uint8_t row[2];
  // 0 is the place of the only row, which comes first in the interlaced order as well.
  EXPECT_EQ(gifModule.read_rows(row, nullptr, 2, 1, 2), 0);
  EXPECT_EQ(row[0], 1);
  gifModule.close_read(1);
}

}  // namespace
