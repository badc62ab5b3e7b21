// The 4Base and 16Base sizes: ImageMagick's Base-only file with residual
// areas generated at test time (ImageMagick writes none).  Zero residuals
// give Base interpolated, residuals of chosen codes move the samples they
// belong to and no others, and damaged tables or data are read errors.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "cli_test_support.h"
#include "photocd_test_support.h"

using namespace photocd_test;

namespace {

class PhotoCdResiduals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<ScratchDir>();
    if (!have_tool(kImageMagick)) return;
    run(std::string(kImageMagick) + " -size 768x512 xc:'rgb(128,110,140)' -seed 5 -attenuate 0.6 +noise Random " +
        "-blur 0x3 PCD:" + dir->file("base.pcd"));
    baseFile = read_file(dir->file("base.pcd"));
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override {
    REQUIRE_TOOLS(kImageMagick);
    ASSERT_EQ(baseFile.size(), 788480u);
  }

  // ImageMagick's file with its Base picture painted flat.
  static Bytes flat(uint8_t y, uint8_t c1 = 156, uint8_t c2 = 137) {
    Bytes file = baseFile;
    paint_flat_base(file, y, c1, c2);
    return file;
  }
  // The picture at -Z `z` of `base` with the residual areas of `r`.
  static Picture read(const Residuals& r, int z, bool grey = false, const Bytes& base = baseFile) {
    write_file(dir->file("r.pcd"), with_residuals(base, r));
    return read_pcd(dir->file("r.pcd"), z, grey);
  }

  static std::unique_ptr<ScratchDir> dir;
  static Bytes baseFile;
};

std::unique_ptr<ScratchDir> PhotoCdResiduals::dir;
Bytes PhotoCdResiduals::baseFile;

Residuals four_base_only() {
  Residuals r;
  r.attribute = 0x04;
  r.sixteenBase = false;
  return r;
}

bool same_pixel(const Picture& a, int ra, int ca, const Picture& b, int rb, int cb) {
  return std::equal(a.at(ra, ca), a.at(ra, ca) + a.channels(), b.at(rb, cb));
}

// Every `factor`-th sample of the larger size is Base's own; the samples
// between lie within the range of the four Base samples around them.
void expect_interpolation_of(const Picture& base, const Picture& large, int factor) {
  ASSERT_TRUE(base.ok && large.ok) << base.error << large.error;
  ASSERT_EQ(large.width, base.width * factor);
  ASSERT_EQ(large.height, base.height * factor);
  int misplaced = 0, outside = 0;
  for (int j = 0; j < base.height; ++j) {
    for (int k = 0; k < base.width; ++k) {
      misplaced += !same_pixel(large, factor * j, factor * k, base, j, k);
      if (j + 1 == base.height || k + 1 == base.width || base.channels() != 1) continue;
      const int corners[4] = {*base.at(j, k), *base.at(j, k + 1), *base.at(j + 1, k), *base.at(j + 1, k + 1)};
      const auto [low, high] = std::minmax_element(corners, corners + 4);
      for (int t = 0; t < factor; ++t) {
        for (int u = 0; u < factor; ++u) {
          const int v = *large.at(factor * j + t, factor * k + u);
          outside += v < *low || v > *high;
        }
      }
    }
  }
  EXPECT_EQ(misplaced, 0);
  EXPECT_EQ(outside, 0);
}

TEST_F(PhotoCdResiduals, ZeroResidualsGiveBaseInterpolated) {
  write_file(dir->file("base.pcd"), baseFile);
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    const Picture base = read_pcd(dir->file("base.pcd"), 4, grey);
    expect_interpolation_of(base, read(four_base_only(), 5, grey), 2);
    expect_interpolation_of(base, read(Residuals{}, 9, grey), 4);
  }
}

