// BIF: the reader against raw data ImageMagick writes, Group 3 files from
// pbmtog3 and Group 4 files from ImageMagick, each with a description
// written by hand; the keyword and size rules on small hand-made files;
// the writer's data through ImageMagick, g3topbm, fax2tiff and pnminvert,
// its descriptions line for line, and refused output types.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/special/bif.h"
#include "module_settings.h"
#include "raster_test_support.h"
#include "services.h"

using namespace module_test;

namespace {

// Checks BIF through the module's own calls, through the program run as a command, and through
// outside tools that make or decode the data. A test puts data and a description into its scratch
// folder, read_bif turns them into RGB, and the result is compared with the source picture or with
// listed bytes. The fixtures build on one another, from the scratch folder to running the program
// to the writer's tools. The read calls take no handle and report through the globals pendingText
// and pendingState, so open, rows and close must come in that order, with the text cleared between
// reads.
constexpr int32_t kWidth = 37, kHeight = 21;

// A picture with every level from 0 to 255 somewhere in each channel.
std::string colour_ppm() {
  // The channels start 50 levels apart and climb by 37, 74 and 111 a row, so swapped or shifted
  // channels show up. The pixel at x = 1, y = 1 is 45, 132, 219; sums above 255 wrap.
  std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) ppm += char((x * 7 + y * 37 * (c + 1) + c * 50 + (x * y) % 17) & 255);
  return ppm;
}

// A ramp over 37 * 21 = 777 pixels, from 0 at i = 0 to 776 * 255 / 776 = 255 at the last. Both
// ends must occur: the reader stretches 16-bit samples from their lowest and highest value to
// 0..255, and the picture comes back unchanged only if it already fills that range.
std::string grey_pgm() {
  std::string pgm = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int i = 0; i < kWidth * kHeight; ++i) pgm += char(i * 255 / (kWidth * kHeight - 1));
  return pgm;
}

// 45 x 19 with runs and single pixels, so that both fax modes occur.
std::string bitmap_pbm() {
  constexpr int w = 45, h = 19;
  std::string pbm = "P4\n45 19\n";
  for (int y = 0; y < h; ++y) {
    // A row of 45 pixels takes (45 + 7) / 8 = 6 bytes, which leaves three spare bits at the end;
    // the test x < w below keeps them 0.
    for (int byte = 0; byte < (w + 7) / 8; ++byte) {
      int bits = 0;
      for (int b = 0; b < 8; ++b) {
        const int x = byte * 8 + b;
        // Runs are y % 5 + 1 pixels long, and the diagonal adds single pixels. In row 5 the runs
        // are one pixel long, so the odd x = 5 would be white; the diagonal blackens it and joins
        // 4, 5 and 6 into one run.
        const bool black = x < w && ((x / (y % 5 + 1)) % 2 == 0 || x == y);
        // PBM packs the leftmost pixel into the highest bit and stores black as 1.
        bits = bits << 1 | (black ? 1 : 0);
      }
      pbm += char(bits);
    }
  }
  return pbm;
}

// An image read through the module with its rows placed where the reader
// says (one row a call, as the driver reads an interlaced input).
struct Read {
  int ok = 0;
  int32_t width = 0, height = 0, colours = 0, interlaced = 0;
  uint8_t palette[768] = {};
  // Three bytes a pixel in image order, whatever order the rows arrived in and whether the reader
  // gave indices or colours.
  Bytes rgb;
  std::vector<int> positions;
  std::string message;
};

// Opens the description, reads a row a call, and stores each row at the position that
// bif_read_rows returns, since upside down and interlaced data do not arrive from the top. Palette
// rows are turned into colours on the way, so that callers compare RGB in every case. A failure
// leaves ok at 0 and the reason in message.
Read read_bif(const std::string& path, const std::string& description = "") {
  clear_pending_message();
  Read r;
  int32_t xres = 0, yres = 0, gamma = 0;
  OpenReadArgs args = read_args(path, &r.width, &r.height, &r.colours, r.palette, &xres, &yres, &gamma);
  args.bifDescriptionName = description.c_str();
  args.interlaced = &r.interlaced;
  // A nonzero return alone does not count as success; there must be no pending message state
  // either.
  r.ok = bif_open_read(args) && pendingState == 0;
  if (r.ok) {
    // A positive colour count means one palette index a pixel, otherwise three colour bytes.
    const size_t pixel = r.colours > 0 ? 1 : 3, width = size_t(r.width);
    Bytes row(width * pixel);
    // Zeroed first, so that an image row to which no position points stays black instead of
    // undefined.
    r.rgb.assign(width * r.height * 3, 0);
    for (int32_t y = 0; y < r.height && r.ok; ++y) {
      const int position = bif_read_rows(row.data(), nullptr, r.width, 1, r.width);
      // The range check protects the copy below, which computes its offset from the position with
      // no check of its own.
      r.ok = pendingState == 0 && position >= 0 && position < r.height;
      if (!r.ok) break;
      r.positions.push_back(position);
      for (size_t x = 0; x < width; ++x) {
        // The palette holds 256 entries of three bytes, so no index that fits in a byte can run
        // past it.
        const uint8_t* rgb = pixel == 1 ? r.palette + 3 * row[x] : row.data() + 3 * x;
        std::copy(rgb, rgb + 3, r.rgb.begin() + long((size_t(position) * width + x) * 3));
      }
    }
  }
  // Closing also follows a failed open or row. The message is copied after it, so a text left by
  // the close is kept too, and then cleared so that it cannot leak into the next read.
  bif_close_read(1);
  r.message = pendingText;
  clear_pending_message();
  return r;
}

