// CCITT Group 3 and Group 4 encoding of bilevel rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/fax_tables.h"
#include "fax.h"
#include "pending.h"

using namespace fax;

// Turns rows of packed bits into CCITT fax codes and sends the bytes to a FILE or a ByteStream.
// Each row is first reduced to the positions where its colour changes; the 1-D coder writes the
// runs between them, while the 2-D coder measures them against the previous row's positions. Codes
// collect in a bit buffer that passes on whole bytes, so up to seven bits can wait between calls.
// One encoder can serve several strips: encode the rows, then finish, which flushes and restores
// the first-row state. Freeing also writes out any bits still waiting.
struct FaxEncoder {
  FaxMode mode = 0;
  int32_t width = 0;
  int32_t rowBytes = 0;
  int32_t kCounter = 0;  // 2-D rows still due before the next 1-D row
  int32_t k = 2;
  bool tagBits = false;
  bool tagBitsLater = false;
  bool groupFour = false;
  bool oddByteCount = false;
  bool eolEveryRow = false;
  bool eolLater = false;
  bool keepsReferenceLine = false;
  uint8_t alignment = 0;  // 1 row byte, 2 row word, 3 EOL+tag byte, 4 EOL+tag word
  const uint8_t* bitOrderTable = nullptr;

  // Output of the current call; a sink that made no room stops all output.
  FILE* file = nullptr;
  ByteStream* sink = nullptr;
  bool sinkFull = false;

  uint64_t bitBuffer = 0;  // the low `pendingBits` bits are not yet written
  int32_t pendingBits = 0;

  // Rows as change positions (see fax_tables.h).
  std::vector<int32_t> reference;
  std::vector<int32_t> current;
};

