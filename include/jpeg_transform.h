// The numeric kernels of the JPEG coder: forward DCT with quantisation,
// dequantisation with the inverse DCT, RGB/palette/CMYK to YCbCr with
// downsampling by averaging (writing), and YCbCr to RGB (reading).  Blocks
// are 64 signed 16-bit values in natural (row-major) order; samples are
// level-shifted (pixel value - 128).
#pragma once

#include <cstdint>

struct JpegEncoder;

// Natural-order position of each zig-zag index, with 16 extra entries that
// catch run-length overshoot of corrupt data.
extern const int32_t jpegZigzag[64 + 16];
// The standard quantisation tables (natural order).
extern const int16_t jpegLuminanceQuantTable[64];
extern const int16_t jpegChrominanceQuantTable[64];

// Samples to coefficients in place, each limited to -1023 .. 1023.
void forward_dct(int16_t* block);
// The scalar form, the reference of the fast one.
void forward_dct_scalar(int16_t* block);
// (c + Q/2) / Q, rounding half away from zero.
void quantize_block(const int16_t* quantisers, int16_t* block);
// The same by multiplication, eight 16-bit lanes at once.  For m = |c| +
// Q/2 (below 2^11 for coefficients within +-1023 and Q up to
// kMaxReciprocalQuantiser) the quotient is (m r) >> 20 with r = ceil(2^20 /
// Q); r is kept as 16-bit halves so that (m high + mulhi(m, low)) >> 4
// forms it without leaving 16 bits.  A table with a quantiser out of that
// range is divided.
constexpr int kMaxReciprocalQuantiser = 255;
struct JpegReciprocals {
  uint16_t high[64], low[64], half[64];
  int32_t usable;  // every quantiser of the table is within range
};
void jpeg_quantiser_reciprocals(const int16_t* quantisers, JpegReciprocals* reciprocals);
void jpeg_quantize_fast(const int16_t* quantisers, const JpegReciprocals* reciprocals,
                        int16_t* block);
// Forward transform and quantisation in place of `blocks` blocks side by
// side in rows of samples `stride` values apart: each block's coefficients
// (natural order) take the place of its samples, row for row.
void jpeg_forward_dct_row(int16_t* samples, int32_t stride, int32_t blocks,
                          const int16_t* quantisers, const JpegReciprocals* reciprocals);
void dequantize_block(const int16_t* quantisers, int16_t* block);
// Coefficients to samples in place, each limited to -128 .. 127.
void inverse_dct(int16_t* block);
// Dequantises and inverse-transforms a block straight into 8 rows of 8
// pixel bytes (sample + 128), `stride` bytes apart.
void jpeg_idct_to_bytes(const int16_t* coefficients, const int16_t* quantisers, uint8_t* out,
                        int32_t stride);
// The same without vector instructions (the reference of the fast one).
void jpeg_idct_to_bytes_scalar(const int16_t* coefficients, const int16_t* quantisers,
                               uint8_t* out, int32_t stride);

// Encoder side.
int jpeg_build_ycc_tables(JpegEncoder* encoder);
void jpeg_palette_to_ycc(const uint8_t* palette, int32_t entries, JpegEncoder* encoder);
// One MCU row of pixels (palette indices, grey, RGB or CMYK bytes as the
// encoder takes them) into its sample planes: `rows` rows (at most the MCU
// height; the last repeats below them) of `width` pixels (the last
// repeats to the MCU boundary), level-shifted and averaged per component.
void jpeg_convert_mcu_row(const uint8_t* pixels, int64_t strideBytes, int32_t width,
                          int32_t rows, JpegEncoder* encoder);

// Decoder side: the four YCbCr-to-RGB tables, 4 fractional bits, indexed by
// the stored byte.
struct JpegColourTables {
  int16_t crToRed[256];
  int16_t cbToGreen[256];
  int16_t crToGreen[256];
  int16_t cbToBlue[256];
};
void jpeg_build_colour_tables(JpegColourTables* tables);
// In place, three bytes a pixel.
void jpeg_ycc_to_rgb(const JpegColourTables* tables, uint8_t* pixels, int32_t count,
                     int32_t bytesPerPixel);
// One row of RGB pixels from full-width luma and chroma rows whose samples
// each serve `chromaReplication` (1 or 2) pixels: the same values as
// jpeg_ycc_to_rgb, sixteen pixels at a time.  The _tables form is the
// reference.
void jpeg_ycc_row_to_rgb(const JpegColourTables* tables, const uint8_t* yRow,
                         const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out,
                         int32_t width, int chromaReplication);
void jpeg_ycc_row_to_rgb_tables(const JpegColourTables* tables, const uint8_t* yRow,
                                const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out,
                                int32_t width, int chromaReplication);
