// PCPaint/Pictor: no outside tool reads these files (ImageMagick's PIX is
// another format), so the writer is checked against the byte layout of its
// video modes, palettes, blocks and run coder, every writable mode is read
// back, and hand-built files drive the reader's palettes, planes, blocks
// and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/pictor.h"
#include "legacy_test_support.h"
#include "services.h"

using namespace legacy_test;

namespace {

// Drives the Pictor writer and reader from both ends: written files are compared byte for byte
// with expected layouts and read back, and files put together by hand test the reader alone. The
// fixture's write() selects an output type, which is shared state, and then writes a whole
// picture; TearDown puts type 18 back. Rows go to the writer bottom row first while the reader
// places them top row first, so round trips compare against flipped(). PictorFile and block()
// build the reader's input field by field, with sizes that a test may set wrong on purpose.
constexpr size_t kVgaHeader = 17 + 768 + 2;  // header, 256-entry palette, block count

class Pictor : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  void TearDown() override { pictor_set_output_type(18, nullptr); }
  std::string path(const std::string& name) const { return dir.file(name); }

  // Writes rows in the order given (the first is the file's bottom row).
  int write(int32_t type, int32_t width, int32_t height, const Bytes& palette, const Bytes& pixels,
            const std::string& name = "out.pic") {
    clear_pending_message();
    // The type must be set before the file is opened. A refused type returns here, before a file
    // is opened.
    if (!pictor_set_output_type(type, nullptr)) return 0;
    // The colour count follows from the palette length: 6 bytes make 2 colours.
    WriteRequest request{width, height, int32_t(palette.size() / 3), palette, pixels, {}, 0};
    return write_all(pictorModule, path(name), request);
  }
  Bytes written(const std::string& name = "out.pic") const { return read_file(path(name)); }

  ScratchDir dir;
};

// Rows in the other order: what a reader that places them gives back.
Bytes flipped(const Bytes& pixels, int32_t width) {
  Bytes out;
  // Testing and then decrementing lets the unsigned counter reach row 0 without wrapping below it.
  // Six pixels of width 3 give row 1, then row 0.
  for (size_t row = pixels.size() / size_t(width); row-- > 0;)
    out.insert(out.end(), pixels.begin() + long(row * size_t(width)), pixels.begin() + long((row + 1) * size_t(width)));
  return out;
}

// A range past the end gives an empty result, so a file that is too short fails the comparison
// instead of being read out of bounds.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
  return from + count <= bytes.size() ? Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count)) : Bytes{};
}

// ---- Writer: the layout -------------------------------------------------------

const Bytes kTwoColours = {1, 2, 3, 255, 254, 253};

TEST_F(Pictor, DefaultTypeWritesModeSWithARotatedVgaPaletteAndOneBlock) {
  ASSERT_EQ(write(18, 3, 2, kTwoColours, {0, 1, 1, 1, 1, 1}), 1);
  // Each component is rotated right by two bits: 1 becomes 0x40, 254 (11111110) becomes 0xBF. The
  // 254 entries without a colour stay zero.
  Bytes palette = {0x40, 0x80, 0xC0, 0xFF, 0xBF, 0x7F};
  palette.resize(768, 0);
  // Numbers are stored low byte first, so 0x00, 0x03 is the palette length 768. The block's size,
  // 9, counts its own 5-byte header and 4 bytes of code: a literal 0, then marker 1, length 5,
  // value 1.
  const Bytes expected = Bytes{0x34, 0x12, 3, 0, 2, 0, 0, 0, 0, 0, 0x08, 0xFF, 'S', 4, 0, 0x00, 0x03} + palette +
                         Bytes{1, 0} + Bytes{9, 0, 6, 0, 1} + Bytes{0, 1, 5, 1};
  EXPECT_EQ(written(), expected);
}

