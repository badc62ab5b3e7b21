// The PCX reader against files that netpbm, ImageMagick and Pillow write
// (pixel for pixel against the image they were made from), DCX pages with
// palettes of their own, and small hand-built files for the header rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/common/pcx.h"
#include "module_test_support.h"
#include "image_set_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// Reads PCX and DCX files through the module and compares size, colour count, palette and pixels
// with what each file is known to hold. read_pcx gathers one page into a Decoded, where palette
// files are also turned into RGB so that they meet the same comparison as true-colour ones. One
// group of tests takes its files and expected pictures from outside tools. The other puts a
// header, hand-made run data and a palette trailer together and checks one rule at a time. A
// failed read shows as ok being false with a pending message, which must be cleared before the
// next read.
struct Decoded {
  bool ok = false;
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1;
  uint8_t palette[768] = {};
  // Stays empty for true-colour files, which have no indexes; rgb is filled for both kinds.
  std::vector<int> indexes;
  std::vector<int> rgb;
};

// Page -1 means that none is asked for, and band is the number of rows fetched per call. The
// result is ok only after the last row has arrived without a message, so pixels gathered before an
// error don't count as success.
Decoded read_pcx(const std::string& path, int32_t page = -1, int32_t band = 3) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  args.sel1 = page;
  if (!pcx_open_read(args) || pendingState != 0) return d;
  // A positive colour count means one index byte a pixel. True colour is reported as a negative
  // depth, -24, and takes three bytes.
  const int channels = d.colours > 0 ? 1 : 3;
  Bytes rows(size_t(d.width) * channels * band);
  for (int32_t done = 0; done < d.height; done += band) {
    // The last band may be shorter: 2 rows read in bands of 3 ask for 2.
    const int32_t count = std::min(band, d.height - done);
    pcx_read_rows(rows.data(), nullptr, d.width, count, d.width);
    // An error among the rows comes after a successful open, so the reader has to be closed here
    // too.
    if (pendingState != 0) {
      pcx_close_read(1);
      return d;
    }
    for (size_t i = 0; i < size_t(count) * d.width; ++i) {
      if (channels == 1) d.indexes.push_back(rows[i]);
      // An index is looked up as three palette bytes, so index 5 takes bytes 15 to 17. True-colour
      // samples are copied as they are.
      const uint8_t* rgb = channels == 1 ? d.palette + 3 * rows[i] : rows.data() + 3 * i;
      d.rgb.insert(d.rgb.end(), rgb, rgb + 3);
    }
  }
  pcx_close_read(1);
  d.ok = true;
  return d;
}

struct ToolFile {
  const char* what;
  const char* tool;
  const char* command;    // writes $D/t.pcx
  const char* reference;  // the image it holds
  // As the reader reports it: the size of the palette, or -24 for true colour.
  int colours;
};

// Quantizing or turning to grey changes the colours, so the source image is no longer a fair
// reference. The reference is therefore saved from the very image object that was written as PCX.
// The Python text stands in double quotes for the shell, so the image expression may use single
// quotes only.
#define PIL_SAVE(image) \
  "/usr/bin/python3 -c \"from PIL import Image; im = " image "; im.save('$D/t.pcx'); im.convert('RGB').save('$D/ref.ppm')\""

