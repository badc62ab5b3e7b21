// Epson Stylus (.prn): ESC/P 2 raster jobs for colour ink-jet printers.
// One page; every image row is four ink plane rows (cyan, magenta,
// yellow, black), each sent PackBits-coded when that is shorter, followed
// by the vertical position of the next row.  A job can be walked and
// described, but its rows are not read back.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace epson {

constexpr int kFormat = 72;
constexpr int kEscape = 27;
constexpr int kFormFeed = 12;
constexpr int kCarriageReturn = 13;
constexpr int kInkPlanes = 4;
// Positions, lengths and dot counts are 16-bit fields.
constexpr int64_t kMostUnits = 65535;
// Resolutions are 3600 divided by the unit.
constexpr int32_t kUnitBase = 3600;

}  // namespace epson

// A file that begins with ESC "@".
int epson_identify(const char* name);
int epson_open_read(OpenReadArgs& args);
int epson_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void epson_close_read(int closeStream);
int epson_open_write(const OpenWriteArgs& args);
int epson_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int epson_close_write();

extern const FormatModule epsonModule;
