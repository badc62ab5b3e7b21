// Calcomp writer through its module operations: the row codes, the whole
// file of every layout on tiny images, where the planes and the blank rows
// go, and the refusals.  No outside tool reads Calcomp plots, so the layout
// is checked byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "calcomp_test_support.h"

namespace {

using namespace calcomp_test;

// Three characters and the terminator fill text exactly. Both sides of a comparison go through
// here, so a failure shows the bytes in hex.
std::string printable(const Bytes& bytes) {
  std::string out;
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02x ", b);
    out += text;
  }
  return out;
}

// What a row coder writes into a scratch stream.
template <typename Coder>
Bytes coded(Coder coder) {
  // The stream has no lasting file and goes away at fclose. If none can be made, the empty result
  // fails the comparison, as every expected code has bytes.
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return {};
  coder(stream);
  std::fflush(stream);
  Bytes out(size_t(std::ftell(stream)));
  std::rewind(stream);
  const size_t got = std::fread(out.data(), 1, out.size(), stream);
  std::fclose(stream);
  out.resize(got);
  return out;
}

Bytes distinct_bytes(size_t count) {
  Bytes out(count);
  std::iota(out.begin(), out.end(), uint8_t{0});
  return out;
}

TEST(CalcompRowCodes, WordRunsAndEscapeRows) {
  // 0 to 2: STX encodings; 8, 16, 32: CCRF words of that width.
  struct Case {
    const char* what;
    int coding;
    Bytes row;
    // In CCRF codes a count up to 7f repeats the next word, 80 plus a count precedes that many
    // literals, and 00 precedes a two-byte count, its top bit set, for longer repeats: 300 is 01
    // 2c, written 81 2c. The most is 7fff, so 32768 equal bytes leave one over, coded 01 55.
    // Literals split at 127: 200 bytes become ff with 127 of them and c9 with 73.
    Bytes code;
  };
  const Bytes distinct = distinct_bytes(200);
  // In STX run pairs the first byte is the number of copies less one: ff 11 2b 11 is 256 + 44 =
  // 300 bytes of 11, and the 20 zeros after them are dropped. The two bytes after the letter count
  // pairs for L and bytes for K. For 11 22 00 the pairs would take 4 bytes against 2, so K is
  // used.
  const Case cases[] = {
      {"a pair with nothing pending repeats", 8, hex("01 01 02"), hex("02 01 81 02")},
      {"a pair after a literal joins it", 8, hex("02 01 01"), hex("83 02 01 01")},
      {"16-bit pairs repeat", 16, hex("aa bb aa bb"), hex("02 aa bb")},
      {"16-bit single words are literals", 16, hex("aa bb cc dd aa bb"), hex("83 aa bb cc dd aa bb")},
      {"32-bit words", 32, hex("01 02 03 04 01 02 03 04 00 00 00 01"), hex("02 01 02 03 04 81 00 00 00 01")},
      {"a long repeat", 8, repeated(300, 0), hex("00 81 2c 00")},
      {"the longest repeat, then a short one", 8, repeated(32768, 0x55), hex("00 ff ff 55 01 55")},
      {"literal chunks of 127", 8, distinct,
       hex("ff") + Bytes(distinct.begin(), distinct.begin() + 127) + hex("c9") +
           Bytes(distinct.begin() + 127, distinct.end())},
      {"run pairs win", 2, repeated(300, 0x11) + repeated(20, 0), hex("1b 'L' 00 02 ff 11 2b 11")},
      {"bytes win a tie or better", 2, hex("11 22 00"), hex("1b 'K' 00 02 11 22")},
      {"encoding 1 drops the trailing zeros", 1, hex("80 00 00"), hex("1b 'K' 00 01 80")},
      {"encoding 0 keeps the whole row", 0, hex("80 00 00"), hex("1b 'K' 00 03 80 00 00")},
  };
  for (const Case& c : cases) {
    const Bytes out = coded([&](FILE* stream) {
      const auto words = int64_t(c.row.size());
      // A run pair takes two bytes, so a row without repeats can double in length.
      Bytes scratch(2 * c.row.size() + 10);
      switch (c.coding) {
        // The CCRF coders count words, not bytes: the 12 bytes of the 32-bit case are 3 words.
        case 8: calcomp::calcomp_encode_row8(c.row.data(), words, stream); break;
        case 16: calcomp::calcomp_encode_row16(c.row.data(), words / 2, stream); break;
        case 32: calcomp::calcomp_encode_row32(c.row.data(), words / 4, stream); break;
        default:
          calcomp::calcomp_put_stx_row(c.row.data(), int32_t(words), c.coding, scratch.data(), stream);
      }
    });
    EXPECT_EQ(printable(out), printable(c.code)) << c.what;
  }
}

// ---- Whole files ------------------------------------------------------------

