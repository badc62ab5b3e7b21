// Colour conversion and resampling of the JPEG coder: RGB, palette indices
// and CMYK to level-shifted Y, Cb, Cr (and K) with downsampling by
// averaging when writing; the YCbCr-to-RGB tables when reading.
#include <cstring>
#include <new>

#include "jpeg.h"
#include "jpeg_vectors.h"

#if KORVOS2_JPEG_VECTORS
#include <immintrin.h>
#endif
#include "pending.h"

// ---- Writing -------------------------------------------------------------------------

namespace {

// The factors are stored without their signs, so whoever adds the products must subtract entries
// 3, 4, 6 and 7. The order is R, G, B for Y, then R and G for Cb, then 127, which serves both B in
// Cb and R in Cr, then G and B for Cr.
constexpr int kProductFactors[8] = {77, 150, 29, 43, 85, 127, 107, 21};

// For byte inputs y runs from -128 to 127, and cb and cr from -127 to 127, so narrowing to int16_t
// loses nothing.
struct Ycc {
  int32_t y, cb, cr;
};

// Y = ((77R + 150G + 29B + 128) >> 8) - 128 and the chrominance centred on 0
// (the products of jpeg_build_ycc_tables).
inline Ycc rgb_to_ycc(int r, int g, int b) {
  // The 128 inside each sum is half of 256 and rounds to nearest. Pure red (255, 0, 0) gives Y =
  // (19763 >> 8) - 128 = -51, Cb = -10837 >> 8 = -43 and Cr = 32513 >> 8 = 127.
  return Ycc{((77 * r + 150 * g + 29 * b + 128) >> 8) - 128,
             (-43 * r - 85 * g + 127 * b + 128) >> 8,
             (127 * r - 107 * g - 21 * b + 128) >> 8};
}

// Pixels x0 to x1 - 1 of a row one by one into full-resolution component
// rows.
void rgb_pixels(const uint8_t* p, int32_t x0, int32_t x1, int16_t* const* out) {
  // Both the source and the outputs are indexed from the start of the row, so a caller can resume
  // at the x where a faster loop stopped. With x0 equal to x1 nothing is written.
  for (int32_t x = x0; x < x1; ++x) {
    Ycc ycc = rgb_to_ycc(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    out[0][x] = int16_t(ycc.y);
    out[1][x] = int16_t(ycc.cb);
    out[2][x] = int16_t(ycc.cr);
  }
}

void cmyk_pixels(const uint8_t* p, int32_t width, int16_t* const* out) {
  for (int32_t x = 0; x < width; ++x, p += 4) {
    // The first three inks are complemented to act as R, G and B. K is not complemented, only
    // shifted to -128 to 127.
    Ycc ycc = rgb_to_ycc(255 - p[0], 255 - p[1], 255 - p[2]);
    out[0][x] = int16_t(ycc.y);
    out[1][x] = int16_t(ycc.cb);
    out[2][x] = int16_t(ycc.cr);
    out[3][x] = int16_t(p[3] - 128);
  }
}

void palette_pixels(const uint8_t* p, int32_t width, const JpegEncoder* e, int16_t* const* out) {
  // One source byte per pixel is a table index, so paletteLuma must hold an entry for every value
  // that occurs in the row.
  for (int32_t x = 0; x < width; ++x) out[0][x] = e->paletteLuma[p[x]];
  // With fewer than three components the caller leaves out[1] and out[2] unset, so they must not
  // be touched.
  if (e->componentCount < 3) return;
  for (int32_t x = 0; x < width; ++x) {
    out[1][x] = e->paletteCb[p[x]];
    out[2][x] = e->paletteCr[p[x]];
  }
}

#if KORVOS2_JPEG_VECTORS
// The samples of as many pixels as the lanes hold, stored at x.  The sums
// fit 16 bits: Y in unsigned arithmetic, Cb and Cr within +-32513.
template <typename Signed, typename Unsigned>
[[gnu::always_inline]] inline void store_ycc(const Unsigned& r, const Unsigned& g, const Unsigned& b,
                                             int16_t* const* out, int32_t x) {
  // The sum reaches 65408 for white, beyond a signed 16-bit lane. The shift therefore has to
  // happen on the unsigned lanes, and only the result, at most 255, is converted to signed.
  Signed luma = Signed((r * 77 + g * 150 + b * 29 + 128) >> 8) - 128;
  Signed sr = Signed(r), sg = Signed(g), sb = Signed(b);
  // These sums can be negative, so they are formed in signed lanes, where the right shift keeps
  // the sign as in rgb_to_ycc.
  Signed cb = (sb * 127 - sr * 43 - sg * 85 + 128) >> 8;
  Signed cr = (sr * 127 - sg * 107 - sb * 21 + 128) >> 8;
  std::memcpy(out[0] + x, &luma, sizeof luma);
  std::memcpy(out[1] + x, &cb, sizeof cb);
  std::memcpy(out[2] + x, &cr, sizeof cr);
}

// Sixteen, then eight RGB pixels at a time; the pixels left over are for
// rgb_pixels.
[[gnu::always_inline]] inline int32_t rgb_vectors(const uint8_t* p, int32_t width,
                                                  int16_t* const* out) {
  // The return value is the first x not converted. A row of 29 pixels takes one step of sixteen
  // and one of eight, returns 24 and leaves five pixels.
  int32_t x = 0;
  // Sixteen pixels are exactly 48 bytes, so the three loads stay inside the row.
  for (; x + 16 <= width; x += 16) {
    U8x16 first, second, third;
    std::memcpy(&first, p + x * 3, sizeof first);
    std::memcpy(&second, p + x * 3 + 16, sizeof second);
    std::memcpy(&third, p + x * 3 + 32, sizeof third);
    U8x32 low = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    // Only the first half of `high` is used; the second copy just fills the vector to the width of
    // `low`. Indexes from 32 pick from `high`: the red of pixel 11 is byte 33, which is element 1
    // of `high`.
    U8x32 high = __builtin_shufflevector(third, third, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                         15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    store_ycc<I16x16>(
        __builtin_convertvector(__builtin_shufflevector(low, high, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30,
                                                        33, 36, 39, 42, 45), U16x16),
        __builtin_convertvector(__builtin_shufflevector(low, high, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31,
                                                        34, 37, 40, 43, 46), U16x16),
        __builtin_convertvector(__builtin_shufflevector(low, high, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32,
                                                        35, 38, 41, 44, 47), U16x16),
        out, x);
  }
  // Fewer than sixteen pixels remain here, so this loop runs at most once.
  for (; x + 8 <= width; x += 8) {
    // Two overlapping loads: bytes 0 to 15 and 8 to 23 of the 24.
    U8x16 low, high;
    std::memcpy(&low, p + x * 3, sizeof low);
    std::memcpy(&high, p + x * 3 + 8, sizeof high);
    // Index 16 means byte 8 of the group, so a byte b taken from `high` has index b + 8. The red
    // of pixel 6 is byte 18 and is picked as 26.
    store_ycc<I16x8>(
        __builtin_convertvector(__builtin_shufflevector(low, high, 0, 3, 6, 9, 12, 15, 26, 29), U16x8),
        __builtin_convertvector(__builtin_shufflevector(low, high, 1, 4, 7, 10, 13, 24, 27, 30), U16x8),
        __builtin_convertvector(__builtin_shufflevector(low, high, 2, 5, 8, 11, 14, 25, 28, 31), U16x8),
        out, x);
  }
  return x;
}
#endif

KORVOS2_JPEG_CLONES void rgb_row(const uint8_t* p, int32_t width, int16_t* const* out) {
  int32_t x = 0;
#if KORVOS2_JPEG_VECTORS
  x = rgb_vectors(p, width, out);
#endif
  // Without vectors x is still 0 and this call converts the whole row.
  rgb_pixels(p, x, width, out);
}

// One pixel row into full-resolution rows of level-shifted samples, the
// pixels from `width` to `padded` repeating the last one.
void convert_pixel_row(const uint8_t* p, int32_t width, int32_t padded, const JpegEncoder* e,
                       int16_t* const* out) {
  // The palette test comes first because a paletted row has one byte per pixel even when three
  // components are written. Reading it as RGB would run past its end.
  if (e->paletted || e->componentCount == 1)
    palette_pixels(p, width, e, out);
  else if (e->componentCount == 4)
    cmyk_pixels(p, width, out);
  else
    rgb_row(p, width, out);
  // Padding is done on the converted samples, once for all source formats. It reads sample width -
  // 1, so the width must be at least 1.
  for (int c = 0; c < e->componentCount; ++c)
    for (int32_t x = width; x < padded; ++x) out[c][x] = out[c][width - 1];
}

// Adds the sums of each `Hr` samples of a full-resolution row to `count`
// samples of a plane row, or sets them for the first of its rows.
template <int Hr>
void add_sums(const int16_t* full, int32_t count, bool first, int16_t* out) {
  int32_t x = 0;
#if KORVOS2_JPEG_VECTORS
  // Factors 3 and 4 go through the scalar loop alone.
  if constexpr (Hr <= 2) {
    for (; x + 8 <= count; x += 8) {
      I16x8 sum;
      std::memcpy(&sum, full + x * Hr, sizeof sum);
      if constexpr (Hr == 2) {
        I16x8 b;
        std::memcpy(&b, full + x * 2 + 8, sizeof b);
        // The even and the odd samples of sixteen are added lane by lane, which gives eight sums
        // of neighbouring pairs.
        sum = __builtin_shufflevector(sum, b, 0, 2, 4, 6, 8, 10, 12, 14) +
              __builtin_shufflevector(sum, b, 1, 3, 5, 7, 9, 11, 13, 15);
      }
      // The first row overwrites, because the plane still holds the averages of the previous MCU
      // row. Later rows add to it. Sixteen samples of -128 sum to -2048, so 16 bits suffice.
      if (!first) {
        I16x8 before;
        std::memcpy(&before, out + x, sizeof before);
        sum += before;
      }
      std::memcpy(out + x, &sum, sizeof sum);
    }
  }
#endif
  for (; x < count; ++x) {
    int32_t sum = 0;
    for (int j = 0; j < Hr; ++j) sum += full[x * Hr + j];
    out[x] = int16_t(first ? sum : out[x] + sum);
  }
}

// Sums of n samples to their averages in place: (s + n/2) >> log2 n for
// powers of two, else (s +- n/2) / n away from zero.
template <int N>
void average(int16_t* row, int32_t count) {
  // The value -1 marks the divisors that are not powers of two and selects the division below.
  constexpr int shift = N == 2 ? 1 : N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : -1;
  int32_t x = 0;
#if KORVOS2_JPEG_VECTORS
  if constexpr (shift > 0) {
    for (; x + 8 <= count; x += 8) {
      I16x8 sum;
      std::memcpy(&sum, row + x, sizeof sum);
      sum = (sum + int16_t(N / 2)) >> shift;
      std::memcpy(row + x, &sum, sizeof sum);
    }
  }
#endif
  // The two roundings differ on negative halves. For N = 2 a sum of -3 gives (-3 + 1) >> 1 = -1,
  // while for N = 6 a sum of -9 gives (-9 - 3) / 6 = -2.
  for (; x < count; ++x) {
    int32_t sum = row[x];
    if constexpr (shift > 0)
      row[x] = int16_t((sum + N / 2) >> shift);
    else
      row[x] = int16_t((sum >= 0 ? sum + N / 2 : sum - N / 2) / N);
  }
}

void add_row_sums(int hr, const int16_t* full, int32_t count, bool first, int16_t* out) {
  switch (hr) {
    case 1: return add_sums<1>(full, count, first, out);
    case 2: return add_sums<2>(full, count, first, out);
    case 3: return add_sums<3>(full, count, first, out);
    default: return add_sums<4>(full, count, first, out);
  }
}

// The cases cover each product of two factors from 1 to 4 except 1. A caller must skip n = 1,
// which would land in the default and be divided by 16.
void average_row(int n, int16_t* row, int32_t count) {
  switch (n) {
    case 2: return average<2>(row, count);
    case 3: return average<3>(row, count);
    case 4: return average<4>(row, count);
    case 6: return average<6>(row, count);
    case 8: return average<8>(row, count);
    case 9: return average<9>(row, count);
    case 12: return average<12>(row, count);
    default: return average<16>(row, count);
  }
}

}  // namespace

// Fills one MCU row of every component plane, overwriting the previous one. Reduced components
// pass through fullRows, where each pixel row is converted before its sums are added to the plane.
// Both `width` and `rows` must be at least 1.
void jpeg_convert_mcu_row(const uint8_t* pixels, int64_t strideBytes, int32_t width,
                          int32_t rows, JpegEncoder* e) {
  // Rounds the width up to whole MCUs: 37 pixels with 16-pixel MCUs become 48.
  const int32_t padded = (width + e->mcuWidth - 1) / e->mcuWidth * e->mcuWidth;
  for (int32_t y = 0; y < e->mcuHeight; ++y) {
    // Below the last image row that row is repeated, so the bottom MCUs are filled completely.
    const uint8_t* row = pixels + (y < rows ? y : rows - 1) * strideBytes;
    int16_t* out[4];
    for (int c = 0; c < e->componentCount; ++c) {
      int hr = e->horizontalReplication[c], vr = e->verticalReplication[c];
      // A component at full resolution goes straight into its plane.
      out[c] = hr == 1 && vr == 1 ? e->planes[c] + int64_t(y) * e->planeWidth[c] : e->fullRows[c];
    }
    convert_pixel_row(row, width, padded, e, out);
    for (int c = 0; c < e->componentCount; ++c) {
      int hr = e->horizontalReplication[c], vr = e->verticalReplication[c];
      if (hr == 1 && vr == 1) continue;
      // With vr = 2, pixel rows 0 and 1 share plane row 0: row 0 sets the sums, row 1 adds to them
      // and then triggers the average. Samples 10 and 13 above 11 and 12 sum to 46 and become (46
      // + 2) >> 2 = 12.
      int16_t* planeRow = e->planes[c] + int64_t(y / vr) * e->planeWidth[c];
      add_row_sums(hr, e->fullRows[c], padded / hr, y % vr == 0, planeRow);
      // Averaging has to wait for the last of the vr rows, since it replaces the sums in place.
      // The MCU height must be a multiple of vr, or the last plane row would keep bare sums.
      if (y % vr == vr - 1) average_row(hr * vr, planeRow, padded / hr);
    }
  }
}

// Returns 1 when the tables exist and 0 when memory runs out. Repeated calls keep the array
// already built.
int jpeg_build_ycc_tables(JpegEncoder* encoder) {
  if (encoder->rgbTables) return 1;
  encoder->rgbTables = new (std::nothrow) int32_t[8 * 256];
  if (!encoder->rgbTables) return 0;
  // Table t starts at t * 256, so the product for byte 10 in table 2 is entry 522 and holds 290.
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 256; ++i) encoder->rgbTables[t * 256 + i] = i * kProductFactors[t];
  return 1;
}

// The palette holds three bytes per entry in the order R, G, B. Entries beyond 256 are ignored, as
// a byte index cannot reach them.
void jpeg_palette_to_ycc(const uint8_t* palette, int32_t entries, JpegEncoder* encoder) {
  for (int i = 0; i < entries && i < 256; ++i) {
    int r = palette[i * 3], g = palette[i * 3 + 1], b = palette[i * 3 + 2];
    // Here the factor is 128 and the division cuts towards zero, so results can differ by one from
    // rgb_to_ycc: pure red gives Cb -42 here and -43 there. Greys give exactly 0.
    int cb = (128 * b - 43 * r - 85 * g + 128) / 256;
    int cr = (128 * r - 107 * g - 21 * b + 128) / 256;
    encoder->paletteLuma[i] = int8_t(((77 * r + 150 * g + 29 * b + 128) >> 8) - 128);
    // Pure blue reaches 32768 / 256 = 128, which does not fit int8_t, hence the limit. The lower
    // end is -127 and needs none.
    encoder->paletteCb[i] = int8_t(cb > 127 ? 127 : cb);
    encoder->paletteCr[i] = int8_t(cr > 127 ? 127 : cr);
  }
}

// ---- Reading --------------------------------------------------------------------------

namespace {
// Adds a half, then cuts towards zero, also for negative values: 22.432 gives 22 but -22.432 gives
// -21. The ChromaTerm constants reproduce this, so the two must change together.
int16_t table_value(double x) {
  double rounded = x + 0.5;
  return int16_t(rounded < 0 ? -int32_t(-rounded) : int32_t(rounded));
}
inline uint8_t limit_byte(int32_t value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}
}  // namespace

// The index is the raw chroma byte, with 128 as neutral. Values are in sixteenths of a sample
// level, to be added to 16 Y before a shift by 4.
void jpeg_build_colour_tables(JpegColourTables* tables) {
  for (int b = 0; b < 256; ++b) {
    int c = b - 128;
    tables->crToRed[b] = table_value(c * 1.402 * 16);
    tables->cbToGreen[b] = table_value(c * 0.3437 * 16);
    tables->crToGreen[b] = table_value(c * 0.7143 * 16);
    tables->cbToBlue[b] = table_value(c * 1.77 * 16);
  }
}

// Converts in place and leaves bytes after the third of each pixel alone, so a fourth channel
// survives.
void jpeg_ycc_to_rgb(const JpegColourTables* t, uint8_t* pixels, int32_t count,
                     int32_t bytesPerPixel) {
  for (int32_t i = 0; i < count; ++i, pixels += bytesPerPixel) {
    // The 8 is half of 16, for rounding. Y = 100, Cb = 128, Cr = 129 gives red (1608 + 22) >> 4 =
    // 101, green (1608 - 11) >> 4 = 99 and blue 100.
    int32_t y = pixels[0] * 16 + 8;
    // Both chroma bytes are read before the writes below replace them with green and blue.
    int cb = pixels[1], cr = pixels[2];
    pixels[0] = limit_byte((y + t->crToRed[cr]) >> 4);
    pixels[1] = limit_byte((y - t->cbToGreen[cb] - t->crToGreen[cr]) >> 4);
    pixels[2] = limit_byte((y + t->cbToBlue[cb]) >> 4);
  }
}

namespace {

// Pixels x0 to width of one row through the tables; each chroma sample
// serves `Rep` pixels.
template <int Rep>
void ycc_row_tables(const JpegColourTables& t, const uint8_t* yRow, const uint8_t* cbRow,
                    const uint8_t* crRow, uint8_t* out, int32_t x0, int32_t width) {
  out += int64_t(x0) * 3;
  // x0 must be a multiple of Rep, otherwise the groups would straddle two chroma samples. The
  // vector loops stop at multiples of 16, which suits both values in use.
  for (int32_t x = x0; x < width; x += Rep) {
    int cb = cbRow[x / Rep], cr = crRow[x / Rep];
    int32_t red = t.crToRed[cr] + 8, green = 8 - t.cbToGreen[cb] - t.crToGreen[cr],
            blue = t.cbToBlue[cb] + 8;
    // The second test matters for odd widths with Rep = 2, where the last chroma sample serves a
    // single pixel.
    for (int i = 0; i < Rep && x + i < width; ++i, out += 3) {
      int32_t y = yRow[x + i] * 16;
      out[0] = limit_byte((y + red) >> 4);
      out[1] = limit_byte((y + green) >> 4);
      out[2] = limit_byte((y + blue) >> 4);
    }
  }
}

#if KORVOS2_JPEG_VECTORS

// The tables' values by arithmetic, eight chroma samples at a time: for a
// centred sample c the term is (|c| K + R) >> 10 with the sign of c, where
// R depends on the sign (the tables round the negative products' halves
// towards zero).  The unit test checks every byte against the tables.
struct ChromaTerm {
  // roundUp goes with samples of 0 and above, roundDown with negative ones. Both are added to the
  // magnitude before the shift.
  int16_t factor, roundUp, roundDown;
};
constexpr int kChromaShift = 10;
// Each factor is the table's multiplier times 1024, such as 22970 / 1024 = 22.43 for 1.402 * 16.
// For c = 1 red gets (22970 + 535) >> 10 = 22, and for c = -1 it gets -((22970 - 489) >> 10) =
// -21, as in the tables.
constexpr ChromaTerm kRedFromCr{22970, 535, -489}, kGreenFromCb{5628, 510, -510},
    kGreenFromCr{11702, 566, -458}, kBlueFromCb{29000, 492, -532};

[[gnu::always_inline]] inline __m128i chroma_term(__m128i c, const ChromaTerm& t) {
  const __m128i zero = _mm_setzero_si128();
  __m128i negative = _mm_cmplt_epi16(c, zero);
  __m128i magnitude = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
  __m128i round = _mm_or_si128(_mm_and_si128(negative, _mm_set1_epi16(t.roundDown)),
                               _mm_andnot_si128(negative, _mm_set1_epi16(t.roundUp)));
  // Each 32-bit lane pairs the factor with a 1, so the multiply-add on interleaved magnitude and
  // rounding yields magnitude * factor + round. The products need 32 bits: 128 * 29000 is 3712000.
  const __m128i factor = _mm_set1_epi32(int32_t(uint32_t(uint16_t(t.factor)) | (1u << 16)));
  __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(magnitude, round), factor), kChromaShift);
  __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(magnitude, round), factor), kChromaShift);
  // After the shift the terms are at most 3624, so the saturating pack to 16 bits changes nothing.
  __m128i term = _mm_packs_epi32(lo, hi);
  // The mask is -1 in negative lanes, where flipping the bits and subtracting -1 negates the term.
  // Other lanes pass unchanged.
  return _mm_sub_epi16(_mm_xor_si128(term, negative), negative);
}

