// WordPerfect Graphic, version 1: a 16-byte header, then records of a type
// byte and a length.  The bitmap records hold rows of 1, 2, 4 or 8 bits a
// pixel, run coded row by row with a code that repeats the previous row.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

namespace wpg {

constexpr int kFormat = 27;
constexpr int kHeaderSize = 16;

enum RecordType : int {
  RecordBitmap = 11,
  RecordColourMap = 14,
  RecordStart = 15,
  RecordEnd = 16,
  RecordBitmap2 = 20,
};

constexpr int kBitmap2Extra = 10;  // five 16-bit numbers before the bitmap fields
constexpr int32_t kMaxField = 65535;
constexpr int32_t kDefaultDpi = 300;
constexpr int32_t kStartRecordUnits = 1200;  // the start record's size is in 1/1200 inch

// Reads a record's type and length (one byte; FF: a 16-bit length; above
// 7FFF: 15 more bits and another 16-bit word).  -1 as the type at the end
// of the file.
int read_record_header(FILE* stream, int64_t& length);

// Codes one packed row of `n` bytes into `code` (room for 2n + 3 bytes);
// returns the number of code bytes.
int encode_row(const uint8_t* row, uint8_t* code, int32_t n);

}  // namespace wpg

// "\xFF" "WPC" at the start.
int wpg_identify(const char* name);
int wpg_open_read(OpenReadArgs& args);
int wpg_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void wpg_close_read(int closeStream);
int wpg_open_write(const OpenWriteArgs& args);
int wpg_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int wpg_close_write();

extern const FormatModule wpgModule;
