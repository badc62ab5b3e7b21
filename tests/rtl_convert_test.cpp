// HP RTL writer against outside tools and through the program: the Group 3
// blocks decoded by libtiff's fax2tiff, conversions of netpbm images, and
// the failures of a run (message, status 255, no output, no part file).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "rtl_test_support.h"

namespace {

using namespace rtl_test;
using module_test::run;
using test_support::parse_pnm;
using test_support::Pnm;
using module_test::write_file;
using module_test::operator+;

const char* const kEol = "000000000001";

std::string bits_of(const Bytes& bytes, size_t from) {
  std::string bits;
  for (size_t i = from; i < bytes.size(); ++i) {
    for (int b = 7; b >= 0; --b) bits += char('0' + ((bytes[i] >> b) & 1));
  }
  return bits;
}

// The Group 3 blocks of a job: ESC "*b" with an eight-digit count.
std::vector<Command> group3_blocks(const Bytes& job) {
  std::vector<Command> blocks;
  for (const Command& c : row_commands(walk(job))) {
    if (job[c.at + 3] == '0' && c.data.size() >= 4) blocks.push_back(c);
  }
  return blocks;
}

// Deterministic ink pixels (values 0 to 15), or 0 and 1 for two colours.
Bytes some_pixels(size_t count, int values) {
  Bytes pixels(count);
  uint32_t state = 12345;
  for (uint8_t& p : pixels) {
    state = state * 1103515245u + 12345u;
    p = uint8_t((state >> 16) % unsigned(values));
  }
  // A run longer than a make-up code in the middle.
  for (size_t i = count / 3; i < count / 3 + 70 && i < count; ++i) pixels[i] = 0;
  return pixels;
}

class RtlGroup3 : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS("fax2tiff", "tifftopnm"); }

  // What fax2tiff and tifftopnm make of a block's code (after its width
  // header) for rows of `width` pixels.
  Pnm decode(const Command& block, int width) {
    write_file(dir.file("block.g3"), Bytes(block.data.begin() + 4, block.data.end()));
    const std::string command = "cd " + dir.path() + " && fax2tiff -M -X " + std::to_string(width) +
                                " -o plane.tif block.g3 >/dev/null 2>&1 && tifftopnm plane.tif > plane.pbm 2>/dev/null";
    if (run(command) != 0) return {};
    return parse_pnm(read_file(dir.file("plane.pbm")));
  }

  ScratchDir dir;
};

