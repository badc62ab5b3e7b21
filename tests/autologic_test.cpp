// Autologic (no outside tool knows it): the header, band and grey codes
// and the 16384-byte records in golden bytes, and our reader on those and
// on hand-built bands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "docgfx_test_support.h"
#include "formats/print/autologic.h"

using namespace docgfx_test;
using module_test::be16;

namespace {

// Expected files are put together from big-endian words: a header, blocks of one marker, and the
// end block. The tests compare them with what the module writes, or feed them to the reader,
// sometimes with one thing wrong. The fixture's write() leaves its result in out.gm, which several
// tests read again, while read() puts its bytes in in.gm first, so the two do not disturb each
// other. Two-colour pictures come back with index 0 white and 1 black whatever palette was
// written, and the expected pixels are turned over to match.
Bytes words(std::initializer_list<int> list) {
  Bytes out;
  for (int w : list) out = out + be16(uint32_t(w));
  return out;
}

// The second word counts the words after it, 4 here and 7 for greys. The headers are thus 12 and
// 18 bytes long, the offsets at which the record test starts its walk.
Bytes bilevel_header(int width, int height) { return words({0xFF04, 4, width, height, 8192, 8192}); }
Bytes grey_header(int width, int height, int dpi, int maximum) {
  return words({0xFF04, 7, width, height, 8192, 8192, dpi, 85, maximum});
}
const Bytes kEnd = words({0xFF06, 0});

// A block: marker, length in words, the data padded to words.
Bytes block(int marker, Bytes data) {
  // The pad byte is counted in the length: three grey bytes become a block of two words.
  if (data.size() % 2) data.push_back(0);
  return words({marker, int(data.size() / 2)}) + data;
}

class Autologic : public DocGfxTest {
 protected:
  Bytes write(const Picture& p) {
    std::string message;
    // A method that returns a value cannot use ASSERT_TRUE, so a failed write is reported here and
    // the test goes on to compare whatever the file holds.
    EXPECT_TRUE(write_module(autologicModule, file("out.gm"), p, &message)) << message;
    return read_file(file("out.gm"));
  }
  Decoded read(const Bytes& bytes) {
    write_file(file("in.gm"), bytes);
    return read_module(autologicModule, file("in.gm"));
  }
};

// A band word is one column of 15 rows, the top row in bit 0x4000, so a black column is 0x7FFF. In
// the third case 0x8002 repeats the black column twice more, 0xA003 skips three white ones, and
// the five white columns at the end are not coded. Greys are stored as the maximum less the grey:
// red counts as 77, and 255 - 77 = 0xB2. A resolution of 0 is written as 300.
TEST_F(Autologic, GoldenFiles) {
  // Fifteen rows: column 0 black, column 1 white, column 2 black in its top row.
  Bytes bands;
  for (int y = 0; y < 15; ++y) bands = bands + Bytes{1, 0, uint8_t(y == 0)};
  Bytes greys16(200, 5);  // grey 85: 127 - (85 x 256 + 255) / 512 = 85
  const struct {
    const char* what;
    Picture picture;
    Bytes file;
  } cases[] = {
      {"two colours: a 4-word header and a band", {3, 15, 2, kWhiteBlack, bands, 0, 0},
       bilevel_header(3, 15) + block(0xFF02, words({0x7FFF, 0, 0x4000, 0xC00F})) + kEnd},
      {"a white band is its end code alone", {5, 15, 2, kWhiteBlack, Bytes(75, 0), 0, 0},
       bilevel_header(5, 15) + block(0xFF02, words({0xC00F})) + kEnd},
      {"repeats and white runs", {12, 1, 2, kBlackWhite, {0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1}, 0, 0},
       bilevel_header(12, 1) + block(0xFF02, words({0x4000, 0x8002, 0xA003, 0x4000, 0xC00F})) + kEnd},
      {"256 greys: a 7-word header ending 300, 85, 255", {3, 1, 256, grey_palette(256), {0, 128, 255}, 0, 0},
       grey_header(3, 1, 300, 255) + block(0xFF08, {0xFF, 0x7F, 0x00}) + kEnd},
      {"16 greys: maximum 127 and runs", {200, 1, 16, grey_palette(16), greys16, 150, 150},
       grey_header(200, 1, 150, 127) + block(0xFF08, {0x55, 0xFF, 0xC8}) + kEnd},
      {"RGB rows", {3, 1, 0, {}, {255, 255, 255, 0, 0, 0, 255, 0, 0}, 0, 0},
       grey_header(3, 1, 300, 255) + block(0xFF08, {0x00, 0xFF, 0xB2}) + kEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write(c.picture), c.file);
  }
}

// Twenty rows: the second band has five and ten white ones, and still
// ends with 0xC00F.
TEST_F(Autologic, BandsReadBack) {
  Picture p{7, 20, 2, kBlackWhite, {}, 0, 0};
  for (int i = 0; i < 7 * 20; ++i) p.pixels.push_back(uint8_t((i * 5 + i / 7) % 3 != 0));
  const Bytes f = write(p);
  EXPECT_EQ(Bytes(f.end() - 6, f.end()), words({0xC00F, 0xFF06, 0}));
  const Decoded d = read(f);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.width, 7);
  EXPECT_EQ(d.height, 20);
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), kWhiteBlack);
  Bytes black;
  for (uint8_t v : p.pixels) black.push_back(v == 0);  // palette entry 0 is black
  EXPECT_EQ(d.indices, black);
}

