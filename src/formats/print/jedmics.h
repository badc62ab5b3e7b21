// JEDMICS CCITT4 (.c4): a bilevel drawing cut into tiles of 512 x 512
// pixels, each coded with Group 4 on its own (or stored uncompressed when
// its code would be larger), and a reduced overview of the drawing as a
// second image.  A 128-byte header describes both images; each has a
// directory of 4 bytes a tile.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace jedmics {

constexpr int kFormat = 79;
constexpr int kHeaderSize = 128;
constexpr int32_t kTileSide = 512;
constexpr int32_t kTileRowBytes = kTileSide / 8;
constexpr int32_t kTileBytes = kTileRowBytes * kTileSide;  // an uncompressed tile
constexpr int32_t kMostNumberedTiles = 252;  // more tiles: directory entries carry no numbers
constexpr uint8_t kUncompressed = 128;       // directory flag
constexpr int kEntrySize = 4;

// The header's 16-bit fields: rows, and bytes a row (the width is 8 times
// these).
constexpr int32_t kMaxRows = 65535;
constexpr int32_t kMaxRowBytes = 65535;

// The overview: made when the drawing is larger than this.
constexpr int32_t kOverviewWidth = 1024;
constexpr int32_t kOverviewHeight = 1536;

// Where the fields of the two images lie in the header.
struct ImagePlaces {
  int directory;   // 32-bit LE
  int rows;        // 16-bit LE
  int rowBytes;    // 16-bit LE
  int firstTile;   // 32-bit BE, 0: right after the directory
  int tileCount;   // 8-bit, 0 when above kMostNumberedTiles
};
constexpr ImagePlaces kDrawing = {0, 4, 6, 8, 12};
constexpr ImagePlaces kOverview = {14, 18, 20, 22, 26};
constexpr int kLayoutAt = 36;      // 4, or 6 when the drawing has more than 252 tiles
constexpr int kResolutionAt = 38;  // 16-bit LE, both axes of the drawing
constexpr int kPolarityAt = 40;    // 0: a 1 bit is black

}  // namespace jedmics

int jedmics_identify(const char* name);
// Page 1 (or 0 and less) is the drawing, page 2 the overview.
int jedmics_open_read(OpenReadArgs& args);
int jedmics_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void jedmics_close_read(int closeStream);
int jedmics_open_write(const OpenWriteArgs& args);
int jedmics_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int jedmics_close_write();

extern const FormatModule jedmicsModule;