// What each channel adds to 16 Y for eight chroma pairs, rounding included.
struct ChannelTerms {
  __m128i red, green, blue;
};

[[gnu::always_inline]] inline ChannelTerms channel_terms(const uint8_t* cb, const uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128), eight = _mm_set1_epi16(8);
  // Loads exactly eight bytes, widens them to 16 bits and centres them on 0.
  __m128i b = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), centre);
  __m128i r = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), centre);
  return ChannelTerms{
      _mm_add_epi16(chroma_term(r, kRedFromCr), eight),
      _mm_sub_epi16(_mm_sub_epi16(eight, chroma_term(b, kGreenFromCb)), chroma_term(r, kGreenFromCr)),
      _mm_add_epi16(chroma_term(b, kBlueFromCb), eight)};
}

// (16 Y + term) >> 4 of sixteen pixels, limited to bytes.
[[gnu::always_inline]] inline __m128i channel(__m128i yLow, __m128i yHigh, __m128i termLow,
                                              __m128i termHigh) {
  // 16 Y is at most 4080 and the terms stay below 4000 in size, so 16-bit lanes cannot overflow.
  // The unsigned saturating pack then does the work of limit_byte.
  __m128i low = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(yLow, 4), termLow), 4);
  __m128i high = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(yHigh, 4), termHigh), 4);
  return _mm_packus_epi16(low, high);
}

