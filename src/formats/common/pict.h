// Macintosh PICT: QuickDraw pictures of version 1 and 2.  The reader walks
// the opcodes and paints the bitmaps and pixel maps the picture draws; the
// writer makes a version 2 picture of one pixel map.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kPictFormat = FormatPict;

// A 512-byte application header, the 16-bit picture size, the frame.
constexpr int kPictHeaderSize = 512;
constexpr int kPictFrameAt = kPictHeaderSize + 2;
constexpr int kPictOpcodesAt = kPictFrameAt + 8;

// Picture versions as the first opcode words give them.
constexpr int kPictVersion1 = 0x1101;     // version opcode 0x11, version 1
constexpr int kPictVersionOp = 0x0011;    // version 2: this opcode word ...
constexpr int kPictVersion2 = 0x02FF;     // ... followed by this one
constexpr int kPictHeaderOp = 0x0C00;

// Opcodes the writer puts down (the reader's table lives in pictin.cpp).
constexpr int kPictDefHilite = 0x001E;
constexpr int kPictClipRegion = 0x0001;
constexpr int kPictBitsRect = 0x0090;
constexpr int kPictPackBitsRect = 0x0098;
constexpr int kPictDirectBitsRect = 0x009A;
constexpr int kPictEndOfPicture = 0x00FF;

constexpr int kPictPixmapFlag = 0x8000;   // high bit of row bytes
constexpr int kPictRowBytesMask = 0x7FFF;
constexpr int kPictLongCountAbove = 250;  // row byte counts take 16 bits above this
constexpr int kPictUnpackedBelow = 8;     // rows shorter than this are stored raw
constexpr int kPictDirectPixelType = 16;  // RGBDirect

// 16.16 fixed point, rounded to an integer.
inline int64_t pict_fixed_to_int(uint32_t fixed) { return (int64_t{fixed} + 0x8000) >> 16; }

// 0 plain, 1 with a MacBinary header; back to 0 after every output.
extern int32_t pictOutputMode;

int pict_identify(const char* name);
int pict_open_read(OpenReadArgs& args);
int pict_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pict_close_read(int closeStream);
int pict_set_output_type(int32_t type, int32_t* extra);
int pict_open_write(const OpenWriteArgs& args);
int pict_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int pict_close_write();

extern const FormatModule pictModule;
