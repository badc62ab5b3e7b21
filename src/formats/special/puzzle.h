// Puzzle pictures: big-endian 32-bit width and height, a palette count
// (0 for 256), the palette of red, green, blue bytes, then rows of one
// index a pixel.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace puzzle {

constexpr int kFormat = 51;
constexpr int kHeaderBytes = 9;
constexpr int32_t kMostSide = 65535;
constexpr int32_t kMostIdentifiedSide = 31999;
constexpr int64_t kMostExtraBytes = 100;  // bytes after the rows

}  // namespace puzzle

// Sizes and palette whose rows fill the file within 100 bytes.
int puzzle_identify(const char* name);
int puzzle_open_read(OpenReadArgs& args);
int puzzle_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void puzzle_close_read(int closeStream);
int puzzle_open_write(const OpenWriteArgs& args);
int puzzle_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int puzzle_close_write();

extern const FormatModule puzzleModule;