// 48 x 2 of one-bit CMYK: row 0 yellow and black all along, row 1 one cyan
// pixel at the left.
Image two_rows() {
  Bytes pixels(96, 0);
  // 12 is black 8 plus yellow 4, so row 0 is six bytes of ff in two planes; the magenta plane
  // stays empty and the cyan one has a single bit in row 1.
  std::fill(pixels.begin(), pixels.begin() + 48, 12);
  pixels[48] = 1;
  return ink(48, 2, pixels);
}

// 01 90 is 400, across and down, expected wherever the image gives no resolution. The 01 before it
// stands for dots per inch; the reader's test has 02 there for centimetres.
const Bytes kResolution400 = hex("00 0b 00 00 00 06 03 01 01 90 01 90");
const Bytes kTrailer = hex("00 02 00 03 00 00");

// The CCRF head of the layout up to the begin-plane command.
Bytes ccrf_head(int flagsByte10, int wordBits, int wordsPerRow, int alignment, const Bytes& resolution) {
  // Each argument becomes a single byte, so this serves rows of up to 255 words. 48 pixels are 6
  // words of 8 bits or 3 of 16.
  return ccrf_text() + hex("02 00 06 08 00 0a") + Bytes{uint8_t(flagsByte10)} + hex("00 08") +
         Bytes{uint8_t(wordBits)} + hex("00 04 00") + Bytes{uint8_t(wordsPerRow)} + hex("00 09") +
         Bytes{uint8_t(alignment)} + resolution;
}

// Closes the plane before it and begins the next. The colour byte is 09 for cyan, 0a for magenta
// and 0b for yellow, in that order after black, which has 04 and is spelled out in the cases since
// no plane precedes it.
Bytes ccrf_part(const std::string& colour) {
  return hex("00 02 00 0b 00 00 00 01 00 00 01 00 01 " + colour);
}

struct FileCase {
  const char* what;
  int32_t type;
  Image image;
  Bytes file;
};

std::vector<FileCase> file_cases() {
  const Image image = two_rows();
  // A coded row moves on to the next by itself, and 0a stands for a blank row: ink in row 0 only
  // is this row and then one 0a.
  const Bytes yellowRow0 = hex("1b 'K' 00 06") + repeated(6, 0xff);
  const Bytes cyanRow1 = hex("1b 'K' 00 06 80 00 00 00 00 00");
  const Bytes runRow0 = hex("1b 'L' 00 01 05 ff");
  // Two to the right puts the black pixel at 20 and the yellow one, two further on, at 08. Three
  // 0a open every plane, and a plane without ink has a fourth for the image's own row.
  Image offsets = ink(3, 1, {8, 0, 4});
  offsets.offsetX = 2;
  offsets.offsetY = 3;
  Image negative = image;
  negative.offsetX = -5;
  negative.offsetY = -2;
  Image onePixel = ink(1, 1, {8});
  onePixel.xres = 300;
  onePixel.yres = 600;
  Image ccrfOffset = ink(8, 1, {4, 0, 0, 0, 0, 0, 0, 0});
  ccrfOffset.offsetY = 3;
  // A blank-row command holds 16 bits, so 70000 is split into ffff and 1171: 65535 + 4465.
  Image farDown = bilevel(1, 1, {1});
  farDown.offsetY = 70000;
  // With type 46 the codes run on across planes and rows. After 06 ff for black, 0c 00 is the 6
  // cyan and 6 magenta bytes of row 0 at once; 81 80 11 00 is the first cyan byte of row 1 and the
  // 5 + 6 + 6 zeros up to its end. Type 6 leaves out the blank rows at the end of a plane, so its
  // black plane is only 06 ff.
  return {
      {"encoding 0", 0, image,
       hex("02 'P'") + yellowRow0 + hex("0a 0c 0a 0a 0c 0a") + cyanRow1 + hex("0c") + yellowRow0 + hex("0a 04")},
      {"encoding 1", 1, image,
       hex("02 'P'") + yellowRow0 + hex("0a 0c 0a 0a 0c 0a 1b 'K' 00 01 80 0c") + yellowRow0 + hex("0a 04")},
      {"encoding 2", 2, image,
       hex("02 'P'") + runRow0 + hex("0a 0c 0a 0a 0c 0a 1b 'K' 00 01 80 0c") + runRow0 + hex("0a 04")},
      {"encoding 2, landscape", 12, image,
       hex("02 'L'") + runRow0 + hex("0a 0c 0a 0a 0c 0a 1b 'K' 00 01 80 0c") + runRow0 + hex("0a 04")},
      {"encoding 2 with margins", 22, image,
       hex("02 'P' 1b 'L' 00 02 07 00 05 ff 0a 0c 0a 0a 0c 0a 1b 'L' 00 02 07 00 00 80 0c 1b 'L' 00 02 07 00 05 ff "
           "0a 04")},
      {"offsets: blank rows after every head, bits after the left offset", 0, offsets,
       hex("02 'P' 0a 0a 0a 1b 'K' 00 01 08 0c 0a 0a 0a 0a 0c 0a 0a 0a 0a 0c 0a 0a 0a 1b 'K' 00 01 20 04")},
      {"negative offsets count as none", 0, negative,
       hex("02 'P'") + yellowRow0 + hex("0a 0c 0a 0a 0c 0a") + cyanRow1 + hex("0c") + yellowRow0 + hex("0a 04")},
      {"CCRF, 8-bit words", 6, image,
       ccrf_head(0, 8, 6, 0, kResolution400) + hex("00 01 00 01 04 06 ff") + ccrf_part("09") +
           hex("00 05 00 01 81 80 05 00") + ccrf_part("0a") + ccrf_part("0b") + hex("06 ff") + kTrailer},
      {"CCRF, 16-bit words, landscape, aligned", 37, image,
       ccrf_head(1, 16, 3, 2, kResolution400) + hex("00 01 00 01 04 03 ff ff") + ccrf_part("09") +
           hex("00 05 00 01 81 80 00 02 00 00") + ccrf_part("0a") + ccrf_part("0b") + hex("03 ff ff") + kTrailer},
      {"CCRF, one coded row of all planes", 46, image,
       ccrf_head(0, 8, 6, 0, kResolution400) + hex("00 0b 00 00 00 02 05 0f 06 ff 0c 00 06 ff 06 00 81 80 11 00") +
           hex("00 03 00 00")},
      {"CCRF, 32-bit words at width 1, stated resolution", 8, onePixel,
       ccrf_head(0, 32, 1, 0, hex("00 0b 00 00 00 06 03 01 01 2c 02 58")) + hex("00 01 00 01 04 81 80 00 00 00") +
           ccrf_part("09") + ccrf_part("0a") + ccrf_part("0b") + kTrailer},
      {"CCRF, a top offset in every plane", 6, ccrfOffset,
       ccrf_head(0, 8, 1, 0, kResolution400) + hex("00 01 00 01 04 00 05 00 03") + ccrf_part("09") +
           hex("00 05 00 03") + ccrf_part("0a") + hex("00 05 00 03") + ccrf_part("0b") + hex("00 05 00 03 81 80") +
           kTrailer},
      {"CCRF, a top offset beyond 16 bits", 6, farDown,
       ccrf_head(0, 8, 1, 0, kResolution400) + hex("00 01 00 00 00 00 05 ff ff 00 05 11 71 81 80") + kTrailer},
  };
}

