// Utah RLE: the reader against files pnmtorle writes, the writer through
// rletopnm and ImageMagick, and hand-built files and golden bytes where no
// outside tool reads the layout (grey maps, skip-lines, gamma comments).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/special/utah.h"
#include "legacy_test_support.h"

using namespace legacy_test;

namespace {

// Pushes one repeatable 37 by 9 picture, and small files assembled by hand, through the Utah RLE
// module and the command-line program. The fixture writes the picture to a scratch directory
// before each of its tests, and helpers derive the expected grey, RGB and alpha bytes from the
// same generator. The format stores the bottom row first, so raw pixel buffers from the reader
// come out upside down, while rgb_of gives them top row first for comparison. Hand-built input
// goes from UtahFile through bytes() to a file and then to read_image. Direct writing needs open,
// rows and close in that order.
constexpr int kWidth = 37, kHeight = 9;

// Runs, noise and every eleventh pixel black (transparent in pnmtorle's
// alpha channel).
Bytes source_rgb() {
  Bytes rgb;
  uint32_t state = 7;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    state = state * 1103515245u + 12345u;
    const bool run = (i / 7) % 2 != 0;
    // Block 1, pixels 7 to 13, is a run of (1, 41, 81). Noise takes each channel from a different
    // shift of the state, 8, 13 and 18.
    for (int c = 0; c < 3; ++c) rgb.push_back(run ? uint8_t(40 * c + i / 7) : uint8_t(state >> (8 + 5 * c)));
    // Swaps the pixel just added for black, leaving the total at three bytes a pixel. Pixel 11
    // lies in the run of block 1, so a run can also be broken.
    if (i % 11 == 0) rgb.resize(rgb.size() - 3, 0), rgb.insert(rgb.end(), 3, 0);
  }
  return rgb;
}

// Takes the green sample as the grey level instead of a weighted sum, so the expected values
// involve no rounding.
Bytes grey_of(const Bytes& rgb) {
  Bytes grey;
  for (size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i + 1]);
  return grey;
}

// Repeats each grey level three times, the form in which rgb_of returns a picture read through a
// grey palette.
Bytes spread_grey(const Bytes& grey) {
  Bytes rgb;
  for (uint8_t v : grey) rgb.insert(rgb.end(), 3, v);
  return rgb;
}

// The size in the header is fixed at kWidth by kHeight, so the caller must pass 333 samples for P5
// and 999 for P6.
Bytes pnm_file(const char* magic, const Bytes& samples) {
  const std::string head = std::string(magic) + "\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  return Bytes(head.begin(), head.end()) + samples;
}

class UtahRle : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    write_file(dir.file("in.ppm"), pnm_file("P6", source_rgb()));
    write_file(dir.file("in.pgm"), pnm_file("P5", grey_of(source_rgb())));
  }
  std::string path(const std::string& name) const { return dir.file(name); }
  // Must stay ahead of korvos2: members are built in the order of declaration, and the runner is
  // constructed from this directory.
  ScratchDir dir;
  ProgramRun korvos2{dir};
};

// ---- Reading files of pnmtorle ------------------------------------------

