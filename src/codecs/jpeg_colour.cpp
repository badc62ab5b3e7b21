// Colour conversion and resampling of the JPEG coder: RGB, palette indices
// and CMYK to level-shifted Y, Cb, Cr (and K) with downsampling by
// averaging when writing; the YCbCr-to-RGB tables when reading.
#include <cstring>
#include <new>

#include "jpeg.h"
#include "jpeg_vectors.h"
#include "pending.h"

// ---- Writing -------------------------------------------------------------------------

namespace {

constexpr int kProductFactors[8] = {77, 150, 29, 43, 85, 127, 107, 21};

struct Ycc {
  int32_t y, cb, cr;
};

// Y = ((77R + 150G + 29B + 128) >> 8) - 128 and the chrominance centred on 0
// (the products of jpeg_build_ycc_tables).
inline Ycc rgb_to_ycc(int r, int g, int b) {
  return Ycc{((77 * r + 150 * g + 29 * b + 128) >> 8) - 128,
             (-43 * r - 85 * g + 127 * b + 128) >> 8,
             (127 * r - 107 * g - 21 * b + 128) >> 8};
}

constexpr int kMaxMcu = 32;

// The full-resolution samples of one MCU, one plane per component, rows
// of kMaxMcu.
struct McuPlanes {
  int16_t plane[4][kMaxMcu * kMaxMcu];
};

// Walks the MCU's pixels, repeating the last given column and row.
template <typename PerPixel>
void gather_pixels(const uint8_t* pixels, int32_t strideBytes, int32_t columns, int32_t rows,
                   int32_t bytesPerPixel, const JpegEncoder* e, PerPixel perPixel) {
  int32_t offsets[kMaxMcu];
  for (int x = 0; x < e->mcuWidth; ++x) offsets[x] = (x < columns ? x : columns - 1) * bytesPerPixel;
  for (int y = 0; y < e->mcuHeight; ++y) {
    const uint8_t* row = pixels + int64_t(y < rows ? y : rows - 1) * strideBytes;
    for (int x = 0; x < e->mcuWidth; ++x) perPixel(row + offsets[x], y * kMaxMcu + x);
  }
}

#if KORVOS2_JPEG_VECTORS
// A whole MCU of RGB pixels, eight at a time.  The sums fit 16 bits: Y in
// unsigned arithmetic, Cb and Cr within +-32513.
[[gnu::always_inline]] inline void gather_rgb_vectors(const uint8_t* pixels, int32_t strideBytes,
                                                      const JpegEncoder* e, McuPlanes& planes) {
  for (int y = 0; y < e->mcuHeight; ++y) {
    const uint8_t* row = pixels + int64_t(y) * strideBytes;
    for (int x = 0; x < e->mcuWidth; x += 8) {
      // Two overlapping loads: bytes 0 to 15 and 8 to 23 of the 24.
      U8x16 low, high;
      std::memcpy(&low, row + x * 3, sizeof low);
      std::memcpy(&high, row + x * 3 + 8, sizeof high);
      U16x8 r = __builtin_convertvector(__builtin_shufflevector(low, high, 0, 3, 6, 9, 12, 15, 26, 29), U16x8);
      U16x8 g = __builtin_convertvector(__builtin_shufflevector(low, high, 1, 4, 7, 10, 13, 24, 27, 30), U16x8);
      U16x8 b = __builtin_convertvector(__builtin_shufflevector(low, high, 2, 5, 8, 11, 14, 25, 28, 31), U16x8);
      I16x8 luma = I16x8((r * 77 + g * 150 + b * 29 + 128) >> 8) - 128;
      I16x8 sr = I16x8(r), sg = I16x8(g), sb = I16x8(b);
      I16x8 cb = (sb * 127 - sr * 43 - sg * 85 + 128) >> 8;
      I16x8 cr = (sr * 127 - sg * 107 - sb * 21 + 128) >> 8;
      int at = y * kMaxMcu + x;
      std::memcpy(&planes.plane[0][at], &luma, sizeof luma);
      std::memcpy(&planes.plane[1][at], &cb, sizeof cb);
      std::memcpy(&planes.plane[2][at], &cr, sizeof cr);
    }
  }
}

// Samples of one block from 1 x 1, 2 x 1 or 2 x 2 pixels, a block row at a
// time; false for other replications.
template <int Hr, int Vr>
[[gnu::always_inline]] inline bool downsample_vectors(const int16_t* plane, int16_t* block, int bx,
                                                      int by) {
  if constexpr (Hr > 2 || Vr > 2) {
    return false;
  } else {
    constexpr int shift = (Hr == 2) + (Vr == 2);
    for (int sy = 0; sy < 8; ++sy) {
      I16x8 sum = {};
      for (int i = 0; i < Vr; ++i) {
        const int16_t* row = plane + ((by * 8 + sy) * Vr + i) * kMaxMcu + bx * 8 * Hr;
        I16x8 a;
        std::memcpy(&a, row, sizeof a);
        if constexpr (Hr == 2) {
          I16x8 b;
          std::memcpy(&b, row + 8, sizeof b);
          a = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) +
              __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
        }
        sum += a;
      }
      if constexpr (shift > 0) sum = (sum + int16_t(1 << (shift - 1))) >> shift;
      std::memcpy(block + sy * 8, &sum, sizeof sum);
    }
    return true;
  }
}
#endif

