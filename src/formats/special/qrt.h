// QRT ray-tracer raw pictures: little-endian width and height, then rows
// that each carry their number and the red, green and blue samples of the
// row one plane after another, 6 bits a sample.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace qrt {

constexpr int kFormat = 20;
constexpr int kHeaderBytes = 4;
constexpr int32_t kMostSide = 65535;            // the 16-bit fields
constexpr int32_t kMostIdentifiedSide = 65530;

}  // namespace qrt

// The first three rows are numbered 0, 1 and 2.
int qrt_identify(const char* name);
int qrt_open_read(OpenReadArgs& args);
int qrt_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void qrt_close_read(int closeStream);
int qrt_open_write(const OpenWriteArgs& args);
int qrt_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width, int32_t count,
                   int32_t stride);
int qrt_close_write();

extern const FormatModule qrtModule;
