// ADEX: "PICT", a small little-endian header and palette, then rows of
// 4- or 8-bit palette indices packed into 16-bit words, raw or as
// (count, word) runs, bottom row first.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace adex {

constexpr int kFormat = 24;
constexpr char kMagic[] = "PICT";
constexpr int kMagicBytes = 4;
constexpr int kRaw = 0, kRunLength = 1;
constexpr int32_t kMostSide = 65535;  // the 16-bit fields
// Run pairs of count 0 store nothing; a row may hold this many beyond its
// words before it is taken as damaged (so that they cannot go on for ever).
constexpr int32_t kEmptyPairsAllowed = 255;

// Words of a row: four pixels a word at 4 bits, two at 8.
inline int64_t row_words(int64_t width, int bits) { return bits == 4 ? (width + 3) / 4 : (width + 1) / 2; }

// The palette of an 8-bit file that stores none: 6 reds, 7 greens and 6
// blues indexed by i mod 6, (i / 6) mod 7 and i / 42.
void adex_fixed_palette(uint8_t* palette);

}  // namespace adex

// "PICT", compression 0 or 1, 4 or 8 bits.
int adex_identify(const char* name);
int adex_open_read(OpenReadArgs& args);
// Returns the image row (0 = top) of the last row delivered.
int adex_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void adex_close_read(int closeStream);
int adex_open_write(const OpenWriteArgs& args);
int adex_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int adex_close_write();

extern const FormatModule adexModule;
