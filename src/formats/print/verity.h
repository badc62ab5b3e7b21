// Verity Image Format (.vif): a 25-character header of fixed-width decimal
// fields, then Group 4 coded bilevel rows, 1 bits black.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace verity {

constexpr int kFormat = 70;
constexpr int kHeaderSize = 25;  // where the coded rows begin
constexpr char kMagic[] = "3145";
constexpr char kGroup4 = '1';    // the only compression
constexpr char kMsbFirst = '0';  // bit order: anything else is LSB first

// Field places and widths.
constexpr int kCompressionAt = 4;
constexpr int kWidthAt = 5, kSizeDigits = 5;
constexpr int kHeightAt = 10;
constexpr int kXresAt = 15, kResolutionDigits = 4;
constexpr int kYresAt = 19;
constexpr int kBitOrderAt = 24;

constexpr int32_t kMaxSide = 99999;  // five digits
constexpr int32_t kMinResolution = -999, kMaxResolution = 9999;  // four characters

}  // namespace verity

// A file whose first four bytes are "3145".
int verity_identify(const char* name);
int verity_open_read(OpenReadArgs& args);
int verity_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void verity_close_read(int closeStream);
int verity_open_write(const OpenWriteArgs& args);
int verity_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int verity_close_write();

extern const FormatModule verityModule;
