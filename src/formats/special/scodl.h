// Scodl (.scd): a film-recorder image of byte-pair run rows, paletted or as
// three colour planes one after another.  Files are written; input is
// recognised and its header shown, but its rows are not read.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace scodl {

constexpr int kFormat = 34;

// Markers (16-bit numbers big-endian).
constexpr uint8_t kStart[2] = {0xE0, 0x01};
constexpr uint8_t kPaletteMark = 0xF8;
constexpr uint8_t kSizeMark = 0xDC;
constexpr uint8_t kImageMark = 0xDB;
constexpr uint8_t kPlaneEnd[2] = {0x00, 0xFF};
constexpr uint8_t kEnd[2] = {0x80, 0x00};

// The size part: the corners (output type 0), or the size followed by the
// corners of the size scaled to 65535 on the longer side (output type 1).
constexpr int32_t kScaledSide = 65535;
constexpr int32_t kMaxSide = 65535;

constexpr int32_t kMaxStretch = 254;  // pairs (1, value) before the scan looks again
constexpr int32_t kMaxRun = 255;

}  // namespace scodl

int scodl_identify(const char* name);
int scodl_open_read(OpenReadArgs& args);
int scodl_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void scodl_close_read(int closeStream);
// The output type (0 or 1) is scodl_set_output_type's (services.h).
int scodl_open_write(const OpenWriteArgs& args);
int scodl_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int scodl_close_write();

extern const FormatModule scodlModule;
