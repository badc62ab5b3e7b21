// Huffman coding of quantised blocks: the byte sink, the bit writer with
// byte stuffing, block coding, and the optimum tables of the two-pass coder
// (symbol statistics, code lengths limited to 16 bits, canonical codes).
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The block coder gains from BMI2's shifts and LZCNT, chosen at run time.
#define KORVOS2_HUFFMAN_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KORVOS2_HUFFMAN_CLONES
#endif

#include "jpeg_huffman.h"
#include "jpeg_transform.h"
#include "pending.h"

namespace {
constexpr int kJpegFormat = 2;

void record_write_error(JpegByteSink* out) {
  if (!out->failed) set_io_error(kJpegFormat, IoWriteError);
  out->failed = 1;
}

inline int size_category(int32_t value) {
  return std::bit_width(uint32_t(value < 0 ? -value : value));
}
}  // namespace

// ---- Byte sink -------------------------------------------------------------------

int jpeg_sink_flush(JpegByteSink* out) {
  if (!out->stream || out->used == 0) return !out->failed;
  if (fwrite(out->buffer, 1, size_t(out->used), out->stream) != size_t(out->used))
    record_write_error(out);
  out->used = 0;
  return !out->failed;
}

int jpeg_put_byte(int byte, JpegByteSink* out) {
  if (out->stream) {
    if (out->used == int32_t(sizeof out->buffer)) jpeg_sink_flush(out);
    out->buffer[out->used++] = uint8_t(byte);
    return byte & 0xFF;
  }
  if (!byte_stream_put(out->sink, uint8_t(byte))) {
    record_write_error(out);
    return -1;
  }
  return byte & 0xFF;
}

void jpeg_put_u16(int value, JpegByteSink* out) {
  jpeg_put_byte((value >> 8) & 0xFF, out);
  jpeg_put_byte(value & 0xFF, out);
}

void jpeg_put_string(const char* text, JpegByteSink* out) {
  while (*text) jpeg_put_byte(uint8_t(*text++), out);
}

void jpeg_put_bytes(const uint8_t* bytes, int64_t count, JpegByteSink* out) {
  for (int64_t i = 0; i < count; ++i) jpeg_put_byte(bytes[i], out);
}

// ---- Bit writer --------------------------------------------------------------------

HuffmanBitWriter* new_huffman_bit_writer() {
  auto* coder = new (std::nothrow) HuffmanBitWriter{};
  if (!coder) set_io_error(kJpegFormat, IoNoMemoryWriting);
  return coder;
}

HuffmanBitWriter* new_huffman_statistics(int tableSets) {
  HuffmanBitWriter* coder = new_huffman_bit_writer();
  if (!coder) return nullptr;
  coder->tableSetCount = tableSets < 1 ? 1 : tableSets > 2 ? 2 : tableSets;
  for (int set = 0; set < 2; ++set) {
    coder->dcCounts[set][12] = 1;
    coder->acCounts[set][256] = 1;
  }
  return coder;
}

void huffman_bit_writer_reset(HuffmanBitWriter* coder) {
  std::memset(coder->dcPredictions, 0, sizeof coder->dcPredictions);
  coder->accumulator = 0;
  coder->bitCount = 0;
  coder->checkedComponents = 0;
}

void free_huffman_bit_writer(HuffmanBitWriter* coder) { delete coder; }

