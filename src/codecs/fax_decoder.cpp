// CCITT Group 3 and Group 4 decoding, table driven: the next bits index a
// lookup table that gives the code and its length at once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/fax_tables.h"
#include "fax.h"
#include "pending.h"

using namespace fax;

namespace {

// Results of reading a run or a mode code besides a run length.
constexpr int32_t kEndOfRow = -1;   // an EOL, or the end of the data
constexpr int32_t kCodeError = -2;  // text in errorText
constexpr int32_t kExtension = -3;  // the 1-D extension code was read

// Zero bytes looked at, at most, when finding whether data begins with an EOL.
constexpr int kDetectionScanLimit = 4096;

}  // namespace

struct FaxDecoder {
  FaxMode mode = 0;
  int32_t width = 0;
  int32_t rowBytes = 0;
  bool keepsReferenceLine = false;
  bool eolBeforeNextRow = false;
  bool eolAlreadyRead = false;
  bool eolsBetweenRows = false;
  bool redetectAtRestart = false;
  bool rowIsTwoDimensional = false;
  bool tagBitBeforeNextRow = false;
  bool tagBitsLater = false;
  bool endOfData = false;
  uint8_t rowAlignment = 0;  // 0 none, 1 byte, 2 16-bit word
  const uint8_t* bitOrderTable = nullptr;

  // Input of the current call.
  FILE* file = nullptr;
  ByteStream* source = nullptr;
  bool inputEnded = false;
  int32_t windowTaken = 0;  // bytes taken from the source's current window
  // Stream bytes read ahead by the detection, delivered before the stream.
  std::vector<uint8_t> lookahead;
  size_t lookaheadAt = 0;

  // Bit reader: the next bit is bit 63 of `bits`.
  uint64_t bits = 0;
  int32_t bitCount = 0;     // bits held, padding included
  int32_t padBits = 0;      // zero bits held from past the end of the data
  int64_t bitPosition = 0;  // bits consumed since the strip began

  // Rows as change positions (see fax_tables.h).
  std::vector<int32_t> reference;
  std::vector<int32_t> current;

  char errorText[96] = {};
};

namespace {

// ---- Byte and bit input ------------------------------------------------

int fetch_byte(FaxDecoder& d) {
  if (d.lookaheadAt < d.lookahead.size()) return d.lookahead[d.lookaheadAt++];
  if (!d.lookahead.empty()) {
    d.lookahead.clear();
    d.lookaheadAt = 0;
  }
  if (d.inputEnded) return -1;
  if (d.file) {
    int c = getc(d.file);
    if (c == EOF) d.inputEnded = true;
    return c == EOF ? -1 : c;
  }
  ByteStream* s = d.source;
  if (s && s->left <= 0 && s->callback) {
    s->callback(s);
    d.windowTaken = 0;
  }
  if (!s || s->left <= 0 || !s->next) {
    d.inputEnded = true;
    return -1;
  }
  --s->left;
  ++d.windowTaken;
  return *s->next++;
}

// Eight bytes as a word, first byte in the top bits, each in its bit order.
inline uint64_t load_word(const uint8_t* p, bool reversed) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if (reversed) {
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
  }
  return __builtin_bswap64(w);
}

void refill(FaxDecoder& d) {
  ByteStream* s = d.source;
  if (s && d.lookaheadAt >= d.lookahead.size()) {
    if (s->left >= 8) {
      // As many whole bytes as fit, in one load.
      int taken = (64 - d.bitCount) / 8;
      int held = d.bitCount + 8 * taken;
      uint64_t word = load_word(s->next, d.bitOrderTable != tables().identity) >> d.bitCount;
      d.bits |= word & (~uint64_t{0} << (64 - held));
      d.bitCount = held;
      s->next += taken;
      s->left -= taken;
      d.windowTaken += taken;
      return;
    }
    while (d.bitCount <= 56 && s->left > 0) {
      d.bits |= uint64_t{d.bitOrderTable[*s->next++]} << (56 - d.bitCount);
      --s->left;
      ++d.windowTaken;
      d.bitCount += 8;
    }
  }
  while (d.bitCount <= 56) {
    int c = fetch_byte(d);
    if (c < 0) {
      d.padBits += 8;
    } else {
      d.bits |= uint64_t{d.bitOrderTable[c]} << (56 - d.bitCount);
    }
    d.bitCount += 8;
  }
}

