// Spot Image: a GIS header text (NCOLS, NROWS, NBANDS, LAYOUT, BAND_RGB ...)
// with the image bytes in a ".bil" or ".bip" file and an optional ".clr"
// palette text beside it; or, read only, a file of fixed-length records
// whose first record describes the image in fixed-width decimal fields.
#pragma once

#include <cstdint>

#include "format_module.h"

// The header and the palette file are written as records of this many
// characters without line ends, and read as lines of up to this many.
constexpr int kSpotRecordChars = 80;

int spot_identify(const char* name);
int spot_open_read(OpenReadArgs& args);
int spot_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void spot_close_read(int closeStream);

int spot_open_write(const OpenWriteArgs& args);
int spot_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int spot_close_write();

extern const FormatModule spotModule;