const ToolFile kToolFiles[] = {
    {"ppmtopcx bilevel", "ppmtopcx", "ppmtopcx $D/bw.pbm > $D/t.pcx", "bw.pbm", 2},
    {"ppmtopcx 4 colours (two planes)", "ppmtopcx", "ppmtopcx $D/c4.ppm > $D/t.pcx", "c4.ppm", 4},
    {"ppmtopcx 8 colours (three planes)", "ppmtopcx", "ppmtopcx $D/c8.ppm > $D/t.pcx", "c8.ppm", 8},
    {"ppmtopcx 16 colours (four planes)", "ppmtopcx", "ppmtopcx $D/c16.ppm > $D/t.pcx", "c16.ppm", 16},
    {"ppmtopcx -packed 4 colours", "ppmtopcx", "ppmtopcx -packed $D/c4.ppm > $D/t.pcx", "c4.ppm", 4},
    {"ppmtopcx -packed 16 colours", "ppmtopcx", "ppmtopcx -packed $D/c16.ppm > $D/t.pcx", "c16.ppm", 16},
    {"ppmtopcx -packed bilevel", "ppmtopcx", "ppmtopcx -packed $D/bw.pbm > $D/t.pcx", "bw.pbm", 2},
    {"ppmtopcx -8bit", "ppmtopcx", "ppmtopcx -8bit $D/pal.ppm > $D/t.pcx", "pal.ppm", 256},
    {"ppmtopcx 256 colours", "ppmtopcx", "ppmtopcx $D/pal.ppm > $D/t.pcx", "pal.ppm", 256},
    {"ppmtopcx -24bit", "ppmtopcx", "ppmtopcx -24bit $D/rgb.ppm > $D/t.pcx", "rgb.ppm", -24},
    {"ImageMagick true colour", kImageMagick, "/usr/bin/convert $D/rgb.ppm $D/t.pcx", "rgb.ppm", -24},
    {"ImageMagick palette", kImageMagick, "/usr/bin/convert $D/pal.ppm -type Palette $D/t.pcx", "pal.ppm",
     256},
    {"Pillow RGB", kPillow, PIL_SAVE("Image.open('$D/rgb.ppm')"), "ref.ppm", -24},
    {"Pillow P", kPillow, PIL_SAVE("Image.open('$D/pal.ppm').quantize(256)"), "ref.ppm", 256},
    {"Pillow L", kPillow, PIL_SAVE("Image.open('$D/rgb.ppm').convert('L')"), "ref.ppm", 256},
    {"Pillow 1", kPillow, PIL_SAVE("Image.open('$D/bw.pbm')"), "ref.ppm", 2},
};

class PcxRead : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  ScratchDir dir;
};

class PcxReadTools : public PcxRead {
 protected:
  // An override replaces the base SetUp, so it is called by hand to clear the pending message
  // first.
  void SetUp() override {
    PcxRead::SetUp();
    REQUIRE_TOOLS("ppmtopcx", kImageSetTools, kPlainTools);
    ASSERT_TRUE(make_image_set(dir.file("")));
  }
  // Puts the scratch directory in before the shell sees the text, where $D would otherwise be
  // taken for a shell variable.
  std::string cmd(const std::string& text) { return replace_all(text, "$D/", dir.file("")); }
};

TEST_F(PcxReadTools, FilesOfOutsideWritersArePixelExact) {
  REQUIRE_TOOLS(tools_of(kToolFiles, &ToolFile::tool));
  for (const ToolFile& f : kToolFiles) {
    SCOPED_TRACE(f.what);
    ASSERT_EQ(run(cmd(f.command) + " 2>/dev/null"), 0);
    const PlainImage expected = netpbm_plain(dir.file(f.reference), dir.file("plain"), false);
    ASSERT_TRUE(expected.ok);
    // Single rows and bands of four must give the same picture, so the decoder has to carry its
    // place in the data from one call to the next.
    for (int32_t band : {1, 4}) {
      const Decoded d = read_pcx(dir.file("t.pcx"), -1, band);
      ASSERT_TRUE(d.ok) << pendingText;
      EXPECT_EQ(d.colours, f.colours);
      ASSERT_EQ(d.width, expected.width);
      ASSERT_EQ(d.height, expected.height);
      EXPECT_EQ(d.rgb, rgb_samples(expected));
      EXPECT_EQ(d.gamma, 0);
    }
  }
}

