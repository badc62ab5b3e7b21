// BIF: headerless raster data described by a keyword text (the ".bif"
// description, bif_description.h).  The reader takes the description (or,
// with ---B, a data file and the description named by the option); the
// writer makes a description and one data file (three with output type 1).
#pragma once

#include <cstdint>

#include "format_module.h"

namespace bif {

constexpr int kFormat = 31;  // Binary (BIF)

// Channel codes: what a pixel of the data holds.
constexpr int32_t kOneBit = 0;       // one bit, raw or fax-coded
constexpr int32_t kGrey = 1;         // one sample of 8 or 16 bits
constexpr int32_t kGreyAlpha = 2;    // grey and alpha bytes
constexpr int32_t kRgb = 3;
constexpr int32_t kRgba = 4;
constexpr int32_t kRgb555Intel = -2;     // 16-bit little-endian words of 5-bit red, green, blue
constexpr int32_t kRgb555Motorola = -15; // the same big-endian

// Interleave codes.
constexpr int32_t kPixelInterleaved = 0;
constexpr int32_t kLineInterleaved = 1;
constexpr int32_t kPlaneInterleaved = 2;
constexpr int32_t kFieldsEvenFirst = 118;  // rows 0, 2, 4 ... then 1, 3, 5 ...
constexpr int32_t kFieldsLongFirst = 119;  // the same, the first field (height + 1) / 2 rows

// Output types of the writer.
enum OutputType : int32_t {
  kBytes = 0, kChannelFiles = 1, kAscii = 2, kGroup3 = 3, kGroup4 = 4, kPackedBits = 5,
  kGroup4MsbFirst = 104,
};

}  // namespace bif

int bif_identify(const char* name);
int bif_open_read(OpenReadArgs& args);
int bif_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void bif_close_read(int closeStream);
// The output type is bif_set_output_type's (services.h).
int bif_open_write(const OpenWriteArgs& args);
int bif_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int bif_close_write();

extern const FormatModule bifModule;
