// The DCT kernels: accuracy against the exact transform, the fast forms
// against the scalar references, quantisation rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "jpeg.h"

namespace {

using Block = std::array<int16_t, 64>;

double exact_forward(const Block& f, int u, int v) {
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sum += f[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
  double a = (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
  return 0.25 * a * sum;
}

double exact_inverse(const Block& F, int x, int y) {
  double sum = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * F[v * 8 + u] *
             std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
  return 0.25 * sum;
}

// Sample blocks of the kinds images have: smooth ramps, noise, edges.
std::vector<Block> sample_blocks() {
  std::mt19937 random(7);
  std::vector<Block> blocks;
  for (int kind = 0; kind < 300; ++kind) {
    Block b;
    for (int i = 0; i < 64; ++i) {
      int x = i % 8, y = i / 8;
      int value = kind % 3 == 0   ? int(random() % 256) - 128
                  : kind % 3 == 1 ? (x * 7 + y * 5 + kind) % 256 - 128
                                  : (x < 4 ? 100 : -90);
      b[i] = int16_t(value);
    }
    blocks.push_back(b);
  }
  return blocks;
}

TEST(JpegTransform, ForwardIsCloseToTheExactTransform) {
  for (const Block& samples : sample_blocks()) {
    Block coefficients = samples;
    forward_dct(coefficients.data());
    for (int i = 0; i < 64; ++i)
      EXPECT_NEAR(coefficients[i], exact_forward(samples, i % 8, i / 8), 1.5) << i;
  }
  Block flat;
  flat.fill(100);
  forward_dct(flat.data());
  EXPECT_EQ(flat[0], 800);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(flat[i], 0);
  flat.fill(-128);
  forward_dct(flat.data());
  EXPECT_EQ(flat[0], -1023);  // limited
}

TEST(JpegTransform, InverseIsCloseToTheExactInverse) {
  for (const Block& samples : sample_blocks()) {
    Block coefficients = samples;
    forward_dct(coefficients.data());
    Block back = coefficients;
    inverse_dct(back.data());
    for (int i = 0; i < 64; ++i) {
      double exact = std::clamp(exact_inverse(coefficients, i % 8, i / 8), -128.0, 127.0);
      EXPECT_NEAR(back[i], exact, 1.0) << i;
    }
  }
  struct Case {
    int16_t dc, sample;
  } cases[] = {{4, 1}, {-4, 0}, {12, 2}, {8 * 50, 50}, {-8 * 200, -128}};
  for (const Case& c : cases) {
    Block block{};
    block[0] = c.dc;
    inverse_dct(block.data());
    for (int16_t s : block) EXPECT_EQ(s, c.sample) << c.dc;
  }
}

// The eight-lane transforms and the flat-block shortcut give exactly the
// scalar results, also for coefficients no encoder makes.
TEST(JpegTransform, FastFormsMatchTheScalarOnes) {
  std::mt19937 random(11);
  int16_t quantisers[64];
  for (int16_t& q : quantisers) q = int16_t(1 + random() % 255);
  for (int round = 0; round < 2000; ++round) {
    Block samples;
    for (int16_t& s : samples) s = int16_t(int(random() % 256) - 128);
    Block fast = samples, scalar = samples;
    forward_dct(fast.data());
    forward_dct_scalar(scalar.data());
    ASSERT_EQ(fast, scalar) << round;

    Block coefficients{};
    int spread = round % 4 == 0 ? 1 : round % 4 == 1 ? 8 : 64;  // DC only, a few, all
    for (int i = 0; i < spread; ++i)
      coefficients[i] = int16_t(round % 2 ? int(random() % 65536) - 32768 : int(random() % 64) - 32);
    uint8_t a[8 * 10], b[8 * 10];
    jpeg_idct_to_bytes(coefficients.data(), quantisers, a, 10);
    jpeg_idct_to_bytes_scalar(coefficients.data(), quantisers, b, 10);
    for (int row = 0; row < 8; ++row) ASSERT_EQ(0, std::memcmp(a + row * 10, b + row * 10, 8)) << round;
  }
}

// The encoder's transform of a row of blocks in place gives, block for
// block, the scalar transform and the division, with quantisers that have
// a reciprocal and with tables that send a block down the dividing path.
TEST(JpegTransform, RowTransformMatchesTheScalarSteps) {
  std::mt19937 random(5);
  const int blocks = 5, stride = blocks * 8 + 3;
  for (int round = 0; round < 200; ++round) {
    int16_t quantisers[64];
    for (int16_t& q : quantisers) q = int16_t(1 + random() % (round % 3 == 0 ? 2 : 255));
    if (round % 5 == 4) quantisers[random() % 64] = int16_t(256 + random() % 1000);
    JpegReciprocals reciprocals;
    jpeg_quantiser_reciprocals(quantisers, &reciprocals);
    EXPECT_EQ(reciprocals.usable, round % 5 != 4);
    std::vector<int16_t> row(size_t(stride) * 8);
    std::vector<Block> expected;
    for (int b = 0; b < blocks; ++b) {
      Block samples = b == 1 ? Block{} : sample_blocks()[size_t(round + 37 * b) % 300];
      if (b == 2) samples.fill(-128);
      for (int i = 0; i < 64; ++i) row[size_t(i / 8 * stride + b * 8 + i % 8)] = samples[i];
      forward_dct_scalar(samples.data());
      quantize_block(quantisers, samples.data());
      expected.push_back(samples);
    }
    jpeg_forward_dct_row(row.data(), stride, blocks, quantisers, &reciprocals);
    for (int b = 0; b < blocks; ++b) {
      Block got;
      for (int i = 0; i < 64; ++i) got[i] = row[size_t(i / 8 * stride + b * 8 + i % 8)];
      ASSERT_EQ(got, expected[size_t(b)]) << round << " " << b;
    }
  }
}

TEST(JpegTransform, QuantisationRoundsHalfAwayFromZero) {
  int16_t q16[64];
  std::fill(q16, q16 + 64, int16_t(16));
  int16_t block[64] = {8, -8, 7, -7, 24, -24, 0};
  quantize_block(q16, block);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], -1);
  EXPECT_EQ(block[2], 0);
  EXPECT_EQ(block[3], 0);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[5], -2);
  // The multiplying form agrees with the division for every coefficient
  // the transform gives and every quantiser, each lane with its own.
  for (int q = 1; q <= 300; ++q) {
    int16_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = int16_t(q + i < 300 ? q + i : q);
    JpegReciprocals reciprocals;
    jpeg_quantiser_reciprocals(table, &reciprocals);
    for (int c = -1023; c <= 1023; ++c) {
      int16_t a[64], b[64];
      for (int i = 0; i < 64; ++i) a[i] = b[i] = int16_t(i % 2 ? c : -c);
      quantize_block(table, a);
      jpeg_quantize_fast(table, &reciprocals, b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << q << " " << c;
    }
  }
}

}  // namespace

