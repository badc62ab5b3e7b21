// QDV pictures: big-endian width and height, the highest palette index,
// the palette of red, green, blue bytes, then rows of one index a pixel.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace qdv {

constexpr int kFormat = 18;
constexpr int kHeaderBytes = 5;
constexpr int32_t kMostSide = 65535;           // the 16-bit fields
constexpr int32_t kMostIdentifiedSide = 16383;
constexpr int64_t kSizeWindow = 512;           // how far the file may be from its exact size

}  // namespace qdv

// Sizes and palette whose first row holds only palette indices, in a file
// within 512 bytes of its exact size.
int qdv_identify(const char* name);
int qdv_open_read(OpenReadArgs& args);
int qdv_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void qdv_close_read(int closeStream);
int qdv_open_write(const OpenWriteArgs& args);
int qdv_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                   int32_t stride);
int qdv_close_write();

extern const FormatModule qdvModule;
