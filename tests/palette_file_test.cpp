// The palette text file: what the writer writes, what the reader accepts
// and refuses, and the picture of swatches it delivers.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/palette.h"
#include "module_test_support.h"

using namespace module_test;

namespace {

// Drives the palette reader and writer directly, without the program. Tests write a text file by
// hand or through write_palette, open it with read_palette, and look at the values copied into a
// PaletteRead; the picture test then pulls pixels with read_picture. Reader, output type and
// pending message live in the module between calls, so a successful read is closed before the next
// open and the fixture resets the rest.
struct PaletteRead {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  int32_t flags[256] = {};
};

// The reader fills r through the pointers in args. A successful read stays open on return, which
// is what lets read_picture follow without a handle; the caller closes it.
PaletteRead read_palette(const std::string& path) {
  PaletteRead r;
  OpenReadArgs args;
  args.name = path.c_str();
  args.width = &r.width;
  args.height = &r.height;
  args.colours = &r.colours;
  args.palette = r.palette;
  args.entryFlags = r.flags;
  r.result = palette_open_read(args);
  return r;
}

// The 256 x 256 picture, one byte a pixel, read in bands of 7 rows.
Bytes read_picture() {
  Bytes picture(256 * 256);
  // The call passes no starting row, so the bands must be asked for in order. Since 256 is 36 x 7
  // + 4, the last band starts at row 252 and has 4 rows; the min keeps it inside the buffer.
  for (int32_t row = 0; row < 256; row += 7) {
    palette_read_rows(picture.data() + row * 256, nullptr, 256, std::min(7, 256 - row), 256);
  }
  return picture;
}

class PaletteFile : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  // Runs even when an ASSERT left a test early with the reader open. The output type goes back to
  // 0 so that a test which chose another leaves nothing behind for the next.
  void TearDown() override {
    palette_close_read(1);
    palette_set_output_type(0, nullptr);
    clear_pending_message();
  }
  // The type has to be set before the open, as OpenWriteArgs is given none here. EXPECT is used
  // because ASSERT cannot return from a function that yields a value.
  std::string write_palette(int32_t type, int32_t colours, const uint8_t* palette) {
    const std::string path = dir.file("out.pal");
    EXPECT_EQ(palette_set_output_type(type, nullptr), 1);
    OpenWriteArgs args;
    args.name = path.c_str();
    args.colours = colours;
    args.palette = palette;
    EXPECT_EQ(palette_open_write(args), 1) << pendingText;
    EXPECT_EQ(palette_close_write(), 1);
    return path;
  }
  ScratchDir dir;
};

TEST_F(PaletteFile, WriterFormsAndReadBack) {
  const uint8_t entries[9] = {0, 10, 255, 128, 7, 99, 255, 255, 255};
  const std::string plain = write_palette(0, 3, entries);
  // Numbers are padded to three places with a space between them, so 0, 10, 255 becomes "  0  10
  // 255". Type 1 adds a fourth number, 0 here.
  const std::string threeEntries = "PAL\n3\n  0  10 255\n128   7  99\n255 255 255\n";
  EXPECT_EQ(read_file(plain), Bytes(threeEntries.begin(), threeEntries.end()));
  const std::string flagged = write_palette(1, 1, entries);
  const std::string expected = "PAL\n1\n  0  10 255  0\n";
  EXPECT_EQ(read_file(flagged), Bytes(expected.begin(), expected.end()));

  for (const std::string& path : {plain, flagged}) {
    EXPECT_EQ(palette_identify(path.c_str()), 1);
    const PaletteRead r = read_palette(path);
    ASSERT_EQ(r.result, 1) << pendingText;
    EXPECT_EQ(r.width, 256);
    EXPECT_EQ(r.height, 256);
    // Both files begin with the same entry, so one array serves for both: 9 bytes are compared for
    // the plain file and 3 for the flagged one.
    EXPECT_EQ(0, std::memcmp(r.palette, entries, size_t(r.colours) * 3));
    palette_close_read(1);
  }
}

