// Sun Icon: a text file whose comment header gives the width and height,
// then the bitmap as 16-bit hexadecimal words (the first pixel in the most
// significant bit, a 1 bit black).
#pragma once

#include <cstdint>

#include "format_module.h"

int sunicon_identify(const char* name);
int sunicon_open_read(OpenReadArgs& args);
int sunicon_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void sunicon_close_read(int closeStream);
int sunicon_open_write(const OpenWriteArgs& args);
int sunicon_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                       int32_t width, int32_t count, int32_t stride);
int sunicon_close_write();

extern const FormatModule suniconModule;