inline void need(FaxDecoder& d, int n) {
  if (d.bitCount < n) refill(d);
}

inline uint32_t peek(const FaxDecoder& d, int n) { return static_cast<uint32_t>(d.bits >> (64 - n)); }

inline void consume(FaxDecoder& d, int n) {
  // All 64 bits held may go at once (a run of zeros before an EOL).
  d.bits = n < 64 ? d.bits << n : 0;
  d.bitCount -= n;
  d.bitPosition += n;
  if (d.bitCount < d.padBits) {
    d.padBits = d.bitCount;
    d.endOfData = true;
  }
}

int fax_read_bit(FaxDecoder& d) {
  need(d, 1);
  int bit = static_cast<int>(d.bits >> 63);
  consume(d, 1);
  return bit;
}

// Leading zero bits of the bits held (all of them when every one is 0).
int leading_zeros(const FaxDecoder& d) {
  int zeros = d.bits ? __builtin_clzll(d.bits) : 64;
  return std::min(zeros, d.bitCount);
}

// Reads up to and including an EOL (any number of zeros, at least eleven,
// then a one), or to the end of the data.
void fax_skip_to_eol(FaxDecoder& d) {
  int zeros = 0;
  while (!d.endOfData) {
    need(d, 57);
    int z = leading_zeros(d);
    if (z > 0) {
      consume(d, z);
      zeros += z;
      continue;
    }
    consume(d, 1);
    if (zeros >= 11) return;
    zeros = 0;
  }
}

void align_row_start(FaxDecoder& d) {
  if (d.rowAlignment == 0) return;
  int unit = d.rowAlignment == 1 ? 8 : 16;
  int skip = static_cast<int>((unit - d.bitPosition % unit) % unit);
  need(d, skip);
  consume(d, skip);
}

// ---- Detection -----------------------------------------------------------

// Byte `index` of the data not yet read, or -1 when there is none.
int peek_byte(FaxDecoder& d, int index) {
  if (d.file) {
    while (d.lookahead.size() - d.lookaheadAt <= static_cast<size_t>(index) && !d.inputEnded) {
      int c = getc(d.file);
      if (c == EOF) {
        d.inputEnded = true;
        break;
      }
      d.lookahead.push_back(static_cast<uint8_t>(c));
    }
    size_t at = d.lookaheadAt + index;
    return at < d.lookahead.size() ? d.lookahead[at] : -1;
  }
  if (d.source && d.source->next && index < d.source->left) return d.source->next[index];
  return -1;
}

// Guess from the first byte after an EOL's leading zero byte: an EOL read
// in its own order shows a byte 0x01 to 0x1F, reversed one ending in 1000.
bool choose_lsb_first(int v, bool lsbFirst) {
  if ((v & 0x3F) == 0) return true;
  if ((v & 0xFC) == 0) return false;
  if (v == 0x18) return lsbFirst;
  if (v >= 0x10 && v <= 0x1F) return false;
  if ((v & 0x0F) == 0x08) return true;
  return lsbFirst;
}

// The first nonzero byte after a leading zero byte, or 0 when the bytes
// available end first.
int first_nonzero_after_zero(FaxDecoder& d) {
  for (int i = 1; i < kDetectionScanLimit; ++i) {
    int c = peek_byte(d, i);
    if (c != 0) return c < 0 ? 0 : c;
  }
  return 0;
}

bool detect_leading_eol(FaxDecoder& d, bool& lsbFirst) {
  if (peek_byte(d, 0) != 0 || peek_byte(d, 1) < 0) return false;
  int v = first_nonzero_after_zero(d);
  if (d.mode & FaxDetectBitOrder) {
    if ((v & 0x07) && (v & 0xE0)) return false;
    lsbFirst = choose_lsb_first(v, lsbFirst);
    return true;
  }
  return lsbFirst ? (v & 0x07) == 0 : (v & 0xE0) == 0;
}