struct Pixels16 {
  __m128i red, green, blue;
};

// Sixteen pixels from x on, converted.
template <int Rep>
[[gnu::always_inline]] inline Pixels16 convert_16(const uint8_t* yRow, const uint8_t* cbRow,
                                                  const uint8_t* crRow, int32_t x) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + x));
  __m128i yLow = _mm_unpacklo_epi8(y, zero), yHigh = _mm_unpackhi_epi8(y, zero);
  ChannelTerms low, high;
  if constexpr (Rep == 2) {
    // Eight chroma samples cover all sixteen pixels. Doubling the finished terms, not the samples,
    // saves computing each one twice.
    ChannelTerms t = channel_terms(cbRow + x / 2, crRow + x / 2);
    low = {_mm_unpacklo_epi16(t.red, t.red), _mm_unpacklo_epi16(t.green, t.green),
           _mm_unpacklo_epi16(t.blue, t.blue)};
    high = {_mm_unpackhi_epi16(t.red, t.red), _mm_unpackhi_epi16(t.green, t.green),
            _mm_unpackhi_epi16(t.blue, t.blue)};
  } else {
    low = channel_terms(cbRow + x, crRow + x);
    high = channel_terms(cbRow + x + 8, crRow + x + 8);
  }
  return Pixels16{channel(yLow, yHigh, low.red, high.red), channel(yLow, yHigh, low.green, high.green),
                  channel(yLow, yHigh, low.blue, high.blue)};
}

