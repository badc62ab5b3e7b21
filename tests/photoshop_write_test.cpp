// The Photoshop writer: its documents read back by ImageMagick and Pillow,
// the layout of its sections, its spool files, and the program's ---p
// output types end to end.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "module_test_support.h"
#include "photoshop_test_support.h"
#include "settings.h"

using namespace module_test;
using namespace photoshop_test;

namespace {

// With colours above 0, pixels holds one palette index a pixel; otherwise it holds interleaved
// samples, three a pixel, or four when cmyk is set. The palette has room for 256 RGB entries
// whatever the colour count.
struct Image {
  int32_t width = 0, height = 0, colours = 0;  // 0: RGB, or CMYK with the 400 output types
  bool cmyk = false;
  Bytes palette = Bytes(768, 0);
  Bytes pixels;
  Bytes alpha;  // empty: no alpha channel
};

Image make_image(int32_t width, int32_t height, int32_t colours, bool cmyk, bool alpha) {
  Image image;
  image.width = width;
  image.height = height;
  image.colours = colours;
  image.cmyk = cmyk;
  image.palette = pattern_bytes(768, uint32_t(colours) + 3);
  const size_t pixels = size_t(width) * height;
  // Four bytes a pixel cover the widest case, CMYK. RGB takes the first three quarters of the
  // noise, and indexed images only the first quarter.
  const Bytes noise = pattern_bytes(pixels * 4, uint32_t(width) + 1);
  if (colours > 0) {
    // The remainder keeps every index below the colour count: with 7 colours a noise byte of 250
    // becomes index 5.
    for (size_t i = 0; i < pixels; ++i) image.pixels.push_back(uint8_t(noise[i] % colours));
  } else {
    image.pixels.assign(noise.begin(), noise.begin() + long(pixels * (cmyk ? 4 : 3)));
  }
  if (alpha) image.alpha = pattern_bytes(pixels, 99);
  return image;
}

// Sets red, green and blue of each entry to the same level. Entries past the given levels keep
// their earlier colours, so the pixels may only use indices below levels.size().
void grey_palette(Image& image, const Bytes& levels) {
  for (size_t i = 0; i < levels.size(); ++i) {
    for (int c = 0; c < 3; ++c) image.palette[3 * i + c] = levels[i];
  }
}

// Returns 1 only when opening and closing both succeed and no message is left pending. The output
// type is a setting of the writer and not part of the image, so the caller has to pass a 400 type
// for a CMYK image.
int write_psd(const std::string& path, const Image& image, int32_t outputType, int32_t xres = 0,
              int32_t yres = 0) {
  photoshop_set_output_type(outputType, nullptr);
  OpenWriteArgs args = write_args(path, image.width, image.height, image.colours, image.palette.data());
  args.xres = xres;
  args.yres = yres;
  args.alphaOption = !image.alpha.empty();
  // A refused opening ends here without rows or a close, and its message stays pending for the
  // caller to inspect.
  if (!photoshop_open_write(args)) return 0;
  // Counts the bytes a pixel takes in image.pixels, which sets the step from row to row. Alpha is
  // not included, since it is passed as a plane of its own.
  const int channels = image.colours > 0 ? 1 : image.cmyk ? 4 : 3;
  // Rows go out in pairs, with a shorter last call when the height is odd: 5 rows are written as
  // 2, 2 and 1. That makes the writer carry its state across calls.
  for (int32_t row = 0; row < image.height; row += 2) {
    const int32_t count = std::min(2, image.height - row);
    photoshop_write_rows(image.pixels.data() + size_t(row) * image.width * channels,
                         image.alpha.empty() ? nullptr : image.alpha.data() + size_t(row) * image.width, 0,
                         image.width, count, image.width);
  }
  return photoshop_close_write() && pendingState == 0;
}

// What a reader of the document should see: RGB or the CMYK samples, each
// followed by its alpha when `withAlpha` is set.
Bytes expected_samples(const Image& image, bool withAlpha) {
  Bytes out;
  const size_t pixels = size_t(image.width) * image.height;
  for (size_t i = 0; i < pixels; ++i) {
    if (image.cmyk) {
      out.insert(out.end(), image.pixels.begin() + long(4 * i), image.pixels.begin() + long(4 * i + 4));
    } else if (image.colours > 0) {
      const uint8_t* entry = image.palette.data() + 3 * image.pixels[i];
      out.insert(out.end(), entry, entry + 3);
    } else {
      out.insert(out.end(), image.pixels.begin() + long(3 * i), image.pixels.begin() + long(3 * i + 3));
    }
    // Alpha is read by pixel number, so withAlpha may only be set for an image that has an alpha
    // plane.
    if (withAlpha) out.push_back(image.alpha[i]);
  }
  return out;
}

// Reads a big-endian number, the byte order of the whole format: the bytes 0, 0, 3, 0 give 768.
// The casts come before the shifts so that a high first byte does not land in the sign bit of an
// int. The caller checks that the file is long enough.
uint32_t u32_at(const Bytes& file, size_t at) {
  return (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) | (uint32_t(file[at + 2]) << 8) | file[at + 3];
}

// Counts the entries whose names do not start with a dot, which leaves out the folder's own "."
// and "..". A folder that cannot be opened counts as 0.
size_t files_in(const std::string& folder) {
  size_t count = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
  }
  return count;
}