namespace {

enum Alignment : uint8_t { AlignNone, AlignRowByte, AlignRowWord, AlignEolTagByte, AlignEolTagWord };

void write_byte(FaxEncoder& e, uint32_t value) {
  if (e.sinkFull) return;
  // The mask drops already written bits that put_bits leaves above this byte; the table then
  // applies the chosen bit order.
  uint8_t byte = e.bitOrderTable[value & 0xFF];
  // Parity is enough to align to 16-bit words, counted from the start of the strip.
  e.oddByteCount = !e.oddByteCount;
  if (e.file) {
    putc(byte, e.file);
    return;
  }
  if (!byte_stream_put(e.sink, byte)) e.sinkFull = true;
}

// The value must have no bits set above `count`, as it is ORed in. Fewer than 8 bits stay pending:
// 5 pending plus a 6-bit code make 11, so one byte leaves and 3 remain.
inline void put_bits(FaxEncoder& e, uint32_t bits, int count) {
  e.bitBuffer = (e.bitBuffer << count) | bits;
  e.pendingBits += count;
  while (e.pendingBits >= 8) {
    e.pendingBits -= 8;
    write_byte(e, static_cast<uint32_t>(e.bitBuffer >> e.pendingBits));
  }
}

inline void put_code(FaxEncoder& e, Code code) { put_bits(e, code.bits, code.length); }

inline void put_zeros(FaxEncoder& e, int count) {
  while (count > 0) {
    int n = std::min(count, 24);
    put_bits(e, 0, n);
    count -= n;
  }
}

// C++ keeps the sign of the dividend, so -15 % 8 is -7; adding the unit gives the wanted 1.
inline int positive_mod(int value, int unit) { return ((value % unit) + unit) % unit; }

void begin_output(FaxEncoder& e, FILE* file, ByteStream* sink) {
  e.file = file;
  e.sink = file ? nullptr : sink;
}

int output_result(const FaxEncoder& e) { return e.sinkFull ? set_internal_error(167) : 1; }

// The fill goes before the EOL so that its end, or the end of the tag bit after it, lands on the
// boundary. With a 12-bit EOL and 3 bits pending, byte alignment needs 1 zero to reach 16. Word
// alignment also counts an odd byte already written.
void put_eol(FaxEncoder& e) {
  int odd = e.oddByteCount ? 8 : 0;
  int fill = 0;
  switch (e.alignment) {
    case AlignRowByte: fill = positive_mod(-(e.pendingBits + kEolLength), 8); break;
    case AlignEolTagByte: fill = positive_mod(-(e.pendingBits + kEolLength + 1), 8); break;
    case AlignRowWord: fill = positive_mod(-(odd + e.pendingBits + kEolLength), 16); break;
    case AlignEolTagWord: fill = positive_mod(-(odd + e.pendingBits + kEolLength + 1), 16); break;
    default: break;
  }
  put_zeros(e, fill);
  put_bits(e, 1, kEolLength);
}

void align_row_start(FaxEncoder& e) {
  if (e.alignment == AlignRowByte) put_zeros(e, positive_mod(-e.pendingBits, 8));
  if (e.alignment == AlignRowWord) {
    put_zeros(e, positive_mod(-((e.oddByteCount ? 8 : 0) + e.pendingBits), 16));
  }
}

// A terminating code always ends the run, even for a remainder of 0. A run of 5200 takes 2560
// twice, then the make-up code for 64 and the terminating code for 16.
void put_run(FaxEncoder& e, int colour, int32_t run) {
  const Tables& t = tables();
  while (run >= 2560) {
    put_code(e, t.makeUp[colour][39]);
    run -= 2560;
  }
  if (run >= 64) {
    put_code(e, t.makeUp[colour][run / 64 - 1]);
    run %= 64;
  }
  put_code(e, t.terminating[colour][run]);
}

// The row's changes, followed by the sentinels.
void find_changes(FaxEncoder& e, const uint8_t* row) {
  int32_t* changes = e.current.data();
  int32_t count = 0;
  int32_t position = 0;
  // Even indexes hold changes to black, odd ones changes to white. The row 00111000 of width 8
  // gives 2 and 5 before the sentinels.
  for (;;) {
    position = fax_next_set_bit(position, e.width, row);
    if (position >= e.width) break;
    changes[count++] = position;
    position = fax_next_clear_bit(position, e.width, row);
    if (position >= e.width) break;
    changes[count++] = position;
  }
  close_reference(changes, count, e.width);
}

void fax_encode_row_1d(FaxEncoder& e) {
  const int32_t* changes = e.current.data();
  int32_t position = 0;
  // Rows start with a white run, so one whose first pixel is black opens with a white run of 0.
  // The sentinels end the loop at the row width.
  for (int colour = White, i = 0;; colour ^= 1, ++i) {
    put_run(e, colour, changes[i] - position);
    position = changes[i];
    if (position >= e.width) return;
  }
}

void fax_encode_row_2d(FaxEncoder& e) {
  const Tables& t = tables();
  static const TwoDMode verticalModes[7] = {ModeVerticalLeft3,  ModeVerticalLeft2,  ModeVerticalLeft1,
                                            ModeVertical0,      ModeVerticalRight1, ModeVerticalRight2,
                                            ModeVerticalRight3};
  const int32_t* reference = e.reference.data();
  const int32_t* changes = e.current.data();
  int32_t a0 = 0;
  int colour = White;
  int32_t ai = 0;  // index of a1
  int32_t bi = 0;  // index of b1
  while (a0 < e.width) {
    bi = find_b1(reference, bi, a0, colour);
    int32_t b1 = reference[bi];
    int32_t b2 = reference[bi + 1];
    int32_t a1 = changes[ai];
    // Pass mode is tested first because a1 can also lie within 3 of b1: with b1 5, b2 6 and a1 7,
    // this branch must win. The colour and a1 stay as they are.
    if (b2 < a1) {
      put_code(e, t.modeCodes[ModePass]);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      // With a1 10 and b1 12, the index is 1, which selects ModeVerticalLeft2.
      put_code(e, t.modeCodes[verticalModes[a1 - b1 + 3]]);
      a0 = a1;
      colour ^= 1;
      ++ai;
    } else {
      // When a1 is the last real change or the row end, this reads a sentinel.
      int32_t a2 = changes[ai + 1];
      put_code(e, t.modeCodes[ModeHorizontal]);
      put_run(e, colour, a1 - a0);
      put_run(e, colour ^ 1, a2 - a1);
      a0 = a2;
      ai += 2;
    }
  }
}

// Swapping avoids a copy; the old reference becomes scratch space that find_changes overwrites on
// the next row.
void keep_as_reference(FaxEncoder& e) { std::swap(e.reference, e.current); }

void encode_row(FaxEncoder& e, const uint8_t* row) {
  if (e.eolEveryRow) {
    put_eol(e);
  } else if (e.eolLater) {
    // The first row goes without an EOL, and this arms one for the rows after it.
    e.eolEveryRow = true;
  } else {
    align_row_start(e);
  }
  if (e.tagBits) {
    put_bits(e, e.kCounter == 0 ? 1 : 0, 1);
  } else if (e.tagBitsLater) {
    // Set before the row is coded, so that the untagged first row is still kept as the reference
    // and starts the count of 2-D rows.
    e.tagBits = true;
  }
  find_changes(e, row);
  if (e.kCounter != 0) {
    fax_encode_row_2d(e);
    // Without tag bits the count stays put, which keeps Group 4 at 1 and so in 2-D for each row.
    if (e.tagBits) --e.kCounter;
    keep_as_reference(e);
  } else {
    fax_encode_row_1d(e);
    if (e.tagBits) {
      // With k 4, one 1-D row is followed by three 2-D rows.
      e.kCounter = e.k - 1;
      keep_as_reference(e);
    }
  }
}

void clear_reference(FaxEncoder& e) {
  // The first 2-D row of a strip is coded against an all-white line, which has no changes.
  if (e.keepsReferenceLine) close_reference(e.reference.data(), 0, e.width);
}

// The settings the first row of a strip sees.
void start_strip(FaxEncoder& e) {
  e.eolEveryRow = (e.mode & FaxEolEveryRow) != 0;
  e.tagBits = (e.mode & FaxTagBits) != 0;
  e.kCounter = e.groupFour ? 1 : 0;
  e.oddByteCount = false;
  clear_reference(e);
}

void flush_pending(FaxEncoder& e) {
  if (e.pendingBits == 0) return;
  // Moves the leftover bits to the top of the byte and pads with zeros: 101 becomes 10100000.
  write_byte(e, static_cast<uint32_t>(e.bitBuffer << (8 - e.pendingBits)));
  e.pendingBits = 0;
}

// First set bit (flip 0) or clear bit (flip 0xFF) in [position, end).
int32_t next_bit(int32_t position, int32_t end, const uint8_t* row, uint8_t flip) {
  if (position < 0) position = 0;
  if (position >= end) return end;
  const uint64_t flipWord = flip ? ~uint64_t{0} : 0;
  int32_t at = position >> 3;
  int32_t lastByte = (end - 1) >> 3;
  // Masks off pixels before `position`: for position 10 only the low 6 bits of byte 1 count.
  unsigned v = static_cast<uint8_t>(row[at] ^ flip) & (0xFFu >> (position & 7));
  while (v == 0) {
    if (++at > lastByte) return end;
    // Skips 8 bytes at a time while they hold no wanted bit, without reading past the last byte of
    // the row. memcpy permits any row alignment.
    for (uint64_t word; at + 8 <= lastByte + 1; at += 8) {
      std::memcpy(&word, row + at, 8);
      if (word != flipWord) break;
    }
    if (at > lastByte) return end;
    v = static_cast<uint8_t>(row[at] ^ flip);
  }
  // Padding bits after the row's end can match, so the result is capped. In byte 1, a value of
  // 0x1F has 27 leading zeros as an unsigned, giving 8 + 27 - 24 = 11.
  return std::min(at * 8 + __builtin_clz(v) - 24, end);
}

}  // namespace