void detect_at_creation(FaxDecoder& d) {
  bool lsbFirst = (d.mode & FaxLsbFirst) != 0;
  if (d.mode & FaxDetectLeadingEol) {
    d.eolBeforeNextRow = detect_leading_eol(d, lsbFirst);
    if (!d.eolBeforeNextRow) d.tagBitBeforeNextRow = false;
    d.redetectAtRestart = d.eolBeforeNextRow;
  } else {
    d.eolBeforeNextRow = (d.mode & FaxEolEveryRow) != 0;
    if (d.eolBeforeNextRow && (d.mode & FaxDetectBitOrder) && peek_byte(d, 0) == 0) {
      lsbFirst = choose_lsb_first(std::max(peek_byte(d, 1), 0), lsbFirst);
    }
  }
  d.bitOrderTable = lsbFirst ? tables().reversed : tables().identity;
}

// ---- Rows ------------------------------------------------------------------

// The row being decoded: its changes so far, a0 and the colour at a0.
// Kept apart from the decoder so that it can live in registers.
struct RowState {
  int32_t* changes;
  int32_t count;
  int32_t width;
  int32_t a0;
  int colour;
};

// Appends a change; a change at the position of the last one cancels it
// (a run of length 0), so the positions stay strictly increasing.
inline void add_change(RowState& r, int32_t position) {
  if (r.count > 0 && r.changes[r.count - 1] == position) {
    --r.count;
  } else {
    r.changes[r.count++] = position;
  }
}

inline int colour_at_end(const RowState& r) { return r.count & 1; }

void set_code_error(FaxDecoder& d, const char* text) {
  std::snprintf(d.errorText, sizeof d.errorText, "%s", text);
}

// Zeros that start no code: fill before an EOL, or an error.
int32_t unmatched_code(FaxDecoder& d, uint32_t window13, uint32_t tooLargeAbove) {
  if (window13 < 4) {  // eleven zeros or more, then a one (or nothing)
    fax_skip_to_eol(d);
    return kEndOfRow;
  }
  set_code_error(d, window13 > tooLargeAbove ? "fax code too large\n" : "fax invalid code encountered\n");
  return kCodeError;
}

constexpr int32_t kRunCap = 2 * kFaxMaxWidth;

// One run of `colour`: make-up codes and a terminating code.
int32_t read_run(FaxDecoder& d, int colour) {
  const Tables& t = tables();
  int32_t total = 0;
  for (;;) {
    need(d, kLongestRunCode);
    RunLookup e = t.firstLevel[colour][d.bits >> (64 - kFirstLevelBits)];
    if (e.kind == RunLonger) e = t.secondLevel[colour][peek(d, kLongestRunCode)];
    if (e.kind == RunNoCode) {
      uint32_t window = peek(d, kLongestRunCode);
      if (total == 0 && (window >> 4) == 1) {  // 000000001: the 1-D extension
        consume(d, 9);
        return d.endOfData ? kEndOfRow : kExtension;
      }
      return unmatched_code(d, window, 255);
    }
    consume(d, e.length);
    if (d.endOfData) return kEndOfRow;
    total = std::min(total + e.run, kRunCap);
    if (e.kind == RunTerminating) return total;
  }
}

constexpr int kModeEol = 100;
constexpr int kModeError = 101;
constexpr int kModeExtension1D = 102;

int read_mode(FaxDecoder& d) {
  need(d, kLongestRunCode);
  ModeLookup m = tables().modes[d.bits >> (64 - kModeLookupBits)];
  if (m.mode != ModeNoCode) {
    consume(d, m.length);
    return d.endOfData ? kModeEol : m.mode;
  }
  uint32_t window = peek(d, kLongestRunCode);
  if ((window >> 4) == 1) {  // 000000001
    consume(d, 9);
    return d.endOfData ? kModeEol : kModeExtension1D;
  }
  return unmatched_code(d, window, 8191) == kEndOfRow ? kModeEol : kModeError;
}