// The output type, the quiet flag and the pending message outlive a single test. Each test
// therefore starts with no message and quiet on, and ends with output type 0 and quiet off.
class PhotoshopWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    quiet = 1;
  }
  void TearDown() override {
    photoshop_set_output_type(0, nullptr);
    quiet = 0;
  }
  ScratchDir dir;
};

TEST_F(PhotoshopWrite, ImageMagickAndPillowReadEveryKind) {
  REQUIRE_TOOLS(kImageMagick, kPillow);
  // ImageMagick takes the alpha channel of a document only from its layer
  // section, which these documents do not have; Pillow takes it only
  // beside RGB.  Pillow also reads bitmaps the wrong way round, and finds
  // PackBits data after a row count table sized for the mode's channels
  // only, so it misses the data of documents with a channel beyond them.
  struct Case {
    const char* what;
    Image image;
    int channels, depth, mode;
    bool magickReads, pillowReads, pillowAlpha;
  };
  Image grey = make_image(19, 5, 16, false, false);
  Bytes levels;
  // The levels fall from 255 to 60 in steps of 13, so index 0 is the lightest. Storing the index
  // in place of the level would show at once in the comparison.
  for (int i = 0; i < 16; ++i) levels.push_back(uint8_t(255 - i * 13));
  grey_palette(grey, levels);
  Image whiteBlack = make_image(21, 4, 2, false, false);
  grey_palette(whiteBlack, {255, 0});
  Image blackWhite = whiteBlack;
  grey_palette(blackWhite, {0, 255});
  // The same two-colour image with an alpha plane is expected as greyscale of depth 8 with two
  // channels, because one-bit data has no room for alpha values.
  Image bitmapAlpha = whiteBlack;
  bitmapAlpha.alpha = pattern_bytes(21 * 4, 5);
  const Case cases[] = {
      {"RGB", make_image(37, 11, 0, false, false), 3, 8, PhotoshopRgb, true, true, false},
      {"RGB and alpha", make_image(37, 11, 0, false, true), 4, 8, PhotoshopRgb, true, true, true},
      {"CMYK", make_image(23, 7, 0, true, false), 4, 8, PhotoshopCmyk, true, true, false},
      {"CMYK and alpha", make_image(23, 7, 0, true, true), 5, 8, PhotoshopCmyk, true, true, false},
      {"indexed", make_image(30, 6, 7, false, false), 1, 8, PhotoshopIndexed, false, true, false},
      {"grey levels", grey, 1, 8, PhotoshopGreyscale, true, true, false},
      {"bitmap", whiteBlack, 1, 1, PhotoshopBitmap, true, false, false},
      {"bitmap with black first", blackWhite, 1, 1, PhotoshopBitmap, true, false, false},
      {"bitmap with alpha as grey", bitmapAlpha, 2, 8, PhotoshopGreyscale, true, true, false},
  };
  for (const Case& c : cases) {
    for (int compression : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", compression " + std::to_string(compression));
      const std::string path = dir.file("w.psd");
      // Adding 400 selects the CMYK types, so the two compressions become 400 and 401 for CMYK
      // images and stay 0 and 1 for the others.
      ASSERT_EQ(write_psd(path, c.image, compression + (c.image.cmyk ? 400 : 0)), 1) << pendingText;
      const Bytes file = read_file(path);
      // The fixed header takes 26 bytes. Channels, depth and mode are 16-bit big-endian fields at
      // 12, 22 and 24; their values here are below 256, so checking the low bytes at 13, 23 and 25
      // is enough.
      ASSERT_GT(file.size(), 26u);
      EXPECT_EQ(file[13], c.channels);
      EXPECT_EQ(file[23], c.depth);
      EXPECT_EQ(file[25], c.mode);
      const char* colourForm = c.image.cmyk ? "cmyk" : "rgb";
      if (c.magickReads) {
        // Comparing inside EXPECT_TRUE reports a mismatch without printing both buffers in full.
        EXPECT_TRUE(magick_bytes(path, colourForm, dir.file("im")) == expected_samples(c.image, false));
      }
      // True when the document has an alpha channel that Pillow does not deliver. Those documents
      // are compared with Pillow only in their raw form, so "CMYK and alpha" is checked for
      // compression 0 and passed over for 1.
      const bool extraChannel = !c.image.alpha.empty() && !c.pillowAlpha;
      if (c.pillowReads && !(compression == 1 && extraChannel)) {
        const char* mode = c.image.cmyk ? "CMYK" : c.pillowAlpha ? "RGBA" : "RGB";
        EXPECT_TRUE(pillow_bytes(path, mode, dir.file("pil")) == expected_samples(c.image, c.pillowAlpha));
      }
      // Our reader sees every channel.
      const Decoded ours = read_psd(path, 1);
      ASSERT_EQ(ours.result, 1) << pendingText;
      EXPECT_EQ(ours.alpha, !c.image.alpha.empty());
      if (!c.image.alpha.empty()) {
        EXPECT_EQ(ours.alphaRows, c.image.alpha);
      }
    }
  }
}

