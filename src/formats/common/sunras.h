// Sun Raster files: depth 1, 8, 24 and 32, standard or byte-encoded, with
// or without a three-plane colour map.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

constexpr uint32_t kSunRasterMagic = 0x59A66A95;
constexpr int kSunRasterHeaderBytes = 32;

enum SunRasterType : uint32_t {
  SunRasterOld = 0,
  SunRasterStandard = 1,
  SunRasterByteEncoded = 2,
  SunRasterRgbOrder = 3,
};

enum SunRasterMapType : uint32_t {
  SunRasterNoMap = 0,
  SunRasterRgbMap = 1,
};

// The escape byte of byte encoding: 0x80 0 is one 0x80, 0x80 n v is n + 1
// copies of v.
constexpr uint8_t kSunRasterEscape = 0x80;

// The widest colour map a palette can take (256 entries of three planes).
constexpr uint32_t kSunRasterMaxMapBytes = 768;

// Bytes of one stored row, padded to 16 bits.
int64_t sunras_row_bytes(int64_t width, int32_t depth);

int sunras_identify(const char* name);
int sunras_open_read(OpenReadArgs& args);
int sunras_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void sunras_close_read(int closeStream);
// The next byte of byte-encoded data.
uint8_t sunras_rle_next_byte();

int sunras_set_output_type(int32_t type, int32_t* extra);
int sunras_open_write(const OpenWriteArgs& args);
int sunras_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                      int32_t width, int32_t count, int32_t stride);
int sunras_close_write();
// Byte-encodes `count` bytes (one row on its own) onto `stream`.
void sunras_write_rle(const uint8_t* bytes, int32_t count, FILE* stream);

extern const FormatModule sunrasModule;