// Chroma rows alternating between far apart values: every enlarged row
// between two Base chroma rows lies a step further from the first.
TEST_F(PhotoCdResiduals, ChromaRowsStepEvenlyBetweenBaseRows) {
  Bytes striped = baseFile;
  paint_base(striped, [](Plane plane, int row, int) -> uint8_t {
    return plane == Luma ? 128 : plane == C1 ? 156 : row % 2 == 0 ? 60 : 220;
  });
  for (int z : {5, 6}) {
    const Picture p = read(Residuals{}, z, false, striped);
    ASSERT_TRUE(p.ok) << p.error;
    const int rowsPerBase = z == 5 ? 4 : 8;  // chroma rows are half the luma rows
    for (int j = 0; j + 1 < 256; ++j) {
      for (int m = 0; m < rowsPerBase; ++m) {
        const int g0 = p.at(rowsPerBase * j + m, 700)[1], g1 = p.at(rowsPerBase * j + m + 1, 700)[1];
        ASSERT_TRUE(j % 2 == 0 ? g1 < g0 : g1 > g0) << "-Z " << z << " row " << rowsPerBase * j + m;
      }
    }
  }
}

// Residuals of one value everywhere act as a Base picture raised by their
// sum: 5 (4Base) + 3 (16Base luma); C1 7 and 64/64; C2 -9 and -64/64.
TEST_F(PhotoCdResiduals, ConstantResidualsRaiseEverySampleByTheirSum) {
  Residuals raised;
  raised.table4 = {{1, 1, 5}};
  raised.luma16 = {{1, 1, 3}};
  raised.chroma1 = {{1, 1, 7, 64}};
  raised.chroma2 = {{1, 1, -9, -64}};
  const Picture p16 = read(raised, 6, false, flat(100));
  const Picture p4 = read(raised, 5, false, flat(100));
  const Picture q16 = read(Residuals{}, 6, false, flat(108, 164, 127));
  const Picture q4 = read(Residuals{}, 5, false, flat(105));
  ASSERT_TRUE(p16.ok && p4.ok && q16.ok && q4.ok) << p16.error << p4.error;
  EXPECT_TRUE(p16.pixels == q16.pixels);
  EXPECT_TRUE(p4.pixels == q4.pixels);
}

// Grey values of the left (Base columns below 384) and right halves after
// a 4Base and a 16Base luma residual of each half's own code.
TEST_F(PhotoCdResiduals, GoldenGreyValuesOfLumaResiduals) {
  struct Case {
    const char* what;
    uint8_t left, right;  // Base luma
    Code fourBase[2], luma16[2];
    int greyLeft, greyRight;
  };
  const Case kCases[] = {
      // 12800 + 6400 stops at 16383, then - 6400; 1280 - 6400 stops at 0, then + 6400.
      {"clamped at 16383 and 0", 200, 20, {{1, 1, 100}, {2, 1, -100}}, {{1, 1, -100}, {2, 1, 100}}, 219, 140},
      // Fine bytes -22 and 126 add -6 and 32 (a quarter, rounded away from 0).
      {"fine bytes", 128, 126, {{1, 1, 0}, {2, 1, 0}}, {{1, 1, 0, -22}, {2, 1, 0, 126}}, 179, 178},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes halves = baseFile;
    paint_base(halves, [&](Plane plane, int, int x) -> uint8_t {
      return plane == Luma ? (x < 384 ? c.left : c.right) : plane == C1 ? 156 : 137;
    });
    Residuals r;
    r.table4 = {c.fourBase[0], c.fourBase[1]};
    r.luma16 = {c.luma16[0], c.luma16[1]};
    r.code4 = [](int, int n) { return n < 768 ? 0 : 1; };
    r.codeLuma16 = [](int, int n) { return n < 1536 ? 0 : 1; };
    const Picture p = read(r, 6, true, halves);
    ASSERT_TRUE(p.ok) << p.error;
    for (int row : {0, 1, 2, 3, 1000, 2046, 2047}) {
      EXPECT_EQ(*p.at(row, 100), c.greyLeft) << row;
      EXPECT_EQ(*p.at(row, 3000), c.greyRight) << row;
    }
  }
}

// "0", "1111111111111110" and "1111111111111111" by turns, row by row.
TEST_F(PhotoCdResiduals, CodesOfOneAndSixteenBits) {
  Residuals r = four_base_only();
  r.table4 = {{1, 0, 10}, {16, 0xFFFE, -10}, {16, 0xFFFF, 20}};
  r.code4 = [](int row, int) { return row % 3; };
  const Picture p = read(r, 5, true, flat(100));
  ASSERT_TRUE(p.ok) << p.error;
  const Picture expected[3] = {read(four_base_only(), 5, true, flat(110)), read(four_base_only(), 5, true, flat(90)),
                               read(four_base_only(), 5, true, flat(120))};
  for (int row = 0; row < p.height; ++row) {
    ASSERT_TRUE(std::equal(p.at(row, 0), p.at(row, 0) + p.width, expected[row % 3].at(row, 0))) << row;
  }
}

