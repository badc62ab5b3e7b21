// The fax coder on hand-made bit streams: code lengths, row layouts,
// detection, alignment, error handling and the stream interfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "fax.h"
#include "pending.h"

namespace {

using coder_test::bits_to_bytes;
using coder_test::bytes_to_bits;
using coder_test::MemorySink;
using coder_test::MemorySource;
using coder_test::reverse_bits;
using Rows = std::vector<std::string>;  // each row as pixel bits, 1 = black

// Rounds up to whole bytes: 8 pixels take one byte, 10 or 13 take two.
int row_bytes(int width) { return (width + 7) / 8; }

// The resize sets the exact row length in bytes; bytes added by it are 0, which is white.
std::vector<uint8_t> packed_row(const std::string& pixels, int width) {
  std::vector<uint8_t> row = bits_to_bytes(pixels);
  row.resize(row_bytes(width), 0);
  return row;
}

std::string solid(int width, char pixel) { return std::string(width, pixel); }

// Codes `rows`, finishing each strip; strips are separated by an empty row
// name in `rows`.
std::vector<uint8_t> encode(FaxMode mode, int width, const Rows& rows, int room = 7) {
  MemorySink sink(room);
  FaxEncoder* e = new_fax_encoder(mode, width);
  EXPECT_NE(e, nullptr);
  for (const std::string& pixels : rows) {
    if (pixels.empty()) {
      // An empty name finishes the strip but keeps the encoder, so the rows after it go through
      // the same object and show whether finishing has reset it.
      EXPECT_EQ(fax_finish_encoder(nullptr, &sink.stream, e), 1);
      continue;
    }
    std::vector<uint8_t> row = packed_row(pixels, width);
    EXPECT_EQ(fax_encode_rows(row.data(), width, 1, row_bytes(width), nullptr, &sink.stream, e), 1);
  }
  // The last strip needs its own finish, so a list of rows should not end with an empty name
  // unless a second finish is wanted.
  EXPECT_EQ(fax_finish_encoder(nullptr, &sink.stream, e), 1);
  free_fax_encoder(nullptr, &sink.stream, e);
  return sink.bytes();
}

struct Decoded {
  std::vector<std::vector<uint8_t>> rows;
  // Counts rows, since decode asks for one row a call. A failed row is kept in rows too, because
  // the tests also check what it was filled with.
  int failures = 0;
  std::string message;
};

Decoded decode(FaxMode mode, int width, int count, const std::vector<uint8_t>& data, size_t piece = 5) {
  // Pending messages are global. Clearing them before and after means that the text copied into
  // the result belongs to this run.
  clear_pending_message();
  MemorySource source(data, piece);
  source.primed();
  Decoded out;
  FaxDecoder* d = new_fax_decoder(mode, width, nullptr, &source.stream);
  EXPECT_NE(d, nullptr);
  for (int i = 0; i < count; ++i) {
    // Filled with AA, so a decoder that leaves white bytes untouched is caught.
    std::vector<uint8_t> row(row_bytes(width), 0xAA);
    // Decoding goes on after a failure, which lets the fault tests see how the following rows come
    // out.
    if (!fax_decode_rows(row.data(), width, 1, row_bytes(width), nullptr, &source.stream, d)) ++out.failures;
    out.rows.push_back(row);
  }
  free_fax_decoder(d);
  out.message = pendingText;
  clear_pending_message();
  return out;
}

// Rows as text, so that a mismatch shows where it lies.
std::string rows_text(const std::vector<std::vector<uint8_t>>& rows, int width) {
  std::string text;
  // The cut at width leaves out the padding bits of the last byte, which the comparison of whole
  // bytes in other tests does include.
  for (const auto& row : rows) text += bytes_to_bits(row).substr(0, width) + "\n";
  return text;
}

std::string rows_text(const Rows& rows) {
  std::string text;
  for (const std::string& r : rows) text += r + "\n";
  return text;
}

// ---- Run lengths -----------------------------------------------------------

const char* kWhite0 = "00110101";

struct RunCase {
  // A coded row starts with a white run, so a row that begins black needs a white run of length 0
  // first.
  char pixel;  // '0' a white row, '1' a black row (coded as white 0, then black)
  int width;
  std::string codes;
};

// The lengths sit where the coding changes. Up to 63 one code is enough; from 64 on a make-up code
// comes first and a terminating code must follow, even for a rest of 0. Beyond 2560, the longest
// make-up code, several are added: 5000 is 2560 + 2432 + 8.
const RunCase kRunCases[] = {
    {'0', 63, "00110100"},
    {'0', 64, "11011 00110101"},
    {'0', 1728, "010011011 00110101"},
    {'0', 2560, "000000011111 00110101"},
    {'0', 2561, "000000011111 000111"},
    {'0', 5000, "000000011111 000000011101 10011"},
    {'1', 63, std::string(kWhite0) + "000001100111"},
    {'1', 64, std::string(kWhite0) + "0000001111 0000110111"},
    {'1', 1728, std::string(kWhite0) + "0000001100101 0000110111"},
    {'1', 2560, std::string(kWhite0) + "000000011111 0000110111"},
    {'1', 2561, std::string(kWhite0) + "000000011111 010"},
    {'1', 5000, std::string(kWhite0) + "000000011111 000000011101 000101"},
};

TEST(FaxRuns, EncoderWritesTheCodesOfEachRunLength) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(std::string(1, c.pixel) + " x " + std::to_string(c.width));
    // Turning the expected text into bytes and back pads it with zeros to a whole byte, just as
    // the finished output is padded, and drops the spaces between codes.
    EXPECT_EQ(bytes_to_bits(encode(0, c.width, {solid(c.width, c.pixel)})),
              bytes_to_bits(bits_to_bytes(c.codes)));
  }
}

