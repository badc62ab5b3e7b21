// OS/2 colour icons: two parts, each a bitmap with its own "CI" header, info
// header and palette: the one-bit mask of twice the icon's height, then the
// colour bitmap.  Files may be bitmap arrays of several icons (os2bmp.h).
#pragma once

#include <cstdint>

#include "format_module.h"

// Part header: "CI", size of it and the info header after it, hot spot x
// and y, offset of the part's pixels from the start of the file.
constexpr int32_t kOs2IconPartHeaderSize = 14;

int os2icon_identify(const char* name);
int os2icon_open_read(OpenReadArgs& args);
int os2icon_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void os2icon_close_read(int closeStream);
int os2icon_set_output_type(int32_t type, int32_t* extra);
int os2icon_open_write(const OpenWriteArgs& args);
int os2icon_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int os2icon_close_write();

extern const FormatModule os2iconModule;