// Averages n = hr x vr pixels into each sample: (s + n/2) >> log2 n for
// powers of two, else (s +- n/2) / n away from zero.
template <int Hr, int Vr>
[[gnu::always_inline]] inline void downsample_fixed(const int16_t* plane, int16_t* block, int bx,
                                                    int by) {
#if KORVOS2_JPEG_VECTORS
  if (downsample_vectors<Hr, Vr>(plane, block, bx, by)) return;
#endif
  constexpr int n = Hr * Vr;
  constexpr int shift = n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : -1;
  for (int sy = 0; sy < 8; ++sy) {
    const int16_t* top = plane + ((by * 8 + sy) * Vr) * kMaxMcu + bx * 8 * Hr;
    for (int sx = 0; sx < 8; ++sx) {
      int32_t sum = 0;
      for (int i = 0; i < Vr; ++i)
        for (int j = 0; j < Hr; ++j) sum += top[i * kMaxMcu + sx * Hr + j];
      if constexpr (shift >= 0)
        block[sy * 8 + sx] = int16_t((sum + n / 2) >> shift);
      else
        block[sy * 8 + sx] = int16_t((sum >= 0 ? sum + n / 2 : sum - n / 2) / n);
    }
  }
}

template <int Hr>
[[gnu::always_inline]] inline void downsample_rows(int vr, const int16_t* plane, int16_t* block, int bx, int by) {
  switch (vr) {
    case 1: return downsample_fixed<Hr, 1>(plane, block, bx, by);
    case 2: return downsample_fixed<Hr, 2>(plane, block, bx, by);
    case 3: return downsample_fixed<Hr, 3>(plane, block, bx, by);
    default: return downsample_fixed<Hr, 4>(plane, block, bx, by);
  }
}

// An MCU without pixels (nothing given) codes as mid-grey.
bool empty_mcu(JpegEncoder* e, int32_t columns, int32_t rows, int32_t offset) {
  if (columns >= 1 && rows >= 1) return false;
  for (int c = 0; c < e->componentCount; ++c)
    for (int v = 0; v < e->v[c]; ++v)
      for (int h = 0; h < e->h[c]; ++h) std::memset(e->blocks[c][v][h] + offset, 0, 128);
  return true;
}

[[gnu::always_inline]] inline void downsample(JpegEncoder* e, const McuPlanes& planes,
                                              int32_t offset) {
  for (int c = 0; c < e->componentCount; ++c) {
    int hr = e->horizontalReplication[c], vr = e->verticalReplication[c];
    if (hr < 1 || hr > 4 || vr < 1 || vr > 4) {
      set_internal_error(763);
      return;
    }
    for (int by = 0; by < e->v[c]; ++by) {
      for (int bx = 0; bx < e->h[c]; ++bx) {
        int16_t* block = e->blocks[c][by][bx] + offset;
        const int16_t* plane = planes.plane[c];
        switch (hr) {
          case 1: downsample_rows<1>(vr, plane, block, bx, by); break;
          case 2: downsample_rows<2>(vr, plane, block, bx, by); break;
          case 3: downsample_rows<3>(vr, plane, block, bx, by); break;
          default: downsample_rows<4>(vr, plane, block, bx, by); break;
        }
      }
    }
  }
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
                              int32_t rows, JpegEncoder* e, int32_t offset) {
  if (empty_mcu(e, columns, rows, offset)) return;
  McuPlanes planes;
  bool colour = e->componentCount >= 3;
  gather_pixels(pixels, strideBytes, columns, rows, 1, e, [&](const uint8_t* p, int at) {
    planes.plane[0][at] = e->paletteLuma[*p];
    if (!colour) return;
    planes.plane[1][at] = e->paletteCb[*p];
    planes.plane[2][at] = e->paletteCr[*p];
  });
  downsample(e, planes, offset);
}

#if KORVOS2_JPEG_VECTORS
KORVOS2_JPEG_CLONES
#endif
void jpeg_convert_rgb_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns,
                          int32_t rows, JpegEncoder* e, int32_t offset) {
  if (empty_mcu(e, columns, rows, offset)) return;
  McuPlanes planes;
#if KORVOS2_JPEG_VECTORS
  if (columns == e->mcuWidth && rows == e->mcuHeight) {
    gather_rgb_vectors(pixels, strideBytes, e, planes);
    downsample(e, planes, offset);
    return;
  }
#endif
  gather_pixels(pixels, strideBytes, columns, rows, 3, e, [&](const uint8_t* p, int at) {
    Ycc ycc = rgb_to_ycc(p[0], p[1], p[2]);
    planes.plane[0][at] = int16_t(ycc.y);
    planes.plane[1][at] = int16_t(ycc.cb);
    planes.plane[2][at] = int16_t(ycc.cr);
  });
  downsample(e, planes, offset);
}

void jpeg_convert_cmyk_mcu(const uint8_t* pixels, int32_t strideBytes, int32_t columns,
                           int32_t rows, JpegEncoder* e, int32_t offset) {
  if (empty_mcu(e, columns, rows, offset)) return;
  McuPlanes planes;
  gather_pixels(pixels, strideBytes, columns, rows, 4, e, [&](const uint8_t* p, int at) {
    Ycc ycc = rgb_to_ycc(255 - p[0], 255 - p[1], 255 - p[2]);
    planes.plane[0][at] = int16_t(ycc.y);
    planes.plane[1][at] = int16_t(ycc.cb);
    planes.plane[2][at] = int16_t(ycc.cr);
    planes.plane[3][at] = int16_t(p[3] - 128);
  });
  downsample(e, planes, offset);
}

// ---- Reading --------------------------------------------------------------------------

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
