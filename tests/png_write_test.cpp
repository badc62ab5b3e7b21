// The PNG writer in every mode, checked by pngcheck and read back by
// pngtopnm and pngtopam; the layout of its chunks; and conversions through
// the program.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "png_test_support.h"
#include "settings.h"

using namespace module_test;
using namespace png_test;

namespace {

// A test picture in the layout the module takes its rows in: with `colours` above 0 a pixel is one
// palette index, with 0 it is three bytes R, G, B. The makers below fill it, write_with_module
// hands it to the writer, and rgb() is the reference that decoded files are compared with,
// whatever colour type the writer chose.
struct Image {
  int32_t width = 37, height = 23;
  int32_t colours = 0;  // 0: RGB rows
  uint8_t palette[768] = {};
  Bytes pixels;  // 1 or 3 bytes a pixel
  Bytes alpha;   // empty: no alpha
  int rgb(size_t pixel, int c) const { return colours > 0 ? palette[3 * pixels[pixel] + c] : pixels[3 * pixel + c]; }
};

Image rgb_image(uint32_t seed, int32_t width = 37, int32_t height = 23) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels = pattern_bytes(size_t(width) * height * 3, seed);
  return image;
}

// Takes 1 to 256 entries: the palette array holds 256 triples, and the modulo below would divide
// by zero for an empty list.
Image palette_image(const std::vector<std::array<uint8_t, 3>>& entries, uint32_t seed) {
  Image image;
  image.colours = static_cast<int32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) std::memcpy(image.palette + 3 * i, entries[i].data(), 3);
  image.pixels = pattern_bytes(size_t(image.width) * image.height, seed);
  // Folds the pattern bytes into valid indices: with 5 entries a byte of 13 becomes index 3. With
  // 256 entries the bytes stay as they are.
  for (uint8_t& p : image.pixels) p = static_cast<uint8_t>(p % image.colours);
  return image;
}

// Entry k is (29k + 3, 71k + 100, 13k + 50), each modulo 256. Entry 0 is (3, 100, 50), which is no
// grey, so these palettes cannot be stored as greyscale. As 29 is odd, the red values of up to 256
// entries all differ, and no two entries are the same.
std::vector<std::array<uint8_t, 3>> colour_entries(int count) {
  std::vector<std::array<uint8_t, 3>> e;
  for (int k = 0; k < count; ++k) {
    e.push_back({uint8_t(k * 29 + 3), uint8_t(k * 71 + 100), uint8_t(k * 13 + 50)});
  }
  return e;
}

std::vector<std::array<uint8_t, 3>> grey_entries(const std::vector<int>& levels) {
  std::vector<std::array<uint8_t, 3>> e;
  for (int v : levels) e.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
  return e;
}

// Evenly spaced levels from 0 to 255, rounded down: 4 gives 0, 85, 170, 255, and 16 gives the
// multiples of 17. These are the values that 2-bit and 4-bit grey samples stand for. `count` must
// be at least 2, because of the division.
std::vector<int> ramp(int count) {
  std::vector<int> levels;
  for (int i = 0; i < count; ++i) levels.push_back(i * 255 / (count - 1));
  return levels;
}

// Works on its own copy of the image. The first two pixels are forced to 0 and 255 so that both
// extremes occur whatever the seed gives; the image therefore needs at least two pixels.
Image with_alpha(Image image, uint32_t seed) {
  image.alpha = pattern_bytes(size_t(image.width) * image.height, seed);
  image.alpha[0] = 0;
  image.alpha[1] = 255;
  return image;
}

// Outcome of one write. `result` stays 1 only if opening, the rows and closing all succeeded;
// `sendRgb` is filled in by the writer through the pointer in its arguments.
struct Written {
  int result = 0;
  std::string message;
  int32_t sendRgb = 0;
};