// cmp compares whole files, so the form and header of the written PNM must match as well as the
// pixels.
TEST_F(PcxReadTools, ProgramConvertsToThePnmNetpbmWrote) {
  for (const char* source : {"pal.ppm", "c8.ppm", "bw.pbm"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(run("ppmtopcx " + dir.file(source) + " > " + dir.file("t.pcx") + " 2>/dev/null"), 0);
    ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o -k " + dir.file("t.pcx") + " " + dir.file("out.pnm") +
                  " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(run("cmp -s " + dir.file("out.pnm") + " " + dir.file(source)), 0);
  }
}

TEST_F(PcxReadTools, EachDcxPageOfImageMagickHasItsOwnPalette) {
  REQUIRE_TOOLS(kImageMagick, "pamflip");
  // The second page is reduced to 30 colours and the third is the first one mirrored. The
  // comparison is made in RGB, so a palette taken from the wrong page would show as wrong colours.
  ASSERT_EQ(run(cmd("(pnmquant 30 $D/rgb.ppm > $D/q30.ppm && pamflip -lr $D/pal.ppm > $D/flip.ppm && "
                    "/usr/bin/convert $D/pal.ppm $D/q30.ppm $D/flip.ppm -type Palette dcx:$D/t.dcx) 2>/dev/null")),
            0);
  const char* pages[] = {"pal.ppm", "q30.ppm", "flip.ppm"};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const PlainImage expected = netpbm_plain(dir.file(pages[page - 1]), dir.file("plain"), false);
    const Decoded d = read_pcx(dir.file("t.dcx"), page);
    ASSERT_TRUE(d.ok) << pendingText;
    // The count is the size of the stored palette, so the page with at most 30 colours in use also
    // reports 256.
    EXPECT_EQ(d.colours, 256);
    EXPECT_EQ(d.rgb, rgb_samples(expected));
  }
  // Page 5 lies more than one past the end, and the message still names the real number of pages,
  // 3.
  EXPECT_FALSE(read_pcx(dir.file("t.dcx"), 5).ok);
  EXPECT_EQ(pendingState, PendingPagePastEnd);
  EXPECT_STREQ(pendingText, "The PCX file you are reading only contains 3 page(s).\n");
  clear_pending_message();

  // A plain PCX file counts as a single page, so asking for page 2 gets the same kind of error as
  // in a DCX file.
  ASSERT_EQ(run(cmd("ppmtopcx $D/pal.ppm > $D/one.pcx 2>/dev/null")), 0);
  EXPECT_FALSE(read_pcx(dir.file("one.pcx"), 2).ok);
  EXPECT_EQ(pendingState, PendingPagePastEnd);
  EXPECT_STREQ(pendingText, "The PCX file you are reading only contains 1 page(s).\n");
}

// ---- Hand-built files ------------------------------------------------------------

struct Header {
  // The defaults describe a valid 256-colour image of 4 x 2, so a test states just the fields it
  // is about. Designated initialisers must follow this order of declaration.
  int version = 5, bits = 8, planes = 1;
  int width = 4, height = 2, ymin = 0, bytesPerLine = 4;
  int hres = 300, vres = 200;
  Bytes palette16 = {};  // the header's 16 entries (the rest zero)
};

