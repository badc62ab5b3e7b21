// PackBits, the run-length records of Macintosh bitmaps (MacPaint rows,
// PICT pixel maps) and of the formats that borrowed them, both ways; and
// the packing of one-byte pixels into bits that every low-depth writer and
// reader shares.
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

// PackBits records for `count` (>= 1) bytes taken `step` apart.  The
// destination must hold count + ceil(count / 128) bytes.  Returns the number
// of bytes written.
int packbits_encode(const uint8_t* source, uint8_t* destination, int32_t count, int32_t step);

// Worst-case size of packbits_encode's output for `count` input bytes.
inline int64_t packbits_worst_case(int64_t count) { return count + (count + 127) / 128; }

// Packs one-byte pixels: kind 1, 2 or 4 bits a pixel (first pixel in the most
// significant bits), 8 copies, 32 takes every third byte.  May work in place.
void pack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind);

// The reverse of pack_pixels for kinds 1, 2, 4 and 8: stores exactly `count`
// one-byte pixels (the unused low bits of a last partial byte are not
// delivered).  May work in place.
void unpack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind);

// The same with the first pixel of each byte in its least significant bits
// (kinds 1, 2 and 4; 8 copies): the order of calculator and frame-grabber
// bitmaps.  The unused high bits of a last partial byte are 0.  Both may
// work in place.
void pack_pixels_lsb_first(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind);
void unpack_pixels_lsb_first(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind);
