// Huffman decoding of sequential and progressive scans: the byte source,
// decoding tables with a look-ahead table, the bit reader (64-bit buffer,
// byte stuffing, markers), restart handling and the four kinds of block
// decoding (sequential, DC first and refinement, AC first and refinement).
//
// Faults: a bad code or a restart marker out of place inside a scan with a
// restart interval is resynchronised at the next restart marker silently
// (the lost blocks stay zero).  A scan whose data ends early, or a fault in
// a scan without restart interval, records a message; the rest of that
// scan then decodes as zeros.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "jpeg_huffman.h"
#include "jpeg_transform.h"
#include "pending.h"

namespace {
constexpr int kJpegFormat = 2;
constexpr int kEndOfData = 0x100;
}  // namespace

// ---- Byte source -------------------------------------------------------------------

int jpeg_source_fill(JpegByteSource* in) {
  in->next = in->end;
  if (in->ended) return 0;
  if (in->source) {
    ByteStream* s = in->source;
    if (s->left <= 0 && s->callback) s->callback(s);
    if (s->left <= 0 || !s->next) {
      in->ended = 1;
      return 0;
    }
    in->next = s->next;
    in->end = s->next + s->left;
    s->next += s->left;
    s->left = 0;
    return 1;
  }
  if (in->buffer.empty()) in->buffer.resize(size_t(in->bufferSize > 16 ? in->bufferSize : 16));
  int64_t got = 0;
  if (in->fd >= 0) {
    do {
      got = pread(in->fd, in->buffer.data(), in->buffer.size(), in->offset);
    } while (got < 0 && errno == EINTR);
    // A pipe cannot be read at an offset: read it in order instead (one
    // scan only, since no scan can then start again on its own).
    if (got < 0 && errno == ESPIPE && in->stream) in->fd = -1;
  }
  if (in->fd < 0 && in->stream) {
    got = int64_t(fread(in->buffer.data(), 1, in->buffer.size(), in->stream));
  }
  if (got <= 0) {
    in->ended = 1;
    return 0;
  }
  in->offset += got;
  in->next = in->buffer.data();
  in->end = in->next + got;
  return 1;
}

int jpeg_read_u16(JpegByteSource* in) {
  int high = jpeg_read_byte(in);
  int low = jpeg_read_byte(in);
  return (high < 0 || low < 0) ? -1 : (high << 8) | low;
}

int jpeg_skip_bytes(JpegByteSource* in, int64_t count) {
  while (count > 0) {
    if (in->next == in->end && !jpeg_source_fill(in)) return 0;
    int64_t take = in->end - in->next;
    if (take > count) take = count;
    in->next += take;
    count -= take;
  }
  return 1;
}

int64_t jpeg_source_position(const JpegByteSource* in) { return in->offset - (in->end - in->next); }

void jpeg_source_sync(JpegByteSource* in) {
  if (!in->source || in->ended) return;
  in->source->next = const_cast<uint8_t*>(in->next);
  in->source->left = int32_t(in->end - in->next);
  in->next = in->end;
}

// ---- Decoding tables ------------------------------------------------------------------

namespace {

// For each look-ahead index whose code and value bits both fit in it:
// value << 8 | run << 4 | bits used.
void build_fast_ac(HuffmanDecodeTable* table) {
  constexpr int n = kHuffmanLookaheadBits;
  for (uint32_t index = 0; index < (1u << n); ++index) {
    table->fastAc[index] = 0;
    uint16_t entry = table->fast[index];
    if (!entry) continue;
    int length = entry >> 8, symbol = entry & 0xFF;
    int run = symbol >> 4, size = symbol & 15;
    if (size == 0 || length + size > n) continue;
    int32_t value = int32_t(index >> (n - length - size)) & ((1 << size) - 1);
    if (value < (1 << (size - 1))) value -= (1 << size) - 1;
    table->fastAc[index] = value * 256 + run * 16 + length + size;
  }
}

}  // namespace

