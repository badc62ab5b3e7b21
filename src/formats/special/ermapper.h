// ER Mapper raster: a keyword header text (the ".ers" file) and a data file
// of the header's name without its extension, holding unsigned 8-bit cells
// band-interleaved by line.
#pragma once

#include <cstdint>
#include <string>

#include "format_module.h"

// The data file of header `name`: the name without its extension.  Empty,
// with a message pending, when the name has none (the data file would be
// the header itself).
std::string ermapper_data_name(const char* name);

int ermapper_identify(const char* name);
int ermapper_open_read(OpenReadArgs& args);
int ermapper_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void ermapper_close_read(int closeStream);

int ermapper_open_write(const OpenWriteArgs& args);
int ermapper_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int ermapper_close_write();

extern const FormatModule ermapperModule;
