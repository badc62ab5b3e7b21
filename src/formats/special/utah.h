// Utah RLE (.rle): one or three 8-bit colour planes with an optional colour
// map, an optional alpha channel and text comments, run-length coded scan
// line by scan line, the bottom row first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

namespace utah {

constexpr int kFormat = 23;
constexpr uint8_t kMagic[2] = {0x52, 0xCC};
constexpr int kHeaderBytes = 15;  // up to the background
constexpr int32_t kMaxSide = 65535;  // 16-bit fields
constexpr int kPixelBits = 8;
constexpr int kMapEntries = 256;

// Header flags.
constexpr uint8_t kClearFirst = 0x01;
constexpr uint8_t kNoBackground = 0x02;
constexpr uint8_t kAlphaPresent = 0x04;
constexpr uint8_t kCommentsPresent = 0x08;

constexpr int kAlphaChannel = 255;

// Opcodes; the long form of each adds kLongForm and takes a 16-bit operand
// after a filler byte.
enum Opcode : int {
  OpSkipLines = 1,
  OpSetColour = 2,
  OpSkipPixels = 3,
  OpByteData = 5,
  OpRunData = 6,
  OpEndOfImage = 7,
};
constexpr int kLongForm = 0x40;

// The longest text the reader looks at in a comment string; a longer
// string goes on as a new string.
constexpr int kCommentTextLimit = 79;

}  // namespace utah

int utah_identify(const char* name);
int utah_open_read(OpenReadArgs& args);
int utah_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void utah_close_read(int closeStream);
int utah_open_write(const OpenWriteArgs& args);
int utah_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int utah_close_write();
// Codes one plane of one row (`count` bytes) as byte-data and run-data
// opcodes; 0 when every byte went out, 1 when a write failed.
int utah_encode_row(FILE* stream, const uint8_t* bytes, int32_t count);

extern const FormatModule utahModule;
