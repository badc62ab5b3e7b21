// The TIFF writer through tifftopnm, tiff2rgba, tiffinfo's tags, Pillow and
// tiffcp: every output code, the strips of Group 4 and JPEG pages, palette
// depths, grey levels, alpha and page placement.
#include <gtest/gtest.h>

#include <algorithm>

#include "tiff_module_test_support.h"
#include "tiff_test_support.h"

using namespace module_test;
using namespace tiff_test;

namespace {

// Writes TIFF pages in two ways and reads them back with independent decoders. Some tests run
// korvos2 with a -t code on a generated source; others work in process, where tiff_set_output_type
// picks the code first and write_all, or open, rows and close, then use it until it is set again.
// Lossless pages must match the source or an outside encoder byte for byte, while JPEG pages only
// have to reach a signal-to-noise bound. The in-process tests share the pending message, so they
// clear it after a refusal they expect.
class TiffWrite : public RasterTest {
 protected:
  TiffWrite() : RasterTest({"tiffcp", "tifftopnm", "tiffinfo", "pnmtotiff", "pgmramp", "ppmpat", "rgb3toppm"}) {}
  // Pillow's mode and bytes of `path`; empty mode when Pillow fails.
  std::string pillow(const std::string& path, Bytes& bytes) {
    const std::string out = dir.file("pillow.raw"), mode = dir.file("mode.txt");
    // The mode is printed without a newline, so that callers can compare it directly with a name
    // such as CMYK. The paths stand inside two levels of quotes and must not contain quotes
    // themselves.
    if (run(std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" + path + "'); open('" + out +
            "', 'wb').write(im.tobytes()); print(im.mode, end='')\" > " + mode + " 2>/dev/null") != 0)
      return "";
    bytes = read_file(out);
    const Bytes m = read_file(mode);
    return std::string(m.begin(), m.end());
  }
  std::string info(const std::string& path) {
    // The exit status is not looked at: error text goes into the same file, so a failed run shows
    // up as a missing line in the caller's search and in its printed text.
    run("tiffinfo " + path + " > " + dir.file("info.txt") + " 2>&1");
    const Bytes text = read_file(dir.file("info.txt"));
    return std::string(text.begin(), text.end());
  }
};

TEST_F(TiffWrite, EveryOutputCodeReadsBackInTifftopnm) {
  // Each lossless code with each of +0, +100, +200 and +300: the fax codes
  // on a bilevel page, the others on colour, grey and bilevel pages.  Code 6
  // is checked below (libtiff does not decode it).
  struct Case {
    const char* source;
    int code;
  };
  std::vector<Case> exact;
  // Each modifier gives 4 codes on 3 sources plus 4 fax codes on the bilevel page, 16 cases, so 64
  // in all.
  for (int modifier : {0, 100, 200, 300}) {
    for (int code : {0, 1, 2, 7}) {
      for (const char* source : {kColour, kGrey, kBilevel}) exact.push_back({source, modifier + code});
    }
    for (int code : {3, 4, 5, 8}) exact.push_back({kBilevel, modifier + code});
  }
  for (const Case& c : exact) {
    SCOPED_TRACE(std::string(c.source) + " -t" + std::to_string(c.code));
    const std::string source = make(c.source, "source.pnm");
    const std::string tiff = dir.file("out.tif");
    ASSERT_EQ(korvos2("-t" + std::to_string(c.code) + " " + source + " " + tiff), 0);
    // Both sides pass through the same PNM parser into RGB, so grey and bilevel sources compare
    // with the TIFF in one form.
    const RgbImage got = reference("tifftopnm " + tiff), want = reference("cat " + source);
    ASSERT_TRUE(got.ok && want.ok);
    EXPECT_TRUE(got.rgb == want.rgb);
  }
  // The JPEG codes lose detail, so these are held to 40 dB against the source instead of equality.
  for (const char* source : {kSmoothColour, kGrey}) {
    for (int code : {9, 109, 209, 309}) {
      SCOPED_TRACE(std::string(source) + " -t" + std::to_string(code));
      const std::string input = make(source, "source.pnm");
      const std::string tiff = dir.file("out.tif");
      ASSERT_EQ(korvos2("-t" + std::to_string(code) + " " + input + " " + tiff), 0);
      const RgbImage got = reference("tifftopnm " + tiff), want = reference("cat " + input);
      ASSERT_TRUE(got.ok && want.ok);
      EXPECT_GE(psnr(got.rgb, want.rgb), 40);
      // This sets our reader against libtiff on the same file: up to 2 levels are left for
      // differences in decoder rounding, whatever the encoder lost.
      EXPECT_LE(largest_difference(rgb_of(read_tiff(tiff)), got.rgb), 2);
    }
  }
}

// libtiff 4.5 cannot decode word-aligned run-length strips, so code 6 is
// checked against the strips libtiff's encoder writes for the same rows.
TEST_F(TiffWrite, WordAlignedRunLengthStripsAreLibtiffs) {
  const std::string source = make(kBilevel, "bw.pbm"), tiff = dir.file("rlew.tif");
  for (int code : {6, 106}) {
    ASSERT_EQ(korvos2("-t" + std::to_string(code) + " " + source + " " + tiff), 0);
    coder_test::TiffStrips ours;
    ASSERT_TRUE(coder_test::read_raw_strips(tiff, ours));
    EXPECT_EQ(ours.compression, COMPRESSION_CCITTRLEW);
    EXPECT_EQ(ours.photometric, PHOTOMETRIC_MINISWHITE);
    const std::vector<std::vector<uint8_t>> rows = coder_test::read_scanlines(tiff.c_str());
    // The rows as our reader takes them, written again by libtiff's coder.
    const tiff_test::TiffRead r = read_tiff(tiff);
    ASSERT_EQ(r.ok, 1) << r.message;
    std::vector<std::vector<uint8_t>> packed(r.height, std::vector<uint8_t>((r.width + 7) / 8, 0));
    // Min-is-white rows hold a 1 bit for black, so a pixel whose palette entry starts with 0 sets
    // its bit. Pixel x = 10 goes to byte 1 with mask 0x80 >> 2 = 0x20.
    for (int32_t y = 0; y < r.height; ++y)
      for (int32_t x = 0; x < r.width; ++x)
        if (r.palette[3 * r.pixels[size_t(y) * r.width + x]] == 0) packed[y][x / 8] |= uint8_t(0x80 >> (x % 8));
    // The layout is copied from our own file so that libtiff breaks strips at the same rows and
    // uses the same fill order; otherwise equal coding could still give different bytes.
    coder_test::TiffStrips layout = ours;
    const std::string theirs = dir.file("theirs.tif");
    ASSERT_TRUE(coder_test::write_scanlines(theirs, layout, packed));
    coder_test::TiffStrips libtiffs;
    ASSERT_TRUE(coder_test::read_raw_strips(theirs, libtiffs));
    EXPECT_TRUE(libtiffs.strips == ours.strips);
    // And the pixels are the source's.
    const RgbImage want = reference("cat " + source);
    EXPECT_TRUE(rgb_of(r) == want.rgb);
  }
}

TEST_F(TiffWrite, TagsOfTheFaxCodes) {
  const std::string source = make("pgmramp -diag 400 300 | pgmtopbm -fs", "bw.pbm"), tiff = dir.file("fax.tif");
  // The page is 400 pixels wide, so strips of at most 64000 pixels hold 64000 / 400 = 160 rows;
  // code 103 keeps all 300 rows in one strip. A group3Options of -1 skips the Group 3 checks.
  struct Case {
    int code;
    int64_t compression, fillOrder, group3Options, rowsPerStrip;
  } cases[] = {{3, 3, 2, 4, 160}, {203, 3, 1, 4, 160}, {8, 3, 2, 5, 160}, {103, 3, 2, 4, 300},
               {4, 4, 2, -1, 160}, {204, 4, 1, -1, 160}, {5, 2, -1, -1, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(korvos2("-t" + std::to_string(c.code) + " " + source + " " + tiff), 0);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_COMPRESSION), c.compression);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_FILLORDER), c.fillOrder);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_BITSPERSAMPLE), 1);
    if (c.group3Options >= 0) {
      EXPECT_EQ(tag_value(tiff, TIFFTAG_GROUP3OPTIONS), c.group3Options);
      EXPECT_EQ(tag_value(tiff, TIFFTAG_SUBFILETYPE), FILETYPE_PAGE);
    }
    const std::string text = info(tiff);
    EXPECT_NE(text.find("Software: Brackwen Software, Inc. Image Korvane v1.9.1"), std::string::npos) << text;
    // The printed form is checked for code 3 alone; the other codes rest on the tag values above.
    if (c.code != 3) continue;
    for (const char* line : {"Compression Scheme: CCITT Group 3", "Photometric Interpretation: min-is-white",
                             "FillOrder: lsb-to-msb", "Group 3 Options: EOL padding (4 = 0x4)", "Rows/Strip: 160",
                             "Subfile Type: multi-page document"})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The tags of the other kinds of page, as tiffinfo shows them; the
