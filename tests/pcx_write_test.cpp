// The PCX writer: header and run-length bytes, DCX page tables, the ".p13"
// side palette, and its files as pcxtoppm, ImageMagick and Pillow read them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "formats/common/pcx.h"
#include "module_test_support.h"
#include "image_set_support.h"
#include "netpbm_test_support.h"
#include "settings.h"

using namespace module_test;

namespace {


// A positive `colours` is the size of the palette, with one index byte a pixel; zero or less means
// true colour with three bytes a pixel, as in the -24 of the tests. A test names only the fields
// it changes, so the page is 5 x 3 with 256 colours unless it says otherwise.
struct Page {
  int32_t width = 5, height = 3, colours = 256;
  Bytes palette = {};  // first entries, the rest zero
  Bytes rows = {};     // empty: a pattern
  int32_t xres = 0, yres = 0;
};

Bytes rows_of(const Page& p) {
  // Rows given by a test pass as they are: they must already have the full size, and their indices
  // are not brought into the range of the palette.
  if (!p.rows.empty()) return p.rows;
  const size_t count = size_t(p.width) * p.height * (p.colours > 0 ? 1 : 3);
  Bytes rows = pattern_bytes(count, uint32_t(p.width));
  if (p.colours > 0) {
    // Every index has to name an entry in use: with 17 colours a pattern byte of 200 becomes 200 %
    // 17 = 13. With 256 colours nothing changes.
    for (uint8_t& v : rows) v = uint8_t(v % p.colours);
  }
  return rows;
}

// Writes one page through the module; 1 when no message is pending.
int write_pcx(const std::string& path, int32_t type, int32_t pageNumber, const Page& p) {
  // The type is a setting of the module and outlives this call, so it is set anew for each page,
  // and TearDown puts it back to 0.
  pcx_set_output_type(type, nullptr);
  // The writer is always given 256 entries of three bytes, whatever the colour count. A page
  // palette of more than 768 bytes would run past the end of this buffer.
  Bytes palette(768, 0);
  std::copy(p.palette.begin(), p.palette.end(), palette.begin());
  OpenWriteArgs args = write_args(path, p.width, p.height, p.colours, palette.data());
  args.page = pageNumber;
  args.xres = p.xres;
  args.yres = p.yres;
  // A refused open ends here with nothing written or closed; the reason is left in pendingText for
  // the test to compare.
  if (!pcx_open_write(args)) return 0;
  const Bytes rows = rows_of(p);
  pcx_write_rows(rows.data(), nullptr, 0, p.width, p.height, p.width);
  pcx_close_write();
  // The results of writing and closing are not looked at, so a message left by either of them is
  // what makes the page fail. A message still pending from an earlier call would do the same,
  // which is why tests clear it between pages.
  return pendingState == 0;
}

// Green falls by one an entry, so up to 256 entries are all different and a wrong index shows up
// as a wrong colour. Red and blue wrap at 256: entry 2 is 14, 253, 6 and entry 37 has red 259 -
// 256 = 3.
Bytes colour_ramp(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
  return out;
}

const Bytes kBlackWhite = {0, 0, 0, 255, 255, 255};
const Bytes kWhiteBlack = {255, 255, 255, 0, 0, 0};

// Reads four bytes, lowest first, without checking that they exist. The top byte is widened to
// unsigned before its shift, since as an int a value of 128 or more would be moved into the sign
// bit.
uint32_t u32_at(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
// Lowest byte first as well: 0x2C 0x01 is 300. The result is an int so that it compares with the
// signed sizes of the tests.
int u16_at(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// A growing DCX table is copied through a temporary file, made in the
// scratch folder here.
class PcxWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    // The value is copied before setenv below, which may make the pointer from getenv invalid.
    const char* tmp = std::getenv("TMP");
    savedTmp = tmp != nullptr ? tmp : "";
    // Kept apart from the text because an unset TMP and an empty one would both be saved as an
    // empty string, and TearDown has to restore the right one of the two.
    hadTmp = tmp != nullptr;
    setenv("TMP", dir.file("").c_str(), 1);
    savedQuiet = quiet;
    quiet = 1;
  }
  void TearDown() override {
    pcx_set_output_type(0, nullptr);
    quiet = savedQuiet;
    if (hadTmp) {
      setenv("TMP", savedTmp.c_str(), 1);
    } else {
      unsetenv("TMP");
    }
  }
  ScratchDir dir;
  std::string savedTmp;
  bool hadTmp = false;
  int32_t savedQuiet = 0;
};

// A count byte is 0xC0 plus a length of at most 63, so the hundred fives become 0xFF 5 (63 of
// them) and 0xE5 5 (the other 37). The lone 0xC5 would be taken for a count and so needs 0xC1
// before it. The last 0 pads the line from 101 bytes to an even 102. After these 7 bytes come the
// 0x0C mark and 768 palette bytes, 769 together.
TEST_F(PcxWrite, RunsOfEqualBytesAndLoneCountLikeBytes) {
  Page p{.width = 101, .height = 1, .colours = 256, .palette = colour_ramp(256)};
  p.rows.assign(100, 5);
  p.rows.push_back(0xC5);
  ASSERT_EQ(write_pcx(dir.file("r.pcx"), 0, 0, p), 1) << pendingText;
  const Bytes f = read_file(dir.file("r.pcx"));
  ASSERT_EQ(f.size(), 128u + 7 + 769);
  EXPECT_EQ(Bytes(f.begin() + 128, f.begin() + 135), (Bytes{0xFF, 5, 0xE5, 5, 0xC1, 0xC5, 0}));
  EXPECT_EQ(f[135], 0x0C);
  EXPECT_EQ(Bytes(f.begin() + 136, f.end()), colour_ramp(256));
}

// Lines have an even length: 5 bytes become 6, and 17 one-bit pixels need 3 bytes and get 4. Up to
// 16 colours go into four one-bit planes, as the 5-colour case shows, and two colours get a single
// plane only when they are black and white. Side palette output carries the image size, 5 and 3,
// in the resolution fields instead of the 72 asked for. Negative resolutions give a ratio only: -2
// and -3 become 300 and 300 * 3 / 2 = 450.
TEST_F(PcxWrite, HeaderDescribesTheLayout) {
  struct Case {
    const char* what;
    int32_t type;
    Page page;
    int version, bits, planes, bytesPerLine, xres, yres;
  } cases[] = {
      {"true colour", 0, Page{.colours = -24, .xres = 300, .yres = 200}, 5, 8, 3, 6, 300, 200},
      {"256 colours", 0, Page{.palette = colour_ramp(256)}, 5, 8, 1, 6, 0, 0},
      {"17 colours", 0, Page{.colours = 17, .palette = colour_ramp(17)}, 5, 8, 1, 6, 0, 0},
      {"5 colours", 0, Page{.width = 17, .colours = 5, .palette = colour_ramp(5)}, 5, 1, 4, 4, 0, 0},
      {"red and blue", 0, Page{.colours = 2, .palette = {255, 0, 0, 0, 0, 255}}, 5, 1, 4, 2, 0, 0},
      {"black and white", 0, Page{.width = 9, .colours = 2, .palette = kWhiteBlack}, 5, 1, 1, 2, 0, 0},
      {"side palette", 2, Page{.colours = 5, .palette = colour_ramp(5), .xres = 72, .yres = 72}, 3, 8, 1, 6, 5, 3},
      {"aspect only", 0, Page{.colours = -24, .xres = -2, .yres = -3}, 5, 8, 3, 6, 300, 450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write_pcx(dir.file("h.pcx"), c.type, 0, c.page), 1) << pendingText;
    const Bytes f = read_file(dir.file("h.pcx"));
    ASSERT_GE(f.size(), 128u);
    EXPECT_EQ((Bytes{f[0], f[1], f[2], f[3]}), (Bytes{10, uint8_t(c.version), 1, uint8_t(c.bits)}));
    // The left and top edges are both zero exactly when their OR is.
    EXPECT_EQ(u16_at(f, 4) | u16_at(f, 6), 0);
    // The header holds the last column and row, not the counts: a width of 5 is stored as 4.
    EXPECT_EQ(u16_at(f, 8), c.page.width - 1);
    EXPECT_EQ(u16_at(f, 10), c.page.height - 1);
    EXPECT_EQ(u16_at(f, 12), c.xres);
    EXPECT_EQ(u16_at(f, 14), c.yres);
    EXPECT_EQ(f[65], c.planes);
    EXPECT_EQ(u16_at(f, 66), c.bytesPerLine);
    EXPECT_EQ(u16_at(f, 68), 1);
    const Bytes headerPalette(f.begin() + 16, f.begin() + 16 + 6);
    // The black and white case passes its palette white first, yet the header must list black
    // first, so the order of the page palette cannot simply be copied through.
    if (c.page.colours == 2 && c.planes == 1) {
      EXPECT_EQ(headerPalette, kBlackWhite);
    }
  }
}

// Both refusals come from the open, before a row is written. The message is cleared in between so
// that the second text is known to come from the second call.
TEST_F(PcxWrite, RefusesUnknownTypesAndUnpalettedSidePaletteOutput) {
  EXPECT_EQ(write_pcx(dir.file("x.pcx"), 3, 0, Page{}), 0);
  EXPECT_STREQ(pendingText, "Unknown PCX compression type.\n");
  clear_pending_message();
  EXPECT_EQ(write_pcx(dir.file("y.pcx"), 2, 0, Page{.colours = -24}), 0);
  EXPECT_STREQ(pendingText, "PCJ files must be paletted\n");
}

// The table starts with room for 16 pages and a closing zero entry, so the first page lies at 4 +
// 17 * 4 = 72. The seventeenth page needs that closing entry, and the table grows to 33 entries,
// which moves the first page to 4 + 33 * 4 = 136. Each page is one pixel wider than the one
// before, so the last column in its header, 10 + e for entry e, tells which page an offset leads
// to.
TEST_F(PcxWrite, DcxPagesAreEnteredInATableThatGrows) {
  const std::string path = dir.file("pages.dcx");
  std::vector<Bytes> pages;
  for (int32_t n = 1; n <= 17; ++n) {
    Page p{.width = 10 + n, .height = 4, .colours = 2, .palette = n % 2 ? kBlackWhite : kWhiteBlack};
    ASSERT_EQ(write_pcx(path, 1, n, p), 1) << n << pendingText;
    const Bytes f = read_file(path);
    if (n == 2) {
      EXPECT_EQ(u32_at(f, 0), pcx::kDcxMagic);
      EXPECT_EQ(u32_at(f, 4), 72u);
      // Entries after the two pages must be zero, up to the last one at byte 68, as a zero offset
      // ends the list.
      for (int e = 2; e <= 16; ++e) EXPECT_EQ(u32_at(f, 4 + 4 * e), 0u) << e;
      const uint32_t second = u32_at(f, 8);
      EXPECT_EQ(f[72 + 1], 2);                      // version 2
      EXPECT_EQ(u16_at(f, 72 + 10), 3);             // ymax = height - 1
      EXPECT_EQ(f[second], 10);
      EXPECT_EQ(u16_at(f, second + 8), 11);
    }
  }
  const Bytes f = read_file(path);
  // After the move all the offsets must have been shifted along with the pages, not just the one
  // of the page added last.
  for (int e = 0; e < 17; ++e) {
    const uint32_t offset = u32_at(f, 4 + 4 * e);
    EXPECT_EQ(f[offset], 10) << e;
    EXPECT_EQ(u16_at(f, offset + 8), 10 + e) << e;
  }
  EXPECT_EQ(u32_at(f, 4), 4u + 33 * 4);
  for (int e = 17; e <= 32; ++e) EXPECT_EQ(u32_at(f, 4 + 4 * e), 0u) << e;
}

// The same page is written with and without the side palette, so the two files can be compared.
// Eight-bit components lose their two low bits: 255 is stored as 63.
TEST_F(PcxWrite, SidePaletteFileHoldsTheSixBitPalette) {
  const Page p{.width = 7, .height = 2, .colours = 256, .palette = colour_ramp(256)};
  ASSERT_EQ(write_pcx(dir.file("six.pcx"), 2, 0, p), 1) << pendingText;
  ASSERT_EQ(write_pcx(dir.file("plain.pcx"), 0, 0, p), 1) << pendingText;
  const Bytes six = read_file(dir.file("six.pcx")), plain = read_file(dir.file("plain.pcx"));
  const Bytes side = read_file(dir.file("six.p13"));
  ASSERT_EQ(side.size(), 768u);
  const Bytes palette = colour_ramp(256);
  for (size_t i = 0; i < 768; ++i) EXPECT_EQ(side[i], palette[i] >> 2) << i;
  ASSERT_EQ(six.size() + 769, plain.size());  // no trailer
  // The headers differ in version and resolution, so only the image data after byte 128 has to be
  // equal. The size check above makes sure that `plain` is long enough for this comparison.
  EXPECT_TRUE(std::equal(six.begin() + 128, six.end(), plain.begin() + 128));
}

// ---- Read back by the outside tools ---------------------------------------------

class PcxWriteTools : public PcxWrite {
 protected:
  void SetUp() override {
    // The base part has to run first: it points TMP at the scratch folder and saves the settings
    // that the inherited TearDown puts back. Without it TearDown would unset a TMP that had been
    // set.
    PcxWrite::SetUp();
    REQUIRE_TOOLS("pcxtoppm", "ppmtopcx", "ppmtoppm", kImageSetTools);
    ASSERT_TRUE(make_image_set(dir.file("")));
  }
  // Runs inside the scratch folder, so arguments are plain file names there. As -o is always
  // given, an output of an earlier call is replaced; a test of the behaviour without -o has to
  // build its own command.
  int korvos2(const std::string& arguments) {
    return run("cd " + dir.file("") + " && " + KORVOS2_BIN + " -Q -o " + arguments + " >/dev/null 2>&1");
  }
  // `image` as PPM, for comparing with the tools' output.
  Bytes as_ppm(const std::string& image) {
    run("ppmtoppm < " + dir.file(image) + " > " + dir.file("as.ppm") + " 2>/dev/null");
    return read_file(dir.file("as.ppm"));
  }
  // The exit status is dropped: a tool that fails leaves an empty or short file, which differs
  // from the expected image. The redirection empties tool.ppm first, so the result of an earlier
  // command cannot be taken for this one.
  Bytes tool_output(const std::string& command) {
    run(command + " > " + dir.file("tool.ppm") + " 2>/dev/null");
    return read_file(dir.file("tool.ppm"));
  }
};

TEST_F(PcxWriteTools, EveryLayoutReadsBackExactly) {
  // Paletted sources come as PCX files, so that the output keeps their
  // palette rather than a reduced one.
  ASSERT_EQ(run("(ppmtopcx -8bit " + dir.file("pal.ppm") + " > " + dir.file("pal.pcx") + " && ppmtopcx " +
                dir.file("c8.ppm") + " > " + dir.file("c8.pcx") + ") 2>/dev/null"),
            0);
  REQUIRE_TOOLS(kImageMagick, kPillow);
  struct Case {
    const char* input;
    const char* image;  // what the file holds
    int planes;
  } cases[] = {{"rgb.ppm", "rgb.ppm", 3}, {"pal.pcx", "pal.ppm", 1}, {"c8.pcx", "c8.ppm", 4}, {"bw.pbm", "bw.pbm", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_EQ(korvos2("-p0 " + std::string(c.input) + " out.pcx"), 0);
    const std::string out = dir.file("out.pcx");
    EXPECT_EQ(read_file(out)[65], c.planes);
    const Bytes expected = as_ppm(c.image);
    EXPECT_EQ(tool_output("pcxtoppm " + out), expected);
    // The bilevel file is left out for ImageMagick, whose inverted reading of it is handled with
    // -negate in the seventeen-page test.
    if (std::strcmp(c.image, "bw.pbm") != 0) {
      EXPECT_EQ(tool_output(std::string(kImageMagick) + " " + out + " -depth 8 ppm:-"), expected);
    }
    // Pillow takes plane lines to be exactly as long as the width needs, so
    // it misreads the padded lines of a four-plane file.
    if (c.planes != 4) {
      EXPECT_EQ(tool_output(std::string(kPython) + " -c \"import sys; from PIL import Image; "
                            "Image.open('" + out + "').convert('RGB').save(sys.stdout.buffer, 'PPM')\""),
                expected);
    }
  }
}

// The ".p13" file beside a -p2 output, widened again and put behind the
// image as a palette trailer, lets pcxtoppm read the image.
TEST_F(PcxWriteTools, SixBitPaletteOutputThroughTheProgram) {
  ASSERT_EQ(run("ppmtopcx -8bit " + dir.file("pal.ppm") + " > " + dir.file("pal.pcx") + " 2>/dev/null"), 0);
  ASSERT_EQ(korvos2("-p2 pal.pcx six.pcx"), 0);
  Bytes file = read_file(dir.file("six.pcx"));
  const Bytes side = read_file(dir.file("six.p13"));
  ASSERT_EQ(side.size(), 768u);
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(file[1], 3);
  // The image is 37 x 23, and with this type the resolution fields hold its size.
  EXPECT_EQ(u16_at(file, 12), 37);
  EXPECT_EQ(u16_at(file, 14), 23);
  file.push_back(0x0C);
  for (uint8_t v : side) {
    // A value above 63 would lose its high bits in the shift below.
    EXPECT_LE(v, 63);
    file.push_back(uint8_t(v << 2));
  }
  write_file(dir.file("trailer.pcx"), file);
  Bytes expected = as_ppm("pal.ppm");
  // The raster is the last 37 * 23 * 3 = 2553 bytes, so its start is found from the end without
  // reading the PPM header.
  const size_t raster = expected.size() - size_t(37) * 23 * 3;
  // Narrowing to six bits and widening again clears the two low bits, so 255 comes back as 252,
  // and the source must be rounded the same way to compare equal.
  for (size_t i = raster; i < expected.size(); ++i) expected[i] &= 0xFC;
  EXPECT_EQ(tool_output("pcxtoppm " + dir.file("trailer.pcx")), expected);
}

// The side palette is an output of its own: an existing one stays without
// -o, and a run that fails after writing it takes it away again.
TEST_F(PcxWriteTools, SidePaletteIsNeverLostOrLeftBehind) {
  ASSERT_EQ(run("ppmtopcx -8bit " + dir.file("pal.ppm") + " > " + dir.file("pal.pcx") + " 2>/dev/null"), 0);
  const Bytes old = {'o', 'l', 'd'};
  write_file(dir.file("six.p13"), old);
  const std::string quietly = " >/dev/null 2>&1";
  // Called without the helper, which would add -o. The old side palette alone must stop the run,
  // since six.pcx does not exist yet, and that file must not appear either.
  EXPECT_EQ(run("cd " + dir.file("") + " && " + KORVOS2_BIN + " -Q -p2 pal.pcx six.pcx" + quietly), 255);
  EXPECT_EQ(read_file(dir.file("six.p13")), old);
  EXPECT_FALSE(std::filesystem::exists(dir.file("six.pcx")));
  EXPECT_EQ(korvos2("-p2 pal.pcx six.pcx"), 0);
  EXPECT_EQ(read_file(dir.file("six.p13")).size(), 768u);

  // A JPEG cut inside its scan fails after the output is open.
  ASSERT_EQ(run("ppmtopgm " + dir.file("pal.ppm") + " > " + dir.file("grey.pgm") + " 2>/dev/null"), 0);
  ASSERT_EQ(korvos2("-j grey.pgm grey.jpg"), 0);
  Bytes jpeg = read_file(dir.file("grey.jpg"));
  ASSERT_GT(jpeg.size(), 200u);
  // Only the end of the scan is lost; the headers stay whole, so the program gets far enough to
  // open its output before it fails.
  jpeg.resize(jpeg.size() - 60);
  write_file(dir.file("cut.jpg"), jpeg);
  EXPECT_EQ(korvos2("-p2 cut.jpg cut.pcx"), 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("cut.pcx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cut.p13")));
}

// Seventeen one-page inputs into one DCX: the table grows twice and every
// page comes back.  ImageMagick reads one-bit PCX pages with the bits
// inverted (pcxtoppm and Pillow follow the header palette, as we do).
TEST_F(PcxWriteTools, SeventeenPagesOfMultiPageOutput) {
  REQUIRE_TOOLS(kPillow, kImageMagick);
  ASSERT_EQ(run("mkdir " + dir.file("in")), 0);
  for (int n = 1; n <= 17; ++n) {
    char name[32];
    // Two digits make name order equal page order, with p02 before p10. The pattern is quoted
    // below, so the program and not the shell expands it.
    std::snprintf(name, sizeof name, "in/p%02d.pbm", n);
    ASSERT_EQ(run("pgmnoise -randomseed=" + std::to_string(60 + n) + " " + std::to_string(20 + n) + " 9 2>/dev/null | "
                  "pgmtopbm -threshold > " + dir.file(name)),
              0);
  }
  ASSERT_EQ(korvos2("-p1 ---U all.pcx 'in/*.pbm'"), 0);
  const Bytes f = read_file(dir.file("all.pcx"));
  ASSERT_GE(f.size(), 136u);
  EXPECT_EQ(u32_at(f, 0), pcx::kDcxMagic);
  EXPECT_EQ(u32_at(f, 4), 136u);
  for (int n = 1; n <= 17; ++n) {
    SCOPED_TRACE(n);
    char name[32];
    std::snprintf(name, sizeof name, "in/p%02d.pbm", n);
    const Bytes expected = as_ppm(name);
    // Pillow counts pages from zero, so page n is reached with seek(n - 1).
    EXPECT_EQ(tool_output(std::string(kPython) + " -c \"import sys; from PIL import Image; im = Image.open('" +
                          dir.file("all.pcx") + "'); im.seek(" + std::to_string(n - 1) +
                          "); im.convert('RGB').save(sys.stdout.buffer, 'PPM')\""),
              expected);
    if (n == 17) {
      EXPECT_EQ(tool_output(std::string(kImageMagick) + " 'dcx:" + dir.file("all.pcx") + "[16]' -negate -depth 8 ppm:-"),
                expected);
    }
  }
}

TEST_F(PcxWriteTools, EachDcxPageCarriesItsOwnPaletteTrailer) {
  REQUIRE_TOOLS(kImageMagick);
  const std::string path = dir.file("two.dcx");
  // Reversing the bytes turns round both the entries and the components within each, so a page
  // shown with the palette of the other one gives wrong colours.
  Bytes reversed = colour_ramp(256);
  std::reverse(reversed.begin(), reversed.end());
  const Page pages[] = {{.width = 9, .height = 4, .palette = colour_ramp(256)},
                        {.width = 6, .height = 5, .palette = reversed}};
  for (int n = 0; n < 2; ++n) ASSERT_EQ(write_pcx(path, 1, n + 1, pages[n]), 1) << pendingText;
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const Page& p = pages[n];
    Bytes expected = {'P', '6', '\n'};
    const std::string size = std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    expected.insert(expected.end(), size.begin(), size.end());
    // Calls rows_of again and relies on it giving the same pattern that write_pcx wrote. Indices
    // go up to 255, so the page palettes must have all 768 bytes.
    for (uint8_t index : rows_of(p)) expected.insert(expected.end(), &p.palette[3 * index], &p.palette[3 * index] + 3);
    EXPECT_EQ(tool_output(std::string(kImageMagick) + " 'dcx:" + path + "[" + std::to_string(n) + "]' -depth 8 ppm:-"),
              expected);
  }
}

}  // namespace
