// PNG: reads every colour type and bit depth, plain or Adam7-interlaced,
// with gamma, resolution and alpha; writes palette, grey and RGB images,
// with or without alpha, with fixed or adaptive filtering, optionally
// interlaced.  The compressed data goes through zlib.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "format_module.h"

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// IHDR colour types.
enum PngColourType : uint8_t {
  PngGrey = 0,
  PngRgb = 2,
  PngPaletted = 3,
  PngGreyAlpha = 4,
  PngRgbAlpha = 6,
};

// Filter types of a row.
enum PngFilter : uint8_t {
  PngFilterNone = 0,
  PngFilterSub = 1,
  PngFilterUp = 2,
  PngFilterAverage = 3,
  PngFilterPaeth = 4,
};

constexpr int kPngIhdrLength = 13;
constexpr int kPngIdatPiece = 4096;  // IDAT bytes read or written at a time

// Adam7: where each of the seven passes starts and how far it steps.
struct Adam7Pass {
  int32_t column, row, columnStep, rowStep;
};
constexpr Adam7Pass kAdam7[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};
// Columns and rows of a pass over an image; a pass may have none.
struct Adam7Size {
  int32_t width, height;
  bool empty() const { return width == 0 || height == 0; }
};
inline int32_t adam7_extent(int32_t size, int32_t start, int32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}
inline Adam7Size adam7_size(const Adam7Pass& pass, int32_t width, int32_t height) {
  return {adam7_extent(width, pass.column, pass.columnStep), adam7_extent(height, pass.row, pass.rowStep)};
}

// CRC-32 of the chunks (reflected polynomial 0xEDB88320).  A CRC starts at
// all ones and is stored complemented.
uint32_t png_crc_update(uint32_t crc, const uint8_t* bytes, int64_t length);
uint32_t png_crc(const uint8_t* bytes, int64_t length);
uint32_t png_crc_u16(uint32_t crc, uint32_t value);
uint32_t png_crc_u32(uint32_t crc, uint32_t value);

// The Paeth prediction from the left, above and upper-left bytes: the one
// nearest to left + above - upper left, ties going to left, then above.
// The distances are taken without forming that sum, and the choice is made
// without branches, which noisy rows would mispredict.
inline uint8_t paeth_predictor(int left, int above, int upperLeft) {
  const int toLeft = std::abs(above - upperLeft);
  const int toAbove = std::abs(left - upperLeft);
  const int toUpperLeft = std::abs(left + above - 2 * upperLeft);
  const int notLeft = (toLeft > toAbove) | (toLeft > toUpperLeft);
  const int aboveOrCorner = toAbove <= toUpperLeft ? above : upperLeft;
  return static_cast<uint8_t>(notLeft ? aboveOrCorner : left);
}

int png_identify(const char* name);
int png_open_read(OpenReadArgs& args);
// Rows of one byte a pixel (grey level or palette index) or three (RGB);
// alpha rows, straight, when the file has alpha and it was asked for at
// open.  Without alpha asked for, colour with alpha comes composited onto
// black.
int png_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void png_close_read(int closeStream);

// Output type: 0 to 4 a fixed filter (None, Sub, Up, Average, Paeth), 8
// adaptive with full flushes of the trial stream, 9 adaptive with partial
// flushes; 10 more asks for Adam7 interlacing.
int png_set_output_type(int32_t type, int32_t* extra);
int png_open_write(const OpenWriteArgs& args);
// Alpha rows, when given, are straight (not premultiplied).
int png_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int png_close_write();

extern const FormatModule pngModule;
