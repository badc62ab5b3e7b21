// X BitMap: C source declaring a bitmap's width, height and bytes (the
// first pixel in the least significant bit, a 1 bit black).  X10 files,
// whose data are 16-bit shorts, are read too.
#pragma once

#include <cstdint>

#include "format_module.h"

int xbm_identify(const char* name);
int xbm_open_read(OpenReadArgs& args);
int xbm_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void xbm_close_read(int closeStream);
int xbm_open_write(const OpenWriteArgs& args);
int xbm_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
int xbm_close_write();

extern const FormatModule xbmModule;
