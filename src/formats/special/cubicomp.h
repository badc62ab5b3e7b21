// Cubicomp PictureMaker: an image is a set of channel files, ".r8" red,
// ".g8" green, ".b8" blue and optionally ".a8" alpha, named from the last
// path component.  Each has a 128-byte header and its channel coded in
// groups of a flag byte and eight literal or run items.  Output type 0
// keeps the image size, 1 writes a 512 x 488 frame.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace cubicomp {

constexpr int kFormat = 44;
constexpr int kHeaderBytes = 128;
constexpr int kMagic = 767;
constexpr int kMagicAt = 2;
constexpr int kWidthAt = 12, kHeightAt = 14;
constexpr int kAlphaFlagAt = 24;
constexpr int32_t kMaxSide = 65535;  // 16-bit fields
constexpr int32_t kFrameWidth = 512, kFrameHeight = 488;
constexpr int kMostRun = 255;
constexpr int kGroupItems = 8;

enum Channel : int { Red = 0, Green = 1, Blue = 2, Alpha = 3 };
constexpr int kChannels = 4;
constexpr const char* kExtensions[kChannels] = {".r8", ".g8", ".b8", ".a8"};
constexpr int kChannelCodes[kChannels] = {0x0C16, 0x0C26, 0x0C36, 0x0C46};

}  // namespace cubicomp

int cubicomp_identify(const char* name);
int cubicomp_open_read(OpenReadArgs& args);
int cubicomp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void cubicomp_close_read(int closeStream);
int cubicomp_open_write(const OpenWriteArgs& args);
int cubicomp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int cubicomp_close_write();

extern const FormatModule cubicompModule;