TEST_F(UtahRle, ReadsWhatPnmtorleWritesPixelExact) {
  REQUIRE_TOOLS("pnmtorle");
  // A colour count of -24 stands for true colour with three bytes a pixel, and 256 for indexes
  // into a palette.
  struct Case {
    const char* command;
    int32_t colours;
    int32_t hasAlpha;
    Bytes expected;
  };
  const Case cases[] = {
      {"pnmtorle in.ppm", -24, 0, source_rgb()},
      {"pnmtorle in.pgm", 256, 0, spread_grey(grey_of(source_rgb()))},
      {"pnmtorle -alpha in.ppm", -24, 1, source_rgb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The command changes into the scratch directory first because the table names its input files
    // without a path.
    ASSERT_EQ(run("cd " + dir.path() + " && " + c.command + " > in.rle 2>/dev/null"), 0);
    ASSERT_TRUE(utah_identify(path("in.rle").c_str()));
    const Image d = read_image(utahModule, path("in.rle"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.hasAlpha, c.hasAlpha);
    // Rows arrive from the bottom up, so they are reported as interlaced and each carries its
    // position. For nine rows the first position is 8.
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(d.positions.front(), kHeight - 1) << "the first scan line is the bottom row";
    EXPECT_TRUE(rgb_of(d) == c.expected);
    // The buffer still holds the 0xA5 filler, so hasAlpha can report the channel while the
    // caller's alpha memory stays untouched.
    EXPECT_EQ(d.alpha, Bytes(d.alpha.size(), 0xA5)) << "alpha delivered without being asked for";
  }
}

TEST_F(UtahRle, AlphaOfAPnmtorleFileReachesThePngOnlyWithI) {
  REQUIRE_TOOLS("pnmtorle", "pngtopam");
  ASSERT_EQ(run("cd " + dir.path() + " && pnmtorle -alpha in.ppm > in.rle 2>/dev/null"), 0);
  Bytes expected;
  const Bytes rgb = source_rgb();
  // The | operators bind before the ?, so a pixel is opaque as soon as one of its samples is not
  // zero and transparent when it is pure black.
  for (size_t i = 0; i < rgb.size(); i += 3) expected.push_back(rgb[i] | rgb[i + 1] | rgb[i + 2] ? 255 : 0);
  for (const bool withI : {true, false}) {
    SCOPED_TRACE(withI ? "with -I" : "without -I");
    ASSERT_EQ(korvos2(std::string(withI ? "-I " : "") + "-o ---n in.rle out.png").status, 0);
    ASSERT_EQ(run("pngtopam -alpha " + path("out.png") + " > " + path("alpha.pgm") + " 2>/dev/null"), 0);
    const test_support::Pnm alpha = test_support::parse_pnm(read_file(path("alpha.pgm")));
    ASSERT_TRUE(alpha.ok);
    // Without -I the alpha extracted from the PNG must be 255 throughout, even though the source
    // file holds transparent pixels.
    EXPECT_TRUE(test_support::pnm_bytes(alpha) == (withI ? expected : Bytes(expected.size(), 255)));
  }
}

// ---- Writing, read by the outside tools ----------------------------------

TEST_F(UtahRle, TrueColourOutputReadsBackThroughRletopnmAndImageMagick) {
  REQUIRE_TOOLS("rletopnm", kImageMagick, "/usr/bin/compare");
  ASSERT_EQ(korvos2("-o --u in.ppm out.rle").status, 0);
  EXPECT_EQ(rgb_of_pnm(read_file(path("in.ppm"))).rgb, rgb_from_command("rletopnm " + path("out.rle"), path("r.ppm")).rgb);
  EXPECT_TRUE(test_support::magick_rgb(path("out.rle"), path("m.ppm")).rgb == source_rgb());
  const std::string metric = path("metric.txt");
  // compare prints its count of differing pixels to stderr, hence the redirection into a file. The
  // text is what gets checked, so a picture that differs shows up as a number other than 0.
  run("/usr/bin/compare -metric AE " + path("out.rle") + " " + path("in.ppm") + " null: 2>" + metric);
  EXPECT_EQ(read_text(metric), "0");
}

TEST_F(UtahRle, ColourPalettedOutputHasThreeMapPlanesThatRletopnmApplies) {
  REQUIRE_TOOLS("rletopnm");
  ASSERT_EQ(korvos2("-o -c 16 --u in.ppm p.rle").status, 0);
  // Reduces the same input to 16 colours again, this time as a PPM, to get the reference. The
  // comparison relies on both runs choosing the same colours.
  ASSERT_EQ(korvos2("-o -c 16 -k in.ppm p.ppm").status, 0);
  const Bytes file = read_file(path("p.rle"));
  // Guards the fixed header offsets read below: byte 11 holds the colour planes and byte 13 the
  // map planes.
  ASSERT_GT(file.size(), 15u);
  EXPECT_EQ(file[11], 1) << "one colour plane";
  EXPECT_EQ(file[13], 3) << "three map planes";
  const RgbImage expected = rgb_of_pnm(read_file(path("p.ppm")));
  ASSERT_TRUE(expected.ok);
  EXPECT_TRUE(rgb_from_command("rletopnm " + path("p.rle"), path("r.ppm")).rgb == expected.rgb);
}

TEST_F(UtahRle, AlphaIsWrittenOnlyWithIAndRletopnmSeparatesIt) {
  REQUIRE_TOOLS("rletopnm", kImageMagick);
  const std::string im = kImageMagick;
  // The alpha is a diagonal ramp, (column + row) / 46, starting at 0 in the top left corner. It
  // has many levels, so a writer that kept just opaque and transparent would fail.
  ASSERT_EQ(run(im + " " + path("in.ppm") + " -alpha on -channel A -fx '(i+j)/(w+h)' +channel png32:" +
                path("in.png")),
            0);
  ASSERT_EQ(run(im + " " + path("in.png") + " -alpha extract -depth 8 gray:" + path("expected.gray")), 0);
  ASSERT_EQ(korvos2("-o -I --u in.png a.rle").status, 0);
  // 0x0D is the 0x09 expected without -I plus 0x04, the alpha flag.
  EXPECT_EQ(read_file(path("a.rle"))[10], 0x0D);
  ASSERT_EQ(run("rletopnm --alphaout=" + path("alpha.pgm") + " " + path("a.rle") + " > " + path("rgb.ppm") +
                " 2>/dev/null"),
            0);
  EXPECT_TRUE(test_support::pnm_bytes(test_support::parse_pnm(read_file(path("alpha.pgm")))) ==
              read_file(path("expected.gray")));
  // The colours must survive under transparent pixels too, so the writer may not blank or blend
  // them.
  EXPECT_TRUE(rgb_of_pnm(read_file(path("rgb.ppm"))).rgb == source_rgb());

  ASSERT_EQ(korvos2("-o --u in.png plain.rle").status, 0);
  EXPECT_EQ(read_file(path("plain.rle"))[10], 0x09) << "no alpha flag without -I";
}

// ---- The layout, byte for byte -------------------------------------------

Bytes encoded(const Bytes& row) {
  FILE* stream = std::tmpfile();
  EXPECT_EQ(utah_encode_row(stream, row.data(), int32_t(row.size())), 0);
  Bytes out(size_t(std::ftell(stream)));
  std::rewind(stream);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), stream), out.size());
  std::fclose(stream);
  return out;
}