// The low bits of the end code give the rows the band stands for: 0x14 is 20, the 15 in its words
// and five white ones, so a single band fills the picture.
TEST_F(Autologic, BandEndCodeStandsForItsRows) {
  // Column 0 black in row 0, column 1 in row 14; 0xC014: 5 white rows after.
  const Decoded d = read(bilevel_header(2, 20) + block(0xFF02, words({0x4000, 0x0001, 0xC014})) + kEnd);
  ASSERT_TRUE(d.ok) << d.message;
  Bytes expected(40, 0);
  expected[0] = 1;
  expected[2 * 14 + 1] = 1;
  EXPECT_EQ(d.indices, expected);
}

TEST_F(Autologic, BlocksEndOnTheRecords) {
  // Steps from block to block by the stored lengths, starting after the header, and returns how
  // many blocks it passed. It stops at the first other marker, which has to be the end block.
  const auto check_blocks = [](const Bytes& f, size_t at, int marker) {
    int blocks = 0;
    while (at + 4 <= f.size() && (f[at] << 8 | f[at + 1]) == marker) {
      at += 4 + 2 * size_t(f[at + 2] << 8 | f[at + 3]);
      ++blocks;
      // Only a block followed by another of its kind must end on a multiple of 16384, counted from
      // the start of the file, header included. The last one may end anywhere.
      if (at + 4 <= f.size() && (f[at] << 8 | f[at + 1]) == marker) {
        EXPECT_EQ(at % 16384, 0u) << "block " << blocks;
      }
    }
    EXPECT_EQ(Bytes(f.begin() + long(at), f.end()), kEnd);
    return blocks;
  };
  Picture bilevel{4000, 120, 2, kBlackWhite, module_test::pattern_bytes(4000 * 120, 3), 0, 0};
  for (uint8_t& v : bilevel.pixels) v &= 1;
  EXPECT_GE(check_blocks(write(bilevel), 12, 0xFF02), 3);
  const Decoded bd = read(read_file(file("out.gm")));
  ASSERT_TRUE(bd.ok) << bd.message;
  // Written index 0 is black here, but the reader gives black the index 1.
  for (uint8_t& v : bilevel.pixels) v = v == 0;
  EXPECT_EQ(bd.indices, bilevel.pixels);

  Picture grey{3001, 20, 256, grey_palette(256), module_test::pattern_bytes(3001 * 20, 4), 0, 0};
  // The 60020 grey bytes need a fourth block: the first holds 16384 - 18 - 4 = 16362 of them and
  // later ones 16380.
  EXPECT_GE(check_blocks(write(grey), 18, 0xFF08), 4);
  const Decoded gd = read(read_file(file("out.gm")));
  ASSERT_TRUE(gd.ok) << gd.message;
  Bytes rgb;
  for (uint8_t v : grey.pixels) rgb.insert(rgb.end(), 3, v);
  EXPECT_EQ(gd.rgb(), rgb);
}

// Grey 0 is white and the maximum black: the palette has maximum + 1
// entries, so that black is its last.
TEST_F(Autologic, GreyFilesReadBackWithBlackAsTheLastEntry) {
  const struct {
    int colours;
    // Sixteen greys are written with maximum 127, so the reader makes 128 entries for them.
    int32_t readColours;
  } cases[] = {{256, 256}, {16, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    Picture p{c.colours, 3, c.colours, grey_palette(c.colours), {}, 72, 72};
    for (int y = 0; y < 3; ++y) {
      for (int i = 0; i < c.colours; ++i) p.pixels.push_back(uint8_t((i + y) % c.colours));
    }
    write(p);
    const Decoded d = read(read_file(file("out.gm")));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.colours, c.readColours);
    EXPECT_EQ(d.xres, 72);
    EXPECT_EQ(Bytes(d.palette, d.palette + 3), Bytes(3, 255));
    EXPECT_EQ(Bytes(d.palette + 3 * (c.readColours - 1), d.palette + 3 * c.readColours), Bytes(3, 0));
    const Bytes rgb = d.rgb();
    for (size_t i = 0; i < p.pixels.size(); ++i) {
      const int source = p.palette[3 * p.pixels[i]];
      if (source == 0 || source == 255) {
        EXPECT_EQ(rgb[3 * i], source) << "pixel " << i;
      }
      // With 128 levels a step is about 2, so greys between the ends may shift a little: 85 is
      // stored as 85 and comes back near 255 - 85 x 255 / 127 = 84. Black and white must be exact.
      EXPECT_LE(std::abs(rgb[3 * i] - source), 2) << "pixel " << i;
    }
  }
}