TEST(FaxRuns, DecoderReadsTheCodesOfEachRunLength) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(std::string(1, c.pixel) + " x " + std::to_string(c.width));
    Decoded d = decode(0, c.width, 1, bits_to_bytes(c.codes));
    EXPECT_EQ(d.failures, 0) << d.message;
    // Compares packed bytes, so the padding bits after the last pixel must be 0 as well.
    EXPECT_EQ(d.rows[0], packed_row(solid(c.width, c.pixel), c.width));
  }
}

// ---- Row layouts -------------------------------------------------------------

struct LayoutCase {
  const char* what;
  // Encoder and decoder do not always take the same mode for one layout: the first case is written
  // with 23 hex and read with 302 hex. Changing one field does not call for the same change in the
  // other.
  FaxMode encodeMode;
  FaxMode decodeMode;
  int width;
  Rows rows;
  // The whole strip, with the fill bits and the codes that end it.
  std::string bits;
};

// Eleven zeros and a 1. Fill zeros may stand before it, which is how the byte-aligned layouts make
// it end on a byte.
const std::string kEol = "000000000001";
const std::string kW8 = "10011";
// A row of eight black pixels: white 0, then black 8, 14 bits in all.
const std::string kB8Row = std::string(kWhite0) + "000101";
const std::string kW10 = "00111";

