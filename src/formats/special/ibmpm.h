// IBM Picture Maker pictures: a 320 x 200 (mode type 10) or 640 x 480
// (mode type 11) frame of palette indices with a 6-bit palette and
// run-length coded rows; mode type 11 adds long counts and codes that copy
// from the row above.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace ibmpm {

constexpr int kFormat = 48;

struct Frame {
  int mode, magic, width, height;
  int64_t dataAt;  // where the rows begin
  int32_t xDensity, yDensity;
};
constexpr Frame kSmallFrame = {10, 0xC185, 320, 200, 1856, 36, 30};
constexpr Frame kLargeFrame = {11, 0xC186, 640, 480, 2816, 72, 72};

constexpr int64_t kFileLengthAt = 124;
constexpr int64_t kPaletteAt = 128;      // 256 red, 256 green, 256 blue
constexpr int64_t kPaletteEnd = kPaletteAt + 3 * 256;

// Codes: literals of up to 123 bytes and runs of up to 123 pixels are what
// the writer makes of both modes.
constexpr int kLongestPiece = 123;
constexpr int kRunBase = 0x80;
constexpr int kLongLiteral = 127;  // mode 11: a 16-bit count of literal bytes
constexpr int kLongCopy = 253;     // mode 11: a 16-bit count copied from the row above
constexpr int kShortCopy = 254;    // mode 11: a count byte copied from the row above
constexpr int kLongRun = 255;      // mode 11: a 16-bit count and the value

}  // namespace ibmpm

// One of the two frames' magic, mode type and size after the first byte.
int ibmpm_identify(const char* name);
int ibmpm_open_read(OpenReadArgs& args);
int ibmpm_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void ibmpm_close_read(int closeStream);
int ibmpm_open_write(const OpenWriteArgs& args);
int ibmpm_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int ibmpm_close_write();

extern const FormatModule ibmpmModule;