namespace {

// While a block is coded, the coder's pending bits and the position in the
// sink's buffer live in locals: stores through the byte pointer could
// otherwise alias them.  The pending bits sit at the top of the local
// accumulator, and every code leaves its whole bytes at once.  The buffer
// gets room for one block up front.
constexpr int32_t kBlockRoom = 512;  // 64 codes of at most 27 bits, every byte stuffed

struct BitSink {
  uint64_t accumulator;  // pending bits from the top, zeros below
  int bitCount;          // up to 63 inside a block, fewer than 8 between blocks
  uint8_t* next;
};

inline BitSink open_bits(JpegByteSink* out, const HuffmanBitWriter* coder) {
  if (out->used > int32_t(sizeof out->buffer) - kBlockRoom) jpeg_sink_flush(out);
  int count = coder->bitCount;
  return BitSink{count ? coder->accumulator << (64 - count) : 0, count, out->buffer + out->used};
}

// A sink without a stream takes the bytes at once.
void drain_to_sink(JpegByteSink* out) {
  int32_t count = out->used;
  out->used = 0;
  for (int32_t i = 0; i < count; ++i) jpeg_put_byte(out->buffer[i], out);
}

inline void put_stuffed(BitSink& bits, uint8_t byte) {
  *bits.next++ = byte;
  if (byte == 0xFF) *bits.next++ = 0;
}

// Stores all eight bytes of the accumulator and moves past the whole ones;
// a 0xFF byte among them (the zeros below the pending bits are none) takes
// the byte-by-byte path with its stuffed zero.
inline void put_whole_bytes(BitSink& bits) {
  uint64_t inverse = ~bits.accumulator;
  if ((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) [[unlikely]] {
    for (; bits.bitCount >= 8; bits.bitCount -= 8, bits.accumulator <<= 8)
      put_stuffed(bits, uint8_t(bits.accumulator >> 56));
    return;
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) bits.next[i] = uint8_t(bits.accumulator >> (56 - 8 * i));
  bits.next += bits.bitCount >> 3;
  bits.accumulator <<= bits.bitCount & ~7;
  bits.bitCount &= 7;
}

inline void close_bits(BitSink& bits, JpegByteSink* out, HuffmanBitWriter* coder) {
  put_whole_bytes(bits);
  coder->accumulator = bits.bitCount ? bits.accumulator >> (64 - bits.bitCount) : 0;
  coder->bitCount = bits.bitCount;
  out->used = int32_t(bits.next - out->buffer);
  if (!out->stream) drain_to_sink(out);
}

// A code of 1 to 32 bits (a symbol's with its value bits has at most 27).
// The accumulator takes codes until the next would not fit; then its whole
// bytes go out at once, leaving fewer than 8 bits.
inline void put_bits(BitSink& bits, uint32_t code, int length) {
  uint64_t value = code & ((uint64_t(1) << length) - 1);
  if (bits.bitCount + length > 63) put_whole_bytes(bits);
  bits.accumulator |= value << (64 - bits.bitCount - length);
  bits.bitCount += length;
}

}  // namespace

void huffman_put_bits(uint32_t code, int length, JpegByteSink* out, HuffmanBitWriter* coder) {
  if (length <= 0 || length > 32) {
    set_internal_error(8462);
    return;
  }
  BitSink bits = open_bits(out, coder);
  put_bits(bits, code, length);
  close_bits(bits, out, coder);
}

void huffman_flush_bits(JpegByteSink* out, HuffmanBitWriter* coder) {
  BitSink bits = open_bits(out, coder);
  int fill = (8 - bits.bitCount % 8) % 8;
  if (fill) put_bits(bits, (1u << fill) - 1, fill);
  put_whole_bytes(bits);
  bits.accumulator = 0;
  bits.bitCount = 0;
  close_bits(bits, out, coder);
}

// ---- Block coding ------------------------------------------------------------------

namespace {

// Bit i set when coefficient i (natural order) of the block is not zero.
inline uint64_t natural_mask(const int16_t* block, int32_t stride) {
#if defined(__SSE2__)
  uint64_t mask = 0;
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int row = 0; row < 8; row += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + row * stride));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + (row + 1) * stride));
    __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    mask |= uint64_t(uint16_t(~_mm_movemask_epi8(zeros))) << (row * 8);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t(block[(i / 8) * stride + i % 8] != 0) << i;
  return mask;
#endif
}

