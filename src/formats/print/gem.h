// GEM bit images (.img): a header of big-endian words, then each line as
// bit planes, every plane line coded with solid runs, pattern runs, bit
// strings and scan-line repeats.  A set plane bit is dark: the pixel's
// index is the sum of 2^j over the planes j whose bit is clear.  The file
// holds no palette; the index refers to a grey ramp or the standard 8 or
// 16 colours.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace gem {

constexpr int kFormat = 22;
constexpr int kVersion = 1;
constexpr int kGreyHeaderWords = 8;
constexpr int kColourHeaderWords = 9;  // word 8: flags, bit 0 set for grey
constexpr int kMostPlanesKnown = 24;   // what identification accepts
constexpr int kMostPlanes = 8;         // what a byte a pixel and 256 entries hold
constexpr int32_t kMaxField = 65535;
constexpr int32_t kMicronsPerInch = 25400;
constexpr int32_t kDefaultDpi = 72;

// Codes one plane line of `n` bytes into `code` (room for 2n + 3 bytes);
// returns the number of code bytes.
int encode_row(const uint8_t* line, uint8_t* code, int32_t n);

// Dots per inch of a pixel `microns` wide (0: not stated).
int32_t dpi_of_pixel_size(int32_t microns);

}  // namespace gem

// Version 1, a header of 8 or 9 words and 1 to 24 planes.
int gem_identify(const char* name);
int gem_open_read(OpenReadArgs& args);
int gem_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void gem_close_read(int closeStream);
int gem_open_write(const OpenWriteArgs& args);
int gem_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int gem_close_write();

extern const FormatModule gemModule;
