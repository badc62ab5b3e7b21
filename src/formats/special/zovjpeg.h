// ZOV JPEG: a paletted image cut into tiles of 16 x 8 pixels, each stored
// losslessly in an embedded GIF stream when it holds at most four palette
// indices, else in an embedded JPEG stream, with a bit map telling which.
// Both streams describe the whole image but carry only their own tiles, in
// tile order; the reader interleaves them on one stream.
//
// Layout (numbers big-endian): "zov", '1', 16-bit 0, width, height, the
// colours code written, the offset of the JPEG part, the offset of the GIF
// part, 12 bytes of zero; the map at byte 32; then the JPEG part (FF D8 and
// the JPEG writer's stream without its first 20 bytes, start of image and
// APP0) and the GIF part (a GIF87a stream).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format_module.h"

namespace zovjpeg {

constexpr int kFormat = FormatZovJpeg;
constexpr char kMagic[] = "zov";
constexpr uint8_t kVersion = '1';
constexpr int kHeaderSize = 32;
constexpr int kWidthAt = 6, kHeightAt = 8, kColoursAt = 10, kJpegAt = 12, kGifAt = 16;
constexpr int32_t kMaxSide = 65535;

constexpr int32_t kTileWidth = 16, kTileHeight = 8;
constexpr int32_t kMapByteColumns = 8 * kTileWidth;  // a map byte holds eight tiles side by side
// A tile of up to this many palette indices goes to the GIF part.
constexpr int32_t kMostGifColours = 4;
// The JPEG writer's start of image and APP0 segment, not carried over.
constexpr int64_t kJpegWriterPrologue = 20;

// The map is column-major: one column of bytes per 128 pixel columns.
inline int32_t map_columns(int32_t width) { return (width - 1) / kMapByteColumns + 1; }
inline int32_t map_rows(int32_t height) { return (height - 1) / kTileHeight + 1; }
inline size_t map_index(int32_t x, int32_t y, int32_t mapRows) {
  return size_t(y / kTileHeight) + size_t(x / kMapByteColumns) * size_t(mapRows);
}
inline uint8_t map_bit(int32_t x) { return uint8_t(1u << ((x / kTileWidth) % 8)); }

}  // namespace zovjpeg

int zovjpeg_identify(const char* name);
int zovjpeg_open_read(OpenReadArgs& args);
int zovjpeg_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void zovjpeg_close_read(int closeStream);
int zovjpeg_open_write(const OpenWriteArgs& args);
int zovjpeg_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int zovjpeg_close_write();

extern const FormatModule zovjpegModule;
