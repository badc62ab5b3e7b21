// The inverse of pack_pixels: rows of 1-, 2- or 4-bit samples (first sample
// in the most significant bits) spread to one byte a sample.
#pragma once

#include <cstdint>

// Unpacks `count` samples of `bits` (1, 2, 4 or 8) bits from `source` into
// one byte each at `destination`.  The two must not overlap.
void unpack_pixels(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t bits);