// Writes `image` through the module in bands of five rows.  When the
// writer asks for RGB rows the palette image is expanded first.
Written write_with_module(const std::string& path, const Image& image, int32_t type, int32_t xres = 0,
                          int32_t yres = 0, int32_t gamma = 0) {
  Written w;
  // `quiet` and the output type are globals of the module, so both are put back at the end. There
  // is no return in between, which lets failed writes restore them too.
  const int32_t wasQuiet = quiet;
  quiet = 1;  // no notices in the test log
  png_set_output_type(type, nullptr);
  OpenWriteArgs args = write_args(path, image.width, image.height, image.colours, image.palette);
  args.xres = xres;
  args.yres = yres;
  args.gamma = gamma;
  args.alphaOption = image.alpha.empty() ? 0 : 1;
  args.sendRgbRows = &w.sendRgb;
  w.result = png_open_write(args);
  // A refused open skips both the rows and the close, but still reaches the clean-up below.
  if (w.result) {
    Bytes rows = image.pixels;
    int pb = image.colours > 0 ? 1 : 3;
    // The writer's request is known only after the open. From here a pixel takes three bytes
    // instead of one, so `pb` has to change together with the rows, or the band offsets would be
    // wrong.
    if (w.sendRgb) {
      rows.clear();
      for (size_t i = 0; i < image.pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c) rows.push_back(static_cast<uint8_t>(image.rgb(i, c)));
      }
      pb = 3;
    }
    // An image 23 rows high goes out as bands of 5, 5, 5, 5 and 3. A pending failure ends the loop
    // early.
    for (int32_t y = 0; y < image.height && pendingState == 0; y += 5) {
      const int32_t count = std::min(5, image.height - y);
      png_write_rows(rows.data() + size_t(y) * image.width * pb,
                     image.alpha.empty() ? nullptr : image.alpha.data() + size_t(y) * image.width, 0,
                     image.width, count, image.width);
    }
    // Closing comes first in the condition, so it also happens after a row has failed. A failure
    // at either point turns the result to 0.
    if (!png_close_write() || pendingState != 0) w.result = 0;
  }
  // The text has to be copied before take_pending is called.
  w.message = pendingText;
  take_pending();
  // Sets the fixed value 4, not the type that was set before the call.
  png_set_output_type(4, nullptr);
  quiet = wasQuiet;
  return w;
}

// One kind of image and the IHDR colour type and bit depth it must lead to. Colour types are
// PNG's: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
struct Mode {
  const char* what;
  Image image;
  uint8_t type, depth;  // what the file must hold
};

// The expected depth is the smallest PNG depth that holds the indices: 5 entries need 3 bits and
// so get 4. Few greys count as greyscale only if they lie on the ramp of their depth. 100 is not
// among 0, 85, 170, 255, so those three greys stay a palette, while 40 greys need 8 bits, where
// any level can be stored. With white as entry 0 the indices cannot serve as grey samples
// directly, since sample 0 is black.
std::vector<Mode> writer_modes() {
  return {
      {"RGB", rgb_image(1), 2, 8},
      {"palette of 2", palette_image(colour_entries(2), 2), 3, 1},
      {"palette of 4", palette_image(colour_entries(4), 3), 3, 2},
      {"palette of 5", palette_image(colour_entries(5), 4), 3, 4},
      {"palette of 16", palette_image(colour_entries(16), 5), 3, 4},
      {"palette of 256", palette_image(colour_entries(256), 6), 3, 8},
      {"black and white, white first", palette_image(grey_entries({255, 0}), 7), 0, 1},
      {"grey ramp of 4", palette_image(grey_entries(ramp(4)), 8), 0, 2},
      {"grey ramp of 16", palette_image(grey_entries(ramp(16)), 9), 0, 4},
      {"grey ramp of 256", palette_image(grey_entries(ramp(256)), 10), 0, 8},
      {"3 greys off the ramp", palette_image(grey_entries({0, 100, 255}), 11), 3, 2},
      {"16 greys off the ramp", palette_image(grey_entries({0, 13, 26, 39, 52, 65, 78, 91, 104, 117, 130, 143, 156, 169, 182, 255}), 12), 3, 4},
      {"40 greys", palette_image(grey_entries(ramp(40)), 13), 0, 8},
      {"RGB with alpha", with_alpha(rgb_image(14), 15), 6, 8},
      {"black and white with alpha", with_alpha(palette_image(grey_entries({0, 255}), 16), 17), 4, 8},
      {"palette with alpha", with_alpha(palette_image(colour_entries(16), 18), 19), 6, 8},
  };
}

