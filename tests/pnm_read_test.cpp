// The portable bitmap reader against files that netpbm writes, compared
// with netpbm's own decoding of the same files scaled to maxval 255.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "formats/common/pnm.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// Each test writes a file, with netpbm's tools or by hand, and passes its path to
// read_with_module, which opens it, reads bands of three rows and gathers size, palette, samples
// and returned positions in one Decoded. expect_like_netpbm holds that result against netpbm's
// decoding of the same file. Failure travels through the global pendingState as well as return
// values, so the fixture clears it before each test. Further tests cover headers with comments,
// plain bitmaps, identification by the magic, damaged files and samples above maxval.
struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  std::vector<int> samples;  // row after row, one a channel
  std::vector<int> positions;
};

// Reads the whole file through the module in bands of three rows.
Decoded read_with_module(const std::string& path) {
  // The fields here are filled through the pointers in `args`, so `d` must stay in place until the
  // reader is closed.
  Decoded d;
  int32_t xres = -1, yres = -1, gamma = -1;
  OpenReadArgs args = module_test::read_args(path, &d.width, &d.height, &d.colours, d.palette, &xres, &yres, &gamma);
  d.result = pnm_open_read(args);
  // A failed open returns at once, without a call of pnm_close_read; after a successful open the
  // close is always reached.
  if (!d.result) return d;
  // -24 stands for RGB rows of three bytes a pixel; any other count means one palette index a
  // pixel.
  const int channels = d.colours == -24 ? 3 : 1;
  std::vector<uint8_t> band(size_t(d.width) * channels * 3);
  for (int32_t row = 0; row < d.height; row += 3) {
    // The last band may be shorter: 7 rows are read as 3, 3 and 1.
    const int32_t count = std::min(3, d.height - row);
    d.positions.push_back(pnm_read_rows(band.data(), nullptr, d.width, count, d.width));
    // The return value is a row position, and 0 is the right one for the first band, so an error
    // shows only in pendingState. The failed band leaves its position behind but no samples.
    if (pendingState != 0) {
      d.result = 0;
      break;
    }
    d.samples.insert(d.samples.end(), band.begin(), band.begin() + size_t(count) * d.width * channels);
  }
  pnm_close_read(1);
  return d;
}

struct NetpbmFile {
  const char* what;
  const char* command;  // writes the file to standard output
};

