// Memory sources and sinks and bit-string helpers for the coder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_stream.h"

namespace coder_test {

// "0011 0101 1" -> bytes, most significant bit first, the last byte filled
// with zero bits.  Characters other than '0' and '1' are ignored.
inline std::vector<uint8_t> bits_to_bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  int count = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return bytes;
}

inline std::string bytes_to_bits(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) text += ((b >> i) & 1) ? '1' : '0';
  }
  return text;
}

inline std::vector<uint8_t> reverse_bits(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    b = r;
  }
  return bytes;
}

// A sink with a buffer of `room` bytes, emptied into `out` by its callback.
struct MemorySink {
  ByteStream stream;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> out;

  explicit MemorySink(int room = 64) : buffer(room) {
    stream.owner = this;
    stream.callback = &MemorySink::flush;
    reset();
  }
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  void reset() {
    stream.next = buffer.data();
    stream.left = static_cast<int32_t>(buffer.size());
  }
  void drain() {
    out.insert(out.end(), buffer.begin(), buffer.begin() + (buffer.size() - stream.left));
    reset();
  }
  // Everything written, the last partial buffer included.
  const std::vector<uint8_t>& bytes() {
    drain();
    return out;
  }
  static void flush(ByteStream* s) { static_cast<MemorySink*>(s->owner)->drain(); }
};

// A source handing out `data` in pieces of at most `piece` bytes.
struct MemorySource {
  ByteStream stream;
  std::vector<uint8_t> data;
  size_t at = 0;
  size_t piece;
  int refills = 0;

  MemorySource(std::vector<uint8_t> bytes, size_t pieceSize) : data(std::move(bytes)), piece(pieceSize) {
    stream.owner = this;
    stream.callback = &MemorySource::refill;
    stream.next = data.data();
    stream.left = 0;
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  // Hands the first piece out before the coder starts (as the detection
  // of a fax decoder needs).
  MemorySource& primed() {
    refill(&stream);
    return *this;
  }
  static void refill(ByteStream* s) {
    auto* self = static_cast<MemorySource*>(s->owner);
    ++self->refills;
    size_t n = std::min(self->piece, self->data.size() - self->at);
    s->next = self->data.data() + self->at;
    s->left = static_cast<int32_t>(n);
    self->at += n;
  }
};

}  // namespace coder_test