// Moves the bits of a natural-order mask to their zig-zag positions, one
// block row (byte) at a time.
struct ZigzagMaskTables {
  uint64_t row[8][256];
  ZigzagMaskTables() {
    int zigzagOf[64];
    for (int k = 0; k < 64; ++k) zigzagOf[jpegZigzag[k]] = k;
    for (int r = 0; r < 8; ++r)
      for (int bits = 0; bits < 256; ++bits) {
        uint64_t m = 0;
        for (int x = 0; x < 8; ++x)
          if (bits & (1 << x)) m |= uint64_t(1) << zigzagOf[r * 8 + x];
        row[r][bits] = m;
      }
  }
};
const ZigzagMaskTables kZigzagMasks;

inline uint64_t zigzag_mask(uint64_t natural) {
  uint64_t m = 0;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) m |= kZigzagMasks.row[r][(natural >> (8 * r)) & 0xFF];
  return m;
}

// Bits ss to se.
inline uint64_t zigzag_range(int ss, int se) {
  return (se == 63 ? ~uint64_t(0) : (uint64_t(1) << (se + 1)) - 1) & ~((uint64_t(1) << ss) - 1);
}

// Where each zig-zag position lies in a block whose rows are `stride`
// values apart.
struct ZigzagOffsets {
  int32_t stride = -1;
  int32_t at[64];
  void set(int32_t rowStride) {
    stride = rowStride;
    for (int k = 0; k < 64; ++k) at[k] = jpegZigzag[k] / 8 * rowStride + jpegZigzag[k] % 8;
  }
};

// Whether every symbol a block of positions ss to se can need has a code
// that fits its length: DC sizes 0 to 11; AC sizes 1 to 10 after runs of
// 0 to 15, EOB and ZRL.  Then the coder needs no check of its own.
bool codes_complete(const HuffmanCodeEntry* dc, const HuffmanCodeEntry* ac, int ss, int se) {
  auto fits = [](const HuffmanCodeEntry& entry) {
    return entry.length >= 1 && entry.length <= 16 && entry.code < (1u << entry.length);
  };
  if (ss == 0)
    for (int size = 0; size <= 11; ++size)
      if (!dc || !fits(dc[size])) return false;
  if (se < (ss == 0 ? 1 : ss)) return true;
  if (!ac || !fits(ac[0]) || !fits(ac[0xF0])) return false;
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size)
      if (!fits(ac[(run << 4) + size])) return false;
  return true;
}

// A symbol's code followed by `size` low bits of a value (value - 1 when
// negative).  Checked: the code may be missing or wider than its length.
template <bool Checked>
[[gnu::always_inline]] inline void put_symbol(BitSink& bits, const HuffmanCodeEntry& entry,
                                              int32_t value, int size) {
  uint32_t low = uint32_t(value + (value >> 31)) & ((1u << size) - 1);
  if constexpr (Checked) {
    if (entry.length == 0) [[unlikely]] {
      set_internal_error(8462);
      return;
    }
    put_bits(bits, (uint32_t(entry.code) << size) | low, entry.length + size);
  } else {
    int length = entry.length + size;
    if (bits.bitCount + length > 63) put_whole_bytes(bits);
    bits.accumulator |= uint64_t((uint32_t(entry.code) << size) | low) << (64 - bits.bitCount - length);
    bits.bitCount += length;
  }
}

template <bool Checked>
[[gnu::always_inline]] inline void code_block(BitSink& bits, const int16_t* block,
                                              int32_t stride, const int32_t* offsets,
                                              const HuffmanCodeEntry* dc,
                                              const HuffmanCodeEntry* ac, int16_t& prediction,
                                              int ss, int se) {
  if (ss == 0) {
    int32_t diff = block[0] - prediction;
    prediction = block[0];
    int size = size_category(diff);
    put_symbol<Checked>(bits, dc[size], diff, size);
    ss = 1;
  }
  if (se < ss) return;
  uint64_t nonZero = zigzag_mask(natural_mask(block, stride)) & zigzag_range(ss, se);
  int last = ss - 1;
  while (nonZero) {
    int k = std::countr_zero(nonZero);
    nonZero &= nonZero - 1;
    int run = k - last - 1;
    last = k;
    if (run >= 16) [[unlikely]] {
      for (; run >= 16; run -= 16) put_symbol<Checked>(bits, ac[0xF0], 0, 0);
    }
    int32_t value = block[offsets[k]];
    int size = size_category(value);
    put_symbol<Checked>(bits, ac[(run << 4) + size], value, size);
  }
  if (last < se) put_symbol<Checked>(bits, ac[0], 0, 0);
}

