// Imaging Technology: a 64-byte header ("IM", comment length, width,
// height, little-endian), the comment, then 8-bit grey rows, top row
// first.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace imgtech {

constexpr int kFormat = 80;
constexpr int kHeaderBytes = 64;
constexpr char kMagic[] = "IM";
constexpr int kZeroBytes = 6, kBlankBytes = 50;  // what the writer puts after the size
constexpr int32_t kMostSide = 65535;  // the 16-bit fields

}  // namespace imgtech

// The first two bytes are "IM".
int imgtech_identify(const char* name);
int imgtech_open_read(OpenReadArgs& args);
int imgtech_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void imgtech_close_read(int closeStream);
int imgtech_open_write(const OpenWriteArgs& args);
int imgtech_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int imgtech_close_write();

extern const FormatModule imgtechModule;
