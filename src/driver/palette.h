// The palette text file (format 3).
#pragma once

#include <cstdint>

#include "format_module.h"
#include "standard_palette.h"

int palette_identify(const char* name);
// Parses the complete file and keeps no stream open; rows are later made from the entry count and
// the darkest entry alone. The output pointers in args may be null.
int palette_open_read(OpenReadArgs& args);
int palette_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void palette_close_read(int closeStream);
int palette_set_output_type(int32_t type, int32_t* extra);
int palette_open_write(const OpenWriteArgs& args);
int palette_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                       int32_t width, int32_t count, int32_t stride);
int palette_close_write();

extern const FormatModule paletteModule;
