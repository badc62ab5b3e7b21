// VITec: a big-endian file header, a chain of typed blocks of which the
// image block (type 7) describes the image, then 8-bit planes one after the
// other, or in tiles.  One or two planes are grey, three or four RGB (a
// second or fourth plane is not delivered).
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr uint32_t kVitecMagic = 0x005B0720;
constexpr int64_t kVitecHeaderLength = 44;  // counted from offset 4, as written
constexpr int64_t kVitecBlockLength = 68;   // the image block, as written
constexpr uint32_t kVitecImageBlock = 7;

// Fields of a block, from its start.
enum VitecBlockOffset : int {
  VitecNextBlock = 4,  // the absolute offset of the next block (other types)
  VitecBlockType = 24,
  VitecWidth = 36,
  VitecHeight = 40,
  VitecTileWidth = 44,
  VitecTileHeight = 48,
  VitecGreyFlag = 52,
  VitecPlanes = 56,
  VitecPrecision = 60,
};

// Rows are stored at whole multiples of 8 bytes.
inline int64_t vitec_row_bytes(int64_t width) { return (width + 7) / 8 * 8; }

int vitec_identify(const char* name);
int vitec_open_read(OpenReadArgs& args);
int vitec_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void vitec_close_read(int closeStream);

int vitec_open_write(const OpenWriteArgs& args);
int vitec_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int vitec_close_write();

extern const FormatModule vitecModule;
