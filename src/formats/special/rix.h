// RIX pictures: "RIX", a version character, little-endian width and
// height, a palette type and a storage type, an optional extension block
// and palette, then rows of one byte a pixel or of four bit planes.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace rix {

constexpr int kFormat = 38;
constexpr char kSignature[] = "RIX";
constexpr int32_t kMostSide = 65535;  // the 16-bit fields

// Palette type: bits 0-2 k (2^(k+1) colours), bits 3-5 the component bits
// less 1, bit 6 16-bit entries, bit 7 a palette in the file.
constexpr int kColourBitsMask = 0x07;
constexpr int kComponentBitsShift = 3;
constexpr int kWordEntries = 0x40;
constexpr int kPalettePresent = 0x80;
constexpr int kSixteenColourType = 0xAB;   // 16 colours, 6 bits, bytes
constexpr int kTwoFiftySixColourType = 0xAF;

// Storage type: bit 6 an extension block before the palette.
constexpr int kExtensionBlock = 0x40;
constexpr int kBytesStorage = 0;
constexpr int kPlanarStorage = 4;
constexpr int kPlanes = 4;

}  // namespace rix

// A file that begins with "RIX".
int rix_identify(const char* name);
int rix_open_read(OpenReadArgs& args);
int rix_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void rix_close_read(int closeStream);
int rix_open_write(const OpenWriteArgs& args);
int rix_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                   int32_t stride);
int rix_close_write();

extern const FormatModule rixModule;