// 0xC00E claims 14 rows, fewer than the 15 a band's words hold. A grey maximum above 255 does not
// fit the one-byte greys. Where a band lacks its end code, the end block or a block of another
// kind comes too early.
TEST_F(Autologic, BadFilesEndWithAClearMessage) {
  const char* kRead = "Error reading Autologic file.\n";
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"band code 0xE000", bilevel_header(2, 15) + block(0xFF02, words({0x4000, 0xE000})) + kEnd, kRead},
      {"band code 0xC00E", bilevel_header(2, 15) + block(0xFF02, words({0x4000, 0xC00E})) + kEnd, kRead},
      {"grey maximum 300", grey_header(2, 1, 300, 300) + block(0xFF08, {1, 2}) + kEnd, kRead},
      {"grey maximum 256", grey_header(2, 1, 300, 256) + block(0xFF08, {1, 2}) + kEnd, kRead},
      {"block marker 0xFF01", bilevel_header(2, 15) + block(0xFF01, {1, 2}) + kEnd, "Unknown Autologic compression type.\n"},
      {"block marker 0xFF03", bilevel_header(2, 15) + block(0xFF03, {1, 2}) + kEnd, "Unknown Autologic compression type.\n"},
      {"block marker 0xFF05", bilevel_header(2, 15) + block(0xFF05, {1, 2}) + kEnd, kRead},
      {"no 0xFF04", words({0xFF05, 4, 2, 15, 8192, 8192}) + block(0xFF02, words({0xC00F})), kRead},
      {"a band without its end", bilevel_header(2, 15) + block(0xFF02, words({0x4000})) + kEnd, kRead},
      {"a next block of another kind", bilevel_header(2, 15) + block(0xFF02, words({0x4000})) +
       block(0xFF08, words({0xC00F})) + kEnd, kRead},
      {"a width of 0", bilevel_header(0, 15) + block(0xFF02, words({0xC00F})) + kEnd, kRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, c.message);
  }
  // The cases are picked by position, 0 for the band code 0xE000 and 4 for the marker 0xFF01, so
  // new ones belong after them or these indices must follow.
  write_file(file("bad.gm"), cases[0].file);
  expect_refused("-k bad.gm out.pnm", "out.pnm", kRead);
  write_file(file("ff01.gm"), cases[4].file);
  expect_refused("-k ff01.gm out.pnm", "out.pnm", "Unknown Autologic compression type.");
}

// Markers 0xFF01 and 0xFF03 are recognised although the reader refuses them, so such a file gets
// the message about its compression type. The last case fails on its length word, 5, which is
// neither 4 nor 7.
TEST_F(Autologic, IdentifiedByItsHeaderAndFirstMarker) {
  const struct {
    Bytes file;
    int identified;
  } cases[] = {
      {bilevel_header(2, 15) + block(0xFF02, words({0xC00F})), 1},
      {grey_header(2, 1, 300, 255) + block(0xFF08, {1, 2}), 1},
      {bilevel_header(2, 15) + block(0xFF01, {1, 2}), 1},
      {bilevel_header(2, 15) + block(0xFF03, {1, 2}), 1},
      {bilevel_header(2, 15) + block(0xFF06, {1, 2}), 0},
      {words({0xFF04, 5, 2, 15, 8192, 8192, 0}) + block(0xFF02, {1, 2}), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    write_file(file("i.gm"), cases[i].file);
    EXPECT_EQ(autologicModule.identify(file("i.gm").c_str()), cases[i].identified) << i;
  }
}

TEST_F(Autologic, WriterRefusesAPipe) {
  // Nothing reads from the fifo, so an ordinary open for writing would wait for ever; the refusal
  // has to come before that.
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  std::string message;
  EXPECT_EQ(write_module(autologicModule, file("fifo"), {8, 1, 2, kBlackWhite, Bytes(8, 0), 0, 0}, &message), 0);
  EXPECT_TRUE(has_text(message, "cannot be written to a device or pipe")) << message;
}

}  // namespace
