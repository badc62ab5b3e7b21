// Portable bitmap family (P1 to P6): reads all six forms, writes P4, P5
// and P6.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

// Next character of a header; a comment ('#' to the end of the line) reads
// as the line feed that ends it.
int pnm_getc_skip_comments(FILE* stream);
// The next decimal number of a header or of a text raster, after white
// space and comments; the character after it is consumed.  -1 when anything
// else stands there or the stream ends first; numbers saturate at
// kPnmNumberCap.
constexpr int32_t kPnmNumberCap = 1 << 30;
int32_t pnm_read_number(FILE* stream);

int pnm_identify(const char* name);
int pnm_open_read(OpenReadArgs& args);
int pnm_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pnm_close_read(int closeStream);
int pnm_open_write(const OpenWriteArgs& args);
int pnm_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
int pnm_close_write();

extern const FormatModule pnmModule;