// Writes `count` pixels of `colour` from a0, as far as the width allows.
void paint(RowState& r, int32_t count, int colour) {
  if (count <= 0 || r.a0 >= r.width) return;
  if (colour_at_end(r) != colour) add_change(r, r.a0);
  r.a0 = std::min(r.a0 + count, r.width);
}

// Uncompressed mode: each word is n zeros and a one; n < 5 gives n white
// pixels and a black one, n = 5 five white pixels, n >= 6 leaves the mode
// after n - 6 white pixels and a bit that gives the next colour.
int32_t read_uncompressed(FaxDecoder& d, RowState& r) {
  for (;;) {
    int n = 0;
    for (;;) {
      need(d, 57);
      int held = d.bitCount;
      int z = leading_zeros(d);
      consume(d, z);
      n = std::min(n + z, 1 << 20);
      if (d.endOfData) return kEndOfRow;
      if (z < held) break;
    }
    consume(d, 1);
    if (d.endOfData) return kEndOfRow;
    if (n < 5) {
      paint(r, n, White);
      paint(r, 1, Black);
    } else if (n == 5) {
      paint(r, 5, White);
    } else {
      paint(r, n - 6, White);
      r.colour = fax_read_bit(d);
      if (d.endOfData) return kEndOfRow;
      if (colour_at_end(r) != r.colour && r.a0 < r.width) add_change(r, r.a0);
      return 0;
    }
  }
}

// The three bits after an extension code: only uncompressed mode (111).
int32_t read_extension(FaxDecoder& d, int codeLength, RowState& r) {
  need(d, 3);
  int value = static_cast<int>(peek(d, 3));
  consume(d, 3);
  if (d.endOfData) return kEndOfRow;
  if (value != 7) {
    std::snprintf(d.errorText, sizeof d.errorText,
                  "unsupported fax extension %d after code %x, length %d\n", value, 1, codeLength);
    return kCodeError;
  }
  return read_uncompressed(d, r);
}

int32_t decode_row_1d(FaxDecoder& d, RowState& r) {
  while (r.a0 < r.width) {
    int32_t run = read_run(d, r.colour);
    if (run == kExtension) {
      int32_t status = read_extension(d, 9, r);
      if (status < 0) return status;
      continue;
    }
    if (run < 0) return run;
    r.a0 = std::min(r.a0 + run, r.width);
    add_change(r, r.a0);
    r.colour ^= 1;
  }
  return 0;
}

int32_t decode_horizontal(FaxDecoder& d, RowState& r) {
  for (int i = 0; i < 2; ++i) {
    int32_t run = read_run(d, r.colour ^ i);
    if (run == kExtension) {
      set_code_error(d, "fax invalid code encountered\n");
      return kCodeError;
    }
    if (run < 0) return run;
    r.a0 = std::min(r.a0 + run, r.width);
    add_change(r, r.a0);
  }
  return 0;
}

int32_t decode_row_2d(FaxDecoder& d, RowState& r) {
  const int32_t* reference = d.reference.data();
  int32_t bi = 0;
  while (r.a0 < r.width) {
    bi = find_b1(reference, bi, r.a0, r.colour);
    need(d, kLongestRunCode);
    if (d.bits >> 63) {  // V0, the commonest code, without the table
      consume(d, 1);
      if (d.endOfData) return kEndOfRow;
      r.a0 = std::min(reference[bi], r.width);
      add_change(r, r.a0);
      r.colour ^= 1;
      continue;
    }
    int mode = read_mode(d);
    int32_t status = 0;
    switch (mode) {
      case ModePass:
        r.a0 = reference[bi + 1];
        break;
      case ModeHorizontal:
        status = decode_horizontal(d, r);
        break;
      case ModeExtension2D:
        status = read_extension(d, 7, r);
        break;
      case kModeExtension1D:
        status = read_extension(d, 9, r);
        break;
      case kModeEol:
        return kEndOfRow;
      case kModeError:
        return kCodeError;
      default: {
        int32_t a1 = reference[bi] + vertical_offset(static_cast<TwoDMode>(mode));
        if (a1 < r.a0) {
          set_code_error(d, "fax invalid code encountered\n");
          return kCodeError;
        }
        r.a0 = std::min(a1, r.width);
        add_change(r, r.a0);
        r.colour ^= 1;
        break;
      }
    }
    if (status < 0) return status;
  }
  return 0;
}

