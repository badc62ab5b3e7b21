// Forward and inverse 8 x 8 DCT, quantisation, and the colour conversions
// and resampling between pixels and YCbCr samples.
//
// Both transforms are separable: a one-dimensional pass over the columns
// and one over the rows, each split into an even half (a 4-point transform)
// and an odd half (a 4 x 4 product).  The factors are sqrt(2) cos(k pi / 16)
// in 13-bit fixed point, so the 1/sqrt(2) of the DC term needs no multiply
// and each 2-D result is the 1-D results' product divided by 8.
#include <cstdlib>
#include <cstring>

#include "jpeg.h"
#include "jpeg_lanes.h"
#include "jpeg_vectors.h"

#if KORVOS2_JPEG_VECTORS
#include <emmintrin.h>
#endif
#include "pending.h"

namespace {

constexpr int32_t round_shift(int32_t value, int shift) {
  return (value + (int32_t(1) << (shift - 1))) >> shift;
}

// ---- Forward transform -------------------------------------------------------

template <int Step, typename In, typename Out, typename Finish>
inline void forward_1d(const In* in, Out* out, Finish finish) {
  int32_t s07 = in[0] + in[7 * Step], d07 = in[0] - in[7 * Step];
  int32_t s16 = in[1 * Step] + in[6 * Step], d16 = in[1 * Step] - in[6 * Step];
  int32_t s25 = in[2 * Step] + in[5 * Step], d25 = in[2 * Step] - in[5 * Step];
  int32_t s34 = in[3 * Step] + in[4 * Step], d34 = in[3 * Step] - in[4 * Step];
  int32_t t0 = s07 + s34, t3 = s07 - s34, t1 = s16 + s25, t2 = s16 - s25;
  finish(out, t0 + t1, t0 - t1, kC2 * t3 + kC6 * t2, kC6 * t3 - kC2 * t2,
         kC1 * d07 + kC3 * d16 + kC5 * d25 + kC7 * d34,
         kC3 * d07 - kC7 * d16 - kC1 * d25 - kC5 * d34,
         kC5 * d07 - kC1 * d16 + kC7 * d25 + kC3 * d34,
         kC7 * d07 - kC5 * d16 + kC3 * d25 - kC1 * d34);
}

int16_t limit_coefficient(int32_t value) {
  return int16_t(value < -1023 ? -1023 : value > 1023 ? 1023 : value);
}


// ---- Eight lanes at once -------------------------------------------------------------
//
// On x86-64 both transforms also run on eight 16-bit lanes (SSE2, with an
// AVX2 build of the same code chosen at run time): a 1-D pass over the rows
// of a block held as vectors transforms its columns, and a transposition
// turns rows into columns.  Every operation matches the scalar passes bit
// for bit; the scalar ones stay the reference.
#if KORVOS2_JPEG_VECTORS

[[gnu::always_inline]] inline __m128i pair(int a, int b) { return Lanes128::pair(a, b); }
[[gnu::always_inline]] inline void transpose_8x8(__m128i* r) { transpose_lanes<Lanes128>(r); }

#endif

// ---- Inverse transform -------------------------------------------------------

// One extra bit between the passes keeps every sum of the column pass inside
// 32 bits for any 16-bit input; legal coefficients never exceed the 16-bit
// workspace.
constexpr int kInversePass1Bits = 1;
constexpr int kInverseFinalShift = kConstBits + kInversePass1Bits + 3;

struct EvenOdd {
  int32_t e0, e1, e2, e3, o0, o1, o2, o3;
};

template <int Step, typename In>
inline EvenOdd inverse_1d(const In* x) {
  int32_t a0 = (int32_t(x[0]) + x[4 * Step]) * (1 << kConstBits);
  int32_t a1 = (int32_t(x[0]) - x[4 * Step]) * (1 << kConstBits);
  int32_t z = (int32_t(x[2 * Step]) + x[6 * Step]) * kC6;
  int32_t b0 = z + x[2 * Step] * (kC2 - kC6);
  int32_t b1 = z - x[6 * Step] * (kC2 + kC6);
  int32_t x1 = x[1 * Step], x3 = x[3 * Step], x5 = x[5 * Step], x7 = x[7 * Step];
  return EvenOdd{a0 + b0,
                 a1 + b1,
                 a1 - b1,
                 a0 - b0,
                 kC1 * x1 + kC3 * x3 + kC5 * x5 + kC7 * x7,
                 kC3 * x1 - kC7 * x3 - kC1 * x5 - kC5 * x7,
                 kC5 * x1 - kC1 * x3 + kC7 * x5 + kC3 * x7,
                 kC7 * x1 - kC5 * x3 + kC3 * x5 - kC1 * x7};
}

// Column pass: coefficients (dequantised on the way) into a 16-bit
// workspace scaled by 2^kInversePass1Bits.
inline void inverse_columns(const int16_t* in, const int16_t* quantisers, int16_t* work) {
  constexpr int shift = kConstBits - kInversePass1Bits;
  for (int column = 0; column < 8; ++column) {
    const int16_t* c = in + column;
    const int16_t* q = quantisers + column;
    int16_t* w = work + column;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      int16_t dc = int16_t(int16_t(c[0] * q[0]) * (1 << kInversePass1Bits));
      for (int row = 0; row < 8; ++row) w[row * 8] = dc;
      continue;
    }
    int16_t x[8];
    for (int row = 0; row < 8; ++row) x[row] = int16_t(c[row * 8] * q[row * 8]);
    EvenOdd t = inverse_1d<1>(x);
    w[0] = int16_t(round_shift(t.e0 + t.o0, shift));
    w[56] = int16_t(round_shift(t.e0 - t.o0, shift));
    w[8] = int16_t(round_shift(t.e1 + t.o1, shift));
    w[48] = int16_t(round_shift(t.e1 - t.o1, shift));
    w[16] = int16_t(round_shift(t.e2 + t.o2, shift));
    w[40] = int16_t(round_shift(t.e2 - t.o2, shift));
    w[24] = int16_t(round_shift(t.e3 + t.o3, shift));
    w[32] = int16_t(round_shift(t.e3 - t.o3, shift));
  }
}

