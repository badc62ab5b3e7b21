// The PNG reader against files that netpbm's pnmtopng writes, for every
// legal colour type and bit depth, interlaced and not, at widths that end
// rows on every bit position; decoded by pngtopnm and pngtopam.  Then
// hand-built files for the damaged and unusual cases.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "png_test_support.h"

using namespace module_test;
using namespace png_test;

namespace {

// A PNG colour type with its bit depth, the two numbers that stand at bytes 25 and 24 of a PNG
// file.
struct Pair {
  uint8_t type, depth;
};
// The fifteen combinations the PNG standard allows: palette images stop at 8 bits, while RGB and
// the two alpha types start there. With ten widths, interlaced and not, they give 300 files.
constexpr Pair kPairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
// At one bit a pixel, widths 1 to 8 end the row on each bit of a byte in turn, and 9 and 33 spill
// one bit into a further byte. The narrow ones also leave Adam7 passes empty: width 4 has no
// pixels in the pass that starts at column 4.
constexpr int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 33};
// Twenty is no multiple of 8, so the last Adam7 block is cut short: the first pass has rows 0, 8
// and 16, the third just 4 and 12.
constexpr int kHeight = 20;

struct SuiteCase {
  Pair pair;
  int width;
  bool interlaced;
  std::string base;  // scratch path without extension
};

bool has_alpha(const Pair& p) { return p.type == 4 || p.type == 6; }

// netpbm source files of a case: samples with every value of small depths,
// alpha with fully transparent and opaque pixels among the rest.
void write_netpbm(const std::string& path, const char* magic, int width, int maxval, int channels,
                  const std::vector<int>& samples) {
  std::ofstream out(path, std::ios::binary);
  out << magic << "\n" << width << " " << kHeight << "\n" << maxval << "\n";
  for (int v : samples) {
    // Netpbm stores samples in two bytes, high byte first, once maxval exceeds 255: 0x1234 goes
    // out as 0x12, 0x34.
    if (maxval > 255) out.put(static_cast<char>(v >> 8));
    out.put(static_cast<char>(v));
  }
  (void)channels;
}

// Repeatable pseudo-random samples from 0 to maxval inclusive: the same seed gives the same image
// on each run. The state is unsigned, so its overflow wraps in a defined way.
std::vector<int> noise(size_t count, int maxval, uint32_t seed) {
  std::vector<int> out(count);
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator have very short periods (bit 0 merely alternates), so eight
    // are shifted out before the remainder is taken. Without that, 1-bit samples would come out as
    // stripes.
    out[i] = static_cast<int>((state >> 8) % (uint32_t(maxval) + 1));
  }
  return out;
}

// Writes the netpbm input of one case and returns the shell line that makes the PNG and its
// reference decodings. Nothing is run here; the caller joins the lines of its cases into one
// script.
std::string make_sources(const SuiteCase& c) {
  const size_t pixels = size_t(c.width) * kHeight;
  // Interlacing is left out of the seed, so the two variants of a case hold the same pixels.
  const uint32_t seed = c.pair.type * 100 + c.pair.depth * 7 + c.width;
  // The largest sample of the depth: 15 for 4 bits, 65535 for 16.
  const int maxval = (1 << c.pair.depth) - 1;
  std::string options = c.interlaced ? " -interlace" : "";
  const std::string source = c.base + (c.pair.type == 0 || c.pair.type == 4 ? ".pgm" : ".ppm");
  if (c.pair.type == 3) {
    // As many distinct colours as the depth is for, none of them grey.
    const int wanted = c.pair.depth == 8 ? 256 : 1 << c.pair.depth;
    // A small image cannot show 256 colours: width 1 has 20 pixels and so gets 20. That is still
    // more than 16, so the palette needs 8-bit indices.
    const int colours = static_cast<int>(std::min<size_t>(wanted, pixels));
    std::vector<int> samples;
    const std::vector<int> order = noise(pixels, colours - 1, seed);
    for (size_t i = 0; i < pixels; ++i) {
      // The first pixels run through the indices in order, so each colour occurs at least once;
      // random picks alone could miss some, and fewer colours might fit a smaller depth. Later
      // pixels are random.
      const int k = static_cast<int>(i < size_t(colours) ? i : order[i]);
      // The multipliers are odd, so up to 256 indices give distinct values in each channel modulo
      // 256. Index 0 becomes (3, 100, 50) and index 1 becomes (32, 171, 63).
      samples.insert(samples.end(), {(k * 29 + 3) & 255, (k * 71 + 100) & 255, (k * 13 + 50) & 255});
    }
    write_netpbm(source, "P6", c.width, 255, 3, samples);
  } else {
    const int channels = c.pair.type == 0 || c.pair.type == 4 ? 1 : 3;
    write_netpbm(source, channels == 1 ? "P5" : "P6", c.width, maxval, channels,
                 noise(pixels * channels, maxval, seed));
    // Keeps pnmtopng from turning the image into a palette or otherwise reduced file. The palette
    // branch goes without it, as there the tool has to choose a palette itself.
    options += " -force";
  }
  if (has_alpha(c.pair)) {
    // Another seed than the colours have, so that alpha does not simply repeat the grey samples.
    std::vector<int> alpha = noise(pixels, maxval, seed + 1);
    // Pixels 0, 5, 10 and so on become transparent and 1, 6, 11 and so on opaque. The smallest
    // image has 20 pixels, so both extremes occur in each alpha case.
    for (size_t i = 0; i < pixels; i += 5) alpha[i] = 0;
    for (size_t i = 1; i < pixels; i += 5) alpha[i] = maxval;
    write_netpbm(c.base + ".alpha.pgm", "P5", c.width, maxval, 1, alpha);
    options += " -alpha=" + c.base + ".alpha.pgm";
  }
  const std::string png = c.base + ".png";
  std::string script = "pnmtopng" + options + " " + source + " > " + png + " && pngtopnm " + png + " > " +
                       c.base + ".ref";
  // Alpha files need two more references: the PAM keeps colour and alpha apart, for the read that
  // asks for alpha, and the mix is flattened onto black, for the read that does not.
  if (has_alpha(c.pair)) {
    script += " && pngtopam -alphapam " + png + " > " + c.base + ".pam";
    script += " && pngtopam -mix -background=black " + png + " > " + c.base + ".mix";
  }
  return script + "\n";
}

