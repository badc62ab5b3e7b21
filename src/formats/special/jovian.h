// Jovian VI pictures: a 16-byte header that begins with "VI", an optional
// colour map, then rows whose layout the type byte gives: 16- or 24-bit
// colour, 16, 64 or 256 greys, bilevel, or 4- or 8-bit map indices.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace jovian {

constexpr int kFormat = 36;
constexpr int kHeaderBytes = 16;
constexpr int32_t kMostSide = 65535;  // the 16-bit fields

enum JovianType : int {
  Colour16 = 0x10,
  Colour24 = 0x11,
  Grey16 = 0x20,
  Grey64 = 0x21,
  Grey256 = 0x22,
  Bilevel = 0x23,
  Mapped8 = 0x30,
  Mapped4 = 0x31,
};

}  // namespace jovian

// A file that begins with "VI".
int jovian_identify(const char* name);
int jovian_open_read(OpenReadArgs& args);
int jovian_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void jovian_close_read(int closeStream);
int jovian_open_write(const OpenWriteArgs& args);
int jovian_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int jovian_close_write();

extern const FormatModule jovianModule;
