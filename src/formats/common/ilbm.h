// IFF ILBM (bit planes, ByteRun1 or stored) and PBM (one byte a pixel):
// both are read, ILBM is written.  All numbers are big-endian.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kIlbmFormat = FormatIlbm;

// Chunk and form ids as the 32-bit big-endian values read_u32_be returns.
constexpr uint32_t iff_id(const char (&id)[5]) {
  return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
         (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
}
constexpr uint32_t kIffForm = iff_id("FORM");
constexpr uint32_t kIffIlbm = iff_id("ILBM");
constexpr uint32_t kIffPbm = iff_id("PBM ");
constexpr uint32_t kIffBmhd = iff_id("BMHD");
constexpr uint32_t kIffCmap = iff_id("CMAP");
constexpr uint32_t kIffCamg = iff_id("CAMG");
constexpr uint32_t kIffSham = iff_id("SHAM");
constexpr uint32_t kIffDcol = iff_id("DCOL");
constexpr uint32_t kIffBody = iff_id("BODY");

constexpr int kIlbmBmhdSize = 20;
constexpr int kIlbmChunkHeaderSize = 8;  // id and length
constexpr int kIlbmMaxSide = 65535;      // BMHD holds 16 bits

// BMHD fields.
constexpr int kIlbmMaskPlane = 1;    // masking value that stores a mask plane after the image planes
constexpr int kIlbmStored = 0;       // compression values
constexpr int kIlbmByteRun1 = 1;

// CAMG viewport modes.
constexpr uint32_t kIlbmCamgHalfBrite = 0x80;
constexpr uint32_t kIlbmCamgHam = 0x800;

// SHAM: a 16-bit version, then one palette of 16 0x0RGB words a row (or a
// pair of rows).
constexpr int kIlbmShamEntries = 16;
constexpr int kIlbmShamPaletteBytes = 2 * kIlbmShamEntries;

// Bytes of one plane row: rows of planes are padded to 16 bits.
inline int32_t ilbm_plane_row_bytes(int32_t width) { return ((width + 15) >> 4) * 2; }

// The common factor that reduces a resolution pair to the aspect bytes:
// min(a, b) / 2 (at least 1), lowered until it divides both.
int32_t ilbm_aspect_ratio(int32_t a, int32_t b);

int ilbm_identify(const char* name);
int ilbm_open_read(OpenReadArgs& args);
int ilbm_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void ilbm_close_read(int closeStream);
int ilbm_open_write(const OpenWriteArgs& args);
int ilbm_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                    int32_t width, int32_t count, int32_t stride);
int ilbm_close_write();

extern const FormatModule ilbmModule;