inline int32_t limit_sample(int32_t value) {
  return value < -128 ? -128 : value > 127 ? 127 : value;
}

// Row pass: workspace rows into samples, handed to store(row, x, sample).
template <typename Store>
inline void inverse_rows(const int16_t* work, Store store) {
  for (int row = 0; row < 8; ++row) {
    const int16_t* w = work + row * 8;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      int32_t sample = limit_sample(round_shift(w[0] * (1 << kConstBits), kInverseFinalShift));
      for (int x = 0; x < 8; ++x) store(row, x, sample);
      continue;
    }
    EvenOdd t = inverse_1d<1>(w);
    constexpr int s = kInverseFinalShift;
    store(row, 0, limit_sample(round_shift(t.e0 + t.o0, s)));
    store(row, 7, limit_sample(round_shift(t.e0 - t.o0, s)));
    store(row, 1, limit_sample(round_shift(t.e1 + t.o1, s)));
    store(row, 6, limit_sample(round_shift(t.e1 - t.o1, s)));
    store(row, 2, limit_sample(round_shift(t.e2 + t.o2, s)));
    store(row, 5, limit_sample(round_shift(t.e2 - t.o2, s)));
    store(row, 3, limit_sample(round_shift(t.e3 + t.o3, s)));
    store(row, 4, limit_sample(round_shift(t.e3 - t.o3, s)));
  }
}

const int16_t kUnitQuantisers[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

}  // namespace

