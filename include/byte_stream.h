// A memory source or sink that the coders accept in place of a FILE, and
// the one-byte put of a sink.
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
