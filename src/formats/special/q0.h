// Q0 pictures: rows of red, green, blue bytes with nothing before them;
// the sizes are in a text header file of the same name with ".fal".
#pragma once

#include <cstdint>

#include "format_module.h"

namespace q0 {

constexpr int kFormat = 21;
constexpr char kHeaderExtension[] = ".fal";
constexpr int32_t kMostSide = 65535;
constexpr int kLineSize = 256;
constexpr int64_t kMostExtraBytes = 100;  // bytes after the rows

}  // namespace q0

// The ".fal" file's second line gives sizes whose rows fill the image file
// within 100 bytes.
int q0_identify(const char* name);
int q0_open_read(OpenReadArgs& args);
int q0_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void q0_close_read(int closeStream);
int q0_open_write(const OpenWriteArgs& args);
int q0_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                  int32_t stride);
int q0_close_write();

extern const FormatModule q0Module;