// Each generator makes noise or ramps so that every sample value matters.
constexpr NetpbmFile kFiles[] = {
    {"P4", "pgmnoise -randomseed=1 13 7 | pgmtopbm -threshold"},
    {"P4 wide", "pgmnoise -randomseed=2 70003 3 | pgmtopbm -threshold"},
    {"P1", "pgmnoise -randomseed=3 13 7 | pgmtopbm -threshold | pnmtoplainpnm"},
    {"P5", "pgmnoise -randomseed=4 13 7"},
    {"P5 maxval 15", "pgmnoise -randomseed=5 -maxval=15 13 7"},
    {"P5 maxval 100", "pgmnoise -randomseed=6 -maxval=100 13 7"},
    {"P5 maxval 1000", "pgmnoise -randomseed=7 -maxval=1000 13 7"},
    {"P5 maxval 65535", "pgmnoise -randomseed=8 -maxval=65535 13 7"},
    {"P2", "pgmnoise -randomseed=9 13 7 | pnmtoplainpnm"},
    {"P2 maxval 15", "pgmnoise -randomseed=10 -maxval=15 13 7 | pnmtoplainpnm"},
    {"P2 maxval 65535", "pgmnoise -randomseed=11 -maxval=65535 13 7 | pnmtoplainpnm"},
    {"P6", "ppmpat -camo -randomseed=12 13 7"},
    {"P6 maxval 15", "ppmpat -camo -randomseed=13 13 7 | pamdepth 15"},
    {"P6 maxval 1000", "pgmnoise -randomseed=14 -maxval=1000 13 7 > $D/r.pgm; "
                       "pgmnoise -randomseed=15 -maxval=1000 13 7 > $D/g.pgm; "
                       "pgmnoise -randomseed=16 -maxval=1000 13 7 > $D/b.pgm; "
                       "rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
    {"P6 maxval 65535", "ppmpat -camo -randomseed=17 13 7 | pamdepth 65535"},
    {"P3", "ppmpat -camo -randomseed=18 13 7 | pnmtoplainpnm"},
    {"P3 maxval 65535", "ppmpat -camo -randomseed=19 13 7 | pamdepth 65535 | pnmtoplainpnm"},
    {"P6 one pixel", "ppmmake rgb:12/34/56 1 1"},
};

class PnmRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // A message left by an earlier test would make read_with_module take a good band for a failed
    // one.
    clear_pending_message();
    REQUIRE_TOOLS("pgmnoise", "pnmtoplainpnm", "pamdepth");
  }
  std::string make(const char* command, const std::string& name) {
    const std::string path = dir.file(name);
    // Commands that need intermediate files name them under $D, which becomes the scratch folder.
    const std::string cmd = replace_all(command, "$D", dir.file(""));
    // The braces group commands joined by semicolons, so both redirections cover all of them; the
    // status is that of the last command. EXPECT is used because ASSERT cannot return from a
    // function that yields a value.
    EXPECT_EQ(run("{ " + cmd + "; } > " + path + " 2>/dev/null"), 0) << cmd;
    return path;
  }
  void expect_like_netpbm(const std::string& path) {
    const PlainImage reference = netpbm_plain(path, dir.file("ref.txt"), true);
    ASSERT_TRUE(reference.ok);
    const Decoded ours = read_with_module(path);
    // ASSERT leaves only this helper, so a caller's loop goes on with its next file.
    ASSERT_EQ(ours.result, 1) << pendingText;
    EXPECT_EQ(ours.width, reference.width);
    EXPECT_EQ(ours.height, reference.height);
    EXPECT_TRUE(ours.samples == reference.samples);
    // Each call must return the number of its band's first row, so a height of 7 gives 0, 3 and 6.
    for (size_t band = 0; band < ours.positions.size(); ++band) {
      EXPECT_EQ(ours.positions[band], int(band) * 3);
    }
    if (reference.form == 1) {
      EXPECT_EQ(ours.colours, 2);
      // Index 0 is white and index 1 black, as in a bitmap file where a 1 bit is black, so indices
      // compare directly with netpbm's samples.
      EXPECT_EQ(Bytes(ours.palette, ours.palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
    } else if (reference.form == 2) {
      EXPECT_EQ(ours.colours, 256);
      // Byte 601 is the green of entry 200; in a grey ramp it equals its index, so indices serve
      // as samples here too.
      EXPECT_EQ(ours.palette[3 * 200 + 1], 200);
    } else {
      EXPECT_EQ(ours.colours, -24);
    }
  }
  ScratchDir dir;
};

TEST_F(PnmRead, EveryFormReadsAsNetpbmDecodesIt) {
  for (const NetpbmFile& file : kFiles) {
    SCOPED_TRACE(file.what);
    expect_like_netpbm(make(file.command, "in.pnm"));
  }
}

// Comments between any two header fields, including right after the magic
// and right before the raster.
TEST_F(PnmRead, CommentsAnywhereInTheHeader) {
  struct Case {
    const char* what;
    const char* command;
    const char* header;  // %d width, %d height
  };
  const Case cases[] = {
      {"P6", "ppmpat -camo -randomseed=21 5 3", "P6# after magic\n5 #w\n# own line\n3\n255# last\n"},
      {"P5", "pgmnoise -randomseed=22 5 3", "P5\n#\n5\t3 #\r\n255\n"},
      {"P4", "pgmnoise -randomseed=23 5 3 | pgmtopbm -threshold", "P4 #x\n5\n#y\n3\n"},
      {"P2", "pgmnoise -randomseed=24 5 3 | pnmtoplainpnm", "P2 #\n5 3 # c\n255\n"},
  };
  // The generated file supplies the raster, and its header is swapped for the commented one. The
  // sizes and maxval written in `header` must therefore agree with what `command` makes, 5 by 3
  // and 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes original = read_file(make(c.command, "plain.pnm"));
    const size_t rasterAt = raster_offset(original);
    Bytes commented(c.header, c.header + std::strlen(c.header));
    // The raster follows the header's last newline directly. In the P6 case that newline also ends
    // the comment, and the very next byte is already a sample.
    commented.insert(commented.end(), original.begin() + rasterAt, original.end());
    const std::string path = dir.file("commented.pnm");
    write_file(path, commented);
    expect_like_netpbm(path);
  }
}

