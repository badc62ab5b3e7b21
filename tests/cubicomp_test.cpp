// Cubicomp PictureMaker: no outside tool reads these channel sets, so the
// header and the group coding are checked byte for byte, frame mode and
// alpha through the reader, and the companion files through the program:
// named from the last path component, missing, or unwritable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/cubicomp.h"
#include "legacy_test_support.h"
#include "module_settings.h"
#include "services.h"

using namespace legacy_test;

namespace {

// Writes Cubicomp pictures, one file for each channel, and checks them as bytes, through the
// reader and through the program. A channel file is a 128-byte header followed by groups of a flag
// byte and eight items, each a literal or a run. The fixture writes grey images under the name
// out.r8, from which the names of the other channels follow, and then looks at the files or reads
// the set back. Output type and overwriting are global settings, so they are set before each test
// and put back after it.
const char* const kChannelNames[] = {"red", "green", "blue", "alpha"};

class Cubicomp : public ::testing::Test {
 protected:
  // The channel files are companions, which an existing file refuses
  // unless -o is given: the tests write over their own.
  void SetUp() override {
    clear_pending_message();
    cubicomp_set_output_type(0, nullptr);
    // Many tests write the same out files more than once, which would be refused without this.
    overwriteOutput = 1;
  }
  void TearDown() override {
    cubicomp_set_output_type(0, nullptr);
    overwriteOutput = 0;
  }
  std::string path(const std::string& name) const { return dir.file(name); }

  // A grey image, so that the three colour files hold the same data.
  int write_grey(int32_t width, int32_t height, const Bytes& grey, const Bytes& alpha = {}, int32_t withI = 0) {
    // Each grey value is repeated three times because the request is for 24-bit RGB.
    Bytes rgb;
    for (uint8_t v : grey) rgb.insert(rgb.end(), 3, v);
    WriteRequest request{width, height, -24, {}, rgb, alpha, withI};
    return write_all(cubicompModule, path("out.r8"), request);
  }
  // Returns what follows the header, or nothing if the file is shorter than a header, so that a
  // broken file fails the comparison instead of giving iterators past its end.
  Bytes data_of(const std::string& extension) const {
    const Bytes file = read_file(path("out" + extension));
    return file.size() >= 128 ? Bytes(file.begin() + 128, file.end()) : Bytes{};
  }
  ScratchDir dir;
};

// All numbers are little-endian. The code is at offset 0, 767 at 2, the size at 12 and 14 and
// again at 20 and 22, and the alpha flag at 24; zeros fill the rest up to 128.
// BadSetsAreReadErrors patches offsets 2, 12 and 24.
Bytes header(int code, uint32_t width, uint32_t height, int alphaFlag) {
  Bytes out = le16(uint32_t(code)) + le16(767) + Bytes(8, 0) + le16(width) + le16(height) + Bytes(4, 0) + le16(width) +
              le16(height) + le16(uint32_t(alphaFlag));
  out.resize(128, 0);
  return out;
}

TEST_F(Cubicomp, EachChannelFileHasItsCodeTheSizeTwiceAndTheAlphaFlag) {
  ASSERT_EQ(write_grey(3, 2, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}, 1), 1);
  const char* const extensions[] = {".r8", ".g8", ".b8", ".a8"};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(kChannelNames[c]);
    const Bytes file = read_file(path(std::string("out") + extensions[c]));
    ASSERT_GE(file.size(), 128u);
    // The codes step by 0x10 from red to alpha: 0x0C16, 0x0C26, 0x0C36, 0x0C46.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), header(0x0C16 + 0x10 * c, 3, 2, 1));
  }
  ASSERT_EQ(write_grey(3, 2, {1, 2, 3, 4, 5, 6}), 1);
  const Bytes green = read_file(path("out.g8"));
  ASSERT_GE(green.size(), 128u);
  EXPECT_EQ(Bytes(green.begin(), green.begin() + 128), header(0x0C26, 3, 2, 0));
}

