// End to end through korvos2: netpbm files to raw and back, which must give
// the file netpbm itself writes for the same image.
#include <gtest/gtest.h>

#include "module_test_support.h"

using namespace module_test;

namespace {

struct Conversion {
  const char* what;
  const char* source;     // netpbm command writing the input
  const char* reference;  // netpbm filter giving the expected PNM from the input
};

constexpr Conversion kConversions[] = {
    {"P6", "ppmpat -camo -randomseed=31 37 11", "pnmtopnm"},
    {"P5", "pgmnoise -randomseed=32 37 11", "pnmtopnm"},
    {"P4", "pgmnoise -randomseed=33 37 11 | pgmtopbm -threshold", "pnmtopnm"},
    {"P3", "ppmpat -camo -randomseed=34 9 5 | pnmtoplainpnm", "pnmtopnm"},
    {"P2", "pgmnoise -randomseed=35 9 5 | pnmtoplainpnm", "pnmtopnm"},
    {"P1", "pgmnoise -randomseed=36 9 5 | pgmtopbm -threshold | pnmtoplainpnm", "pnmtopnm"},
    {"P6 maxval 65535", "ppmpat -camo -randomseed=37 9 5 | pamdepth 65535", "pamdepth 255"},
    {"P5 maxval 1000", "pgmnoise -randomseed=38 -maxval=1000 9 5", "pamdepth 255"},
};

class PnmConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pgmnoise", "pnmtopnm", "pamdepth");
  }
  int korvos2(const std::string& arguments) {
    return run(std::string(KORVOS2_BIN) + " -Q -o " + arguments + " >/dev/null 2>&1");
  }
  ScratchDir dir;
};

TEST_F(PnmConvert, ToRawAndBackIsWhatNetpbmWrites) {
  const std::string input = dir.file("in.pnm"), expected = dir.file("expected.pnm");
  const std::string raw = dir.file("mid.raw"), back = dir.file("back.pnm");
  for (const Conversion& c : kConversions) {
    for (const char* rawOption : {"-r", "-r1"}) {
      SCOPED_TRACE(std::string(c.what) + " " + rawOption);
      ASSERT_EQ(run(std::string(c.source) + " > " + input + " 2>/dev/null"), 0);
      ASSERT_EQ(run(std::string(c.reference) + " < " + input + " 2>/dev/null | pnmtopnm > " +
                    expected + " 2>/dev/null"),
                0);
      ASSERT_EQ(korvos2(std::string(rawOption) + " " + input + " " + raw), 0);
      const Bytes header = read_file(raw);
      ASSERT_GE(header.size(), 32u);
      const bool packBits = std::string(rawOption) == "-r1";
      EXPECT_EQ(header[7], packBits ? 5 : 4);  // the version
      EXPECT_EQ(header[21], packBits ? 1 : 0);  // the compression
      ASSERT_EQ(korvos2("-k " + raw + " " + back), 0);
      EXPECT_EQ(run("cmp -s " + expected + " " + back), 0);
    }
  }
}

// Flipping spools the image: in memory by default, on disk with -$.  Both
// must give back the rows exactly, and no temporary file may stay behind.
TEST_F(PnmConvert, SpoolInMemoryAndOnDiskGiveTheSameImage) {
  REQUIRE_TOOLS("pamflip");
  const std::string input = dir.file("in.pnm"), expected = dir.file("expected.pnm");
  const std::string out = dir.file("out.pnm"), spool = dir.file("spool");
  ASSERT_EQ(run("mkdir " + spool), 0);
  for (const Conversion& c : {kConversions[0], kConversions[1], kConversions[2]}) {
    for (const char* spoolOption : {"", "-$ "}) {
      SCOPED_TRACE(std::string(c.what) + " " + spoolOption);
      ASSERT_EQ(run(std::string(c.source) + " > " + input + " 2>/dev/null"), 0);
      ASSERT_EQ(run("pamflip -tb " + input + " | pnmtopnm > " + expected + " 2>/dev/null"), 0);
      ASSERT_EQ(run("TMP=" + spool + " " + KORVOS2_BIN + " -Q -o " + spoolOption + "-^ -k " + input +
                    " " + out + " >/dev/null 2>&1"),
                0);
      EXPECT_EQ(run("cmp -s " + expected + " " + out), 0);
      EXPECT_EQ(run("test -z \"$(ls -A " + spool + ")\""), 0) << "temporary file left";
    }
  }
}

}  // namespace