TEST_F(PhotoshopWrite, Sections) {
  const std::string path = dir.file("s.psd");
  Image three = make_image(4, 2, 3, false, false);
  ASSERT_EQ(write_psd(path, three, 0), 1) << pendingText;
  Bytes file = read_file(path);
  // The terms are the header, the colour table's length and its 768 bytes, the lengths of the
  // resource and layer sections, the compression word and the 4 x 2 pixels: 816 bytes in all.
  ASSERT_GE(file.size(), 26u + 4 + 768 + 4 + 4 + 2 + 8);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'8', 'B', 'P', 'S', 0, 1}));
  EXPECT_EQ(u32_at(file, 14), 2u);  // rows
  EXPECT_EQ(u32_at(file, 18), 4u);  // columns
  EXPECT_EQ(u32_at(file, 26), 768u);
  for (int c = 0; c < 3; ++c) {
    // The colour table is stored by component, 256 reds, then greens, then blues. Entry 2's green
    // is thus at 30 + 256 + 2 = 288, while the image's palette has it at 3 * 2 + 1 = 7.
    const size_t run = 30 + 256 * size_t(c);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(file[run + size_t(i)], three.palette[3 * size_t(i) + c]);
    // make_image fills all 256 entries with pattern bytes, so the 253 zeros show that the writer
    // stops at the image's three colours and blanks the rest.
    EXPECT_EQ(Bytes(file.begin() + long(run) + 3, file.begin() + long(run) + 256), Bytes(253, 0));
  }
  // Without a resolution: an empty resource section, no layers, raw data.
  EXPECT_EQ(u32_at(file, 30 + 768), 0u);
  EXPECT_EQ(u32_at(file, 34 + 768), 0u);
  EXPECT_EQ(Bytes(file.begin() + 38 + 768, file.begin() + 40 + 768), (Bytes{0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 40 + 768, file.end()), three.pixels);

  // An RGB document has no colour table, so its resource section begins at 30 and not at 798 as
  // above.
  ASSERT_EQ(write_psd(path, make_image(4, 2, 0, false, false), 1, 300, 150), 1) << pendingText;
  file = read_file(path);
  EXPECT_EQ(u32_at(file, 26), 0u);
  // One resource block: 4 bytes of signature, 2 of number, 2 of empty name, 4 of size and 16 of
  // data make 28. Resolutions are 16.16 fixed-point numbers, which is why 300 is shifted left by
  // 16; the horizontal one comes first.
  EXPECT_EQ(u32_at(file, 30), 28u);
  EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 62),
            cat({Bytes{'8', 'B', 'I', 'M'}, be16(1005), be16(0), be32(16), be32(300u << 16), be16(1), be16(1),
                 be32(150u << 16), be16(1), be16(1)}));
  // The layer length follows the resource block at 34 + 28 = 62, and the compression word follows
  // that at 66.
  EXPECT_EQ(u32_at(file, 62), 0u);
  EXPECT_EQ(Bytes(file.begin() + 66, file.begin() + 68), (Bytes{0, 1}));
}