// The fill can be checked by adding up. In the first case the white row has 5 bits, 7 of fill and
// 12 of EOL, 24 together. With tag bits, fill makes the tag end the byte: 5 + 6 + 12 + 1 = 24. The
// tag tells how the next row is coded, 1 for one-dimensional; with K = 4 it therefore returns to 1
// before row 5. A Group 4 row equal to the one above is a single 1.
const LayoutCase kLayouts[] = {
    {"MH with byte-aligned EOLs", 0x23, 0x302, 8, {"00000000", "11111111"},
     "0000" + kEol + kW8 + "0000000" + kEol + kB8Row + "000000" + kEol},
    {"2-D Group 3, K = 2, EOL and tag ending a byte", 0x40F, 0x30E, 8, {"00000000", "11111111", "00000000"},
     "000" + kEol + "1" + kW8 + "000000" + kEol + "0" + "001" + kB8Row + "00" + kEol + "1" + kW8 +
         "000000" + kEol + "1"},
    {"2-D Group 3, K = 4", 0x140F, 0x30E, 8, Rows(5, "00000000"),
     "000" + kEol + "1" + kW8 + "000000" + kEol + "0" + "1" + "00" + kEol + "0" + "1" + "00" + kEol +
         "0" + "1" + "00" + kEol + "1" + kW8 + "000000" + kEol + "1"},
    {"Group 4 white page", 0x10, 0x10, 8, Rows(3, "00000000"), "111" + kEol + kEol},
    {"EOLs from the second row", 0x02, 0x02, 8, {"00000000", "00000000"}, kW8 + kEol + kW8 + kEol},
    {"rows on byte boundaries", 0x20, 0x20, 10, {"0000000000", "0000000000"}, kW10 + "000" + kW10},
    {"rows on 16-bit boundaries", 0x40, 0x40, 10, {"0000000000", "0000000000"},
     kW10 + "00000000000" + kW10},
    {"rows starting black", 0, 0, 8, {"11111111", "10000000"},
     kB8Row + std::string(kWhite0) + "010" + "1111"},
};

TEST(FaxLayouts, EncoderWritesEolsTagBitsAndAlignment) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bytes_to_bits(encode(c.encodeMode, c.width, c.rows)), bytes_to_bits(bits_to_bytes(c.bits)));
  }
}

TEST(FaxLayouts, DecoderReadsEachLayout) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.what);
    Decoded d = decode(c.decodeMode, c.width, static_cast<int>(c.rows.size()), bits_to_bytes(c.bits));
    EXPECT_EQ(d.failures, 0) << d.message;
    EXPECT_EQ(rows_text(d.rows, c.width), rows_text(c.rows));
  }
}

TEST(FaxLayouts, LeastSignificantBitFirstReversesEveryByte) {
  // At 13 pixels a row the codes do not fill whole bytes by themselves, so fill and padding bits
  // take part in the reversal.
  Rows rows = {"0011110000110", "1111111111111", "0000000000001"};
  for (FaxMode mode : {0x10u, 0x23u, 0x40Fu, 0x20u}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> msb = encode(mode, 13, rows);
    // The flag must change the order of bits within each byte and nothing else: same codes, same
    // fill, same number of bytes.
    std::vector<uint8_t> lsb = encode(mode | FaxLsbFirst, 13, rows);
    EXPECT_EQ(lsb, reverse_bits(msb));
    // Two of the encoder modes are read with another decoder mode, and the bit-order flag is added
    // to whichever is chosen.
    Decoded d = decode((mode == 0x23 ? 0x01 : mode == 0x40F ? 0x05 : mode) | FaxLsbFirst, 13, 3, lsb);
    EXPECT_EQ(rows_text(d.rows, 13), rows_text(rows)) << d.message;
  }
}

TEST(FaxLayouts, EveryStripStartsAfreshAfterFinish) {
  Rows strip = {"0011110000110", "0111111111110", "0000000000001"};
  // In mode 140F hex, K is 4 and the strip has three rows. Without a reset the second strip would
  // begin with the last two-dimensional row of the cycle, coded against the first strip's last
  // row.
  for (FaxMode mode : {0x10u, 0x40Fu, 0x140Fu, 0x0Au, 0x23u}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> one = encode(mode, 13, strip);
    Rows twice = strip;
    twice.push_back("");
    twice.insert(twice.end(), strip.begin(), strip.end());
    std::vector<uint8_t> two = encode(mode, 13, twice);
    std::vector<uint8_t> doubled = one;
    doubled.insert(doubled.end(), one.begin(), one.end());
    // Equality also shows that the first finish fills up its last byte, since otherwise the second
    // strip's bits would be shifted.
    EXPECT_EQ(two, doubled);
  }
}