void forward_dct_scalar(int16_t* block) {
  int32_t work[64];
  constexpr int rowShift = kConstBits - kForwardPass1Bits;
  for (int row = 0; row < 8; ++row) {
    forward_1d<1>(block + row * 8, work + row * 8,
                  [](int32_t* out, int32_t f0, int32_t f4, int32_t f2, int32_t f6, int32_t f1,
                     int32_t f3, int32_t f5, int32_t f7) {
                    out[0] = f0 * (1 << kForwardPass1Bits);
                    out[4] = f4 * (1 << kForwardPass1Bits);
                    out[2] = round_shift(f2, rowShift);
                    out[6] = round_shift(f6, rowShift);
                    out[1] = round_shift(f1, rowShift);
                    out[3] = round_shift(f3, rowShift);
                    out[5] = round_shift(f5, rowShift);
                    out[7] = round_shift(f7, rowShift);
                  });
  }
  // The product of the two passes is 8 times the transform, with
  // kForwardPass1Bits of extra scale.
  constexpr int plainShift = kForwardPass1Bits + 3;
  constexpr int productShift = kConstBits + plainShift;
  for (int column = 0; column < 8; ++column) {
    forward_1d<8>(work + column, block + column,
                  [](int16_t* out, int32_t f0, int32_t f4, int32_t f2, int32_t f6, int32_t f1,
                     int32_t f3, int32_t f5, int32_t f7) {
                    out[0] = limit_coefficient(round_shift(f0, plainShift));
                    out[32] = limit_coefficient(round_shift(f4, plainShift));
                    out[16] = limit_coefficient(round_shift(f2, productShift));
                    out[48] = limit_coefficient(round_shift(f6, productShift));
                    out[8] = limit_coefficient(round_shift(f1, productShift));
                    out[24] = limit_coefficient(round_shift(f3, productShift));
                    out[40] = limit_coefficient(round_shift(f5, productShift));
                    out[56] = limit_coefficient(round_shift(f7, productShift));
                  });
  }
}

void jpeg_quantiser_reciprocals(const int16_t* quantisers, JpegReciprocals* reciprocals) {
  reciprocals->usable = 1;
  for (int i = 0; i < 64; ++i) {
    int32_t q = quantisers[i];
    bool usable = q >= 1 && q <= kMaxReciprocalQuantiser;
    uint32_t r = usable ? ((1u << 20) + uint32_t(q) - 1) / uint32_t(q) : 0;
    reciprocals->high[i] = uint16_t(r >> 16);
    reciprocals->low[i] = uint16_t(r);
    reciprocals->half[i] = uint16_t(usable ? q / 2 : 0);
    if (!usable) reciprocals->usable = 0;
  }
}

namespace {

// Copies a block between rows `stride` apart and 64 values in a row.
[[maybe_unused]] inline void gather_block(const int16_t* samples, int32_t stride, int16_t* block) {
  for (int row = 0; row < 8; ++row) std::memcpy(block + row * 8, samples + row * stride, 16);
}
inline void scatter_block(const int16_t* block, int16_t* samples, int32_t stride) {
  for (int row = 0; row < 8; ++row) std::memcpy(samples + row * stride, block + row * 8, 16);
}

}  // namespace

#if KORVOS2_JPEG_VECTORS

namespace {

[[gnu::always_inline]] inline void store_rows(const __m128i* v, int16_t* samples, int32_t stride) {
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) Lanes128::store(samples + row * stride, v[row]);
}

// Two blocks at a time where AVX2 runs (jpeg_transform_wide.cpp).
const bool kWideTransform = __builtin_cpu_supports("avx2");

}  // namespace

KORVOS2_JPEG_CLONES void forward_dct(int16_t* block) {
  __m128i v[8];
  forward_dct_lanes<Lanes128>(block, 8, v);
  store_rows(v, block, 8);
}

KORVOS2_JPEG_CLONES void jpeg_quantize_fast(const int16_t* quantisers,
                                            const JpegReciprocals* reciprocals, int16_t* block) {
  if (!reciprocals->usable) return quantize_block(quantisers, block);
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row)
    Lanes128::store(block + row * 8, quantize_lanes<Lanes128>(Lanes128::load(block + row * 8),
                                                               reciprocals->half + row * 8,
                                                               reciprocals->high + row * 8,
                                                               reciprocals->low + row * 8));
}

KORVOS2_JPEG_CLONES void jpeg_forward_dct_row(int16_t* samples, int32_t stride, int32_t blocks,
                                              const int16_t* quantisers,
                                              const JpegReciprocals* reciprocals) {
  int32_t b = 0;
  if (reciprocals->usable) {
    if (kWideTransform) b = jpeg_forward_dct_pairs(samples, stride, blocks, reciprocals);
    for (; b < blocks; ++b)
      forward_quantise_lanes<Lanes128>(samples + int64_t(b) * 8, stride, reciprocals->half,
                                       reciprocals->high, reciprocals->low);
    return;
  }
  for (; b < blocks; ++b) {
    int16_t* at = samples + int64_t(b) * 8;
    __m128i v[8];
    forward_dct_lanes<Lanes128>(at, stride, v);
    int16_t block[64];
    store_rows(v, block, 8);
    quantize_block(quantisers, block);
    scatter_block(block, at, stride);
  }
}

