// Lumena CEL: no outside tool reads it, so the depth the file size gives,
// the pixel forms and the row order are checked on hand-built files and
// golden bytes, and alpha through a write and a read with -I.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/lumena.h"
#include "legacy_test_support.h"

using namespace legacy_test;

namespace {

class Lumena : public ::testing::Test {
 protected:
  // The pending message outlives a test, so it is cleared first and a failure left by one test
  // can't be taken for a failure of the next.
  void SetUp() override { clear_pending_message(); }
  std::string path(const std::string& name) const { return dir.file(name); }
  ScratchDir dir;
};

// The header is only four bytes, width then height, and holds no depth. A 16-bit file is therefore
// 4 + 2 * width * height bytes long and a 32-bit one 4 + 4 * width * height.
Bytes cel(uint32_t width, uint32_t height, const Bytes& pixels) { return le16(width) + le16(height) + pixels; }

TEST_F(Lumena, TheFileSizeDecidesTheDepth) {
  struct Case {
    const char* what;
    uint32_t width, height;
    size_t size;
    bool identified;
    int32_t colours;  // 0: refused when opened by force
  };
  // 100 x 50 is 5000 pixels, so the exact sizes are 10004 and 20004; 99 bytes more still pass and
  // 110 do not. At 5 x 8 the exact sizes, 84 and 164, lie only 80 apart, so a file of 164 bytes
  // also fits 16 bits with a tail of 80 and must still be taken as 32-bit. The width of 32000
  // separates the two entry points: identification refuses it, while a forced open reads it.
  const Case cases[] = {
      {"100 x 50, 32-bit", 100, 50, 20004, true, -24},
      {"100 x 50, 16-bit", 100, 50, 10004, true, -15},
      {"100 x 50, 16-bit and 99 bytes more", 100, 50, 10103, true, -15},
      {"100 x 50, 32-bit and 99 bytes more", 100, 50, 20103, true, -24},
      {"100 x 50 and 110 bytes more", 100, 50, 20114, false, 0},
      {"100 x 50, cut inside the 32-bit pixels", 100, 50, 15000, false, 0},
      {"5 x 8, 16-bit: within 80 of the 32-bit size", 5, 8, 84, true, -15},
      {"5 x 8, 16-bit and 6 bytes more", 5, 8, 90, true, -15},
      {"5 x 8, 32-bit", 5, 8, 164, true, -24},
      {"5 x 8, 32-bit and 6 bytes more", 5, 8, 170, true, -24},
      {"wider than 31999", 32000, 1, 64004, false, -15},
      {"width 0", 0, 1, 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = cel(c.width, c.height, {});
    // Only the length matters here, so the pixels and the extra bytes are zeros; for the sizes
    // below the 32-bit one this also cuts the file.
    file.resize(c.size, 0);
    write_file(path("s.cel"), file);
    EXPECT_EQ(lumena_identify(path("s.cel").c_str()), c.identified);
    const Image d = read_image(lumenaModule, path("s.cel"));
    if (c.colours == 0) {
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(d.message, "Error reading Lumena CEL file.\n");
      continue;
    }
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    // The 32-bit form reports alpha although read_image passes an alphaOption of 0 here.
    EXPECT_EQ(d.hasAlpha, c.colours == -24 ? 1 : 0);
    EXPECT_EQ(d.interlaced, 1);
  }
}

TEST_F(Lumena, SixteenBitPixelsWidenEachFiveBitComponent) {
  // Little-endian words with red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. In 0x0421
  // each component is 1 of 31, which widens to 8 of 255, while 31 must reach 255 exactly.
  const Bytes pixels = {0xFF, 0x7F, 0x21, 0x04, 0x00, 0x7C, 0x1F, 0x80, 0xE0, 0x03};
  write_file(path("p.cel"), cel(5, 1, pixels));
  const Image d = read_image(lumenaModule, path("p.cel"));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{255, 255, 255, 8, 8, 8, 255, 0, 0, 0, 0, 255, 0, 255, 0}))
      << "0x7FFF white, 0x0421 grey 8, red, blue with bit 15 ignored, green";
}

TEST_F(Lumena, WritesSixteenBitPixelsFromRgbWhenFifteenBitsAreAsked) {
  WriteRequest request{2, 1, -15, {}, {255, 128, 7, 8, 16, 255}, {}, 0};
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(lumenaModule, path("w.cel"), request, &sendRgb), 1);
  // The writer drops the low three bits: 255, 128, 7 become 31, 16, 0, which pack to 0x7E00, and
  // 8, 16, 255 become 1, 2, 31, which pack to 0x045F.
  EXPECT_EQ(read_file(path("w.cel")), (Bytes{2, 0, 1, 0, 0x00, 0x7E, 0x5F, 0x04}));
}