TEST(FaxLayouts, ExplicitEolsCloseAGroup4Block) {
  // The PostScript writer ends its Group 4 data with two EOLs of its own.
  MemorySink sink;
  FaxEncoder* e = new_fax_encoder(0x10, 8);
  std::vector<uint8_t> row(1, 0);
  // One white row is the single bit 1. fax_finish_encoder is not called here, because in Group 4
  // it would add its own two EOLs after those written by hand. The total is 1 + 12 + 12 = 25 bits,
  // padded to four bytes.
  fax_encode_rows(row.data(), 8, 1, 1, nullptr, &sink.stream, e);
  EXPECT_EQ(fax_write_eol(nullptr, &sink.stream, e), 1);
  EXPECT_EQ(fax_write_eol(nullptr, &sink.stream, e), 1);
  free_fax_encoder(nullptr, &sink.stream, e);
  EXPECT_EQ(bytes_to_bits(sink.bytes()), bytes_to_bits(bits_to_bytes("1" + kEol + kEol)));
}

// ---- Detection ---------------------------------------------------------------

TEST(FaxDetection, BitOrderAndLeadingEolComeFromTheFirstBytes) {
  // Follows a leading EOL: a white row, fill, an EOL and a black row.
  std::string tail = kW8 + "0000000" + kEol + kB8Row;
  // Twelve bits of EOL after four of fill are the bytes 00 01, and with reversed bits 00 80.
  // Without fill the 1 lies in the high half of the second byte. The first two cases share one
  // mode, so the data decides the bit order, and in the third it must be found under the other
  // mode too.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    FaxMode mode;
  } cases[] = {
      {"00 01: EOL, most significant bit first", bits_to_bytes("0000" + kEol + tail), 0x302},
      {"00 80: EOL, least significant bit first", reverse_bits(bits_to_bytes("0000" + kEol + tail)), 0x302},
      {"00 80 under a least-significant-first mode", reverse_bits(bits_to_bytes("0000" + kEol + tail)), 0x382},
      {"EOL without fill, 00 1x", bits_to_bytes(kEol + tail), 0x302},
      {"EOL after extra zero bytes", bits_to_bytes("0000000000000000" + kEol + tail), 0x302},
      {"0x35: no leading EOL", bits_to_bytes(kB8Row + "00" + kEol + kW8), 0x302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 35 hex is the start of the white-0 code, so this is the case without a leading EOL. Its two
    // rows are in the opposite order, black first.
    bool startsBlack = c.data[0] == 0x35;
    Decoded d = decode(c.mode, 8, 2, c.data);
    EXPECT_EQ(d.failures, 0) << d.message;
    Rows expected = startsBlack ? Rows{"11111111", "00000000"} : Rows{"00000000", "11111111"};
    EXPECT_EQ(rows_text(d.rows, 8), rows_text(expected));
  }
}

TEST(FaxDetection, EachStripIsLookedAtAgain) {
  // Two strips: the first begins with an EOL, the second does not.
  std::vector<uint8_t> first = bits_to_bytes("0000" + kEol + kW8);
  std::vector<uint8_t> second = bits_to_bytes(kB8Row);
  FaxDecoder* d = nullptr;
  std::vector<uint8_t> row(1);
  // The first strip comes round again at the end, so the change is tested from EOL to no EOL and
  // back.
  for (const auto* strip : {&first, &second, &first}) {
    // A new stream for each strip, while the decoder lives on. It is handed over again in each
    // call, so the old one may go out of scope.
    ByteStream source;
    source.next = const_cast<uint8_t*>(strip->data());
    source.left = static_cast<int32_t>(strip->size());
    if (!d) {
      d = new_fax_decoder(0x302, 8, nullptr, &source);
    } else {
      // Looks at the start of the new strip again; what was found for the one before must not
      // carry over.
      fax_decoder_restart(nullptr, &source, d);
    }
    ASSERT_EQ(fax_decode_rows(row.data(), 8, 1, 1, nullptr, &source, d), 1) << pendingText;
    // The strips with an EOL hold a white row and the second a black one, so taking the wrong
    // start shows in this one byte.
    EXPECT_EQ(row[0], strip == &second ? 0xFF : 0x00);
  }
  free_fax_decoder(d);
}

