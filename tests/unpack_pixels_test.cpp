// The 1-, 2- and 4-bit row unpacker: first sample in the most significant
// bits, a last partial byte taken only as far as the count goes, in place
// as well.
#include <gtest/gtest.h>

#include <vector>

#include "packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PixelUnpack, SamplesComeOutMostSignificantFirst) {
  struct Case {
    uint32_t bits, count;
    Bytes packed, expected;
  };
  const Case cases[] = {
      {1, 10, {0xA5, 0xC0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
      {1, 3, {0x7F}, {0, 1, 1}},
      {2, 5, {0x1B, 0x80}, {0, 1, 2, 3, 2}},
      {4, 3, {0xF0, 0x7A}, {15, 0, 7}},
      {8, 2, {200, 9}, {200, 9}},
  };
  for (const Case& c : cases) {
    Bytes out(c.count + 4, 0xEE);
    unpack_pixels(c.packed.data(), out.data(), c.count, c.bits);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.count), c.expected) << c.bits << " bits";
    EXPECT_EQ(out[c.count], 0xEE) << "wrote past the count at " << c.bits << " bits";
  }
}

// Pixels that use every value their bits allow.
Bytes pixels_of(uint32_t count, uint32_t kind) {
  Bytes out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((i * 7 + i / 3) & ((1u << kind) - 1));
  return out;
}

TEST(PixelUnpack, ReversesPackPixelsAtEveryWidth) {
  for (uint32_t kind : {1u, 2u, 4u, 8u}) {
    for (uint32_t count = 1; count <= 37; ++count) {
      const Bytes row = pixels_of(count, kind);
      Bytes packed(count, 0);
      pack_pixels(row.data(), packed.data(), count, kind);
      Bytes out(count + 8, 0xEE);
      unpack_pixels(packed.data(), out.data(), count, kind);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + count), row) << kind << " " << count;
      for (uint32_t i = count; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the row";
    }
  }
}

TEST(PixelUnpack, InPlace) {
  for (uint32_t kind : {1u, 2u, 4u}) {
    const Bytes row = pixels_of(29, kind);
    Bytes buffer(29, 0);
    pack_pixels(row.data(), buffer.data(), 29, kind);
    unpack_pixels(buffer.data(), buffer.data(), 29, kind);
    EXPECT_EQ(buffer, row) << kind;
  }
}

// The order of calculator and frame-grabber bitmaps: the first pixel in the
// least significant bits, a last partial byte filled from bit 0.
TEST(PixelUnpack, LeastSignificantFirst) {
  struct Case {
    uint32_t bits, count;
    Bytes pixels, packed;
  };
  const Case cases[] = {
      {1, 10, {1, 0, 0, 0, 1, 1, 1, 1, 0, 1}, {0xF1, 0x02}},
      {2, 5, {0, 1, 2, 3, 2}, {0xE4, 0x02}},
      {4, 5, {1, 2, 3, 4, 5}, {0x21, 0x43, 0x05}},
      {8, 2, {200, 9}, {200, 9}},
  };
  auto marked = [](Bytes bytes) {  // a byte past the end that must stay
    bytes.push_back(0xEE);
    return bytes;
  };
  for (const Case& c : cases) {
    Bytes packed(c.packed.size() + 1, 0xEE);
    pack_pixels_lsb_first(c.pixels.data(), packed.data(), c.count, c.bits);
    EXPECT_EQ(packed, marked(c.packed)) << c.bits << " bits";
    Bytes out(c.count + 1, 0xEE);
    unpack_pixels_lsb_first(c.packed.data(), out.data(), c.count, c.bits);
    EXPECT_EQ(out, marked(c.pixels)) << c.bits << " bits";
  }
  for (uint32_t kind : {1u, 2u, 4u}) {
    const Bytes row = pixels_of(29, kind);
    Bytes buffer = row;
    pack_pixels_lsb_first(buffer.data(), buffer.data(), 29, kind);
    unpack_pixels_lsb_first(buffer.data(), buffer.data(), 29, kind);
    EXPECT_EQ(buffer, row) << "in place, " << kind << " bits";
  }
}

}  // namespace