int32_t fax_next_set_bit(int32_t position, int32_t end, const uint8_t* row) {
  return next_bit(position, end, row, 0);
}

int32_t fax_next_clear_bit(int32_t position, int32_t end, const uint8_t* row) {
  return next_bit(position, end, row, 0xFF);
}

FaxEncoder* new_fax_encoder(FaxMode mode, int32_t width) {
  FaxEncoder* e = new_coder_record<FaxEncoder>(width);
  if (!e) return nullptr;
  e->mode = mode;
  e->eolLater = (mode & FaxEolAfterFirstRow) != 0;
  e->tagBitsLater = (mode & FaxTagBitsAfterFirstRow) != 0;
  e->groupFour = (mode & FaxGroup4) != 0;
  e->k = (mode & FaxKFour) ? 4 : 2;
  e->keepsReferenceLine = (mode & (FaxTagBits | FaxTagBitsAfterFirstRow | FaxGroup4)) != 0;
  // If several alignment flags are set, the last one tested wins.
  if (mode & FaxAlignRowByte) e->alignment = AlignRowByte;
  if (mode & FaxAlignRowWord) e->alignment = AlignRowWord;
  if (mode & FaxAlignEolTagByte) e->alignment = AlignEolTagByte;
  if (mode & FaxAlignEolTagWord) e->alignment = AlignEolTagWord;
  e->bitOrderTable = (mode & FaxLsbFirst) ? tables().reversed : tables().identity;
  // A row of width w has at most w changes.
  e->current.assign(static_cast<size_t>(width) + kSentinels, 0);
  e->reference.assign(e->current.size(), 0);
  // Needs the mode fields and both vectors in place, as it may write sentinels into the reference.
  start_strip(*e);
  return e;
}