// ---- Extensions ----------------------------------------------------------------

TEST(FaxUncompressedMode, PixelsComeFromTheCodeWords) {
  // B, WB, WWWB, WWWWW, then leave with no white pixel and a white run next.
  std::string first = "0000001 111" "1" "01" "0001" "000001" "0000001" "0";
  // The first row changes at 0, 1, 2, 3, 6 and 7, and its end at 12 makes the seventh code. A row
  // wrongly kept as reference would put these changes elsewhere, so this row checks the one above
  // it.
  std::string second = "1111111";  // V0 under each of the six changes, then at the end
  // The pixels add up to 1 + 2 + 4 + 5 = 12, so the row is full when the exit code comes, and the
  // decoder must still take the exit code and its colour bit before the next row.
  Decoded d = decode(0x10, 12, 2, bits_to_bytes(first + second + kEol + kEol));
  EXPECT_EQ(d.failures, 0) << d.message;
  EXPECT_EQ(rows_text(d.rows, 12), rows_text(Rows(2, "101000100000")));
}

TEST(FaxUncompressedMode, OneDimensionalRowsEnterItToo) {
  // Here the entry code has eight zeros before its 1, against six in two-dimensional rows. WWWB
  // gives 4 pixels, the exit code 3 more white ones, and its colour bit 1 makes the next run
  // black: 4 + 3 + 8 = 15.
  std::string row = "000000001 111" "0001" "0000000001" "1" "000101";  // WWWB, WWW, black 8
  Decoded d = decode(0, 15, 1, bits_to_bytes(row));
  EXPECT_EQ(d.failures, 0) << d.message;
  EXPECT_EQ(d.rows[0], packed_row("000100011111111", 15));
}

// ---- Faults ----------------------------------------------------------------------

struct FaultCase {
  const char* what;
  // Decides what a bad code does: mode 0 reports it and the row fails, while mode 1 goes on at the
  // next EOL without a failure.
  FaxMode mode;
  int width;
  std::string bits;
  Rows rows;  // what comes out, white from the fault on
  // Rows for which fax_decode_rows returns 0; one fault can cost several, as when the data ends
  // early.
  int failures;
  // The whole pending text, empty where the fault is passed over in silence.
  const char* message;
};

// Row 1 of these Group 4 cases: white 2, black 2, the rest white.
const std::string kG4Row1 = "001 0111 11" "1";

// In the first case row 2 starts with a change at 2, and the next code asks for three to the left
// of the change at 4, which is 1 and lies behind it. In the second, three to the left of 1 is -2,
// before the row. The last case has an EOL after four pixels: the rest of the row is white and the
// next row, 2 + 2 + 12 = 16 pixels, is read normally.
const FaultCase kFaults[] = {
    {"vertical code before a0", 0x10, 8, kG4Row1 + "1" + "0000010", {"00110000", "00000000"}, 1,
     "fax invalid code encountered\n"},
    {"vertical code before the row start", 0x10, 8, "001 000111 11" "1" "0000010",
     {"01100000", "00000000"}, 1, "fax invalid code encountered\n"},
    {"unknown extension", 0x10, 8, "0000001 000", {"00000000"}, 1,
     "unsupported fax extension 0 after code 1, length 7\n"},
    {"1-D extension other than uncompressed", 0, 8, "000000001 110", {"00000000"}, 1,
     "unsupported fax extension 6 after code 1, length 9\n"},
    {"mode code of 7 zeros and a 1 then 0", 0x10, 8, "00000001 0", {"00000000"}, 1,
     "fax invalid code encountered\n"},
    {"run code matching nothing", 0, 8, "0111 11 0000000001", {"00110000"}, 1,
     "fax invalid code encountered\n"},
    {"concealed with EOLs: white from the fault, next row read", 0x01, 8,
     kEol + kW8 + kEol + "0111 11 0000000001 0" + kEol + kB8Row, {"00000000", "00110000", "11111111"}, 0, ""},
    {"data ending before the last row", 0x10, 8, "1", {"00000000", "00000000", "00000000"}, 2,
     "premature end of fax data\n"},
    {"data ending inside a row", 0x302, 16, kEol + "0111 11", {"0011000000000000"}, 1,
     "premature end of fax data\n"},
    {"EOL inside a row ends it", 0x02, 16, "0111 11" + kEol + "0111 11 001000", {"0011000000000000", "0011000000000000"},
     0, ""},
};

