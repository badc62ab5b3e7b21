// MTV ray-tracer pictures: a text line with the width and height, then
// rows of red, green, blue bytes.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace mtv {

constexpr int kFormat = 17;
constexpr int32_t kMostSide = 65530;
constexpr int kLineSize = 80;        // the first line, with its line feed
constexpr int64_t kMostExtraBytes = 200;  // the line and anything after the rows

}  // namespace mtv

// The first line gives sizes whose rows fill the file within 200 bytes.
int mtv_identify(const char* name);
int mtv_open_read(OpenReadArgs& args);
int mtv_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void mtv_close_read(int closeStream);
int mtv_open_write(const OpenWriteArgs& args);
int mtv_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                   int32_t stride);
int mtv_close_write();

extern const FormatModule mtvModule;
