// The OS/2 icon module: the layout of the icons we write (headers, offsets,
// mask), reading each part back through the program, and the selection and
// refusals of the reader.
#include <gtest/gtest.h>

#include <string>

#include "bmp_test_support.h"
#include "formats/common/os2icon.h"
#include "module_test_support.h"

using namespace module_test;
using namespace bmp_test;

namespace {

// Checks OS/2 icons, which hold a two-colour mask at twice the height and a colour bitmap, as two
// parts of one image. The layout tests write a job made by icon() and compare the bytes with
// offsets worked out by hand; the others read the parts back through the module or the whole
// program, or damage a written file and look at the message. All of them write to the one path in
// the scratch folder, so each write replaces the file the next decode reads. The pending message
// is cleared before each test.
class Os2Icon : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  Bytes write(const WriteJob& job, std::string* message = nullptr) {
    return write_with(os2iconModule, job, path, message);
  }
  WriteJob icon(int32_t width, int32_t height, int32_t colours) {
    WriteJob job;
    job.width = width;
    job.height = height;
    job.colours = colours;
    // Only blue is set, so a swapped channel order in a palette shows.
    for (int i = 0; i < 256; ++i) job.palette[3 * i + 2] = static_cast<uint8_t>(i);
    const int pixelBytes = colours > 0 ? 1 : 3;
    for (int i = 0; i < width * height * pixelBytes; ++i) {
      // Indices count up and wrap at the colour count, so neighbouring pixels differ and a wrong
      // packing order shows.
      job.rows.push_back(static_cast<uint8_t>(colours > 0 ? i % colours : i));
    }
    return job;
  }
  ScratchDir dir;
  std::string path = dir.file("out.ico");
};

TEST_F(Os2Icon, Version2LayoutOfASixteenColourIcon) {
  const Bytes file = write(icon(32, 32, 16));
  // The mask's headers and two-entry palette take 14 + 64 + 8 = 86 bytes, the colour part's take
  // 14 + 64 + 64 = 142, which makes 228. The mask's pixels take 256, so the colour pixels start at
  // 484.
  ASSERT_EQ(file.size(), 484 + 32 * 16u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), (Bytes{'C', 'I'}));
  EXPECT_EQ(get32(file, 2), 78u);
  EXPECT_EQ(get16(file, 6), 16u);  // hot spot in the middle
  EXPECT_EQ(get16(file, 8), 16u);
  // Both parts' headers come before any pixels, so the mask's pixels do not follow its own
  // palette; the offset counts from the start of the file.
  EXPECT_EQ(get32(file, 10), 228u);  // the mask's pixels
  EXPECT_EQ(get32(file, 14), 64u);
  EXPECT_EQ(get32(file, 22), 64u);  // twice the height
  EXPECT_EQ(get16(file, 28), 1u);
  EXPECT_EQ(get32(file, 34), 256u);  // the mask: 4-byte rows, twice the height
  EXPECT_EQ(get32(file, 46), 2u);
  const size_t colour = 14 + 64 + 8;
  EXPECT_EQ(Bytes(file.begin() + colour, file.begin() + colour + 2), (Bytes{'C', 'I'}));
  EXPECT_EQ(get32(file, colour + 10), 484u);
  EXPECT_EQ(get16(file, colour + 28), 4u);
  EXPECT_EQ(get32(file, colour + 34), 32 * 16u);
  EXPECT_EQ(get32(file, colour + 46), 0u);  // a full palette
  EXPECT_EQ(file[colour + 78 + 4 * 5 + 0], 5);  // blue of entry 5
  // The first half of the mask is all zeros and the second all ones, 32 rows of 4 bytes each.
  EXPECT_EQ(Bytes(file.begin() + 228, file.begin() + 356), Bytes(128, 0));
  EXPECT_EQ(Bytes(file.begin() + 356, file.begin() + 484), Bytes(128, 255));
  // Pixels 0 and 1 share a byte, the first in the high half.
  EXPECT_EQ(file[484], 0x01);
}

