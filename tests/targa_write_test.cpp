// The Targa writer: the bytes of its run-length packets, header and
// extension area, and its files as netpbm's tgatoppm decodes them.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/common/targa.h"
#include "module_test_support.h"
#include "image_set_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// `file` stays empty when the output type or the open call is refused; `ok` is set from
// pendingState after the close.
struct Written {
  bool ok = false;
  Bytes file;
};

// Writes `rows` (one byte or three bytes a pixel) through the module.
Written write_targa(const std::string& path, int32_t type, int32_t width, int32_t height, int32_t colours,
                    const Bytes& palette, const Bytes& rows, const Bytes* alpha = nullptr,
                    int32_t xres = 0, int32_t yres = 0, int32_t gamma = 0) {
  Written w;
  // The output type is kept by the module rather than passed with the arguments, so it has to be
  // set before the file is opened.
  if (!targa_set_output_type(type, nullptr)) return w;
  // The palette is padded with black to 256 entries of 3 bytes. Callers must not give more than
  // 768 bytes; `colours` says how many entries count.
  Bytes fullPalette(768, 0);
  std::copy(palette.begin(), palette.end(), fullPalette.begin());
  OpenWriteArgs args = write_args(path, width, height, colours, fullPalette.data());
  args.xres = xres;
  args.yres = yres;
  args.gamma = gamma;
  // The alpha option follows from the pointer, so a null `alpha` means writing without an alpha
  // source.
  args.alphaOption = alpha != nullptr;
  if (!targa_open_write(args)) return w;
  targa_write_rows(rows.data(), alpha != nullptr ? alpha->data() : nullptr, 0, width, height, width);
  targa_close_write();
  // Checked after the close so that a message raised while writing the rows or finishing the file
  // also counts, and the file is read back only then.
  w.ok = pendingState == 0;
  w.file = read_file(path);
  return w;
}

Bytes repeat(const Bytes& pixel, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// Values wrap at 256 through the cast; counting(0, 130) gives 0 to 129.
Bytes counting(int first, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(first + i));
  return out;
}

// The last entry, 9, 9, 10, misses grey by one step, and the red, green and blue entries are
// plainly coloured, so the palette must be written as a map.
const Bytes kColourPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 10};

// 256 entries, none of them grey.
Bytes colour_ramp() {
  // Green is 0 and blue 255 in each entry, so no entry can be grey, and the changing red keeps
  // them all distinct.
  Bytes out;
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), 0, 255});
  return out;
}

// `colours` also decides how `row` is divided: one byte a pixel when positive, three otherwise.
// The width is worked out from the length of the row.
struct PacketCase {
  const char* what;
  int32_t colours;
  Bytes row;       // one row as given to the writer
  Bytes expected;  // the packets written for it
};

// A packet byte holds the count minus one, with the top bit set for a run. The 300 equal pixels
// become 128 + 128 + 44, hence 0xFF twice and 0xAB (0x80 + 43). Two equal pixels are a run in true
// colour, but indexes need three. In the 16-bit case both pixels reduce to 31, 16, 1, that is
// 0x7E01, and are written as one run, low byte first.
const PacketCase kPacketCases[] = {
    {"300 equal true-colour pixels", -24, repeat({1, 2, 3}, 300),
     Bytes{0xFF, 3, 2, 1, 0xFF, 3, 2, 1, 0xAB, 3, 2, 1}},
    {"two equal true-colour pixels form a run", -24, Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6},
     Bytes{0x81, 3, 2, 1, 0x00, 6, 5, 4}},
    {"two equal indexes stay literal, three run", 5, Bytes{4, 4, 2, 2, 2}, Bytes{0x01, 4, 4, 0x82, 2}},
    {"one pixel", -24, Bytes{7, 8, 9}, Bytes{0x00, 9, 8, 7}},
    {"130 different indexes", 256, counting(0, 130),
     cat({Bytes{0x7F}, counting(0, 128), Bytes{0x01, 128, 129}})},
    {"16-bit pixels compare their top five bits", -16, Bytes{0xF8, 0x80, 0x08, 0xFF, 0x87, 0x0F},
     Bytes{0x81, 0x01, 0x7E}},
};

class TargaWrite : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  // The output type outlives a test because the module keeps it; type 0 is put back for whatever
  // runs next.
  void TearDown() override { targa_set_output_type(0, nullptr); }
  ScratchDir dir;
};