TEST(UtahRleCoder, RowsCodeAsByteAndRunData) {
  Bytes distinct300;
  // Neighbours differ by 7 modulo 256, so the row contains no run and has to come out as one piece
  // of byte data.
  for (int i = 0; i < 300; ++i) distinct300.push_back(uint8_t(i * 7));
  struct Case {
    const char* what;
    Bytes row, code;
  };
  // Opcode 5 is byte data and 6 run data, with the count stored less one, so four equal bytes give
  // 6, 3. Adding 0x40 selects the long form with a 16-bit count, low byte first: 300 is stored as
  // 299 = 0x012B, hence 0x2B, 0x01. An odd number of data bytes is followed by a zero pad, which
  // the count leaves out.
  const Case cases[] = {
      {"width 1: one byte and a pad", {9}, {0x05, 0x00, 9, 0}},
      {"a run of 4 is run data", {7, 7, 7, 7}, {0x06, 0x03, 7, 0}},
      {"a run of 3 stays in the byte data", {7, 7, 7, 9}, {0x05, 0x03, 7, 7, 7, 9}},
      {"byte data, a run, byte data",
       {1, 2, 7, 7, 7, 7, 3},
       {0x05, 0x01, 1, 2, 0x06, 0x03, 7, 0, 0x05, 0x00, 3, 0}},
      {"300 equal bytes in the long form", Bytes(300, 5), {0x46, 0x00, 0x2B, 0x01, 5, 0}},
      {"300 bytes of data in the long form", distinct300, Bytes{0x45, 0x00, 0x2B, 0x01} + distinct300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encoded(c.row), c.code);
  }
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end() + 1); }  // with its NUL

