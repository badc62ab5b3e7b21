// MacPaint documents: bilevel 576 x 720 pictures, a 512-byte header and 720
// PackBits rows of 72 bytes, bit 1 black.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kMacPaintFormat = FormatMacPaint;
constexpr int32_t kMacPaintWidth = 576;
constexpr int32_t kMacPaintHeight = 720;
constexpr int32_t kMacPaintRowBytes = kMacPaintWidth / 8;
constexpr int kMacPaintHeaderSize = 512;
// Largest document we take for MacPaint when identifying (header, a
// MacBinary header and the worst packing of the rows fit well inside).
constexpr int64_t kMacPaintMaxFile = 0xDEC0;
// Versions of the header's first 32 bits: 0 (the original, and netpbm's
// pbmtomacp), 2 and 3 (later MacPaint releases).
inline bool macpaint_version_known(uint32_t version) { return version == 0 || version == 2 || version == 3; }

// 0 plain, 1 with a MacBinary header; checked when an output opens.
extern int32_t macpaintOutputMode;

// A file of at most kMacPaintMaxFile bytes with a known header version at
// its start (or behind a MacBinary header) whose 720 rows each pack to
// exactly 72 bytes.
int macpaint_identify(const char* name);
int macpaint_open_read(OpenReadArgs& args);
int macpaint_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void macpaint_close_read(int closeStream);
int macpaint_set_output_type(int32_t type, int32_t* extra);
int macpaint_open_write(const OpenWriteArgs& args);
int macpaint_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                        int32_t count, int32_t stride);
int macpaint_close_write();

extern const FormatModule macpaintModule;
