/*
 * Decodes and encodes PackBits run-length data, and packs small pixel values into bytes and back.
 * Decoding pulls its input through next_byte, which asks the stream's callback for more when the
 * bytes run out, so one decoder serves both memory (byte_stream_over) and a FILE (packbits_read).
 * Encoding scans for runs and emits literal and run records through PackBitsWriter. The pixel
 * routines stand apart and share no state with these; they differ in whether the first pixel takes
 * the high or the low bits.
 */
#include "packbits.h"

#include <cstring>

namespace {

// Returns -1 at the end of the data, which is reached when the callback leaves no bytes or when
// there is no callback to ask.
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

// Takes a single byte, so the FILE is left just after the last byte the decoder used. At EOF left
// becomes 0, which next_byte turns into -1.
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
    // When not skipped here, 128 counts as a run of 257 - 128 = 129 items.
    if (header == 128 && count128 == PackBitsSkip128) continue;
    if (header < 128) {
      // A header of 0 to 127 stands for 1 to 128 items. The record is read to its end even when
      // the destination fills, which leaves the source at the next header.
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

// ---- Encoding -------------------------------------------------------------------

namespace {

// Appends records to out. The caller provides room for one header per 128 literal bytes: 128
// unlike bytes take 129.
struct PackBitsWriter {
  const uint8_t* source;
  int32_t step;
  uint8_t* out;
  int written = 0;

  // Splits long stretches, as a header covers at most 128 bytes: 300 bytes become records of 128,
  // 128 and 44.
  void literals(int32_t start, int32_t count) {
    while (count > 0) {
      int32_t n = count > 128 ? 128 : count;
      out[written++] = static_cast<uint8_t>(n - 1);
      for (int32_t i = 0; i < n; ++i) out[written++] = source[(start + i) * step];
      start += n;
      count -= n;
    }
  }
  // The length must be 2 to 128; 3 gives the header 254. A length of 1 would give 0, which is the
  // header of a literal.
  void run(int32_t at, int32_t length) {
    out[written++] = static_cast<uint8_t>(257 - length);
    out[written++] = source[at * step];
  }
};

}  // namespace

// Bytes from pendingStart on wait as literals until a run worth its own record ends them. For 1 2
// 2 3 3 3 the pair of 2s joins the literal 1, and the output is 2 1 2 2 254 3.
int packbits_encode(const uint8_t* source, uint8_t* destination, int32_t count, int32_t step) {
  if (count < 1) return 0;
  PackBitsWriter w{source, step, destination};
  int32_t pendingStart = 0;  // first byte not yet written
  int32_t literalCount = 0;
  int32_t runLength = 1;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (source[i * step] == source[(i + 1) * step]) {
      ++runLength;
      continue;
    }
    // A pair that follows literals stays literal: as a run it would also take two bytes, and could
    // force a new literal header after it.
    if (runLength >= 3 || (runLength == 2 && literalCount == 0)) {
      w.literals(pendingStart, literalCount);
      pendingStart += literalCount;
      literalCount = 0;
      while (runLength > 0) {
        if (runLength <= 128) {
          w.run(pendingStart, runLength);
          pendingStart += runLength;
          runLength = 0;
        } else if (runLength == 129) {
          // The last byte of the run opens the next literal record.
          w.run(pendingStart, 128);
          pendingStart += 128;
          literalCount = 1;
          runLength = 0;
        } else {
          w.run(pendingStart, 128);
          pendingStart += 128;
          runLength -= 128;
        }
      }
    } else {
      literalCount += runLength;
    }
    runLength = 1;
  }
  if (runLength == 1 || (runLength == 2 && literalCount > 0)) {
    literalCount += runLength;
    runLength = 0;
  }
  w.literals(pendingStart, literalCount);
  pendingStart += literalCount;
  while (runLength > 0) {
    if (runLength <= 128) {
      w.run(pendingStart, runLength);
      runLength = 0;
    } else if (runLength == 129) {
      // No later bytes can take up a single leftover here, so 129 splits into 127 and 2 instead of
      // 128 and 1.
      w.run(pendingStart, 127);
      pendingStart += 127;
      runLength = 2;
    } else {
      w.run(pendingStart, 128);
      pendingStart += 128;
      runLength -= 128;
    }
  }
  return w.written;
}

void pack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind) {
  switch (kind) {
    case 1:
    case 2:
    case 4: {
      const uint32_t perByte = 8 / kind;
      for (uint32_t i = 0; i < count; i += perByte) {
        uint32_t byte = 0;
        for (uint32_t j = 0; j < perByte; ++j) {
          // The shift also happens past count, so a short last byte keeps its pixels at the top:
          // 2-bit pixels 1, 2, 3 give 0x6C. Values must be below 1 << kind, as no mask is applied.
          byte <<= kind;
          if (i + j < count) byte |= source[i + j];
        }
        destination[i / perByte] = static_cast<uint8_t>(byte);
      }
      break;
    }
    case 8:
      if (destination != source) std::memmove(destination, source, count);
      break;
    case 32:
      for (uint32_t i = 0; i < count; ++i) destination[i] = source[i * 3];
      break;
    default:
      break;
  }
}

void unpack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind) {
  if (kind == 8) {
    if (destination != source) std::memmove(destination, source, count);
    return;
  }
  if (kind != 1 && kind != 2 && kind != 4) return;
  const uint32_t perByte = 8 / kind;
  const uint32_t mask = (1u << kind) - 1;
  // Last pixel first, so that a destination over its own source is safe.
  for (uint32_t i = count; i-- > 0;) {
    const uint32_t shift = 8 - kind * (i % perByte + 1);
    destination[i] = static_cast<uint8_t>((source[i / perByte] >> shift) & mask);
  }
}

void pack_pixels_lsb_first(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind) {
  if (kind != 1 && kind != 2 && kind != 4) {
    if (kind == 8 && destination != source) std::memmove(destination, source, count);
    return;
  }
  const uint32_t perByte = 8 / kind;
  for (uint32_t i = 0; i < count; i += perByte) {
    uint32_t byte = 0;
    // The first pixel takes the lowest bits: 4-bit pixels 1 and 2 give 0x21.
    for (uint32_t j = 0; j < perByte && i + j < count; ++j) byte |= uint32_t{source[i + j]} << (kind * j);
    destination[i / perByte] = static_cast<uint8_t>(byte);
  }
}

void unpack_pixels_lsb_first(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t kind) {
  if (kind != 1 && kind != 2 && kind != 4) {
    if (kind == 8 && destination != source) std::memmove(destination, source, count);
    return;
  }
  const uint32_t perByte = 8 / kind;
  const uint32_t mask = (1u << kind) - 1;
  // Runs backwards because pixel i comes from byte i / perByte, which is never above i; unpacking
  // in place thus overwrites no input still to be read.
  for (uint32_t i = count; i-- > 0;) {
    destination[i] = static_cast<uint8_t>((source[i / perByte] >> (kind * (i % perByte))) & mask);
  }
}