// Hands the buffered bytes on when fewer than one block's worth of room
// is left; the pending bits stay in the accumulator.
inline void keep_room(BitSink& bits, JpegByteSink* out) {
  if (bits.next - out->buffer <= int32_t(sizeof out->buffer) - kBlockRoom) [[likely]] return;
  out->used = int32_t(bits.next - out->buffer);
  if (out->stream)
    jpeg_sink_flush(out);
  else
    drain_to_sink(out);
  bits.next = out->buffer + out->used;
}

template <bool Checked>
[[gnu::always_inline]] inline void code_blocks(const HuffmanBlock* blocks, int32_t count,
                                               const HuffmanCodeEntry* const* dc,
                                               const HuffmanCodeEntry* const* ac,
                                               JpegByteSink* out, HuffmanBitWriter* coder,
                                               int ss, int se) {
  ZigzagOffsets offsets[4];
  int16_t predictions[4];
  std::memcpy(predictions, coder->dcPredictions, sizeof predictions);
  BitSink bits = open_bits(out, coder);
  for (int32_t i = 0; i < count; ++i) {
    keep_room(bits, out);
    const HuffmanBlock& block = blocks[i];
    int c = block.component & 3;
    if (offsets[c].stride != block.stride) [[unlikely]] offsets[c].set(block.stride);
    code_block<Checked>(bits, block.coefficients, block.stride, offsets[c].at, dc[c], ac[c],
                        predictions[c], ss, se);
  }
  std::memcpy(coder->dcPredictions, predictions, sizeof predictions);
  close_bits(bits, out, coder);
}

}  // namespace

KORVOS2_HUFFMAN_CLONES void huffman_encode_blocks(const HuffmanBlock* blocks, int32_t count,
                                                  const HuffmanCodeEntry* const* dcCodes,
                                                  const HuffmanCodeEntry* const* acCodes,
                                                  JpegByteSink* out, HuffmanBitWriter* coder,
                                                  int ss, int se) {
  unsigned used = 0;
  for (int32_t i = 0; i < count; ++i) used |= 1u << (blocks[i].component & 3);
  bool complete = true;
  const int32_t range = ss * 64 + se;
  if (coder->checkedRange != range) coder->checkedComponents = 0;
  coder->checkedRange = range;
  for (int c = 0; c < 4 && complete; ++c) {
    const bool checked = (coder->checkedComponents >> c) & 1;
    if (!(used & (1u << c)) ||
        (checked && coder->checkedDc[c] == dcCodes[c] && coder->checkedAc[c] == acCodes[c]))
      continue;
    complete = codes_complete(dcCodes[c], acCodes[c], ss, se);
    coder->checkedDc[c] = dcCodes[c];
    coder->checkedAc[c] = acCodes[c];
    coder->checkedComponents = complete ? coder->checkedComponents | (1u << c)
                                        : coder->checkedComponents & ~(1u << c);
  }
  if (complete)
    code_blocks<false>(blocks, count, dcCodes, acCodes, out, coder, ss, se);
  else
    code_blocks<true>(blocks, count, dcCodes, acCodes, out, coder, ss, se);
}

// ---- Optimum coding: statistics and the coefficient file -----------------------------