TEST_F(UtahRle, TrueColourFileLayoutWithTheCommentsAndTheirPad) {
  // Fixes the clock the writer puts in its HISTORY comment; otherwise the expected bytes would
  // change from run to run.
  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "0");
  const Bytes history = text_bytes("HISTORY=Image Korvane v1.9.1 on Thu Jan  1 00:00:00 1970\n");
  // For each channel: select it with opcode 2, then give two bytes of data. The closing 1, 1 moves
  // on one line.
  const Bytes scanLine = {2, 0, 5, 1, 10, 10, 2, 1, 5, 1, 20, 20, 2, 2, 5, 1, 30, 30, 1, 1};
  struct Case {
    int32_t gamma;
    Bytes comments;  // with the pad byte after an odd count
    uint32_t count;
  };
  // HISTORY takes 58 bytes with its NUL, an even number, so no pad follows. The gamma text adds
  // 19, making 77, and then a pad byte follows that the stored count does not include. Gamma is
  // held in hundredths, so 220 becomes 2.20, and 0 writes no gamma comment.
  const Case cases[] = {
      {0, history, 58},
      {220, text_bytes("display_gamma=2.20") + history + Bytes{0}, 77},
  };
  const Bytes pixels = {10, 20, 30, 10, 20, 30};
  Bytes palette(768, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    const std::string name = path("g.rle");
    OpenWriteArgs args = write_args(name, 2, 1, -24, palette.data());
    args.gamma = c.gamma;
    ASSERT_EQ(utah_open_write(args), 1);
    ASSERT_EQ(utah_write_rows(pixels.data(), nullptr, 0, 2, 1, 2), 1);
    ASSERT_EQ(utah_close_write(), 1);
    // Three background bytes end the header at 18, where the comment length starts.
    const Bytes expected = Bytes{0x52, 0xCC, 0, 0, 0, 0, 2, 0, 1, 0, 0x09, 3, 8, 0, 8, 0, 0, 0} + le16(c.count) +
                           c.comments + scanLine + Bytes{7, 0};
    EXPECT_EQ(read_file(name), expected);
  }
}

TEST_F(UtahRle, PalettedOutputWritesOneGreyOrThreeColourMapPlanesAndReadsBack) {
  struct Case {
    const char* what;
    Bytes palette;
    int mapPlanes;
  };
  const Case cases[] = {
      {"grey", {0, 0, 0, 128, 128, 128, 255, 255, 255}, 1},
      {"colour", {255, 0, 0, 0, 255, 0, 7, 9, 200}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRequest request{3, 2, 3, c.palette, {0, 1, 2, 2, 1, 0}, {}, 0};
    ASSERT_EQ(write_all(utahModule, path("p.rle"), request), 1);
    const Bytes file = read_file(path("p.rle"));
    // Makes sure the complete map is present before the loops index into it.
    ASSERT_GT(file.size(), size_t(16 + 512 * c.mapPlanes));
    EXPECT_EQ(file[11], 1);
    EXPECT_EQ(file[13], c.mapPlanes);
    for (int plane = 0; plane < c.mapPlanes; ++plane) {
      for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 stretches 8 bits to the full 16: 128 becomes 0x8080 and 255 becomes
        // 0xFFFF. The map has 256 entries whatever the palette size, and those beyond the three in
        // use are zero.
        const int value = i < 3 ? c.palette[size_t(3 * i + plane)] * 257 : 0;
        // The map starts at 16, after 15 header bytes and one background byte. Each plane takes
        // 512 bytes, so entry 2 of plane 1 is at 16 + 512 + 4 = 532.
        const size_t at = 16 + size_t(plane * 512 + 2 * i);
        ASSERT_EQ(file[at] | file[at + 1] << 8, value) << "plane " << plane << " entry " << i;
      }
    }
    const Image back = read_image(utahModule, path("p.rle"));
    ASSERT_EQ(back.result, 1) << back.message;
    EXPECT_EQ(back.colours, 256);
    EXPECT_EQ(Bytes(back.palette, back.palette + 9), c.palette);
    EXPECT_EQ(back.pixels, (Bytes{2, 1, 0, 0, 1, 2})) << "the first row written is the bottom row";
  }
}

// ---- Hand-built files -------------------------------------------------------

struct UtahFile {
  int width = 2, height = 1, flags = 0, planes = 1, pixelBits = 8, mapPlanes = 0, mapLength = 8;
  Bytes background = {0};
  Bytes map;         // mapPlanes x 256 entries of 16 bits
  Bytes comments;    // the strings, with their NULs
  Bytes opcodes;