TEST_F(Pictor, HundredsChooseTheSixBitPaletteAndPlainData) {
  ASSERT_EQ(write(218, 3, 2, kTwoColours, {0, 1, 1, 1, 1, 1}), 1);
  // Six-bit components drop the two low bits: 1, 2 and 3 become 0, while 253 to 255 become 63. The
  // data is still run-coded under type 218.
  EXPECT_EQ(slice(written(), 17, 6), (Bytes{0, 0, 0, 63, 63, 63}));
  EXPECT_EQ(slice(written(), kVgaHeader, 9), (Bytes{9, 0, 6, 0, 1, 0, 1, 5, 1}));

  // Type 118 keeps the rotated 8-bit palette of type 18 but leaves the rows uncoded, so the six
  // pixels follow a block count of 0 directly.
  ASSERT_EQ(write(118, 3, 2, kTwoColours, {0, 1, 1, 1, 1, 1}), 1);
  EXPECT_EQ(slice(written(), 17, 6), (Bytes{0x40, 0x80, 0xC0, 0xFF, 0xBF, 0x7F}));
  EXPECT_EQ(slice(written(), kVgaHeader - 2, 8), (Bytes{0, 0, 0, 1, 1, 1, 1, 1})) << "block count 0, rows plain";
  EXPECT_EQ(written().size(), kVgaHeader + 6);
}

TEST_F(Pictor, TheRunCoderKeepsRunsOfTwoLiteralAndAlwaysCodesTheMarker) {
  Bytes palette(768);
  // Colours repeat here (entries 4 and 5 both have red 5), which does no harm because this test
  // compares indices and not colours.
  for (int i = 0; i < 256; ++i) palette[size_t(3 * i)] = uint8_t(i | 1);
  struct Case {
    const char* what;
    int32_t width, height;
    Bytes pixels, code;
  };
  const Case cases[] = {
      {"a single 1", 1, 1, {1}, {1, 1, 1}},
      {"two equal bytes", 2, 1, {5, 5}, {5, 5}},
      {"three equal bytes", 3, 1, {5, 5, 5}, {1, 3, 5}},
      {"two 1s", 2, 1, {1, 1}, {1, 2, 1}},
      {"a run from one row into the next", 2, 2, {4, 4, 4, 9}, {1, 3, 4, 9}},
      {"300 equal bytes: a 16-bit length", 300, 1, Bytes(300, 7), {1, 0, 0x2C, 0x01, 7}},
  };
  // A coded run costs three bytes, so two equal bytes stay literal and three become marker,
  // length, value. The marker value 1 cannot stand alone, so even a single 1 is coded as 1, 1, 1.
  // A length of 300 needs a zero byte followed by the length as a word, 0x2C, 0x01.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write(18, c.width, c.height, palette, c.pixels), 1);
    const Bytes file = written();
    // The size includes this 5-byte header, and the second word counts unpacked bytes: the
    // 300-pixel case has size 10 and count 0x012C. The slice below runs to the end of the file, so
    // extra bytes after the block fail too.
    const Bytes header = {uint8_t(5 + c.code.size()), 0, uint8_t(c.pixels.size()), uint8_t(c.pixels.size() >> 8), 1};
    EXPECT_EQ(slice(file, kVgaHeader, file.size() - kVgaHeader), header + c.code);
    const Image back = read_image(pictorModule, path("out.pic"));
    ASSERT_EQ(back.result, 1) << back.message;
    EXPECT_EQ(back.pixels, flipped(c.pixels, c.width));
  }
}

