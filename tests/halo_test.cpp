// Dr. Halo CUT: ImageMagick reads our pictures with their palette files;
// the palette file's blocks and the row codes byte for byte; hand-made
// files with the codes no writer here makes; the picture without its
// palette file; and files and conversions that fail.
#include <gtest/gtest.h>

#include <string>

#include "formats/special/halo.h"
#include "pc_formats_test_support.h"

using namespace pc_formats_test;

namespace {

// Checks the Dr. Halo CUT module, whose picture takes its colours from a second file with the same
// base name and the ending .pal. palette_file and cut_file build both files by hand, and encoded
// runs the row encoder alone; the tests compare written bytes with these or put them in the
// scratch directory and read them. A test that needs colours must therefore store the .pal file
// under the matching name before it identifies or reads the picture.
class Halo : public PcFormatsTest {};

// A palette file as the format lays it out: the 40-byte header, then
// entries of three 16-bit components that never cross a 512-byte block.
Bytes palette_file(int colours, const Bytes& palette) {
  // Bytes 12 and 13 hold the highest index, one less than the number of colours, low byte first.
  // The three maxima of 255 and the 20 characters of text then fill the header to 40 bytes.
  Bytes file = text_bytes("AH") + Bytes{0xE3, 0, 0, 0, 10, 0, 0x5C, 0, 0x9E, 0x8A} + le16(colours - 1) +
               le16(255) + le16(255) + le16(255) + text_bytes("Image Korvane v1.9.1");
  for (int i = 0; i < colours; ++i) {
    // An entry takes 6 bytes, so 506 is the last offset in a block where one fits. Entry 78 would
    // start at 508 and moves to 512 instead.
    if (file.size() % 512 > 506) file.resize((file.size() / 512 + 1) * 512, 0);
    for (int c = 0; c < 3; ++c) file = file + le16(palette[3 * i + c]);
  }
  return file;
}

// A CUT file of hand-made rows: each gets its byte count and closing 0.
Bytes cut_file(int width, int height, std::initializer_list<Bytes> rows) {
  Bytes file = le16(width) + le16(height) + le16(0);
  // The stored count includes the closing 0 but not its own two bytes.
  for (const Bytes& codes : rows) file = file + le16(uint32_t(codes.size() + 1)) + codes + Bytes{0};
  return file;
}

// Colours far enough apart that choosing a palette keeps each.
Bytes spread_palette(int colours) {
  Bytes palette(768, 0);
  for (int i = 0; i < colours; ++i) {
    // Red takes the low three bits of the index, green the next three and blue the top two: index
    // 75 gives 108, 36, 85.
    palette[3 * i] = uint8_t(i % 8 * 36);
    palette[3 * i + 1] = uint8_t(i / 8 % 8 * 36);
    palette[3 * i + 2] = uint8_t(i / 64 * 85);
  }
  return palette;
}

Bytes encoded(const Bytes& row) {
  // The row's length is known only after encoding, so the buffer starts at the worst-case size and
  // is then cut to what was written.
  Bytes out(size_t(halo_coded_row_bound(int64_t(row.size()))));
  out.resize(size_t(halo_encode_row(row.data(), out.data(), int32_t(row.size()))));
  return out;
}

TEST_F(Halo, ImageMagickReadsOurFilesWithTheirPalettes) {
  REQUIRE_TOOLS(module_test::kImageMagick, "/usr/bin/compare");
  constexpr int kWidth = 53, kHeight = 29;
  for (const auto& [colours, paletteBytes] : {std::pair{16, size_t{512}}, std::pair{256, size_t{2048}}}) {
    SCOPED_TRACE(colours);
    Bytes indices(kWidth * kHeight);
    // The 256-colour picture has runs of three pixels and goes through every index, as 1537 / 3 is
    // above 256; a palette with far fewer colours would not fill 2048 bytes.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(colours == 16 ? (i * i / 7 + i / 9) % 16 : i / 3 % 256);
    const Bytes palette = spread_palette(colours);
    put("in.ppm", ppm(kWidth, kHeight, rgb_of(indices, palette.data())));
    ASSERT_EQ(korvos2("--C in.ppm out.cut"), 0) << log();
    EXPECT_EQ(bytes("out.pal").size(), paletteBytes);
    ASSERT_EQ(sh(std::string(module_test::kImageMagick) + " out.cut -depth 8 ppm:x.ppm"), 0);
    // The AE metric is the number of differing pixels, which compare prints on standard error,
    // hence the redirection; the text is checked, not the exit status.
    sh("/usr/bin/compare -metric AE x.ppm in.ppm null: 2>ae.txt");
    EXPECT_EQ(read_text(file("ae.txt")), "0");
  }
}

TEST_F(Halo, PaletteFileBlocksAndHeader) {
  // 79 is the smallest count that needs a second block, because the first holds entries 0 to 77.
  for (int colours : {16, 79, 256}) {
    SCOPED_TRACE(colours);
    const Bytes palette = test_palette(colours, 5);
    ASSERT_TRUE(write_with(haloModule, file("p.cut"), 4, 2, colours, palette, Bytes(8, 1)));
    const Bytes pal = bytes("p.pal");
    // The outer % 512 keeps a file that already ends on a block boundary from gaining an empty
    // block. For 16 colours the 136 bytes get 376 zeros.
    EXPECT_EQ(pal, palette_file(colours, palette) + repeat((512 - palette_file(colours, palette).size() % 512) % 512, 0));
    EXPECT_EQ(slice(pal, 20, 20), text_bytes("Image Korvane v1.9.1"));
    if (colours == 256) {
      EXPECT_EQ(pal.size(), 2048u);
      // Each later block takes 85 entries, 510 bytes, which leaves two bytes of padding; the slice
      // starts on those two to show that the entry begins exactly at the boundary.
      for (auto [index, at] : {std::pair{78, 512}, std::pair{163, 1024}, std::pair{248, 1536}}) {
        EXPECT_EQ(slice(pal, size_t(at) - 2, 8),
                  Bytes({0, 0, palette[3 * index], 0, palette[3 * index + 1], 0, palette[3 * index + 2], 0}))
            << "entry " << index;
      }
    }
    const Picture back = read_with(haloModule, file("p.cut"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.colours, colours);
    EXPECT_EQ(back.palette, palette);
  }
}

TEST_F(Halo, RowCodes) {
  Bytes distinct(130);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i);
  // A code's low seven bits are a count of at most 127; with the top bit set one value is
  // repeated, otherwise that many literals follow. So 300 equal bytes become 127 + 127 + 46, the
  // last code being 0x80 + 46 = 0xAE. A single byte left over from a run joins the literals after
  // it, or becomes a run of one when the row ends there.
  const struct {
    const char* what;
    Bytes row;
    Bytes codes;
  } cases[] = {
      {"one pixel", {9}, {0x01, 9}},
      {"128 equal bytes mid-row", repeat(128, 5) + Bytes{6, 7}, {0xFF, 5, 0x03, 5, 6, 7}},
      {"128 equal bytes at the end", Bytes{6} + repeat(128, 5), {0x01, 6, 0xFF, 5, 0x81, 5}},
      {"255 equal bytes mid-row", repeat(255, 5) + Bytes{6}, {0xFF, 5, 0xFF, 5, 0x02, 5, 6}},
      {"300 equal bytes", repeat(300, 4), {0xFF, 4, 0xFF, 4, 0xAE, 4}},
      {"pairs join the literals", {1, 1, 2, 2, 3}, {0x05, 1, 1, 2, 2, 3}},
      {"three equal bytes are a run", {1, 2, 2, 2, 3}, {0x01, 1, 0x83, 2, 0x01, 3}},
      {"130 literals", distinct, Bytes{0x7F} + slice(distinct, 0, 127) + Bytes{0x03, 127, 128, 129}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encoded(c.row), c.codes);
  }
  // Each row: its byte count (codes and the closing 0), the codes, a 0.
  ASSERT_TRUE(write_with(haloModule, file("narrow.cut"), 1, 2, 2, test_palette(2), {1, 0}));
  // The second row's pixel is itself 0, so its codes end in two zeros: the value, then the closing
  // byte.
  EXPECT_EQ(bytes("narrow.cut"), Bytes({1, 0, 2, 0, 0, 0, 3, 0, 1, 1, 0, 3, 0, 1, 0, 0}));
}

TEST_F(Halo, WrittenRowsReadBack) {
  // 127 pixels are the most one code can hold, and 300 need several codes as well as the high byte
  // of the width.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{300, 7}, std::pair{127, 3}}) {
    SCOPED_TRACE(width);
    const Bytes palette = test_palette(40);
    const Bytes indices = test_indices(size_t(width) * height, 40, uint32_t(width));
    ASSERT_TRUE(write_with(haloModule, file("r.cut"), width, height, 40, palette, indices, 2));
    EXPECT_EQ(haloModule.identify(file("r.cut").c_str()), 1);
    const Picture back = read_with(haloModule, file("r.cut"));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.pixels, indices);
  }
}

