// Sharp GPB: a 128-byte little-endian header ("M", size, bits, planes),
// then uncompressed rows: one plane of 1-bit pixels (first pixel in bit 0,
// 1 white) or 8-bit greys, or three 8-bit planes, red, green and blue, one
// after another.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace sharpgpb {

constexpr int kFormat = 78;
constexpr int kHeaderBytes = 128;
constexpr char kMagic = 'M';
constexpr int kWidthAt = 5, kHeightAt = 7, kBitsAt = 9, kPlanesAt = 13;
constexpr int32_t kMostSide = 65535;  // the 16-bit fields

// Where plane `index` (0 red) of a three-plane file begins.
inline int64_t plane_offset(int64_t width, int64_t height, int index) {
  return kHeaderBytes + index * width * height;
}

}  // namespace sharpgpb

// The first byte is "M".
int sharpgpb_identify(const char* name);
int sharpgpb_open_read(OpenReadArgs& args);
int sharpgpb_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void sharpgpb_close_read(int closeStream);
int sharpgpb_open_write(const OpenWriteArgs& args);
int sharpgpb_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int sharpgpb_close_write();

extern const FormatModule sharpgpbModule;