TEST_F(Pictor, FourPlaneModesWriteEachPlaneInItsOwnBlocksThroughTemporaryParts) {
  std::filesystem::create_directories(path("tmp"));
  // Temporary files go to a folder of their own, so whatever is listed there comes from this test.
  test_support::ScopedEnvironment tmp("TMP", path("tmp").c_str());
  // Each name is followed by a space, so counting spaces counts files, and an empty folder gives
  // an empty string.
  const auto names_in = [](const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
  };
  Bytes sixteen;
  // The components are multiples of 85, which two bits can hold. The 16-byte palette of mode G can
  // therefore return the same colours as the 48-byte one of mode Q.
  for (int i = 0; i < 16; ++i) sixteen = sixteen + Bytes{uint8_t(i & 4 ? 255 : 0), uint8_t(i & 2 ? 170 : 85), uint8_t(i & 1 ? 255 : 0)};
  // Plane p holds bit p of each pixel: 1, 2, 4 and 8 each set one plane.
  const Bytes pixels = {1, 2, 4, 8, 0, 0, 0, 0, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    int32_t type;
    char mode;
    Bytes paletteField;  // type and length
    size_t paletteBytes;
  };
  const Case cases[] = {{16, 'Q', {5, 0, 48, 0}, 48}, {6, 'G', {3, 0, 16, 0}, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(pictor_set_output_type(c.type, nullptr), 1);
    Bytes palette(768, 0);
    std::copy(sixteen.begin(), sixteen.end(), palette.begin());
    const std::string name = path("planes.pic");
    // The open, rows and close calls are made one by one here, not through write(), so that the
    // folder can be listed while the file is still open.
    OpenWriteArgs args = write_args(name, 10, 2, 16, palette.data());
    ASSERT_EQ(pictor_open_write(args), 1);
    const std::string parts = names_in(path("tmp"));
    EXPECT_EQ(std::count(parts.begin(), parts.end(), ' '), 3) << "planes 1 to 3 spool through temporary parts";
    ASSERT_EQ(pictor_write_rows(pixels.data(), nullptr, 0, 10, 2, 10), 1);
    ASSERT_EQ(pictor_close_write(), 1);
    // The close must remove the temporary parts once their planes are in the output.
    EXPECT_EQ(names_in(path("tmp")), "");

    const Bytes file = read_file(name);
    // 0x31 is the planes less one in the high four bits and one bit a pixel in the low four.
    EXPECT_EQ(slice(file, 10, 3), (Bytes{0x31, 0xFF, uint8_t(c.mode)}));
    EXPECT_EQ(slice(file, 13, 4), c.paletteField);
    const size_t data = 17 + c.paletteBytes;
    EXPECT_EQ(slice(file, data, 2), (Bytes{4, 0})) << "one block for each plane";
    Bytes expected;
    // Ten pixels take two bytes a row, so each plane has 4 bytes. In plane 0 pixel 0 sets 0x80 and
    // the two 15s at the end set 0xC0. The zero row is only two equal bytes, so it stays literal.
    for (uint8_t first : {0x80, 0x40, 0x20, 0x10}) expected = expected + Bytes{9, 0, 4, 0, 1, first, 0xC0, 0, 0};
    EXPECT_EQ(slice(file, data + 2, file.size() - data - 2), expected);

    const Image back = read_image(pictorModule, name);
    ASSERT_EQ(back.result, 1) << back.message;
    EXPECT_EQ(back.colours, 16);
    EXPECT_EQ(back.pixels, flipped(pixels, 10));
    EXPECT_EQ(Bytes(back.palette, back.palette + 48), sixteen);
  }
}

TEST_F(Pictor, BlocksHoldTenThousandBytesOfWholeRows) {
  Bytes palette(768, 7);
  // Three rows of 3000 bytes fit in 10000 and a fourth would not, so seven rows split into blocks
  // of 3, 3 and 1.
  ASSERT_EQ(write(18, 3000, 7, palette, Bytes(3000 * 7, 0)), 1);
  const Bytes file = written();
  ASSERT_EQ(slice(file, kVgaHeader - 2, 2), (Bytes{3, 0}));
  std::vector<int> unpacked;
  // The first word of a block is its full size, header included, so adding it leads to the next
  // block. The second word is the unpacked count collected here.
  for (size_t at = kVgaHeader; at + 5 <= file.size(); at += size_t(file[at] | file[at + 1] << 8))
    unpacked.push_back(file[at + 2] | file[at + 3] << 8);
  EXPECT_EQ(unpacked, (std::vector<int>{9000, 9000, 3000}));
  const Image back = read_image(pictorModule, path("out.pic"));
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(back.pixels, Bytes(3000 * 7, 0));
}

// ---- Writer: every mode it writes -------------------------------------------

TEST_F(Pictor, EveryWritableModeReadsBackPlainAndRunCoded) {
  struct Case {
    int32_t mode;
    int32_t colours;
    bool ega;  // the palette keeps two bits a component
    int32_t xres, yres;
  };
  const Case cases[] = {
      {3, 16, true, 72, 30},   {4, 2, false, 72, 53},   {6, 16, true, 72, 53},   {8, 16, false, 72, 53},
      {9, 16, true, 36, 30},   {11, 256, false, 36, 30}, {12, 16, false, 72, 72}, {14, 2, false, 72, 72},
      {15, 2, false, 90, 90},  {16, 16, false, 90, 90}, {17, 256, false, 72, 60}, {18, 256, false, 72, 72},
      {19, 256, false, 90, 90}, {20, 2, false, 115, 115}, {21, 16, false, 115, 115}, {22, 256, false, 40, 72},
      {23, 256, false, 115, 115},
  };
  // A width of 13 is no multiple of 8, so rows of one-bit pixels end inside a byte, as do those of
  // single four-bit planes.
  constexpr int32_t kW = 13, kH = 5;
  for (const Case& c : cases) {
    Bytes palette;
    for (int32_t i = 0; i < c.colours; ++i) {
      // Red steps with i % 4 and green with i / 4, which makes 16 different pairs from 0, 85, 170
      // and 255. Values in between would not survive the two-bit palette and the exact comparison
      // below would fail.
      if (c.ega)
        palette = palette + Bytes{uint8_t(85 * (i % 4)), uint8_t(85 * (i / 4 % 4)), uint8_t(i & 1 ? 170 : 255)};
      else
        palette = palette + Bytes{uint8_t(i * 37 + 1), uint8_t(255 - i), uint8_t(i * 3 + 2)};
    }
    Bytes pixels;
    for (int32_t i = 0; i < kW * kH; ++i) pixels.push_back(uint8_t((i * 7 + i / 5) % c.colours));
    // The plain number gives run-coded blocks and adding 100 gives uncoded rows, so each mode
    // takes both paths through the reader.
    for (const int32_t hundreds : {0, 100}) {
      SCOPED_TRACE("type " + std::to_string(c.mode + hundreds));
      ASSERT_EQ(write(c.mode + hundreds, kW, kH, palette, pixels), 1) << pendingText;
      const Image back = read_image(pictorModule, path("out.pic"));
      ASSERT_EQ(back.result, 1) << back.message;
      EXPECT_EQ(back.colours, c.colours);
      EXPECT_EQ(back.pixels, flipped(pixels, kW));
      // Only the entries that were written are compared: 6 bytes for two colours, 768 for 256.
      EXPECT_EQ(Bytes(back.palette, back.palette + palette.size()), palette);
      EXPECT_EQ(back.xres, c.xres);
      EXPECT_EQ(back.yres, c.yres);
      EXPECT_EQ(back.gamma, 220);
    }
  }
}

TEST_F(Pictor, RefusalsOfTheProgramKeepTheirTextsAndLeaveNoOutput) {
  ProgramRun korvos2(dir);
  std::string picture = "P6\n5 3\n255\n";
  // The reds are 0, 16, 32 up to 224, so all 15 pixels differ. That is more colours than mode 4
  // takes, which its refusal below relies on.
  for (int i = 0; i < 15; ++i) picture += {char(i * 16), char(i & 1 ? 255 : 0), char(200)};
  write_text(path("in.ppm"), picture);
  struct Case {
    std::string options;
    std::string message;
  };
  const std::string unknown = "unknown Grasp/Pictor video mode\n", cga = "I don't remember how CGA palettes work\n";
  const Case cases[] = {
      {"-8 -A 1", unknown},  {"-8 -A 7", unknown},   {"-8 -A 10", unknown}, {"-8 -A 13", unknown},
      {"-c 2 -A 0", cga},    {"-c 2 -A 2", cga},     {"-c 2 -A 5", cga},      {"-8 -A 24", unknown},
      {"-8 -A 199", unknown}, {"-A 18", "true colour Grasp/Pictor output not yet supported\n"},
      {"-8 -A 4", "too many colours for specified Grasp/Pictor video mode\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const ProgramRun::Outcome refused = korvos2(c.options + " in.ppm out.pic");
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.errors.find(c.message), std::string::npos) << refused.errors;
    // The cases share one output name, so each refusal must leave nothing behind for the next
    // check to hold.
    EXPECT_FALSE(std::filesystem::exists(path("out.pic")));
    EXPECT_EQ(korvos2.leftovers(), "");
  }
  // The same input succeeds with an accepted mode, which shows that the refusals came from the
  // options and not from the picture.
  EXPECT_EQ(korvos2("-8 -A 18 in.ppm out.pic").status, 0);
}

TEST_F(Pictor, FieldsTooSmallForTheImageAreRefused) {
  const std::string name = path("big.pic");
  Bytes palette(768, 9);
  // Isolated bytes 1 take three bytes each: a 40000-byte row codes to more
  // than a block's 16-bit size holds.
  Bytes row;
  // The row alternates 0 and 1. The 20000 ones take 60000 bytes and the zeros 20000, and 80000 is
  // beyond the 65535 a size word holds. A block has whole rows, so this row cannot be split.
  for (int i = 0; i < 40000; ++i) row.push_back(uint8_t(i & 1));
  std::string message = message_of([&] {
    pictor_set_output_type(18, nullptr);
    // Rows are sent only after a successful open, but the close below runs either way.
    if (pictor_open_write(write_args(name, 40000, 1, 2, palette.data())))
      pictor_write_rows(row.data(), nullptr, 0, 40000, 1, 40000);
    pictor_close_write();
  });
  // rfind with position 0 matches only at the start of the message, so text may follow the
  // expected words.
  EXPECT_EQ(message.rfind("PCPaint/Pictor block too large for its 16-bit size", 0), 0u) << message;
  EXPECT_FALSE(std::filesystem::exists(name));

  message = message_of([&] {
    pictor_set_output_type(16, nullptr);
    // A plane row of 40001 bits takes 5001 bytes, so two rows pass 10000 and each row gets its own
    // block. Four planes of 16384 rows make 65536 blocks, one more than the field holds.
    pictor_open_write(write_args(name, 40001, 16384, 16, palette.data()));
    pictor_close_write();
  });
  EXPECT_EQ(message.rfind("PCPaint/Pictor block count too large for its 16-bit field", 0), 0u) << message;
  EXPECT_FALSE(std::filesystem::exists(name));

  message = message_of([&] {
    // Type 118 writes no blocks, so the width is the only limit this case can meet.
    pictor_set_output_type(118, nullptr);
    pictor_open_write(write_args(name, 65536, 1, 2, palette.data()));
    pictor_close_write();
  });
  EXPECT_EQ(message, "PCPaint/Pictor images are at most 65535 pixels wide and high.\n");
}

// ---- Reader: hand-built files -------------------------------------------------

struct PictorFile {
  // The defaults describe a 4 by 2 picture of one 8-bit plane with a 48-byte palette and uncoded
  // data. A test changes only the fields it is about and supplies the data.
  int width = 4, height = 2, bits = 8, planes = 1;
  int modeFlag = 0xFF, mode = 'S';
  int paletteType = 5, paletteLength = 48;
  Bytes palette = Bytes(48, 0);
  int blocks = 0;
  Bytes data;

  // Layout bytes come from the fields as they stand: two planes of 4 bits give 0x14. The palette
  // length is written from its own field, not from the palette's size, so a test that resizes one
  // must set the other.
  Bytes bytes() const {
    return Bytes{0x34, 0x12} + le16(uint32_t(width)) + le16(uint32_t(height)) + Bytes{0, 0, 0, 0} +
           Bytes{uint8_t((planes - 1) * 16 + bits), uint8_t(modeFlag), uint8_t(mode)} + le16(uint32_t(paletteType)) +
           le16(uint32_t(paletteLength)) + palette + le16(uint32_t(blocks)) + data;
  }
};

// The size is computed from the packed bytes plus the 5-byte header, but the unpacked count is
// taken as given, so a test can declare a wrong one.
Bytes block(const Bytes& packed, int unpacked, uint8_t marker = 1) {
  return le16(uint32_t(5 + packed.size())) + le16(uint32_t(unpacked)) + Bytes{marker} + packed;
}

struct ReadCase {
  const char* what;
  PictorFile file;
  Bytes pixels;      // top row first
  Bytes palette;     // the first entries expected
};

std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> cases;
  Bytes vga16(48, 0);
  for (int i = 0; i < 48; ++i) vga16[size_t(i)] = uint8_t(i);  // all below 64: 6-bit values
  {
    // Each plane holds both rows. The bottom row has low nibbles 1 2 0 3 from 0x12, 0x03 and high
    // nibbles 3 2 0 1 from 0x32, 0x01, which join to 0x31, 0x22, 0x00, 0x13.
    ReadCase c{"plain planes follow each other, bottom row first", {}, {0, 1, 2, 3, 0x31, 0x22, 0x00, 0x13}, {}};
    c.file.bits = 4;
    c.file.planes = 2;
    c.file.paletteType = 0;
    c.file.paletteLength = 0;
    c.file.palette = {};
    // Plane 0 (low nibbles), then plane 1 (high nibbles), two bytes a row.
    c.file.data = {0x12, 0x03, 0x01, 0x23, 0x32, 0x01, 0x00, 0x00};
    c.palette = {0, 0, 0, 0, 0, 170, 0, 170, 0};
    cases.push_back(c);
  }
  {
    ReadCase c{"blocks with a 16-bit run length and a run across rows", {}, {9, 9, 9, 9, 7, 7, 7, 9}, {}};
    c.file.palette = vga16;
    c.file.blocks = 2;
    // The first block expands to three 7s and the second to five 9s. The bottom row is thus 7 7 7
    // 9, and the second run goes on through the top row.
    c.file.data = block({0xEE, 0, 3, 0, 7}, 3, 0xEE) + block({0xEE, 5, 9}, 5, 0xEE);
    c.palette = {0, 4, 8, 12, 16, 20};
    cases.push_back(c);
  }
  {
    // The byte 0x40 does not fit in six bits, so the whole palette is taken as 8-bit and rotated
    // left by two: 0x01 becomes 0x04, and 0x40 becomes 0x01.
    ReadCase c{"one byte of 64 or more makes the palette 8-bit", {}, {0, 1, 0, 1, 1, 0, 1, 0}, {0x04, 0x08, 0xFF, 0x01}};
    c.file.palette = Bytes{0x01, 0x02, 0xFF, 0x40} + Bytes(44, 0);
    c.file.data = {1, 0, 1, 0, 0, 1, 0, 1};
    cases.push_back(c);
  }
  {
    // A six-bit value moves up two bits and its top two bits fill the gap: 63 gives 252 + 3 = 255,
    // and 32 gives 128 + 2 = 130.
    ReadCase c{"6-bit 63 is 255", {}, Bytes(8, 0), {255, 0, 130}};
    c.file.palette = Bytes{63, 0, 32} + Bytes(45, 0);
    c.file.data = Bytes(8, 0);
    cases.push_back(c);
  }
  {
    ReadCase c{"EGA palette bytes", {}, Bytes(8, 1), {0, 0, 0, 255, 85, 170}};
    c.file.paletteType = 3;
    c.file.paletteLength = 16;
    // In 0x35, bits 2 and 5 give red 170 + 85, bit 4 gives green 85 and bit 0 gives blue 170.
    c.file.palette = Bytes{0, 0x35} + Bytes(14, 0);  // bits 0, 2, 4 and 5
    c.file.data = Bytes(8, 1);
    cases.push_back(c);
  }
  {
    ReadCase c{"a longer palette length is skipped", {}, Bytes(8, 2), {0, 0, 0}};
    // The 12 bytes beyond the 48 used must be passed over. Otherwise the block count and the
    // pixels would be read too early and the 2s would come out shifted.
    c.file.paletteLength = 60;
    c.file.palette = Bytes(60, 0);
    c.file.data = Bytes(8, 2);
    cases.push_back(c);
  }
  {
    ReadCase c{"mode A without a palette: black, cyan, magenta, white", {}, {0, 1, 2, 3, 3, 2, 1, 0}, {}};
    c.file.width = 4;
    c.file.bits = 2;
    c.file.mode = 'A';
    c.file.paletteType = 0;
    c.file.paletteLength = 0;
    c.file.palette = {};
    c.file.data = {0xE4, 0x1B};  // bottom row 3 2 1 0, top row 0 1 2 3
    c.palette = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255};
    cases.push_back(c);
  }
  {
    ReadCase c{"a width that ends inside a byte", {}, {1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 255, 255, 255}};
    c.file.width = 7;
    c.file.bits = 1;
    c.file.mode = 'S';
    c.file.paletteType = 0;
    c.file.paletteLength = 0;
    c.file.palette = {};
    // Each row is seven pixels and one unused bit. 0xA8 is 1010100 and a spare 0, so the next row
    // has to start at a new byte.
    c.file.data = {0xFE, 0xA8};
    cases.push_back(c);
  }
  return cases;
}

