// VITec, which no outside tool here knows: the front and planes byte for
// byte as written and read back, hand-made files of two and four planes,
// tiles and wide rows, and the block chains and fields that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "band_raster_test_support.h"
#include "formats/special/vitec.h"

using namespace band_test;

namespace {

// Builds VITec files from big-endian fields and checks the module's reading and writing against
// them. A file is a magic number and header, a chain of blocks, and the planes of samples after
// the image block. ImageBlock holds the fields a test may vary, front_of turns them into bytes,
// and planes_of or a tile loop adds the samples. The fixture's read() stores such a file and
// decodes it, while the writing tests compare complete files before reading them back.
struct ImageBlock {
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0, planes = 1, precision = 0;
  uint32_t length = 68, grey = 1, dataSize = 0;
};

Bytes front_of(const ImageBlock& b, uint32_t headerLength = 44) {
  // The header length counts itself but not the magic number, so a value of 44 puts the first
  // block at offset 48.
  Bytes front = be32(kVitecMagic) + be32(headerLength) + Bytes(headerLength - 4, 0);
  // The second word holds the data size here, but in the blocks of type 3 below it is the offset
  // of the next block. The 7 at byte 24 marks an image block.
  Bytes block = be32(b.length) + be32(b.dataSize) + Bytes(16, 0) + be32(7) + be32(0) + be32(0) + be32(b.width) +
                be32(b.height) + be32(b.tileWidth) + be32(b.tileHeight) + be32(b.grey) + be32(b.planes) +
                be32(b.precision) + be32(0);
  // Fits the block to its stated length: 80 adds twelve filler bytes the reader must skip, and 64
  // cuts off the last field.
  block.resize(b.length, 0xEE);
  return front + block;
}

// Untiled planes whose sample at x, y of plane p is `sample(p, x, y)`,
// each row padded to a multiple of 8 bytes.
Bytes planes_of(uint32_t width, uint32_t height, uint32_t planes, const std::function<uint8_t(int, int, int)>& sample) {
  Bytes out;
  for (uint32_t p = 0; p < planes; ++p)
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) out.push_back(sample(int(p), int(x), int(y)));
      // A width of 3 gives rows of 8 bytes, so five zeros follow the samples.
      out.resize(out.size() + size_t(vitec_row_bytes(width) - width), 0);
    }
  return out;
}

// Gives different values for different positions while x stays below 10 and y below 5, so a
// misplaced sample is noticed: plane 1, column 2, row 1 is 62.
uint8_t sample_of(int p, int x, int y) { return uint8_t(50 * p + 10 * y + x); }

class Vitec : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  Decoded read(const Bytes& file, int32_t band = 2) {
    write_file(dir.file("v.vit"), file);
    return read_all(vitecModule, dir.file("v.vit"), 0, band);
  }
  ScratchDir dir;
};

TEST_F(Vitec, GreyImageAsWrittenAndReadBack) {
  Bytes palette;
  // The palette runs from white to black, so an index and its grey level differ. A writer that
  // stored indexes unchanged would fail.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), 3, uint8_t(255 - i));
  const WriteRequest w{10, 3, 256, palette, pattern_bytes(30, 4), {}, 0};
  const std::string path = dir.file("g.vit");
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(vitecModule, path, w, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 0);
  ImageBlock block{10, 3};
  // Three rows of 10 samples, each padded to 16 bytes.
  block.dataSize = 48;
  Bytes rows;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) rows.push_back(uint8_t(255 - w.pixels[size_t(y * 10 + x)]));
    rows.resize(rows.size() + 6, 0);
  }
  const Bytes file = read_file(path);
  ASSERT_EQ(front_of(block).size(), 116u);
  EXPECT_TRUE(file == front_of(block) + rows);
  EXPECT_EQ(vitec_identify(path.c_str()), 1);
  const Decoded d = read_all(vitecModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.width, 10);
  EXPECT_EQ(d.colours, 256);
  // The file keeps no palette order, so reading gives grey levels: index 0 comes back as 255.
  Bytes grey;
  for (uint8_t index : w.pixels) grey.push_back(uint8_t(255 - index));
  EXPECT_EQ(d.pixels, grey);
}

