// PhotoCD images (read only): the Base/16, Base/4 and Base pictures stored
// as luma and half-size chroma, and the 4Base and 16Base sizes built on Base
// from Huffman-coded residual rows.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace photocd {

constexpr int kFormat = FormatPhotoCd;
constexpr int64_t kSectorBytes = 2048;

// Identification: a run of 32 to 47 bytes 0xFF at the start of the file.
constexpr int kLeastMarkBytes = 32;
constexpr int kMostMarkBytes = 47;

constexpr int64_t kAttributeAt = 4610;  // bits 2 and 3: the largest size present
constexpr int64_t kSectorPointerAt = 4611;  // S, big-endian, locating the 16Base areas
constexpr int kAttributeSizeMask = 0x0C;
constexpr int kAttributeBaseOnly = 0x00;
constexpr int kAttributeUpTo4Base = 0x04;

// Where the residual areas lie.
constexpr int64_t k4BaseTableAt = 388 * kSectorBytes;
constexpr int64_t k4BaseResidualsAt = 389 * kSectorBytes;
constexpr int64_t k16BaseTablesSector = 12;      // after S
constexpr int64_t k16BaseResidualsAfterTables = 4096;
constexpr int64_t k16BaseChromaPointerAt = 20482;  // after S's sector start

constexpr int kBaseWidth = 768, kBaseHeight = 512;
constexpr int k4BaseWidth = 1536, k4BaseHeight = 1024;
constexpr int k16BaseWidth = 3072, k16BaseHeight = 2048;

// Samples are the stored bytes times 64; residuals keep them in this range.
constexpr int kSampleShift = 6;
constexpr int kSampleMost = 16383;

// Each residual row begins with 40 bits of sync and header.
constexpr int kRowHeaderBits = 40;

}  // namespace photocd

int photocd_identify(const char* name);
int photocd_open_read(OpenReadArgs& args);
int photocd_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void photocd_close_read(int closeStream);

int photocd_open_write(const OpenWriteArgs& args);
int photocd_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int photocd_close_write();

extern const FormatModule photocdModule;