// Lays out the 128 bytes by hand. Two-byte fields have the low byte first, so 300 is stored as 2C
// 01. The header holds the last column, not the width: 4 columns give 3, with the first column
// left at 0.
Bytes header_bytes(const Header& h) {
  Bytes b(128, 0);
  auto put16 = [&](size_t at, int v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  b[0] = 10;
  b[1] = uint8_t(h.version);
  b[2] = 1;
  b[3] = uint8_t(h.bits);
  put16(8, h.width - 1);
  put16(6, h.ymin);
  // The last row is counted from ymin. For an image without rows ymin must be at least 1, since 0
  // + 0 - 1 would be stored as 65535 and look like a huge height.
  put16(10, h.ymin + h.height - 1);
  put16(12, h.hres);
  put16(14, h.vres);
  // At most 48 bytes fit here, as they end at byte 63; a longer palette would run into the fields
  // behind it.
  std::copy(h.palette16.begin(), h.palette16.end(), b.begin() + 16);
  b[65] = uint8_t(h.planes);
  put16(66, h.bytesPerLine);
  return b;
}

// The data is appended as given, with no run coding applied. A byte of 0xC0 or more is therefore a
// run count for the byte after it, and smaller ones stand for themselves.
Bytes file_of(const Header& h, const Bytes& data, const Bytes& trailer = {}) {
  Bytes out = header_bytes(h);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// The marker 0x0C and 768 palette bytes, 769 in all. Entry i is the grey i, i, i.
Bytes grey_trailer() {
  Bytes out = {0x0C};
  for (int i = 0; i < 256; ++i) out.insert(out.end(), 3, uint8_t(i));
  return out;
}

TEST_F(PcxRead, HeadersThatCannotBeReadAreRefused) {
  struct Case {
    const char* what;
    Header header;
    const char* message;
  } cases[] = {
      {"bytes per line short of the width", Header{.bytesPerLine = 3}, "Error reading PCX file.\n"},
      {"4 bits in 4 planes", Header{.bits = 4, .planes = 4, .bytesPerLine = 2},
       "Illegal data in PCX Header (bits per pixel=4 & planes=4)\n"},
      {"8 bits in 2 planes", Header{.planes = 2}, "Illegal data in PCX Header (bits per pixel=8 & planes=2)\n"},
      {"version 4", Header{.version = 4}, "Can't handle version 4 PCX files\n"},
      {"no rows", Header{.height = 0, .ymin = 1}, "Error reading PCX file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pixel data and a palette trailer are supplied in each case, so the header is what the
    // refusal has to come from.
    write_file(dir.file("bad.pcx"), file_of(c.header, Bytes(64, 1), grey_trailer()));
    EXPECT_FALSE(read_pcx(dir.file("bad.pcx")).ok);
    EXPECT_STREQ(pendingText, c.message);
    clear_pending_message();
  }
  const Bytes header = header_bytes(Header{});
  // Cuts a valid header at 100 of its 128 bytes, so its length is the one thing wrong with it.
  write_file(dir.file("short.pcx"), Bytes(header.begin(), header.begin() + 100));
  EXPECT_FALSE(read_pcx(dir.file("short.pcx")).ok);
  EXPECT_STREQ(pendingText, "Error reading PCX file.\n");
}

TEST_F(PcxRead, DataEndingEarlyIsAReadErrorExceptInTheLastTwoBilevelRows) {
  // 256 colours, 4 x 2: one row of data, then the trailer.
  write_file(dir.file("cut.pcx"), file_of(Header{}, Bytes{0xC4, 9}, grey_trailer()));
  // The run C4 09 fills row 0. Row 1 would have to come out of the palette trailer, and that must
  // be an error, not pixels.
  EXPECT_FALSE(read_pcx(dir.file("cut.pcx")).ok);
  EXPECT_STREQ(pendingText, "Error reading PCX file.\n");
  clear_pending_message();

  // Two colours, 8 x 4, bytes per line 2: rows 0 and 1 complete, row 2 cut.
  const Header bilevel{.bits = 1, .width = 8, .height = 4, .bytesPerLine = 2,
                       .palette16 = {0, 0, 0, 255, 255, 255}};
  // F0 is too large to stand for itself, so it is written as a run of one, C1 F0. The lines are F0
  // 00 and 0F 00, then AA with its second byte missing. The cut line keeps its AA pixels and row 3
  // comes out as zeros.
  write_file(dir.file("bw.pcx"), file_of(bilevel, Bytes{0xC1, 0xF0, 0, 0x0F, 0, 0xAA}));
  const Decoded d = read_pcx(dir.file("bw.pcx"), -1, 1);
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.indexes, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0,
                                         1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Now only row 0 is complete. Row 1 is not among the last two of the four rows, so the same kind
  // of cut is an error.
  write_file(dir.file("bw3.pcx"), file_of(bilevel, Bytes{0xC1, 0xF0, 0}));
  EXPECT_FALSE(read_pcx(dir.file("bw3.pcx")).ok);
}

TEST_F(PcxRead, RunsCarryIntoTheNextLineOnlyBeyondTwoColours) {
  // 256 colours, 3 x 2, bytes per line 4: a run of 6 fills row 0 and
  // starts row 1.
  const Header eight{.width = 3, .bytesPerLine = 4};
  write_file(dir.file("carry.pcx"), file_of(eight, Bytes{0xC6, 7, 1, 2}, grey_trailer()));
  const Decoded d = read_pcx(dir.file("carry.pcx"), -1, 1);
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.indexes, (std::vector<int>{7, 7, 7, 7, 7, 1}));

  // Two colours, 8 x 2, bytes per line 2: a run of 3 bytes loses its third.
  const Header bilevel{.bits = 1, .width = 8, .bytesPerLine = 2, .palette16 = {0, 0, 0, 255, 255, 255}};
  // The line holds two bytes, so the third FF is dropped and the next line starts with 0F. Had it
  // carried over, the second row would begin with eight ones.
  write_file(dir.file("nocarry.pcx"), file_of(bilevel, Bytes{0xC3, 0xFF, 0x0F, 0}));
  const Decoded b = read_pcx(dir.file("nocarry.pcx"), -1, 1);
  ASSERT_TRUE(b.ok) << pendingText;
  EXPECT_EQ(b.indexes, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(PcxRead, TwoColourPalettesAreBlackAndWhiteUnlessWhiteComesFirst) {
  // Red and blue in the header come back as black and white, so the stored colours aren't used.
  // White in entry 0 is the exception, and it keeps white as index 0.
  struct Case {
    Bytes header;
    Bytes read;
  } cases[] = {{{255, 0, 0, 0, 0, 255}, {0, 0, 0, 255, 255, 255}},
               {{255, 255, 255, 0, 0, 0}, {255, 255, 255, 0, 0, 0}}};
  for (const Case& c : cases) {
    write_file(dir.file("two.pcx"), file_of(Header{.bits = 1, .width = 8, .height = 1, .bytesPerLine = 2,
                                                   .palette16 = c.header},
                                            Bytes{0x55, 0}));
    const Decoded d = read_pcx(dir.file("two.pcx"));
    ASSERT_TRUE(d.ok) << pendingText;
    EXPECT_EQ(Bytes(d.palette, d.palette + 6), c.read);
  }
}

TEST_F(PcxRead, ScreenSizesInTheResolutionFieldsMeanNoResolution) {
  // Widths of 640 and 320 are taken as screen sizes, and so are 4 and 3, the width and last column
  // of this image. They clear both resolutions, although the vertical field still holds 200. A
  // horizontal 0 is no such size and leaves the 200 alone.
  struct Case {
    int hres, xres, yres;
  } cases[] = {{300, 300, 200}, {640, 0, 0}, {320, 0, 0}, {4, 0, 0}, {3, 0, 0}, {0, 0, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hres);
    write_file(dir.file("res.pcx"), file_of(Header{.hres = c.hres}, Bytes(8, 1), grey_trailer()));
    const Decoded d = read_pcx(dir.file("res.pcx"));
    ASSERT_TRUE(d.ok) << pendingText;
    EXPECT_EQ(d.xres, c.xres);
    EXPECT_EQ(d.yres, c.yres);
  }
}

TEST_F(PcxRead, VersionThreeTakesDefaultPalettesAndTheSidePaletteFile) {
  // The header palette is filled with 77 to show that version 3 ignores it. The byte 7F holds the
  // pixels 7 and 15, which get grey 130 and white from the built-in palette.
  write_file(dir.file("v3.pcx"), file_of(Header{.version = 3, .bits = 4, .width = 2, .height = 1,
                                                .bytesPerLine = 2, .palette16 = Bytes(48, 77)},
                                         Bytes{0x7F, 0}));
  const Decoded sixteen = read_pcx(dir.file("v3.pcx"));
  ASSERT_TRUE(sixteen.ok) << pendingText;
  EXPECT_EQ(sixteen.rgb, (std::vector<int>{130, 130, 130, 255, 255, 255}));

  // With 256 colours in version 3 the palette comes from a file of the same name ending in .p13.
  // Without that file the open fails rather than falling back to a default.
  write_file(dir.file("side.pcx"), file_of(Header{.version = 3, .width = 2, .height = 1, .bytesPerLine = 2},
                                           Bytes{0, 1}));
  EXPECT_FALSE(read_pcx(dir.file("side.pcx")).ok);
  EXPECT_STREQ(pendingText, "Can't find the necessary palette file\n");
  clear_pending_message();
  write_file(dir.file("side.p13"), Bytes{63, 0, 1, 32, 16, 2});  // the rest is missing
  const Decoded side = read_pcx(dir.file("side.pcx"));
  ASSERT_TRUE(side.ok) << pendingText;
  // The side file holds values from 0 to 63, which are multiplied by four: 63 becomes 252, 1
  // becomes 4 and 32 becomes 128.
  EXPECT_EQ(side.rgb, (std::vector<int>{252, 0, 4, 128, 64, 8}));
  EXPECT_EQ(side.palette[767], 255);  // a missing byte counts as 255
}

TEST_F(PcxRead, IdentifyFollowsTheHeaderRules) {
  const Bytes good = header_bytes(Header{});
  // Each bad case spoils one field of a good header. The bytes per line lie at 66 and 67, so a
  // file of 67 bytes is one short of holding them. For DCX the four magic bytes are enough.
  // Version 4 is identified as PCX here, and it is the open that refuses it with a message of its
  // own.
  struct Case {
    const char* what;
    Bytes bytes;
    bool yes;
  } cases[] = {
      {"PCX header", good, true},
      {"DCX magic alone", Bytes{0xB1, 0x68, 0xDE, 0x3A}, true},
      {"67 bytes", Bytes(good.begin(), good.begin() + 67), false},
      {"manufacturer 11", [&] { Bytes b = good; b[0] = 11; return b; }(), false},
      {"encoding 0", [&] { Bytes b = good; b[2] = 0; return b; }(), false},
      {"no bits", [&] { Bytes b = good; b[3] = 0; return b; }(), false},
      {"xmax 0", [&] { Bytes b = good; b[8] = 0; return b; }(), false},
      {"bytes per line 0", [&] { Bytes b = good; b[66] = 0; return b; }(), false},
      {"version 4 is not tested", [&] { Bytes b = good; b[1] = 4; return b; }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("id.pcx"), c.bytes);
    EXPECT_EQ(pcx_identify(dir.file("id.pcx").c_str()), c.yes ? 1 : 0);
  }
}

}  // namespace
