// Dr. Halo CUT pictures: run-length coded rows of palette indices; the
// colours are in a palette file of the same name with ".pal".
#pragma once

#include <cstdint>

#include "format_module.h"

namespace halo {

constexpr int kFormat = 45;
constexpr char kPaletteExtension[] = ".pal";
constexpr int kStandardColours = 16;  // without a palette file

// Palette file: a 40-byte header, then entries of three 16-bit components
// in 512-byte blocks that no entry crosses.
constexpr int kPaletteFileType = 10;  // byte 6
constexpr int kPaletteTypeAt = 6;
constexpr int kHighestIndexAt = 12;
constexpr int kPaletteNameAt = 20;
constexpr int kPaletteNameBytes = 20;
constexpr int kPaletteEntriesAt = 40;
constexpr int kPaletteBlockBytes = 512;
constexpr int kPaletteEntryBytes = 6;

// Row codes: 1 to 127 literal bytes, or 0x80 + n and a byte for n pixels.
constexpr int kRunFlag = 0x80;
constexpr int32_t kLongestCode = 127;
constexpr int32_t kMostRowCount = 65535;  // a row's 16-bit byte count

// Where palette entry `index` begins: 78 entries fill the first block after
// the header, 85 each further block.
constexpr int64_t palette_entry_at(int32_t index) {
  constexpr int32_t kFirstBlockEntries = (kPaletteBlockBytes - kPaletteEntriesAt) / kPaletteEntryBytes;
  constexpr int32_t kBlockEntries = kPaletteBlockBytes / kPaletteEntryBytes;
  if (index < kFirstBlockEntries) return kPaletteEntriesAt + int64_t{kPaletteEntryBytes} * index;
  const int32_t later = index - kFirstBlockEntries;
  return int64_t{kPaletteBlockBytes} * (1 + later / kBlockEntries) + int64_t{kPaletteEntryBytes} * (later % kBlockEntries);
}

}  // namespace halo

// A palette file of type "AH" 10 beside the picture, and both sizes above 0.
int halo_identify(const char* name);
int halo_open_read(OpenReadArgs& args);
int halo_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void halo_close_read(int closeStream);
int halo_open_write(const OpenWriteArgs& args);
int halo_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                    int32_t stride);
int halo_close_write();

// The most bytes halo_encode_row makes of `width` pixels.
int64_t halo_coded_row_bound(int64_t width);
// Codes one row of `width` bytes into `out` (halo_coded_row_bound bytes)
// and returns the bytes made.
int32_t halo_encode_row(const uint8_t* row, uint8_t* out, int32_t width);

extern const FormatModule haloModule;
