// The LZW encoder: exact code sequences, code widths, the sink contract,
// and round trips through libtiff's LZW decoder (TIFF compression 5).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "lzw.h"
#include "pending.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

using coder_test::MemorySink;

// Feeds the input in pieces, by default of 997 bytes, so strings run across calls and the encoder
// has to carry its unfinished string from one call to the next. Empty input skips the loop and
// leaves just the creation and the finish.
std::vector<uint8_t> compress(const std::vector<uint8_t>& input, int maxBits = 12, size_t chunk = 997) {
  MemorySink sink(61);
  LzwEncoder* e = new_lzw_encoder(9, maxBits, 256, 257, 258, 0, &sink.stream);
  EXPECT_NE(e, nullptr);
  for (size_t at = 0; at < input.size(); at += chunk) {
    int32_t n = static_cast<int32_t>(std::min(chunk, input.size() - at));
    EXPECT_EQ(lzw_encode_bytes(input.data() + at, n, &sink.stream, e), 1);
  }
  EXPECT_EQ(lzw_finish_encoder(&sink.stream, e), 1);
  return sink.bytes();
}

// A decoder for codes with the early change of width, as PostScript, PDF
// and TIFF read them.  Keeps every code and the width it was read with.
struct Decoded {
  // On a failed decode these hold what was read up to the point of failure, with ok still false.
  std::vector<uint8_t> bytes;
  std::vector<int> codes;
  std::vector<int> widths;
  bool ok = false;
};

Decoded reference_decode(const std::vector<uint8_t>& data, int maxBits = 12) {
  Decoded out;
  std::vector<std::vector<uint8_t>> table;
  auto reset = [&] {
    // Slots 256 and 257 stay empty as place holders for the clear and end codes, so the table size
    // is also the next free code, 258 after a reset.
    table.assign(258, {});
    for (int b = 0; b < 256; ++b) table[b] = {static_cast<uint8_t>(b)};
  };
  reset();
  size_t bit = 0;
  int width = 9;
  // No code since the last clear. The first code after a clear adds no string, which keeps this
  // table one entry behind the encoder's.
  int previous = -1;
  for (;;) {
    int next = static_cast<int>(table.size());
    while (previous != -1 && next + 1 >= (1 << width) && width < maxBits) ++width;
    // Data that ends before an end code returns with ok false, so a stream lacking its end code
    // fails the tests.
    if (bit + width > data.size() * 8) return out;
    int code = 0;
    // Codes are packed from the highest bit of each byte down.
    for (int i = 0; i < width; ++i, ++bit) code = (code << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
    out.codes.push_back(code);
    out.widths.push_back(width);
    if (code == 256) {
      reset();
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) break;
    std::vector<uint8_t> entry;
    if (code < next && !table[code].empty()) {
      entry = table[code];
    } else if (code == next && previous != -1) {
      // The code names the string this very step is about to add, which happens when the encoder
      // uses an entry at once. That string is the previous one followed by its own first byte:
      // with 'x' before, code 258 is "xx".
      entry = table[previous];
      entry.push_back(table[previous][0]);
    } else {
      return out;
    }
    if (previous != -1) {
      std::vector<uint8_t> added = table[previous];
      added.push_back(entry[0]);
      table.push_back(added);
    }
    out.bytes.insert(out.bytes.end(), entry.begin(), entry.end());
    previous = code;
  }
  out.ok = true;
  return out;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the tests see the same bytes on
  // any platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> long_runs(size_t n) {
  std::vector<uint8_t> bytes;
  // Run lengths go 1, 4, 13, 40, 121, 364 and so on; the + 1 keeps them above zero, so the loop
  // ends. The byte repeated is the low byte of the length, and the last run is cut to size.
  for (size_t run = 1; bytes.size() < n; run = run * 3 % 70001 + 1) bytes.insert(bytes.end(), run, static_cast<uint8_t>(run));
  bytes.resize(n);
  return bytes;
}

std::vector<uint8_t> every_value(size_t n) {
  std::vector<uint8_t> bytes(n);
  // 7 is odd, so a block of 256 bytes holds each value once, and i / 256 shifts the next block by
  // one so that the blocks differ.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(LzwEncoder, WritesTheKnownCodeSequences) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
  } cases[] = {
      {"A B A B A B A", {'A', 'B', 'A', 'B', 'A', 'B', 'A'}, {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}},
      {"nothing", {}, {0x80, 0x40, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compress(c.input), c.output);
  }
}

TEST(LzwEncoder, ARunGrowsItsStringsOneByteAtATime) {
  Decoded d = reference_decode(compress(std::vector<uint8_t>(10, 'x')));
  ASSERT_TRUE(d.ok);
  // The strings are 1, 2, 3 and 4 bytes long, which makes 10. The codes 258 to 260 are used as
  // soon as they are made, the case where the decoder does not have the entry yet.
  EXPECT_EQ(d.codes, (std::vector<int>{256, 'x', 258, 259, 260, 257}));
}

TEST(LzwEncoder, WidensEarlyAndClearsAfterTheLastCode) {
  Decoded d = reference_decode(compress(random_bytes(20000, 1)));
  ASSERT_TRUE(d.ok);
  // Codes written after the string table gained entry 511 are 10 bits wide:
  // the decoder, one entry behind, reads the 255th code after the clear so.
  ASSERT_GT(d.widths.size(), 300u);
  // Before it reads codes[k] the decoder holds 256 + k entries, for k from 2 up to the next clear.
  // That is 511 at k = 255, the first code read with 10 bits.
  EXPECT_EQ(d.widths[253], 9);
  EXPECT_EQ(d.widths[254], 9);
  EXPECT_EQ(d.widths[255], 10);
  // The clear code after entry 4095 is 12 bits wide, and 9-bit codes follow.
  size_t clear = 0;
  for (size_t i = 1; i < d.codes.size() && !clear; ++i) clear = d.codes[i] == 256 ? i : 0;
  // The encoder adds one entry a code, from 258 after codes[1] to 4095 after codes[3838], so the
  // clear code comes at index 3839.
  ASSERT_EQ(clear, 4096u - 258u + 1u);
  EXPECT_EQ(d.widths[clear], 12);
  EXPECT_EQ(d.widths[clear + 1], 9);
}

TEST(LzwEncoder, RoundTripsThroughAReferenceDecoderAtEveryMaximumWidth) {
  std::vector<uint8_t> input = random_bytes(150000, 2);
  // The random bytes fill even a 15-bit table more than once, so clears occur at all widths, and
  // the zeros then build long strings.
  input.insert(input.end(), 30000, 0);
  for (int maxBits = 9; maxBits <= 15; ++maxBits) {
    SCOPED_TRACE(maxBits);
    Decoded d = reference_decode(compress(input, maxBits), maxBits);
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.bytes == input);
  }
}

