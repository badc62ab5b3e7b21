// LZW compression with a hashed string table and linear probing.
#include <new>
#include <vector>

#include "lzw.h"
#include "pending.h"

namespace {

struct LzwEntry {
  int16_t code;    // -1: empty slot
  int16_t prefix;  // -1: a single byte
  uint8_t byte;
};

}  // namespace

// State carried between calls. The table stores a string as the code of its prefix plus one last
// byte, while prefix and the bit buffer let input split over several calls code as one stream.
struct LzwEncoder {
  int32_t initialBits = 9;
  int32_t maxBits = 12;
  int32_t codeBits = 9;
  int32_t clearCode = 256;
  int32_t endCode = 257;
  int32_t firstFreeCode = 258;
  int32_t nextCode = 258;
  int32_t codeLimit = 511;  // largest code of the current width
  std::vector<LzwEntry> table;  // probed linearly from the hashed slot
  int32_t prefix = -1;  // code of the string matched so far
  uint32_t bitBuffer = 0;  // pending bits from bit 31 down
  int32_t bitCount = 0;
  bool sinkFull = false;
};

namespace {

// Returns the slot that holds (prefix, byte), or the empty slot where it belongs. The loop ends
// because table_size gives more slots than there can be codes, such as 9001 slots for at most
// 4096. A prefix of -1 hashes to 255 ^ byte, so the 256 single bytes start in distinct slots.
int32_t lzw_hash_probe(int32_t prefix, uint8_t byte, const LzwEncoder& e) {
  int32_t key = ((prefix << 8) ^ (prefix >> 8) ^ byte) & 0x7FFF;
  const int32_t size = static_cast<int32_t>(e.table.size());
  int32_t slot = key % size;
  for (;;) {
    const LzwEntry& entry = e.table[slot];
    if (entry.code < 0 || (entry.prefix == prefix && entry.byte == byte)) return slot;
    if (++slot == size) slot = 0;
  }
}

void lzw_reset_table(LzwEncoder& e) {
  for (LzwEntry& entry : e.table) entry = LzwEntry{-1, -1, 0};
  e.codeBits = e.initialBits;
  e.codeLimit = (1 << e.codeBits) - 1;
  e.nextCode = e.firstFreeCode;
  for (int b = 0; b < 256; ++b) {
    int32_t slot = lzw_hash_probe(-1, static_cast<uint8_t>(b), e);
    e.table[slot] = LzwEntry{static_cast<int16_t>(b), -1, static_cast<uint8_t>(b)};
  }
}

void write_byte(LzwEncoder& e, ByteStream* sink, uint8_t byte) {
  // Once a put fails nothing more goes out, so the output has no gap, and sink_result reports the
  // failure later.
  if (!e.sinkFull && !byte_stream_put(sink, byte)) e.sinkFull = true;
}

void lzw_put_code(int32_t code, int32_t width, ByteStream* sink, LzwEncoder& e) {
  // At most 7 bits wait here between calls and a code has at most 15, so the shift is 10 or more.
  // With 3 bits waiting and width 9 the shift is 20, and the code lands in bits 28 to 20.
  e.bitBuffer |= static_cast<uint32_t>(code) << (32 - e.bitCount - width);
  e.bitCount += width;
  while (e.bitCount >= 8) {
    write_byte(e, sink, static_cast<uint8_t>(e.bitBuffer >> 24));
    e.bitBuffer <<= 8;
    e.bitCount -= 8;
  }
}

int sink_result(const LzwEncoder& e) {
  return e.sinkFull ? set_error("out of output buffer space in LZW encode\n") : 1;
}

int32_t table_size(int32_t maxBits) { return maxBits == 12 ? 9001 : (1 << (maxBits + 1)) + 809; }

}  // namespace

LzwEncoder* new_lzw_encoder(int initialBits, int maxBits, int clearCode, int endCode,
                            int firstFreeCode, ByteStream* sink) {
  // With 15 bits the largest code is 32767, which still fits the int16_t fields of LzwEntry.
  if (initialBits < 9 || maxBits < initialBits || maxBits > 15) return nullptr;
  if (firstFreeCode < 256 || firstFreeCode > (1 << initialBits)) return nullptr;
  if (clearCode < 0 || clearCode >= firstFreeCode || endCode < 0 || endCode >= firstFreeCode) {
    return nullptr;
  }
  LzwEncoder* e = new (std::nothrow) LzwEncoder;
  if (!e) return nullptr;
  e->initialBits = initialBits;
  e->maxBits = maxBits;
  e->clearCode = clearCode;
  e->endCode = endCode;
  e->firstFreeCode = firstFreeCode;
  e->table.resize(table_size(maxBits));
  lzw_reset_table(*e);
  lzw_put_code(clearCode, e->codeBits, sink, *e);
  if (!sink_result(*e)) {
    delete e;
    return nullptr;
  }
  return e;
}

int lzw_encode_bytes(const uint8_t* data, int32_t count, ByteStream* sink, LzwEncoder* e) {
  if (!e) return set_internal_error(170);
  for (int32_t i = 0; i < count && !e->sinkFull; ++i) {
    uint8_t byte = data[i];
    // The table holds every single byte, so the first lookup, with prefix -1, hits and -1 is never
    // written as a code.
    int32_t slot = lzw_hash_probe(e->prefix, byte, *e);
    if (e->table[slot].code >= 0) {
      e->prefix = e->table[slot].code;
      continue;
    }
    lzw_put_code(e->prefix, e->codeBits, sink, *e);
    e->table[slot] = LzwEntry{static_cast<int16_t>(e->nextCode), static_cast<int16_t>(e->prefix), byte};
    ++e->nextCode;
    e->prefix = byte;
    // Storing code 511 makes nextCode 512, so the next code takes 10 bits.
    if (e->nextCode > e->codeLimit) {
      ++e->codeBits;
      if (e->codeBits <= e->maxBits) {
        e->codeLimit = (1 << e->codeBits) - 1;
      } else {
        // codeBits is already one past maxBits here, so the width is given as maxBits. The prefix
        // survives the reset because it is a single byte, whose code is the byte itself.
        lzw_put_code(e->clearCode, e->maxBits, sink, *e);
        lzw_reset_table(*e);
      }
    }
  }
  return sink_result(*e);
}

int lzw_finish_encoder(ByteStream* sink, LzwEncoder* e) {
  if (!e) return 1;
  if (e->prefix != -1) lzw_put_code(e->prefix, e->codeBits, sink, *e);
  lzw_put_code(e->endCode, e->codeBits, sink, *e);
  // The remaining bits sit at the top of the buffer, so zeros pad the byte below them.
  if (e->bitCount > 0) write_byte(*e, sink, static_cast<uint8_t>(e->bitBuffer >> 24));
  int result = sink_result(*e);
  delete e;
  return result;
}