// resolution comes from the source page.
TEST_F(TiffWrite, TiffinfoShowsTheTagsOfEachKind) {
  const std::string colour = dir.file("colour.tif"), palette = dir.file("palette.tif");
  // This command also creates colour.ppm through make, which the pnmquant command below reads, so
  // the two must stay in this order. The resolutions differ by axis so that swapped values would
  // show.
  ASSERT_EQ(run("pnmtotiff -truecolor -xresolution 300 -yresolution 150 " + make(kColour, "colour.ppm") + " > " +
                colour + " 2>/dev/null"),
            0);
  ASSERT_EQ(run("pnmquant 16 " + dir.file("colour.ppm") + " 2>/dev/null | pnmtotiff -indexbits 4 > " + palette +
                " 2>/dev/null"),
            0);
  const std::string grey = make(kGrey, "grey.pgm");
  struct Case {
    std::string source;
    int code;
    std::vector<const char*> lines;
  } cases[] = {
      {colour, 7, {"Resolution: 300, 150 pixels/inch", "Bits/Sample: 8", "Compression Scheme: LZW",
                   "Photometric Interpretation: RGB color", "Samples/Pixel: 3", "Rows/Strip: 39",
                   "Planar Configuration: single image plane", "Predictor: horizontal differencing 2 (0x2)"}},
      {colour, 3, {"Resolution: 300, 150 pixels/inch", "Page Number: 0-0", "Samples/Pixel: 1"}},
      {colour, 409, {"Compression Scheme: JPEG", "Photometric Interpretation: separated", "Samples/Pixel: 4",
                     "Rows/Strip: 32", "JPEG Tables: ("}},
      {palette, 2, {"Bits/Sample: 4", "Compression Scheme: PackBits",
                    "Photometric Interpretation: palette color (RGB from colormap)", "Rows/Strip: 45",
                    "Color Map: (present)"}},
      {grey, 100, {"Compression Scheme: None", "Photometric Interpretation: min-is-black", "Rows/Strip: 77"}},
  };
  const std::string tiff = dir.file("out.tif");
  for (const Case& c : cases) {
    // The source path is part of the trace because one code can be run on pages of different
    // kinds.
    SCOPED_TRACE(c.source + " -t" + std::to_string(c.code));
    ASSERT_EQ(korvos2("-t" + std::to_string(c.code) + " " + c.source + " " + tiff), 0);
    const std::string text = info(tiff);
    EXPECT_NE(text.find("Software: Brackwen Software, Inc. Image Korvane v1.9.1"), std::string::npos) << text;
    for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The last two digits name the coding, and 7 is LZW here. The other codings must not state a
    // predictor, which would make a reader undo differences that were never taken.
    if (c.code % 100 != 7) {
      EXPECT_EQ(text.find("Predictor"), std::string::npos) << text;
    }
  }
}