int huffman_build_decode_table(HuffmanDecodeTable* table, const uint8_t counts[16],
                               const uint8_t* symbols, int symbolCount) {
  std::memset(table, 0, sizeof *table);
  int total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  if (total > 256 || total > symbolCount) return 0;
  std::memcpy(table->symbols, symbols, size_t(total));
  table->symbolCount = total;
  uint32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    int count = counts[length - 1];
    table->counts[length] = uint8_t(count);
    table->maxCode[length] = -1;
    if (count) {
      table->valueOffset[length] = index - int32_t(code);
      table->maxCode[length] = int32_t(code) + count - 1;
      if (code + uint32_t(count) > (1u << length)) return 0;  // over-full
      if (length <= kHuffmanLookaheadBits) {
        for (int i = 0; i < count; ++i) {
          int spread = kHuffmanLookaheadBits - length;
          uint32_t base = (code + uint32_t(i)) << spread;
          for (uint32_t fill = 0; fill < (1u << spread); ++fill)
            table->fast[base + fill] = uint16_t((length << 8) | symbols[index + i]);
        }
      }
      code += uint32_t(count);
      index += count;
    }
    code <<= 1;
  }
  table->maxCode[17] = INT_MAX;
  build_fast_ac(table);
  return 1;
}

// ---- Bit reader ---------------------------------------------------------------------------

void init_huffman_decoder(HuffmanDecoder* decoder, JpegByteSource* input,
                          int32_t restartInterval) {
  std::memset(decoder, 0, sizeof *decoder);
  decoder->input = input;
  decoder->restartInterval = restartInterval;
}

void set_huffman_decode_tables(const HuffmanDecodeTable* dc, const HuffmanDecodeTable* ac,
                               int scanComponent, HuffmanDecoder* decoder) {
  decoder->dcTables[scanComponent] = dc;
  decoder->acTables[scanComponent] = ac;
}

void jpeg_reset_bit_reader(HuffmanDecoder* decoder) {
  decoder->bits = 0;
  decoder->bitCount = 0;
  decoder->padBits = 0;
  decoder->pendingMarker = 0;
  decoder->eobRun = 0;
  std::memset(decoder->dcPredictions, 0, sizeof decoder->dcPredictions);
}

namespace {

// The code after an FF byte: 0 for a stuffed data byte, a marker code, or
// kEndOfData.  Fill bytes (more FF) are skipped; a comment inside the data
// is passed over.
int code_after_ff(JpegByteSource* in) {
  for (;;) {
    int code = jpeg_read_byte(in);
    while (code == 0xFF) code = jpeg_read_byte(in);
    if (code < 0) return kEndOfData;
    if (code != 0xFE) return code;
    int length = jpeg_read_u16(in);
    if (length < 2 || !jpeg_skip_bytes(in, length - 2)) return kEndOfData;
    code = jpeg_read_byte(in);
    if (code < 0) return kEndOfData;
    if (code != 0xFF) {
      // Data continues after the comment; push the byte back.
      --in->next;
      return -1;
    }
  }
}

// Tops the buffer up to more than 56 bits.  After a marker or the end of
// the data it appends 1-bits and counts them as padding.
void fill_bits(HuffmanDecoder* d) {
  JpegByteSource* in = d->input;
  while (d->bitCount <= 56) {
    int byte = 0xFF;
    if (d->pendingMarker) {
      d->padBits += 8;
    } else if (in->end - in->next >= 1 && *in->next != 0xFF) {
      byte = *in->next++;
    } else {
      byte = jpeg_read_byte(in);
      if (byte < 0) {
        d->pendingMarker = kEndOfData;
        d->padBits += 8;
        byte = 0xFF;
      } else if (byte == 0xFF) {
        int code = code_after_ff(in);
        if (code < 0) continue;  // a comment was skipped; read on
        if (code != 0) {
          d->pendingMarker = code;
          d->padBits += 8;
        }
      }
    }
    d->bits |= uint64_t(byte) << (56 - d->bitCount);
    d->bitCount += 8;
  }
}

// The bit buffer of one block's decoding, held in locals so that it stays
// in registers; written back to the decoder when the block is done.
class Bits {
 public:
  explicit Bits(HuffmanDecoder* d) : d_(d), bits_(d->bits), count_(d->bitCount) {}
  ~Bits() {
    d_->bits = bits_;
    d_->bitCount = count_;
  }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;

  // At least `count` bits (more than 56 after a refill).
  void ensure(int count) {
    if (count_ < count) refill();
  }
  uint64_t peek() const { return bits_; }
  void consume(int count) {
    bits_ <<= count;
    count_ -= count;
  }
  // `count` (<= 16) bits already ensured.
  int32_t take(int count) {
    if (count == 0) return 0;
    int32_t value = int32_t(bits_ >> (64 - count));
    consume(count);
    return value;
  }

 private:
  void refill() {
    JpegByteSource* in = d_->input;
    if (!d_->pendingMarker) {
      const uint8_t* p = in->next;
      const uint8_t* end = in->end;
      while (count_ <= 56 && p < end && *p != 0xFF) {
        bits_ |= uint64_t(*p++) << (56 - count_);
        count_ += 8;
      }
      in->next = p;
      if (count_ > 56) return;
    }
    // Stuffed bytes, markers, the end of the window: the careful path.
    d_->bits = bits_;
    d_->bitCount = count_;
    fill_bits(d_);
    bits_ = d_->bits;
    count_ = d_->bitCount;
  }