TEST_F(TargaWrite, RunLengthPacketsNeverCrossRowsAndKeepTheirLimits) {
  for (const PacketCase& c : kPacketCases) {
    SCOPED_TRACE(c.what);
    const int pixelBytes = c.colours > 0 ? 1 : 3;
    const int32_t width = int32_t(c.row.size()) / pixelBytes;
    const Bytes palette = c.colours > 0 ? colour_ramp() : Bytes{};
    // The row is given twice and its packets are expected twice. For a single pixel a run crossing
    // the rows would show at once, as both rows are equal. Type 11 writes run lengths without an
    // extension area, so the packets reach to the end of the file.
    const Written w = write_targa(dir.file("p.tga"), 11, width, 2, c.colours, palette, cat({c.row, c.row}));
    ASSERT_TRUE(w.ok) << pendingText;
    // Skips the header and three bytes for each palette entry, 18 + 15 = 33 for 5 colours.
    // Negative values of `colours` mean no map and count as 0.
    const size_t start = targa::kHeaderSize + 3 * size_t(std::max(c.colours, 0));
    EXPECT_EQ(Bytes(w.file.begin() + std::ptrdiff_t(start), w.file.end()), cat({c.expected, c.expected}));
  }
}

TEST_F(TargaWrite, HeaderNamesTheLayout) {
  struct Case {
    const char* what;
    int32_t type, colours;
    Bytes palette;
    Bytes header;  // bytes 1 to 7 and 16, 17 of the header
  } cases[] = {
      {"mapped", 0, 5, kColourPalette, Bytes{1, 1, 0, 0, 5, 0, 24, 8, 0}},
      {"grey palette", 1, 3, Bytes{0, 0, 0, 9, 9, 9, 200, 200, 200}, Bytes{0, 11, 0, 0, 0, 0, 0, 8, 0}},
      {"true colour", 10, -24, {}, Bytes{0, 2, 0, 0, 0, 0, 0, 24, 0}},
      {"15 bits", 1, -15, {}, Bytes{0, 10, 0, 0, 0, 0, 0, 15, 0}},
      {"16 bits", 0, -16, {}, Bytes{0, 2, 0, 0, 0, 0, 0, 16, 0}},
      {"32 bits", 0, -32, {}, Bytes{0, 2, 0, 0, 0, 0, 0, 32, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 3 x 2 pixels take 6 index bytes or 18 colour bytes. The value 2 is a valid index in both
    // palettes, the smaller of which has 3 entries.
    const Bytes rows(c.colours > 0 ? 6 : 18, 2);
    const Written w = write_targa(dir.file("h.tga"), c.type, 3, 2, c.colours, c.palette, rows);
    ASSERT_TRUE(w.ok) << pendingText;
    // Takes the map and type fields, bytes 1 to 7, and adds depth and descriptor. A grey palette
    // shows here as a grey image without a map, with 8 bits a pixel.
    Bytes header(w.file.begin() + 1, w.file.begin() + 8);
    header.push_back(w.file[16]);
    header.push_back(w.file[17]);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(w.file[12], 3);
    EXPECT_EQ(w.file[14], 2);
  }
}

TEST_F(TargaWrite, GreyPaletteIsWrittenAsGreyLevels) {
  const Written w = write_targa(dir.file("g.tga"), 10, 3, 1, 3, Bytes{0, 0, 0, 9, 9, 9, 200, 200, 200},
                                Bytes{2, 0, 1});
  ASSERT_TRUE(w.ok) << pendingText;
  // The header is compared with itself, so the check covers only what follows it: indexes 2, 0, 1
  // replaced by their grey levels, and nothing after them.
  EXPECT_EQ(w.file, cat({Bytes(w.file.begin(), w.file.begin() + 18), Bytes{200, 0, 9}}));
}

TEST_F(TargaWrite, AlphaGoesLastAndIsZeroWithoutASource) {
  const Bytes rgb = {1, 2, 3, 4, 5, 6};
  const Bytes alpha = {200, 100};
  // The image is given as 24-bit, and the alpha source alone raises the written depth to 32.
  const Written with = write_targa(dir.file("a.tga"), 10, 2, 1, -24, {}, rgb, &alpha);
  ASSERT_TRUE(with.ok) << pendingText;
  EXPECT_EQ(with.file[16], 32);
  EXPECT_EQ(Bytes(with.file.begin() + 18, with.file.end()), (Bytes{3, 2, 1, 200, 6, 5, 4, 100}));
  const Written without = write_targa(dir.file("b.tga"), 10, 2, 1, -32, {}, rgb);
  ASSERT_TRUE(without.ok) << pendingText;
  EXPECT_EQ(Bytes(without.file.begin() + 18, without.file.end()), (Bytes{3, 2, 1, 0, 6, 5, 4, 0}));
}

uint32_t u32_at(const Bytes& b, size_t at) {
  // The top byte is made unsigned before the shift, since a value of 128 or more moved up 24 bits
  // does not fit an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
int u16_at(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

TEST_F(TargaWrite, ExtensionAreaTableAndFooter) {
  // The first row is one run of 4 bytes, the second has no equal neighbours and takes 1 + 12
  // bytes. Rows of different stored length show that the table holds real offsets.
  const Bytes rows = cat({repeat({5, 5, 5}, 4), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3}});
  const Written w = write_targa(dir.file("e.tga"), 1, 4, 2, -24, {}, rows, nullptr, 300, -150, 220);
  ASSERT_TRUE(w.ok) << pendingText;
  const Bytes& f = w.file;
  const size_t data = 18 + 4 + (1 + 3 * 4);  // one run packet, then four literals
  const size_t extension = data;
  // The pixel data ends at 18 + 4 + 13 = 35. After it come the area of 495 bytes, a table of two
  // 4-byte entries and the footer of 26 bytes, 564 in all.
  ASSERT_EQ(f.size(), extension + 495 + 2 * 4 + 26);
  EXPECT_EQ(u16_at(f, extension), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[extension + 426])),
            "Brackwen Software, Inc. Image Korvane   ");
  EXPECT_EQ(u16_at(f, extension + 467), 0x1910);
  EXPECT_EQ(f[extension + 469], '.');
  // The aspect is written crossed and without sign, 150 over 300 from xres 300 and yres -150,
  // which matches how the reader gives the two numbers back. Gamma is stored as hundredths over
  // 100.
  EXPECT_EQ(u16_at(f, extension + 474), 150);
  EXPECT_EQ(u16_at(f, extension + 476), 300);
  EXPECT_EQ(u16_at(f, extension + 478), 220);
  EXPECT_EQ(u16_at(f, extension + 480), 100);
  EXPECT_EQ(u32_at(f, extension + 490), extension + 495);
  EXPECT_EQ(u32_at(f, extension + 495), 18u);
  EXPECT_EQ(u32_at(f, extension + 499), 18u + 4);
  const size_t footer = f.size() - 26;
  EXPECT_EQ(u32_at(f, footer), extension);
  EXPECT_EQ(u32_at(f, footer + 4), 0u);
  EXPECT_EQ(std::memcmp(&f[footer + 8], "TRUEVISION-XFILE.", 18), 0);

  // A type with a tens digit leaves out the extension area, table and footer, so the file is just
  // header and pixels, 42 bytes.
  const Written plain = write_targa(dir.file("n.tga"), 10, 4, 2, -24, {}, rows);
  EXPECT_EQ(plain.file.size(), 18u + 2 * 4 * 3);
  // Without a gamma its denominator is written as 0, the value the reader ignores. The area begins
  // at 18 + 24 because type 0 stores the pixels uncompressed.
  const Written noGamma = write_targa(dir.file("z.tga"), 0, 4, 2, -24, {}, rows);
  EXPECT_EQ(u16_at(noGamma.file, 18 + 24 + 480), 0);
}

TEST_F(TargaWrite, UnknownOutputTypesAreRefused) {
  EXPECT_EQ(targa_set_output_type(12, nullptr), 0);
  // For 12 the message names 2, what is left without the tens digit; -1 is reported as it was
  // given.
  EXPECT_STREQ(pendingText, "unknown Targa output type: 2\n");
  clear_pending_message();
  EXPECT_EQ(targa_set_output_type(-1, nullptr), 0);
  EXPECT_STREQ(pendingText, "unknown Targa output type: -1\n");
}

// ---- Through the program, read back by netpbm -----------------------------------

class TargaWriteNetpbm : public TargaWrite {
 protected:
  void SetUp() override {
    TargaWrite::SetUp();
    REQUIRE_TOOLS("tgatoppm", kImageSetTools, kPlainTools);
    ASSERT_TRUE(make_image_set(dir.file("")));
  }
  int korvos2(const std::string& arguments) {
    return run(std::string(KORVOS2_BIN) + " -Q -o " + arguments + " >/dev/null 2>&1");
  }
  // tgatoppm's decoding of `tga` equals `reference` (greymaps widened to PPM).
  bool netpbm_sees(const std::string& tga, const std::string& reference) {
    // The status of a pipeline is that of its last command, cmp, so a failing tgatoppm shows up as
    // a difference in the data.
    return run("ppmtoppm < " + reference + " > " + dir.file("ref.ppm") + " 2>/dev/null") == 0 &&
           run("tgatoppm " + tga + " 2>/dev/null | cmp -s - " + dir.file("ref.ppm")) == 0;
  }
};

TEST_F(TargaWriteNetpbm, EveryOutputTypeReadsBackExactly) {
  // The paletted source is a colour-mapped Targa file, so that its palette
  // is written as it is rather than reduced again.
  ASSERT_EQ(run("pamtotga -cmap " + dir.file("pal.ppm") + " > " + dir.file("pal.tga") + " 2>/dev/null"), 0);
  // `file` is what the program is given and `image` what its output must decode to; they differ
  // only for the paletted source.
  struct Source {
    const char* file;
    const char* image;  // what it holds
    int mapType, depth;
  } sources[] = {{"rgb.ppm", "rgb.ppm", 0, 24}, {"pal.tga", "pal.ppm", 1, 8}, {"grey.pgm", "grey.pgm", 0, 8}};
  for (const Source& s : sources) {
    for (const char* type : {"-a0", "-a1", "-a10", "-a11"}) {
      SCOPED_TRACE(std::string(s.file) + " " + type);
      const std::string out = dir.file("out.tga");
      ASSERT_EQ(korvos2(std::string(type) + " " + dir.file(s.file) + " " + out), 0);
      const Bytes written = read_file(out);
      ASSERT_GE(written.size(), 18u);
      // The expected map type and depth are the same for all four output types, which change only
      // the compression and the extension area.
      EXPECT_EQ(written[1], s.mapType);
      EXPECT_EQ(written[16], s.depth);
      EXPECT_TRUE(netpbm_sees(out, dir.file(s.image)));
    }
  }
}

TEST_F(TargaWriteNetpbm, SixteenBitOutputKeepsTheTopFiveBits) {
  const std::string out = dir.file("out.tga");
  ASSERT_EQ(korvos2("-a1 -16 " + dir.file("rgb.ppm") + " " + out), 0);
  EXPECT_EQ(read_file(out)[16], 16);
  ASSERT_EQ(run("tgatoppm " + out + " > " + dir.file("got.ppm") + " 2>/dev/null"), 0);
  const PlainImage got = netpbm_plain(dir.file("got.ppm"), dir.file("plain"), false);
  const PlainImage source = netpbm_plain(dir.file("rgb.ppm"), dir.file("plain"), false);
  ASSERT_TRUE(got.ok && source.ok);
  // tgatoppm leaves the components at five bits instead of widening them, so the source samples
  // are cut to their top five bits for the comparison: 200 becomes 25.
  EXPECT_EQ(got.maxval, 31);
  std::vector<int> expected;
  for (int v : source.samples) expected.push_back(v >> 3);
  EXPECT_EQ(got.samples, expected);
}

TEST_F(TargaWriteNetpbm, AlphaTravelsFromTargaToTarga) {
  REQUIRE_TOOLS("pamtotga");
  const std::string in = dir.file("in.tga"), out = dir.file("out.tga"), alpha = dir.file("alpha.pgm");
  ASSERT_EQ(run("pamtotga " + dir.file("rgba.pam") + " > " + in + " 2>/dev/null"), 0);
  for (const char* type : {"-a0", "-a1"}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(korvos2(std::string("-I ") + type + " " + in + " " + out), 0);
    EXPECT_EQ(read_file(out)[16], 32);
    ASSERT_EQ(run("tgatoppm -alphaout=" + dir.file("got.pgm") + " " + out + " > " + dir.file("got.ppm") +
                  " 2>/dev/null"),
              0);
    // Alpha and colour are compared as whole files, so a fault in either plane shows separately,
    // once for uncompressed and once for run-length output.
    EXPECT_EQ(read_file(dir.file("got.pgm")), read_file(alpha));
    EXPECT_EQ(read_file(dir.file("got.ppm")), read_file(dir.file("rgb.ppm")));
  }
}

}  // namespace