// Base of the other fixtures. GoogleTest builds a new fixture object for each test, so the scratch
// folder is not shared and names such as "d" can be reused from test to test.
class BifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    quiet = 1;
  }
  // Returns the full path, which goes straight into read_bif or a command line. Tables call it
  // again and again with the same name and count on the new content replacing the old.
  std::string put(const std::string& name, const std::string& text) {
    write_text(dir.file(name), text);
    return dir.file(name);
  }
  std::string put(const std::string& name, const Bytes& bytes) {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  // The pixels of a PNM file as RGB.
  Bytes rgb_of_file(const std::string& path) {
    const RgbImage image = test_support::rgb_of_pnm(read_file(path));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(image.ok) << path;
    return image.rgb;
  }
  ScratchDir dir;
};

// ---- The reader against outside files ---------------------------------------

class BifOutsideFiles : public BifTest {
 protected:
  // The override replaces the base SetUp, so that one has to be called by hand before the tools
  // are asked for.
  void SetUp() override {
    BifTest::SetUp();
    REQUIRE_TOOLS(kImageMagick, "pbmtog3", "pnmpad");
  }
};

TEST_F(BifOutsideFiles, RawDataFromImageMagick) {
  const std::string ppm = put("in.ppm", colour_ppm()), pgm = put("in.pgm", grey_pgm());
  struct Case {
    const char* what;
    std::string source;
    const char* magick;  // what ImageMagick writes the data as
    const char* lines;   // the description after "filename"
  };
  // Missing sizes come from the data length. The RGB file has 37 * 21 * 3 = 2331 bytes: width 37
  // alone gives 2331 / 111 = 21 rows, and height 21 alone gives 2331 / 63 = 37 columns. Grey data
  // has 777 bytes, which at 37 x 21 means one channel, and the 16-bit file without a height has
  // 1554 / 74 = 21 rows.
  const Case cases[] = {
      {"rgb, both sides", ppm, "-depth 8 rgb:", "width 37\nheight 21\n"},
      {"rgb, width only", ppm, "-depth 8 rgb:", "width 37\n"},
      {"rgb, height only", ppm, "-depth 8 rgb:", "height 21\n"},
      {"grey, channel count from the data", pgm, "-depth 8 gray:", "width 37\nheight 21\n"},
      {"grey, planes", pgm, "-depth 8 gray:", "Width 37\nplanes 1\n"},
      {"rgba", ppm, "-depth 8 rgba:", "width 37\nheight 21\nchannels 4\n"},
      {"rgba by line", ppm, "-depth 8 -interlace line rgba:", "width 37\nheight 21\nchannels 4\ninterleave 1\n"},
      {"rgb by line", ppm, "-depth 8 -interlace line rgb:", "width 37\nheight 21\ninterleave 1\n"},
      {"16-bit Motorola", pgm, "-depth 16 -endian MSB gray:", "width 37\nchannels 1\n16bit\n"},
      {"16-bit Intel", pgm, "-depth 16 -endian LSB gray:", "width 37\nheight 21\nbitsperpixel 16\nbyteorder intel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run(std::string(kImageMagick) + " " + c.source + " " + c.magick + dir.file("d.raw")), 0);
    const std::string bif = put("d.bif", std::string("BIF\nfilename d.raw\n") + c.lines);
    const Read r = read_bif(bif);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.width, kWidth);
    EXPECT_EQ(r.height, kHeight);
    EXPECT_TRUE(r.rgb == rgb_of_file(c.source));
  }
}

