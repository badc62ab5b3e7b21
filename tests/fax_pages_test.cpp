// CALS, Verity and US Patent: one page of Group 4 rows behind a header.
// Our files must be the header followed by exactly the strip libtiff codes
// (pnmtotiff -g4), which fax2tiff decodes back to the source; our readers
// take files built from libtiff's strips; damaged files fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docfax_test_support.h"
#include "formats/print/cals.h"
#include "formats/print/uspatent.h"
#include "formats/print/verity.h"

using namespace docfax_test;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first, so 300 (0x012C) goes out as 2C 01. Bits above the lowest sixteen are dropped, so
// a value over 65535 would wrap.
void put_le16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// Sixteen records of 128 characters make a header of 2048 bytes. Eleven records have text; the
// other five are default strings, which the padding turns into blanks.
Bytes cals_header(int width, int height, int dpi) {
  char size[40], density[40];
  // %06d sets a least width, not a limit: 333 by 217 gives "000333,000217", while 9999999 prints
  // seven digits. The damaged-file test relies on that to ask for an oversized width.
  std::snprintf(size, sizeof size, "rpelcnt: %06d,%06d", width, height);
  std::snprintf(density, sizeof density, "rdensty: %04d", dpi);
  const std::string records[16] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                                   "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
                                   size,             density,          "notes: NONE"};
  Bytes out;
  for (const std::string& r : records) {
    Bytes record = text(r);
    // text() copies the characters without a terminating zero, so blanks follow the last character
    // directly.
    record.resize(128, ' ');
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// The header is 25 ASCII characters without a terminator. A 203 x 61 page at 150 dpi gives
// "3145100203000610150015000": tag, width, height, the resolution twice, a fixed 0 and the bit
// order.
Bytes verity_header(int width, int height, int dpi, char bitOrder = '0') {
  char h[32];
  std::snprintf(h, sizeof h, "31451%05d%05d%04d%04d0%c", width, height, dpi, dpi, bitOrder);
  return text(h);
}

// The text is padded with zeros to 18 bytes and nine 16-bit words follow, 36 bytes in all. Width
// and height are the seventh and eighth words, so neither can exceed 65535.
Bytes uspatent_header(int width, int height, int dpi) {
  Bytes out = text("US PTO ");
  out.resize(18, 0);
  for (uint32_t v : {1u, 24u, 0u, 1u, uint32_t(dpi), uint32_t(dpi), uint32_t(width), uint32_t(height), 0u}) {
    put_le16(out, v);
  }
  return out;
}

struct PageFormat {
  const char* name;
  const FormatModule* module;
  const char* option;
  const char* extension;
  // A plain function pointer: a lambda stored here must not capture anything. Default arguments
  // are not part of the type, which is why verity_header, with its fourth parameter, is wrapped in
  // a lambda in the table.
  Bytes (*header)(int width, int height, int dpi);
  int defaultDpi;  // what the writer records for an image without a resolution
};

const PageFormat kFormats[] = {
    {"CALS", &calsModule, "--c", ".cal", cals_header, 300},
    {"Verity", &verityModule, "--E", ".vif", [](int w, int h, int d) { return verity_header(w, h, d); }, 0},
    {"US Patent", &uspatentModule, "---P", ".pat", uspatent_header, 0},
};

// Sources of different shapes: widths that end inside a byte, a single
// pixel, noise, a grey pattern (a 1-0 checkerboard) and a solid block.
const char* const kSources[] = {
    "pgmnoise 333 217 -randomseed=3 | pgmtopbm -fs",
    "pbmmake -gray 64 9",
    "pbmmake -black 1 1",
    "pgmnoise 1731 40 -randomseed=5 | pgmtopbm -threshold -value 0.9",
    "pbmmake -black 20 30",
};

class FaxPages : public DocFaxTest {
 protected:
  // The override hides the base SetUp, so it has to be called here before the tools are checked.
  void SetUp() override {
    DocFaxTest::SetUp();
    REQUIRE_TOOLS(kTools);
  }
};

TEST_F(FaxPages, WrittenFilesAreTheHeaderAndLibtiffsStrip) {
  for (const char* source : kSources) {
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0) << source;
    const Pnm image = pnm("in.pbm");
    // The strip is coded once per source and compared with all three formats, which differ only in
    // the header before it.
    const Bytes strip = g4_strip("in.pbm");
    ASSERT_FALSE(strip.empty());
    for (const PageFormat& f : kFormats) {
      SCOPED_TRACE(std::string(f.name) + " of " + source);
      const std::string out = std::string("out") + f.extension;
      ASSERT_EQ(korvos2(std::string(f.option) + " in.pbm " + out), 0) << log();
      // PBM has no field for a resolution, so the header must hold the default the writer falls
      // back on.
      const Bytes header = f.header(image.width, image.height, f.defaultDpi);
      const Bytes file = read_file(this->file(out));
      // Whole files are compared, so a stray byte after the strip fails as much as a wrong one
      // inside it.
      EXPECT_EQ(file, header + strip);
      // The strip is cut from the written file, not taken from `strip`, so this checks the bytes
      // on disk.
      const Pnm decoded = fax2tiff(Bytes(file.begin() + long(header.size()), file.end()), image.width, image.height);
      ASSERT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.samples, image.samples);
    }
  }
}