TEST(CalcompFiles, EveryLayoutOnTinyImages) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  for (const FileCase& c : file_cases()) {
    const Written written = write_calcomp(c.type, c.image, path);
    ASSERT_TRUE(written.ok) << c.what << ": " << written.message;
    EXPECT_EQ(written.partsLeft, 0) << c.what;
    EXPECT_EQ(printable(read_file(path)), printable(c.file)) << c.what;
  }
}

TEST(CalcompFiles, BilevelImagesAreOnePlaneInkedWhereTheBlackEntryIs) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  // Bits 1001 1111 1 give 9f 80; with black first they turn over to 60 00. The seven bits past the
  // ninth pixel stay 0 either way.
  const Bytes pixels = {1, 0, 0, 1, 1, 1, 1, 1, 1};  // 9 wide: a second byte
  const struct {
    bool blackFirst;
    int32_t type;
    Bytes file;
  } cases[] = {
      {false, 0, hex("02 'P' 1b 'K' 00 02 9f 80 04")},
      {true, 0, hex("02 'P' 1b 'K' 00 02 60 00 04")},
      {true, 1, hex("02 'P' 1b 'K' 00 01 60 04")},
      {false, 6,
       ccrf_head(0, 8, 2, 0, kResolution400) + hex("00 01 00 00 00 82 9f 80") + kTrailer},
      {false, 46,
       ccrf_head(0, 8, 2, 0, kResolution400) + hex("00 0b 00 00 00 02 05 08 82 9f 80 00 03 00 00")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_calcomp(c.type, bilevel(9, 1, pixels, c.blackFirst), path).ok);
    EXPECT_EQ(printable(read_file(path)), printable(c.file)) << "type " << c.type << " black first " << c.blackFirst;
  }
}