TEST_F(TiffWrite, Group4StripsAreTiffcps) {
  // At 131 pixels a row a strip holds 64000 / 131 = 488 rows, so 1200 rows make strips of 488, 488
  // and 224. Code 304 puts the whole page in one.
  const std::string source = make("pgmramp -diag 131 1200 | pgmtopbm -fs", "bw.pbm");
  const std::string plain = dir.file("plain.tif");
  // tiffcp codes the bits as they stand in its input, so the plain file has to be min-is-white as
  // well; with the polarity reversed, black and white runs would change places.
  ASSERT_EQ(run("pnmtotiff -miniswhite " + source + " > " + plain + " 2>/dev/null"), 0);
  // Code 4 writes the least significant bit first, so tiffcp is told to do the same; for 204 and
  // 304 its output keeps the most-significant-first order of the plain file.
  for (auto [code, fill] : {std::pair{204, ""}, std::pair{4, "-f lsb2msb"}, std::pair{304, ""}}) {
    SCOPED_TRACE(code);
    const std::string ours = dir.file("ours.tif"), theirs = dir.file("theirs.tif");
    ASSERT_EQ(korvos2("-t" + std::to_string(code) + " " + source + " " + ours), 0);
    // The strip height is read from our file and handed to tiffcp, so both files are cut at the
    // same rows before their bytes are compared.
    const int64_t rows = tag_value(ours, TIFFTAG_ROWSPERSTRIP);
    EXPECT_EQ(rows, code == 304 ? 1200 : 64000 / 131);
    ASSERT_EQ(run("tiffcp -c g4 " + std::string(fill) + " -r " + std::to_string(rows) + " " + plain + " " + theirs), 0);
    coder_test::TiffStrips a, b;
    ASSERT_TRUE(coder_test::read_raw_strips(ours, a));
    ASSERT_TRUE(coder_test::read_raw_strips(theirs, b));
    EXPECT_EQ(a.strips.size(), code == 304 ? 1u : 3u);
    EXPECT_TRUE(a.strips == b.strips);
  }
}