TEST_F(FaxPages, ReadersTakeFilesBuiltFromLibtiffStrips) {
  ASSERT_EQ(sh("pgmnoise 203 61 -randomseed=8 | pgmtopbm -fs > in.pbm"), 0);
  const Pnm image = pnm("in.pbm");
  const Bytes strip = g4_strip("in.pbm"), lsbStrip = g4_strip("in.pbm", true);
  ASSERT_FALSE(strip.empty() || lsbStrip.empty());
  // If both bit orders gave the same bytes, a reader that ignores the Verity bit order flag would
  // pass unnoticed.
  ASSERT_NE(strip, lsbStrip);
  struct Case {
    const char* what;
    const FormatModule* module;
    Bytes file;
    // CALS, Verity and US Patent each get their own value, and none is that format's default, so a
    // reader cannot pass by reporting the default.
    int dpi;
  } cases[] = {
      {"CALS", &calsModule, cals_header(203, 61, 200) + strip, 200},
      {"Verity", &verityModule, verity_header(203, 61, 150) + strip, 150},
      {"Verity, bit order '1'", &verityModule, verity_header(203, 61, 150, '1') + lsbStrip, 150},
      {"US Patent", &uspatentModule, uspatent_header(203, 61, 400) + strip, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("in.doc"), c.file);
    EXPECT_EQ(c.module->identify(file("in.doc").c_str()), 1);
    const ModulePage page = read_with(*c.module, file("in.doc"));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, 203);
    EXPECT_EQ(page.height, 61);
    EXPECT_EQ(page.colours, 2);
    // Six bytes are two RGB entries. The readers must put white at index 0, whatever the bit order
    // of the file.
    EXPECT_EQ(Bytes(page.palette, page.palette + 6), Bytes(kWhiteFirst, kWhiteFirst + 6));
    EXPECT_EQ(page.xres, c.dpi);
    EXPECT_EQ(page.yres, c.dpi);
    EXPECT_EQ(page.ink, image.samples);
  }
}

TEST_F(FaxPages, EitherPaletteOrderGivesTheSameFile) {
  ASSERT_EQ(sh("pgmnoise 77 31 -randomseed=2 | pgmtopbm -fs > in.pbm"), 0);
  const Pnm image = pnm("in.pbm");
  for (const PageFormat& f : kFormats) {
    SCOPED_TRACE(f.name);
    // The same picture is passed twice, with its indices worked out against each palette, so only
    // the numbering of the two colours differs.
    ASSERT_TRUE(write_with(*f.module, file("white.doc"), 77, 31, kWhiteFirst, indices_of(image.samples, kWhiteFirst)));
    ASSERT_TRUE(write_with(*f.module, file("black.doc"), 77, 31, kBlackFirst, indices_of(image.samples, kBlackFirst)));
    EXPECT_EQ(read_file(file("white.doc")), read_file(file("black.doc")));
    EXPECT_EQ(read_with(*f.module, file("black.doc")).ink, image.samples);
  }
}

// A body cut short, and a header whose height the data cannot hold, fail
// with a message and leave no output and no temporary file.
TEST_F(FaxPages, DamagedFilesFailCleanly) {
  ASSERT_EQ(sh("pgmnoise 120 90 -randomseed=4 | pgmtopbm -fs > in.pbm"), 0);
  const Bytes strip = g4_strip("in.pbm");
  // A strip this long leaves at least 50 bytes in `half`, and makes the two bytes of `tiny` a real
  // cut.
  ASSERT_GT(strip.size(), 100u);
  const Bytes half(strip.begin(), strip.begin() + long(strip.size() / 2));
  const Bytes tiny(strip.begin(), strip.begin() + 2);
  // The heights of the "taller" cases are the largest their fields hold: six digits for CALS, five
  // for Verity and a 16-bit word for US Patent. `message` need only occur somewhere in the log.
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"CALS cut short", cals_header(120, 90, 300) + half, "premature end of fax data"},
      {"Verity cut short", verity_header(120, 90, 0) + half, "premature end of fax data"},
      {"US Patent cut short", uspatent_header(120, 90, 0) + half, "premature end of fax data"},
      {"CALS taller than its data", cals_header(120, 999999, 300) + tiny, "Error reading CALS file"},
      {"Verity taller than its data", verity_header(120, 99999, 0) + tiny, "Error reading Verity Image Format file"},
      {"US Patent taller than its data", uspatent_header(120, 65535, 0) + tiny, "Error reading US Patent Image file"},
      {"CALS wider than the program takes", cals_header(9999999, 1, 300) + strip,
       "Error reading CALS file"},
      {"Verity without a width", verity_header(0, 90, 0) + strip, "Error reading Verity Image Format file"},
      {"US Patent without a height", uspatent_header(120, 0, 0) + strip, "Error reading US Patent Image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("bad.doc"), c.file);
    // The run must end with status 255; a crash or a success with a partial picture would give
    // another one.
    EXPECT_EQ(korvos2("-k bad.doc out.pbm"), 255);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_FALSE(exists("out.pbm"));
    EXPECT_TRUE(tmp_empty());
  }
}

}  // namespace