TEST(CalcompFiles, TheStxBlackPlaneGoesInOnlyWithBlackInk) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  Bytes pixels(16, 7);  // cyan, magenta and yellow: no black
  ASSERT_TRUE(write_calcomp(0, ink(4, 4, pixels), path).ok);
  const Bytes row = hex("1b 'K' 00 01 f0");
  const Bytes plane = row + row + row + row;
  EXPECT_EQ(printable(read_file(path)),
            printable(hex("02 'P'") + plane + hex("0c") + plane + hex("0c") + plane + hex("04")));
  // Pixel 13 is row 3, column 1, so bit 40. This one pixel brings in a fourth plane: 0c, three
  // blank rows, the five-byte row and the closing 04 are the ten bytes compared.
  pixels[13] = 8;
  const Written written = write_calcomp(0, ink(4, 4, pixels), path);
  ASSERT_TRUE(written.ok);
  EXPECT_EQ(written.partsLeft, 0);
  const Bytes file = read_file(path);
  EXPECT_EQ(printable(Bytes(file.end() - 10, file.end())), printable(hex("0c 0a 0a 0a 1b 'K' 00 01 40 04")));
}

TEST(CalcompFiles, CcrfWithoutInkHasHeadsOnlyAndLongBlankRunsSplit) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  // Blank rows of the image are written only ahead of a row with ink, so these five leave no trace
  // in the file.
  ASSERT_TRUE(write_calcomp(6, ink(3, 5, Bytes(15, 0)), path).ok);
  EXPECT_EQ(printable(read_file(path)), printable(ccrf_head(0, 8, 1, 0, kResolution400) + hex("00 01 00 01 04") +
                                                 ccrf_part("09") + ccrf_part("0a") + ccrf_part("0b") + kTrailer));

  // 65536 blank rows, then one with ink, written in bands.
  Image tall = bilevel(1, 65537, Bytes(65537, 0));
  tall.pixels.back() = 1;
  // The blank run spans fourteen bands and goes out as 65535 + 1, so its count must last from one
  // call to the next.
  ASSERT_TRUE(write_calcomp(6, tall, path, 5000).ok);
  EXPECT_EQ(printable(read_file(path)),
            printable(ccrf_head(0, 8, 1, 0, kResolution400) + hex("00 01 00 00 00 00 05 ff ff 00 05 00 01 81 80") +
                      kTrailer));
}

TEST(CalcompFiles, BandsGiveTheSameFileAsOneCall) {
  ScratchDir dir;
  Bytes pixels(30 * 17);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 30) % 16);
  for (int32_t type : {2, 6, 46}) {
    ASSERT_TRUE(write_calcomp(type, ink(30, 17, pixels), dir.file("whole.crf")).ok);
    ASSERT_TRUE(write_calcomp(type, ink(30, 17, pixels), dir.file("bands.crf"), 3).ok);
    EXPECT_EQ(read_file(dir.file("whole.crf")), read_file(dir.file("bands.crf"))) << "type " << type;
  }
}

TEST(CalcompFiles, RefusedTypesAndRowsTooLongMakeNoFile) {
  ScratchDir dir;
  const std::string path = dir.file("t.crf");
  Image wide = bilevel(60000, 1, Bytes(60000, 1));
  wide.offsetX = 60000;  // 120000 bits: 15000 bytes, 3750 words of 32 bits, but 65535 is the most
  const struct {
    int32_t type;
    Image image;
    // 524290 pixels are 65537 bytes, more than a two-byte row count can state.
    const char* message;
  } cases[] = {
      {45, two_rows(), "unknown compression type"},
      {9, two_rows(), "unknown compression type"},
      {-2, two_rows(), "unknown compression type"},
      {0, bilevel(524290, 1, Bytes(524290, 1)), "at most 65535"},
      {6, bilevel(524290, 1, Bytes(524290, 1)), "at most 65535"},
  };
  for (const auto& c : cases) {
    // write_calcomp sets the output type directly, past the setter, so the refusal has to come
    // from the writer's own operations.
    const Written written = write_calcomp(c.type, c.image, path);
    EXPECT_FALSE(written.ok) << c.type;
    EXPECT_NE(written.message.find(c.message), std::string::npos) << written.message;
    EXPECT_FALSE(std::filesystem::exists(path)) << "type " << c.type;
    EXPECT_EQ(written.partsLeft, 0);
  }
  EXPECT_TRUE(write_calcomp(8, wide, path).ok) << "32-bit words hold the row";

  // The setter refuses the same digits before the driver opens anything.
  for (int32_t type : {3, 4, 5, 9, 45, -1, -16}) {
    // Cleared each time, else the message of the type before would satisfy the check.
    clear_pending_message();
    EXPECT_EQ(calcomp_set_output_type(type, nullptr), 0) << type;
    EXPECT_STREQ(pendingText, "unknown compression type\n");
  }
  clear_pending_message();
  for (int32_t type : {0, 2, 6, 8, 46, 78}) EXPECT_EQ(calcomp_set_output_type(type, nullptr), 1) << type;
  // The type is global: leave it at 2, whatever the calls above made of it, for tests that run
  // later in the same process.
  calcompOutputType = 2;
}

}  // namespace
