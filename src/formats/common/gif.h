// Private parts of the GIF module shared by its reader and writer: the file
// layout and the dispatch adapters.  The operations themselves are declared
// in include/gif.h for the modules that drive GIF directly.
#pragma once

#include <gif.h>

#include <cstdint>

#include "format_module.h"

constexpr int kGifFormat = FormatGif;

constexpr char kGifSignature[] = "GIF";
constexpr char kGifVersion87[] = "87a";
constexpr char kGifVersion89[] = "89a";
constexpr int kGifHeaderSize = 6;
constexpr int kGifScreenDescriptorSize = 7;  // width, height, flags, background, aspect

// Block introducers and labels.
constexpr int kGifExtension = 0x21;
constexpr int kGifImageSeparator = 0x2C;
constexpr int kGifTrailer = 0x3B;
constexpr int kGifGraphicControlLabel = 0xF9;
constexpr int kGifApplicationLabel = 0xFF;

// Flag bits of the screen and image descriptors.
constexpr int kGifColourTableFlag = 0x80;  // a table follows (global or local)
constexpr int kGifInterlaceFlag = 0x40;    // image descriptor only
constexpr int kGifColourResolution8 = 0x70;  // screen descriptor: 8-bit colour resolution
constexpr int kGifTableSizeBits = 0x07;    // table of 2^(bits + 1) entries

// Entries of the colour table that a descriptor's flags announce.
inline int32_t gif_table_entries(int flags) { return 1 << ((flags & kGifTableSizeBits) + 1); }

constexpr int kGifMaxCodeWidth = 12;
constexpr int kGifMaxCodes = 1 << kGifMaxCodeWidth;
constexpr int kGifMaxSide = 65535;  // the descriptors hold 16 bits

// Interlaced rows come in four passes: each starts at a row and steps down.
constexpr int kGifInterlacePasses = 4;
constexpr int32_t kGifPassStart[kGifInterlacePasses] = {0, 4, 2, 1};
constexpr int32_t kGifPassStep[kGifInterlacePasses] = {8, 8, 4, 2};

// Dispatch adapters over the operations of include/gif.h.
int gif_module_open_read(OpenReadArgs& args);
int gif_module_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count,
                         int32_t stride);
int gif_module_open_write(const OpenWriteArgs& args);
int gif_module_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                          int32_t width, int32_t count, int32_t stride);

extern const FormatModule gifModule;