template <int Rep>
void ycc_row_sse2(const JpegColourTables& t, const uint8_t* yRow, const uint8_t* cbRow,
                  const uint8_t* crRow, uint8_t* out, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    Pixels16 p = convert_16<Rep>(yRow, cbRow, crRow, x);
    // SSE2 has no instruction that shuffles bytes freely, so the channels are stored apart and
    // interleaved by plain code. The aligned stores require the alignas.
    alignas(16) uint8_t planes[3][16];
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[0]), p.red);
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[1]), p.green);
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[2]), p.blue);
    uint8_t* o = out + int64_t(x) * 3;
    for (int i = 0; i < 16; ++i, o += 3) {
      o[0] = planes[0][i];
      o[1] = planes[1][i];
      o[2] = planes[2][i];
    }
  }
  // The last 0 to 15 pixels go through the tables, which must give the same bytes as the vectors
  // or a seam would show.
  ycc_row_tables<Rep>(t, yRow, cbRow, crRow, out, x, width);
}

#if !defined(__clang__)
#define KORVOS2_JPEG_AVX2_ROWS 1

// Byte k of output vector `part` (of three) takes channel `channel` of
// pixel (16 part + k) / 3, or nothing.
struct InterleaveMasks {
  alignas(16) uint8_t mask[3][3][16];
  constexpr InterleaveMasks() : mask{} {
    for (int part = 0; part < 3; ++part)
      for (int channel = 0; channel < 3; ++channel)
        for (int k = 0; k < 16; ++k) {
          int j = 16 * part + k;
          // A byte shuffle writes 0 where the mask byte has its top bit set, so the three shuffled
          // channels can be joined by OR. Part 1, k = 0 is output byte 16: 16 % 3 = 1 and 16 / 3 =
          // 5, the green of pixel 5.
          mask[part][channel][k] = uint8_t(j % 3 == channel ? j / 3 : 0x80);
        }
  }
};
constexpr InterleaveMasks kInterleave;