// A grey palette is stored as the grey level of each pixel, not its index;
// black first turns every bit of a bitmap over.
TEST_F(PhotoshopWrite, GreyLevelsAndBitmapBits) {
  const std::string path = dir.file("g.psd");
  Image grey = make_image(16, 1, 16, false, false);
  Bytes levels;
  for (int i = 0; i < 16; ++i) levels.push_back(uint8_t(i * 16 + 3));
  grey_palette(grey, levels);
  // Pixel i uses index i, so a correct reading returns the list of levels itself: pixel 1 must
  // come back as 19, not as 1.
  for (size_t i = 0; i < 16; ++i) grey.pixels[i] = uint8_t(i);
  for (int compression : {0, 1}) {
    ASSERT_EQ(write_psd(path, grey, compression), 1) << pendingText;
    const Decoded d = read_psd(path);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.pixels, levels) << compression;
  }
  Image bits = make_image(16, 1, 2, false, false);
  // Every third pixel is set, beginning with the first. The bits read 10010010 01001001, which is
  // 0x92 0x49; with black first each is turned over, giving 0x6D 0xB6.
  for (size_t i = 0; i < 16; ++i) bits.pixels[i] = i % 3 == 0;
  grey_palette(bits, {255, 0});
  ASSERT_EQ(write_psd(path, bits, 0), 1) << pendingText;
  const Bytes whiteFirst = read_file(path);
  grey_palette(bits, {0, 255});
  ASSERT_EQ(write_psd(path, bits, 0), 1) << pendingText;
  const Bytes blackFirst = read_file(path);
  ASSERT_EQ(whiteFirst.size(), blackFirst.size());
  // Sixteen one-bit pixels fill exactly two bytes, and raw data ends the file, so the last two
  // bytes are the picture.
  const size_t data = whiteFirst.size() - 2;
  EXPECT_EQ(Bytes(whiteFirst.begin() + long(data), whiteFirst.end()), (Bytes{0x92, 0x49}));
  EXPECT_EQ(Bytes(blackFirst.begin() + long(data), blackFirst.end()), (Bytes{0x6D, 0xB6}));
}

TEST_F(PhotoshopWrite, OutputTypes) {
  const std::string path = dir.file("t.psd");
  struct Case {
    int32_t type;
    int cmyk, compression;
  };
  // Type 801 shows that a type beyond the 400 group is not CMYK, while its last digit still
  // selects the compression.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{400, 1, 0}, Case{401, 1, 1}, Case{801, 0, 1}}) {
    photoshop_set_output_type(c.type, nullptr);
    EXPECT_EQ(photoshopCmyk, c.cmyk) << c.type;
    EXPECT_EQ(photoshopCompression, c.compression) << c.type;
  }
  // Compression 2 is neither raw nor PackBits, so the write has to fail with a message.
  EXPECT_EQ(write_psd(path, make_image(3, 3, 0, false, false), 2), 0);
  EXPECT_NE(std::string(pendingText).find("Unknown Adobe Photoshop compression type"), std::string::npos)
      << pendingText;
  EXPECT_TRUE(take_pending());
  // One pixel above the format's limit, with a single row to keep the buffers small.
  EXPECT_EQ(write_psd(path, make_image(30001, 1, 0, false, false), 0), 0);
  EXPECT_NE(std::string(pendingText).find("at most 30000 pixels"), std::string::npos) << pendingText;
  EXPECT_TRUE(take_pending());
}

