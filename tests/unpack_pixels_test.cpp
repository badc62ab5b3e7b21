// unpack_pixels: the row unpacker of the 1-, 2- and 4-bit readers.  A row
// must come back exactly `count` pixels long, even in place and at widths
// that end inside a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_stream.h"

namespace {

std::vector<uint8_t> pixels_of(uint32_t count, uint32_t kind) {
  std::vector<uint8_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((i * 7 + i / 3) & ((1u << kind) - 1));
  return out;
}

TEST(UnpackPixels, ReversesPackPixelsAtEveryWidth) {
  for (uint32_t kind : {1u, 2u, 4u, 8u}) {
    for (uint32_t count = 1; count <= 37; ++count) {
      const std::vector<uint8_t> row = pixels_of(count, kind);
      std::vector<uint8_t> packed(count, 0);
      pack_pixels(row.data(), packed.data(), count, kind);
      std::vector<uint8_t> out(count + 8, 0xEE);
      unpack_pixels(packed.data(), out.data(), count, kind);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + count), row) << kind << " " << count;
      for (uint32_t i = count; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the row";
    }
  }
}

TEST(UnpackPixels, MostSignificantBitsFirst) {
  const uint8_t bits[2] = {0x81, 0xC0};
  uint8_t out[10];
  unpack_pixels(bits, out, 10, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  const uint8_t nibbles[2] = {0x12, 0x3F};
  unpack_pixels(nibbles, out, 3, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(UnpackPixels, InPlace) {
  for (uint32_t kind : {1u, 2u, 4u}) {
    const std::vector<uint8_t> row = pixels_of(29, kind);
    std::vector<uint8_t> buffer(29, 0);
    pack_pixels(row.data(), buffer.data(), 29, kind);
    unpack_pixels(buffer.data(), buffer.data(), 29, kind);
    EXPECT_EQ(buffer, row) << kind;
  }
}

}  // namespace