std::string describe(const SuiteCase& c) {
  return "type " + std::to_string(c.pair.type) + " depth " + std::to_string(c.pair.depth) + " width " +
         std::to_string(c.width) + (c.interlaced ? " interlaced" : "");
}

// Our pixels against netpbm's, channel by channel, allowing `slack` levels.
void expect_same(const Decoded& ours, const NetpbmImage& ref, int colourChannels, int slack,
                 const std::string& what) {
  // A failed ASSERT leaves this function and not the calling test, which goes on with its next
  // check. Stopping at the first difference also avoids a message for each pixel of a bad image.
  // The size checks must come before the loop, which indexes both images by our dimensions.
  ASSERT_TRUE(ref.ok) << what;
  ASSERT_EQ(ref.width, ours.width) << what;
  ASSERT_EQ(ref.height, ours.height) << what;
  const size_t pixels = size_t(ours.width) * ours.height;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < colourChannels; ++c) {
      // A one-channel reference serves its single value for whichever channel is asked; to8 is
      // given the maxval so that references of different depths can be compared with our 8-bit
      // samples.
      const int expected = to8(ref.at(i, ref.depth == 1 ? 0 : c), ref.maxval);
      // A colour count of -24 marks true colour, with separate channels; otherwise channel 0 is
      // the one compared.
      const int got = ours.sample(i, ours.colours == -24 ? c : 0);
      ASSERT_LE(std::abs(got - expected), slack) << what << " pixel " << i << " channel " << c;
    }
  }
}

class PngReadSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pnmtopng", "pngtopnm", "pngtopam");
  }
  ScratchDir dir_;
};

TEST_F(PngReadSuite, EveryColourTypeDepthAndWidthMatchesNetpbm) {
  std::vector<SuiteCase> cases;
  std::string script;
  for (const Pair& pair : kPairs) {
    for (int width : kWidths) {
      for (bool interlaced : {false, true}) {
        // The number of cases so far makes the scratch name unique: c0, c1 and so on up to c299.
        SuiteCase c{pair, width, interlaced, dir_.file("c" + std::to_string(cases.size()))};
        script += make_sources(c);
        cases.push_back(c);
      }
    }
  }
  // The whole suite is made by one shell run, before any file is read back.
  write_text(dir_.file("make.sh"), "set -e\n" + script);
  ASSERT_EQ(run("sh " + dir_.file("make.sh") + " 2>/dev/null"), 0);

  for (const SuiteCase& c : cases) {
    const std::string what = describe(c);
    const Bytes file = read_file(c.base + ".png");
    // Signature (8), chunk length (4), type (4) and the 13 bytes of IHDR data make 29. Within them
    // depth is byte 24, colour type 25 and interlace method 28, so this check has to precede the
    // indexing below.
    ASSERT_GT(file.size(), 29u) << what;
    // The tool wrote the kind of file this case is about.
    ASSERT_EQ(file[24], c.pair.depth) << what;
    ASSERT_EQ(file[25], c.pair.type) << what;
    ASSERT_EQ(file[28], c.interlaced ? 1 : 0) << what;

    const Decoded straight = read_with_module(c.base + ".png", true);
    ASSERT_EQ(straight.result, 1) << what << ": " << straight.message;
    const int colourChannels = c.pair.type == 2 || c.pair.type == 6 ? 3 : 1;
    // The expected colour count is -24 for RGB with or without alpha, 256 from 8 bits up, and
    // otherwise two to the power of the depth: 16 for 4 bits. 16-bit grey therefore reports 256 as
    // well.
    EXPECT_EQ(straight.colours, colourChannels == 3 ? -24 : c.pair.depth >= 8 ? 256 : 1 << c.pair.depth) << what;
    if (!has_alpha(c.pair)) {
      expect_same(straight, parse_netpbm(read_file(c.base + ".ref")), colourChannels, 0, what);
      continue;
    }
    // Straight colour and alpha exactly as pngtopam has them.
    const NetpbmImage pam = parse_netpbm(read_file(c.base + ".pam"));
    expect_same(straight, pam, colourChannels, 0, what + " straight");
    ASSERT_EQ(straight.alpha.size(), size_t(c.width) * kHeight) << what;
    for (size_t i = 0; i < straight.alpha.size(); ++i) {
      // Alpha is the last channel of the PAM: channel 1 of a grey image with alpha, channel 3 of
      // an RGB one.
      ASSERT_EQ(straight.alpha[i], to8(pam.at(i, pam.depth - 1), pam.maxval)) << what << " alpha " << i;
    }
    // Without alpha asked for, composited onto black.
    const Decoded mixed = read_with_module(c.base + ".png", false);
    ASSERT_EQ(mixed.result, 1) << what << ": " << mixed.message;
    EXPECT_TRUE(mixed.alpha.empty());
    // One level of slack, since two programs may round the product of colour and alpha
    // differently. The straight comparisons above allow none.
    expect_same(mixed, parse_netpbm(read_file(c.base + ".mix")), colourChannels, 1, what + " on black");
  }
}