std::set<int> rows_changed(const Picture& a, const Picture& b, int channel) {
  std::set<int> rows;
  for (int row = 0; row < a.height; ++row) {
    if (a.at(row, 1000)[channel] != b.at(row, 1000)[channel]) rows.insert(row);
  }
  return rows;
}

Residuals marking(const std::set<int>& rows4, const std::set<int>& rows16) {
  Residuals r;
  r.table4 = r.luma16 = {{1, 1, 0}, {2, 1, 20}};
  r.code4 = [rows4](int row, int) { return int(rows4.count(row)); };
  r.codeLuma16 = [rows16](int row, int) { return int(rows16.count(row)); };
  return r;
}

// A 4Base residual row i belongs to 16Base row 2i and shares rows 2i - 1
// and 2i + 1; a 16Base row's residual to that row alone.
TEST_F(PhotoCdResiduals, LumaResidualRowsArriveInRowOrder) {
  const Bytes base = flat(100);
  const Picture plain = read(Residuals{}, 6, true, base);
  ASSERT_TRUE(plain.ok) << plain.error;
  struct Case {
    std::set<int> rows4, rows16, changed;
  };
  const Case kCases[] = {
      {{0, 3, 100, 501, 1023}, {50, 1500}, {0, 1, 5, 6, 7, 50, 199, 200, 201, 1001, 1002, 1003, 1500, 2045, 2046, 2047}},
      {{1, 6, 1022}, {}, {1, 2, 3, 11, 12, 13, 2043, 2044, 2045}},
      {{2, 9, 1020}, {0, 2047}, {0, 3, 4, 5, 17, 18, 19, 2039, 2040, 2041, 2047}},
  };
  for (const Case& c : kCases) {
    const Picture p = read(marking(c.rows4, c.rows16), 6, true, base);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(rows_changed(plain, p, 0), c.changed);
  }
}

// C1 and C2 rows alternate; chroma row c belongs to output row 2c and
// shares rows 2c - 1 and 2c + 1.  C1 moves blue, C2 red.
TEST_F(PhotoCdResiduals, ChromaResidualRowsAlternateInRowOrder) {
  const Bytes base = flat(100);
  const Picture plain = read(Residuals{}, 6, false, base);
  Residuals r;
  r.chroma1 = r.chroma2 = {{1, 1, 0}, {2, 1, 20}};
  r.codeC1 = [](int row, int) { return row == 0 || row == 300 || row == 1023; };
  r.codeC2 = [](int row, int) { return row == 1 || row == 600 || row == 1022; };
  const Picture p = read(r, 6, false, base);
  ASSERT_TRUE(plain.ok && p.ok) << plain.error << p.error;
  EXPECT_EQ(rows_changed(plain, p, 2), (std::set<int>{0, 1, 599, 600, 601, 2045, 2046, 2047}));
  EXPECT_EQ(rows_changed(plain, p, 0), (std::set<int>{1, 2, 3, 1199, 1200, 1201, 2043, 2044, 2045}));
}

TEST_F(PhotoCdResiduals, ChromaSyncMayStartInsideAByte) {
  Residuals r;
  r.chroma1 = {{1, 1, 0}, {2, 1, 15}};
  r.chroma2 = {{1, 1, 0}, {2, 1, -15}};
  r.codeC1 = [](int row, int n) { return (row + n) % 3 == 0; };
  r.codeC2 = [](int row, int n) { return (7 * row + n) % 5 == 0; };
  const Picture aligned = read(r, 6);
  ASSERT_TRUE(aligned.ok) << aligned.error;
  EXPECT_FALSE(aligned.pixels == read(Residuals{}, 6).pixels);
  for (int lead : {3, 13}) {
    r.chromaLeadBits = lead;
    const Picture p = read(r, 6);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.pixels == aligned.pixels) << lead << " bits before the sync";
  }
}

