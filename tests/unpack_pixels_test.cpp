// The 1-, 2- and 4-bit row unpacker: first sample in the most significant
// bits, a last partial byte taken only as far as the count goes.
#include <gtest/gtest.h>

#include <vector>

#include "byte_stream.h"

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

}  // namespace