TEST_F(Os2Icon, ArrayAndVersion1Layout) {
  WriteJob job = icon(16, 16, 3);
  job.type = 11;
  const Bytes file = write(job);
  // The array header takes 14 bytes, the mask's headers and palette 26 + 6, the colour headers 26
  // and its three entries 9, so the mask's pixels start at 81.
  const uint32_t mask = 14 + 3 * 3 + 58, maskBytes = 4 * 16 * 2;
  ASSERT_EQ(file.size(), mask + maskBytes + 16 * 8u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), (Bytes{'B', 'A'}));
  // The size covers the array header and the first icon header, 14 + 26; no element follows, so
  // the next offset is 0.
  EXPECT_EQ(get32(file, 2), 40u);
  EXPECT_EQ(get32(file, 6), 0u);
  EXPECT_EQ(get32(file, 14 + 2), 26u);
  EXPECT_EQ(get32(file, 14 + 10), mask);
  EXPECT_EQ(get32(file, 14 + 14), 12u);
  // In a 12-byte header the height is a 16-bit field, and here too it is doubled.
  EXPECT_EQ(get16(file, 14 + 20), 32u);
  EXPECT_EQ(Bytes(file.begin() + 14 + 26, file.begin() + 14 + 32), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(get32(file, 14 + 32 + 10), mask + maskBytes);
  EXPECT_EQ(get16(file, 14 + 32 + 24), 4u);

  job = icon(10, 3, 200);
  job.type = 10;
  const Bytes eight = write(job);
  // Here this is where the colour pixels start, not the header: 14 + 86 + 78 + 800 + 24 = 1002.
  // Width 10 is padded to 12 bytes, and a mask row of 2 bytes to 4.
  const uint32_t colour = 14 + 4 * 200 + 164 + 4 * 3 * 2;
  EXPECT_EQ(get32(eight, 2), 92u);
  ASSERT_EQ(eight.size(), colour + 12 * 3u);  // 12-byte rows
  EXPECT_EQ(get32(eight, 14 + 86 + 46), 200u);
}

TEST_F(Os2Icon, OutputTypes) {
  std::string message;
  EXPECT_EQ(os2icon_set_output_type(12, nullptr), 0);
  EXPECT_EQ(std::string(pendingText), "Unknown OS/2 Icon output type.\n");
  clear_pending_message();
  WriteJob job = icon(16, 16, 2);
  // The setter would have refused this, so the writer has to check the type again for itself.
  job.type = 5;  // stored, but no such form
  EXPECT_TRUE(write(job, &message).empty());
  EXPECT_EQ(message, "Unknown OS/2 Icon output type.\n");
}

// Through the program: the colour part read back is the image written; the
// mask part is two colours at twice the height.
TEST_F(Os2Icon, PartsReadBackThroughTheProgram) {
  REQUIRE_TOOLS("ppmtobmp", "bmptopnm", "ppmpat", "pnmquant", "ppmtoppm");
  const std::string input = dir.file("in.bmp");
  for (const char* colours : {"2", "16", "200", "rgb"}) {
    const std::string c = colours;
    const std::string make = c == "rgb" ? "ppmpat -poles -randomseed=31 37 23 | ppmtobmp -bpp 24"
                                        : "ppmpat -poles -randomseed=31 37 23 | pnmquant " + c + " | ppmtobmp";
    ASSERT_EQ(run(make + " > " + input + " 2>/dev/null"), 0);
    const Bytes expected = tool_pixels("bmptopnm " + input, dir);
    // These are the four forms: a 2.x or 1.x icon on its own, then each inside an array.
    for (const char* type : {"--O", "--O1", "--O10", "--O11"}) {
      SCOPED_TRACE(c + " " + type);
      ASSERT_EQ(korvos2_write(type, input, path), 0);
      EXPECT_EQ(os2icon_identify(path.c_str()), 1);
      EXPECT_EQ(korvos2_pixels("-Z 2", path, dir), expected);
      // With no part chosen the reader gives the first, the mask.
      const Decoded mask = decode_file(os2iconModule, path);
      ASSERT_TRUE(mask.opened) << mask.message;
      EXPECT_EQ(mask.colours, 2);
      EXPECT_EQ(mask.width, 37);
      ASSERT_EQ(mask.height, 46);
      EXPECT_EQ(mask.rows[0], Bytes(37, 0));
      // 23 rows of zeros come first and 23 of ones after them, so the last of the 46 is ones.
      EXPECT_EQ(mask.rows[45], Bytes(37, 1));
      const Decoded part = decode_file(os2iconModule, path, 2);
      ASSERT_TRUE(part.opened) << part.message;
      EXPECT_EQ(part.height, 23);
      EXPECT_EQ(part.interlaced, 1);
      EXPECT_EQ(part.xres, 0);
    }
  }
}