TEST_F(TiffWrite, JpegStripsAndTheirTables) {
  REQUIRE_TOOLS("cjpeg");
  REQUIRE_TOOLS("tiff2rgba");
  // Each channel is a ramp in its own direction, so a swapped channel or a misplaced strip lowers
  // the signal-to-noise ratio. The odd width and height leave partial blocks at the right and
  // bottom edges.
  const std::string source = make("pgmramp -lr 37 1001 > $D/r.pgm; pgmramp -tb 37 1001 > $D/g.pgm; "
                                  "pgmramp -diag 37 1001 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm",
                                  "tall.ppm");
  const RgbImage want = reference("cat " + source);
  for (int code : {9, 109}) {
    SCOPED_TRACE(code);
    const std::string tiff = dir.file("tall.tif");
    ASSERT_EQ(korvos2("-t" + std::to_string(code) + " " + source + " " + tiff), 0);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_IMAGELENGTH), 1001);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    const int64_t rows = tag_value(tiff, TIFFTAG_ROWSPERSTRIP);
    EXPECT_EQ(rows, code == 9 ? 72 : 1001);  // 64000 / (37 x 24) = 72
    coder_test::TiffStrips strips;
    ASSERT_TRUE(coder_test::read_raw_strips(tiff, strips));
    const std::string text = info(tiff);
    const Bytes start = strips.strips[0];
    ASSERT_GE(start.size(), 4u);
    // With strips of 72 rows, 1001 rows take 14 strips, the last one 65 rows high. The tables
    // stand once in the JPEG Tables tag, so a strip goes from its start marker (FF D8) straight to
    // the frame header (FF C0).
    if (code == 9) {
      EXPECT_NE(text.find("JPEG Tables:"), std::string::npos);
      EXPECT_EQ(strips.strips.size(), 14u);
      EXPECT_TRUE((Bytes{start[0], start[1], start[2], start[3]}) == (Bytes{0xFF, 0xD8, 0xFF, 0xC0}));
    } else {
      // The single strip is a complete JPEG stream without a tables tag, so the quantiser table
      // (FF DB) has to follow the start marker.
      EXPECT_EQ(text.find("JPEG Tables:"), std::string::npos);
      EXPECT_TRUE((Bytes{start[0], start[1], start[2], start[3]}) == (Bytes{0xFF, 0xD8, 0xFF, 0xDB}));
      // Half the standard luminance quantisers, rounded up (the first is 8),
      // in the zig-zag order of cjpeg's table at quality 50, which is the
      // standard one.
      EXPECT_EQ(start[7], 8);
      const std::string q50 = dir.file("q50.jpg");
      ASSERT_EQ(run("cjpeg -quality 50 -baseline " + source + " > " + q50), 0);
      const Bytes theirs = read_file(q50);
      const Bytes marker = {0xFF, 0xDB};
      const auto dqt = std::search(theirs.begin(), theirs.end(), marker.begin(), marker.end());
      // If no table marker is found the distance is 0, so this also stops the test before the loop
      // reads past the end.
      ASSERT_GE(theirs.end() - dqt, 5 + 64);
      ASSERT_GE(start.size(), 7u + 64);
      // The table in cjpeg's file is reached from its own marker, so its values begin at offset 5.
      // A standard value of 16 must give (16 + 1) / 2 = 8, and 11 must give 6.
      for (int k = 0; k < 64; ++k) EXPECT_EQ(start[7 + k], (dqt[5 + k] + 1) / 2) << "zig-zag position " << k;
    }
    // tiff2rgba decodes through libtiff's RGBA interface, and -n drops the alpha sample, so
    // tifftopnm gets a plain RGB page to compare.
    const RgbImage got = reference("tiff2rgba -n " + tiff + " " + dir.file("rgba.tif") + " && tifftopnm " +
                                   dir.file("rgba.tif"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.height, 1001);
    EXPECT_GE(psnr(got.rgb, want.rgb), 40);
  }
}