  Bytes bytes() const {
    Bytes out = Bytes{0x52, 0xCC, 0, 0, 0, 0} + le16(uint32_t(width)) + le16(uint32_t(height)) +
                Bytes{uint8_t(flags | (comments.empty() ? 0 : 0x08)), uint8_t(planes), uint8_t(pixelBits),
                      uint8_t(mapPlanes), uint8_t(mapLength)} +
                background + map;
    if (!comments.empty()) {
      // The length is stored before padding, so the reader has to work out the extra byte after an
      // odd length for itself.
      out = out + le16(uint32_t(comments.size())) + comments;
      if (comments.size() % 2) out.push_back(0);
    }
    return out + opcodes;
  }
};

// A map plane whose entry i holds f(i) in its high byte.
template <typename F>
Bytes map_plane(F f) {
  Bytes plane;
  // The low byte is a constant 0x11, so a reader that used the wrong half of the entry would
  // return 17 for every index.
  for (int i = 0; i < 256; ++i) plane = plane + Bytes{0x11, uint8_t(f(i))};
  return plane;
}

struct ReadCase {
  const char* what;
  UtahFile file;
  int32_t colours;
  Bytes rgb;  // top row first
  int32_t gamma = 0;
};

// Builds one file for each rule of the reader. Expected pixels are given as RGB from the top row
// down, although the opcodes fill the picture from the bottom.
std::vector<ReadCase> read_cases() {
  const auto inverse = [](int i) { return 255 - i; };
  const auto half = [](int i) { return i / 2; };
  const auto plus = [](int i) { return (i + 100) % 256; };
  const Bytes twoBytes = {2, 0, 5, 1, 10, 200};  // set colour 0, byte data 10, 200
  std::vector<ReadCase> cases;
  {
    ReadCase c{"one map plane gives a grey palette", {}, 256, {245, 245, 245, 55, 55, 55}};
    c.file.mapPlanes = 1;
    c.file.map = map_plane(inverse);
    c.file.opcodes = twoBytes + Bytes{7, 0};
    cases.push_back(c);
  }
  {
    // Index 10 maps to 245, 5 and 110, and index 200 to 55, 100 and 300 - 256 = 44, so swapped
    // planes would be noticed.
    ReadCase c{"three map planes give a colour palette", {}, 256, {245, 5, 110, 55, 100, 44}};
    c.file.mapPlanes = 3;
    c.file.map = map_plane(inverse) + map_plane(half) + map_plane(plus);
    c.file.opcodes = twoBytes + Bytes{7, 0};
    cases.push_back(c);
  }
  {
    // The single map is applied to each channel separately and the result is true colour: samples
    // 10, 20, 30 become 245, 235, 225.
    ReadCase c{"one map plane maps all three colour planes", {}, -24, {245, 235, 225, 55, 45, 35}};
    c.file.planes = 3;
    c.file.background = {0, 0, 0};
    c.file.mapPlanes = 1;
    c.file.map = map_plane(inverse);
    c.file.opcodes = Bytes{2, 0, 5, 1, 10, 200, 2, 1, 5, 1, 20, 210, 2, 2, 5, 1, 30, 220, 7, 0};
    cases.push_back(c);
  }
  {
    ReadCase c{"skip-lines 5 then the end: every row background", {}, 256, Bytes(3 * 2 * 10, 7)};
    c.file.height = 10;
    c.file.background = {7};
    // Five rows are skipped and the image then ends, which leaves the remaining five without
    // opcodes. Both groups must show the background value 7.
    c.file.opcodes = {1, 5, 7, 0};
    cases.push_back(c);
  }
  {
    ReadCase c{"a background cleared by flag 0x02, rows past the data", {}, 256, {0, 0, 0, 0, 0, 0, 10, 10, 10, 200, 200, 200}};
    c.file.height = 2;
    c.file.flags = 0x02;
    c.file.background = {99};  // a filler byte only
    // The data fills the bottom row and then stops. The top row must be 0 and not 99, because flag
    // 0x02 says there is no background colour.
    c.file.opcodes = twoBytes + Bytes{1, 1};  // no end-of-image opcode
    cases.push_back(c);
  }
  // An image gamma is inverted, so 0.5 gives 1 / 0.5 = 2.00, stored as 200, while a display gamma
  // is taken as it is. Zero and negative values leave the gamma at 0.
  for (const auto& [text, gamma] : std::vector<std::pair<std::string, int32_t>>{
           {"image_gamma=0.5", 200},
           {"display_gamma=1.8", 180},
           {"image_gamma=0", 0},
           {"display_gamma=-2", 0},
           {"display_gamma=2.2", 220},
       }) {
    ReadCase c{"gamma comment", {}, 256, {10, 10, 10, 200, 200, 200}, gamma};
    c.file.comments = text_bytes("HISTORY=x") + text_bytes(text);
    // Ends straight after complete byte data, with no end opcode, and must still be accepted.
    c.file.opcodes = twoBytes;
    cases.push_back(c);
  }
  {
    ReadCase c{"a gamma of 0 leaves the one before", {}, 256, {10, 10, 10, 200, 200, 200}, 220};
    c.file.comments = text_bytes("display_gamma=2.2") + text_bytes("image_gamma=0");
    c.file.opcodes = twoBytes;
    cases.push_back(c);
  }
  {
    ReadCase c{"data for a channel the image lacks is dropped", {}, 256, {10, 10, 10, 200, 200, 200}};
    // Channels 1 and 254 do not exist here, yet their data and pad bytes must be consumed, or the
    // reader would take 77 or 66 for an opcode.
    c.file.opcodes = twoBytes + Bytes{2, 1, 5, 1, 77, 77, 6, 3, 88, 0, 2, 254, 5, 0, 66, 0, 7, 0};
    cases.push_back(c);
  }
  {
    ReadCase c{"columns past the width are dropped", {}, 256, {10, 10, 10, 200, 200, 200}};
    // Five bytes are given for a row of two, followed by skips and runs up to the largest 16-bit
    // counts. The column moves far beyond the row, so the reader has to clip each write and keep
    // counting without overflow.
    c.file.opcodes = Bytes{2, 0, 5, 4, 10, 200, 1, 2, 3, 0, 3, 9, 6, 5, 42, 0, 0x43, 0, 0xFF, 0xFF, 0x46, 0,
                           0xFF, 0xFF, 43, 0, 7, 0};
    cases.push_back(c);
  }
  {
    ReadCase c{"skip-lines 0 ends only its own line", {}, 256, {5, 5, 5, 6, 6, 6, 3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}};
    c.file.height = 3;
    c.file.opcodes = {2, 0, 5, 1, 1, 2, 1, 0, 2, 0, 5, 1, 3, 4, 1, 1, 2, 0, 5, 1, 5, 6, 7, 0};
    cases.push_back(c);
  }
  return cases;
}