class PngWriteTools : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pngcheck", "pngtopnm", "pngtopam");
  }
  // Colour (and alpha) of the file as netpbm reads it, against the image.
  void expect_reads_back(const std::string& base, const Image& image, const std::string& what) {
    // A failed ASSERT here leaves this helper only; the calling test goes on with its next file.
    const bool alpha = !image.alpha.empty();
    const NetpbmImage got = parse_netpbm(read_file(base + (alpha ? ".pam" : ".pnm")));
    ASSERT_TRUE(got.ok) << what;
    ASSERT_EQ(got.width, image.width) << what;
    ASSERT_EQ(got.height, image.height) << what;
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
      for (int c = 0; c < 3; ++c) {
        // One or two channels mean grey, with or without alpha, so channel 0 has to match red,
        // green and blue alike.
        const int channel = got.depth <= 2 ? 0 : c;
        ASSERT_EQ(to8(got.at(i, channel), got.maxval), image.rgb(i, c)) << what << " pixel " << i;
      }
      if (alpha) {
        // Alpha is the last channel, 1 for grey and 3 for RGB. It is compared without to8, as the
        // modes with alpha are written at 8 bits.
        ASSERT_EQ(got.at(i, got.depth - 1), image.alpha[i]) << what << " alpha " << i;
      }
    }
  }
  ScratchDir dir_;
};

// Works in two rounds: the first writes the files, checks their headers and gathers the tool
// commands in one script; the second, after a single run of that script, judges the reports and
// the decoded pixels.
TEST_F(PngWriteTools, EveryModeIsValidAndReadsBackExactly) {
  struct Output {
    std::string base, what;
    // Points into `modes`, which must therefore outlive `outputs` and not be resized.
    const Mode* mode;
    int32_t type;
  };
  const std::vector<Mode> modes = writer_modes();
  std::vector<Output> outputs;
  std::string script;
  for (const Mode& mode : modes) {
    std::vector<int32_t> types = {4, 14};
    // The full list of types runs for five of the sixteen modes and the other eleven get two
    // types, which makes 5 * 14 + 11 * 2 = 92 files.
    if (mode.type == 2 || mode.depth == 2 || mode.type == 4) types = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 18, 19};
    for (int32_t type : types) {
      Output o{dir_.file("w" + std::to_string(outputs.size())), std::string(mode.what) + " type " + std::to_string(type),
               &mode, type};
      const Written w = write_with_module(o.base + ".png", mode.image, type);
      ASSERT_EQ(w.result, 1) << o.what << ": " << w.message;
      // Rows must be asked for as RGB just when a palette image ends up as colour type 6. Black
      // and white with alpha becomes type 4 and still takes index bytes.
      EXPECT_EQ(w.sendRgb, mode.image.colours > 0 && mode.type == 6 ? 1 : 0) << o.what;
      const Bytes file = read_file(o.base + ".png");
      // IHDR data starts at offset 16, after the signature, length and type. That puts the depth
      // at 24, the colour type at 25 and the interlace method at 28.
      ASSERT_GT(file.size(), 29u);
      EXPECT_EQ(file[24], mode.depth) << o.what;
      EXPECT_EQ(file[25], mode.type) << o.what;
      EXPECT_EQ(file[28], type >= 10 ? 1 : 0) << o.what;
      // Types below 5 are also not interlaced, so the inflated data is simply `height` rows of
      // full width.
      if (type < 5) {
        // A fixed filter is the filter of every row.
        const Bytes data = inflated_image_data(file);
        // Bits rounded up to whole bytes, plus the filter byte. 37 pixels of 2 bits give (74 + 7)
        // / 8 = 10, so 11 bytes a row; 37 RGB pixels give 112.
        const size_t rowLength = (size_t(mode.image.width) * (mode.type == 2 ? 3 : mode.type == 6 ? 4 : mode.type == 4 ? 2 : 1) *
                                      mode.depth + 7) / 8 + 1;
        ASSERT_EQ(data.size(), rowLength * mode.image.height) << o.what;
        for (size_t at = 0; at < data.size(); at += rowLength) ASSERT_EQ(data[at], type) << o.what;
      }
      // The exit status is appended as the report's last line, which is what the comparison with
      // "0\n" below looks at.
      script += "pngcheck -v " + o.base + ".png > " + o.base + ".check 2>&1; echo $? >> " + o.base + ".check\n";
      script += "pngtopnm " + o.base + ".png > " + o.base + ".pnm 2>/dev/null\n";
      if (!mode.image.alpha.empty()) script += "pngtopam -alphapam " + o.base + ".png > " + o.base + ".pam\n";
      outputs.push_back(o);
    }
  }
  write_text(dir_.file("check.sh"), script);
  run("sh " + dir_.file("check.sh"));
  for (const Output& o : outputs) {
    const Bytes check = read_file(o.base + ".check");
    const std::string report(check.begin(), check.end());
    EXPECT_NE(report.find("No errors detected"), std::string::npos) << o.what << "\n" << report;
    EXPECT_EQ(report.substr(report.size() - 2), "0\n") << o.what;
    expect_reads_back(o.base, o.mode->image, o.what);
  }
}