TEST(FaxFaults, BadCodesAndShortDataAreReported) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.what);
    // The number of expected rows is also the number asked for, so the case with a single 1 asks
    // for two rows more than the data holds.
    Decoded d = decode(c.mode, c.width, static_cast<int>(c.rows.size()), bits_to_bytes(c.bits));
    EXPECT_EQ(d.failures, c.failures);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(rows_text(d.rows, c.width), rows_text(c.rows));
  }
}

TEST(FaxFaults, WidthsOutOfRangeAreRefused) {
  // Zero, a negative width and the first one above the limit. The decoder gets neither a file nor
  // a stream, so the refusal must come before any input is read.
  for (int width : {0, -5, kFaxMaxWidth + 1}) {
    clear_pending_message();
    EXPECT_EQ(new_fax_decoder(0x10, width, nullptr, nullptr), nullptr);
    EXPECT_EQ(new_fax_encoder(0x10, width), nullptr);
    EXPECT_NE(pendingState, 0);
  }
  clear_pending_message();
}

TEST(FaxFaults, ASinkThatMakesNoRoomStopsTheEncoder) {
  uint8_t buffer[8];
  // The stream is told of four bytes of an eight-byte buffer. The other four keep EE, which shows
  // any write past the end.
  std::memset(buffer, 0xEE, sizeof buffer);
  ByteStream sink;
  sink.next = buffer;
  sink.left = 4;
  // Called for more room but provides none; the encoder has to notice that by itself and stop.
  sink.callback = [](ByteStream*) {};
  clear_pending_message();
  FaxEncoder* e = new_fax_encoder(0x23, 64);
  std::vector<uint8_t> row(8, 0x5A);
  int ok = 1;
  // Rows of many short runs need far more than four bytes of code. An early row may still succeed
  // while its bits are held back, so the results are combined over four rows.
  for (int i = 0; i < 4; ++i) ok &= fax_encode_rows(row.data(), 64, 1, 8, nullptr, &sink, e);
  EXPECT_EQ(ok, 0);
  EXPECT_STREQ(pendingText, "Internal program error 167\n");
  clear_pending_message();
  // Finishing must fail too, not report a complete strip after codes were lost.
  EXPECT_EQ(fax_finish_encoder(nullptr, &sink, e), 0);
  clear_pending_message();
  // The message is cleared before this call, so the text compared below comes from the flush
  // alone.
  EXPECT_EQ(fax_flush_bits(nullptr, &sink, e), 0);
  EXPECT_STREQ(pendingText, "out of output buffer space in fax encode\n");
  free_fax_encoder(nullptr, &sink, e);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE);
  // Used up exactly; a count below 0 would mean that bytes were counted or written beyond the room
  // given.
  EXPECT_EQ(sink.left, 0);
  clear_pending_message();
}

// ---- Streams ---------------------------------------------------------------------