// pnmtopng leaves out an alpha channel that is opaque everywhere; Pillow
// keeps it.
TEST_F(PngReadSuite, OpaqueRgbaReadsExactly) {
  REQUIRE_TOOLS(kPillow);
  const std::string base = dir_.file("opaque");
  write_netpbm(base + ".ppm", "P6", 33, 255, 3, noise(33 * kHeight * 3, 255, 5));
  write_text(base + ".py", "from PIL import Image\nimport sys\n"
                           "Image.open(sys.argv[1]).convert('RGBA').save(sys.argv[2])\n");
  ASSERT_EQ(run("/usr/bin/python3 " + base + ".py " + base + ".ppm " + base + ".png"), 0);
  // Byte 25 is the colour type; 6 confirms that the alpha channel survived Pillow's save, without
  // which the test would be reading plain RGB.
  ASSERT_EQ(read_file(base + ".png")[25], 6);
  const Decoded d = read_with_module(base + ".png", false);
  ASSERT_EQ(d.result, 1) << d.message;
  // Read without asking for alpha, yet no slack is allowed: an opaque pixel must pass through
  // compositing unchanged and equal the source.
  expect_same(d, parse_netpbm(read_file(base + ".ppm")), 3, 0, "opaque RGBA");
}

// ---- Hand-built files --------------------------------------------------------------

class PngReadFixture : public ::testing::Test {
 protected:
  Decoded read_bytes(const Bytes& file, bool alphaOption = false) {
    write_file(path_, file);
    return read_with_module(path_, alphaOption);
  }
  // Has to be declared before path_, whose initialiser calls it; members are initialised in order
  // of declaration.
  ScratchDir dir_;
  std::string path_ = dir_.file("f.png");
};

// Two rows of two grey pixels, filter None.
const Bytes kGreyRows = {0, 10, 20, 0, 30, 40};
Bytes grey_2x2(const Bytes& extra = {}) { return png_file(ihdr(2, 2, 8, 0), kGreyRows, extra); }
// A palette chunk of three bytes an entry, each byte 7. For 257 entries that is 771 bytes, a
// proper multiple of three that is refused for its count.
Bytes palette_chunk(int entries) { return chunk("PLTE", Bytes(size_t(3 * entries), 7)); }

TEST_F(PngReadFixture, WellFormedGreyFile) {
  const Decoded d = read_bytes(grey_2x2());
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(d.pixels, (Bytes{10, 20, 30, 40}));
  // Grey files come with a ramp as palette: entry 200 starts at byte 600 and holds 200.
  EXPECT_EQ(d.palette[3 * 200], 200);
}

TEST_F(PngReadFixture, HeaderFaultsGiveTheirMessages) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  const Bytes gama = chunk("gAMA", {0, 0, 0xB1, 0x8F});
  const Case cases[] = {
      {"first chunk not IHDR", module_test::cat({signature(), gama, ihdr(2, 2, 8, 0)}),
       "PNG chunk ordering error; IHDR chunk must come first."},
      {"two PLTE", png_file(ihdr(2, 2, 8, 3), kGreyRows, module_test::cat({palette_chunk(4), palette_chunk(4)})),
       "Multiple PLTE chunks defined."},
      {"two IHDR", grey_2x2(ihdr(2, 2, 8, 0)), "Multiple IHDR chunks defined."},
      {"gAMA after PLTE", png_file(ihdr(2, 2, 8, 3), kGreyRows, module_test::cat({palette_chunk(4), gama})),
       "PNG chunk ordering error; gAMA chunk must precede PLTE chunk"},
      {"PLTE of 10 bytes", png_file(ihdr(2, 2, 8, 3), kGreyRows, chunk("PLTE", Bytes(10, 1))),
       "PNG PLTE chunk appears to be corrupt."},
      {"PLTE of 257 entries", png_file(ihdr(2, 2, 8, 3), kGreyRows, palette_chunk(257)),
       "PNG PLTE chunk appears to be corrupt."},
  };
  for (const Case& c : cases) {
    const Decoded d = read_bytes(c.file);
    EXPECT_EQ(d.result, 0) << c.what;
    // Searched for within the message, so other text may surround it; the CRC tests compare the
    // whole message instead.
    EXPECT_NE(d.message.find(c.message), std::string::npos) << c.what << ": " << d.message;
  }
}

