// GOES, which no outside tool here knows: both forms byte for byte as
// written and read back, hand-made blocked files (elements of two bytes, a
// line prefix longer than a block, a data block a byte early), and the
// directories and files that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "band_raster_test_support.h"
#include "formats/special/goes.h"
#include "services.h"
#include "stream_io.h"

using namespace band_test;

namespace {

// Checks the GOES identifier, reader and writer against files assembled by the helpers here.
// words_of picks the directory words, directory lays them out in either byte order, and
// blocked_file wraps them and the data in tagged blocks; the tests compare these bytes with what
// the writer makes or hand them to the reader. goesOutputType selects the written form, 0 for
// blocked and 1 for binary, so it has to be set before write_all.
Bytes grey_ramp() {
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), 3, uint8_t(i));
  return palette;
}

Bytes ebcdic(const uint8_t (&tag)[4]) { return Bytes(tag, tag + 4); }

// The 64 directory words, numbered from 1; unnamed words are 0.
Bytes directory(const std::map<int, uint32_t>& words, bool littleEndian) {
  // Word n lies at byte 4 * (n - 1), so word 9 starts at byte 32. Numbers must stay within 1 to
  // 64, as 0 or 65 would write outside the buffer.
  Bytes out(kGoesDirectoryBytes, 0);
  for (const auto& [number, value] : words) {
    uint8_t* p = out.data() + 4 * (number - 1);
    littleEndian ? store_le32(p, value) : store_be32(p, value);
  }
  return out;
}

// Words 9, 10, 11 and 15 hold the lines, the elements of a line, the bytes of an element and the
// prefix bytes ahead of each line. The map is returned by value, so a test can add further words
// before laying it out.
std::map<int, uint32_t> words_of(uint32_t lines, uint32_t elements, uint32_t elementBytes = 1, uint32_t prefix = 0) {
  return {{1, 0}, {2, 4}, {9, lines}, {10, elements}, {11, elementBytes}, {15, prefix}};
}

// Zeros fill the block, and a front longer than a block would lose its end silently. The longest
// one used, a 24-byte tag with 7680 data bytes, fits exactly.
Bytes block(const Bytes& front) {
  Bytes out = front;
  out.resize(kGoesBlockBytes, 0);
  return out;
}

// A blocked file: the header block, the directory block, then the data
// bytes in blocks of 7680 behind their tags.
Bytes blocked_file(const std::map<int, uint32_t>& words, const Bytes& data, const uint8_t (&first)[4] = kGoesTagHdr) {
  Bytes file = block(ebcdic(first) + ebcdic(kGoesTagArea) + be32(1232));
  file = file + block(ebcdic(kGoesTagDir) + Bytes(16, 0) + be32(256) + directory(words, false));
  // 10000 bytes give two blocks, holding 7680 and 2320. Empty data gives none, which is how the
  // refusal tests get a file that ends after its directory.
  for (size_t done = 0; done < data.size(); done += kGoesRecordBytes) {
    const size_t count = std::min<size_t>(kGoesRecordBytes, data.size() - done);
    // The tag records the block's offset within the data and, twice, the count of real bytes,
    // which for a short last block excludes the padding.
    const Bytes tag = ebcdic(kGoesTagWord) + be32(uint32_t(done)) + be32(uint32_t(count)) + be32(0) + be32(0) +
                      be32(uint32_t(count));
    file = file + block(tag + Bytes(data.begin() + ptrdiff_t(done), data.begin() + ptrdiff_t(done + count)));
  }
  return file;
}

class Goes : public ::testing::Test {
 protected:
  // Both are globals that outlive a test; resetting them here also covers a body that an ASSERT
  // leaves early.
  void TearDown() override {
    goesOutputType = 0;
    clear_pending_message();
  }
  ScratchDir dir;
};