void fill_black(uint8_t* row, int32_t from, int32_t to) {
  if (from >= to) return;
  int32_t first = from >> 3;
  int32_t last = (to - 1) >> 3;
  uint8_t firstMask = static_cast<uint8_t>(0xFF >> (from & 7));
  uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (first == last) {
    row[first] |= firstMask & lastMask;
    return;
  }
  row[first] |= firstMask;
  std::memset(row + first + 1, 0xFF, last - first - 1);
  row[last] |= lastMask;
}

void store_row(FaxDecoder& d, const RowState& r, uint8_t* row) {
  std::memset(row, 0, d.rowBytes);
  for (int32_t i = 0; i + 1 < r.count; i += 2) fill_black(row, r.changes[i], r.changes[i + 1]);
  if (d.keepsReferenceLine) {
    std::swap(d.reference, d.current);
    close_reference(d.reference.data(), r.count, d.width);
  }
}

void begin_row(FaxDecoder& d) {
  if (d.eolBeforeNextRow && !d.eolAlreadyRead) fax_skip_to_eol(d);
  if (!d.endOfData) {
    align_row_start(d);
    if (d.tagBitBeforeNextRow) d.rowIsTwoDimensional = fax_read_bit(d) == 0;
  }
  d.eolBeforeNextRow = d.eolsBetweenRows;
  d.tagBitBeforeNextRow = d.tagBitsLater;
  d.eolAlreadyRead = false;
}

int decode_one_row(FaxDecoder& d, uint8_t* row) {
  begin_row(d);
  RowState r{d.current.data(), 0, d.width, 0, White};
  int32_t status = kEndOfRow;
  if (!d.endOfData) status = d.rowIsTwoDimensional ? decode_row_2d(d, r) : decode_row_1d(d, r);
  if (status < 0 && colour_at_end(r) == Black) add_change(r, r.a0);  // the rest stays white
  if (colour_at_end(r) == Black) add_change(r, d.width);
  if (status == kEndOfRow && !d.endOfData) d.eolAlreadyRead = true;
  store_row(d, r, row);
  if (d.endOfData) return set_error("premature end of fax data\n");
  if (status == kCodeError && !d.eolBeforeNextRow) return set_error(d.errorText);
  return 1;
}

void reset_bit_reader(FaxDecoder& d) {
  d.bits = 0;
  d.bitCount = 0;
  d.padBits = 0;
  d.bitPosition = 0;
  d.endOfData = false;
  d.eolAlreadyRead = false;
}

// Keeps the first `count` bits held and forgets the rest.
void keep_bits(FaxDecoder& d, int count) {
  d.bits = count == 0 ? 0 : d.bits & (~uint64_t{0} << (64 - count));
  d.bitCount = count;
  d.padBits = 0;
}

// Gives back the whole bytes read ahead, so that between calls the input
// stands just after the byte holding the last bit used, as a reader taking
// one byte at a time would leave it.  A stream that cannot seek keeps them.
void sync_input_position(FaxDecoder& d) {
  if (d.endOfData) return;
  int partial = static_cast<int>((8 - d.bitPosition % 8) % 8);
  int real = d.bitCount - d.padBits;
  if (real < partial) return;
  int whole = (real - partial) / 8;
  if (d.file) {
    long back = whole + static_cast<long>(d.lookahead.size() - d.lookaheadAt);
    if (back == 0 || std::fseek(d.file, -back, SEEK_CUR) != 0) return;
    d.lookahead.clear();
    d.lookaheadAt = 0;
    d.inputEnded = false;
    keep_bits(d, partial);
  } else if (d.source && !d.inputEnded) {
    int back = std::min(whole, d.windowTaken);
    if (back == 0) return;
    d.source->next -= back;
    d.source->left += back;
    d.windowTaken -= back;
    keep_bits(d, partial + 8 * (whole - back));
  }
}

