// Raw files and the in-memory raw image give back exactly the rows written,
// for every pixel layout, compression and storage.
#include <gtest/gtest.h>

#include <cstring>

#include "module_test_support.h"
#include "raw_format.h"
#include "settings.h"

using namespace module_test;

namespace {

// Writes generated images as raw files or as the memory image and requires the reader to return
// the same bytes. make_image derives pixels, alpha and palette from a seed, write_image sends them
// out in bands, and expect_read_back opens the same name and compares header values and rows. The
// two sides use bands of different size, so the result must not depend on how rows were grouped.
// The setting conserveMemory and the single memory image are shared between tests, which is why
// the fixtures reset them.
struct Layout {
  const char* name;
  int32_t colours;  // given to the writer
  int32_t alpha;
  int32_t bytesPerPixel;
  int32_t colourCode;  // as the reader reports it
};

// Tests pick entries by index, 2 for RGB and 3 for RGB with alpha, so the order matters. RGB may
// be given to the writer as -24 or 0 and is reported as -24 both times.
constexpr Layout kLayouts[] = {
    {"16 colours", 16, 0, 1, 16},  {"256 colours + alpha", 256, 1, 1, 256},
    {"RGB", -24, 0, 3, -24},       {"RGB + alpha", 0, 1, 3, -24},
    {"CMYK", -32, 0, 4, -32},      {"CMYK + alpha", -32, 1, 4, -32},
};

// Plain and PackBits both go to disk; Memory is an uncompressed spool that the writer may keep off
// the disk.
enum class Storage { Plain, PackBits, Memory };
constexpr Storage kStorages[] = {Storage::Plain, Storage::PackBits, Storage::Memory};

const char* storage_name(Storage s) {
  return s == Storage::Plain ? "disk" : s == Storage::PackBits ? "PackBits" : "memory";
}

struct Image {
  int32_t width, height;
  Bytes pixels, alpha, palette;
};

Image make_image(int32_t width, int32_t height, const Layout& layout, uint32_t seed) {
  Image image{width, height, {}, {}, pattern_bytes(768, seed + 7)};
  image.pixels = pattern_bytes(size_t(width) * height * layout.bytesPerPixel, seed);
  if (layout.colours > 0) {
    // An index must lie inside the palette: with 16 colours 200 becomes 8, while 256 leaves the
    // bytes as they are.
    for (auto& p : image.pixels) p = static_cast<uint8_t>(p % layout.colours);
  }
  image.alpha = pattern_bytes(size_t(width) * height, seed + 3);
  return image;
}

// Writes in bands of five rows; returns what raw_open_write said.
int write_image(const std::string& name, const Image& image, const Layout& layout,
                Storage storage) {
  // Chosen anew for every image, because closing an output drops the choice.
  raw_set_output_type(storage == Storage::PackBits ? 1 : 0);
  // 300, -2 and 220 are the resolutions and the gamma that expect_read_back looks for; the
  // negative one shows that the sign survives. The return value is 1 for disk and 0 for memory.
  const int onDisk = raw_open_write(name.c_str(), image.width, image.height, layout.colours,
                                    image.palette.data(), 300, -2, 220, layout.alpha, 0,
                                    storage == Storage::Memory ? 0 : 1);
  const int64_t rowBytes = int64_t{image.width} * layout.bytesPerPixel;
  for (int32_t row = 0; row < image.height; row += 5) {
    const int32_t count = std::min(5, image.height - row);
    // The position stays 0 since without random access the rows are appended in order of arrival.
    // Seven rows go as 5 and 2.
    raw_write_rows(image.pixels.data() + row * rowBytes, image.alpha.data() + int64_t{row} * image.width,
                   0, image.width, count, image.width);
  }
  raw_close_write();
  return onDisk;
}

// A caller must have written the image with resolutions 300 and -2 and gamma 220. Alpha rows are
// asked for regardless of the layout but compared only when it has them.
void expect_read_back(const std::string& name, const Image& image, const Layout& layout) {
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, alpha = 0, cmyk = 0;
  uint8_t palette[768] = {};
  ASSERT_EQ(raw_open_read(name.c_str(), &width, &height, &colours, palette, &xres, &yres, &gamma,
                          &alpha, 1, 0, &cmyk),
            1)
      << pendingText;
  EXPECT_EQ(width, image.width);
  EXPECT_EQ(height, image.height);
  EXPECT_EQ(colours, layout.colourCode);
  EXPECT_EQ(cmyk, layout.colourCode == -32 ? 1 : 0);
  EXPECT_EQ(alpha, layout.alpha);
  EXPECT_EQ(xres, 300);
  EXPECT_EQ(yres, -2);
  EXPECT_EQ(gamma, 220);
  if (layout.colours > 0) {
    EXPECT_EQ(0, std::memcmp(palette, image.palette.data(), size_t(layout.colours) * 3));
  }
  Bytes pixels(image.pixels.size(), 0xEE), alphaRows(image.alpha.size(), 0xEE);
  const int64_t rowBytes = int64_t{image.width} * layout.bytesPerPixel;
  // Bands of three against five written: seven rows arrive as 3, 3 and 1, and the second read
  // spans two written bands.
  for (int32_t row = 0; row < image.height; row += 3) {
    const int32_t count = std::min(3, image.height - row);
    ASSERT_EQ(raw_read_rows(pixels.data() + row * rowBytes, alphaRows.data() + int64_t{row} * image.width,
                            image.width, count, image.width),
              1)
        << pendingText;
  }
  raw_close_read();
  EXPECT_TRUE(pixels == image.pixels);
  if (layout.alpha) {
    EXPECT_TRUE(alphaRows == image.alpha);
  }
}

class RawRoundTrip : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {
 protected:
  void SetUp() override {
    quiet = 1;
    // With this flag set the writer would refuse memory and the Memory cases would go to disk.
    conserveMemory = 0;
    clear_pending_message();
  }
  void TearDown() override { release_memory_image(); }
  ScratchDir dir;
};

TEST_P(RawRoundTrip, EveryLayoutAndStorageGivesBackItsRows) {
  const auto [width, height] = GetParam();
  uint32_t seed = 1;
  for (const Layout& layout : kLayouts) {
    for (Storage storage : kStorages) {
      SCOPED_TRACE(std::string(layout.name) + ", " + storage_name(storage));
      // The seed moves on with every case; since the file name stays the same, rows left from the
      // case before would not match.
      const Image image = make_image(width, height, layout, seed++);
      const std::string name = dir.file("spool.raw");
      const int onDisk = write_image(name, image, layout, storage);
      ASSERT_FALSE(take_pending()) << pendingText;
      EXPECT_EQ(onDisk, storage == Storage::Memory ? 0 : 1);
      EXPECT_EQ(memoryImageInUse, storage == Storage::Memory ? 1 : 0);
      expect_read_back(name, image, layout);
      release_memory_image();
    }
  }
}

// Width 4099 needs at least 33 PackBits sequences a plane, as one covers at most 128 bytes.
// Heights 7, 8 and 1001 end in short bands: 8 is 5 + 3 on writing and 3 + 3 + 2 on reading.
INSTANTIATE_TEST_SUITE_P(Sizes, RawRoundTrip,
                         ::testing::Values(std::pair{1, 1}, std::pair{13, 1}, std::pair{4099, 1},
                                           std::pair{1, 7}, std::pair{13, 7}, std::pair{4099, 7},
                                           std::pair{1, 8}, std::pair{13, 8}, std::pair{4099, 8},
                                           std::pair{1, 1001}, std::pair{13, 1001},
                                           std::pair{4099, 1001}));

class RawSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    quiet = 1;
    conserveMemory = 0;
    clear_pending_message();
  }
  void TearDown() override {
    release_memory_image();
    conserveMemory = 0;
  }
  ScratchDir dir;
};

