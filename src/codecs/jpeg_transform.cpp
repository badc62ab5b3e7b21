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
#include "pending.h"

namespace {

constexpr int kConstBits = 13;
constexpr int32_t fix(double x) { return int32_t(x * (1 << kConstBits) + 0.5); }

constexpr int32_t kC1 = fix(1.387039845322148);  // sqrt(2) cos(1 pi / 16)
constexpr int32_t kC2 = fix(1.306562964876377);
constexpr int32_t kC3 = fix(1.175875602419359);
constexpr int32_t kC5 = fix(0.785694958387102);
constexpr int32_t kC6 = fix(0.541196100146197);
constexpr int32_t kC7 = fix(0.275899379282943);

constexpr int32_t round_shift(int32_t value, int shift) {
  return (value + (int32_t(1) << (shift - 1))) >> shift;
}

// ---- Forward transform -------------------------------------------------------

// Extra precision carried from the row pass into the column pass.
constexpr int kForwardPass1Bits = 2;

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

void forward_dct(int16_t* block) {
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

void jpeg_idct_to_bytes(const int16_t* coefficients, const int16_t* quantisers, uint8_t* out,
                        int32_t stride) {
  int16_t work[64];
  inverse_columns(coefficients, quantisers, work);
  inverse_rows(work, [out, stride](int row, int x, int32_t sample) {
    out[row * stride + x] = uint8_t(sample + 128);
  });
}

// ---- Encoder colour conversion ---------------------------------------------------

namespace {

// The eight product tables, 256 entries each.
enum ProductTable { Red77, Green150, Blue29, Red43, Green85, Blue127, Green107, Blue21 };
constexpr int32_t kProductFactors[8] = {77, 150, 29, 43, 85, 127, 107, 21};

inline int32_t product(const JpegEncoder* encoder, int table, int value) {
  return encoder->rgbTables[table * 256 + value];
}

struct Ycc {
  int32_t y, cb, cr;
};

inline Ycc rgb_to_ycc(const JpegEncoder* e, int r, int g, int b) {
  return Ycc{((product(e, Red77, r) + product(e, Green150, g) + product(e, Blue29, b) + 128) >> 8) -
                 128,
             (-product(e, Red43, r) - product(e, Green85, g) + product(e, Blue127, b) + 128) >> 8,
             (product(e, Blue127, r) - product(e, Green107, g) - product(e, Blue21, b) + 128) >>
                 8};
}

void clear_mcu_blocks(JpegEncoder* encoder, int32_t offset) {
  for (int c = 0; c < encoder->componentCount; ++c)
    for (int v = 0; v < encoder->v[c]; ++v)
      for (int h = 0; h < encoder->h[c]; ++h)
        std::memset(encoder->blocks[c][v][h] + offset, 0, 64 * sizeof(int16_t));
}

// Adds a pixel's value of component c to the sample that covers it.
inline void add_sample(JpegEncoder* encoder, int c, int x, int y, int32_t offset,
                       int32_t value) {
  int sx = x / encoder->horizontalReplication[c];
  int sy = y / encoder->verticalReplication[c];
  encoder->blocks[c][sy >> 3][sx >> 3][offset + (sy & 7) * 8 + (sx & 7)] += int16_t(value);
}

void average_samples(int c, JpegEncoder* encoder, int32_t offset) {
  int n = encoder->horizontalReplication[c] * encoder->verticalReplication[c];
  if (n == 1) return;
  int shift = n == 2 ? 1 : n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 0;
  if (shift == 0 && n != 3 && n != 6 && n != 9 && n != 12) {
    set_internal_error(763);
    return;
  }
  for (int v = 0; v < encoder->v[c]; ++v) {
    for (int h = 0; h < encoder->h[c]; ++h) {
      int16_t* block = encoder->blocks[c][v][h] + offset;
      for (int i = 0; i < 64; ++i) {
        int32_t s = block[i];
        if (shift)
          block[i] = int16_t((s + n / 2) >> shift);
        else
          block[i] = int16_t((s >= 0 ? s + n / 2 : s - n / 2) / n);
      }
    }
  }
}

// Walks the MCU's pixels, repeating the last given column and row.
template <typename PerPixel>
void convert_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns, int32_t rows,
                 int32_t bytesPerPixel, JpegEncoder* encoder, int32_t offset,
                 PerPixel perPixel) {
  clear_mcu_blocks(encoder, offset);
  if (columns < 1 || rows < 1) return;
  for (int y = 0; y < encoder->mcuHeight; ++y) {
    const uint8_t* row = pixels + int64_t(y < rows ? y : rows - 1) * strideBytes;
    for (int x = 0; x < encoder->mcuWidth; ++x)
      perPixel(row + int64_t(x < columns ? x : columns - 1) * bytesPerPixel, x, y);
  }
  for (int c = 0; c < encoder->componentCount; ++c) average_samples(c, encoder, offset);
}

}  // namespace

int jpeg_build_ycc_tables(JpegEncoder* encoder) {
  if (encoder->rgbTables) return 1;
  encoder->rgbTables = new (std::nothrow) int32_t[8 * 256];
  if (!encoder->rgbTables) return 0;
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 256; ++i) encoder->rgbTables[t * 256 + i] = i * kProductFactors[t];
  return 1;
}