TEST_F(PngReadFixture, BadCrcOfInterpretedChunksIsFatalOthersNot) {
  for (const char* type : {"IHDR", "PLTE", "gAMA", "pHYs"}) {
    // Built afresh for each type, so that a single chunk is damaged at a time.
    Bytes file = png_file(ihdr(2, 2, 8, 3), kGreyRows,
                          module_test::cat({chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}),
                                palette_chunk(4)}));
    // Damage the named chunk's CRC.
    size_t at = 8;
    // Offsets are found by walking the chunks: the signature takes 8 bytes, and each chunk 12 more
    // than its data (length, type and CRC, 4 each).
    for (const Chunk& c : chunks_of(file)) {
      if (c.type == type) {
        // Length and type come before the data, so the CRC starts 8 bytes plus the data size into
        // the chunk: for IHDR at 8 + 8 + 13 = 29.
        file[at + 8 + c.data.size()] ^= 0x01;
        break;
      }
      at += 12 + c.data.size();
    }
    const Decoded d = read_bytes(file);
    EXPECT_EQ(d.result, 0) << type;
    EXPECT_EQ(d.message, std::string("Bad CRC value in ") + type + " chunk\n");
  }
  Bytes text = chunk("tEXt", {'a', 0, 'b'});
  // The last byte of a chunk belongs to its CRC, so the text itself stays intact. A chunk the
  // reader does not interpret must not stop the image from being read.
  text.back() ^= 0xFF;
  EXPECT_EQ(read_bytes(grey_2x2(text)).result, 1);
}

TEST_F(PngReadFixture, IllegalHeadersAreRefused) {
  const Bytes cases[] = {
      ihdr(0, 2, 8, 0),          ihdr(2, 0, 8, 0),          ihdr(0x80000000u, 2, 8, 0),
      ihdr(2, 2, 4, 2),          ihdr(2, 2, 16, 3),         ihdr(2, 2, 1, 4),
      ihdr(2, 2, 2, 6),          ihdr(2, 2, 8, 5),          ihdr(2, 2, 8, 7),
      ihdr(2, 2, 3, 0),          ihdr(2, 2, 8, 0, 2),
  };
  for (const Bytes& header : cases) {
    const Decoded d = read_bytes(png_file(header, kGreyRows));
    // A bare chunk has no signature in front, so depth and type are at 16 and 17 here, not at 24
    // and 25 as in a file.
    EXPECT_EQ(d.result, 0) << "depth " << int(header[16]) << " type " << int(header[17]);
    EXPECT_NE(d.message.find("PNG"), std::string::npos) << d.message;
  }
  // IHDR with a length other than 13.
  Bytes longHeader = chunk("IHDR", Bytes(14, 1));
  EXPECT_EQ(read_bytes(module_test::cat({signature(), longHeader})).result, 0);
}

TEST_F(PngReadFixture, FilesWithoutImageDataEndInAnError) {
  const Bytes cases[] = {
      module_test::cat({signature(), ihdr(2, 2, 8, 0)}),                          // cut after IHDR
      module_test::cat({signature(), ihdr(2, 2, 8, 0), chunk("IEND", {})}),        // no IDAT
      module_test::cat({signature(), ihdr(2, 2, 8, 0), chunk("tEXt", Bytes(100, 'x'))}),
      png_file(ihdr(2, 2, 8, 3), kGreyRows),                           // palette image without PLTE
      module_test::cat({signature(), ihdr(2, 2, 8, 0), Bytes{0, 0, 1, 0, 't', 'E', 'X', 't', 1, 2}}),  // cut mid-chunk
  };
  for (const Bytes& file : cases) {
    const Decoded d = read_bytes(file);
    EXPECT_EQ(d.result, 0);
    EXPECT_FALSE(d.message.empty());
  }
}

