// Photoshop version 1 documents: bitmap, greyscale, indexed, RGB, CMYK and
// multichannel, raw or PackBits, with an optional alpha channel.  All
// numbers are big-endian.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kPhotoshopFormat = FormatPhotoshop;

constexpr uint32_t kPhotoshopSignature = 0x38425053;  // "8BPS"
constexpr uint32_t kPhotoshopResource = 0x3842494D;   // "8BIM"
constexpr int kPhotoshopVersion = 1;
constexpr int kPhotoshopHeaderSize = 26;
constexpr int kPhotoshopReservedBytes = 6;
constexpr int kPhotoshopMaxChannels = 56;
constexpr int32_t kPhotoshopMaxSide = 30000;

// Resource 1005: horizontal and vertical resolution, 16.16 fixed point
// dots per inch, each followed by its display units.
constexpr int kPhotoshopResolutionId = 1005;
constexpr int kPhotoshopResolutionSize = 16;

enum PhotoshopMode : int {
  PhotoshopBitmap = 0,
  PhotoshopGreyscale = 1,
  PhotoshopIndexed = 2,
  PhotoshopRgb = 3,
  PhotoshopCmyk = 4,
  PhotoshopMultichannel = 7,
};

enum PhotoshopCompression : int {
  PhotoshopRaw = 0,
  PhotoshopPackBits = 1,
};

constexpr int kPhotoshopIndexedTableSize = 768;  // 256 reds, 256 greens, 256 blues

// The output type: 400 asks for CMYK, the rest is the compression.
extern int32_t photoshopCmyk;
extern int32_t photoshopCompression;

int photoshop_identify(const char* name);
int photoshop_open_read(OpenReadArgs& args);
int photoshop_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void photoshop_close_read(int closeStream);
int photoshop_set_output_type(int32_t type, int32_t* extra);
int photoshop_open_write(const OpenWriteArgs& args);
int photoshop_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                         int32_t width, int32_t count, int32_t stride);
int photoshop_close_write();

extern const FormatModule photoshopModule;