// Each block, decoded by fax2tiff, holds the plane rows the uncompressed
// form of the same layout sends, and its count runs exactly to the end of
// its closing EOLs.
TEST_F(RtlGroup3, BlocksDecodeToThePlanesOfTheUncompressedType) {
  const struct {
    int32_t type, plainType;  // a Group 3 type and the uncompressed type of its layout
    Image image;
  } cases[] = {
      {5, 3, ink(45, 7, some_pixels(45 * 7, 16))},
      {5, 3, bilevel(61, 5, some_pixels(61 * 5, 2))},
      {8, 6, ink(45, 7, some_pixels(45 * 7, 16))},
      {8, 6, bilevel(200, 3, some_pixels(600, 2))},
  };
  for (auto c : cases) {
    c.image.offsetX = 3;
    c.image.offsetY = 2;
    const int32_t fullWidth = c.image.width + 3, fullHeight = c.image.height + 2;
    const int32_t rowBytes = (fullWidth + 7) / 8, width8 = rowBytes * 8;
    ASSERT_TRUE(write_rtl(c.plainType, c.image, dir.file("plain.rtl")).ok);
    const std::vector<Command> plainRows = row_commands(walk(read_file(dir.file("plain.rtl"))));
    const Written written = write_rtl(c.type, c.image, dir.file("g3.rtl"));
    ASSERT_TRUE(written.ok) << written.message;
    EXPECT_EQ(written.partsLeft, 0);
    const Bytes job = read_file(dir.file("g3.rtl"));
    const std::vector<Command> blocks = group3_blocks(job);
    const size_t planes = c.image.colours == 2 ? 1 : c.type == 5 ? 4 : 3;
    ASSERT_EQ(blocks.size(), planes) << "type " << c.type;
    for (size_t p = 0; p < planes; ++p) {
      const Command& block = blocks[p];
      SCOPED_TRACE("type " + std::to_string(c.type) + " plane " + std::to_string(p));
      // The type 5 passes each end their own rows; indexed blocks go V, V, W.
      EXPECT_EQ(block.letter, c.type == 5 || p + 1 == planes ? 'W' : 'V');
      EXPECT_EQ(block.data[0] * 256 * 256 * 256 + block.data[1] * 256 * 256 + block.data[2] * 256 + block.data[3],
                width8);
      const size_t end = block.at + golden("~*b00000000W").size() + block.data.size();
      ASSERT_TRUE(end == job.size() || job[end] == 27) << "the count ends where the next command begins";
      const std::string bits = bits_of(block.data, 4);
      const size_t last = bits.find_last_of('1') + 1;
      ASSERT_GE(last, 12u * 7);
      EXPECT_LT(bits.size() - last, 8u) << "at most a byte's fill after the EOLs";
      std::string closing;
      for (int i = 0; i < 7; ++i) closing += kEol;
      EXPECT_EQ(bits.substr(last - closing.size(), closing.size()), closing);

      const Pnm plane = decode(block, width8);
      ASSERT_TRUE(plane.ok);
      ASSERT_EQ(plane.width, width8);
      ASSERT_GE(plane.height, fullHeight);
      for (int32_t y = 0; y < fullHeight; ++y) {
        // The plain type sends the planes row by row (indexed) or pass by pass.
        const size_t index = c.type == 5 ? p * fullHeight + y : y * planes + p;
        ASSERT_LT(index, plainRows.size());
        Bytes decoded(size_t(rowBytes), 0);
        for (int32_t x = 0; x < width8; ++x) {
          if (plane.samples[size_t(y) * width8 + x]) decoded[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        EXPECT_EQ(decoded, plainRows[index].data) << "row " << y;
      }
      for (size_t i = size_t(fullHeight) * width8; i < plane.samples.size(); ++i) {
        ASSERT_EQ(plane.samples[i], 0) << "rows after the image are white";
      }
    }
  }
}

TEST(RtlGroup3Codes, RowsAreCodedWithTheT4RunCodes) {
  const struct {
    Image image;
    std::string code;
  } cases[] = {
      // All white: the terminating code, or the make-up code and terminating 0.
      {bilevel(16, 1, Bytes(16, 1)), "101010"},
      {bilevel(1728, 1, Bytes(1728, 1)), "010011011" "00110101"},
      // 3000 white: the extended 2560 code, make-up 384, terminating 56.
      {bilevel(3000, 1, Bytes(3000, 1)), "000000011111" "00110111" "01011001"},
      // A row that begins black begins with a white run of 0.
      {bilevel(8, 1, {0, 0, 1, 1, 1, 1, 1, 1}), "00110101" "11" "1110"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    ASSERT_TRUE(write_rtl(5, c.image, dir.file("t.rtl")).ok);
    const std::vector<Command> blocks = group3_blocks(read_file(dir.file("t.rtl")));
    ASSERT_EQ(blocks.size(), 1u);
    std::string expected = std::string(kEol) + c.code;
    for (int i = 0; i < 7; ++i) expected += kEol;
    expected += std::string((8 - expected.size() % 8) % 8, '0');
    EXPECT_EQ(bits_of(blocks[0].data, 4), expected) << c.image.width;
  }
}

// ---- Through the program ---------------------------------------------------------

class RtlConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.file("tmp"));
  }

  cli_test::Outcome korvos2(const std::string& arguments) {
    return cli_test::run_program(dir, dir.path(), "-Q -o " + arguments, "TMP=" + dir.file("tmp"));
  }

  size_t parts_left() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("tmp"))) {
      (void)entry;
      ++count;
    }
    return count;
  }

  ScratchDir dir;
};

TEST_F(RtlConvert, BitmapRowsBecomeInkRows) {
  REQUIRE_TOOLS("pbmmake");
  ASSERT_EQ(run("pbmmake -gray 13 5 > " + dir.file("in.pbm")), 0);
  const Pnm in = parse_pnm(read_file(dir.file("in.pbm")));
  ASSERT_TRUE(in.ok);
  for (const char* type : {"1", "2", "5"}) {
    const cli_test::Outcome outcome = korvos2(std::string("--r ") + type + " in.pbm out.rtl");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Bytes job = read_file(dir.file("out.rtl"));
    const std::vector<Command> rows = row_commands(walk(job));
    if (std::string(type) == "5") {
      ASSERT_EQ(group3_blocks(job).size(), 1u);
      continue;
    }
    ASSERT_EQ(rows.size(), 5u) << type;
    for (int y = 0; y < 5; ++y) {
      const Bytes row = std::string(type) == "2" ? unpack_bits(rows[y].data, 2) : rows[y].data;
      Bytes expected(2, 0);
      for (int x = 0; x < 13; ++x) {
        if (in.samples[size_t(y) * 13 + x]) expected[x / 8] |= uint8_t(0x80 >> (x % 8));  // black is ink
      }
      EXPECT_EQ(row, expected) << "type " << type << " row " << y;
    }
  }
  EXPECT_EQ(parts_left(), 0u);
}

