// WordPerfect Graphic: our files against ImageMagick's reader (it reads
// WPG but cannot write it), the row code and the file layout in golden
// bytes, and hand-built files for the reader (no outside tool writes WPG).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docgfx_test_support.h"
#include "formats/print/wpg.h"
#include "standard_palette.h"

using namespace docgfx_test;

namespace {

using module_test::kImageMagick;

// ---- Hand-built files ---------------------------------------------------------

enum LengthForm { Short, Word, Long };

// The caller picks the length form and nothing here checks it against the content. Short keeps
// just the low 8 bits of the size, so content of 255 bytes or more needs Word or Long: FF in that
// place announces the longer forms.
Bytes record(int type, const Bytes& content, LengthForm form = Short) {
  const uint32_t n = uint32_t(content.size());
  Bytes head = {uint8_t(type)};
  if (form == Short) {
    head.push_back(uint8_t(n));
  } else if (form == Word) {
    // FF, then 16 bits of length. A two-entry colour map has 4 + 6 = 10 bytes of content and so
    // gets FF 0A 00. A length from 0x8000 up would set the bit that marks the long form.
    head = head + Bytes{0xFF} + le16(n);
  } else {
    // The upper half comes first, with its top bit set to tell it from the 16-bit form, then the
    // lower half. 15 bytes of content are written FF 00 80 0F 00.
    head = head + Bytes{0xFF} + le16(0x8000 | (n >> 16)) + le16(n & 0xFFFF);
  }
  return head + content;
}

// The prefix takes 16 bytes, the same number that its second field holds, and the records follow
// without gaps. The closing record is added in each case, so a test that wants a truncated file
// has to cut that record off first.
Bytes file_of(const std::vector<Bytes>& records, bool withStart = true) {
  Bytes out = {0xFF, 'W', 'P', 'C'};
  out = out + le32(16) + Bytes{1, 0x16, 1, 0, 0, 0, 0, 0};
  if (withStart) out = out + record(15, Bytes{1, 0} + le16(100) + le16(100));
  for (const Bytes& r : records) out = out + r;
  // Two bytes, 10 00. The cuts in the refusal test count on this size.
  return out + record(16, {});
}

Bytes bitmap(int width, int height, int bits, const Bytes& codes, int type = 11, LengthForm form = Short) {
  // Record 20 has ten bytes ahead of the fields that record 11 starts with. They are filled with
  // 7, so a reader that does not skip them sees a width of 0x0707 = 1799 instead of the real one.
  Bytes content = type == 20 ? Bytes(10, 7) : Bytes{};
  // The two resolutions differ so that a reader that swaps them is noticed; the reader test
  // expects 150 and 75 back.
  content = content + le16(width) + le16(height) + le16(bits) + le16(150) + le16(75) + codes;
  return record(type, content, form);
}

// The count is passed separately from the entries so that a case can state a count its data does
// not match, such as 65535 with 300 entries.
Bytes colour_map(int start, int count, const Bytes& entries, LengthForm form = Short) {
  return record(14, le16(start) + le16(count) + entries, form);
}

// Literal rows: a count byte, then the bytes.
Bytes literal_rows(const std::vector<Bytes>& rows) {
  // Rows must have 1 to 127 bytes: a count with the top bit set would be read as a run, and a
  // count of 0 as a repeat of the row before.
  Bytes out;
  for (const Bytes& r : rows) out = out + Bytes{uint8_t(r.size())} + r;
  return out;
}

// Takes the first entries of the full 256-entry standard palette, so the count may be at most 256.
Bytes standard_entries(int count) {
  uint8_t palette[768] = {};
  make_standard_palette(0, 256, palette);
  return Bytes(palette, palette + 3 * count);
}

class Wpg : public DocGfxTest {
 protected:
  // Each call overwrites the same in.wpg, so the decoded picture has to be held by the caller
  // before the next read.
  Decoded read(const Bytes& bytes) {
    write_file(file("in.wpg"), bytes);
    return read_module(wpgModule, file("in.wpg"));
  }
  // What ImageMagick decodes of `name`, as RGB; with `bitmap` the bits an
  // unmapped one-bit bitmap shows in a colour of ImageMagick's own are
  // made white.
  RgbImage magick(const std::string& name, bool bitmap) {
    const std::string fill = bitmap ? " -fill white +opaque black" : "";
    // When ImageMagick fails, an empty result comes back instead of a test failure, so callers
    // assert its ok flag before they compare pixels.
    if (sh(std::string(kImageMagick) + " " + name + fill + " -depth 8 ppm:magick.ppm") != 0) return {};
    return module_test::rgb_of_pnm(read_file(file("magick.ppm")));
  }
};

// ---- Reader ---------------------------------------------------------------

TEST_F(Wpg, ReadsHandBuiltBitmaps) {
  const Bytes map16 = [] {
    Bytes m;
    for (int i = 0; i < 16; ++i) m = m + Bytes{uint8_t(i * 16), uint8_t(255 - i), uint8_t(i * 3)};
    return m;
  }();
  // 240 black entries after the 16 of the map make up 256, so the first case checks the whole
  // palette and not just the part the picture uses.
  Bytes black(3 * 240, 0);
  // In the runs case 80 02 gives two FF, 83 05 three 5s and 01 09 a single 9, which fills the
  // first row of 6; 86 04 fills the second, and the 82 03 behind it adds nothing.
  const struct {
    const char* what;
    Bytes file;
    // The colour count follows from the depth and not from the map: 2, 4, 16 or 256 for 1, 2, 4 or
    // 8 bits. The two-entry map with an 8-bit bitmap therefore still gives 256.
    int32_t width, height, colours;
    // One byte per pixel, with the first pixel in the high bits of the file's byte. 1F A0 at 4
    // bits is 1, 15, 10 and a padding nibble; 1B C0 at 2 bits is 0, 1, 2, 3, then 3.
    Bytes indices;
    Bytes entries;  // the palette's first entries
  } cases[] = {
      {"4 bits in record 20 with a 16-entry map from 0 (the rest black)",
       file_of({colour_map(0, 16, map16), bitmap(3, 2, 4, literal_rows({{0x1F, 0xA0}, {0x32, 0x10}}), 20)}), 3, 2, 16,
       {1, 15, 10, 3, 2, 1}, map16 + black},
      {"2 bits without a map: the standard colours", file_of({bitmap(5, 1, 2, literal_rows({{0x1B, 0xC0}}))}), 5, 1, 4,
       {0, 1, 2, 3, 3}, standard_entries(4)},
      {"lengths in the 16-bit and the long form",
       file_of({colour_map(0, 2, {9, 9, 9, 8, 8, 8}, Word), bitmap(4, 1, 8, literal_rows({{0, 1, 1, 0}}), 11, Long)}), 4, 1,
       256, {0, 1, 1, 0}, {9, 9, 9, 8, 8, 8, 0, 0, 0}},
      {"one bit with a white-black map keeps it", file_of({colour_map(0, 2, kWhiteBlack), bitmap(8, 1, 1, {1, 0x0F})}),
       8, 1, 2, {0, 0, 0, 0, 1, 1, 1, 1}, kWhiteBlack},
      {"one bit with another map is black and white",
       file_of({colour_map(0, 2, {0, 0, 0, 255, 0, 0}), bitmap(8, 1, 1, {1, 0x0F})}), 8, 1, 2, {0, 0, 0, 0, 1, 1, 1, 1},
       kBlackWhite},
      {"runs: 80 n for FF, 8n v for others, cut at the row's end",
       file_of({bitmap(6, 2, 8, {0x80, 2, 0x83, 5, 0x01, 9, 0x86, 4, 0x82, 3})}), 6, 2, 256, {255, 255, 5, 5, 5, 9, 4, 4, 4, 4, 4, 4},
       standard_entries(1)},
      {"00 n repeats the row before n times; 00 00 repeats it no times",
       file_of({bitmap(2, 5, 8, {2, 1, 2, 0, 2, 0, 0, 2, 3, 4})}), 2, 5, 256, {1, 2, 1, 2, 1, 2, 3, 4, 0xEE, 0xEE},
       standard_entries(1)},
      {"the last bitmap counts",
       file_of({bitmap(1, 1, 8, {1, 5}), bitmap(2, 1, 8, {2, 6, 7})}), 2, 1, 256, {6, 7}, standard_entries(1)},
      {"a map counted past entry 255 fills to 255 and its rest is skipped",
       file_of({colour_map(0, 65535, Bytes(900, 40), Word), bitmap(1, 1, 8, {1, 255})}), 1, 1, 256, {255}, Bytes(768, 40)},
      {"a map from entry 4 counts its entries from there",
       file_of({colour_map(4, 2, {1, 2, 3, 4, 5, 6}), bitmap(1, 1, 8, {1, 4})}), 1, 1, 256, {4},
       standard_entries(4) + Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    // EE as the last expected index is a marker for this loop and not a pixel. A new case whose
    // picture really ends in index 238 would be taken for a short file.
    if (c.indices.size() > 0 && c.indices.back() == 0xEE) {
      // The rows past the repeats are not in the file.
      EXPECT_FALSE(d.ok);
      // 02 01 02 is one row, 00 02 two more, 00 00 none and 02 03 04 a fourth, so 4 rows of 2
      // pixels precede the end of the data. Those 8 indices must reach the caller although the
      // read fails.
      EXPECT_EQ(Bytes(d.indices.begin(), d.indices.begin() + 8), Bytes(c.indices.begin(), c.indices.begin() + 8));
      continue;
    }
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.xres, 150);
    EXPECT_EQ(d.yres, 75);
    EXPECT_EQ(d.indices, c.indices);
    // Just the listed entries are compared. The three zeros at the end of some lists check that
    // the entry after the map is black and not the standard colour.
    EXPECT_EQ(Bytes(d.palette, d.palette + c.entries.size()), c.entries);
  }
}

TEST_F(Wpg, BadFilesAreRefusedWithAClearMessage) {
  const Bytes row = {1, 0};
  const Bytes good = file_of({bitmap(1, 1, 8, row)});
  // Takes bytes off the end while the record's stated length stays. The closing record is 2 bytes,
  // so a cut of 3 also takes the last byte of the row, and a cut of 2 leaves the run code 84 as
  // the final byte.
  const auto cut = [](Bytes f, size_t n) {
    f.resize(f.size() - n);
    return f;
  };
  const struct {
    const char* what;
    Bytes file;
    const char* message;
    // The well-formed file that holds no bitmap expects 2, the others 1, so a caller can tell an
    // empty file from one that could not be read.
    int state;
  } cases[] = {
      {"16 bits a pixel", file_of({bitmap(4, 1, 16, Bytes(9, 1))}), "Unsupported Word Perfect Graphic bits per pixel: 16\n", 1},
      {"24 bits a pixel", file_of({bitmap(4, 1, 24, Bytes(13, 1))}), "Unsupported Word Perfect Graphic bits per pixel: 24\n", 1},
      {"3 bits a pixel", file_of({bitmap(4, 1, 3, Bytes(3, 1))}), "Unsupported Word Perfect Graphic bits per pixel: 3\n", 1},
      {"no bitmap", file_of({colour_map(0, 1, {1, 2, 3})}), "Input Word Perfect Graphic file contains no raster image data\n", 2},
      {"no start record", file_of({bitmap(1, 1, 8, row)}, false), "Error reading Word Perfect Graphic file.\n", 1},
      {"a width of 0", file_of({bitmap(0, 1, 8, row)}), "Error reading Word Perfect Graphic file.\n", 1},
      {"a bitmap record too short for its fields", file_of({record(11, le16(1) + le16(1))}),
       "Error reading Word Perfect Graphic file.\n", 1},
      {"rows cut short", cut(good, 3), "Error reading Word Perfect Graphic file.\n", 1},
      {"a run without its value", cut(file_of({bitmap(4, 1, 8, {0x84})}), 2), "Error reading Word Perfect Graphic file.\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.state, c.state);
  }
  // Through the program: exit 255 and no output.
  write_file(file("bad.wpg"), cases[0].file);
  expect_refused("-k bad.wpg out.pnm", "out.pnm", cases[0].message);
}

// ---- Writer ---------------------------------------------------------------

TEST_F(Wpg, RowCodeGoldenBytes) {
  const auto run = [](size_t n, uint8_t v) { return Bytes(n, v); };
  // A run of FF has a whole byte for its count, up to 255, so 300 is 255 + 45 (2D). Other values
  // have 7 bits, up to 127, so 130 zeros are 127 + 3. What is left of a long run joins the
  // following literals if it is one byte, and becomes a run if it is two.
  const struct {
    const char* what;
    Bytes row, code;
  } cases[] = {
      {"300 x FF", run(300, 0xFF), {0x80, 0xFF, 0x80, 0x2D}},
      {"130 zeros", run(130, 0), {0xFF, 0, 0x83, 0}},
      {"one byte", {7}, {1, 7}},
      {"a row ending in two equal bytes", {1, 2, 3, 3}, {4, 1, 2, 3, 3}},
      {"a run of 2 inside the row", {4, 4, 5}, {0x82, 4, 1, 5}},
      {"256 x FF inside: its last byte joins the literals", run(256, 0xFF) + Bytes{1}, {0x80, 0xFF, 2, 0xFF, 1}},
      {"128 x 9 inside", run(128, 9) + Bytes{1}, {0xFF, 9, 2, 9, 1}},
      {"129 x 9 inside: 127 and 2", run(129, 9) + Bytes{1}, {0xFF, 9, 0x82, 9, 1, 1}},
      {"128 x 9 at the end: 127 and 1", run(128, 9), {0xFF, 9, 0x81, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two bytes for each byte of the row and 3 more leave room beyond each code listed above, even
    // for the one-byte row, whose code takes 2 of its 5 bytes.
    std::vector<uint8_t> code(2 * c.row.size() + 3, 0xEE);
    // The return value is the length of the code, and nothing after it is compared.
    const int n = wpg::encode_row(c.row.data(), code.data(), int32_t(c.row.size()));
    EXPECT_EQ(Bytes(code.begin(), code.begin() + n), c.code);
  }
}

TEST_F(Wpg, OneBitFileGoldenBytes) {
  // Three equal rows: the first coded, then 00 02 at the close.
  Picture p{8, 3, 2, kBlackWhite, {}, 0, 0};
  for (int y = 0; y < 3; ++y) p.pixels = p.pixels + Bytes{0, 0, 0, 0, 1, 1, 1, 1};
  ASSERT_TRUE(write_module(wpgModule, file("g.wpg"), p));
  // The bitmap record follows the start record directly, without a colour map, so a set bit has to
  // mean white: the indices 0 0 0 0 1 1 1 1 of the black-white palette pack to 0F.
  const Bytes expected = Bytes{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0} +
                         Bytes{0x0F, 6, 1, 0, 32, 0, 12, 0} +                    // 300 dpi: 8 x 1200 / 300
                         Bytes{0x0B, 0xFF, 0x00, 0x80, 14, 0} +                  // 10 + 2 + 2 bytes, long form
                         Bytes{8, 0, 3, 0, 1, 0, 0x2C, 0x01, 0x2C, 0x01} +       // size, 1 bit, 300 x 300
                         Bytes{1, 0x0F, 0, 2} + Bytes{0x10, 0};
  EXPECT_EQ(read_file(file("g.wpg")), expected);
}

TEST_F(Wpg, ResolutionInTheStartAndBitmapRecords) {
  // A negative pair is a ratio, with 300 across and 300 x yres / xres down: -1, -2 gives 600. For
  // -1000, -1 that is 0.3, cut to 0 and raised to 1, and the height becomes 5 x 1200 / 1 = 6000.
  const struct {
    int32_t xres, yres;
    int unitsAcross, unitsDown, dpiAcross, dpiDown;
  } cases[] = {
      {0, 0, 40, 20, 300, 300},          // none stated: 300
      {150, 75, 80, 80, 150, 75},        // 10 x 1200 / 150, 5 x 1200 / 75
      {-1, -2, 40, 10, 300, 600},        // an aspect ratio: 300 across
      {-1000, -1, 40, 6000, 300, 1},     // whose height comes out 0: 1, not a division by 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.xres) + " x " + std::to_string(c.yres));
    Picture p{10, 5, 2, kBlackWhite, Bytes(50, 1), c.xres, c.yres};
    ASSERT_TRUE(write_module(wpgModule, file("r.wpg"), p));
    const Bytes f = read_file(file("r.wpg"));
    ASSERT_GT(f.size(), 40u);
    // The start record begins at 16 and its size fields at 20 and 22. The bitmap record begins at
    // 24 with a type byte and 5 length bytes, so its fields start at 30 and the resolutions stand
    // at 36 and 38. This holds for one-bit files, which have no map in between.
    auto u16 = [&f](size_t at) { return f[at] | f[at + 1] << 8; };
    EXPECT_EQ(u16(20), c.unitsAcross);
    EXPECT_EQ(u16(22), c.unitsDown);
    EXPECT_EQ(u16(36), c.dpiAcross);
    EXPECT_EQ(u16(38), c.dpiDown);
  }
}

// Eight-bit rows of every kind: a 256-entry map (its length 772 written FF
// 04 03), rows of FF and of zeros, repeated rows, noise; ImageMagick shows
// the source's colours.
TEST_F(Wpg, EightBitFilesGiveTheSourceThroughImageMagick) {
  REQUIRE_TOOLS(kImageMagick);
  // 300 is wider than the longest run of either kind, so even a row of one value needs more than
  // one code.
  constexpr int kWidth = 300, kHeight = 16;
  Picture p{kWidth, kHeight, 256, {}, {}, 0, 0};
  // Red alone differs in each entry, so a wrong index in the file always shows up as a wrong
  // colour.
  for (int i = 0; i < 256; ++i) p.palette = p.palette + Bytes{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  const Bytes noise = module_test::pattern_bytes(kWidth, 5);
  // The number of rows must equal kHeight: 1 + 1 + 10 + 1 + 1 + 1 + 1 = 16. The last row has the
  // bytes of the ten equal ones but does not follow them, so it must be coded anew and not as a
  // repeat.
  const std::vector<Bytes> rows = {
      Bytes(kWidth, 255),
      Bytes(130, 0) + Bytes(kWidth - 130, 17),
      noise, noise, noise, noise, noise, noise, noise, noise, noise, noise,  // ten equal rows
      Bytes(kWidth - 2, 3) + Bytes{9, 9},
      Bytes(22, 4) + Bytes(256, 200) + Bytes(22, 5),
      module_test::pattern_bytes(kWidth, 6),
      noise,
  };
  for (const Bytes& r : rows) p.pixels = p.pixels + r;
  ASSERT_TRUE(write_module(wpgModule, file("out.wpg"), p));
  const Bytes f = read_file(file("out.wpg"));
  // 24 is the 16-byte prefix plus the 8 bytes of the start record. The length 772 is 4 bytes of
  // start and count plus 3 x 256.
  EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 28), (Bytes{0x0E, 0xFF, 0x04, 0x03}));
  Bytes rgb;
  for (uint8_t v : p.pixels) rgb.insert(rgb.end(), p.palette.begin() + 3 * v, p.palette.begin() + 3 * v + 3);
  const RgbImage seen = magick("out.wpg", false);
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.width, kWidth);
  EXPECT_EQ(seen.height, kHeight);
  EXPECT_EQ(seen.rgb, rgb);
  EXPECT_EQ(read_module(wpgModule, file("out.wpg")).rgb(), rgb);
}

TEST_F(Wpg, ProgramsPalettedFilesThroughImageMagick) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise", "pgmtopbm", "pbmmake");
  // 160 colours far enough apart to be kept exactly in the palette.
  Bytes rgb;
  // Red runs from 0 to 240 in steps of 16 and green from 0 to 216 in steps of 24, so the 16 x 10
  // pixels are 160 different colours, fewer than the 256 an eight-bit file can hold.
  for (int i = 0; i < 16 * 10; ++i) rgb = rgb + Bytes{uint8_t(16 * (i % 16)), uint8_t(24 * (i / 16)), 128};
  const std::string head = "P6\n16 10\n255\n";
  write_file(file("colours.ppm"), Bytes(head.begin(), head.end()) + rgb);
  ASSERT_EQ(korvos2("-W colours.ppm colours.wpg"), 0) << log();
  const RgbImage colours = magick("colours.wpg", false);
  ASSERT_TRUE(colours.ok);
  EXPECT_EQ(colours.rgb, rgb);

  // Widths 37 and 300 leave 3 and 4 padding bits in the last byte of a row, while width 8 fills
  // its byte exactly.
  for (const char* source : {"pgmnoise 37 23 -randomseed=4 | pgmtopbm -fs", "pbmmake -gray 8 3",
                             "pgmnoise 300 5 -randomseed=8 | pgmtopbm -threshold"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    ASSERT_EQ(korvos2("-W in.pbm out.wpg"), 0) << log();
    const RgbImage seen = magick("out.wpg", true);
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(seen.rgb, test_support::rgb_image(pnm("in.pbm")).rgb);
  }
}

// Either order of a black-and-white palette: the file holds 0 for black.
TEST_F(Wpg, OneBitFilesOfEitherPaletteOrderThroughImageMagick) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise", "pgmtopbm");
  ASSERT_EQ(sh("pgmnoise 45 17 -randomseed=2 | pgmtopbm -fs > in.pbm"), 0);
  const Pnm source = pnm("in.pbm");
  for (const Bytes& palette : {kWhiteBlack, kBlackWhite}) {
    SCOPED_TRACE(int(palette[0]));
    // The indices are made for each palette order, so both files show the same picture although
    // their index values are opposite.
    Picture p{45, 17, 2, palette, indices_of_ink(source.samples, palette), 0, 0};
    ASSERT_TRUE(write_module(wpgModule, file("out.wpg"), p));
    const RgbImage seen = magick("out.wpg", true);
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(seen.rgb, test_support::rgb_image(source).rgb);
    // Ink is compared and not indices, because the file does not record which order the source
    // palette had.
    EXPECT_EQ(read_module(wpgModule, file("out.wpg")).ink(), source.samples);
  }
}

// The length of the bitmap record is patched at the close.
TEST_F(Wpg, WriterRefusesAPipe) {
  // Opening a fifo for writing normally waits for a reader, and there is none here, so a writer
  // that did that before its check would hang the test.
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  std::string message;
  EXPECT_EQ(write_module(wpgModule, file("fifo"), {8, 1, 2, kBlackWhite, Bytes(8, 0), 0, 0}, &message), 0);
  EXPECT_TRUE(has_text(message, "cannot be written to a device or pipe")) << message;
  std::string tooTall;
  // 70000 does not fit the 16-bit height field. The refusal has to come before the file is
  // created, as the last check shows.
  EXPECT_EQ(write_module(wpgModule, file("tall.wpg"), {1, 70000, 2, kBlackWhite, Bytes(70000, 0), 0, 0}, &tooTall), 0);
  EXPECT_EQ(tooTall, "Word Perfect Graphic files hold at most 65535 pixels a side.\n");
  EXPECT_FALSE(exists("tall.wpg"));
}

}  // namespace
