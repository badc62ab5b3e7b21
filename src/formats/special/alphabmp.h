// Alpha Microsystems BMP pictures: an 80-byte header that begins with a
// fixed signature, an optional palette, then rows of 1, 4, 8 or 24 bits a
// pixel, plain or PackBits coded.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace alphabmp {

constexpr int kFormat = 42;
constexpr int kSignatureBytes = 10;
constexpr int kHeaderBytes = 80;
constexpr int kCommentBytes = 60;
constexpr int32_t kMostSide = 65535;      // the 16-bit fields
constexpr int32_t kMostCodedRow = 65535;  // a coded row's 16-bit length

constexpr int kPaletteFollows = 1;  // palette flags
constexpr int kHlsPalette = 2;
constexpr int kPlainRows = 0;       // packing
constexpr int kPackBitsRows = 1;

// Bytes of one plain row of `width` pixels at `bits` a pixel.
constexpr int64_t row_bytes(int64_t width, int bits) { return (width * bits + 7) / 8; }

}  // namespace alphabmp

// The signature FF FF 00 01 ?? 00 00 00 ?? 00.
int alphabmp_identify(const char* name);
int alphabmp_open_read(OpenReadArgs& args);
int alphabmp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void alphabmp_close_read(int closeStream);
int alphabmp_open_write(const OpenWriteArgs& args);
int alphabmp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int alphabmp_close_write();

extern const FormatModule alphabmpModule;