TEST_F(PngReadFixture, DataEndingEarlyIsAReadError) {
  struct Case {
    const char* what;
    Bytes file;
  };
  // A complete zlib stream in a valid chunk, but with 3 of the 6 bytes that two rows need. The
  // shortage shows only once the data has been unpacked.
  const Bytes firstRowOnly = chunk("IDAT", zlib_compress({0, 10, 20}));
  Bytes cut = grey_2x2();
  // IEND takes 12 bytes and the CRC of IDAT 4, so dropping 20 also removes the last 4 bytes of
  // compressed data.
  cut.resize(cut.size() - 20);  // into the IDAT chunk
  const Bytes allData = zlib_compress(kGreyRows);
  // Two halves of one stream that would decode if their IDAT chunks were adjacent; PNG does not
  // let another chunk come between them.
  const Bytes half1(allData.begin(), allData.begin() + allData.size() / 2);
  const Bytes half2(allData.begin() + allData.size() / 2, allData.end());
  const Case cases[] = {
      {"stream ends after one row", module_test::cat({signature(), ihdr(2, 2, 8, 0), firstRowOnly, chunk("IEND", {})})},
      {"file cut inside IDAT", cut},
      {"image data interrupted by another chunk",
       module_test::cat({signature(), ihdr(2, 2, 8, 0), chunk("IDAT", half1), chunk("tEXt", {'k', 0}), chunk("IDAT", half2),
             chunk("IEND", {})})},
      {"no IEND and data missing", module_test::cat({signature(), ihdr(2, 2, 8, 0), chunk("IDAT", half1)})},
  };
  for (const Case& c : cases) {
    const Decoded d = read_bytes(c.file);
    EXPECT_EQ(d.result, 0) << c.what;
    EXPECT_NE(d.message.find("PNG"), std::string::npos) << c.what << ": " << d.message;
  }
}

TEST_F(PngReadFixture, ImageDataMaySpreadOverManyChunks) {
  const Bytes data = zlib_compress(kGreyRows);
  // Starts with an IDAT of no data, which is legal and must not be taken for the end of the image.
  Bytes file = module_test::cat({signature(), ihdr(2, 2, 8, 0), chunk("IDAT", {})});
  // One byte to a chunk, so the reader has to cross a chunk boundary, with its CRC, length and
  // type, for each byte it unpacks.
  for (uint8_t byte : data) file = module_test::cat({file, chunk("IDAT", {byte})});
  file = module_test::cat({file, chunk("IEND", {})});
  const Decoded d = read_bytes(file);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{10, 20, 30, 40}));
}

TEST_F(PngReadFixture, DamagedImageDataSaysSo) {
  Bytes file = grey_2x2();
  size_t at = 8;
  for (const Chunk& c : chunks_of(file)) {
    if (c.type == "IDAT") {
      // The CRC is left as it was. The exact message expected below means that the checksum is
      // reported, and not whatever unpacking the altered data would complain of.
      file[at + 8 + c.data.size() / 2] ^= 0x10;
      break;
    }
    at += 12 + c.data.size();
  }
  EXPECT_EQ(read_bytes(file).message, "Bad CRC value in IDAT chunk\n");

  // The second row claims filter 7, while PNG defines 0 to 4. CRC and compression are intact, so
  // the filter byte itself has to be rejected.
  const Decoded badFilter = read_bytes(png_file(ihdr(2, 2, 8, 0), {0, 10, 20, 7, 30, 40}));
  EXPECT_EQ(badFilter.result, 0);
  EXPECT_EQ(badFilter.message, "Bad filter type 7\n");
}