// Rows arriving out of order land in image order, in memory and on disk,
// and PackBits is given up for an uncompressed file.
TEST_F(RawSpool, RandomAccessPlacesRowsByPosition) {
  const Layout& rgb = kLayouts[2];
  const Image image = make_image(9, 8, rgb, 42);
  for (int diskOnly : {0, 1}) {
    SCOPED_TRACE(diskOnly ? "disk" : "memory");
    const std::string name = dir.file("random.raw");
    raw_set_output_type(1);
    raw_open_write(name.c_str(), 9, 8, -24, nullptr, 300, -2, 220, 0, 1, diskOnly);
    // Rows 4 to 7 go first and 0 to 3 after them. A row is 9 * 3 = 27 bytes, so the lower half
    // starts at byte 108.
    for (int32_t first : {4, 0}) {
      raw_write_rows(image.pixels.data() + first * 27, nullptr, first, 9, 4, 9);
    }
    raw_close_write();
    ASSERT_FALSE(take_pending()) << pendingText;
    if (diskOnly) {
      // 32 header bytes and 216 of plain rows: the exact size shows that the PackBits asked for
      // above was not applied.
      EXPECT_EQ(read_file(name).size(), 32u + 8 * 27);
    }
    expect_read_back(name, image, rgb);
    release_memory_image();
  }
}

// An image not written to its end is refused the same way from memory as
// from a short file.
TEST_F(RawSpool, UnfinishedImageIsRefusedFromMemoryAndDisk) {
  const Bytes row(30, 9);
  for (int diskOnly : {0, 1}) {
    SCOPED_TRACE(diskOnly ? "disk" : "memory");
    const std::string name = dir.file("short.raw");
    raw_set_output_type(0);
    raw_open_write(name.c_str(), 10, 4, 0, nullptr, 0, 0, 0, 0, 0, diskOnly);
    raw_write_rows(row.data(), nullptr, 0, 10, 1, 10);
    raw_close_write();
    // One row of four is no error for the writer; the gap is found on opening for reading.
    ASSERT_FALSE(take_pending());
    EXPECT_EQ(raw_open_read(name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, 0, nullptr),
              0);
    EXPECT_TRUE(take_pending());
    release_memory_image();
  }
}