TEST_F(Goes, BlockedFormAsWrittenAndReadBack) {
  // 10000 pixels exceed one block's 7680, so the writer has to split them.
  WriteRequest w{100, 100, 256, grey_ramp(), pattern_bytes(10000, 5), {}, 0};
  const std::string path = dir.file("b.goes");
  goesOutputType = 0;
  ASSERT_EQ(write_all(goesModule, path, w), 1) << pendingText;
  std::map<int, uint32_t> words = words_of(100, 100);
  // The writer sets these three words to 1. The hand-made files leave them 0 and must still be
  // read.
  words[12] = words[13] = words[14] = 1;
  Bytes expected = blocked_file(words, w.pixels);
  // Word 53 starts 4 * 52 bytes into the directory, which follows the whole header block and the
  // directory block's own tag.
  std::copy(kGoesRawEbcdic, kGoesRawEbcdic + 4, expected.begin() + kGoesBlockBytes + kGoesTagBytes + 4 * 52);
  const Bytes file = read_file(path);
  // Four blocks of 7704 bytes: header, directory and two of data, the last padded to full length.
  ASSERT_EQ(file.size(), 30816u);
  EXPECT_TRUE(file == expected);
  EXPECT_EQ(goes_identify(path.c_str()), 1);
  const Decoded d = read_all(goesModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_TRUE(d.pixels == w.pixels);
}

TEST_F(Goes, BinaryFormAsWrittenAndReadBack) {
  WriteRequest w{100, 100, 256, grey_ramp(), pattern_bytes(10000, 6), {}, 0};
  const std::string path = dir.file("x.goes");
  goesOutputType = 1;
  ASSERT_EQ(write_all(goesModule, path, w), 1) << pendingText;
  std::map<int, uint32_t> words = words_of(100, 100);
  words[12] = words[13] = words[14] = 1;
  // The 256 directory bytes and 512 zeros put the first pixel at byte 768; the pixels follow
  // without tags or padding.
  Bytes front = directory(words, true) + Bytes(512, 0);
  // Word 53 again, but in ASCII where the blocked form has EBCDIC.
  std::copy_n("RAW ", 4, front.begin() + 4 * 52);
  EXPECT_TRUE(read_file(path) == front + w.pixels);
  EXPECT_EQ(goes_identify(path.c_str()), 1);
  const Decoded d = read_all(goesModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_TRUE(d.pixels == w.pixels);

  // A palette that is not grey is stored by its luminance.
  WriteRequest colour{5, 1, 5, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200}, {0, 1, 2, 3, 4}, {}, 0};
  ASSERT_EQ(write_all(goesModule, path, colour), 1) << pendingText;
  const Bytes file = read_file(path);
  // Pure red, green and blue become 77, 150 and 28, which add up to 255, and the grey 200 keeps
  // its value.
  EXPECT_EQ(Bytes(file.begin() + kGoesBinaryDataStart, file.end()), (Bytes{0, 77, 150, 28, 200}));
}

TEST_F(Goes, HandMadeBlockedFiles) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t width, height;
    Bytes pixels;
  };
  // Elements of two bytes: the first is the pixel.
  const Bytes pairs = {10, 0xFF, 11, 0xFF, 12, 0xFF, 13, 0xFF};
  // A line prefix longer than a block: the second line lies two blocks on.
  const Bytes prefixed = Bytes(8000, 0xEE) + Bytes{1, 2, 3} + Bytes(8000, 0xEE) + Bytes{4, 5, 6};
  // A data block that starts a byte early (a byte of the directory block lost).
  Bytes early = blocked_file(words_of(1, 3), {7, 8, 9});
  // This is the directory block's last padding byte, so no directory word is harmed and the data
  // tag moves from byte 15408 to 15407.
  early.erase(early.begin() + 2 * kGoesBlockBytes - 1);
  // With the long prefix a line takes 8003 bytes, so the pixels start at data bytes 8000 and
  // 16003, in the second and third data blocks.
  const Case cases[] = {
      {"two bytes an element", blocked_file(words_of(2, 2, 2), pairs), 2, 2, {10, 11, 12, 13}},
      {"a long line prefix", blocked_file(words_of(2, 3, 1, 8000), prefixed), 3, 2, {1, 2, 3, 4, 5, 6}},
      {"COM first", blocked_file(words_of(1, 2), {3, 4}, kGoesTagCom), 2, 1, {3, 4}},
      {"a data block a byte early", early, 3, 1, {7, 8, 9}},
  };
  const std::string path = dir.file("h.goes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    EXPECT_EQ(goes_identify(path.c_str()), 1);
    const Decoded d = read_all(goesModule, path, 0, 1);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST_F(Goes, DirectoriesAndFilesThatAreRefused) {
  // The 512 bytes after the directory are 9 here, not 0, so the cases that are identified also
  // show that their content does not matter.
  auto binary = [](const std::map<int, uint32_t>& words, size_t data) {
    return directory(words, true) + Bytes(512 + data, 9);
  };
  auto cut = [](Bytes file, size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  struct Case {
    const char* what;
    Bytes file;
    // Identifying checks less than reading does: a file may be recognised by its directory or tags
    // and still fail once its data is needed.
    bool identified;
  };
  // 0xFFFFFFFF is -1 as a signed word. The block cut by 10 bytes loses only padding, its one pixel
  // being intact, yet it is refused because blocks must be whole. In the last case 2 * 4000
  // elements need 8000 bytes and the single block has 7680.
  const Case cases[] = {
      {"32000 lines", binary(words_of(32000, 2), 64000), false},
      {"no elements", binary(words_of(2, 0), 0), false},
      {"three bytes an element", binary(words_of(2, 2, 3), 12), false},
      {"a negative prefix", binary(words_of(2, 2, 1, 0xFFFFFFFF), 4), true},
      {"binary data cut short", binary(words_of(2, 2), 3), true},
      {"no data block", blocked_file(words_of(1, 1), {}), true},
      {"no directory block", block(ebcdic(kGoesTagHdr)) + block(ebcdic(kGoesTagWord)), true},
      {"a data block cut short", cut(blocked_file(words_of(1, 1), {5}), 10), true},
      {"a block of elements running past the end", blocked_file(words_of(2, 4000, 1), Bytes(7680, 1)), true},
  };
  const std::string path = dir.file("bad.goes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    EXPECT_EQ(goes_identify(path.c_str()), c.identified ? 1 : 0);
    const Decoded d = read_all(goesModule, path);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, "Error reading GOES file")) << d.message;
  }
  // 31999 is the largest count of lines accepted, one below the refused 32000 above.
  const std::map<int, uint32_t> most = words_of(31999, 1);
  write_file(path, binary(most, 31999));
  EXPECT_EQ(goes_identify(path.c_str()), 1);
}

TEST_F(Goes, WriterRefusals) {
  WriteRequest w{2, 1, 256, grey_ramp(), {1, 2}, {}, 0};
  goesOutputType = 2;
  EXPECT_EQ(write_all(goesModule, dir.file("t.goes"), w), 0);
  EXPECT_STREQ(pendingText, "Unknown GOES compression type.\n");
  clear_pending_message();
  goesOutputType = 1;
  WriteRequest wide{32000, 1, 256, grey_ramp(), Bytes(32000, 1), {}, 0};
  EXPECT_EQ(write_all(goesModule, dir.file("w.goes"), wide), 0);
  EXPECT_TRUE(starts_with(pendingText, "GOES images hold at most 31999 lines of 31999 elements")) << pendingText;
  // Cleared between the two refusals so that neither check can pass on the other's text.
  clear_pending_message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.goes")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("w.goes")));

  // Through the program: status 255 and no output.
  write_file(dir.file("bad.goes"), blocked_file(words_of(1, 1), {}));
  EXPECT_EQ(run("cd " + dir.path() + " && " KORVOS2_BIN " -Q -k bad.goes out.pgm >/dev/null 2>&1"), 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pgm")));
}

}  // namespace
