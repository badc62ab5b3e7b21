// Core IDC: bands of 8-bit samples one after the other, each band its lines
// from the top, described by a 32-byte big-endian trailer at the end of the
// file (width, height, band count, 8, three zeros, "IDC21" and three blanks).
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kCoreIdcTrailerBytes = 32;
constexpr const char kCoreIdcMagic[] = "IDC21   ";  // the last 8 bytes

int coreidc_identify(const char* name);
int coreidc_open_read(OpenReadArgs& args);
int coreidc_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void coreidc_close_read(int closeStream);

int coreidc_open_write(const OpenWriteArgs& args);
int coreidc_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int coreidc_close_write();

extern const FormatModule coreidcModule;
