// Scodl: our files as bytes (start, palette, the size in both forms, the
// byte-pair rows, the three planes joined from their temporary parts, the
// end); files shown by -x and refused when converted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/scodl.h"
#include "module_settings.h"
#include "raster_test_support.h"
#include "services.h"

using namespace module_test;

namespace {

// Each value becomes two bytes, high byte first. Negative values come out in two's complement, so
// -50 gives FF CE, and 65535 gives FF FF.
Bytes be16s(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
  return out;
}

// Builds run-length code as count byte, then value byte. Both are cut to 8 bits, so a run above
// 255 has to be split by the caller: 300 equal values are written as {255, v}, {45, v}.
Bytes pairs(std::initializer_list<std::pair<int, int>> list) {
  Bytes out;
  for (auto [count, value] : list) out.insert(out.end(), {uint8_t(count), uint8_t(value)});
  return out;
}

// Tests the format in two ways: written() drives scodlModule inside this process, while korvos2()
// runs the whole program through the shell. Both work in the same scratch folder.
class Scodl : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    // The output type is a global that written() changes, so it is set back both before and after
    // each test.
    scodlOutputType = 0;
    // Temporary parts get a folder of their own, so that tmp_empty() can tell a leftover part from
    // the other files of the test.
    std::filesystem::create_directory(dir.file("tmp"));
  }
  void TearDown() override {
    scodlOutputType = 0;
    clear_pending_message();
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  bool tmp_empty() const { return std::filesystem::is_empty(file("tmp")); }
  // Runs inside the scratch folder, so arguments can use bare file names. Standard error replaces
  // the file "log" on each run, so log() shows the latest run only.
  int korvos2(const std::string& arguments, const std::string& output = "/dev/null") const {
    return run("cd " + dir.path() + " && TMP=" + file("tmp") + " " KORVOS2_BIN " -o " + arguments + " >" + output +
               " 2>" + file("log"));
  }
  std::string log() const { return read_text(file("log")); }
  // The file our writer makes with output type `type` and resolutions.
  Bytes written(int32_t type, int32_t width, int32_t height, int32_t colours, const Bytes& pixels,
                int32_t xres = 0, int32_t yres = 0) {
    scodlOutputType = type;
    Bytes palette(768, 0);
    // The index wraps at 256, so component c of entry i holds (3 * i + c) mod 256. PalettedFile
    // rebuilds its expected palette from the same formula.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i);
    const std::string path = file("out.scd");
    OpenWriteArgs args = write_args(path, width, height, colours, palette.data());
    args.xres = xres;
    args.yres = yres;
    EXPECT_EQ(scodlModule.open_write(args), 1) << pendingText;
    // Without pixels no row is sent, yet closing must still succeed. ScaledSize relies on this to
    // check a 65535 x 65535 header without a buffer of 4 GB.
    if (!pixels.empty()) scodlModule.write_rows(pixels.data(), nullptr, 0, width, height, width);
    EXPECT_EQ(scodlModule.close_write(), 1) << pendingText;
    clear_pending_message();
    return read_file(path);
  }
  ScratchDir dir;
};

TEST_F(Scodl, PalettedFile) {
  const Bytes indices(100 * 50, 3);
  Bytes palette;
  // The file holds the palette by component, 256 bytes of each, while written() passes it as
  // triples. The outer loop therefore runs over the component.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) palette.push_back(uint8_t(3 * i + c));
  Bytes rows;
  // Runs stop at the end of a row: 50 equal rows give 50 pairs of {100, 3}, although all 5000
  // pixels are the same.
  for (int y = 0; y < 50; ++y) rows = rows + pairs({{100, 3}});
  const Bytes expected = Bytes{0xE0, 0x01, 0xF8, 0x00} + palette + Bytes{0xDC, 0x00} + be16s({-50, 49, 24, -25}) +
                         Bytes{0xDB, 0x00} + rows + Bytes{0x00, 0xFF, 0x80, 0x00};
  // A palette of 2 colours still stores all 768 bytes.
  EXPECT_EQ(written(0, 100, 50, 2, indices), expected);
}