TEST_F(TiffWrite, SeparatedPagesHoldTheSameInksWhateverTheCoding) {
  REQUIRE_TOOLS(kPillow);
  const std::string source = make(kColour, "colour.ppm"), tiff = dir.file("cmyk.tif");
  // Holds the inks of the first code, 400, as the reference for every later code, the JPEG page
  // included.
  Bytes first;
  for (int code : {400, 401, 402, 407, 500, 600, 403}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(korvos2("-t" + std::to_string(code) + " " + source + " " + tiff), 0);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_SAMPLESPERPIXEL), 4);
    // Code 403 pairs four inks with a fax code. The page still has to hold four samples, and LZW
    // is the compression expected for it.
    if (code == 403) {
      EXPECT_EQ(tag_value(tiff, TIFFTAG_COMPRESSION), COMPRESSION_LZW);
    }
    Bytes inks;
    ASSERT_EQ(pillow(tiff, inks), "CMYK");
    if (first.empty()) first = inks;
    EXPECT_TRUE(inks == first);
    const tiff_test::TiffRead r = read_tiff(tiff);
    // Our reader must return the same four bytes a pixel that Pillow does, in the same order and
    // polarity.
    EXPECT_TRUE(r.pixels == inks);
  }
  ASSERT_EQ(korvos2("-t409 " + source + " " + tiff), 0);
  Bytes inks;
  ASSERT_EQ(pillow(tiff, inks), "CMYK");
  // JPEG inks are only near the lossless ones, so the bound is on noise.
  EXPECT_GE(psnr(inks, first), 30);
}

// ---- Module-level pages ---------------------------------------------------------------------

WriteRequest palette_image(int32_t colours, bool grey, int32_t width = 9, int32_t height = 4) {
  WriteRequest w;
  w.width = width;
  w.height = height;
  w.colours = colours;
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t level = uint8_t(i * 255 / std::max(1, colours - 1));
    // Unless greys are wanted, green runs against red and blue climbs by 7, so the entries are not
    // grey levels and have to be written as a palette.
    w.palette.insert(w.palette.end(), {level, uint8_t(grey ? level : 255 - level), uint8_t(grey ? level : i * 7)});
  }
  // The row number is added so that rows differ, and the remainder keeps every index inside the
  // palette. With 4 colours and width 9, pixel 9 gets (45 + 1) % 4 = 2.
  for (int32_t i = 0; i < width * height; ++i) w.pixels.push_back(uint8_t((i * 5 + i / width) % colours));
  return w;
}

// Gives the RGB bytes a decoder should return for the page, and also the rows for a writer that
// asks for RGB.
Bytes palette_rgb(const WriteRequest& w) {
  Bytes out;
  for (uint8_t index : w.pixels) out.insert(out.end(), w.palette.begin() + 3 * index, w.palette.begin() + 3 * index + 3);
  return out;
}