TEST_F(Pictor, HandBuiltFilesReadPlaneByPlaneAndBlockByBlock) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.what);
    write_file(path("h.pic"), c.file.bytes());
    ASSERT_TRUE(pictor_identify(path("h.pic").c_str()));
    const Image d = read_image(pictorModule, path("h.pic"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, 1 << (c.file.bits * c.file.planes));
    EXPECT_EQ(d.interlaced, 1);
    // Rows arrive bottom first, so the first position is the last row. The pixels compared next
    // are already in their places, top row first.
    EXPECT_EQ(d.positions.front(), c.file.height - 1);
    EXPECT_EQ(d.pixels, c.pixels);
    EXPECT_EQ(Bytes(d.palette, d.palette + c.palette.size()), c.palette);
  }
}

TEST_F(Pictor, BadFilesAreRefusedAndNeverLoop) {
  // Starts from a picture with complete data and applies one case's change, so that change
  // accounts for the refusal. The changes run before bytes() lays out the file.
  const auto file = [](auto change) {
    PictorFile f;
    f.data = Bytes(8, 0);
    change(f);
    return f.bytes();
  };
  const std::string readError = "Error reading PCPaint/Pictor file.";
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // The block cases each break one rule: a size must cover its own 5-byte header, a block must
  // unpack to something, a run needs its value, and the blocks together must fill 8 pixels. One
  // block of 4 leaves the reader asking for a second that is not there.
  const Case cases[] = {
      {"text mode", file([](PictorFile& f) { f.mode = '2'; }), "text modes not supported\n"},
      {"CGA palette", file([](PictorFile& f) { f.paletteType = 1; }),
       "CGA palettes in PICTOR files not yet supported\n"},
      {"PC Jr palette", file([](PictorFile& f) { f.paletteType = 2; }),
       "type 2 palettes in PICTOR files not yet supported\n"},
      {"palette length short", file([](PictorFile& f) { f.paletteLength = 47, f.palette.resize(47); }),
       "invalid palette in GRASP/PICTOR file\n"},
      {"default palette of an unknown mode", file([](PictorFile& f) { f.mode = 'Z', f.paletteType = 0, f.paletteLength = 0, f.palette = {}; }),
       "default palettes for unknown display types in PICTOR files not supported\n"},
      {"a mode word, no mode", file([](PictorFile& f) { f.modeFlag = 1, f.paletteType = 0, f.paletteLength = 0, f.palette = {}; }),
       "default palettes for unknown display types in PICTOR files not supported\n"},
      {"3 bits a plane", file([](PictorFile& f) { f.bits = 3; }), "unsupported PICTOR plane layout: 1 plane(s) of 3 bits\n"},
      {"two planes of 8 bits", file([](PictorFile& f) { f.planes = 2; }), "unsupported PICTOR plane layout: 2 plane(s) of 8 bits\n"},
      {"height 0", file([](PictorFile& f) { f.height = 0; }), readError},
      {"plain data cut", file([](PictorFile& f) { f.data.resize(5); }), readError},
      {"a block size below 5", file([](PictorFile& f) { f.blocks = 1, f.data = Bytes{3, 0, 8, 0, 1} + Bytes(8, 0); }), readError},
      {"a block that unpacks to nothing", file([](PictorFile& f) { f.blocks = 1, f.data = block(Bytes(8, 0), 0); }), readError},
      {"blocks past the end of the file", file([](PictorFile& f) { f.blocks = 1, f.data = block(Bytes(8, 0), 4); }), readError},
      {"a run cut", file([](PictorFile& f) { f.blocks = 1, f.data = block({1, 8}, 8); }), readError},
      {"a block index cut", file([](PictorFile& f) { f.blocks = 1, f.data = {20}; }), readError},
      {"header cut", Bytes{0x34, 0x12, 4, 0, 2}, readError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("bad.pic"), c.bytes);
    const Image d = read_image(pictorModule, path("bad.pic"));
    EXPECT_EQ(d.result, 0);
    // Only the start of the message is compared, since more text may follow it.
    EXPECT_EQ(d.message.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
