// First Publisher Art: an 8-byte header with the width and height, then
// the rows as plain bits, each row padded to an even number of bytes; a
// 1 bit is white.  No magic: the file is known by its header and size.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace firstpub {

constexpr int kFormat = 46;
constexpr int kHeaderSize = 8;
constexpr int32_t kMostSideKnown = 4095;  // what identification accepts
constexpr int32_t kMaxField = 65535;

// Bytes a row of `width` pixels takes in the file, padding included.
inline int64_t stored_row_bytes(int64_t width) {
  const int64_t bytes = (width + 7) / 8;
  return bytes + (bytes & 1);
}

}  // namespace firstpub

// A header of 0, width, 0, height (both 1 to 4095) and a file size within a
// tenth of the size it implies.
int firstpub_identify(const char* name);
int firstpub_open_read(OpenReadArgs& args);
int firstpub_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void firstpub_close_read(int closeStream);
int firstpub_open_write(const OpenWriteArgs& args);
int firstpub_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int firstpub_close_write();

extern const FormatModule firstpubModule;