TEST_F(Scodl, ScaledSize) {
  // The longer printed side takes all 65535 units, -32767 to 32767, and the other side its share.
  // For 200 x 100 that is 65535 * 100 / 200 = 32767 units, 16383 to -16383. In the last case 65535
  // / 10000 leaves 6 units, 2 to -3. Resolutions of 0 give the same result as equal ones.
  const struct {
    int32_t width, height, xres, yres;
    Bytes size;
  } cases[] = {
      {200, 100, 0, 0, be16s({200, 100, -32767, 32767, 16383, -16383})},
      {200, 100, 300, 300, be16s({200, 100, -32767, 32767, 16383, -16383})},
      {100, 100, 200, 100, be16s({100, 100, -16383, 16383, 32767, -32767})},
      // Sides times resolutions and times 65535 pass 32 bits.
      {65535, 65535, 1, 10000, be16s({65535, 65535, -32767, 32767, 2, -3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes file_bytes = written(1, c.width, c.height, 2, {}, c.xres, c.yres);
    // Covers start, palette, tag and six words, 786 bytes in all, so the slices below stay inside
    // the file.
    ASSERT_GE(file_bytes.size(), size_t{4 + 768 + 2 + 12});
    EXPECT_EQ(Bytes(file_bytes.begin() + 772, file_bytes.begin() + 774), (Bytes{0xDC, 0x01}));
    EXPECT_EQ(Bytes(file_bytes.begin() + 774, file_bytes.begin() + 786), c.size);
  }
}

TEST_F(Scodl, RowsAsBytePairs) {
  Bytes distinct;
  for (int i = 0; i < 256; ++i) distinct.push_back(uint8_t(i));
  Bytes distinctPairs;
  for (int i = 0; i < 256; ++i) distinctPairs = distinctPairs + pairs({{1, i}});
  // A count has to fit in one byte, which is why 300 equal values need two pairs. There is no
  // literal form, so 256 different values double to 512 bytes.
  const struct {
    const char* what;
    Bytes row, code;
  } cases[] = {
      {"a run between single values", {10, 20, 20, 20, 30}, pairs({{1, 10}, {3, 20}, {1, 30}})},
      {"300 equal values", Bytes(300, 9), pairs({{255, 9}, {45, 9}})},
      {"256 different values", distinct, distinctPairs},
      {"a pair at the end", {1, 2, 2}, pairs({{1, 1}, {2, 2}})},
      {"one value", {7}, pairs({{1, 7}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t width = int32_t(c.row.size());
    const Bytes out = written(0, width, 1, 256, c.row);
    // Start 4, palette 768, size 10 (tag and four words) and the rows' tag 2 put the code at byte
    // 784. The last 4 bytes are the two end marks.
    const size_t rowsAt = 4 + 768 + 10 + 2;
    ASSERT_EQ(out.size(), rowsAt + c.code.size() + 4);
    EXPECT_EQ(Bytes(out.begin() + long(rowsAt), out.end() - 4), c.code);
  }
}

TEST_F(Scodl, TrueColourPlanesAreJoinedFromTemporaryParts) {
  test_support::ScopedEnvironment tmp("TMP", file("tmp").c_str());
  const int32_t before = quiet;
  // Silences the program's global for this one write and puts the old value back before the first
  // check.
  quiet = 1;
  const Bytes rgb = {1, 2, 3, 1, 5, 6, 1, 5, 9};  // one row of three pixels
  const Bytes out = written(0, 3, 1, -24, rgb);
  quiet = before;
  // The pixels split into the planes 1 1 1, 2 5 5 and 3 6 9, each with its own number after 0xDB
  // and its own end mark. No palette stands between the start and the size.
  const Bytes expected = Bytes{0xE0, 0x01, 0xDC, 0x00} + be16s({-1, 1, 0, 0}) +
                         Bytes{0xDB, 1} + pairs({{3, 1}}) + Bytes{0x00, 0xFF} +
                         Bytes{0xDB, 2} + pairs({{1, 2}, {2, 5}}) + Bytes{0x00, 0xFF} +
                         Bytes{0xDB, 3} + pairs({{1, 3}, {1, 6}, {1, 9}}) + Bytes{0x00, 0xFF} + Bytes{0x80, 0x00};
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Scodl, FilesAreShownButNotConverted) {
  // 45 bytes are 5 x 3 pixels of three components.
  write_text(file("in.ppm"), "P6\n5 3\n255\n" + std::string(45, 'q'));
  ASSERT_EQ(korvos2("--s in.ppm rgb.scd"), 0) << log();
  EXPECT_NE(log().find("Opening temporary file " + file("tmp") + "/"), std::string::npos) << log();
  EXPECT_TRUE(tmp_empty());
  ASSERT_EQ(korvos2("--s1 -8 in.ppm pal.scd"), 0) << log();
  for (const char* name : {"rgb.scd", "pal.scd"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(korvos2(std::string("-x ") + name, file("stats")), 0) << log();
    EXPECT_NE(read_text(file("stats")).find("Width x Height: 5 x 3"), std::string::npos) << read_text(file("stats"));
    // The refusal must come before any output is made, so the exit status, the message and the
    // absence of out.pnm are checked together.
    EXPECT_EQ(korvos2(std::string("-k ") + name + " out.pnm"), 255);
    EXPECT_NE(log().find("Reading SCODL files is not supported\n"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(file("out.pnm")));
    EXPECT_TRUE(tmp_empty());
  }
}

TEST_F(Scodl, RefusedOutputTypesAndDamagedHeaders) {
  write_text(file("in.ppm"), "P6\n5 3\n255\n" + std::string(45, 'q'));
  EXPECT_EQ(korvos2("--s2 in.ppm out.scd"), 255);
  EXPECT_NE(log().find("Unknown Scodl compression type."), std::string::npos) << log();
  // An unknown type must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(file("out.scd")));
  EXPECT_TRUE(tmp_empty());
  // Each file breaks off or goes wrong at a different header step: 500 of 768 palette bytes, a
  // size tag without its form byte, a zero width, and a left edge of 3 beyond a right edge of 1.
  // All of them have to end in the same message.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a palette cut short", Bytes{0xE0, 0x01, 0xF8, 0x00} + Bytes(500, 0)},
      {"no size", Bytes{0xE0, 0x01, 0xDC}},
      {"a width of 0", Bytes{0xE0, 0x01, 0xDC, 0x01} + be16s({0, 5})},
      {"corners the wrong way round", Bytes{0xE0, 0x01, 0xDC, 0x00} + be16s({3, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("bad.scd"), c.file);
    const Decoded d = read_all(scodlModule, file("bad.scd"));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message, "Error reading Scodl file.\n");
  }
}

}  // namespace