TEST_F(BifOutsideFiles, FaxDataFromPbmtog3AndImageMagick) {
  const std::string pbm = put("in.pbm", bitmap_pbm());
  const std::string g4 = dir.file("d.g4");
  ASSERT_EQ(run(std::string(kImageMagick) + " " + pbm + " GROUP4:" + g4), 0);
  Bytes reversed = read_file(g4);
  for (uint8_t& byte : reversed) {
    uint8_t r = 0;
    // Bit b moves to place 7 - b, so 0x01 becomes 0x80 and 0x35 becomes 0xAC.
    for (int b = 0; b < 8; ++b) r = uint8_t(r | ((byte >> b) & 1) << (7 - b));
    byte = r;
  }
  put("r.g4", reversed);
  // Three white pixels first: the code after the first EOL reads the same
  // in both bit orders, so the order cannot be told from the first bytes.
  const std::string lead = dir.file("lead.pbm");
  ASSERT_EQ(run("pnmpad -white -left=3 " + pbm + " > " + lead), 0);
  struct Case {
    const char* what;
    const char* make;  // a command writing the data, or null for a file made above
    const char* file;
    const char* lines;
    // Refers to pbm or lead, which are declared before the table and outlive it.
    const std::string& source;
  };
  // Group 3 rows say nothing about the bit order, so the reader has to find it from the data in
  // both orders. Group 4 is read first bit low unless the description says bitreversal; that is
  // why the data as ImageMagick wrote it carries the option and its reversed copy does not.
  const Case cases[] = {
      {"Group 3", "pbmtog3 -nofixedwidth", "d.g3", "format group3\n", pbm},
      {"Group 3, bits reversed", "pbmtog3 -nofixedwidth -reversebits", "d.g3", "format group3\n", pbm},
      {"Group 3, EOLs on a byte", "pbmtog3 -nofixedwidth -align8", "d.g3", "format group3\n", pbm},
      {"Group 3, white first", "pbmtog3 -nofixedwidth", "d.g3", "format group3\n", lead},
      {"Group 3, white first, bits reversed", "pbmtog3 -nofixedwidth -reversebits", "d.g3", "format group3\n", lead},
      {"Group 4, first bit high", nullptr, "d.g4", "format group4\nfaxoptions bitreversal\n", pbm},
      {"Group 4, first bit low", nullptr, "r.g4", "Format GROUP4\n", pbm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.make != nullptr) {
      ASSERT_EQ(run(std::string(c.make) + " " + c.source + " > " + dir.file(c.file) + " 2>/dev/null"), 0);
    }
    // The padded picture is 45 + 3 columns wide, and the width in the description must match,
    // because the fax rows are decoded to that length.
    const int width = c.source == lead ? 48 : 45;
    const std::string bif = put("f.bif", std::string("BIF\nfilename ") + c.file + "\nwidth " +
                                             std::to_string(width) + "\nheight 19\n" + c.lines);
    const Read r = read_bif(bif);
    ASSERT_EQ(r.ok, 1) << r.message;
    // Fax data arrives as indices into a palette of two colours, so read_bif takes its one-byte
    // path here.
    EXPECT_EQ(r.colours, 2);
    EXPECT_TRUE(r.rgb == rgb_of_file(c.source));
  }
}

// ---- Keywords, layouts and sizes ------------------------------------------------

Bytes iota_bytes(size_t count, int start = 0) {
  Bytes out(count);
  // The cast keeps the low eight bits: element 255 is 255, element 256 is 0 again, and 10000
  // elements repeat the ramp.
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(start + int(i));
  return out;
}

// Grey pixels as RGB.
Bytes grey_rgb(const Bytes& levels) {
  Bytes out;
  for (uint8_t v : levels) out.insert(out.end(), 3, v);
  return out;
}

