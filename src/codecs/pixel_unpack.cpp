/*
 * Spreads packed 1, 2 or 4 bit pixels, first pixel in the high bits, into one byte each; other
 * depths copy count bytes unchanged, and the buffers must not overlap.
 */
#include "pixel_unpack.h"

#include <cstring>

void unpack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t bits) {
  if (bits != 1 && bits != 2 && bits != 4) {
    std::memcpy(destination, source, count);
    return;
  }
  const uint32_t perByte = 8 / bits;
  const uint32_t mask = (1u << bits) - 1;
  const uint32_t whole = count / perByte;
  for (uint32_t i = 0; i < whole; ++i) {
    const uint32_t byte = source[i];
    for (uint32_t k = 0; k < perByte; ++k) {
      destination[k] = static_cast<uint8_t>((byte >> (8 - bits * (k + 1))) & mask);
    }
    destination += perByte;
  }
  // Pixels of a partly used last byte; when there are none, source[whole] is not read.
  const uint32_t rest = count - whole * perByte;
  for (uint32_t k = 0; k < rest; ++k) {
    destination[k] = static_cast<uint8_t>((source[whole] >> (8 - bits * (k + 1))) & mask);
  }
}