TEST_F(PngWriteTools, TransparentColourChunks) {
  struct Case {
    const char* what;
    Image image;
    int32_t colour[3];
    Bytes expected;
  };
  // The expected bytes follow PNG's three forms of tRNS. A palette gets one alpha byte per entry:
  // entry 2 is (61, 242, 76), closest to the colour asked for. RGB gets three 16-bit samples. Grey
  // gets one 16-bit sample at the image's own depth, so level 170 of the 2-bit ramp becomes 2.
  const Case cases[] = {
      {"palette", palette_image(colour_entries(4), 1), {61, 240, 80}, {255, 255, 0, 255}},  // nearest: entry 2
      {"RGB", rgb_image(2), {32, 100, 50}, {0, 32, 0, 100, 0, 50}},
      {"grey2", palette_image(grey_entries(ramp(4)), 3), {170, 170, 170}, {0, 2}},
  };
  const int32_t savedMode = transparencyMode;
  int32_t saved[3];
  std::memcpy(saved, transparentColour, sizeof saved);
  for (const Case& c : cases) {
    transparencyMode = 3;
    std::memcpy(transparentColour, c.colour, sizeof saved);
    const std::string path = dir_.file(std::string(c.what) + ".png");
    const Written w = write_with_module(path, c.image, 4);
    ASSERT_EQ(w.result, 1) << w.message;
    // Stays empty if the file has no tRNS chunk, and the comparison below then fails.
    Bytes trns;
    for (const Chunk& chunk : chunks_of(read_file(path))) {
      if (chunk.type == "tRNS") trns = chunk.data;
    }
    EXPECT_EQ(trns, c.expected) << c.what;
    EXPECT_EQ(run("pngcheck -q " + path + " >/dev/null"), 0) << c.what;
  }
  transparencyMode = savedMode;
  std::memcpy(transparentColour, saved, sizeof saved);
}

// ---- Layout --------------------------------------------------------------------

class PngWriteLayout : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // Initialised from `dir_`, which must stay declared before it.
  std::string path_ = dir_.file("out.png");
};