// PackBits spools every channel after the first in a temporary file of the
// TMP folder, and removes them all at close.
TEST_F(PhotoshopWrite, SpoolFilesComeAndGo) {
  const std::string spool = dir.file("spool");
  ASSERT_EQ(run("mkdir " + spool), 0);
  const char* before = std::getenv("TMP");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  const std::string saved = before != nullptr ? before : "";
  // TMP has to point at the empty folder before the opening, as the spool files already exist when
  // photoshop_open_write returns.
  setenv("TMP", spool.c_str(), 1);
  const Image image = make_image(9, 4, 0, true, true);
  photoshop_set_output_type(401, nullptr);
  // The steps of write_psd are spelled out here because the folder must be counted between the
  // opening and the close.
  OpenWriteArgs args;
  const std::string path = dir.file("c.psd");
  args.name = path.c_str();
  args.width = image.width;
  args.height = image.height;
  args.alphaOption = 1;
  ASSERT_EQ(photoshop_open_write(args), 1) << pendingText;
  // CMYK with alpha has five channels. The first needs no spool file, which leaves four.
  EXPECT_EQ(files_in(spool), 4u);
  photoshop_write_rows(image.pixels.data(), image.alpha.data(), 0, image.width, image.height, image.width);
  EXPECT_EQ(photoshop_close_write(), 1) << pendingText;
  EXPECT_EQ(files_in(spool), 0u);
  // A variable that was not set before is removed again, since an empty TMP is not the same as
  // none.
  if (before != nullptr) setenv("TMP", saved.c_str(), 1); else unsetenv("TMP");
  const Decoded d = read_psd(path, 1, 4);
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.pixels, image.pixels);
  EXPECT_EQ(d.alphaRows, image.alpha);
}

// Through the program: each output type read back by ImageMagick and
// Pillow.
TEST_F(PhotoshopWrite, ProgramOutputTypes) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise", "rgb3toppm", kPillow);
  const std::string d = dir.file("");
  // A separate noise image for each component makes swapped channels visible, and the fixed seeds
  // repeat the same input on each run.
  ASSERT_EQ(run("{ pgmnoise -randomseed=4 29 13 > " + d + "r.pgm && pgmnoise -randomseed=5 29 13 > " + d +
                "g.pgm && pgmnoise -randomseed=6 29 13 > " + d + "b.pgm && rgb3toppm " + d + "r.pgm " + d +
                "g.pgm " + d + "b.pgm > " + d + "in.ppm; } 2>/dev/null"),
            0);
  // The grey values of g.pgm become the opacity of in.png. The expected alpha can therefore be
  // read straight from g.pgm below.
  ASSERT_EQ(run(std::string(kImageMagick) + " " + d + "in.ppm " + d + "g.pgm -alpha off -compose CopyOpacity -composite " +
                d + "in.png"),
            0);
  const Bytes rgb = magick_bytes(d + "in.ppm", "rgb", d + "src");
  const Bytes rgba = magick_bytes(d + "in.png", "rgba", d + "srca");
  const Bytes alpha = magick_bytes(d + "g.pgm", "gray", d + "srcg");
  struct Case {
    const char* options;
    bool cmyk, alpha;
  };
  const Case cases[] = {{"---p0", false, false}, {"---p1", false, false},  {"---p0 -I", false, true},
                        {"---p1 -I", false, true}, {"---p401", true, false}, {"---p401 -I", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string input = c.alpha ? "in.png" : "in.ppm";
    // KORVOS2_BIN must be a string literal, as it is joined to its neighbours at compile time.
    // Each case overwrites the same out.psd.
    ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -o " + c.options + " " + input + " out.psd >/dev/null 2>&1"), 0);
    const std::string out = d + "out.psd";
    const Decoded ours = read_psd(out, 1);
    ASSERT_EQ(ours.result, 1) << pendingText;
    EXPECT_EQ(ours.alpha, c.alpha);
    if (c.alpha) {
      EXPECT_TRUE(ours.alphaRows == alpha);
    }
    if (c.cmyk) {
      // ImageMagick sees the inks our reader sees, and the program turns
      // them back into the input's colours.
      EXPECT_TRUE(magick_bytes(out, "cmyk", d + "im") == ours.pixels);
      ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -o -k out.psd back.ppm >/dev/null 2>&1"), 0);
      EXPECT_TRUE(magick_bytes(d + "back.ppm", "rgb", d + "back") == rgb);
      // The inks have no counterpart in the input to compare with, so CMYK documents skip the
      // direct comparisons below.
      continue;
    }
    EXPECT_TRUE(magick_bytes(out, "rgb", d + "im") == rgb);
    EXPECT_TRUE(pillow_bytes(out, c.alpha ? "RGBA" : "RGB", d + "pil") == (c.alpha ? rgba : rgb));
  }
}

}  // namespace