TEST_F(RawSpool, MemoryImageOnlyWhenAllowedAndFree) {
  const Bytes row(3, 1);
  const std::string first = dir.file("first.raw"), second = dir.file("second.raw");
  conserveMemory = 1;
  // The last 0 permits memory, but conserveMemory overrides it and the return of 1 reports disk.
  EXPECT_EQ(raw_open_write(first.c_str(), 1, 1, 0, nullptr, 0, 0, 0, 0, 0, 0), 1);
  raw_close_write();
  EXPECT_EQ(memoryImageInUse, 0);

  conserveMemory = 0;
  EXPECT_EQ(raw_open_write(first.c_str(), 1, 1, 0, nullptr, 0, 0, 0, 0, 0, 0), 0);
  raw_write_rows(row.data(), nullptr, 0, 1, 1, 1);
  raw_close_write();
  EXPECT_STREQ(memoryImageName, first.c_str());
  EXPECT_NE(memoryImage, nullptr);
  // While the image exists a second spool goes to disk.
  EXPECT_EQ(raw_open_write(second.c_str(), 1, 1, 0, nullptr, 0, 0, 0, 0, 0, 0), 1);
  raw_close_write();
  ASSERT_FALSE(take_pending()) << pendingText;

  release_memory_image();
  EXPECT_EQ(memoryImage, nullptr);
  EXPECT_EQ(memoryImageInUse, 0);
  EXPECT_STREQ(memoryImageName, "");
  EXPECT_EQ(raw_open_write(second.c_str(), 1, 1, 0, nullptr, 0, 0, 0, 0, 0, 0), 0);
  raw_close_write();
}

// Writing a name anew drops the image that stood under it, so a reader
// never sees stale rows.
TEST_F(RawSpool, RewritingTheMemoryNameDropsTheOldImage) {
  const std::string name = dir.file("again.raw");
  const Bytes grey(1, 5), rgb(3, 7);
  raw_open_write(name.c_str(), 1, 1, 0, nullptr, 0, 0, 0, 0, 0, 0);
  raw_write_rows(rgb.data(), nullptr, 0, 1, 1, 1);
  raw_close_write();
  ASSERT_EQ(memoryImageInUse, 1);
  const uint8_t palette[768] = {};
  // The same name, now forced to disk with 8 colours. If the RGB image were still found, the
  // reader would report -24 instead of 8.
  EXPECT_EQ(raw_open_write(name.c_str(), 1, 1, 8, palette, 0, 0, 0, 0, 0, 1), 1);
  raw_write_rows(grey.data(), nullptr, 0, 1, 1, 1);
  raw_close_write();
  EXPECT_EQ(memoryImage, nullptr);
  int32_t colours = 0;
  uint8_t pixel = 0;
  ASSERT_EQ(raw_open_read(name.c_str(), nullptr, nullptr, &colours, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, 0, nullptr),
            1);
  raw_read_rows(&pixel, nullptr, 1, 1, 1);
  raw_close_read();
  EXPECT_EQ(colours, 8);
  EXPECT_EQ(pixel, 5);
}

// Alpha rows are skipped unless asked for; the pixels stay right.
TEST_F(RawSpool, AlphaDeliveredOnlyWithTheOption) {
  const Layout& layout = kLayouts[3];
  const Image image = make_image(6, 3, layout, 5);
  for (Storage storage : {Storage::Plain, Storage::PackBits, Storage::Memory}) {
    SCOPED_TRACE(storage_name(storage));
    const std::string name = dir.file("alpha.raw");
    write_image(name, image, layout, storage);
    int32_t alphaFlag = 0;
    ASSERT_EQ(raw_open_read(name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &alphaFlag, 0, 0, nullptr),
              1);
    // The flag tells what the file holds, even though option 0 keeps the rows back.
    EXPECT_EQ(alphaFlag, 1);
    Bytes pixels(image.pixels.size()), alpha(image.alpha.size(), 0xAB);
    // In PackBits the alpha sequences still have to be passed over, or the red of the second row
    // would be read from the alpha of the first.
    ASSERT_EQ(raw_read_rows(pixels.data(), alpha.data(), 6, 3, 6), 1);
    raw_close_read();
    EXPECT_TRUE(pixels == image.pixels);
    EXPECT_TRUE(alpha == Bytes(image.alpha.size(), 0xAB));
    release_memory_image();
  }
}

}  // namespace