void jpeg_palette_to_ycc(const uint8_t* palette, int32_t entries, JpegEncoder* encoder) {
  for (int i = 0; i < entries && i < 256; ++i) {
    int r = palette[i * 3], g = palette[i * 3 + 1], b = palette[i * 3 + 2];
    int cb = (128 * b - 43 * r - 85 * g + 128) / 256;
    int cr = (128 * r - 107 * g - 21 * b + 128) / 256;
    encoder->paletteLuma[i] = int8_t(((77 * r + 150 * g + 29 * b + 128) >> 8) - 128);
    encoder->paletteCb[i] = int8_t(cb > 127 ? 127 : cb);
    encoder->paletteCr[i] = int8_t(cr > 127 ? 127 : cr);
  }
}

void jpeg_convert_palette_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns,
                              int32_t rows, JpegEncoder* encoder, int32_t offset) {
  bool colour = encoder->componentCount >= 3;
  convert_mcu(pixels, strideBytes, columns, rows, 1, encoder, offset,
              [encoder, offset, colour](const uint8_t* p, int x, int y) {
                add_sample(encoder, 0, x, y, offset, encoder->paletteLuma[*p]);
                if (!colour) return;
                add_sample(encoder, 1, x, y, offset, encoder->paletteCb[*p]);
                add_sample(encoder, 2, x, y, offset, encoder->paletteCr[*p]);
              });
}

void jpeg_convert_rgb_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns,
                          int32_t rows, JpegEncoder* encoder, int32_t offset) {
  bool colour = encoder->componentCount >= 3;
  convert_mcu(pixels, strideBytes, columns, rows, 3, encoder, offset,
              [encoder, offset, colour](const uint8_t* p, int x, int y) {
                Ycc ycc = rgb_to_ycc(encoder, p[0], p[1], p[2]);
                add_sample(encoder, 0, x, y, offset, ycc.y);
                if (!colour) return;
                add_sample(encoder, 1, x, y, offset, ycc.cb);
                add_sample(encoder, 2, x, y, offset, ycc.cr);
              });
}

void jpeg_convert_cmyk_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns,
                           int32_t rows, JpegEncoder* encoder, int32_t offset) {
  convert_mcu(pixels, strideBytes, columns, rows, 4, encoder, offset,
              [encoder, offset](const uint8_t* p, int x, int y) {
                Ycc ycc = rgb_to_ycc(encoder, 255 - p[0], 255 - p[1], 255 - p[2]);
                add_sample(encoder, 0, x, y, offset, ycc.y);
                add_sample(encoder, 1, x, y, offset, ycc.cb);
                add_sample(encoder, 2, x, y, offset, ycc.cr);
                add_sample(encoder, 3, x, y, offset, p[3] - 128);
              });
}

// ---- Decoder colour conversion -----------------------------------------------------

namespace {
int16_t table_value(double x) {
  double rounded = x + 0.5;
  return int16_t(rounded < 0 ? -int32_t(-rounded) : int32_t(rounded));
}
inline uint8_t limit_byte(int32_t value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}
}  // namespace

void jpeg_build_colour_tables(JpegColourTables* tables) {
  for (int b = 0; b < 256; ++b) {
    int c = b - 128;
    tables->crToRed[b] = table_value(c * 1.402 * 16);
    tables->cbToGreen[b] = table_value(c * 0.3437 * 16);
    tables->crToGreen[b] = table_value(c * 0.7143 * 16);
    tables->cbToBlue[b] = table_value(c * 1.77 * 16);
  }
}

void jpeg_ycc_to_rgb(const JpegColourTables* t, uint8_t* pixels, int32_t count,
                     int32_t bytesPerPixel) {
  for (int32_t i = 0; i < count; ++i, pixels += bytesPerPixel) {
    int32_t y = pixels[0] * 16 + 8;
    int cb = pixels[1], cr = pixels[2];
    pixels[0] = limit_byte((y + t->crToRed[cr]) >> 4);
    pixels[1] = limit_byte((y - t->cbToGreen[cb] - t->crToGreen[cr]) >> 4);
    pixels[2] = limit_byte((y + t->cbToBlue[cb]) >> 4);
  }
}