template <int Rep>
[[gnu::target("avx2")]] void ycc_row_avx2(const JpegColourTables& t, const uint8_t* yRow,
                                          const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out,
                                          int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    Pixels16 p = convert_16<Rep>(yRow, cbRow, crRow, x);
    for (int part = 0; part < 3; ++part) {
      // The three channel masks of a part lie one after another, 16 bytes each, so m, m + 1 and m
      // + 2 are red, green and blue.
      const auto* m = reinterpret_cast<const __m128i*>(kInterleave.mask[part]);
      __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p.red, _mm_load_si128(m)),
                                                _mm_shuffle_epi8(p.green, _mm_load_si128(m + 1))),
                                   _mm_shuffle_epi8(p.blue, _mm_load_si128(m + 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t(x) * 3 + 16 * part), bytes);
    }
  }
  ycc_row_tables<Rep>(t, yRow, cbRow, crRow, out, x, width);
}

// Set once during static initialisation. A conversion that ran earlier would read false and take
// the SSE2 path.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

#endif

template <int Rep>
void ycc_row(const JpegColourTables& t, const uint8_t* yRow, const uint8_t* cbRow,
             const uint8_t* crRow, uint8_t* out, int32_t width) {
#if KORVOS2_JPEG_AVX2_ROWS
  // The AVX2 function may only run behind this test, since its instructions fault on a processor
  // without them.
  if (kHaveAvx2) return ycc_row_avx2<Rep>(t, yRow, cbRow, crRow, out, width);
#endif
#if KORVOS2_JPEG_VECTORS
  ycc_row_sse2<Rep>(t, yRow, cbRow, crRow, out, width);
#else
  ycc_row_tables<Rep>(t, yRow, cbRow, crRow, out, 0, width);
#endif
}

}  // namespace

// `width` counts pixels, so with a replication of 2 the chroma rows need (width + 1) / 2 samples.
// Values other than 2 are treated as full-width chroma.
void jpeg_ycc_row_to_rgb(const JpegColourTables* tables, const uint8_t* yRow,
                         const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out,
                         int32_t width, int chromaReplication) {
  if (chromaReplication == 2)
    ycc_row<2>(*tables, yRow, cbRow, crRow, out, width);
  else
    ycc_row<1>(*tables, yRow, cbRow, crRow, out, width);
}

// Takes the table path for the whole row, whatever the processor offers, with the same arguments
// as jpeg_ycc_row_to_rgb.
void jpeg_ycc_row_to_rgb_tables(const JpegColourTables* tables, const uint8_t* yRow,
                                const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out,
                                int32_t width, int chromaReplication) {
  if (chromaReplication == 2)
    ycc_row_tables<2>(*tables, yRow, cbRow, crRow, out, 0, width);
  else
    ycc_row_tables<1>(*tables, yRow, cbRow, crRow, out, 0, width);
}
