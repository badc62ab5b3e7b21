// CALS raster type 1 (.cal, .cals): sixteen 128-byte text records, then
// one page of Group 4 coded bilevel rows, 1 bits black.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace cals {

constexpr int kFormat = 41;
constexpr char kMagic[] = "srcdocid:";  // the first record's keyword
constexpr int kRecordSize = 128;
constexpr int kRecordCount = 16;
constexpr int kHeaderSize = kRecordSize * kRecordCount;  // where the coded rows begin
constexpr int kTypeRecordAt = 768;
constexpr int kSizeRecordAt = 1024;
constexpr int kDensityRecordAt = 1152;
constexpr int32_t kDefaultDensity = 300;

}  // namespace cals

// A file that begins with "srcdocid:".
int cals_identify(const char* name);
int cals_open_read(OpenReadArgs& args);
int cals_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void cals_close_read(int closeStream);
int cals_open_write(const OpenWriteArgs& args);
int cals_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int cals_close_write();

extern const FormatModule calsModule;