  HuffmanDecoder* d_;
  uint64_t bits_;
  int32_t count_;
};

inline int32_t extend(int32_t value, int size) {
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// One symbol, or -1 for a code not in the table.  Needs 16 bits buffered.
inline int decode_symbol(Bits& b, const HuffmanDecodeTable* table) {
  uint16_t entry = table->fast[b.peek() >> (64 - kHuffmanLookaheadBits)];
  if (entry) {
    b.consume(entry >> 8);
    return entry & 0xFF;
  }
  int32_t code16 = int32_t(b.peek() >> 48);
  for (int length = kHuffmanLookaheadBits + 1; length <= 16; ++length) {
    int32_t code = code16 >> (16 - length);
    if (code <= table->maxCode[length]) {
      b.consume(length);
      return table->symbols[code + table->valueOffset[length]];
    }
  }
  return -1;
}

// A restart marker follows its interval's last bits at once; data damaged
// past this many bytes, or a device of zeros, does not hold the scan up.
constexpr int64_t kMaxMarkerSearch = int64_t{1} << 24;

// Skips to the next marker in the input (restart search).
int find_marker(JpegByteSource* in) {
  for (int64_t searched = 0;; ++searched) {
    if (searched == kMaxMarkerSearch) return kEndOfData;
    int byte = jpeg_read_byte(in);
    if (byte < 0) return kEndOfData;
    if (byte != 0xFF) continue;
    int code = code_after_ff(in);
    if (code > 0) return code;
  }
}

bool is_restart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Records why a scan's data ended early.
void record_end(int marker) {
  if (marker == kEndOfData)
    set_io_error(kJpegFormat, IoReadError);
  else if (marker == 0xD9)
    set_error_msg(MsgJpegEarlyEoi);
  else
    set_error_msg_int(MsgJpegUnexpectedMarker, marker);
}

// At the end of a restart interval: find its marker and restart.
void process_restart(HuffmanDecoder* d) {
  int marker = d->pendingMarker ? d->pendingMarker : find_marker(d->input);
  jpeg_reset_bit_reader(d);
  d->blocksSinceRestart = 0;
  if (!is_restart(marker)) {
    if (!d->dataEnded) record_end(marker);
    d->dataEnded = 1;
    return;
  }
  int number = marker - 0xD0;
  int missed = (number - d->expectedRestart) & 7;
  d->blocksToSkip += int64_t(missed) * d->restartInterval;
  d->expectedRestart = (number + 1) & 7;
}

// A fault inside the data: resynchronise at the next restart marker when
// there is one to find, else stop the scan.
void data_fault(HuffmanDecoder* d, bool badCode) {
  int marker = d->pendingMarker;
  bool resync = d->restartInterval > 0 && (badCode ? !marker || is_restart(marker)
                                                   : is_restart(marker));
  if (resync) {
    // The rest of this interval is lost; the boundary finds the marker.
    d->blocksToSkip += d->restartInterval - d->blocksSinceRestart;
    return;
  }
  if (!d->dataEnded) {
    if (badCode && !marker)
      set_io_error(kJpegFormat, IoReadError);
    else
      record_end(marker ? marker : kEndOfData);
  }
  d->dataEnded = 1;
}

inline bool overran(const HuffmanDecoder* d) { return d->bitCount < d->padBits; }

// ---- Block kinds --------------------------------------------------------------------------

// The DC difference of a first pass, shifted by al; false on a bad code.
bool decode_dc_first(int16_t* block, int j, HuffmanDecoder* d, int al) {
  Bits b(d);
  b.ensure(32);
  int s = decode_symbol(b, d->dcTables[j]);
  if (s < 0 || s > 11) return false;
  d->dcPredictions[j] = int16_t(d->dcPredictions[j] + (s ? extend(b.take(s), s) : 0));
  block[0] = int16_t(d->dcPredictions[j] * (1 << al));
  return true;
}

void decode_dc_refine(int16_t* block, HuffmanDecoder* d, int al) {
  Bits b(d);
  b.ensure(1);
  if (b.take(1)) block[0] = int16_t(block[0] | (1 << al));
}

// AC coefficients ss to se of a first pass.  Sequential data knows no
// end-of-band runs: any run code without a value ends the block.  Short
// codes with their value bits come whole from the table's fastAc entries.
template <bool Progressive>
bool decode_ac_first(int16_t* block, int j, HuffmanDecoder* d, int ss, int se, int al) {
  if (Progressive && d->eobRun > 0) {
    --d->eobRun;
    return true;
  }
  const HuffmanDecodeTable* ac = d->acTables[j];
  Bits b(d);
  for (int k = ss; k <= se;) {
    b.ensure(32);
    int32_t whole = ac->fastAc[b.peek() >> (64 - kHuffmanLookaheadBits)];
    if (whole) {
      b.consume(whole & 15);
      k += (whole >> 4) & 15;
      if (k > se) break;
      block[jpegZigzag[k]] = int16_t((whole >> 8) * (1 << al));
      ++k;
      continue;
    }
    int rs = decode_symbol(b, ac);
    if (rs < 0) return false;
    int r = rs >> 4, size = rs & 15;
    if (size) {
      k += r;
      int32_t value = extend(b.take(size), size);
      if (k > se) break;  // a corrupt run: the rest of the band is passed over
      block[jpegZigzag[k]] = int16_t(value * (1 << al));
      ++k;
    } else if (r == 15) {
      k += 16;
    } else {
      if (Progressive) d->eobRun = (1 << r) - 1 + b.take(r);
      break;
    }
  }
  return true;
}

bool decode_sequential(int16_t* block, int j, HuffmanDecoder* d) {
  return decode_dc_first(block, j, d, 0) && decode_ac_first<false>(block, j, d, 1, 63, 0);
}

// Adds a correction bit to a coefficient already known to be non-zero.
inline void refine_coefficient(int16_t* coefficient, Bits& b, int al) {
  b.ensure(1);
  if (b.take(1) && (*coefficient & (1 << al)) == 0)
    *coefficient = int16_t(*coefficient + (*coefficient >= 0 ? (1 << al) : -(1 << al)));
}

bool decode_ac_refine(int16_t* block, int j, HuffmanDecoder* d, int ss, int se, int al) {
  const HuffmanDecodeTable* ac = d->acTables[j];
  Bits b(d);
  int k = ss;
  if (d->eobRun == 0) {
    for (; k <= se; ++k) {
      b.ensure(32);
      int rs = decode_symbol(b, ac);
      if (rs < 0) return false;
      int r = rs >> 4, size = rs & 15;
      int32_t value = 0;
      if (size) {
        // A new coefficient is always of size 1: its sign.
        value = b.take(1) ? (1 << al) : -(1 << al);
      } else if (r != 15) {
        d->eobRun = (1 << r) + b.take(r);
        break;
      }
      // Walk r zero coefficients (refining non-zero ones on the way), then
      // place the new value at the next zero position.
      for (; k <= se; ++k) {
        int16_t* coefficient = &block[jpegZigzag[k]];
        if (*coefficient != 0) {
          refine_coefficient(coefficient, b, al);
        } else {
          if (r == 0) {
            if (value) *coefficient = int16_t(value);
            break;
          }
          --r;
        }
      }
    }
  }
  if (d->eobRun > 0) {
    for (; k <= se; ++k) {
      int16_t* coefficient = &block[jpegZigzag[k]];
      if (*coefficient != 0) refine_coefficient(coefficient, b, al);
    }
    --d->eobRun;
  }
  return true;
}

void clear_band(int16_t* block, int ss, int se) {
  for (int k = ss; k <= se; ++k) block[jpegZigzag[k]] = 0;
}

}  // namespace

void huffman_decode_block(int16_t* block, int j, HuffmanDecoder* d, int ss, int se, int ah,
                          int al) {
  if (d->dataEnded) return;
  if (d->restartInterval) {
    if (d->blocksSinceRestart == d->restartInterval) process_restart(d);
    ++d->blocksSinceRestart;
  }
  if (d->blocksToSkip > 0) {
    --d->blocksToSkip;
    return;
  }
  if (d->dataEnded) return;
  bool ok;
  if (ss == 0 && se == 63 && ah == 0 && al == 0)
    ok = decode_sequential(block, j, d);
  else if (ss == 0 && ah == 0)
    ok = decode_dc_first(block, j, d, al);
  else if (ss == 0)
    ok = (decode_dc_refine(block, d, al), true);
  else if (ah == 0)
    ok = decode_ac_first<true>(block, j, d, ss, se, al);
  else
    ok = decode_ac_refine(block, j, d, ss, se, al);
  bool badCode = !ok;
  if (ok && !overran(d)) return;
  if (ah == 0) clear_band(block, ss, se);
  data_fault(d, badCode);
}