TEST_F(Halo, HandMadeCodes) {
  const Bytes palette = test_palette(3);
  put("hand.pal", palette_file(3, palette));
  // The first row shows that neither a count of 0 nor a pixel value of 0 ends a row, and that the
  // empty run 0x80 still uses up its value, 9.
  put("hand.cut", cut_file(4, 3,
                           {{0x00, 0x80, 9, 0x02, 1, 2, 0x82, 0},  // codes without pixels, then 1 2 0 0
                            {0x86, 2},                             // a run past the width
                            {0x03, 7, 1, 2, 0x81, 1}}));           // an index past the palette
  EXPECT_EQ(haloModule.identify(file("hand.cut").c_str()), 1);
  const Picture p = read_with(haloModule, file("hand.cut"));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.colours, 3);
  EXPECT_EQ(p.palette, palette);
  // The run of six is cut to the width of 4 without spilling into the third row, where index 7,
  // beyond the three colours, turns into 0.
  EXPECT_EQ(p.pixels, Bytes({1, 2, 0, 0, 2, 2, 2, 2, 0, 1, 2, 1}));
}

TEST_F(Halo, WithoutItsPaletteFile) {
  put("lone.cut", cut_file(2, 1, {{0x02, 1, 15}}));
  // Identifying needs the palette file, while reading goes on without it and falls back on 16
  // built-in colours.
  EXPECT_EQ(haloModule.identify(file("lone.cut").c_str()), 0);
  const Picture p = read_with(haloModule, file("lone.cut"));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.colours, 16);
  EXPECT_EQ(slice(p.palette, 3, 3), Bytes({0, 0, 170}));
  EXPECT_EQ(slice(p.palette, 18, 3), Bytes({170, 85, 0}));
  EXPECT_EQ(slice(p.palette, 45, 3), Bytes({255, 255, 255}));
  EXPECT_EQ(p.pixels, Bytes({1, 15}));
  // Through the program the format must then be forced.
  ASSERT_EQ(korvos2("-=45 -k lone.cut out.pnm"), 0) << log();
  EXPECT_EQ(pnm_rgb("out.pnm").rgb, Bytes({0, 0, 170, 255, 255, 255}));
}

