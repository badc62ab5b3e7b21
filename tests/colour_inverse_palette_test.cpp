// The RGB-to-index table against a brute-force weighted nearest search, its
// candidate rules, the uniform cube and the cache file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "colour_test_support.h"
#include "inverse_palette.h"
#include "pending.h"
#include "settings.h"

namespace {

// The table that maps each 15-bit colour cell to a palette index is built and compared with a
// plain search over the palette. The result sits in the global backwardTable: a fill creates it,
// one or more builds compute it, and a free drops it. The cache tests add two global switches and
// a file in the current directory, which decide whether a build computes the table, loads it or
// saves it. The weights are the squares of 30, 59 and 11.
constexpr int kWeights[3] = {900, 3481, 121};

int64_t cost_to(const uint8_t* entry, int cell) {
  // Each 5-bit part of the cell is stretched to 0..255 in whole numbers, so 16 becomes 16 * 255 /
  // 31 = 131.
  const int level[3] = {(cell >> 10) * 255 / 31, ((cell >> 5) & 31) * 255 / 31, (cell & 31) * 255 / 31};
  int64_t sum = 0;
  for (int axis = 0; axis < 3; ++axis) sum += int64_t(level[axis] - entry[axis]) * (level[axis] - entry[axis]) * kWeights[axis];
  return sum;
}

int build(int count, const uint8_t* palette, const int32_t* flags = nullptr, int first = 0) {
  // Clearing first means that any message found afterwards comes from this build.
  clear_pending_message();
  return build_inverse_palette(count, palette, flags, 1, 1, first, kWeights[0], kWeights[1], kWeights[2]);
}

TEST(InversePalette, MatchesBruteForceNearestForRandomPalettes) {
  std::mt19937 random(12345);
  for (int count : {1, 2, 3, 17, 64, 255, 256}) {
    for (int trial = 0; trial < 2; ++trial) {
      uint8_t palette[768];
      for (uint8_t& b : palette) b = uint8_t(random());
      // The starting index is random because the finished table must not depend on what it was
      // filled with.
      ASSERT_EQ(fill_inverse_palette(int(random() % count)), 1);
      ASSERT_EQ(build(count, palette), 1);
      for (int cell = 0; cell < kInverseTableCells; ++cell) {
        int64_t best = INT64_MAX;
        for (int e = 0; e < count; ++e) best = std::min(best, cost_to(palette + 3 * e, cell));
        // The index is checked before it is used to address the palette.
        ASSERT_LT(backwardTable[cell], count);
        // Costs are compared, not indexes, since two entries can be equally near and either one is
        // then right.
        ASSERT_EQ(cost_to(palette + 3 * backwardTable[cell], cell), best) << "count " << count << " cell " << cell;
      }
    }
  }
  free_inverse_palette();
}

TEST(InversePalette, CandidateRules) {
  uint8_t palette[768] = {};
  const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  std::memcpy(palette, colours, sizeof colours);
  int32_t flags[256] = {};
  flags[3] = 1;  // blue is reserved
  ASSERT_EQ(fill_inverse_palette(0), 1);
  ASSERT_EQ(build(5, palette, flags), 1);
  bool seen[256] = {};
  for (int cell = 0; cell < kInverseTableCells; ++cell) seen[backwardTable[cell]] = true;
  EXPECT_TRUE(seen[0] && seen[1] && seen[4]);
  EXPECT_FALSE(seen[2]) << "a duplicate colour keeps the lower index";
  EXPECT_FALSE(seen[3]) << "a flagged entry is never chosen";
  // Pure blue would be nearest to entry 3, so this cell shows that the reservation outranks
  // distance.
  EXPECT_NE(backwardTable[inverse_table_cell(0, 0, 255)], 3);

  // Candidates start at `first`; entries below it are never chosen.
  ASSERT_EQ(build(5, palette, nullptr, 3), 1);
  for (int cell = 0; cell < kInverseTableCells; ++cell) ASSERT_GE(backwardTable[cell], 3);
  EXPECT_EQ(backwardTable[inverse_table_cell(0, 0, 255)], 3);

  // A count beyond the palette is bounded to its 256 entries.
  ASSERT_EQ(build(1000, palette, flags), 1);
  free_inverse_palette();
  EXPECT_EQ(backwardTable, nullptr);
}

TEST(InversePalette, OneCandidateFillsEveryCell) {
  uint8_t palette[768] = {};
  palette[3 * 7] = 90;
  ASSERT_EQ(fill_inverse_palette(0), 1);
  int32_t flags[256];
  // The other entries are black and nearer to many cells, so index 7 can fill the table only if
  // the flags are obeyed.
  for (int32_t& f : flags) f = 1;
  flags[7] = 0;
  ASSERT_EQ(build(10, palette, flags), 1);
  for (int cell = 0; cell < kInverseTableCells; ++cell) ASSERT_EQ(backwardTable[cell], 7);
  free_inverse_palette();
}

TEST(InversePalette, GreenWeighsMoreThanBlue) {
  // Cell (16, 16, 16) stands for (131, 131, 131).
  const uint8_t palette[] = {131, 131, 141, 131, 135, 131};
  // The start index is the wrong answer on purpose. Entry 0 is 10 off in blue and costs 100 * 121
  // = 12100; entry 1 is only 4 off in green but costs 16 * 3481 = 55696.
  ASSERT_EQ(fill_inverse_palette(1), 1);
  ASSERT_EQ(build(2, palette), 1);
  EXPECT_EQ(backwardTable[(16 << 10) | (16 << 5) | 16], 0);
  free_inverse_palette();
}

TEST(InversePalette, UniformCube) {
  // Blue varies fastest, then green, then red, and the offset is added. Cell (15, 31, 0) in a 2 x
  // 2 x 2 cube has levels 0, 1, 0 and so index 2. The table holds bytes: 7 x 9 x 4 with offset 10
  // ends at 261, stored as 5, while the count returned is still 262.
  struct Case {
    int r, g, b, offset, cr, cg, cb, entry;
  } cases[] = {
      {2, 2, 2, 0, 0, 0, 0, 0},     {2, 2, 2, 0, 31, 31, 31, 7},  {2, 2, 2, 0, 15, 31, 0, 2},
      {7, 9, 4, 0, 31, 31, 31, 251}, {7, 9, 4, 4, 31, 31, 31, 255}, {7, 9, 4, 10, 31, 31, 31, 5},
      {6, 8, 3, 20, 0, 0, 0, 20},
  };
  for (const Case& c : cases) {
    clear_pending_message();
    EXPECT_EQ(build_uniform_inverse_palette(c.r, c.g, c.b, c.offset), c.offset + c.r * c.g * c.b);
    EXPECT_EQ(backwardTable[(c.cr << 10) | (c.cg << 5) | c.cb], c.entry)
        << c.r << "x" << c.g << "x" << c.b << " + " << c.offset;
  }
  free_inverse_palette();
}

class InverseTableCache : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = std::filesystem::current_path();
    // The cache file has a bare name, so the working directory decides where it is read and
    // written.
    std::filesystem::current_path(dir.path());
    // Red rises and green falls by 17 per entry, which makes the 16 colours distinct.
    for (int e = 0; e < 16; ++e) palette[3 * e] = uint8_t(e * 17), palette[3 * e + 1] = uint8_t(255 - e * 17);
  }
  void TearDown() override {
    // The switches are global; left on, they would make later tests read or write a cache file.
    readInverseTableCache = writeInverseTableCache = 0;
    free_inverse_palette();
    // The old directory is restored here, before the scratch directory member is destroyed.
    std::filesystem::current_path(previous);
    clear_pending_message();
  }
  std::vector<uint8_t> computed(int count) {
    readInverseTableCache = writeInverseTableCache = 0;
    EXPECT_EQ(fill_inverse_palette(0), 1);
    EXPECT_EQ(build(count, palette), 1);
    // The table is copied because the next build writes over it.
    return std::vector<uint8_t>(backwardTable, backwardTable + kInverseTableCells);
  }
  void write_cache(const std::vector<uint8_t>& bytes) {
    std::ofstream("backward.tmp", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<uint8_t> read_with_cache(int count) {
    readInverseTableCache = 1;
    EXPECT_EQ(fill_inverse_palette(0), 1);
    EXPECT_EQ(build(count, palette), 1) << pendingText;
    readInverseTableCache = 0;
    return std::vector<uint8_t>(backwardTable, backwardTable + kInverseTableCells);
  }
  std::filesystem::path previous;
  test_support::ScratchDir dir;
  uint8_t palette[768] = {};
};

TEST_F(InverseTableCache, WrittenTableIsReadBack) {
  writeInverseTableCache = 1;
  ASSERT_EQ(fill_inverse_palette(0), 1);
  ASSERT_EQ(build(16, palette), 1);
  std::vector<uint8_t> table(backwardTable, backwardTable + kInverseTableCells);
  ASSERT_EQ(std::filesystem::file_size("backward.tmp"), uintmax_t(kInverseTableCells));
  // A cached table that fits is used as it is, even for another palette.
  std::vector<uint8_t> marked = table;
  // Cell 0 computes to entry 12 for this palette, so a 15 there can only come from the file. It is
  // also the highest index that 16 entries allow.
  marked[0] = 15;
  write_cache(marked);
  EXPECT_EQ(read_with_cache(16), marked);
}

TEST_F(InverseTableCache, UnfitCacheIsRecomputed) {
  std::vector<uint8_t> expected = computed(16);
  std::vector<uint8_t> tooShort(kInverseTableCells - 1, 0), tooLong(kInverseTableCells + 1, 0);
  std::vector<uint8_t> badIndex(kInverseTableCells, 3);
  // A single index just past the 16 entries must be enough to reject the whole file.
  badIndex[100] = 16;
  for (const auto& bytes : {tooShort, tooLong, badIndex}) {
    write_cache(bytes);
    EXPECT_EQ(read_with_cache(16), expected) << bytes.size();
  }
}

TEST_F(InverseTableCache, MissingCacheIsAnError) {
  readInverseTableCache = 1;
  ASSERT_EQ(fill_inverse_palette(0), 1);
  // An unfit file is quietly recomputed, but an absent one makes the build return 0 with a
  // message.
  EXPECT_EQ(build(16, palette), 0);
  EXPECT_STREQ(pendingText, "Can't find file backward.tmp\n");
}

}  // namespace