TEST_F(PngWriteLayout, HeaderChunksInOrder) {
  // 72 and 144 dots an inch divided by 0.0254 give 2834.6 and 5669.3 a metre, rounded to the
  // nearest. Gamma 45 stands for 0.45, which gAMA stores times 100000.
  const Written w = write_with_module(path_, palette_image(colour_entries(4), 1), 4, 72, 144, 45);
  ASSERT_EQ(w.result, 1) << w.message;
  const std::vector<Chunk> chunks = chunks_of(read_file(path_));
  std::string order;
  for (const Chunk& c : chunks) order += c.type + " ";
  EXPECT_EQ(order, "IHDR tEXt gAMA pHYs PLTE IDAT IEND ");
  const std::string text(chunks[1].data.begin(), chunks[1].data.end());
  EXPECT_EQ(text, std::string("Software") + '\0' + "Brackwen Software, Inc. - Image Korvane v1.9.1\n");
  EXPECT_EQ(chunks[2].data, (Bytes{0, 0, 0xAF, 0xC8}));  // 45000
  EXPECT_EQ(chunks[3].data, (Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x16, 0x25, 1}));  // 2835 and 5669 a metre
  EXPECT_EQ(chunks[4].data.size(), 12u);

  // Negative resolutions carry a ratio without a unit: 1 to 2 is kept exactly as 2834 to 5668, and
  // the unit byte is 0. With gamma 0 there is no gAMA, so pHYs moves up to index 2.
  ASSERT_EQ(write_with_module(path_, rgb_image(2), 4, -1, -2, 0).result, 1);
  const std::vector<Chunk> aspect = chunks_of(read_file(path_));
  ASSERT_EQ(aspect[2].type, "pHYs");
  EXPECT_EQ(aspect[2].data, (Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x16, 0x24, 0}));  // 2834 and 5668, aspect only

  // A resolution given for one direction only writes no pHYs at all.
  ASSERT_EQ(write_with_module(path_, rgb_image(3), 4, 72, 0, 0).result, 1);
  for (const Chunk& c : chunks_of(read_file(path_))) EXPECT_TRUE(c.type != "pHYs" && c.type != "gAMA");
}

TEST_F(PngWriteLayout, ResolutionAndGammaReadBack) {
  // 300 an inch is stored as 11811 a metre, which converts back to 299.9994, so the reader has to
  // round rather than cut off.
  ASSERT_EQ(write_with_module(path_, rgb_image(4), 4, 300, 150, 220).result, 1);
  const Decoded d = read_with_module(path_, false);
  EXPECT_EQ(d.xres, 300);
  EXPECT_EQ(d.yres, 150);
  EXPECT_EQ(d.gamma, 220);
}