Rows sample_rows() {
  Rows rows;
  for (int y = 0; y < 40; ++y) {
    std::string r;
    // Two blocks in five are black, each block 1 + y % 7 pixels wide, and the pattern moves with
    // y. Row 0 begins 11000; row 6 begins with 7 black and 21 white pixels. Neighbouring rows thus
    // differ a good deal and use many run lengths and mode codes.
    for (int x = 0; x < 203; ++x) r += ((x / (1 + y % 7) + y) % 5 < 2) ? '1' : '0';
    rows.push_back(r);
  }
  return rows;
}

TEST(FaxStreams, PiecesOfAnySizeDecodeAlike) {
  Rows rows = sample_rows();
  for (FaxMode mode : {0x10u, 0x40Fu, 0x20u}) {
    std::vector<uint8_t> data = encode(mode, 203, rows);
    // Only the 40F hex stream needs another mode for reading; the other two are read as written.
    FaxMode decodeMode = mode == 0x40F ? 0x05 : mode;
    // Pieces of one byte force a refill inside nearly any longer code, while 4096 serves longer
    // stretches at once. The rows must not depend on it.
    for (size_t piece : {1u, 3u, 4096u}) {
      SCOPED_TRACE(std::to_string(mode) + " in pieces of " + std::to_string(piece));
      Decoded d = decode(decodeMode, 203, 40, data, piece);
      EXPECT_EQ(d.failures, 0) << d.message;
      EXPECT_EQ(rows_text(d.rows, 203), rows_text(rows));
    }
  }
}

TEST(FaxStreams, FileInputStopsAfterTheLastByteUsed) {
  // Byte-aligned run-length rows of width 10 take one byte each.
  std::vector<uint8_t> data = bits_to_bytes(kW10 + "000" + kW10 + "000" + kW10 + "000");
  data.push_back('Z');
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  // Needed between writing and reading the same stream, and it puts the decoder at the first byte.
  std::rewind(file);
  FaxDecoder* d = new_fax_decoder(0x20, 10, file, nullptr);
  std::vector<uint8_t> rows(6, 0xAA);
  EXPECT_EQ(fax_decode_rows(rows.data(), 10, 3, 2, file, nullptr, d), 1);
  EXPECT_EQ(rows, std::vector<uint8_t>(6, 0));
  // Tested before the decoder is freed: bytes it read ahead must be back in the file when the call
  // returns, since callers go on reading from the file themselves.
  EXPECT_EQ(std::ftell(file), 3);
  EXPECT_EQ(std::fgetc(file), 'Z');
  free_fax_decoder(d);
  std::fclose(file);
}

