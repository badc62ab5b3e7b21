// Stork (.pre): a CMYK image in three files of one name: the data file of
// rows (CMYK pixels or palette indices, raw or as runs), the index file
// ".idx" with the type and size, and for paletted images the palette file
// ".tab" of CMYK entries.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace stork {

constexpr int kFormat = 32;

// The index file (16-bit numbers little-endian).
constexpr int kIndexSize = 452;
constexpr int kIndexFieldsSize = 186;  // what the reader needs of it
constexpr uint32_t kIndexMagic = 1;
constexpr int kTimeAt = 152;      // nine numbers: seconds ... daylight-saving flag
constexpr int kRowBytesAt = 170;  // the longest stored row
constexpr int kRowsAt = 172;
constexpr int kOneAt = 174;
constexpr int kTypeAt = 180;
constexpr int kHeightAt = 182;
constexpr int kWidthAt = 184;

enum ImageType : uint32_t {
  kCmykRaw = 100,      // black, cyan, magenta, yellow a pixel
  kCmykRuns = 101,     // 16-bit count, then the four inks
  kIndexRaw = 300,     // 16-bit indices, each row from its last pixel
  kIndexRuns = 301,    // 16-bit count, 16-bit index; rows end with an empty run
};

// The palette file: 16-bit 5, the entry count, 16-bit 4, then from offset
// 50 the entries as black, cyan, magenta, yellow.
constexpr int kPaletteHeaderSize = 50;
constexpr uint32_t kPaletteMagic = 5;
constexpr int32_t kMaxPaletteEntries = 16384;

constexpr int32_t kMaxSide = 65535;

}  // namespace stork

int stork_identify(const char* name);
int stork_open_read(OpenReadArgs& args);
int stork_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void stork_close_read(int closeStream);
// The compression (0 raw, 1 runs) is stork_set_output_type's (services.h).
int stork_open_write(const OpenWriteArgs& args);
int stork_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int stork_close_write();

extern const FormatModule storkModule;