void jpeg_store_block(const int16_t* block, int component, FILE* coefficients,
                      HuffmanBitWriter* statistics) {
  uint8_t bytes[128];
  for (int i = 0; i < 64; ++i) {
    bytes[2 * i] = uint8_t(uint16_t(block[i]) >> 8);
    bytes[2 * i + 1] = uint8_t(block[i]);
  }
  if (statistics->tableSetCount == 0) return;  // an earlier write failed
  if (fwrite(bytes, 1, sizeof bytes, coefficients) != sizeof bytes || ferror(coefficients)) {
    set_io_error(kJpegFormat, IoWriteError);
    statistics->tableSetCount = 0;
    return;
  }
  int set = component < statistics->tableSetCount ? component : statistics->tableSetCount - 1;
  int32_t diff = block[0] - statistics->dcPredictions[component];
  statistics->dcPredictions[component] = block[0];
  statistics->dcCounts[set][size_category(diff)]++;
  int64_t* counts = statistics->acCounts[set];
  int last = 0;
  for (uint64_t nonZero = zigzag_mask(natural_mask(block, 8)) & ~uint64_t(1); nonZero;
       nonZero &= nonZero - 1) {
    int k = std::countr_zero(nonZero);
    int run = k - last - 1;
    for (; run >= 16; run -= 16) counts[0xF0]++;
    counts[(run << 4) + size_category(block[jpegZigzag[k]])]++;
    last = k;
  }
  if (last < 63) counts[0]++;
}

int jpeg_encode_stored_block(int component, const HuffmanCodeEntry* dcCodes,
                             const HuffmanCodeEntry* acCodes, FILE* coefficients,
                             JpegByteSink* out, HuffmanBitWriter* coder) {
  uint8_t bytes[128];
  if (fread(bytes, 1, sizeof bytes, coefficients) != sizeof bytes) {
    set_io_error(kJpegFormat, IoWriteError);
    return 0;
  }
  int16_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = int16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  const HuffmanCodeEntry* dc[4] = {dcCodes, dcCodes, dcCodes, dcCodes};
  const HuffmanCodeEntry* ac[4] = {acCodes, acCodes, acCodes, acCodes};
  const HuffmanBlock one{block, 8, component};
  huffman_encode_blocks(&one, 1, dc, ac, out, coder, 0, 63);
  return 1;
}

// ---- Optimum tables ------------------------------------------------------------------

namespace {

// Code lengths of `count` symbols from their frequencies: the two least
// frequent subtrees are merged until one remains.  The reserved last symbol
// keeps any real code from being all 1-bits.
void code_lengths(const int64_t* counts, int count, int* lengths) {
  int64_t freq[257];
  int others[257];
  for (int i = 0; i < count; ++i) {
    freq[i] = counts[i];
    others[i] = -1;
    lengths[i] = 0;
  }
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i < count; ++i)  // ties: the higher symbol first
      if (freq[i] > 0 && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
    for (int i = 0; i < count; ++i)
      if (freq[i] > 0 && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (++lengths[c1]; others[c1] >= 0; ++lengths[c1]) c1 = others[c1];
    others[c1] = c2;
    for (++lengths[c2]; others[c2] >= 0; ++lengths[c2]) c2 = others[c2];
  }
}

// Limits the lengths to 16 bits and drops the reserved symbol; returns 0 on
// an impossible length.
int limit_lengths(const int* lengths, int count, int bits[33]) {
  std::memset(bits, 0, 33 * sizeof(int));
  for (int i = 0; i < count; ++i) {
    if (lengths[i] > 32) return set_internal_error(2453);
    if (lengths[i]) bits[lengths[i]]++;
  }
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (j > 0 && bits[j] == 0) --j;
      if (j <= 0) return set_internal_error(2453);
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) bits[longest]--;
  return 1;
}