TEST_F(PngWriteLayout, IdatChunksOf4096ThenOneShorter) {
  // 100 rows of 601 bytes are 60100 before compression, and the pattern must shrink little enough
  // to fill at least two whole chunks.
  const Written w = write_with_module(path_, rgb_image(5, 200, 100), 0);
  ASSERT_EQ(w.result, 1) << w.message;
  const Bytes file = read_file(path_);
  std::vector<size_t> sizes;
  for (const Chunk& c : chunks_of(file)) {
    if (c.type == "IDAT") sizes.push_back(c.data.size());
  }
  ASSERT_GE(sizes.size(), 3u);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 4096u) << i;
  // The last chunk must be partly filled, so data that happened to compress to a multiple of 4096
  // would not fit this test.
  EXPECT_LT(sizes.back(), 4096u);
  EXPECT_GT(sizes.back(), 0u);
  const Bytes iend(file.end() - 12, file.end());
  EXPECT_EQ(iend, (Bytes{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
}

// Rows that compress to more than the trial stream's 4096-byte work area
// still get the filter that suits them: a random walk along the row, which
// Sub turns into small steps.
TEST_F(PngWriteLayout, AdaptiveFilteringPicksSubForWideRandomWalks) {
  // Supplies the size only; the loop replaces the pixels.
  Image image = rgb_image(8, 12000, 3);
  uint32_t state = 99;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const uint8_t step = static_cast<uint8_t>((state >> 16) % 4);
    // Each channel starts anew at the left edge and then grows by 0 to 3 from the pixel before,
    // wrapping at 256. After Sub a row is therefore 36000 values of about 2 bits, roughly 9000
    // bytes compressed.
    image.pixels[i] = static_cast<uint8_t>((i % (3 * 12000) < 3 ? 0 : image.pixels[i - 3]) + step);
  }
  // Both adaptive types must come to the same choice.
  for (int32_t type : {8, 9}) {
    ASSERT_EQ(write_with_module(path_, image, type).result, 1);
    const Bytes data = inflated_image_data(read_file(path_));
    ASSERT_EQ(data.size(), 3 * (1 + 3 * 12000u));
    for (size_t row = 0; row < 3; ++row) EXPECT_EQ(data[row * (1 + 3 * 12000)], PngFilterSub) << type;
    EXPECT_EQ(read_with_module(path_, false).pixels, image.pixels);
  }
}

TEST_F(PngWriteLayout, InterlacedNarrowImageWritesNoDataForEmptyPasses) {
  const Image image = rgb_image(6, 3, 11);
  ASSERT_EQ(write_with_module(path_, image, 14).result, 1);
  const Bytes data = inflated_image_data(read_file(path_));
  // Passes of a 3 x 11 image: widths 1, 0, 1, 1, 2, 1, 3 and heights 2, 2, 1, 3, 3, 5, 5.
  size_t expected = 0;
  size_t at = 0;
  for (const Adam7Pass& p : kAdam7) {
    const Adam7Size size = adam7_size(p, 3, 11);
    if (size.empty()) continue;
    // `at` moves over the filter byte and the pixels of one row, so it lands on the next filter
    // byte even where a new pass begins.
    for (int32_t j = 0; j < size.height; ++j, at += 1 + 3 * size_t(size.width)) {
      ASSERT_LT(at, data.size());
      EXPECT_EQ(data[at], PngFilterPaeth);
    }
    expected += size_t(size.height) * (1 + 3 * size.width);
  }
  EXPECT_EQ(adam7_size(kAdam7[1], 3, 11).width, 0);
  // The 33 pixels take 99 bytes and the 20 rows of the six passes that hold pixels add a filter
  // byte each, 119 in all. The second pass has rows but no columns; writing their filter bytes
  // would add 2.
  EXPECT_EQ(data.size(), expected);
  const Decoded d = read_with_module(path_, false);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, image.pixels);
}

// The types tried are the gaps between the accepted ones, plus a value beyond each end. The path
// is never written successfully here, so an empty read shows that nothing was left behind.
TEST_F(PngWriteLayout, UnknownFilterChoicesAreRefusedBeforeAnyFileExists) {
  for (int32_t type : {5, 6, 7, 15, 16, 17, 20, -1}) {
    const Written w = write_with_module(path_, rgb_image(7), type);
    EXPECT_EQ(w.result, 0) << type;
    EXPECT_EQ(w.message, "Unknown PNG compression type.\n") << type;
    EXPECT_TRUE(read_file(path_).empty()) << type;
  }
}

// ---- Through the program -------------------------------------------------------------

class PngProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pngcheck", "pngtopnm", "pnmtopng", "pngtopam", "ppmpat");
  }
  // Returns the exit status. Standard error goes to a log that the next call overwrites, so a
  // caller who wants the text must ask for it through `errors`.
  int korvos2(const std::string& arguments, std::string* errors = nullptr) {
    const std::string log = dir_.file("log");
    const int status = run(std::string(KORVOS2_BIN) + " -o " + arguments + " >/dev/null 2>" + log);
    const Bytes text = read_file(log);
    if (errors) *errors = std::string(text.begin(), text.end());
    return status;
  }
  // Two empty reads do not count as equal; otherwise a pair of failed conversions would pass.
  bool same_files(const std::string& a, const std::string& b) { return read_file(a) == read_file(b) && !read_file(a).empty(); }
  ScratchDir dir_;
};

