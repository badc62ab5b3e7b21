
/*
 * Checks packbits_encode and pack_pixels against expected bytes. encode() sizes a buffer with
 * packbits_worst_case, runs the encoder and trims the result to the length it returns; decode()
 * turns the records back into bytes, so long rows need no expectation written by hand. The
 * pack_pixels test reuses one small buffer and checks only the bytes that each call fills.
 */
#include <gtest/gtest.h>

#include <vector>

#include "packbits.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& in, int step = 1) {
  std::vector<uint8_t> out(packbits_worst_case(in.size()) + 4);
  // The count passed is in pixels, so 12 bytes at step 3 give 4.
  int n = packbits_encode(in.data(), out.data(), static_cast<int32_t>(in.size() / step), step);
  out.resize(n);
  return out;
}

std::vector<uint8_t> repeat(uint8_t v, size_t n) { return std::vector<uint8_t>(n, v); }

// A reference decoder: proves every encoding decodes back to its input.
std::vector<uint8_t> decode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size();) {
    int h = in[i++];
    // A header h below 128 precedes h + 1 literal bytes; otherwise the next byte stands 257 - h
    // times, so 254 means three copies.
    if (h < 128) {
      out.insert(out.end(), in.begin() + i, in.begin() + i + h + 1);
      i += h + 1;
    } else {
      out.insert(out.end(), 257 - h, in[i++]);
    }
  }
  return out;
}

struct PackBitsCase {
  const char* what;
  std::vector<uint8_t> input;
  std::vector<uint8_t> expected;
};

TEST(PackBits, RecordsAsSpecified) {
  std::vector<uint8_t> differ300;
  for (int i = 0; i < 300; ++i) differ300.push_back(static_cast<uint8_t>(i * 7 + 1));
  // 129 equal bytes split into runs of 127 and 2 at the end of a row, but into a run of 128 and a
  // literal when another byte follows.
  std::vector<PackBitsCase> cases = {
      {"one byte", {9}, {0, 9}},
      {"two equal", {5, 5}, {255, 5}},
      {"literal then pair stays literal", {1, 2, 2}, {2, 1, 2, 2}},
      {"run of three then literal", {4, 4, 4, 7}, {254, 4, 0, 7}},
      {"129 then different", test_support::cat({repeat(3, 129), {8}}), {129, 3, 1, 3, 8}},
      {"129 at the end", repeat(3, 129), {129 + 1, 3, 255, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.input), c.expected) << c.what;

  auto out = encode(differ300);
  // Neighbours always differ, so the 300 bytes go out as literals of 128, 128 and 44, each behind
  // one header: 303 bytes, with headers at 0, 129 and 258.
  ASSERT_EQ(out.size(), 303u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 127);
  EXPECT_EQ(out[258], 43);
}

TEST(PackBits, StepTakesOneComponent) {
  std::vector<uint8_t> rgb = {1, 90, 91, 1, 92, 93, 1, 94, 95, 2, 96, 97};
  EXPECT_EQ(encode(rgb, 3), (std::vector<uint8_t>{254, 1, 0, 2}));
}

TEST(PackBits, LongMixedRowsDecodeBack) {
  std::vector<uint8_t> row;
  for (int i = 0; i < 5000; ++i) row.push_back(static_cast<uint8_t>((i / 37) % 3 == 0 ? 0 : (i * 13) & 0xff));
  for (int n : {1, 2, 3, 127, 128, 129, 130, 257, 258, 5000}) {
    std::vector<uint8_t> in(row.begin(), row.begin() + n);
    auto out = encode(in);
    EXPECT_LE(static_cast<int64_t>(out.size()), packbits_worst_case(n));
    EXPECT_EQ(decode(out), in) << n;
  }
  for (int n : {128, 129, 130, 256, 257, 258, 300}) EXPECT_EQ(decode(encode(repeat(6, n))), repeat(6, n)) << n;
}

TEST(PackPixels, Kinds) {
  std::vector<uint8_t> ten = {1, 0, 0, 0, 0, 0, 0, 1, 1, 1};
  uint8_t out[8] = {};
  pack_pixels(ten.data(), out, 10, 1);
  EXPECT_EQ(out[0], 0x81);
  EXPECT_EQ(out[1], 0xC0);
  uint8_t three[3] = {1, 2, 3};
  pack_pixels(three, out, 3, 4);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x30);
  uint8_t two[5] = {3, 2, 1, 0, 3};
  pack_pixels(two, out, 5, 2);
  // 3, 2, 1, 0 fill 11 10 01 00 from the top bits down; the fifth pixel opens a new byte.
  EXPECT_EQ(out[0], 0xE4);
  EXPECT_EQ(out[1], 0xC0);
  uint8_t rgb[9] = {10, 1, 1, 20, 2, 2, 30, 3, 3};
  pack_pixels(rgb, rgb, 3, 32);  // in place
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 20);
  EXPECT_EQ(rgb[2], 30);
}

}  // namespace
