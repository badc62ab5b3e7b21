// Spaceward Graphics (.r): a 2048-byte header, then paletted or 24-bit rows,
// raw or as (value, count) pairs, the 24-bit rows in planes green, red,
// blue.  An alpha channel is kept in a companion of the same layout whose
// name ends in ".s" (or ".S").
#pragma once

#include <cstdint>

#include "format_module.h"

namespace spaceward {

constexpr int kFormat = 76;
constexpr int kHeaderSize = 2048;

// Header fields (16-bit numbers little-endian).
constexpr int kTypeAt = 1;
constexpr int kCommentAt = 2;
constexpr int kCommentSize = 40;
constexpr int kWidthAt = 42;
constexpr int kHeightAt = 44;
constexpr int kOffsetXAt = 46;
constexpr int kOffsetYAt = 48;
constexpr int kNoticeAt = 78;  // up to the palette
constexpr int kPaletteAt = 128;  // 256 entries of green, blue, red
constexpr int kSecondRampAt = 896;
constexpr int kVersionAt = 1671;
constexpr char kVersion[] = "vers-6";
constexpr int kVersionSize = 6;

// The types, by depth (the high four bits: 8 paletted, 11 24-bit) and
// coding; the "late" ones have their data at an offset set by the height.
enum Type : uint32_t {
  kPalettedRaw = 130, kPalettedRawToo = 131,
  kPalettedRuns = 132, kPalettedRunsToo = 133,
  kPalettedRawLate = 134, kPalettedRawLateToo = 135,
  kRgbRaw = 179, kRgbRuns = 181, kRgbRawLate = 183, kRgbRunsLate = 185,
};
constexpr uint32_t kPalettedDepth = 8, kRgbDepth = 11;

constexpr int32_t kMaxCount = 255;  // of a (value, count) pair
constexpr int32_t kMaxSide = 65535;

}  // namespace spaceward

int spaceward_identify(const char* name);
int spaceward_open_read(OpenReadArgs& args);
int spaceward_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void spaceward_close_read(int closeStream);
// The output type (0 raw, 1 runs) is spaceward_set_output_type's (services.h).
int spaceward_open_write(const OpenWriteArgs& args);
int spaceward_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                         int32_t count, int32_t stride);
int spaceward_close_write();

extern const FormatModule spacewardModule;