// A stream that cannot seek: the whole bytes still held go back in front
// of the lookahead; the rest of a partly read byte is dropped.
void return_unread_bytes(FaxDecoder& d) {
  int partial = static_cast<int>((8 - d.bitPosition % 8) % 8);
  int whole = std::max(d.bitCount - d.padBits - partial, 0) / 8;
  std::vector<uint8_t> unread;
  uint64_t held = d.bits << partial;
  for (int i = 0; i < whole; ++i) unread.push_back(d.bitOrderTable[(held >> (56 - 8 * i)) & 0xFF]);
  unread.insert(unread.end(), d.lookahead.begin() + d.lookaheadAt, d.lookahead.end());
  d.lookahead.swap(unread);
  d.lookaheadAt = 0;
}

void clear_reference(FaxDecoder& d) {
  if (d.keepsReferenceLine) close_reference(d.reference.data(), 0, d.width);
}

}  // namespace

FaxDecoder* new_fax_decoder(FaxMode mode, int32_t width, FILE* file, ByteStream* source) {
  FaxDecoder* d = new_coder_record<FaxDecoder>(width);
  if (!d) return nullptr;
  d->mode = mode;
  d->file = file;
  d->source = file ? nullptr : source;
  d->tagBitBeforeNextRow = (mode & FaxTagBits) != 0;
  d->tagBitsLater = (mode & (FaxTagBits | FaxTagBitsAfterFirstRow)) != 0;
  d->eolsBetweenRows = (mode & (FaxEolEveryRow | FaxEolAfterFirstRow)) != 0;
  d->rowAlignment = (mode & FaxAlignRowWord) ? 2 : (mode & FaxAlignRowByte) ? 1 : 0;
  d->keepsReferenceLine = (mode & (FaxTagBits | FaxTagBitsAfterFirstRow | FaxGroup4)) != 0;
  d->rowIsTwoDimensional = (mode & FaxGroup4) != 0;
  detect_at_creation(*d);
  // A row of width w has at most w changes, plus the closing one.
  d->current.assign(static_cast<size_t>(width) + 1 + kSentinels, 0);
  d->reference.assign(d->current.size(), 0);
  clear_reference(*d);
  sync_input_position(*d);
  return d;
}

void fax_decoder_restart(FILE* file, ByteStream* source, FaxDecoder* d) {
  if (!d) return;
  if (file && d->file == file) {
    return_unread_bytes(*d);
  } else {
    d->lookahead.clear();
    d->lookaheadAt = 0;
    d->inputEnded = false;
  }
  d->file = file;
  d->source = file ? nullptr : source;
  d->windowTaken = 0;
  reset_bit_reader(*d);
  clear_reference(*d);
  if (d->tagBitsLater && !(d->mode & FaxGroup4)) d->rowIsTwoDimensional = false;
  // A strip starts as the first one did: detected EOLs, or the mode's own.
  bool detecting = (d->mode & FaxDetectLeadingEol) != 0;
  d->eolBeforeNextRow = !detecting && (d->mode & FaxEolEveryRow);
  d->tagBitBeforeNextRow = !detecting && (d->mode & FaxTagBits);
  if (d->redetectAtRestart) {
    int second = peek_byte(*d, 1);
    if (peek_byte(*d, 0) == 0 && second >= 0 && (d->bitOrderTable[second] & 0xE0) == 0) {
      d->eolBeforeNextRow = true;
      d->tagBitBeforeNextRow = d->tagBitsLater;
    }
  }
  sync_input_position(*d);
}

int fax_decode_rows(uint8_t* rows, int32_t width, int32_t count, int32_t stride, FILE* file,
                    ByteStream* source, FaxDecoder* d) {
  if (!d || !rows || width != d->width || count < 0 || (count > 1 && stride < d->rowBytes)) {
    return set_internal_error(168);
  }
  d->file = file;
  d->source = file ? nullptr : source;
  int result = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (!decode_one_row(*d, rows + static_cast<int64_t>(i) * stride)) result = 0;
  }
  sync_input_position(*d);
  return result;
}

void free_fax_decoder(FaxDecoder* decoder) { delete decoder; }