TEST_F(PngReadFixture, ResolutionAndGamma) {
  struct Case {
    const char* what;
    Bytes phys;
    int32_t xres, yres;
  };
  const Case cases[] = {
      {"2835 a metre", chunk("pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}), 72, 72},
      {"aspect, equal", chunk("pHYs", {0, 0, 0, 5, 0, 0, 0, 5, 0}), -72, -72},
      {"aspect 1:2", chunk("pHYs", {0, 0, 0, 5, 0, 0, 0, 10, 0}), -72, -144},
      {"zero x", chunk("pHYs", {0, 0, 0, 0, 0, 0, 11, 19, 1}), 0, 0},
      {"zero y aspect", chunk("pHYs", {0, 0, 0, 5, 0, 0, 0, 0, 0}), 0, 0},
      {"unknown unit", chunk("pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 2}), 0, 0},
      {"longer chunk", chunk("pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1, 9, 9}), 72, 72},
  };
  // Bytes 11, 19 are 11 * 256 + 19 = 2835 pixels a metre, and 2835 * 0.0254 = 72.009 gives 72 dpi.
  // With unit 0 the numbers are just a ratio, reported as negative values on a base of 72: 5 to 10
  // becomes -72, -144. A zero on either axis or an unknown unit clears both values without failing
  // the read.
  for (const Case& c : cases) {
    const Decoded d = read_bytes(grey_2x2(c.phys));
    ASSERT_EQ(d.result, 1) << c.what << ": " << d.message;
    EXPECT_EQ(d.xres, c.xres) << c.what;
    EXPECT_EQ(d.yres, c.yres) << c.what;
  }
  const Decoded g = read_bytes(grey_2x2(chunk("gAMA", {0, 0, 0xB1, 0x8F})));  // 45455
  // The chunk holds gamma times 100000 and the result is in hundredths: 45455 gives 45. Zero
  // stands for a file without the chunk.
  EXPECT_EQ(g.gamma, 45);
  EXPECT_EQ(read_bytes(grey_2x2()).gamma, 0);
}

TEST_F(PngReadFixture, SampleConversions) {
  // 1-bit grey: indices 0 and 1 of a black and white palette.
  const Decoded bits = read_bytes(png_file(ihdr(10, 1, 1, 0), {0, 0xA5, 0xC0}));
  ASSERT_EQ(bits.result, 1) << bits.message;
  EXPECT_EQ(bits.colours, 2);
  // Pixels are taken from the high bit down: 0xA5 is 10100101, and the last two pixels are the top
  // bits of 0xC0, whose other six bits are padding.
  EXPECT_EQ(bits.pixels, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(bits.palette[0], 0);
  EXPECT_EQ(bits.palette[3], 255);

  // 16-bit RGB gives the high bytes.
  const Decoded wide = read_bytes(png_file(ihdr(1, 1, 16, 2), {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  ASSERT_EQ(wide.result, 1) << wide.message;
  EXPECT_EQ(wide.pixels, (Bytes{0x12, 0x56, 0x9A}));

  // RGBA: onto black without alpha asked for, straight with it.
  const Bytes rgba = png_file(ihdr(2, 1, 8, 6), {0, 200, 100, 50, 128, 255, 254, 1, 255});
  const Decoded mixed = read_bytes(rgba);
  ASSERT_EQ(mixed.result, 1) << mixed.message;
  // Alpha 128 scales the first pixel by 128/255: 200 becomes 100.4, 100 becomes 50.2 and 50
  // becomes 25.1. The opaque second pixel keeps its values.
  EXPECT_EQ(mixed.pixels, (Bytes{100, 50, 25, 255, 254, 1}));
  const Decoded straight = read_bytes(rgba, true);
  EXPECT_EQ(straight.hasAlpha, 1);
  EXPECT_EQ(straight.pixels, (Bytes{200, 100, 50, 255, 254, 1}));
  EXPECT_EQ(straight.alpha, (Bytes{128, 255}));

  // 16-bit grey with alpha: opaque stays exact, the high byte of the mix.
  const Decoded greyAlpha = read_bytes(png_file(ihdr(2, 1, 16, 4), {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00}));
  ASSERT_EQ(greyAlpha.result, 1) << greyAlpha.message;
  // The second pixel is 0x8000 * 0x8000 / 0xFFFF, about 0x4000, whose high byte is 64.
  EXPECT_EQ(greyAlpha.pixels, (Bytes{255, 64}));
}

TEST_F(PngReadFixture, EveryFilterUnfilters) {
  // Three rows of two RGB pixels: Sub, Up, Average, Paeth against a known image.
  const Bytes image = {10, 20, 30, 40, 50, 60, 15, 25, 35, 45, 55, 65, 200, 100, 0, 1, 2, 3};
  // Applies a filter the way an encoder does, so that the reader has to undo it. Neighbours come
  // from the unfiltered image, and those beyond the left or top edge count as 0.
  auto filtered = [&](uint8_t type, int y) {
    Bytes row = {type};
    for (int i = 0; i < 6; ++i) {
      const int x = image[y * 6 + i];
      // The left neighbour is three bytes back, the same channel of the previous pixel, not the
      // previous byte.
      const int left = i >= 3 ? image[y * 6 + i - 3] : 0;
      const int above = y > 0 ? image[(y - 1) * 6 + i] : 0;
      const int corner = y > 0 && i >= 3 ? image[(y - 1) * 6 + i - 3] : 0;
      const int prediction = type == 1 ? left : type == 2 ? above : type == 3 ? (left + above) / 2
                           : type == 4 ? paeth_predictor(left, above, corner) : 0;
      // The difference wraps modulo 256. With Up in the last row, 0 - 35 is stored as 221, and the
      // reader's 221 + 35 wraps back to 0.
      row.push_back(static_cast<uint8_t>(x - prediction));
    }
    return row;
  };
  for (uint8_t type = 0; type <= 4; ++type) {
    // The first row has the same filter as the others, which also covers Up, Average and Paeth
    // with nothing above them.
    const Bytes rows = module_test::cat({filtered(type, 0), filtered(type, 1), filtered(type, 2)});
    const Decoded d = read_bytes(png_file(ihdr(2, 3, 8, 2), rows));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, image) << "filter " << int(type);
  }
}

// The arguments are left, above and upper left, and p is left + above - upper left. The neighbour
// nearest to p wins. The filter test builds its Paeth rows with this same function, so these fixed
// values check it independently.
TEST(PngPaeth, TiesPreferLeftThenAbove) {
  EXPECT_EQ(paeth_predictor(10, 10, 10), 10);
  EXPECT_EQ(paeth_predictor(20, 10, 10), 20);   // p = 20: left exact
  EXPECT_EQ(paeth_predictor(10, 20, 10), 20);   // p = 20: above exact
  EXPECT_EQ(paeth_predictor(10, 20, 20), 10);   // p = 10
  EXPECT_EQ(paeth_predictor(0, 100, 50), 50);   // p = 50: upper left exact
  EXPECT_EQ(paeth_predictor(5, 9, 7), 7);       // p = 7: distances 2, 2, 0
  EXPECT_EQ(paeth_predictor(8, 4, 6), 6);       // p = 6: distances 2, 2, 0
  EXPECT_EQ(paeth_predictor(6, 4, 6), 4);       // p = 4: distances 2, 0, 2
}

TEST(PngCrc, MatchesZlib) {
  const Bytes data = pattern_bytes(10000, 3);
  EXPECT_EQ(png_crc(data.data(), static_cast<int64_t>(data.size())), crc32(0, data.data(), static_cast<uInt>(data.size())));
  // The u16 and u32 forms work on the raw register: the caller starts it at all ones and inverts
  // it at the end, while png_crc returns a finished value. Both take their bytes from the high
  // end, giving 49 48 44 52 4E 47 as in the array below.
  const uint32_t viaU32 = ~png_crc_u32(png_crc_u16(0xFFFFFFFFu, 0x4948), 0x44524E47);
  const Bytes bytes = {0x49, 0x48, 0x44, 0x52, 0x4E, 0x47};
  EXPECT_EQ(viaU32, crc32(0, bytes.data(), 6));
}

// ---- Through the program -------------------------------------------------------

class PngReadProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pnmtopng");
    // The fixed seed makes the same noise each time. Noise compresses badly, which leaves plenty
    // of image data to damage.
    write_text(dir_.file("make.sh"), "pgmnoise -randomseed=3 300 200 | pnmtopng -force > " + png_ + "\n");
    ASSERT_EQ(run("sh " + dir_.file("make.sh") + " 2>/dev/null"), 0);
  }
  // Overwrites the fixture's PNG with the given bytes and runs the program on it. Returns its exit
  // status, with standard error in `errors`; a test that needs the good file must read it first.
  int convert(const Bytes& file, std::string* errors) {
    write_file(png_, file);
    const std::string log = dir_.file("log");
    const int status = run(std::string(KORVOS2_BIN) + " -o -k " + png_ + " " + dir_.file("out.pnm") + " >/dev/null 2>" + log);
    const Bytes text = read_file(log);
    *errors = std::string(text.begin(), text.end());
    return status;
  }
  ScratchDir dir_;
  std::string png_ = dir_.file("in.png");
};

TEST_F(PngReadProgram, FlippedIdatByteEndsTheRunWithTheCrcMessage) {
  Bytes file = read_file(png_);
  size_t at = 8;
  for (const Chunk& c : chunks_of(file)) {
    if (c.type == "IDAT") {
      file[at + 8 + c.data.size() - 30] ^= 0x40;  // late in the data, past the first rows
      break;
    }
    at += 12 + c.data.size();
  }
  std::string errors;
  EXPECT_EQ(convert(file, &errors), 255);
  EXPECT_NE(errors.find("Bad CRC value in IDAT chunk"), std::string::npos) << errors;
}

TEST_F(PngReadProgram, TruncatedFileEndsWithAnError) {
  const Bytes whole = read_file(png_);
  // Half the file ends in the image data. 40 bytes are the signature and IHDR (33) plus 7 of the
  // next chunk's 8-byte head. Dropping 13 removes IEND and the last CRC byte of the chunk before
  // it.
  for (size_t keep : {whole.size() / 2, size_t(40), whole.size() - 13}) {
    std::string errors;
    EXPECT_EQ(convert(Bytes(whole.begin(), whole.begin() + keep), &errors), 255) << keep;
    EXPECT_NE(errors.find("PNG"), std::string::npos) << keep << ": " << errors;
  }
}

// A batch of damaged files under error tolerance: each is read as far as it
// goes and listed; built with KORVOS2_SANITIZE, a reader or writer state
// left unfreed ends the run with LeakSanitizer's status instead.
TEST_F(PngReadProgram, ABatchOfDamagedFilesIsListedAndLeavesNothingAllocated) {
  const Bytes whole = read_file(png_);
  Bytes flipped = whole;
  flipped[whole.size() / 2] ^= 0x5A;
  std::filesystem::create_directories(dir_.file("bad"));
  std::filesystem::create_directories(dir_.file("out"));
  write_file(dir_.file("bad/cut.png"), Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  // 30 bytes end after the first CRC byte of IHDR, so not even the header is complete.
  write_file(dir_.file("bad/header.png"), Bytes(whole.begin(), whole.begin() + 30));
  write_file(dir_.file("bad/flipped.png"), flipped);
  for (const char* output : {"-k", "---n"}) {
    SCOPED_TRACE(output);
    // Run from inside the scratch directory, so that the listing shows the relative names searched
    // for below. The quotes keep the shell from expanding the pattern, which leaves that to the
    // program.
    const int status = run("cd " + dir_.file("") + " && " KORVOS2_BIN " -Q -o --W --W " + output +
                           " 'bad/*.png' out/ > listing 2>/dev/null");
    EXPECT_EQ(status, 1);
    const std::string listing = read_text(dir_.file("listing"));
    for (const char* name : {"bad/cut.png", "bad/header.png", "bad/flipped.png"})
      EXPECT_NE(listing.find(name), std::string::npos) << name;
  }
}

// An Adam7 file of zero rows: a few hundred kilobytes that stand for an
// image of width x height, compressed pass row by pass row.
Bytes interlaced_blank_png(uint32_t width, uint32_t height, uint8_t depth, uint8_t type) {
  const int channels = type == 2 ? 3 : type == 6 ? 4 : type == 4 ? 2 : 1;
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  Bytes data, piece(1 << 16);
  // Feeds one piece of input to the shared stream. A full output buffer means deflate may have
  // more to give, so it is called again until space is left over; the unused tail of the buffer is
  // not copied.
  const auto put = [&](const Bytes& input, int flush) {
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, flush);
      data.insert(data.end(), piece.begin(), piece.end() - z.avail_out);
    } while (z.avail_out == 0);
  };
  const struct {
    uint32_t row, column, rowStep, columnStep;
  } passes[] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
  for (const auto& p : passes) {
    // Counts the columns of the pass, rounded up: for the pass starting at column 4 with step 8,
    // width 5 gives (1 + 7) / 8 = 1 and width 4 gives 0.
    const uint64_t w = width > p.column ? (width - p.column + p.columnStep - 1) / p.columnStep : 0;
    const uint64_t h = height > p.row ? (height - p.row + p.rowStep - 1) / p.rowStep : 0;
    // A pass without columns has no rows in the stream, not even their filter bytes.
    if (w == 0) continue;
    const Bytes rows(size_t(1 + (w * channels * depth + 7) / 8) * 64, 0);  // 64 rows, filter byte 0 each
    // The last block is shortened to the rows that remain: 5000 rows are 78 blocks of 64 and one
    // of 8.
    for (uint64_t y = 0; y < h; y += 64) put(Bytes(rows.begin(), rows.begin() + long(rows.size() / 64 * std::min<uint64_t>(64, h - y))), Z_NO_FLUSH);
  }
  // The passes form a single zlib stream, so it is finished once, after the last of them.
  put({}, Z_FINISH);
  deflateEnd(&z);
  return module_test::cat({signature(), ihdr(width, height, depth, type, 1), chunk("IDAT", data), chunk("IEND", {})});
}

// The program on `file`, with the most memory it held (in bytes) and what
// it said.
struct Peak {
  int status = -1;
  int64_t bytes = 0;
  std::string errors;
};

Peak run_measured(const std::string& arguments, const std::string& log) {
  Peak peak;
  const pid_t child = fork();
  if (child == 0) {
    // With exec the program takes the shell's place, so the process waited for, and measured, is
    // the program itself.
    execl("/bin/sh", "sh", "-c", ("exec " KORVOS2_BIN " " + arguments + " >/dev/null 2>" + log).c_str(), nullptr);
    // Reached if the shell cannot be started. _exit keeps the child from running on through the
    // test program's own code and exit handlers.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, where getrusage would give the largest of all
  // children so far. A failed fork or a death by signal leaves the status at -1.
  if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) peak.status = WEXITSTATUS(status);
  // Linux gives ru_maxrss in kilobytes.
  peak.bytes = int64_t{usage.ru_maxrss} * 1024;
  peak.errors = read_text(log);
  return peak;
}

// 40000 x 40000 one-bit pixels are 200 MB at their own depth (1.6 GB at a
// byte a pixel); 16-bit RGBA of 12000 x 12000 needs more than the cap on a
// whole image and is refused before its data is read (so any bytes of the
// size the data would have do).
TEST(PngBomb, InterlacedImagesAreHeldAtTheirDepthOrRefused) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' shadow memory makes a peak of its own";
#endif
  ScratchDir dir;
  write_file(dir.file("bilevel.png"), interlaced_blank_png(40000, 40000, 1, 0));
  EXPECT_LT(read_file(dir.file("bilevel.png")).size(), 1000000u);
  const Peak bilevel = run_measured("-Q -o -x " + dir.file("bilevel.png"), dir.file("log"));
  const bool refused = bilevel.status == 255 && bilevel.errors.find("Out of memory reading PNG") != std::string::npos;
  // Either outcome will do, a finished conversion or a clean refusal for lack of memory; a crash
  // leaves status -1 and fails.
  EXPECT_TRUE(bilevel.status == 0 || refused) << bilevel.status << ": " << bilevel.errors;
  // 300 << 20 is about 315 million bytes: room for the 200 million of packed pixels, but far below
  // the 1.6 billion of a byte a pixel.
  EXPECT_LT(bilevel.bytes, int64_t{300} << 20);

  write_file(dir.file("wide.png"),
             module_test::cat({signature(), ihdr(12000, 12000, 16, 6, 1), chunk("IDAT", Bytes(1200000, 0x55)), chunk("IEND", {})}));
  const Peak wide = run_measured("-Q -o -x " + dir.file("wide.png"), dir.file("log"));
  EXPECT_EQ(wide.status, 255);
  EXPECT_NE(wide.errors.find("Out of memory reading PNG file"), std::string::npos) << wide.errors;
  // The pixels would take 12000 * 12000 * 8 = 1,152,000,000 bytes, so a peak under about 105
  // million shows that the refusal came before such a buffer was filled.
  EXPECT_LT(wide.bytes, int64_t{100} << 20);
}

}  // namespace