// A PPM of `width` x `height` pixels in a pattern with runs and noise.
Bytes pattern_ppm(int width, int height) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  return Bytes(header.begin(), header.end()) + module_test::pattern_bytes(size_t(width) * height * 3, 7);
}

TEST_F(RtlConvert, TrueColourTypesSendThePixels) {
  write_file(dir.file("in.ppm"), pattern_ppm(11, 4));
  const Pnm in = parse_pnm(read_file(dir.file("in.ppm")));
  ASSERT_TRUE(in.ok);
  const cli_test::Outcome outcome = korvos2("--r 13 in.ppm out.rtl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Command> rows = row_commands(walk(read_file(dir.file("out.rtl"))));
  ASSERT_EQ(rows.size(), 4u);
  for (size_t y = 0; y < 4; ++y) {
    const Bytes expected(in.samples.begin() + long(y * 33), in.samples.begin() + long((y + 1) * 33));
    EXPECT_EQ(unpack_bits(rows[y].data, 33), expected) << "row " << y;
  }
}

TEST_F(RtlConvert, PartsAreGoneAfterAFailureToo) {
  write_file(dir.file("big.ppm"), pattern_ppm(3000, 300));
  // A full device: the rows fail after the parts of planes 1 to 3 are made.
  std::filesystem::create_symlink("/dev/full", dir.file("full.rtl"));
  const cli_test::Outcome outcome = korvos2("--r 4 big.ppm full.rtl");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(cli_test::contains(outcome.err, "Error writing HP RTL file")) << outcome.err;
  EXPECT_EQ(parts_left(), 0u);
}

TEST_F(RtlConvert, FailuresEndTheRunWithoutOutput) {
  REQUIRE_TOOLS("pbmmake");
  ASSERT_EQ(run("pbmmake -white 65000 1 > " + dir.file("wide.pbm")), 0);
  ASSERT_EQ(run("pbmmake -gray 20 10 > " + dir.file("in.pbm")), 0);
  const struct {
    std::string arguments;
    std::string message;
    std::string output;
  } cases[] = {
      {"--r 17 in.pbm out.rtl", "unknown RTL output type", "out.rtl"},
      // 85000 pixels with the left offset need 10625 bytes a row.
      {"-_20000p --r 3 wide.pbm out.rtl", "at most 9999 bytes", "out.rtl"},
      {"--r 4 in.pbm missing/out.rtl", "Error writing HP RTL file", "missing/out.rtl"},
      {"--r 5 in.pbm missing/out.rtl", "Error writing HP RTL file", "missing/out.rtl"},
  };
  for (const auto& c : cases) {
    const cli_test::Outcome outcome = korvos2(c.arguments);
    EXPECT_EQ(outcome.status, 255) << c.arguments;
    EXPECT_TRUE(cli_test::contains(outcome.err, c.message)) << c.arguments << ": " << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.output))) << c.arguments;
    EXPECT_EQ(parts_left(), 0u) << c.arguments;
  }
}

// Types that go back in their output refuse a pipe before writing to it;
// the others stream into it.
TEST_F(RtlConvert, OnlyTypesThatGoBackRefuseAPipe) {
  write_file(dir.file("in.ppm"), pattern_ppm(20, 10));
  const std::string pipe = dir.file("pipe.rtl");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char* type;
    bool refused;
  } cases[] = {{"3", true}, {"5", true}, {"8", true}, {"2", false}, {"4", false}, {"13", false}};
  for (const auto& c : cases) {
    // A reader that is there before the writer comes, so neither waits.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const cli_test::Outcome outcome = korvos2(std::string("--r ") + c.type + " in.ppm pipe.rtl");
    Bytes got;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    close(reader);
    if (c.refused) {
      EXPECT_EQ(outcome.status, 255) << c.type;
      EXPECT_TRUE(cli_test::contains(outcome.err, "cannot be written to a device or pipe")) << outcome.err;
      EXPECT_TRUE(got.empty()) << "type " << c.type << ": nothing written";
    } else {
      EXPECT_EQ(outcome.status, 0) << c.type << ": " << outcome.err;
      // The whole job came through, its end included.
      const Bytes end = golden("~*rC~%0BPG;");
      EXPECT_NE(std::search(got.begin(), got.end(), end.begin(), end.end()), got.end()) << c.type;
      EXPECT_GT(got.size(), 100u) << c.type;
    }
    EXPECT_EQ(parts_left(), 0u) << c.type;
  }
}

}  // namespace