// Bit i of the flag byte, from the lowest, tells whether item i is a run (value, then count) or a
// single literal. Unused items of the last group are zero literals. Groups go on across rows, but
// runs do not.
TEST_F(Cubicomp, GroupsOfAFlagByteAndEightItems) {
  Bytes thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(uint8_t(i));
  Bytes alternating;
  for (int i = 0; i < 4; ++i) alternating.push_back(uint8_t(i % 2 + 1));
  struct Case {
    const char* what;
    int32_t width, height;
    Bytes grey, data;
  };
  // For 600 equal pixels the flag 0x07 marks three runs, since a count fits one byte: 255 + 255 +
  // 90. Five zero literals complete the group, which makes 1 + 6 + 5 = 12 bytes.
  const Case cases[] = {
      {"30 literals: three groups, then 6 items and 2 without meaning", 3, 10, thirty,
       Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7} + Bytes{0, 8, 9, 10, 11, 12, 13, 14, 15} +
           Bytes{0, 16, 17, 18, 19, 20, 21, 22, 23} + Bytes{0, 24, 25, 26, 27, 28, 29, 0, 0}},
      {"600 equal pixels: runs of 255, 255 and 90", 600, 1, Bytes(600, 7),
       {0x07, 7, 255, 7, 255, 7, 90, 0, 0, 0, 0, 0}},
      {"a run of exactly 2 is a run item", 3, 1, {5, 5, 6}, {0x01, 5, 2, 6, 0, 0, 0, 0, 0, 0}},
      {"alternating values are literals", 4, 1, alternating, {0, 1, 2, 1, 2, 0, 0, 0, 0}},
      {"runs stop at the end of a row", 2, 2, {4, 4, 4, 4}, {0x03, 4, 2, 4, 2, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write_grey(c.width, c.height, c.grey), 1);
    EXPECT_EQ(data_of(".r8"), c.data);
    EXPECT_EQ(data_of(".b8"), c.data);
    // Reading back shows that the padding items do not turn into pixels.
    const Image back = read_image(cubicompModule, path("out.r8"));
    ASSERT_EQ(back.result, 1) << back.message;
    Bytes rgb;
    for (uint8_t v : c.grey) rgb.insert(rgb.end(), 3, v);
    EXPECT_EQ(back.pixels, rgb);
  }
}

TEST_F(Cubicomp, FrameModeWritesA512By488PictureWithTheImageTopLeft) {
  ASSERT_EQ(cubicomp_set_output_type(1, nullptr), 1);
  Bytes grey(100 * 100);
  // The values run from 1 to 200 and are never 0, so a picture pixel cannot be mistaken for the
  // black around it.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(1 + i % 200);
  ASSERT_EQ(write_grey(100, 100, grey), 1);
  const Bytes red = read_file(path("out.r8"));
  ASSERT_GE(red.size(), 128u);
  // The header carries the frame's size, not the 100 x 100 of the image.
  EXPECT_EQ(Bytes(red.begin(), red.begin() + 128), header(0x0C16, 512, 488, 0));
  const Image back = read_image(cubicompModule, path("out.r8"));
  ASSERT_EQ(back.result, 1) << back.message;
  ASSERT_EQ(back.width, 512);
  ASSERT_EQ(back.height, 488);
  for (int y = 0; y < 488; ++y) {
    for (int x = 0; x < 512; ++x) {
      const uint8_t expected = x < 100 && y < 100 ? grey[size_t(y * 100 + x)] : 0;
      // Testing the first of the three samples is enough to find the picture's place, as the image
      // is grey.
      ASSERT_EQ(back.pixels[size_t(3 * (y * 512 + x))], expected) << x << ", " << y;
    }
  }
}

TEST_F(Cubicomp, AlphaIsWrittenWithIAndDeliveredOnlyWithI) {
  ASSERT_EQ(write_grey(2, 2, {1, 2, 3, 4}), 1);
  // This has to be checked before the next write, which creates the alpha file.
  EXPECT_FALSE(std::filesystem::exists(path("out.a8")));
  ASSERT_EQ(write_grey(2, 2, {1, 2, 3, 4}, {10, 20, 30, 40}, 1), 1);
  EXPECT_EQ(data_of(".a8"), (Bytes{0, 10, 20, 30, 40, 0, 0, 0, 0}));
  const Image with = read_image(cubicompModule, path("out.r8"), 1);
  ASSERT_EQ(with.result, 1) << with.message;
  EXPECT_EQ(with.hasAlpha, 1);
  EXPECT_EQ(with.alpha, (Bytes{10, 20, 30, 40}));
  const Image without = read_image(cubicompModule, path("out.r8"), 0);
  ASSERT_EQ(without.result, 1) << without.message;
  // Alpha is reported even when it was not asked for, but its values are not delivered: the bytes
  // are 0xA5 and none of 10 to 40.
  EXPECT_EQ(without.hasAlpha, 1);
  EXPECT_EQ(without.alpha, Bytes(4, 0xA5));
}