TEST(FaxStreams, SourceInputStopsAfterTheLastByteUsed) {
  std::vector<uint8_t> data = bits_to_bytes("0000" + kEol + kW8 + "0000000" + kEol + kB8Row);
  // Taken before the Z bytes are added. The last row ends with two padding bits inside this
  // length.
  size_t used = data.size();
  data.insert(data.end(), {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
  ByteStream source;
  source.next = data.data();
  source.left = static_cast<int32_t>(data.size());
  FaxDecoder* d = new_fax_decoder(0x302, 8, nullptr, &source);
  std::vector<uint8_t> rows(2);
  EXPECT_EQ(fax_decode_rows(rows.data(), 8, 2, 1, nullptr, &source, d), 1);
  EXPECT_EQ(rows, (std::vector<uint8_t>{0x00, 0xFF}));
  // The eight extra bytes leave plenty to read ahead, and the position must still come back to the
  // end of the byte that holds the last code.
  EXPECT_EQ(source.next, data.data() + used);
  free_fax_decoder(d);
}

TEST(FaxStreams, FileAndSourceGiveTheSameRows) {
  Rows rows = sample_rows();
  std::vector<uint8_t> data = encode(0x23, 203, rows);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  std::rewind(file);
  FaxDecoder* d = new_fax_decoder(0x302, 203, file, nullptr);
  // 203 pixels take 25 whole bytes and 3 bits, so 26 bytes a row.
  std::vector<uint8_t> packed(40 * 26);
  // All 40 rows in one call, 26 bytes apart, where decode in the tests above asks for them singly.
  EXPECT_EQ(fax_decode_rows(packed.data(), 203, 40, 26, file, nullptr, d), 1) << pendingText;
  free_fax_decoder(d);
  std::fclose(file);
  std::vector<uint8_t> expected;
  for (const std::string& r : rows) {
    std::vector<uint8_t> row = packed_row(r, 203);
    expected.insert(expected.end(), row.begin(), row.end());
  }
  EXPECT_EQ(packed, expected);
}

// Two run-length strips one after the other in a stream, seekable or a
// pipe: the restart picks up right after the first strip's last byte.
TEST(FaxStreams, StripsFollowEachOtherInAStream) {
  Rows first = {"0011110000110", "1111111111111"};
  Rows second = {"0000000000001", "1000000000000", "0110110110110"};
  // Coded with a separate encoder, so each strip is finished by itself and the second begins on a
  // byte boundary.
  std::vector<uint8_t> data = encode(0x20, 13, first);
  std::vector<uint8_t> more = encode(0x20, 13, second);
  data.insert(data.end(), more.begin(), more.end());
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the six X
  // characters.
  char name[] = "/tmp/korvos2-fax-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  FILE* out = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), out);
  // Closes the descriptor from mkstemp as well, and writes out the buffered bytes before either
  // reader opens the file.
  std::fclose(out);
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    // A pipe cannot seek, so the decoder cannot go back in it to return bytes it read too early.
    // The file checks the same restart where seeking works.
    FILE* file = pipe ? popen(("cat " + std::string(name)).c_str(), "r") : std::fopen(name, "rb");
    ASSERT_NE(file, nullptr);
    FaxDecoder* d = new_fax_decoder(0x20, 13, file, nullptr);
    std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>(2));
    for (int i = 0; i < 5; ++i) {
      // The first strip has two rows, so the restart comes before the third. Whatever was already
      // taken from the stream for the second strip must not be lost here.
      if (i == 2) fax_decoder_restart(file, nullptr, d);
      EXPECT_EQ(fax_decode_rows(rows[i].data(), 13, 1, 2, file, nullptr, d), 1) << pendingText;
    }
    free_fax_decoder(d);
    // A stream from popen has to be closed with pclose, which also waits for the command.
    pipe ? pclose(file) : std::fclose(file);
    Rows all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(rows_text(rows, 13), rows_text(all));
  }
  std::remove(name);
}

TEST(FaxRowScan, FindsTheNextChangeAcrossWholeBytes) {
  std::vector<uint8_t> row(40, 0);
  // Byte 37 starts at pixel 296, and 10 hex is its fourth bit from the left, which gives 299.
  row[37] = 0x10;  // pixel 299
  EXPECT_EQ(fax_next_set_bit(0, 320, row.data()), 299);
  // The search includes its starting pixel, so a bit at the start is returned at once.
  EXPECT_EQ(fax_next_set_bit(299, 320, row.data()), 299);
  EXPECT_EQ(fax_next_set_bit(300, 320, row.data()), 320);
  // The limit itself is not searched and is the answer when nothing is found. This 299 means no
  // bit found, though a set one lies right there.
  EXPECT_EQ(fax_next_set_bit(0, 299, row.data()), 299);
  EXPECT_EQ(fax_next_set_bit(0, 250, row.data()), 250);
  std::vector<uint8_t> black(40, 0xFF);
  black[1] = 0xFE;  // pixel 15
  EXPECT_EQ(fax_next_clear_bit(0, 320, black.data()), 15);
  EXPECT_EQ(fax_next_clear_bit(16, 320, black.data()), 320);
  // The limit falls inside the last byte, after 5 of its 8 bits, and a scan by whole bytes must
  // not return 320.
  EXPECT_EQ(fax_next_clear_bit(16, 317, black.data()), 317);
}

}  // namespace