TEST_F(TiffWrite, PaletteDepthsAndGreyLevels) {
  const std::string tiff = dir.file("palette.tif");
  // Four bits can express only multiples of 17 as grey. Six greys step by 51, which is 3 x 17, and
  // stay grey; seven start with 42 and three have 127 in the middle, so both keep a palette. Three
  // and four colours already take 4 bits, as no case expects 2.
  struct Case {
    int32_t colours;
    bool grey;
    int code;
    int64_t bits, photometric;
  } cases[] = {
      {2, false, 1, 1, PHOTOMETRIC_PALETTE}, {3, false, 1, 4, PHOTOMETRIC_PALETTE},
      {4, false, 0, 4, PHOTOMETRIC_PALETTE}, {5, false, 2, 4, PHOTOMETRIC_PALETTE},
      {17, false, 1, 8, PHOTOMETRIC_PALETTE}, {2, true, 1, 1, PHOTOMETRIC_MINISBLACK},
      {4, true, 1, 4, PHOTOMETRIC_MINISBLACK}, {16, true, 7, 8, PHOTOMETRIC_MINISBLACK},
      {256, true, 1, 8, PHOTOMETRIC_MINISBLACK}, {2, true, 4, 1, PHOTOMETRIC_MINISWHITE},
      // Greys that are not levels of the depth stay a palette, so no pixel changes.
      {7, true, 1, 4, PHOTOMETRIC_PALETTE}, {3, true, 1, 4, PHOTOMETRIC_PALETTE}, {6, true, 2, 4, PHOTOMETRIC_MINISBLACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + (c.grey ? " greys" : " colours") + " -t" + std::to_string(c.code));
    const WriteRequest w = palette_image(c.colours, c.grey);
    ASSERT_EQ(tiff_set_output_type(c.code, nullptr), 1);
    // Starts at -1 so that the check for 0 also proves that the writer answered. An answer of 0
    // means that it takes palette indexes, 1 that it wants RGB rows.
    int32_t sendRgb = -1;
    ASSERT_EQ(write_all(tiffModule, tiff, w, &sendRgb), 1) << pendingText;
    EXPECT_EQ(sendRgb, 0);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_BITSPERSAMPLE), c.bits);
    EXPECT_EQ(tag_value(tiff, TIFFTAG_PHOTOMETRIC), c.photometric);
    const RgbImage got = reference("tifftopnm " + tiff);
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(got.rgb == palette_rgb(w));
  }
  // JPEG takes RGB rows for a palette of colours, grey levels for greys.
  ASSERT_EQ(tiff_set_output_type(9, nullptr), 1);
  int32_t sendRgb = -1;
  WriteRequest colour = palette_image(5, false, 16, 16);
  // The RGB rows are built from the indexes before they replace them, which makes pixels three
  // bytes each while the palette stays in the request.
  colour.pixels = palette_rgb(colour);
  ASSERT_EQ(write_all(tiffModule, tiff, colour, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  EXPECT_EQ(tag_value(tiff, TIFFTAG_SAMPLESPERPIXEL), 3);
  ASSERT_EQ(write_all(tiffModule, tiff, palette_image(16, true, 16, 16), &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 0);
  EXPECT_EQ(tag_value(tiff, TIFFTAG_SAMPLESPERPIXEL), 1);
  EXPECT_EQ(tag_value(tiff, TIFFTAG_BITSPERSAMPLE), 8);
}

TEST_F(TiffWrite, AlphaIsUnassociatedAndFitsTheDepth) {
  REQUIRE_TOOLS(kPillow);
  const std::string tiff = dir.file("alpha.tif");
  WriteRequest rgba;
  rgba.width = 7;
  rgba.height = 3;
  for (int i = 0; i < 21; ++i) {
    // Twenty-one pixels fill the 7 x 3 page. The squares wrap at 256, so the last pixel is 240,
    // 180 and 400 - 256 = 144.
    rgba.pixels.insert(rgba.pixels.end(), {uint8_t(i * 12), uint8_t(200 - i), uint8_t(i * i)});
    rgba.alpha.push_back(uint8_t(i * 11));
  }
  rgba.alphaOption = 1;
  for (int code : {0, 1, 7, 9}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(tiff_set_output_type(code, nullptr), 1);
    ASSERT_EQ(write_all(tiffModule, tiff, rgba), 1) << pendingText;
    EXPECT_EQ(tag_value(tiff, TIFFTAG_SAMPLESPERPIXEL), 4);
    EXPECT_NE(info(tiff).find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info(tiff);
    Bytes bytes;
    ASSERT_EQ(pillow(tiff, bytes), "RGBA");
    // Unassociated alpha leaves colours unmultiplied, so the expected bytes are the source's
    // colours even at pixel 0, where alpha is 0.
    Bytes want;
    for (int i = 0; i < 21; ++i) {
      want.insert(want.end(), rgba.pixels.begin() + 3 * i, rgba.pixels.begin() + 3 * i + 3);
      want.push_back(rgba.alpha[size_t(i)]);
    }
    if (code == 9) {
      EXPECT_GE(psnr(bytes, want), 30);
    } else {
      EXPECT_TRUE(bytes == want);
    }
  }
  // A 16-grey palette of 4 bits: alpha takes the top 4 bits of each value.
  WriteRequest grey = palette_image(16, true, 7, 3);
  grey.alpha = rgba.alpha;
  grey.alphaOption = 1;
  ASSERT_EQ(tiff_set_output_type(1, nullptr), 1);
  ASSERT_EQ(write_all(tiffModule, tiff, grey), 1) << pendingText;
  EXPECT_EQ(tag_value(tiff, TIFFTAG_BITSPERSAMPLE), 4);
  const tiff_test::TiffRead r = read_tiff(tiff, 1, 1);
  ASSERT_EQ(r.ok, 1) << r.message;
  for (size_t i = 0; i < grey.pixels.size(); ++i) {
    EXPECT_EQ(r.pixels[i], grey.pixels[i]);
    // The kept 4 bits are spread back over 0 to 255 by 17: an alpha of 55 is stored as 3 and read
    // as 51.
    EXPECT_EQ(r.alphaBytes[i], (grey.alpha[i] >> 4) * 17);
  }
  // CMYK with alpha has no JPEG form.
  ASSERT_EQ(tiff_set_output_type(409, nullptr), 1);
  WriteRequest cmyk;
  cmyk.width = cmyk.height = 8;
  // Four bytes a pixel and no palette make this a CMYK request; the writer must refuse it by
  // returning 0.
  cmyk.pixels.assign(8 * 8 * 4, 40);
  cmyk.alpha.assign(64, 9);
  cmyk.alphaOption = 1;
  EXPECT_EQ(write_all(tiffModule, tiff, cmyk), 0);
  clear_pending_message();
}

TEST_F(TiffWrite, PagesGoAfterTheLast) {
  const std::string tiff = dir.file("pages.tif");
  const WriteRequest w = palette_image(4, false);
  ASSERT_EQ(tiff_set_output_type(1, nullptr), 1);
  // Writes one page at the given number and returns the pending message, or an empty string on
  // success. Clearing first keeps an earlier refusal out of the result.
  auto write_page_number = [&](int32_t page) {
    clear_pending_message();
    // The open call gets a table of 256 entries of three bytes, with zeros after the page's own
    // colours.
    Bytes palette(768, 0);
    std::copy(w.palette.begin(), w.palette.end(), palette.begin());
    OpenWriteArgs a = write_args(tiff, w.width, w.height, w.colours, palette.data());
    a.page = page;
    if (tiff_open_write(a) <= 0) return std::string(pendingText);
    tiff_write_rows(w.pixels.data(), nullptr, 0, w.width, w.height, w.width);
    tiff_close_write();
    return std::string(pendingState ? pendingText : "");
  };
  // Page 1 starts the file and page 3 is refused while there is only one page. Page 2 and then -1
  // each append, giving three pages, after which 3 is refused because it is already taken.
  EXPECT_EQ(write_page_number(1), "");
  EXPECT_EQ(write_page_number(3), "Error writing TIFF file.\n");
  EXPECT_EQ(write_page_number(2), "");
  EXPECT_EQ(write_page_number(-1), "");
  EXPECT_EQ(write_page_number(3), "Error writing TIFF file.\n");
  TIFF* tif = TIFFOpen(tiff.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 3u);
  TIFFClose(tif);
  // Page 0 starts the file afresh, so the three pages give way to one, and -1 then adds a second.
  EXPECT_EQ(write_page_number(0), "");
  tif = TIFFOpen(tiff.c_str(), "r");
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 1u);
  TIFFClose(tif);
  EXPECT_EQ(write_page_number(-1), "");
  // tiffcp counts directories from 0, so ",1" takes out the second page.
  const RgbImage second = reference("tiffcp " + tiff + ",1 " + dir.file("second.tif") + " && tifftopnm " +
                                    dir.file("second.tif"));
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(second.rgb == palette_rgb(w));
  clear_pending_message();
}

TEST(TiffOutputType, CodesAreTakenApart) {
  clear_pending_message();
  // A code is a modifier in hundreds, up to 700, plus a coding from 0 to 9. So 709 passes, while
  // 10, 99 and 110 fail on the coding, 810 on both parts, and -1 as a negative.
  for (int code : {0, 9, 109, 209, 309, 409, 509, 609, 709}) EXPECT_EQ(tiff_set_output_type(code, nullptr), 1) << code;
  for (int code : {10, 99, 110, 810, -1}) {
    EXPECT_EQ(tiff_set_output_type(code, nullptr), 0) << code;
    EXPECT_STREQ(pendingText, "Internal program error 6873\n");
    // Cleared each time so that the next code has to raise the message itself.
    clear_pending_message();
  }
}

}  // namespace