TEST(LzwEncoder, RoundTripsThroughLibtiff) {
  test_support::ScratchDir folder;
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"1 MB of random bytes", random_bytes(1 << 20, 3)},
      {"long runs", long_runs(1 << 20)},
      {"every byte value", every_value(1 << 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coder_test::TiffStrips tiff;
    tiff.width = 1024;
    // One strip holds the whole image, so libtiff has to follow a single code stream through many
    // clears.
    tiff.height = tiff.rowsPerStrip = static_cast<uint32_t>(c.image.size() / 1024);
    tiff.compression = COMPRESSION_LZW;
    tiff.photometric = PHOTOMETRIC_MINISBLACK;
    tiff.strips.push_back(compress(c.image));
    std::string path = folder.file("lzw.tif");
    ASSERT_TRUE(coder_test::write_raw_strips(path, tiff, 8));
    std::vector<std::vector<uint8_t>> rows = coder_test::read_scanlines(path);
    ASSERT_EQ(rows.size(), tiff.height);
    std::vector<uint8_t> back;
    for (const auto& row : rows) back.insert(back.end(), row.begin(), row.end());
    EXPECT_TRUE(back == c.image);
  }
}

TEST(LzwEncoder, RefusesWidthsAndCodesOutOfRange) {
  MemorySink sink;
  struct Case {
    // In order: a first width of 8 bits, too narrow for code 256; a maximum below the first width;
    // a maximum above 15; a clear code that is also the first free code; a first free code below
    // the clear and end codes; and one that does not fit in 9 bits.
    int initial, max, clear, end, firstFree;
  } cases[] = {{8, 12, 256, 257, 258}, {9, 8, 256, 257, 258}, {9, 16, 256, 257, 258},
               {9, 12, 258, 257, 258}, {9, 12, 256, 257, 255}, {9, 12, 256, 257, 513}};
  for (const Case& c : cases) {
    clear_pending_message();
    EXPECT_EQ(new_lzw_encoder(c.initial, c.max, c.clear, c.end, c.firstFree, &sink.stream), nullptr);
    // These refusals leave no message, so a caller has to check the pointer; a sink without room,
    // tested below, does leave one.
    EXPECT_EQ(pendingState, 0);
  }
  EXPECT_EQ(lzw_finish_encoder(&sink.stream, nullptr), 1);
}

TEST(LzwEncoder, ASinkThatMakesNoRoomIsAnError) {
  uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  ByteStream sink;
  sink.next = buffer;
  // The sink is told of half the buffer only. The other half keeps its 0xEE bytes and shows a
  // write past the end.
  sink.left = 8;
  sink.callback = [](ByteStream*) {};
  clear_pending_message();
  LzwEncoder* e = new_lzw_encoder(9, 12, 256, 257, 258, &sink);
  ASSERT_NE(e, nullptr);
  std::vector<uint8_t> input = random_bytes(100, 4);
  EXPECT_EQ(lzw_encode_bytes(input.data(), 100, &sink, e), 0);
  EXPECT_STREQ(pendingText, "out of output buffer space in LZW encode\n");
  // The error stays with the encoder, so the finish fails as well.
  EXPECT_EQ(lzw_finish_encoder(&sink, e), 0);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(buffer[i], 0xEE);
  EXPECT_EQ(sink.left, 0);
  clear_pending_message();

  sink.next = buffer;
  sink.left = 0;
  // Creating an encoder already needs room in the sink, so with none left it fails before any
  // input.
  EXPECT_EQ(new_lzw_encoder(9, 12, 256, 257, 258, &sink), nullptr);
  EXPECT_NE(pendingState, 0);
  clear_pending_message();
}

}  // namespace
