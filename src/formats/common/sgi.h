// SGI image files: grey or red-green-blue, with or without alpha, verbatim
// or run-length coded, rows stored bottom first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

constexpr int kSgiMagic = 474;
constexpr int kSgiHeaderBytes = 512;
constexpr int kSgiNameBytes = 80;

enum SgiStorage : int {
  SgiVerbatim = 0,
  SgiRunLength = 1,
};

// A coded packet: count byte n (low 7 bits); bit 7 set: n literal samples
// follow; clear: the next sample repeats n times; n = 0 ends the row.
constexpr uint8_t kSgiLiteralFlag = 0x80;
constexpr uint8_t kSgiCountMask = 0x7F;
// The longest packet the writer makes.
constexpr int32_t kSgiLongestPacket = 126;

// Room that sgi_rle_encode may need for `count` bytes (without the end byte).
inline int64_t sgi_rle_worst_case(int64_t count) {
  return count + (count + kSgiLongestPacket - 1) / kSgiLongestPacket;
}

int sgi_identify(const char* name);
int sgi_open_read(OpenReadArgs& args);
int sgi_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void sgi_close_read(int closeStream);

// Output types 0 (verbatim) and 1 (run-length), plus 10 for a pixel
// maximum of -1; checked when the output is opened.
int sgi_set_output_type(int32_t type, int32_t* extra);
int sgi_open_write(const OpenWriteArgs& args);
int sgi_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int sgi_close_write();
// Codes `count` bytes into `output` and returns the coded length; the end
// packet is left to the caller.
int32_t sgi_rle_encode(const uint8_t* bytes, uint8_t* output, int32_t count);

extern const FormatModule sgiModule;