TEST_F(Os2Icon, SelectionMessages) {
  WriteJob job = icon(16, 16, 2);
  write(job);
  EXPECT_EQ(decode_file(os2iconModule, path, 3).message, "There are only 2 part(s) to the image you are reading.\n");
  // The third argument picks the part and the fourth the image; an icon outside an array counts as
  // a single image.
  EXPECT_EQ(decode_file(os2iconModule, path, 1, 2).message, "There are only 1 image(s) in the file you are reading.\n");
  job.type = 10;
  write(job);
  EXPECT_EQ(decode_file(os2iconModule, path, 1, 2).message, "There are only 1 image(s) in the file you are reading.\n");
  EXPECT_TRUE(decode_file(os2iconModule, path, 2, 1).opened);
}

TEST_F(Os2Icon, ReaderRefusesPartsItCannotDeliver) {
  // The colour part of a 2.x icon: change its bit count or compression.
  const Bytes good = write(icon(16, 16, 16));
  // The second header follows the mask's file header, information header and two palette entries.
  // From there 14 is the header size, 28 the bit count and 30 the compression.
  const size_t colour = 14 + 64 + 8;
  struct Case {
    size_t at;
    uint8_t value;
    const char* message;
  };
  // One byte is enough for each change because the fields are little-endian and their higher bytes
  // are zero. A wrong signature does not give a format error: the colour part is just not counted,
  // which leaves the mask alone.
  for (const Case c : {Case{colour + 28, 32, "Unsupported Windows BitMaP bit count: 32\n"},
                       Case{colour + 28, 2, "Unsupported Windows BitMaP bit count: 2\n"},
                       Case{colour + 30, 1, "Unsupported Windows compression type: 1\n"},
                       Case{colour + 14, 8, "Unsupported Windows BitMaP header size: 8\n"},
                       Case{colour, 'X', "There are only 1 part(s) to the image you are reading.\n"}}) {
    SCOPED_TRACE(c.message);
    Bytes bad = good;
    bad[c.at] = c.value;
    write_file(path, bad);
    EXPECT_EQ(decode_file(os2iconModule, path, 2).message, c.message);
  }
  // A colour count in the header says how long the palette is.
  write(icon(16, 16, 3));
  const Decoded d = decode_file(os2iconModule, path, 2);
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_EQ(d.colours, 3);
  EXPECT_EQ(d.palette[3 * 2], 0);
  // Entry 2 has blue 2 and no red, so the stored order was turned back into red, green, blue.
  EXPECT_EQ(d.palette[3 * 2 + 2], 2);
  // A file cut inside the colour bitmap.
  Bytes cut = good;
  // The pixels take 16 * 8 = 128 bytes, so only 28 are left, and the part is refused at opening,
  // before any row is asked for.
  cut.resize(cut.size() - 100);
  write_file(path, cut);
  EXPECT_FALSE(decode_file(os2iconModule, path, 2).opened);
}

}  // namespace