namespace {

// Rows convert sixteen and eight pixels at a time and the rest pixel by
// pixel, the last pixel and row repeating to the MCU's edge: a row whose
// last pixel (a band whose last row) repeats the one before must come out
// the same both ways, in every sampling and input kind.
TEST(JpegTransform, McuRowsConvertAlikeToTheirEdges) {
  struct Case {
    const char* name;
    int components, paletted, h0, v0, h1, v1;
  } cases[] = {{"rgb 1x1", 3, 0, 1, 1, 1, 1}, {"rgb 2x1", 3, 0, 2, 1, 1, 1},
               {"rgb 2x2", 3, 0, 2, 2, 1, 1}, {"rgb 4x2", 3, 0, 4, 2, 1, 1},
               {"rgb 3x1", 3, 0, 3, 1, 1, 1}, {"rgb 1x2 chroma", 3, 0, 1, 2, 1, 1},
               {"palette 2x1", 3, 1, 2, 1, 1, 1}, {"grey", 1, 0, 1, 1, 1, 1},
               {"cmyk 2x2", 4, 0, 2, 2, 1, 1}};
  std::mt19937 random(5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Widths whose last pixel does not start an MCU of its own.
    for (int width : {11, 21, 43, 45}) {
      JpegEncoder* e = jpeg_new_encoder();
      ASSERT_NE(e, nullptr);
      e->componentCount = k.components;
      e->paletted = k.paletted;
      e->scanCount = 1;
      e->h[0] = k.h0, e->v[0] = k.v0;
      for (int c = 1; c < 4; ++c) e->h[c] = k.h1, e->v[c] = k.v1;
      if (k.paletted) {
        uint8_t palette[768];
        for (uint8_t& p : palette) p = uint8_t(random());
        jpeg_palette_to_ycc(palette, 256, e);
      }
      ASSERT_TRUE(jpeg_setup_encoder_blocks(e, width));
      const int bpp = k.paletted || k.components == 1 ? 1 : k.components;
      const int h = e->mcuHeight, stride = width * bpp;
      std::vector<uint8_t> pixels(size_t(stride) * h);
      for (uint8_t& p : pixels) p = uint8_t(random());
      for (int y = 0; y < h; ++y)  // the last pixel repeats the one before
        std::memcpy(&pixels[size_t(y * stride + (width - 1) * bpp)],
                    &pixels[size_t(y * stride + (width - 2) * bpp)], size_t(bpp));
      std::memcpy(&pixels[size_t((h - 1) * stride)], &pixels[size_t((h - 2) * stride)], size_t(stride));
      auto planes = [&](int columns, int rows) {
        for (int c = 0; c < e->componentCount; ++c)
          std::fill(e->planes[c], e->planes[c] + int64_t(e->planeWidth[c]) * 8 * e->v[c], int16_t(0x5555));
        jpeg_convert_mcu_row(pixels.data(), stride, columns, rows, e);
        std::vector<int16_t> all;
        for (int c = 0; c < e->componentCount; ++c)
          all.insert(all.end(), e->planes[c], e->planes[c] + int64_t(e->planeWidth[c]) * 8 * e->v[c]);
        return all;
      };
      auto whole = planes(width, h);
      EXPECT_EQ(whole, planes(width - 1, h)) << width;
      EXPECT_EQ(whole, planes(width, h - 1)) << width;
      jpeg_finish_encoder(e);
    }
  }
}

// Rows convert sixteen, then eight pixels at a time and the rest one by
// one: the same row started one or nine pixels later puts every pixel
// through another step or lane, and must give the same samples.
TEST(JpegTransform, EveryStepOfTheRowConversionAgrees) {
  constexpr int kWidth = 47;  // 16 + 16 + 8 + 7
  JpegEncoder* e = jpeg_new_encoder();
  ASSERT_NE(e, nullptr);
  e->componentCount = 3;
  e->scanCount = 1;
  for (int c = 0; c < 4; ++c) e->h[c] = e->v[c] = 1;
  ASSERT_TRUE(jpeg_setup_encoder_blocks(e, kWidth));
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(size_t(kWidth) * 3 * 8);
  for (uint8_t& p : pixels) p = uint8_t(random());
  auto convert = [&](int skip) {
    jpeg_convert_mcu_row(pixels.data() + skip * 3, kWidth * 3, kWidth - skip, 8, e);
    std::vector<int16_t> row;
    for (int c = 0; c < 3; ++c) row.insert(row.end(), e->planes[c], e->planes[c] + kWidth - skip);
    return row;
  };
  const std::vector<int16_t> whole = convert(0);
  for (int skip : {1, 9}) {
    const std::vector<int16_t> later = convert(skip);
    for (int c = 0; c < 3; ++c)
      for (int x = skip; x < kWidth; ++x)
        EXPECT_EQ(later[size_t(c * (kWidth - skip) + x - skip)], whole[size_t(c * kWidth + x)])
            << "component " << c << ", pixel " << x << ", skip " << skip;
  }
  jpeg_finish_encoder(e);
}

// The row conversion of the decoder gives the tables' pixels for every
// chroma pair, at full and half chroma width, with rows whose ends fall
// inside and outside the sixteen-pixel steps.
TEST(JpegTransform, RowColourConversionMatchesTheTables) {
  JpegColourTables tables;
  jpeg_build_colour_tables(&tables);
  std::mt19937 random(3);
  for (int rep = 1; rep <= 2; ++rep) {
    for (int width : {1, 15, 16, 17, 512, 1021}) {
      const size_t n = size_t(width);
      std::vector<uint8_t> y(n), cb(n), cr(n), fast(n * 3), reference(n * 3);
      for (int pass = 0; pass < (width == 512 ? 256 : 8); ++pass) {
        for (int x = 0; x < width; ++x) {
          y[size_t(x)] = uint8_t(pass % 4 == 0 ? 0 : pass % 4 == 1 ? 255 : random());
          // Width 512 at full chroma width walks every cb/cr pair.
          cb[size_t(x)] = uint8_t(width == 512 ? x / 2 + (rep == 1 ? 0 : pass) : random());
          cr[size_t(x)] = uint8_t(width == 512 ? pass : random());
        }
        jpeg_ycc_row_to_rgb(&tables, y.data(), cb.data(), cr.data(), fast.data(), width, rep);
        jpeg_ycc_row_to_rgb_tables(&tables, y.data(), cb.data(), cr.data(), reference.data(), width, rep);
        ASSERT_EQ(fast, reference) << "rep " << rep << " width " << width << " pass " << pass;
      }
    }
  }
}

}  // namespace
