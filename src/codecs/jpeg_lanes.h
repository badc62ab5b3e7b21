// The transforms' factors, and the forward transform's passes, its
// transposition and quantisation on 16-bit lanes (x86-64), written once over the vector width: a 128-bit vector holds
// one row of a block, a 256-bit vector (AVX2 units only) the same row of two
// blocks side by side.  Every step works within each 128-bit half, so both
// widths give every block the same bits.  Private to the JPEG transforms;
// everything here is internal to each unit that includes it, which keeps
// units built for different instruction sets apart.
#pragma once

#include <cstdint>

#include "jpeg_vectors.h"

#if KORVOS2_JPEG_VECTORS
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#endif

namespace {

constexpr int kConstBits = 13;
constexpr int32_t fix(double x) { return int32_t(x * (1 << kConstBits) + 0.5); }

constexpr int32_t kC1 = fix(1.387039845322148);  // sqrt(2) cos(1 pi / 16)
constexpr int32_t kC2 = fix(1.306562964876377);
constexpr int32_t kC3 = fix(1.175875602419359);
constexpr int32_t kC5 = fix(0.785694958387102);
constexpr int32_t kC6 = fix(0.541196100146197);
constexpr int32_t kC7 = fix(0.275899379282943);

// Extra precision carried from the row pass into the column pass.
constexpr int kForwardPass1Bits = 2;

#if KORVOS2_JPEG_VECTORS

#define KORVOS2_LANE [[gnu::always_inline]] static inline

struct Lanes128 {
  using V = __m128i;
  KORVOS2_LANE V add16(V a, V b) { return _mm_add_epi16(a, b); }
  KORVOS2_LANE V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  KORVOS2_LANE V add32(V a, V b) { return _mm_add_epi32(a, b); }
  KORVOS2_LANE V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  KORVOS2_LANE V low16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  KORVOS2_LANE V high16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  KORVOS2_LANE V low32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  KORVOS2_LANE V high32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  KORVOS2_LANE V low64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  KORVOS2_LANE V high64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  KORVOS2_LANE V pack32(V a, V b) { return _mm_packs_epi32(a, b); }
  KORVOS2_LANE V shift_left16(V a, int n) { return _mm_slli_epi16(a, n); }
  KORVOS2_LANE V shift_right16(V a, int n) { return _mm_srli_epi16(a, n); }
  KORVOS2_LANE V shift_signed16(V a, int n) { return _mm_srai_epi16(a, n); }
  KORVOS2_LANE V shift_signed32(V a, int n) { return _mm_srai_epi32(a, n); }
  KORVOS2_LANE V min16(V a, V b) { return _mm_min_epi16(a, b); }
  KORVOS2_LANE V max16(V a, V b) { return _mm_max_epi16(a, b); }
  KORVOS2_LANE V exclusive(V a, V b) { return _mm_xor_si128(a, b); }
  KORVOS2_LANE V times_low(V a, V b) { return _mm_mullo_epi16(a, b); }
  KORVOS2_LANE V times_high(V a, V b) { return _mm_mulhi_epu16(a, b); }
  KORVOS2_LANE V all16(int a) { return _mm_set1_epi16(int16_t(a)); }
  KORVOS2_LANE V all32(int a) { return _mm_set1_epi32(a); }
  // Eight pairs of 16-bit lanes multiplied and summed into four 32-bit
  // lanes by pmaddwd take the factors (a, b) from this.
  KORVOS2_LANE V pair(int a, int b) { return _mm_set1_epi32(int32_t(uint16_t(a) | (uint32_t(uint16_t(b)) << 16))); }
  // Eight values, the same in every block.
  KORVOS2_LANE V row(const uint16_t* values) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values)); }
  // A row of the block at `at`.
  KORVOS2_LANE V load(const int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  KORVOS2_LANE void store(int16_t* at, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
};

#if defined(__AVX2__)
struct Lanes256 {
  using V = __m256i;
  KORVOS2_LANE V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  KORVOS2_LANE V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  KORVOS2_LANE V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  KORVOS2_LANE V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  KORVOS2_LANE V low16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  KORVOS2_LANE V high16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  KORVOS2_LANE V low32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  KORVOS2_LANE V high32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  KORVOS2_LANE V low64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  KORVOS2_LANE V high64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  KORVOS2_LANE V pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
  KORVOS2_LANE V shift_left16(V a, int n) { return _mm256_slli_epi16(a, n); }
  KORVOS2_LANE V shift_right16(V a, int n) { return _mm256_srli_epi16(a, n); }
  KORVOS2_LANE V shift_signed16(V a, int n) { return _mm256_srai_epi16(a, n); }
  KORVOS2_LANE V shift_signed32(V a, int n) { return _mm256_srai_epi32(a, n); }
  KORVOS2_LANE V min16(V a, V b) { return _mm256_min_epi16(a, b); }
  KORVOS2_LANE V max16(V a, V b) { return _mm256_max_epi16(a, b); }
  KORVOS2_LANE V exclusive(V a, V b) { return _mm256_xor_si256(a, b); }
  KORVOS2_LANE V times_low(V a, V b) { return _mm256_mullo_epi16(a, b); }
  KORVOS2_LANE V times_high(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  KORVOS2_LANE V all16(int a) { return _mm256_set1_epi16(int16_t(a)); }
  KORVOS2_LANE V all32(int a) { return _mm256_set1_epi32(a); }
  KORVOS2_LANE V pair(int a, int b) { return _mm256_set1_epi32(int32_t(uint16_t(a) | (uint32_t(uint16_t(b)) << 16))); }
  KORVOS2_LANE V row(const uint16_t* values) { return _mm256_broadcastsi128_si256(Lanes128::row(values)); }
  // The row of the block at `at` and of the block after it.
  KORVOS2_LANE V load(const int16_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
  KORVOS2_LANE void store(int16_t* at, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
};
#endif

#undef KORVOS2_LANE

template <typename L>
[[gnu::always_inline]] inline void transpose_lanes(typename L::V* r) {
  typename L::V t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    t[i] = L::low16(r[i], r[i + 1]);
    t[i + 1] = L::high16(r[i], r[i + 1]);
  }
#pragma GCC unroll 2
  for (int i = 0; i < 8; i += 4) {
    u[i] = L::low32(t[i], t[i + 2]);
    u[i + 1] = L::high32(t[i], t[i + 2]);
    u[i + 2] = L::low32(t[i + 1], t[i + 3]);
    u[i + 3] = L::high32(t[i + 1], t[i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = L::low64(u[i], u[i + 4]);
    r[2 * i + 1] = L::high64(u[i], u[i + 4]);
  }
}

// The forward 1-D pass in place over eight rows of 16-bit lanes.  The sums
// and differences of the first stages fit 16 bits for samples within
// +-255 (level-shifted bytes and their averages), and so do the first
// pass's results; every product and the sums that could pass 16 bits are
// formed by pmaddwd in 32 bits.  The first pass keeps kForwardPass1Bits
// of extra scale; the second removes it and the factor 8 and limits the
// coefficients.
template <bool First, typename L>
[[gnu::always_inline]] inline void forward_pass(typename L::V* v) {
  using V = typename L::V;
  V s07 = L::add16(v[0], v[7]), d07 = L::sub16(v[0], v[7]);
  V s16 = L::add16(v[1], v[6]), d16 = L::sub16(v[1], v[6]);
  V s25 = L::add16(v[2], v[5]), d25 = L::sub16(v[2], v[5]);
  V s34 = L::add16(v[3], v[4]), d34 = L::sub16(v[3], v[4]);
  V t0 = L::add16(s07, s34), t3 = L::sub16(s07, s34);
  V t1 = L::add16(s16, s25), t2 = L::sub16(s16, s25);
  constexpr int plain = First ? 0 : kForwardPass1Bits + 3;
  constexpr int product = First ? kConstBits - kForwardPass1Bits : kConstBits + plain;
  // out[u] from the pairs p (low and high halves) and factors (a, b), (c, d).
  auto finish = [](V low, V high, int shift) {
    const V round = L::all32(1 << (shift - 1));
    V r = L::pack32(L::shift_signed32(L::add32(low, round), shift), L::shift_signed32(L::add32(high, round), shift));
    if (!First) r = L::min16(L::max16(r, L::all16(-1023)), L::all16(1023));
    return r;
  };
  V t01[2] = {L::low16(t0, t1), L::high16(t0, t1)};
  V t32[2] = {L::low16(t3, t2), L::high16(t3, t2)};
  V d01[2] = {L::low16(d07, d16), L::high16(d07, d16)};
  V d23[2] = {L::low16(d25, d34), L::high16(d25, d34)};
  auto even = [&](V* pairs, int a, int b, int shift) {
    return finish(L::madd(pairs[0], L::pair(a, b)), L::madd(pairs[1], L::pair(a, b)), shift);
  };
  auto odd = [&](int a, int b, int c, int d) {
    return finish(L::add32(L::madd(d01[0], L::pair(a, b)), L::madd(d23[0], L::pair(c, d))),
                  L::add32(L::madd(d01[1], L::pair(a, b)), L::madd(d23[1], L::pair(c, d))), product);
  };
  if constexpr (First) {
    v[0] = L::shift_left16(L::add16(t0, t1), kForwardPass1Bits);
    v[4] = L::shift_left16(L::sub16(t0, t1), kForwardPass1Bits);
  } else {
    v[0] = even(t01, 1, 1, plain);
    v[4] = even(t01, 1, -1, plain);
  }
  v[2] = even(t32, kC2, kC6, product);
  v[6] = even(t32, kC6, -kC2, product);
  v[1] = odd(kC1, kC3, kC5, kC7);
  v[3] = odd(kC3, -kC7, -kC1, -kC5);
  v[5] = odd(kC5, -kC1, kC7, kC3);
  v[7] = odd(kC7, -kC5, kC3, -kC1);
}

// The coefficients of the block (blocks) at `samples`, one row of the
// natural order in each vector.
template <typename L>
[[gnu::always_inline]] inline void forward_dct_lanes(const int16_t* samples, int32_t stride, typename L::V* v) {
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) v[row] = L::load(samples + row * stride);
  transpose_lanes<L>(v);
  forward_pass<true, L>(v);
  transpose_lanes<L>(v);
  forward_pass<false, L>(v);
}

// Row `row` of coefficients quantised: sign and magnitude, the magnitude
// plus Q/2 times the reciprocal's halves, the sign given back.
template <typename L>
[[gnu::always_inline]] inline typename L::V quantize_lanes(typename L::V c, const uint16_t* half,
                                                           const uint16_t* high, const uint16_t* low) {
  typename L::V sign = L::shift_signed16(c, 15);
  typename L::V m = L::add16(L::sub16(L::exclusive(c, sign), sign), L::row(half));
  typename L::V q = L::shift_right16(L::add16(L::times_low(m, L::row(high)), L::times_high(m, L::row(low))), 4);
  return L::sub16(L::exclusive(q, sign), sign);
}

// Transforms and quantises the block (blocks) at `at` in place.
template <typename L>
[[gnu::always_inline]] inline void forward_quantise_lanes(int16_t* at, int32_t stride, const uint16_t* half,
                                                          const uint16_t* high, const uint16_t* low) {
  typename L::V v[8];
  forward_dct_lanes<L>(at, stride, v);
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row)
    L::store(at + row * stride, quantize_lanes<L>(v[row], half + row * 8, high + row * 8, low + row * 8));
}

#endif

}  // namespace

struct JpegReciprocals;
// The AVX2 unit's forward transform and quantisation (usable reciprocals)
// of the row's blocks two at a time, from the first while two are left:
// the number of blocks done.  0 where it was built without AVX2.
int32_t jpeg_forward_dct_pairs(int16_t* samples, int32_t stride, int32_t blocks,
                               const JpegReciprocals* reciprocals);
