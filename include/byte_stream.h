// A memory source or sink that the coders accept in place of a FILE, the
// one-byte put of a sink, and the two row helpers every low-depth or
// run-length writer shares.
#pragma once

#include <cstdint>

struct ByteStream;
using ByteStreamCallback = void (*)(ByteStream* stream);

// Source: the callback points `next` at more data and sets `left`; leaving
// `left` at 0 means the data has ended.  Sink: the callback consumes the
// bytes written since the last flush and makes room again.  Coders never do
// a final flush: the creator delivers the last partial buffer itself.
struct ByteStream {
  void* owner = nullptr;
  uint8_t* next = nullptr;
  int32_t left = 0;
  ByteStreamCallback callback = nullptr;
};

// Puts one byte into a sink (null allowed), letting its callback make room
// first when it is full; false when there is no room.
inline bool byte_stream_put(ByteStream* sink, uint8_t byte) {
  if (sink && sink->left <= 0 && sink->callback) sink->callback(sink);
  if (!sink || sink->left <= 0 || !sink->next) return false;
  *sink->next++ = byte;
  --sink->left;
  return true;
}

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