TEST_F(Vitec, ColourPlanesOneAfterTheOther) {
  // The palette holds red and blue, not greys, so the writer asks for RGB and the 18 pixel bytes
  // are six triples.
  const WriteRequest w{3, 2, 2, {255, 0, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {}, 0};
  const std::string path = dir.file("c.vit");
  int32_t sendRgb = 0;
  ASSERT_EQ(write_all(vitecModule, path, w, &sendRgb), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  ImageBlock block{3, 2};
  block.planes = 3;
  block.grey = 0;
  block.dataSize = 48;
  // The first plane holds the red samples 1, 4, 7 and then 10, 13, 16, each row padded to 8. Three
  // planes of two rows make the 48 bytes of data.
  const Bytes planes = {1, 4, 7, 0, 0, 0, 0, 0, 10, 13, 16, 0, 0, 0, 0, 0, 2, 5, 8, 0, 0, 0, 0, 0,
                        11, 14, 17, 0, 0, 0, 0, 0, 3, 6, 9, 0, 0, 0, 0, 0, 12, 15, 18, 0, 0, 0, 0, 0};
  EXPECT_TRUE(read_file(path) == front_of(block) + planes);
  const Decoded d = read_all(vitecModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, -24);
  EXPECT_EQ(d.pixels, w.pixels);
}

TEST_F(Vitec, HandMadeFiles) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t colours;
    Bytes pixels;
  };
  // The data size stays 0 in these files, so reading must work from the picture's dimensions.
  auto untiled = [](uint32_t planes, uint32_t headerLength, uint32_t blockLength) {
    ImageBlock b{3, 2};
    b.planes = planes;
    b.length = blockLength;
    return front_of(b, headerLength) + planes_of(3, 2, planes, sample_of);
  };
  // Tiles of 4 x 2 over a picture of 5 x 3 (rows of 8 bytes): two tiles
  // across, two down, the planes of a tile column together.
  Bytes tiled;
  {
    ImageBlock b{5, 3, 4, 2, 3};
    tiled = front_of(b);
    // Tiles go across and then down, each with its three planes in turn. The sample at x 4, y 2 of
    // plane 1 opens tile 3, plane 1, at (3 * 3 + 1) * 8 = 80 bytes into the data. Columns 5 to 7
    // and row 3 hold nonzero samples, so a reader that failed to crop them would be caught.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int p = 0; p < 3; ++p)
          for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 4; ++tx) tiled.push_back(sample_of(p, 4 * j + tx, 2 * i + ty));
  }
  // A block of another type first, pointing on to the image block.
  Bytes chained = be32(kVitecMagic) + be32(44) + Bytes(40, 0) + be32(68) + be32(48 + 68 + 10) + Bytes(16, 0) +
                  be32(3) + Bytes(40, 0) + Bytes(10, 0xCC);
  {
    ImageBlock b{3, 2};
    const Bytes image = front_of(b);
    // Leaves out the 48 bytes of magic number and header, which the file already has.
    chained.insert(chained.end(), image.begin() + 48, image.end());
    const Bytes data = planes_of(3, 2, 1, sample_of);
    chained.insert(chained.end(), data.begin(), data.end());
  }
  // Gives the expected pixels with their planes interleaved and without row padding.
  auto rgb = [](int width, int height, int planes) {
    Bytes out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int p = 0; p < planes; ++p) out.push_back(sample_of(p, x, y));
    return out;
  };
  const Case cases[] = {
      {"one plane", untiled(1, 44, 68), 256, rgb(3, 2, 1)},
      {"two planes: the first", untiled(2, 44, 68), 256, rgb(3, 2, 1)},
      {"three planes", untiled(3, 44, 68), -24, rgb(3, 2, 3)},
      {"four planes: the first three", untiled(4, 44, 68), -24, rgb(3, 2, 3)},
      {"a longer header and block", untiled(3, 60, 80), -24, rgb(3, 2, 3)},
      {"tiles", tiled, -24, rgb(5, 3, 3)},
      {"a chain of blocks", chained, 256, rgb(3, 2, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.pixels, c.pixels);
  }

  // Rows wider than 15 bits can count: the second row starts 33000 bytes on.
  ImageBlock wide{33000, 2};
  const Decoded d = read(front_of(wide) + Bytes(33000, 1) + Bytes(33000, 2), 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_TRUE(d.pixels == Bytes(33000, 1) + Bytes(33000, 2));
}

TEST_F(Vitec, ChainsAndFieldsThatAreRefused) {
  const std::string noImage = "Input VITec file contains no raster image data\n";
  const std::string readError = "Error reading VITec file.\n";
  // Changes one field of a valid 3 by 2 picture, so the refusal can be traced to that field.
  auto with = [](const std::function<void(ImageBlock&)>& change) {
    ImageBlock b{3, 2};
    change(b);
    return front_of(b) + planes_of(3, 2, 1, sample_of);
  };
  // A block of type 3 whose next offset is its own start.
  const Bytes loop = be32(kVitecMagic) + be32(44) + Bytes(40, 0) + be32(68) + be32(48) + Bytes(16, 0) + be32(3) +
                     Bytes(40, 0);
  // The offset 200 lies beyond the end of this file, which is 116 bytes long.
  const Bytes ends = be32(kVitecMagic) + be32(44) + Bytes(40, 0) + be32(68) + be32(200) + Bytes(16, 0) + be32(3) +
                     Bytes(40, 0);
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"a chain that leads back", loop, noImage},
      {"a chain that ends", ends, noImage},
      {"precision 1", with([](ImageBlock& b) { b.precision = 1; }), "Unsupported data precision: 1.\n"},
      {"five planes", with([](ImageBlock& b) { b.planes = 5; }),
       "VITec images of 1 to 4 planes can be read; this one has 5.\n"},
      {"no planes", with([](ImageBlock& b) { b.planes = 0; }),
       "VITec images of 1 to 4 planes can be read; this one has 0.\n"},
      {"a tile of no width", with([](ImageBlock& b) { b.tileHeight = 2; }), readError},
      {"a block shorter than its fields", with([](ImageBlock& b) { b.length = 64; }), readError},
      {"no width", with([](ImageBlock& b) { b.width = 0; }), readError},
      {"a negative height", with([](ImageBlock& b) { b.height = 0xFFFFFFFE; }), readError},
      {"a header shorter than its fields", front_of(ImageBlock{3, 2}, 40), readError},
      {"data cut short", front_of(ImageBlock{3, 2}) + Bytes(10, 0), readError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message, c.message);
  }
  // Through the program: status 255 and no output.
  write_file(dir.file("bad.vit"), loop);
  EXPECT_EQ(run("cd " + dir.path() + " && " KORVOS2_BIN " -Q -k bad.vit out.pgm >/dev/null 2>&1"), 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pgm")));
}

}  // namespace
