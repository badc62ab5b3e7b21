// AVHRR packed images: a header of big-endian 16-bit words (two variants
// told apart by the first byte), then 8-bit samples in one of four
// packings: 0 two bytes a sample with quality flags, 1 and 2 a running
// value changed by one- or two-byte steps with the flags apart in a stream
// of runs, 3 raw bytes.  Level 1b files are recognised and refused.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kAvhrrHeaderBytes = 1024;     // where the data of packings 0 to 2 starts
constexpr int kAvhrrRawDataStart = 522;     // where the data of packing 3 starts
constexpr int64_t kAvhrrFlagStream = 298470;  // where the flag runs of packings 1 and 2 start
constexpr int64_t kAvhrrLeastFileBytes = 32768;  // smaller files are not identified

// Words of the header variant whose first byte is not 0 (the one written).
enum AvhrrOffset : int {
  AvhrrWidthOffset = 34,
  AvhrrHeightOffset = 36,
  AvhrrPackingOffset = 78,
};

int avhrr_identify(const char* name);
int avhrr_open_read(OpenReadArgs& args);
int avhrr_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void avhrr_close_read(int closeStream);

int avhrr_open_write(const OpenWriteArgs& args);
int avhrr_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int avhrr_close_write();

extern const FormatModule avhrrModule;
