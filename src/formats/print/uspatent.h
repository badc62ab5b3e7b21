// US Patent Image (.pat): a file header with a table of pages, and for
// each page a 12-byte header followed by Group 4 coded bilevel rows, 1 bits
// black.  Numbers are little-endian.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace uspatent {

constexpr int kFormat = 73;
constexpr char kMagic[] = "US PTO ";
constexpr int kMagicSize = 7;
constexpr int kPageCountAt = 18;
constexpr int kPageTableAt = 20;
constexpr int kPageHeaderSize = 12;
constexpr int kGroup4 = 1;             // the page header's only compression
constexpr int kWrittenPageAt = 24;     // the one page a written file has
constexpr int32_t kMaxField = 65535;   // sizes and resolutions are 16-bit

}  // namespace uspatent

// A file whose first seven bytes are "US PTO ".
int uspatent_identify(const char* name);
// The page is the first of the selections (0 or less: the first page).
int uspatent_open_read(OpenReadArgs& args);
int uspatent_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void uspatent_close_read(int closeStream);
int uspatent_open_write(const OpenWriteArgs& args);
int uspatent_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int uspatent_close_write();

extern const FormatModule uspatentModule;