int fax_encode_rows(const uint8_t* rows, int32_t width, int32_t count, int32_t stride, FILE* file,
                    ByteStream* sink, FaxEncoder* e) {
  // The stride matters only from the second row on, so a single row may pass any value.
  if (!e || !rows || width != e->width || count < 0 || (count > 1 && stride < e->rowBytes)) {
    return set_internal_error(169);
  }
  begin_output(*e, file, sink);
  for (int32_t i = 0; i < count && !e->sinkFull; ++i) {
    encode_row(*e, rows + static_cast<int64_t>(i) * stride);
  }
  return output_result(*e);
}

int fax_write_eol(FILE* file, ByteStream* sink, FaxEncoder* e) {
  if (!e) return set_internal_error(169);
  begin_output(*e, file, sink);
  put_eol(*e);
  return output_result(*e);
}

int fax_finish_encoder(FILE* file, ByteStream* sink, FaxEncoder* e) {
  if (!e) return set_internal_error(169);
  begin_output(*e, file, sink);
  if (e->eolEveryRow) put_eol(*e);
  if (e->groupFour) {
    put_eol(*e);
    put_eol(*e);
  }
  // This is the tag bit that follows the closing EOL, which the tagged alignments already left
  // room for.
  if (e->tagBits) put_bits(*e, 1, 1);
  flush_pending(*e);
  // Comes after the flush, whose byte would otherwise change the parity of the next strip.
  start_strip(*e);
  return output_result(*e);
}

// Pads to a byte boundary but keeps the reference line and row counters, unlike
// fax_finish_encoder.
int fax_flush_bits(FILE* file, ByteStream* sink, FaxEncoder* e) {
  if (!e) return set_internal_error(169);
  begin_output(*e, file, sink);
  flush_pending(*e);
  return e->sinkFull ? set_error("out of output buffer space in fax encode\n") : 1;
}

void free_fax_encoder(FILE* file, ByteStream* sink, FaxEncoder* e) {
  if (!e) return;
  fax_flush_bits(file, sink, e);
  delete e;
}