#else

void forward_dct(int16_t* block) { forward_dct_scalar(block); }

void jpeg_quantize_fast(const int16_t* quantisers, const JpegReciprocals* reciprocals,
                        int16_t* block) {
  quantize_block(quantisers, block);
}

void jpeg_forward_dct_row(int16_t* samples, int32_t stride, int32_t blocks,
                          const int16_t* quantisers, const JpegReciprocals* reciprocals) {
  for (int32_t b = 0; b < blocks; ++b) {
    int16_t block[64];
    gather_block(samples + int64_t(b) * 8, stride, block);
    forward_dct_scalar(block);
    quantize_block(quantisers, block);
    scatter_block(block, samples + int64_t(b) * 8, stride);
  }
}

#endif

void quantize_block(const int16_t* quantisers, int16_t* block) {
  for (int i = 0; i < 64; ++i) {
    int32_t q = quantisers[i] > 0 ? quantisers[i] : 1;
    int32_t c = block[i];
    int32_t half = q / 2;
    block[i] = int16_t(c >= 0 ? (c + half) / q : (c - half) / q);
  }
}

void dequantize_block(const int16_t* quantisers, int16_t* block) {
  for (int i = 0; i < 64; ++i) {
    if (block[i] != 0) block[i] = int16_t(block[i] * quantisers[i]);
  }
}

void inverse_dct(int16_t* block) {
  int16_t work[64];
  inverse_columns(block, kUnitQuantisers, work);
  inverse_rows(work, [block](int row, int x, int32_t sample) {
    block[row * 8 + x] = int16_t(sample);
  });
}

namespace {

// The block of a lone DC coefficient is flat: the same arithmetic as the
// two passes, done once.
inline bool fill_flat_block(const int16_t* c, const int16_t* q, uint8_t* out, int32_t stride) {
  uint64_t words[16];
  std::memcpy(words, c, sizeof words);
  const int16_t firstWord[4] = {0, c[1], c[2], c[3]};
  std::memcpy(&words[0], firstWord, sizeof firstWord);
  uint64_t ac = 0;
  for (uint64_t word : words) ac |= word;
  if (ac) return false;
  int16_t dc = int16_t(int16_t(c[0] * q[0]) * (1 << kInversePass1Bits));
  int32_t sample = limit_sample(round_shift(dc * (1 << kConstBits), kInverseFinalShift)) + 128;
  for (int row = 0; row < 8; ++row) std::memset(out + row * stride, sample, 8);
  return true;
}

}  // namespace

#if KORVOS2_JPEG_VECTORS