TEST_F(PnmRead, PlainBitmapIgnoresLayoutBetweenDigits) {
  const std::string packed = dir.file("packed.pbm"), spread = dir.file("spread.pbm");
  write_text(packed, "P1\n5 2\n1011001110\n");
  // The 111 inside the comment must not count as pixels, and the last digit ends the file without
  // a newline.
  write_text(spread, "P1 5 2\n1 0 1\n\n1 0\r\n0 # comment 111\n1 1 1 0");
  const Decoded a = read_with_module(packed), b = read_with_module(spread);
  ASSERT_EQ(a.result, 1);
  ASSERT_EQ(b.result, 1) << pendingText;
  EXPECT_EQ(a.samples, (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(b.samples, a.samples);
}

TEST_F(PnmRead, IdentifiesTheSixMagics) {
  const std::string path = dir.file("id.pnm");
  // The files hold the two magic bytes and nothing else, so identification may not depend on a
  // valid header.
  for (const char* head : {"P1", "P2", "P3", "P4", "P5", "P6"}) {
    write_text(path, head);
    EXPECT_EQ(pnm_identify(path.c_str()), 1) << head;
  }
  for (const char* head : {"P0", "P7", "p5", "P", "PF"}) {
    write_text(path, head);
    EXPECT_EQ(pnm_identify(path.c_str()), 0) << head;
  }
  EXPECT_EQ(pnm_identify(dir.file("missing.pnm").c_str()), 0);
}

TEST_F(PnmRead, DamagedFilesAreReadErrors) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The short rasters miss by little: 4 by 2 needs 8 bytes and has 5, two samples at maxval 1000
  // need 4 and have 3, and rows of 9 bits take 2 bytes each, so two rows need 4 and have 3.
  const Case cases[] = {
      {"no magic", "Q5\n1 1\n255\n\1"},
      {"width 0", "P5\n0 1\n255\n"},
      {"height missing", "P5\n4"},
      {"maxval 0", "P5\n1 1\n0\n\1"},
      {"maxval 65536", "P5\n1 1\n65536\n\1\1"},
      {"letters in a size", "P5\n1x 1\n255\n\1"},
      {"huge sizes", "P5\n99999999999 99999999999\n255\n\1"},
      {"sizes beyond the file", "P6\n1000000 1000000\n255\n\1\2\3"},
      {"raster short", "P5\n4 2\n255\n\1\2\3\4\5"},
      {"two-byte raster short", "P5\n2 1\n1000\n\1\2\3"},
      {"bitmap short", "P4\n9 2\n\1\2\3"},
      {"plain bits short", "P1\n3 2\n1 0 1 1"},
      {"plain sample missing", "P2\n2 2\n255\n1 2 3"},
      {"plain sample junk", "P3\n1 1\n255\n1 x 3"},
  };
  const std::string path = dir.file("bad.pnm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.bytes);
    // The result is 0 whether the open refuses the file or a later band leaves a message, so a
    // case may fail at either stage.
    EXPECT_EQ(read_with_module(path).result, 0);
    EXPECT_TRUE(take_pending());
  }
}

// Text samples above maxval are held at maxval rather than wrapping.
TEST_F(PnmRead, PlainSamplesAboveMaxvalAreClamped) {
  const std::string path = dir.file("over.pgm");
  write_text(path, "P2\n3 1\n15\n0 15 99\n");
  const Decoded d = read_with_module(path);
  ASSERT_EQ(d.result, 1);
  // With maxval 15, 15 becomes 255 and 99 is first held at 15. Scaled without that limit it would
  // be 99 * 255 / 15 = 1683, or 147 in eight bits.
  EXPECT_EQ(d.samples, (std::vector<int>{0, 255, 255}));
}

}  // namespace