TEST_F(Halo, IdentifiedOnlyWithItsPaletteFile) {
  const Bytes good = palette_file(2, test_palette(2));
  Bytes notPalette = good;
  // Byte 6 is 10 in a palette file, so this changes nothing but the type.
  notPalette[6] = 11;
  const struct {
    const char* what;
    Bytes palette, picture;
    int identified;
  } cases[] = {
      {"palette and picture", good, cut_file(2, 1, {{0x82, 1}}), 1},
      {"a palette file of another type", notPalette, cut_file(2, 1, {{0x82, 1}}), 0},
      {"a width of 0", good, cut_file(0, 1, {{0x00}}), 0},
      {"a height of 0", good, cut_file(2, 0, {}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are replaced for each case, so no case sees the palette of the one before.
    put("id.pal", c.palette);
    put("id.cut", c.picture);
    EXPECT_EQ(haloModule.identify(file("id.cut").c_str()), c.identified);
  }
}

TEST_F(Halo, BadFilesAreRefused) {
  const Bytes palette = palette_file(2, test_palette(2));
  // Bytes 12 and 13 become 0x0100, a highest index of 256 and so 257 entries.
  Bytes large = palette;
  large[12] = 0x00;
  large[13] = 0x01;  // highest index 256
  // The first slice ends at byte 13, right after the second row's count, and the one of 9 bytes
  // right after the run code 0x84. The palette cut to 44 bytes keeps its header but only 4 of the
  // first entry's 6 bytes.
  const struct {
    const char* what;
    Bytes palette, picture;
    const char* message;
  } cases[] = {
      {"codes that stop at the end of the file", palette, slice(cut_file(4, 2, {{0x84, 1}, {0x84, 2}}), 0, 13),
       "Error reading Dr. Halo CUT file."},
      {"a literal cut short", palette, cut_file(4, 1, {{0x04, 1, 0}}), "Error reading Dr. Halo CUT file."},
      {"a run without its value", palette, slice(cut_file(4, 1, {{0x84, 1}}), 0, 9), "Error reading Dr. Halo CUT file."},
      {"a palette of 257 entries", large, cut_file(1, 1, {{0x01, 0}}), "more than 256 colours"},
      {"a palette file cut short", slice(palette, 0, 44), cut_file(1, 1, {{0x01, 0}}),
       "Error reading Dr. Halo CUT file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("bad.pal", c.palette);
    expect_bad_file(haloModule, 45, "bad.cut", c.picture, c.message);
  }
}

TEST_F(Halo, FailedConversionsLeaveNoFiles) {
  // Rows too wide for the 16-bit byte count are refused before anything
  // is written.
  put("wide.ppm", ppm(65100, 1, repeat(65100 * 3, 7)));
  // All pixels are equal and would code into about 1 KB, so the refusal rests on the worst case:
  // 65100 literals need 513 count bytes more, 65613 in all.
  expect_refused("--C wide.ppm out.cut", "Dr. Halo CUT rows are at most 65535 bytes", {"out.cut", "out.pal"});
  // An input that fails after the palette file was written takes it along.
  put("short.pgm", text_bytes("P5\n40 40\n255\n") + repeat(800, 9));
  // The header promises 1600 pixels and 800 are there, so the failure comes midway through the
  // rows.
  expect_refused("--C short.pgm out.cut", "Error reading", {"out.cut", "out.pal"});
  // An existing palette file is kept without -o.
  put("keep.pal", text_bytes("mine"));
  put("keep.ppm", ppm(1, 1, {1, 2, 3}));
  EXPECT_EQ(program("--C keep.ppm keep.cut").status, 255);
  EXPECT_EQ(read_text(file("keep.pal")), "mine");
  // The refusal over the palette file must not leave a picture behind either.
  EXPECT_FALSE(exists("keep.cut"));
}

}  // namespace
