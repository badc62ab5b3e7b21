// The row unpacker undoes pack_pixels for every depth, partial last bytes
// included.
#include <gtest/gtest.h>

#include <vector>

#include "byte_stream.h"

namespace {

TEST(UnpackPixels, UndoesPackPixelsAtEveryDepth) {
  for (uint32_t bits : {1u, 2u, 4u, 8u}) {
    for (uint32_t count : {1u, 7u, 8u, 9u, 30u}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(count) + " samples");
      std::vector<uint8_t> samples(count);
      for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>((i * 5 + 3) & ((1u << bits) - 1));
      std::vector<uint8_t> packed(count, 0xEE), back(count + 4, 0xEE);
      pack_pixels(samples.data(), packed.data(), count, bits);
      unpack_pixels(packed.data(), back.data(), count, bits);
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + count), samples);
      EXPECT_EQ(back[count], 0xEE) << "wrote past the samples";
    }
  }
}

TEST(UnpackPixels, FirstSampleIsInTheHighBits) {
  const uint8_t source[] = {0xB4, 0x80};
  uint8_t out[9];
  unpack_pixels(source, out, 9, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{1, 0, 1, 1, 0, 1, 0, 0, 1}));
  unpack_pixels(source, out, 3, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xB, 0x4, 0x8}));
}

}  // namespace