TEST_F(Cubicomp, ARunPastTheWidthStaysInsideItsRow) {
  // Width 3: a run of 5 fills the first row; the next items fill the second.
  const Bytes data = Bytes{0x01, 7, 5, 8, 9, 10, 0, 0, 0, 0};
  for (const char* extension : {".r8", ".g8", ".b8"}) {
    // The code must fit the channel, so it is chosen by the first letter of the extension.
    const int code = extension[1] == 'r' ? 0x0C16 : extension[1] == 'g' ? 0x0C26 : 0x0C36;
    write_file(path(std::string("h") + extension), header(code, 3, 2, 0) + data);
  }
  const Image d = read_image(cubicompModule, path("h.r8"));
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10}));
}

TEST_F(Cubicomp, BadSetsAreReadErrors) {
  struct Case {
    const char* what;
    std::string setUp;  // a shell command run in the folder first
  };
  // The intact blue file has 128 + 9 bytes; cut to 130 it ends after the flag byte and one item.
  // The patch for "no magic" keeps the code 0x0C16 (octal 026 014) and clears the 767 behind it.
  // In the last case no alpha file exists, because the set was written without alpha.
  const Case cases[] = {
      {"the green file missing", "rm out.g8"},
      {"the blue file cut", "head -c 130 out.b8 > t && mv t out.b8"},
      {"no magic", "printf '\\026\\014\\000\\000' | dd of=out.r8 conv=notrunc 2>/dev/null"},
      {"width 0", "printf '\\000\\000' | dd of=out.r8 bs=1 seek=12 conv=notrunc 2>/dev/null"},
      {"the alpha flag without an alpha file", "printf '\\001' | dd of=out.r8 bs=1 seek=24 conv=notrunc 2>/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing the set anew undoes the damage of the previous case, so each case has a single
    // fault.
    ASSERT_EQ(write_grey(3, 2, {1, 2, 3, 4, 5, 6}), 1);
    ASSERT_EQ(run("cd " + dir.path() + " && " + c.setUp), 0);
    const Image d = read_image(cubicompModule, path("out.r8"));
    EXPECT_EQ(d.result, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(d.message.rfind("Error reading Cubicomp PictureMaker file", 0), 0u) << d.message;
  }
}

TEST_F(Cubicomp, CompanionsAreNamedFromTheLastPathComponent) {
  ProgramRun korvos2(dir);
  std::filesystem::create_directories(path("set.v2"));
  std::string picture = "P6\n4 3\n255\n";
  for (int i = 0; i < 12; ++i) picture += {char(i * 20), char(i * 3), char(200 - i)};
  write_text(path("in.ppm"), picture);
  // The name has no extension of its own, but its folder has a dot. Cutting at the last dot of the
  // whole path would give set.g8, which is checked below.
  ASSERT_EQ(korvos2("-o --P in.ppm set.v2/pic").status, 0);
  for (const char* name : {"set.v2/pic.r8", "set.v2/pic.g8", "set.v2/pic.b8"})
    EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
  EXPECT_FALSE(std::filesystem::exists(path("set.g8")));
  // The extension is added to the red file as well, so nothing is left under the bare name.
  EXPECT_FALSE(std::filesystem::exists(path("set.v2/pic")));
  ASSERT_EQ(korvos2("-o -k set.v2/pic.r8 back.ppm").status, 0);
  EXPECT_EQ(read_text(path("back.ppm")), picture);
}

TEST_F(Cubicomp, AGreenFileThatCannotBeWrittenIsAWriteError) {
  ProgramRun korvos2(dir);
  std::string picture = "P6\n64 64\n255\n";
  for (int i = 0; i < 64 * 64; ++i) picture += {char(i * 7), char(i / 3), char(i ^ 0x55)};
  write_text(path("in.ppm"), picture);
  // On Linux /dev/full can be opened but refuses data with "no space left", so the failure strikes
  // in the middle of the set. As the link already exists, the run needs -o.
  ASSERT_EQ(symlink("/dev/full", path("full.g8").c_str()), 0);
  const ProgramRun::Outcome failed = korvos2("-o --P in.ppm full.r8");
  EXPECT_EQ(failed.status, 255);
  EXPECT_NE(failed.errors.find("Error writing Cubicomp PictureMaker file"), std::string::npos) << failed.errors;
  // After a failure the red and blue files must be gone too, since a partial set could not be
  // read.
  EXPECT_FALSE(std::filesystem::exists(path("full.r8")));
  EXPECT_FALSE(std::filesystem::exists(path("full.b8")));
  EXPECT_EQ(korvos2.leftovers(), "");
}

}  // namespace
