// Alias PIX / Vivid IMG: a 10-byte big-endian header, then 24-bit rows,
// top row first, as runs of (count, blue, green, red).
#pragma once

#include <cstdint>

#include "format_module.h"

namespace alias {

constexpr int kFormat = 16;
constexpr int kHeaderBytes = 10;
constexpr int kRunBytes = 4;
constexpr int kBits = 24;
constexpr int32_t kMostIdentifiedSide = 65530;
constexpr int32_t kMostSide = 65535;  // the 16-bit fields
constexpr int kLongestRun = 255;
// Runs of count 0 store nothing; a row may hold this many beyond its width
// before it is taken as damaged (so that such runs cannot go on for ever).
constexpr int32_t kEmptyRunsAllowed = 255;

}  // namespace alias

// Width and height from 1 to 65530, x offset 0, y offset the height or
// one less, 24 bits.
int alias_identify(const char* name);
int alias_open_read(OpenReadArgs& args);
int alias_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void alias_close_read(int closeStream);
int alias_open_write(const OpenWriteArgs& args);
int alias_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int alias_close_write();

extern const FormatModule aliasModule;