TEST_F(PhotoCdResiduals, GreySixteenBaseReadsNoChromaTablesOrData) {
  Residuals broken;
  broken.chromaLengthByte = 16;
  broken.chromaSync = false;
  const Picture grey = read(broken, 6, true);
  ASSERT_TRUE(grey.ok) << grey.error;
  EXPECT_EQ(grey.colours, 256);
  EXPECT_TRUE(grey.pixels == read(Residuals{}, 6, true).pixels);
  EXPECT_FALSE(read(broken, 6).ok);
}

TEST_F(PhotoCdResiduals, DamagedTablesAndDataAreReadErrors) {
  struct Case {
    const char* what;
    std::function<void(Residuals&)> change;
    std::function<void(Bytes&)> damage;
    int z;
    bool grey;
  };
  const auto none = [](Bytes&) {};
  const auto sector_s = [](const Bytes& f) { return (int64_t(f[4611]) << 8 | f[4612]) * kSector; };
  const Case kCases[] = {
      {"a code off the tree in row 500",
       [](Residuals& r) {
         r.written4 = {{1, 1, 0}, {1, 0, 0}};
         r.code4 = [](int row, int n) { return row == 500 && n == 7 ? 1 : 0; };
       },
       none, 5, false},
      {"a code of 17 bits", [](Residuals& r) { r.lengthByte4 = 16; }, none, 5, true},
      {"a chroma code of 17 bits", [](Residuals& r) { r.chromaLengthByte = 16; }, none, 6, false},
      {"the same code twice", [](Residuals& r) { r.table4 = {{1, 1, 0}, {1, 1, 5}}; }, none, 5, true},
      {"a code through a shorter one", [](Residuals& r) { r.table4 = {{1, 1, 0}, {2, 3, 5}}; }, none, 5, true},
      {"a code ending inside longer ones", [](Residuals& r) { r.table4 = {{2, 3, 0}, {1, 1, 5}}; }, none, 5, true},
      {"no chroma sync", [](Residuals& r) { r.chromaSync = false; }, none, 6, false},
      {"chroma data a row short", [](Residuals& r) { r.chromaRows = 1023; }, none, 6, false},
      {"16Base luma data a row short", [](Residuals& r) { r.lumaRows16 = 2047; }, none, 6, true},
      {"4Base data a row short at the end of the file", [](Residuals& r) { r = four_base_only(); r.rows4 = 1023; },
       none, 5, true},
      {"the file ends before the 4Base table", [](Residuals&) {}, [](Bytes& f) { f.resize(388 * kSector); }, 5,
       true},
      {"the file ends inside the 16Base tables", [](Residuals&) {},
       [&](Bytes& f) { f.resize(size_t(sector_s(f) + 12 * kSector + 3)); }, 6, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Residuals r;
    c.change(r);
    Bytes file = with_residuals(baseFile, r);
    c.damage(file);
    write_file(dir->file("bad.pcd"), file);
    const Picture p = read_pcd(dir->file("bad.pcd"), c.z, c.grey);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "Error reading PhotoCD file.\n");
  }
}

// Through the program: the message, status 255 and no output, also when the
// damage lies rows into the picture.
TEST_F(PhotoCdResiduals, ProgramStopsCleanlyOnBadResiduals) {
  Residuals r = four_base_only();
  r.written4 = {{1, 1, 0}, {1, 0, 0}};
  r.code4 = [](int row, int) { return row == 700 ? 1 : 0; };
  write_file(dir->file("bad.pcd"), with_residuals(baseFile, r));
  Bytes truncated = with_residuals(baseFile, four_base_only());
  truncated.resize(truncated.size() - 5000);
  write_file(dir->file("short.pcd"), truncated);
  for (const char* input : {"bad.pcd", "short.pcd"}) {
    const cli_test::Outcome run = cli_test::run_program(*dir, dir->path(), std::string("-Q -o -Z 5 -k ") + input + " out.ppm");
    EXPECT_EQ(run.status, 255) << input;
    EXPECT_TRUE(cli_test::contains(run.err, "Error reading PhotoCD file.")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir->file("out.ppm"))) << input;
  }
}

}  // namespace