// The optimum code table of one symbol class (12 DC or 256 AC symbols).
HuffmanCodeEntry* build_table(const int64_t* counts, int symbols) {
  int lengths[257];
  int bits[33];
  code_lengths(counts, symbols + 1, lengths);
  if (!limit_lengths(lengths, symbols + 1, bits)) return nullptr;
  uint8_t order[256];
  int total = 0;
  for (int length = 1; length <= 32; ++length)
    for (int s = 0; s < symbols; ++s)
      if (lengths[s] == length) order[total++] = uint8_t(s);
  int expected = 0;
  for (int length = 1; length <= 16; ++length) expected += bits[length];
  if (total != expected) {
    set_internal_error(9342);
    return nullptr;
  }
  uint8_t stored[16];
  for (int i = 0; i < 16; ++i) stored[i] = uint8_t(bits[i + 1]);
  auto* table = new (std::nothrow) HuffmanCodeEntry[256]();
  if (!table) {
    set_io_error(2, IoNoMemoryCondition);
    return nullptr;
  }
  if (!huffman_stored_to_codes(stored, order, total, table, symbols)) {
    delete[] table;
    set_internal_error(4398);
    return nullptr;
  }
  return table;
}

}  // namespace

int huffman_stored_to_codes(const uint8_t counts[16], const uint8_t* symbols, int count,
                          HuffmanCodeEntry* codes, int symbolCount) {
  std::memset(codes, 0, sizeof(HuffmanCodeEntry) * size_t(symbolCount));
  uint32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length - 1]; ++i, ++code) {
      if (index >= count) return 0;
      if (code >= (1u << length)) return 0;
      int symbol = symbols[index++];
      if (symbol >= symbolCount) {
        set_internal_error(324);
        return 0;
      }
      codes[symbol] = HuffmanCodeEntry{uint16_t(code), uint8_t(length)};
    }
    code <<= 1;
  }
  return 1;
}

int huffman_codes_to_stored(const HuffmanCodeEntry* codes, int symbolCount, uint8_t counts[16],
                          uint8_t symbols[256], int32_t* total) {
  std::memset(counts, 0, 16);
  *total = 0;
  for (int length = 1; length <= 16; ++length) {
    // Within a length, by increasing code.
    int first = *total;
    for (int s = 0; s < symbolCount; ++s) {
      if (codes[s].length != length) continue;
      int at = *total;
      while (at > first && codes[symbols[at - 1]].code > codes[s].code) {
        symbols[at] = symbols[at - 1];
        --at;
      }
      symbols[at] = uint8_t(s);
      ++*total;
      counts[length - 1]++;
    }
  }
  HuffmanCodeEntry canonical[256];
  if (!huffman_stored_to_codes(counts, symbols, *total, canonical, symbolCount)) return 0;
  for (int s = 0; s < symbolCount; ++s)
    if (codes[s].length && codes[s].code != canonical[s].code) return 0;
  return 1;
}

int jpeg_build_optimum_tables(HuffmanCodeEntry* dc[4], HuffmanCodeEntry* ac[4],
                              HuffmanBitWriter* statistics) {
  for (int k = 0; k < 4; ++k) dc[k] = ac[k] = nullptr;
  int sets = statistics->tableSetCount;
  for (int set = 0; set < sets; ++set) {
    dc[set] = build_table(statistics->dcCounts[set], 12);
    ac[set] = build_table(statistics->acCounts[set], 256);
    if (!dc[set] || !ac[set]) {
      free_optimum_huffman_tables(dc, ac);
      sets = 0;
      break;
    }
  }
  // Component 2 shares the chrominance set.
  for (int k = sets; k > 0 && k < 4; ++k) {
    dc[k] = dc[k - 1];
    ac[k] = ac[k - 1];
  }
  huffman_bit_writer_reset(statistics);
  statistics->tableSetCount = 0;
  return sets;
}

void free_optimum_huffman_tables(HuffmanCodeEntry* dc[4], HuffmanCodeEntry* ac[4]) {
  for (int k = 0; k < 4; ++k) {
    bool shared = false;
    for (int j = 0; j < k; ++j) shared = shared || dc[j] == dc[k];
    if (!shared) delete[] dc[k];
    shared = false;
    for (int j = 0; j < k; ++j) shared = shared || ac[j] == ac[k];
    if (!shared) delete[] ac[k];
  }
  for (int k = 0; k < 4; ++k) dc[k] = ac[k] = nullptr;
}