namespace {

// The inverse transform on eight 16-bit lanes: every sum of products is
// formed by pmaddwd from pairs of 16-bit inputs in 32 bits, which is exact
// (integer sums agree however they are grouped, even where they wrap), so
// each output equals the scalar passes' bit for bit.

// One half (four lanes) of a 1-D pass from the interleaved input pairs
// (x0, x4), (x2, x6), (x1, x3), (x5, x7): the eight outputs in 32 bits with
// the rounding term of `Shift` added.
template <int Shift>
[[gnu::always_inline]] inline void inverse_half(__m128i u04, __m128i u26, __m128i u13, __m128i u57,
                                                __m128i* out) {
  const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
  constexpr int unit = 1 << kConstBits;
  __m128i a0 = _mm_add_epi32(_mm_madd_epi16(u04, pair(unit, unit)), round);
  __m128i a1 = _mm_add_epi32(_mm_madd_epi16(u04, pair(unit, -unit)), round);
  __m128i b0 = _mm_madd_epi16(u26, pair(kC2, kC6));
  __m128i b1 = _mm_madd_epi16(u26, pair(kC6, -kC2));
  __m128i e0 = _mm_add_epi32(a0, b0), e3 = _mm_sub_epi32(a0, b0);
  __m128i e1 = _mm_add_epi32(a1, b1), e2 = _mm_sub_epi32(a1, b1);
  __m128i o0 = _mm_add_epi32(_mm_madd_epi16(u13, pair(kC1, kC3)), _mm_madd_epi16(u57, pair(kC5, kC7)));
  __m128i o1 = _mm_add_epi32(_mm_madd_epi16(u13, pair(kC3, -kC7)), _mm_madd_epi16(u57, pair(-kC1, -kC5)));
  __m128i o2 = _mm_add_epi32(_mm_madd_epi16(u13, pair(kC5, -kC1)), _mm_madd_epi16(u57, pair(kC7, kC3)));
  __m128i o3 = _mm_add_epi32(_mm_madd_epi16(u13, pair(kC7, -kC5)), _mm_madd_epi16(u57, pair(kC3, -kC1)));
  out[0] = _mm_add_epi32(e0, o0);
  out[7] = _mm_sub_epi32(e0, o0);
  out[1] = _mm_add_epi32(e1, o1);
  out[6] = _mm_sub_epi32(e1, o1);
  out[2] = _mm_add_epi32(e2, o2);
  out[5] = _mm_sub_epi32(e2, o2);
  out[3] = _mm_add_epi32(e3, o3);
  out[4] = _mm_sub_epi32(e3, o3);
}

// A 1-D pass over the eight rows in v, in place.  The first pass keeps the
// low 16 bits of each result (the scalar workspace is 16-bit): shifting
// left by 16 - Shift and back by 16 takes exactly those bits.  The last
// one's results always fit 16 bits.
template <int Shift, bool First>
[[gnu::always_inline]] inline void inverse_pass(__m128i* v) {
  __m128i lo[8], hi[8];
  inverse_half<Shift>(_mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[2], v[6]),
                      _mm_unpacklo_epi16(v[1], v[3]), _mm_unpacklo_epi16(v[5], v[7]), lo);
  inverse_half<Shift>(_mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[2], v[6]),
                      _mm_unpackhi_epi16(v[1], v[3]), _mm_unpackhi_epi16(v[5], v[7]), hi);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    if constexpr (First) {
      static_assert(Shift < 16);
      lo[i] = _mm_srai_epi32(_mm_slli_epi32(lo[i], 16 - Shift), 16);
      hi[i] = _mm_srai_epi32(_mm_slli_epi32(hi[i], 16 - Shift), 16);
    } else {
      lo[i] = _mm_srai_epi32(lo[i], Shift);
      hi[i] = _mm_srai_epi32(hi[i], Shift);
    }
    v[i] = _mm_packs_epi32(lo[i], hi[i]);
  }
}


}  // namespace

KORVOS2_JPEG_CLONES void jpeg_idct_to_bytes(
    const int16_t* coefficients, const int16_t* quantisers, uint8_t* out, int32_t stride) {
  if (fill_flat_block(coefficients, quantisers, out, stride)) return;
  __m128i v[8];
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + row * 8));
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantisers + row * 8));
    v[row] = _mm_mullo_epi16(c, q);  // the low 16 bits, as the scalar product's cast
  }
  inverse_pass<kConstBits - kInversePass1Bits, true>(v);
  transpose_8x8(v);
  inverse_pass<kInverseFinalShift, false>(v);
  transpose_8x8(v);
  const __m128i middle = _mm_set1_epi16(128);
#pragma GCC unroll 8
  for (int row = 0; row < 8; row += 2) {
    __m128i bytes = _mm_packus_epi16(_mm_add_epi16(v[row], middle), _mm_add_epi16(v[row + 1], middle));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + row * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (row + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
  }
}

#else

void jpeg_idct_to_bytes(const int16_t* coefficients, const int16_t* quantisers, uint8_t* out,
                        int32_t stride) {
  if (fill_flat_block(coefficients, quantisers, out, stride)) return;
  jpeg_idct_to_bytes_scalar(coefficients, quantisers, out, stride);
}

#endif

// The scalar transform, the reference of the vector one.
void jpeg_idct_to_bytes_scalar(const int16_t* coefficients, const int16_t* quantisers,
                               uint8_t* out, int32_t stride) {
  int16_t work[64];
  inverse_columns(coefficients, quantisers, work);
  inverse_rows(work, [out, stride](int row, int x, int32_t sample) {
    out[row * stride + x] = uint8_t(sample + 128);
  });
}