// Covers sizes worked out from the data, channel orders, padding, row order and 16-bit scaling. A
// row's data is written as d beside a description that names it, and both the sizes and the pixels
// that come back must match.
TEST_F(BifTest, LayoutsAndDerivedSizes) {
  struct Case {
    const char* what;
    std::string lines;  // after the first line
    Bytes data;
    // The sizes expected after derivation. With height 32 and no channels line, 6144 bytes / (32 *
    // 3) gives 64 columns. Five bytes for 2 x 3 pixels give a channel count of 5 / 6 = 0, which is
    // taken as 1, and the sixth pixel, past the data, is 0.
    int32_t width, height;
    // For bits, 1 is white. At 12 columns the height uses whole bytes, 12 / 8 = 1, so three bytes
    // make 3 rows, yet a row takes up two bytes. F0 0F therefore fills the first row, AA starts
    // the second, and the rest is 0.
    Bytes rgb;  // the image, top row first
  };
  const Bytes grey100 = iota_bytes(10000);
  const Bytes rgb3x2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // The 5-5-5 bytes 1F 7C are the Intel word 0x7C1F, with red 31, green 0 and blue 31, hence 255,
  // 0, 255. The 16-bit samples 100, 228 and 355 are stretched over their span of 255 to 0, 128 and
  // 255; the signed ones, -256, 0 and 256, give 0, 127 and 255, as 127.5 is cut down. Equal
  // samples have a span of 0 and come out as 0. The padded case adds up to 3 + 2 * (1 + 2 + 2) =
  // 13 bytes.
  const Case cases[] = {
      {"a square from the width", "filename d\nwidth 100\nchannels 1\n", grey100, 100, 100, grey_rgb(grey100)},
      {"rgb from the height", "filename d\nheight 32\n", Bytes(3 * 64 * 32, 7), 64, 32, Bytes(3 * 64 * 32, 7)},
      {"a quotient of 0 is one channel", "filename d\nwidth 2\nheight 3\n", Bytes{1, 2, 3, 4, 5}, 2, 3,
       grey_rgb({1, 2, 3, 4, 5, 0})},
      {"bits, height from whole bytes", "filename d\nwidth 12\nbitsperpixel 1\n", Bytes{0xF0, 0x0F, 0xAA}, 12, 3,
       // Rows of two bytes, the third row past the data.
       grey_rgb({255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"bits least significant first", "filename d\nwidth 4\nheight 1\nchannels 0\nbitorder lsb2msb\n", Bytes{0x05}, 4,
       1, grey_rgb({255, 0, 255, 0})},
      {"capitals and blanks: b g r", "filename d\nwidth 3\nheight 1\nORDER  B G R\n", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3,
       1, Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7}},
      {"grey and alpha", "filename d\nwidth 2\nheight 1\nchannels 2\norder ga\n", Bytes{10, 99, 20, 99}, 2, 1,
       grey_rgb({10, 20})},
      {"alpha and grey", "filename d\nwidth 2\nheight 1\nchannels 2\norder ag\n", Bytes{99, 10, 99, 20}, 2, 1,
       grey_rgb({10, 20})},
      {"5-5-5 Intel words", "filename d\nwidth 2\nheight 1\nchannels 2\norder rgb\n", Bytes{0x1F, 0x7C, 0xE0, 0x03}, 2,
       1, Bytes{255, 0, 255, 0, 255, 0}},
      {"5-5-5 Motorola words", "filename d\nwidth 1\nheight 1\nchannels -15\n", Bytes{0x04, 0x21}, 1, 1,
       Bytes{8, 8, 8}},
      {"argb", "filename d\nwidth 1\nheight 2\nchannels 4\norder argb\n", Bytes{9, 1, 2, 3, 9, 4, 5, 6}, 1, 2,
       Bytes{1, 2, 3, 4, 5, 6}},
      {"header and paddings", "filename d\nwidth 2\nheight 2\nchannels 1\nheader 3\nleftPadding 1\nrightpadding 2\n",
       Bytes{9, 9, 9, 9, 1, 2, 9, 9, 9, 3, 4, 9, 9}, 2, 2, grey_rgb({1, 2, 3, 4})},
      {"upside down", "filename d\nwidth 1\nheight 3\nchannels 1\nupsideDown\n", Bytes{1, 2, 3}, 1, 3,
       grey_rgb({3, 2, 1})},
      {"fields, the even rows first", "filename d\nwidth 1\nheight 4\nchannels 1\ninterleave 118\n", Bytes{0, 2, 1, 3},
       1, 4, grey_rgb({0, 1, 2, 3})},
      {"fields of an odd height", "filename d\nwidth 1\nheight 5\nchannels 1\ninterleave 119\n", Bytes{0, 2, 4, 1, 3},
       1, 5, grey_rgb({0, 1, 2, 3, 4})},
      // The shorter field first: the file's last row would fall below the
      // image and is dropped; the last image row, which no field reaches,
      // is blank.
      {"the shorter field first", "filename d\nwidth 1\nheight 5\nchannels 1\ninterleave 118\n", Bytes{0, 2, 1, 3, 9},
       1, 5, grey_rgb({0, 1, 2, 3, 0})},
      {"comments, blank lines, trailing rows", "# made by hand\n\n   filename d\nwidth 2\nheight 1\nchannels 1\n",
       Bytes{5, 6, 7, 8}, 2, 1, grey_rgb({5, 6})},
      {"16-bit 100 to 355", "filename d\nwidth 3\nheight 1\n16bit\nchannels 1\n", Bytes{0, 100, 0, 228, 1, 99}, 3, 1,
       grey_rgb({0, 128, 255})},
      {"16-bit signed", "filename d\nwidth 3\nheight 1\n16bit\nchannels 1\nsigned\n", Bytes{0xFF, 0x00, 0, 0, 1, 0}, 3,
       1, grey_rgb({0, 127, 255})},
      // Paddings and what follows the image are not samples of the range.
      {"16-bit range of the image only", "filename d\nwidth 2\nheight 1\n16bit\nchannels 1\nleftpadding 2\n",
       Bytes{0xFF, 0xFF, 0, 10, 0, 20, 0xFF, 0xFF, 0, 0}, 2, 1, grey_rgb({0, 255})},
      {"16-bit of one level", "filename d\nwidth 2\nheight 1\n16bit\nchannels 1\n", Bytes{1, 0, 1, 0}, 2, 1,
       grey_rgb({0, 0})},
      {"data cut short", "filename d\nwidth 2\nheight 2\nchannels 1\n", Bytes{1, 2, 3}, 2, 2, grey_rgb({1, 2, 3, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("d", c.data);
    const Read r = read_bif(put("d.bif", "BIF\n" + c.lines));
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.rgb, c.rgb);
  }
}

TEST_F(BifTest, ThreeFilesAndPlanes) {
  put("r", Bytes{1, 2});
  put("g", Bytes{3, 4});
  put("b", Bytes{5, 6});
  // The first file is red, the second green, the third blue. If the order word counted, the first
  // pixel would be 5, 3, 1 instead of 1, 3, 5.
  Read r = read_bif(put("t.bif", "BIF\nfilename r\nfilename g\nfilename b\nwidth 2\nheight 1\norder bgr\n"));
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_EQ(r.rgb, (Bytes{1, 3, 5, 2, 4, 6})) << "the order word does not apply to three files";
  // Planes one after another in the order the word names them.
  put("p", Bytes{0, 0, 30, 31, 50, 51, 10, 11});
  struct Case {
    const char* order;
    Bytes rgb;
  };
  const Case cases[] = {
      {"rgb", {30, 50, 10, 31, 51, 11}},
      {"gbr", {10, 30, 50, 11, 31, 51}},  // green first: red is the third plane
      {"brg", {50, 10, 30, 51, 11, 31}},
      {"bgr", {10, 50, 30, 11, 51, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    // The header of 2 is skipped once, before the first plane. What follows is 30 31, 50 51 and 10
    // 11; under bgr these are blue, green and red, so the first pixel is 10, 50, 30.
    r = read_bif(put("p.bif", std::string("BIF\nfilename p\nwidth 2\nheight 1\nheader 2\ninterleave 2\norder ") +
                                  c.order + "\n"));
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.rgb, c.rgb);
  }
}

TEST_F(BifTest, RefusedDescriptions) {
  // Twelve bytes, so that a header of 13 is just past the data, while the size refusals do not
  // come from an empty file.
  put("d", Bytes(12, 1));
  struct Case {
    const char* what;
    std::string lines;
    const char* message;
  };
  // A named string, since the table keeps bare pointers from c_str() and these must stay valid
  // until the loop ends.
  const std::string unusable = "The .bif file and the size of its data give no usable image size\n";
  // Some rows differ from what the keyword suggests. "widths 2" is not an unknown field but a
  // width of 0. In rgbag the fifth letter is refused although g is a valid letter. One-bit data
  // with one side of 5 or 7 leaves 5 / 8 or 7 / 8 = 0 whole bytes to divide by, so no other side
  // can be derived.
  const Case cases[] = {
      {"an unknown keyword", "filename d\nwidth 2\ncolours 3\n", "Unexpected field in .bif file: 'colours 3'\n"},
      {"no file name", "width 2\n", "You must specify the filename to read in the .bif file\n"},
      {"two file names", "filename d\nfilename d\nwidth 2\n", "BIF files must contain 1 or 3 filename tags\n"},
      {"four file names", "filename d\nfilename d\nfilename d\nfilename d\nwidth 2\n",
       "BIF files must contain 1 or 3 filename tags\n"},
      {"a missing data file", "filename nowhere.raw\nwidth 2\n", "Raw file nowhere.raw does not exist\n"},
      {"no size", "filename d\nchannels 1\n", "Either width or height must be specified in .bif files\n"},
      {"an order letter", "filename d\nwidth 2\norder rgbx\n", "llegal value in order field: x\n"},
      {"five order letters", "filename d\nwidth 2\norder rgbag\n", "llegal value in order field: g\n"},
      {"an order of two channels", "filename d\nwidth 2\nheight 2\nchannels 3\norder rg\n",
       "Illegal value in order field\n"},
      {"bits per pixel", "filename d\nwidth 2\nbitsperpixel 4\n",
       "Only 1, 8, and 16 bits per pixel currently supported (contact us for\ninformation).\n"},
      {"16 bits of colour", "filename d\nwidth 2\nchannels 3\n16bit\n",
       "16 bits per pixel data currently only supported with single channel\nimages (contact us for more information).\n"},
      {"ASCII data", "filename d\nwidth 2\nheight 2\nformat ascii\n", "Reading ASCII BIF data is not supported.\n"},
      {"a channel code off the table", "filename d\nwidth 2\nheight 2\nchannels 5\n",
       "Unsupported channel code in .bif file: 5\n"},
      {"a height of 0", "filename d\nheight 0\nchannels 1\n", unusable.c_str()},
      {"a width of 0", "filename d\nwidth 0\nheight 2\nchannels 1\n", unusable.c_str()},
      {"widths reads as width 0", "filename d\nwidths 2\nheight 2\nchannels 1\n", unusable.c_str()},
      {"bits less than 8 rows high", "filename d\nheight 5\nbitsperpixel 1\n", unusable.c_str()},
      {"bits less than 8 columns wide", "filename d\nwidth 7\nbitsperpixel 1\n", unusable.c_str()},
      {"a word code without a height", "filename d\nwidth 2\nchannels -2\n", unusable.c_str()},
      {"a zero row with paddings", "filename d\nwidth 0\nleftpadding 0\nchannels 1\n", unusable.c_str()},
      {"a header past the data", "filename d\nwidth 2\nheader 13\n", "The header in the .bif file is longer than the data\n"},
      {"a negative padding", "filename d\nwidth 2\nrightpadding -1\n", "Negative header or padding in .bif file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read_bif(put("bad.bif", "BIF\n" + c.lines));
    EXPECT_EQ(r.ok, 0);
    // Compared whole, so a changed wording or line break in the reader's text fails here.
    EXPECT_EQ(r.message, c.message);
  }
}

// The description gives a bare name, and the read can succeed only if that name is looked up in
// the description's own folder.
TEST_F(BifTest, DataFileBesideTheDescription) {
  // The tests run elsewhere: "d" is not in the current folder.
  ASSERT_FALSE(std::filesystem::exists("d"));
  put("d", Bytes{1, 2, 3, 4});
  const Read r = read_bif(put("x.bif", "BIF\nfilename d\nwidth 2\nheight 2\n"));
  ASSERT_EQ(r.ok, 1) << r.message;
  EXPECT_EQ(r.rgb, grey_rgb({1, 2, 3, 4}));
}

// The first three letters decide, as BIF or RAW in either case; what follows them does not matter.
// Two letters are too few, and a leading blank is not skipped.
TEST_F(BifTest, IdentifiedByItsFirstLetters) {
  for (const char* start : {"BIF\n", "raw", "Bif", "RaW data"}) EXPECT_EQ(bif_identify(put("a", start).c_str()), 1) << start;
  for (const char* start : {"bi", "rwa", " bif"}) EXPECT_EQ(bif_identify(put("a", start).c_str()), 0) << start;
}

// ---- Through the program ----------------------------------------------------

class BifRun : public BifTest {
 protected:
  // Runs the program with -o, so that existing output may be replaced; the test that needs the
  // opposite builds its own command. Standard error goes to a file in the scratch folder and is
  // copied to log when the caller asks for it. The status is returned unchecked, because some
  // callers expect 255.
  int korvos2(const std::string& arguments, std::string* log = nullptr) {
    const std::string logFile = dir.file("log");
    const int status = run(std::string(KORVOS2_BIN) + " -o " + arguments + " >/dev/null 2>" + logFile);
    if (log != nullptr) *log = read_text(logFile);
    return status;
  }
};

TEST_F(BifRun, DescriptionOptionReadsTheInputAsData) {
  put("data.raw", Bytes{1, 2, 3, 4, 5, 6});
  // The file named here does not exist: under ---B the input on the command line supplies the
  // data. The rows 1 2 3 and 4 5 6 are stored bottom first, so the output starts with 4 5 6.
  const std::string bif = put("layout.bif", "BIF\nfilename elsewhere.raw\nwidth 3\nheight 2\nchannels 1\nupsideDown\n");
  std::string log;
  ASSERT_EQ(korvos2("---B " + bif + " -k " + dir.file("data.raw") + " " + dir.file("out.pgm"), &log), 0) << log;
  EXPECT_NE(log.find("Reading data from " + dir.file("data.raw") + "\n"), std::string::npos) << log;
  EXPECT_EQ(rgb_of_file(dir.file("out.pgm")), grey_rgb({4, 5, 6, 1, 2, 3}));
  ASSERT_EQ(korvos2("-Q ---B " + bif + " -k " + dir.file("data.raw") + " " + dir.file("quiet.pgm"), &log), 0);
  // With -Q even the line naming the data file must be gone.
  EXPECT_EQ(log, "");

  // 1 x 2 pixels in three planes need exactly the six bytes of data.raw, so the refusal is due to
  // the planes and not to the size.
  put("planes.bif", "BIF\nwidth 1\nheight 2\ninterleave 2\n");
  EXPECT_EQ(korvos2("---B " + dir.file("planes.bif") + " -k " + dir.file("data.raw") + " " + dir.file("p.ppm"), &log), 255);
  EXPECT_NE(log.find("Planes of one data file (interleave 2) cannot be read with ---B"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.ppm")));
}

TEST_F(BifRun, BadDescriptionEndsTheRunWithNothingWritten) {
  put("bad.bif", "BIF\nfilename missing.raw\nwidth 3\n");
  std::string log;
  EXPECT_EQ(korvos2("-k " + dir.file("bad.bif") + " " + dir.file("out.ppm"), &log), 255);
  EXPECT_NE(log.find("Raw file missing.raw does not exist"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.ppm")));
}

// ---- The writer -----------------------------------------------------------------

std::string description(const std::string& data, int w, int h, const char* channels, const char* order,
                        const std::string& format = "") {
  // Together with the text below this gives the whole description, spacing included: numbers are
  // right-aligned to four places, so 37 has two blanks before it. Two lines with full-length int
  // values still fit in 64 characters.
  char sizes[64];
  std::snprintf(sizes, sizeof sizes, "width     %4d\nheight    %4d\n", w, h);
  return "BIF\nfilename " + data + "\n" + sizes + "header       0\nchannels     " + channels + "\norder      " +
         order + "\nleftpadding  0\nrightpadding 0\n" + format;
}

class BifWriter : public BifRun {
 protected:
  void SetUp() override {
    BifRun::SetUp();
    REQUIRE_TOOLS(kImageMagick, "g3topbm", "fax2tiff", "tifftopnm", "pamcut", "pnminvert");
  }
  // The data through an outside tool's command, which writes a PNM file to
  // standard output.
  Bytes decoded(const std::string& command) {
    const std::string out = dir.file("decoded.pnm");
    // The braces make both redirections cover the whole command; without them they would apply to
    // just the last part of a pipeline or list.
    EXPECT_EQ(run("{ " + command + "; } > " + out + " 2>/dev/null"), 0) << command;
    return rgb_of_file(out);
  }
};

TEST_F(BifWriter, BytesAndChannelFilesReadByImageMagick) {
  const std::string ppm = put("in.ppm", colour_ppm()), pgm = put("in.pgm", grey_pgm());
  // Raw data carries no size, so 37x21 has to be kept equal to kWidth and kHeight.
  const std::string magick = std::string(kImageMagick) + " -size 37x21 -depth 8 ";
  std::filesystem::create_directory(dir.file("c0"));
  ASSERT_EQ(korvos2("-B 0 " + ppm + " " + dir.file("c0/x.raw")), 0);
  EXPECT_EQ(read_text(dir.file("c0/x.bif")), description("x.raw", 37, 21, "3", "rgb"));
  EXPECT_EQ(decoded(magick + "rgb:" + dir.file("c0/x.raw") + " ppm:-"), rgb_of_file(ppm));

  std::filesystem::create_directory(dir.file("g0"));
  ASSERT_EQ(korvos2("-B 0 " + pgm + " " + dir.file("g0/x.raw")), 0);
  EXPECT_EQ(read_text(dir.file("g0/x.bif")), description("x.raw", 37, 21, "1", "  g"));
  EXPECT_EQ(decoded(magick + "gray:" + dir.file("g0/x.raw") + " ppm:-"), rgb_of_file(pgm));

  std::filesystem::create_directory(dir.file("c1"));
  ASSERT_EQ(korvos2("-B 1 " + ppm + " " + dir.file("c1/x.raw")), 0);
  // Three filename lines replace the usual start. The 19 characters cut off are "BIF" with its
  // line end, 4, and "filename x.raw" with its line end, 15; another data name would need another
  // number.
  EXPECT_EQ(read_text(dir.file("c1/x.bif")), "BIF\nfilename x.r\nfilename x.g\nfilename x.b\n" +
                                                 description("x.raw", 37, 21, "3", "rgb").substr(19));
  const std::string c1 = dir.file("c1/x.");
  // -combine takes the grey images in the order red, green, blue, so the files must be listed that
  // way.
  EXPECT_EQ(decoded(magick + "gray:" + c1 + "r gray:" + c1 + "g gray:" + c1 + "b -combine ppm:-"), rgb_of_file(ppm));
  // What the writer made reads back through the reader.
  EXPECT_EQ(read_bif(dir.file("c1/x.bif")).rgb, rgb_of_file(ppm));
}

TEST_F(BifWriter, DataNeverTakesTheDescriptionsName) {
  // Grey under -B 1: the program names the output ".bif", the data goes to
  // ".raw"; likewise for an output named ".bif" with type 0.
  const std::string pgm = put("in.pgm", grey_pgm());
  for (const char* type : {"1", "0"}) {
    SCOPED_TRACE(type);
    const std::string folder = dir.file(std::string("t") + type);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(korvos2(std::string("-B ") + type + " " + pgm + " " + folder + "/x.bif"), 0);
    EXPECT_EQ(read_text(folder + "/x.bif"), description("x.raw", 37, 21, "1", "  g"));
    // Reading back shows that the two files did not overwrite each other.
    EXPECT_EQ(read_bif(folder + "/x.bif").rgb, rgb_of_file(pgm));
  }
}

TEST_F(BifWriter, BilevelDataReadByTheFaxAndBitmapTools) {
  const std::string pbm = put("in.pbm", bitmap_pbm());
  struct Case {
    const char* type;
    const char* channels;
    const char* format;
    const char* command;  // $X the data file
  };
  // Types 4 and 104 differ in bit order: the decoder is told -L for the first and -M for the
  // second, whose description carries bitreversal. Type 5 is plain bits with no header, so a PBM
  // header is put in front; its 1 means white where PBM's means black, hence pnminvert.
  const Case cases[] = {
      {"3", "1", "format   group3\n", "g3topbm -reversebits $X"},
      {"4", "1", "format   group4\n", "fax2tiff -4 -L -X 45 -o $T $X >/dev/null && tifftopnm $T | pamcut -height 19"},
      {"104", "1", "format   group4\nfaxoptions bitreversal\n",
       "fax2tiff -4 -M -X 45 -o $T $X >/dev/null && tifftopnm $T | pamcut -height 19"},
      {"5", "0", "", "(printf 'P4\\n45 19\\n'; cat $X) | pnminvert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string folder = dir.file(std::string("b") + c.type);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(korvos2(std::string("-Q -B ") + c.type + " " + pbm + " " + folder + "/x.raw"), 0);
    EXPECT_EQ(read_text(folder + "/x.bif"), description("x.raw", 45, 19, c.channels, "  g", c.format));
    // Fills in the paths for this type's folder, $X for the written data and $T for the TIFF file
    // between the two tools.
    const std::string command = replace_all(replace_all(c.command, "$X", folder + "/x.raw"), "$T", folder + "/t.tif");
    EXPECT_EQ(decoded(command), rgb_of_file(pbm));
    EXPECT_EQ(read_bif(folder + "/x.bif").rgb, rgb_of_file(pbm));
  }
}

TEST_F(BifTest, AsciiDataAndRefusedTypes) {
  const Bytes palette = {0, 0, 0, 40, 40, 40, 255, 255, 255};
  // The pixels are palette indices, and the file must hold the levels behind them: 0, 1, 2, 2
  // become 0, 40, 255, 255.
  WriteRequest grey{2, 2, 3, palette, {0, 1, 2, 2}, {}, 0};
  WriteRequest colour{2, 1, -24, {}, {1, 2, 3, 40, 50, 60}, {}, 0};
  // Calling the module directly bypasses the command line, so the output type is set through its
  // global.
  bifOutputType = bif::kAscii;
  ASSERT_EQ(write_all(bifModule, dir.file("g.raw"), grey), 1) << pendingText;
  EXPECT_EQ(read_text(dir.file("g.raw")), "  0, 40\n255,255\n");
  EXPECT_EQ(read_text(dir.file("g.bif")), description("g.raw", 2, 2, "1", "  g", "format   ascii\n"));
  ASSERT_EQ(write_all(bifModule, dir.file("c.raw"), colour), 1) << pendingText;
  EXPECT_EQ(read_text(dir.file("c.raw")), "  3,  2,  1,  60, 50, 40\n");  // blue first
  // An unknown type must be refused before either the data file or the description is created. 103
  // is refused although 104 is accepted in the bilevel test.
  for (int32_t type : {6, 103, -1}) {
    SCOPED_TRACE(type);
    bifOutputType = type;
    EXPECT_EQ(write_all(bifModule, dir.file("r.raw"), grey), 0);
    EXPECT_STREQ(pendingText, "Unknown Binary (BIF) output type.\n");
    clear_pending_message();
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.raw")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.bif")));
  }
  // The global outlives the fixture, so it goes back to 0 for later tests in the same process.
  bifOutputType = 0;
}

TEST_F(BifRun, ExistingDescriptionIsKeptWithoutOverwrite) {
  put("in.pgm", grey_pgm());
  put("x.bif", "mine\n");
  std::string log;
  // Run without the helper, which would add -o. The data file x.raw does not exist yet; the
  // description alone is enough to stop the run, and neither file may change.
  EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -B 0 " + dir.file("in.pgm") + " " + dir.file("x.raw") + " >/dev/null 2>&1"),
            255);
  EXPECT_EQ(read_text(dir.file("x.bif")), "mine\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.raw")));
  // The same refusal through the program: status 255, the module's text in the log, and no output
  // left behind.
  EXPECT_EQ(korvos2("-B 6 " + dir.file("in.pgm") + " " + dir.file("y.raw"), &log), 255);
  EXPECT_NE(log.find("Unknown Binary (BIF) output type."), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("y.raw")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("y.bif")));
}

}  // namespace
