#include "packbits.h"

#include <cstring>

namespace {

int next_byte(ByteStream* source) {
  if (source->left <= 0) {
    if (source->callback != nullptr) source->callback(source);
    if (source->left <= 0) return -1;
  }
  --source->left;
  return *source->next++;
}

// Reads one item into `item`; false when the source ends first.
bool next_item(ByteStream* source, uint8_t* item, int32_t itemSize) {
  for (int32_t i = 0; i < itemSize; ++i) {
    const int byte = next_byte(source);
    if (byte < 0) return false;
    item[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// Stores as much of `item` as fits from `at` on; returns the new position.
int32_t store(uint8_t* destination, int32_t at, int32_t count, const uint8_t* item, int32_t itemSize) {
  const int32_t room = count - at;
  const int32_t n = itemSize < room ? itemSize : room;
  if (n > 0) std::memcpy(destination + at, item, static_cast<size_t>(n));
  return at + (n > 0 ? n : 0);
}

// A source that takes one byte from a stream at each call.
struct StreamByte {
  ByteStream source;
  FILE* stream = nullptr;
  uint8_t byte = 0;
};

void take_stream_byte(ByteStream* source) {
  auto* s = static_cast<StreamByte*>(source->owner);
  const int c = std::getc(s->stream);
  source->left = c == EOF ? 0 : 1;
  s->byte = static_cast<uint8_t>(c);
  source->next = &s->byte;
}

}  // namespace

int32_t packbits_decode(ByteStream* source, uint8_t* destination, int32_t count, int32_t itemSize,
                        PackBitsCount128 count128) {
  if (itemSize < 1 || itemSize > 2) return 0;
  uint8_t item[2];
  int32_t stored = 0;
  while (stored < count) {
    const int header = next_byte(source);
    if (header < 0) break;
    if (header == 128 && count128 == PackBitsSkip128) continue;
    if (header < 128) {
      for (int i = 0; i <= header; ++i) {
        if (!next_item(source, item, itemSize)) return stored;
        stored = store(destination, stored, count, item, itemSize);
      }
    } else {
      if (!next_item(source, item, itemSize)) break;
      for (int i = 0; i < 257 - header; ++i) stored = store(destination, stored, count, item, itemSize);
    }
  }
  return stored;
}

void byte_stream_over(ByteStream* stream, const uint8_t* bytes, int32_t count) {
  stream->owner = nullptr;
  stream->next = const_cast<uint8_t*>(bytes);
  stream->left = count;
  stream->callback = nullptr;
}

bool packbits_read(FILE* in, uint8_t* destination, int32_t count) {
  StreamByte s;
  s.stream = in;
  s.source.owner = &s;
  s.source.callback = take_stream_byte;
  return packbits_decode(&s.source, destination, count, 1, PackBitsSkip128) == count;
}