TEST_F(Lumena, ThirtyTwoBitPixelsCarryAlphaOnlyWithI) {
  const Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  const Bytes alpha = {1, 2, 3, 4};
  for (const int32_t withI : {1, 0}) {
    SCOPED_TRACE(withI ? "with -I" : "without -I");
    WriteRequest request{1, 4, -24, {}, rgb, alpha, withI};
    ASSERT_EQ(write_all(lumenaModule, path("a.cel"), request), 1);
    // The fourth byte of a pixel is there in both cases and is 0 without -I, so the option never
    // changes the file size from which the depth is read.
    const uint8_t a0 = withI ? 1 : 0, a1 = withI ? 2 : 0, a2 = withI ? 3 : 0, a3 = withI ? 4 : 0;
    EXPECT_EQ(read_file(path("a.cel")), (Bytes{1, 0, 4, 0, 10, 20, 30, a0, 40, 50, 60, a1, 70, 80, 90, a2, 100, 110,
                                                120, a3}));
  }
  // The first row of the file is the bottom row.
  WriteRequest request{1, 4, -24, {}, rgb, alpha, 1};
  ASSERT_EQ(write_all(lumenaModule, path("a.cel"), request), 1);
  const Image with = read_image(lumenaModule, path("a.cel"), 1);
  ASSERT_EQ(with.result, 1) << with.message;
  // The writer stores rows in the order it is given them, and the reader places file row 0 at
  // position 3. The pixels and alpha below therefore come back in the opposite order.
  EXPECT_EQ(with.positions, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(with.pixels, (Bytes{100, 110, 120, 70, 80, 90, 40, 50, 60, 10, 20, 30}));
  EXPECT_EQ(with.alpha, (Bytes{4, 3, 2, 1}));
  const Image without = read_image(lumenaModule, path("a.cel"), 0);
  ASSERT_EQ(without.result, 1) << without.message;
  EXPECT_EQ(without.hasAlpha, 1);
  EXPECT_EQ(without.alpha, Bytes(4, 0xA5)) << "alpha delivered without -I";
  EXPECT_EQ(without.pixels, with.pixels);
}

TEST_F(Lumena, TheProgramWritesFifteenBitsForSixteenAndKeepsAlphaWithI) {
  ProgramRun korvos2(dir);
  std::string picture = "P6\n6 4\n255\n";
  // The largest i is 23, so the components stay within 71 to 255 or below and no value wraps.
  for (int i = 0; i < 24; ++i) picture += {char(i * 10), char(255 - i * 8), char(i * 3 + 40)};
  write_text(path("in.ppm"), picture);
  ASSERT_EQ(korvos2("-o -16 --L in.ppm s.cel").status, 0);
  EXPECT_EQ(read_file(path("s.cel")).size(), 6u * 4 * 2 + 4);
  ASSERT_EQ(korvos2("-o --L in.ppm t.cel").status, 0);
  ASSERT_EQ(korvos2("-o -= 62 -k t.cel back.ppm").status, 0);
  EXPECT_EQ(read_text(path("back.ppm")), picture);

  // t.cel was written without -I, so its alpha bytes are 0. Reading and writing them with -I must
  // give the same file, not opaque pixels.
  ASSERT_EQ(korvos2("-o -I -= 62 --L t.cel again.cel").status, 0);
  EXPECT_EQ(read_file(path("again.cel")), read_file(path("t.cel"))) << "alpha 0 read back and written again";
  const ProgramRun::Outcome cut = [&] {
    Bytes file = read_file(path("t.cel"));
    // For 6 x 4 pixels the 16-bit form needs 52 bytes and the 32-bit form 100, so 40 bytes fit
    // neither depth.
    file.resize(40);  // short of the 16-bit pixels too
    write_file(path("cut.cel"), file);
    return korvos2("-o -= 62 -k cut.cel cut.ppm");
  }();
  EXPECT_EQ(cut.status, 255);
  EXPECT_NE(cut.errors.find("Error reading Lumena CEL file."), std::string::npos) << cut.errors;
  EXPECT_FALSE(std::filesystem::exists(path("cut.ppm")));
  // Checked last, so it covers the failed run as well as the good ones.
  EXPECT_EQ(korvos2.leftovers(), "");
}

}  // namespace