TEST_F(UtahRle, HandBuiltFilesReadAsTheirOpcodesSay) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.what);
    write_file(path("h.rle"), c.file.bytes());
    const Image d = read_image(utahModule, path("h.rle"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.gamma, c.gamma);
    EXPECT_EQ(rgb_of(d), c.rgb);
  }
}

TEST_F(UtahRle, AlphaDataGoesToTheAlphaRowOnlyWhenAskedFor) {
  UtahFile f;
  f.flags = 0x04;
  // Channel 255 is alpha. Selecting a channel returns to the left edge, which is why the 99 lands
  // on the first pixel although two bytes of colour came before it.
  f.opcodes = Bytes{2, 0, 5, 1, 10, 200, 2, 255, 6, 0, 99, 0, 7, 0};  // alpha 99 for the first pixel
  write_file(path("a.rle"), f.bytes());
  const Image with = read_image(utahModule, path("a.rle"), 1);
  ASSERT_EQ(with.result, 1) << with.message;
  EXPECT_EQ(with.hasAlpha, 1);
  EXPECT_EQ(with.alpha, (Bytes{99, 0})) << "pixels without alpha data are transparent";
  const Image without = read_image(utahModule, path("a.rle"), 0);
  ASSERT_EQ(without.result, 1) << without.message;
  // The file's alpha is still reported when the caller declines it, but the row buffer keeps its
  // filler.
  EXPECT_EQ(without.hasAlpha, 1);
  EXPECT_EQ(without.alpha, (Bytes{0xA5, 0xA5}));
  EXPECT_EQ(without.pixels, (Bytes{10, 200}));
}

