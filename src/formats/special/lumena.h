// Lumena CEL (.cel): a width and a height, then uncompressed pixels of
// 16 bits (15-bit RGB) or 32 bits (red, green, blue, alpha), bottom row
// first.  The file holds no depth: its size tells.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace lumena {

constexpr int kFormat = 62;
constexpr int kHeaderBytes = 4;
constexpr int32_t kMaxIdentifiedSide = 31999;
constexpr int32_t kMaxSide = 65535;  // 16-bit fields
constexpr int64_t kMostTrailingBytes = 99;  // bytes after the pixels that a file may carry

// Pixel sizes by the colours code they are read as and written from.
constexpr int32_t kColours15 = -15;
constexpr int32_t kColours32 = -24;

// The pixel size (2 or 4 bytes) of a width x height file of `fileBytes`
// bytes: the size the pixels fill exactly, else the one followed by no more
// than kMostTrailingBytes; 0 when neither fits.
int pixel_bytes_of_size(int64_t width, int64_t height, int64_t fileBytes);

}  // namespace lumena

int lumena_identify(const char* name);
int lumena_open_read(OpenReadArgs& args);
int lumena_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void lumena_close_read(int closeStream);
int lumena_open_write(const OpenWriteArgs& args);
int lumena_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int lumena_close_write();

extern const FormatModule lumenaModule;