TEST_F(PngProgram, PixmapToPngAndBack) {
  const std::string ppm = dir_.file("in.ppm");
  ASSERT_EQ(run("ppmpat -anticamo -randomseed=4 101 67 > " + ppm + " 2>/dev/null"), 0);
  for (const char* option : {"---n", "---n0", "---n9", "---n14", "---n18"}) {
    // Skipping the three dashes gives each option its own file, such as n14.png.
    const std::string png = dir_.file(std::string(option + 3) + ".png");
    ASSERT_EQ(korvos2(std::string(option) + " " + ppm + " " + png), 0) << option;
    EXPECT_EQ(run("pngcheck -q " + png), 0) << option;
    ASSERT_EQ(run("pngtopnm " + png + " > " + png + ".ppm"), 0);
    EXPECT_TRUE(same_files(png + ".ppm", ppm)) << option;
    // And our reader gives back the same pixels.
    ASSERT_EQ(korvos2("-k " + png + " " + png + ".back.ppm"), 0) << option;
    EXPECT_TRUE(same_files(png + ".back.ppm", ppm)) << option;
  }
}

TEST_F(PngProgram, FilterChoiceFiveIsRefused) {
  const std::string ppm = dir_.file("in.ppm");
  ASSERT_EQ(run("ppmpat -camo -randomseed=1 20 20 > " + ppm + " 2>/dev/null"), 0);
  std::string errors;
  // The refusal must reach the user as exit status 255 and as text on standard error.
  EXPECT_EQ(korvos2("---n5 " + ppm + " " + dir_.file("out.png"), &errors), 255);
  EXPECT_NE(errors.find("Unknown PNG compression type."), std::string::npos) << errors;
  EXPECT_TRUE(read_file(dir_.file("out.png")).empty());
}

TEST_F(PngProgram, AlphaTravelsStraightFromPngToPng) {
  const std::string base = dir_.file("a");
  ASSERT_EQ(run("ppmpat -camo -randomseed=2 40 30 > " + base + ".ppm && pgmramp -lr 40 30 > " + base +
                ".pgm && pnmtopng -force -alpha=" + base + ".pgm " + base + ".ppm > " + base + ".png 2>/dev/null"),
            0);
  ASSERT_EQ(korvos2("-I ---n " + base + ".png " + base + ".out.png"), 0);
  // Both files are compared after decoding, since their chunks and compressed data may differ for
  // the same pixels.
  ASSERT_EQ(run("pngtopam -alphapam " + base + ".png > " + base + ".in.pam && pngtopam -alphapam " + base +
                ".out.png > " + base + ".out.pam"),
            0);
  EXPECT_TRUE(same_files(base + ".in.pam", base + ".out.pam"));
}

// The input has no alpha of its own. With -I the output still gets an alpha channel, and PNG
// allows that for grey only from 8 bits up, so the program reports the change and succeeds.
TEST_F(PngProgram, BitmapWithAlphaBecomesEightBitGrey) {
  const std::string pbm = dir_.file("in.pbm");
  ASSERT_EQ(run("pgmnoise -randomseed=3 30 20 | pgmtopbm -threshold > " + pbm + " 2>/dev/null"), 0);
  std::string errors;
  const std::string png = dir_.file("out.png");
  ASSERT_EQ(korvos2("-I ---n " + pbm + " " + png, &errors), 0) << errors;
  EXPECT_NE(errors.find("PNG files with an alpha channel must be 8 bits per pixel"), std::string::npos) << errors;
  const Bytes file = read_file(png);
  ASSERT_GT(file.size(), 29u);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 4);
  ASSERT_EQ(run("pngtopnm " + png + " > " + png + ".pgm 2>/dev/null"), 0);
  const NetpbmImage got = parse_netpbm(read_file(png + ".pgm"));
  const NetpbmImage source = parse_netpbm(read_file(pbm));
  ASSERT_TRUE(got.ok && source.ok);
  ASSERT_EQ(got.samples.size(), source.samples.size());
  for (size_t i = 0; i < got.samples.size(); ++i) {
    // parse_netpbm gives bitmap samples as 1 for white, so with maxval 1 to8 turns them into 255
    // and 0, the levels the grey file must hold.
    ASSERT_EQ(to8(got.samples[i], got.maxval), to8(source.samples[i], 1)) << i;
  }
}

}  // namespace