TEST_F(UtahRle, BadHeadersAndDataAreRefusedWithTheirMessages) {
  // Starts from a valid file, applies one change and then drops `cut` bytes from the end, so each
  // case has a single cause for its refusal.
  const auto file = [](auto change, size_t cut = 0) {
    UtahFile f;
    f.opcodes = {2, 0, 5, 1, 10, 200, 7, 0};
    change(f);
    Bytes bytes = f.bytes();
    bytes.resize(bytes.size() - cut);
    return bytes;
  };
  const std::string readError = "Error reading Utah RLE file.";
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"7 bits a pixel", file([](UtahFile& f) { f.pixelBits = 7; }),
       "Error reading Utah RLE Header, pixelbits=7 (must be 8)\n"},
      {"a map of 2^7 entries", file([](UtahFile& f) { f.mapPlanes = 1, f.mapLength = 7; }),
       "Error reading Utah RLE Header, colour map pixelbits=7 (must be 8)\n"},
      {"two planes", file([](UtahFile& f) { f.planes = 2, f.background = {0, 0}; }),
       "Error reading Utah RLE Header, number of planes=2 (must be 1 or 3)\n"},
      {"two map planes", file([](UtahFile& f) { f.mapPlanes = 2, f.map = Bytes(1024, 0); }),
       "Error reading Utah RLE Header, number of palette planes=2 (must be 1 or 3)\n"},
      {"width 0", file([](UtahFile& f) { f.width = 0; }), readError},
      {"header cut", Bytes{0x52, 0xCC, 0, 0, 0, 0, 2, 0}, readError},
      {"comments cut", file([](UtahFile& f) { f.comments = Bytes(40, 'x'); }, 30), readError},
      {"opcode 4", file([](UtahFile& f) { f.opcodes = {4, 0}; }), readError},
      {"opcode 8", file([](UtahFile& f) { f.opcodes = {8, 0}; }), readError},
      {"byte data cut", file([](UtahFile& f) { f.opcodes = {2, 0, 5, 1, 10}; }), readError},
      {"run data cut", file([](UtahFile& f) { f.opcodes = {2, 0, 6, 1}; }), readError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("bad.rle"), c.bytes);
    const Image d = read_image(utahModule, path("bad.rle"));
    EXPECT_EQ(d.result, 0);
    // Compares just the beginning, so further text after the expected message does not fail the
    // test.
    EXPECT_EQ(d.message.substr(0, c.message.size()), c.message);
  }
}

TEST_F(UtahRle, ProgramRefusesABadFileLeavingNothing) {
  UtahFile f;
  f.planes = 2;
  f.background = {0, 0};
  write_file(path("bad.rle"), f.bytes());
  const ProgramRun::Outcome refused = korvos2("-o -k bad.rle out.pnm");
  EXPECT_EQ(refused.status, 255);
  EXPECT_NE(refused.errors.find("number of planes=2 (must be 1 or 3)"), std::string::npos) << refused.errors;
  // The refusal must leave neither an output file nor, by the next check, temporary files.
  EXPECT_FALSE(std::filesystem::exists(path("out.pnm")));
  EXPECT_EQ(korvos2.leftovers(), "");
}

TEST_F(UtahRle, WriterRefusesSidesBeyondItsSixteenBitFields) {
  Bytes palette(768, 0);
  const std::string message = message_of([&] {
    const std::string name = path("w.rle");
    // 65536 is the first width that does not fit in 16 bits; stored there it would wrap to 0.
    // Close is called even after the refused open and must not create the file.
    utah_open_write(write_args(name, 65536, 1, -24, palette.data()));
    utah_close_write();
  });
  EXPECT_EQ(message, "Utah RLE images are at most 65535 pixels wide and high.\n");
  EXPECT_FALSE(std::filesystem::exists(path("w.rle")));
}

}  // namespace
