// PackBits decoding: the run-length records of Macintosh bitmaps (MacPaint
// rows, PICT pixel maps) and of the formats that borrowed them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_stream.h"

// A count byte c taken as signed: c >= 0 is followed by c + 1 literal items,
// c < 0 by one item that stands for 1 - c copies.  Apple's own decoder
// passes over the count byte 128; some formats read it as a run of 129.
enum PackBitsCount128 : int {
  PackBitsSkip128 = 0,
  PackBitsRun128 = 1,
};

// Decodes records from `source` until `count` bytes are stored or the
// source ends.  Items are `itemSize` bytes (1, or 2 for the 16-bit pixels of
// PICT); a record that would run past `count` is cut, and the rest of it is
// consumed and dropped.  Returns the bytes stored.
int32_t packbits_decode(ByteStream* source, uint8_t* destination, int32_t count, int32_t itemSize,
                        PackBitsCount128 count128);

// The same straight from a stream, one byte at a time so that the stream
// is left just after the last record (the count byte 128 is passed over).
// False when the stream ends before `count` bytes are stored.
bool packbits_read(FILE* in, uint8_t* destination, int32_t count);

// A source over bytes in memory, which ends after them.
void byte_stream_over(ByteStream* stream, const uint8_t* bytes, int32_t count);