TEST_F(PaletteFile, ReaderAcceptsTheLooseForms) {
  const std::string path = dir.file("loose.pal");
  // One file holds several liberties: mixed case and extra words in the header, a second number
  // after the count, CRLF line ends, uneven spacing and no final newline. The fourth number of an
  // entry becomes its flag; the second entry has none and gets 0.
  write_text(path, "pAlette of mine\r\n2 1.0\r\n1 2 3 7\r\n  4   5   6");
  const PaletteRead r = read_palette(path);
  ASSERT_EQ(r.result, 1) << pendingText;
  EXPECT_EQ(r.colours, 2);
  EXPECT_EQ(Bytes(r.palette, r.palette + 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.flags[0], 7);
  EXPECT_EQ(r.flags[1], 0);
}

TEST_F(PaletteFile, BadFilesAreReadErrors) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The count must lie in 1 to 256, an entry needs three numbers from 0 to 255, and there must be
  // as many entries as the count says.
  const Case cases[] = {
      {"count 0", "PAL\n0\n"},
      {"count 257", "PAL\n257\n"},
      {"no count", "PAL\nmany\n1 2 3\n"},
      {"two numbers", "PAL\n1\n1 2\n"},
      {"value 256", "PAL\n1\n1 256 3\n"},
      {"negative value", "PAL\n1\n1 -2 3\n"},
      {"entries missing", "PAL\n3\n1 2 3\n4 5 6\n"},
      {"empty", ""},
  };
  const std::string path = dir.file("bad.pal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    EXPECT_EQ(read_palette(path).result, 0);
    // A result of 0 is not enough: the refusal must also leave a message pending.
    EXPECT_TRUE(take_pending());
  }
  EXPECT_EQ(read_palette(dir.file("missing.pal")).result, 0);
  EXPECT_TRUE(take_pending());
}

TEST_F(PaletteFile, IdentifiesByTheFirstThreeLetters) {
  const std::string path = dir.file("id.pal");
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"Pal", 1}, {"PALETTE\n", 1}, {"pAl 3", 1}, {"PA", 0}, {"PBL\n", 0}, {"", 0}};
  // Case is ignored and nothing after the third letter matters, so "PALETTE" with no count is
  // still identified. Two letters are too few.
  for (const auto& c : cases) {
    write_text(path, c.text);
    EXPECT_EQ(palette_identify(path.c_str()), c.expected) << c.text;
  }
}

// Swatches 16 pixels square; beyond the last entry the darkest entry shows.
TEST_F(PaletteFile, PictureShowsEachEntryThenTheDarkest) {
  struct Case {
    const char* what;
    const char* text;
    int32_t darkest;
  };
  // The last column is the index of the darkest entry. In the third case entries 1 and 2 are both
  // 9 9 9, and the lower index wins.
  const Case cases[] = {
      {"black in the middle", "PAL\n5\n10 10 10\n200 0 0\n0 0 0\n5 5 5\n255 255 255\n", 2},
      {"darkest last", "PAL\n3\n90 90 90\n80 80 80\n1 2 3\n", 2},
      {"first of equals", "PAL\n3\n50 50 50\n9 9 9\n9 9 9\n", 1},
  };
  const std::string path = dir.file("picture.pal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    const PaletteRead r = read_palette(path);
    ASSERT_EQ(r.result, 1);
    const Bytes picture = read_picture();
    for (int32_t y = 0; y < 256; y += 5) {
      for (int32_t x = 0; x < 256; ++x) {
        // Pixels are palette indices, not colours. At x 40, y 20 the swatch is 16 + 2 = 18; with
        // five entries that lies past the end, so the darkest index is expected.
        const int32_t swatch = (y / 16) * 16 + x / 16;
        const int32_t expected = swatch < r.colours ? swatch : c.darkest;
        ASSERT_EQ(picture[y * 256 + x], expected) << "x " << x << " y " << y;
      }
    }
    palette_close_read(1);
  }
}

TEST_F(PaletteFile, UnknownOutputTypesAndBadCountsAreRefused) {
  for (int32_t type : {-1, 2, 10}) {
    EXPECT_EQ(palette_set_output_type(type, nullptr), 0) << type;
    EXPECT_TRUE(take_pending());
  }
  const uint8_t entries[3] = {1, 2, 3};
  OpenWriteArgs args;
  const std::string path = dir.file("none.pal");
  args.name = path.c_str();
  args.palette = entries;
  // The array holds a single colour, so a count of 257 must be refused before the palette is read.
  for (int32_t colours : {0, -24, 257}) {
    args.colours = colours;
    EXPECT_EQ(palette_open_write(args), 0) << colours;
    EXPECT_TRUE(take_pending());
  }
}

}  // namespace
