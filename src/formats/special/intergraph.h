// Intergraph raster (.rgb): a 1024-byte header, then rows of one of three
// data types: 9, bilevel run lengths; 24, CCITT Group 4 bilevel; 27, 24-bit
// colour with a run code per channel.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace intergraph {

constexpr int kFormat = 77;
constexpr int kHeaderSize = 1024;
constexpr uint32_t kMagic = 0x0908;    // the first 16-bit word
constexpr uint32_t kWordsToFollow = 510;  // the second: the data begins at 2 x this + 4
constexpr uint32_t kWordsLowByte = 0xFE;

enum DataType : uint32_t {
  kRunLengths = 9,
  kGroup4 = 24,
  kChannelRuns = 27,
};

// Header fields (little-endian).
constexpr int kWordsAt = 2;
constexpr int kTypeAt = 4;
constexpr int kWidthAt = 184;       // 32 bits
constexpr int kHeightAt = 188;      // 32 bits
constexpr int kResolutionAt = 192;  // 16 bits, minus the dots per inch
constexpr int kScanlineByteAt = 194;
constexpr int kRowHeaderAt = 195;   // 1: every type-9 row begins with four words to skip
constexpr int kLastFlagAt = 511;
constexpr int kFieldsSize = 512;    // the part of the header the reader needs
constexpr int kRowHeaderBytes = 8;

constexpr int32_t kMaxLiteral = 127;  // type 27: samples of one literal item
constexpr int32_t kMaxRepeat = 128;   // and of one repeat item

}  // namespace intergraph

int intergraph_identify(const char* name);
int intergraph_open_read(OpenReadArgs& args);
int intergraph_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void intergraph_close_read(int closeStream);
// The output type (9, 24 or 27) is intergraph_set_output_type's (services.h).
int intergraph_open_write(const OpenWriteArgs& args);
int intergraph_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                          int32_t count, int32_t stride);
int intergraph_close_write();

extern const FormatModule intergraphModule;
