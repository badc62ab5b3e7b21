// The GIF writer against the readers of netpbm (giftopnm), giflib (giftext,
// gifbuild) and ImageMagick: every output decodes to exactly the pixels
// written, and the blocks the options ask for are where those tools look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/common/gif.h"
#include "gif_test_support.h"
#include "module_test_support.h"
#include "pending.h"
#include "settings.h"

using namespace module_test;
using namespace gif_test;

namespace {

struct Picture {
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  Bytes indices;

  Bytes rgb() const {
    Bytes out;
    for (uint8_t i : indices) out.insert(out.end(), palette + 3 * i, palette + 3 * i + 3);
    return out;
  }
};

// Distinct colours, none black unless asked, and indices with runs and noise.
Picture make_picture(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colours = colours;
  for (int32_t i = 0; i < colours; ++i) {
    p.palette[3 * i] = uint8_t(40 + (i * 37) % 216);
    p.palette[3 * i + 1] = uint8_t(i);
    p.palette[3 * i + 2] = uint8_t(255 - (i * 11) % 200);
  }
  p.indices = pattern_bytes(size_t(width) * height, seed);
  for (uint8_t& i : p.indices) i = uint8_t(i % colours);
  return p;
}

class GifWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    quiet = 1;
    clear_pending_message();
    gif_set_output_type(0, nullptr);
  }
  void TearDown() override {
    gif_close_write();
    reset_settings();
    gif_set_output_type(0, nullptr);
    clear_pending_message();
  }

  // Writes the picture as `page` in bands of `band` rows.
  int write(const std::string& path, const Picture& p, int32_t page = 1, int32_t band = 7, int32_t xres = 0,
            int32_t yres = 0) {
    if (!gif_open_write(path.c_str(), page, p.width, p.height, p.colours, p.palette, xres, yres, 0)) return 0;
    for (int32_t y = 0; y < p.height; y += band) {
      const int32_t count = std::min(band, p.height - y);
      gif_write_rows(p.indices.data() + size_t(y) * p.width, p.width, count, p.width);
    }
    return gif_close_write() && pendingState == 0;
  }

  ScratchDir dir;
};

TEST_F(GifWrite, OutputDecodesExactlyWithGiftopnmAndImageMagick) {
  REQUIRE_TOOLS(kGiftopnmTools, kImageMagick);
  const std::string gif = dir.file("o.gif");
  int seed = 0;
  for (int32_t colours : {1, 2, 5, 16, 200, 256}) {
    for (int32_t type : {0, 1, 10, 11}) {
      SCOPED_TRACE("colours " + std::to_string(colours) + " type " + std::to_string(type));
      ASSERT_EQ(gif_set_output_type(type, nullptr), 1);
      const Picture p = make_picture(61, 37, colours, uint32_t(++seed));
      ASSERT_EQ(write(gif, p), 1) << pendingText;
      std::string warnings;
      const RgbImage decoded = giftopnm_image(gif, 1, dir.file("ref"), &warnings);
      ASSERT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.rgb, p.rgb());
      EXPECT_EQ(warnings, "");
      if ((colours == 2 || colours == 16 || colours == 256)) {
        const RgbImage im = test_support::magick_rgb(gif, dir.file("im"));
        ASSERT_TRUE(im.ok);
        EXPECT_EQ(im.rgb, p.rgb());
      }
    }
  }
}

// A noisy image fills the code table again and again; every reset must
// leave the decoder in step.
TEST_F(GifWrite, NoisyImageResetsTheTableAndStillDecodes) {
  REQUIRE_TOOLS(kGiftopnmTools, "giftext", kImageMagick);
  const std::string gif = dir.file("noise.gif");
  Picture p = make_picture(800, 800, 256, 7);
  uint32_t state = 12345;
  for (uint8_t& i : p.indices) {
    state = state * 1103515245u + 12345u;
    i = uint8_t(state >> 23);
  }
  ASSERT_EQ(gif_set_output_type(1, nullptr), 1);
  ASSERT_EQ(write(gif, p, 1, 100), 1) << pendingText;
  std::string warnings;
  const RgbImage decoded = giftopnm_image(gif, 1, dir.file("ref"), &warnings);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.rgb, p.rgb());
  EXPECT_EQ(warnings, "");
  // giftext lists the codes; 100 (hex) is the clear code of 8-bit data.
  const std::string codes = dir.file("codes.txt");
  ASSERT_EQ(run("giftext -z " + gif + " > " + codes), 0);
  const Bytes text = read_file(codes);
  const std::string listing(text.begin(), text.end());
  size_t clears = 0;
  for (size_t at = listing.find(" 100"); at != std::string::npos; at = listing.find(" 100", at + 1)) ++clears;
  EXPECT_GT(clears, 100u);
  const RgbImage im = test_support::magick_rgb(gif, dir.file("im"));
  EXPECT_EQ(im.rgb, p.rgb());
}

// The end code follows the last string at the width the decoder has then
// reached; a sweep of lengths meets every place where the width grows.
TEST_F(GifWrite, EndCodeHasTheDecodersWidth) {
  REQUIRE_TOOLS(kGiftopnmTools);
  const std::string gif = dir.file("sweep.gif");
  multiPageOutput = 1;
  for (int32_t length = 1; length <= 160; ++length) {
    Picture p = make_picture(length, 1, 2, uint32_t(length));
    uint32_t state = uint32_t(length) * 2654435761u;
    for (uint8_t& i : p.indices) {
      state = state * 1103515245u + 12345u;
      i = uint8_t((state >> 20) & 1);
    }
    ASSERT_EQ(write(gif, p, length), 1) << pendingText;
  }
  const std::string log = dir.file("sweep.log");
  ASSERT_EQ(run("giftopnm -image=all " + gif + " > /dev/null 2>" + log), 0);
  const Bytes warnings = read_file(log);
  EXPECT_EQ(std::string(warnings.begin(), warnings.end()), "");
}

TEST_F(GifWrite, IndicesBeyondTheTableAreWrittenAsIndexZero) {
  REQUIRE_TOOLS(kGiftopnmTools);
  Picture p = make_picture(6, 2, 4, 3);
  p.indices = {0, 1, 2, 3, 4, 255, 3, 200, 7, 1, 8, 2};
  const std::string gif = dir.file("beyond.gif");
  ASSERT_EQ(write(gif, p), 1) << pendingText;
  std::string warnings;
  const RgbImage decoded = giftopnm_image(gif, 1, dir.file("ref"), &warnings);
  for (uint8_t& i : p.indices) i = i < 4 ? i : 0;
  EXPECT_EQ(decoded.rgb, p.rgb());
  EXPECT_EQ(warnings, "");
}

// ---- Header bytes -----------------------------------------------------------

struct HeaderCase {
  const char* what;
  int32_t type;
  int32_t colours;
  int32_t xres, yres;
  const char* signature;
  int screenFlags;   // byte 10
  int background;    // byte 11
  int aspect;        // byte 12
  int imageFlags;    // the image descriptor's last byte
  int minCodeSize;
};

constexpr HeaderCase kHeaderCases[] = {
    {"type 0", 0, 16, 0, 0, "GIF87a", 0xF3, 0, 0, 0x00, 4},
    {"type 1", 1, 16, 0, 0, "GIF89a", 0xF3, 0, 0, 0x00, 4},
    {"type 9", 9, 16, 0, 0, "GIF89a", 0xF3, 0, 0, 0x00, 4},
    {"type 10 interlaced", 10, 16, 0, 0, "GIF87a", 0xF3, 0, 0, 0x40, 4},
    {"type 11 interlaced", 11, 16, 0, 0, "GIF89a", 0xF3, 0, 0, 0x40, 4},
    {"5 colours pad to 8", 1, 5, 0, 0, "GIF89a", 0xF2, 5, 0, 0x00, 3},
    {"6 colours without black", 1, 6, 0, 0, "GIF89a", 0xF2, 6, 0, 0x00, 3},
    {"2 colours", 1, 2, 0, 0, "GIF89a", 0xF0, 0, 0, 0x00, 2},
    {"1 colour as 2", 1, 1, 0, 0, "GIF89a", 0xF0, 1, 0, 0x00, 2},
    {"256 colours", 1, 256, 0, 0, "GIF89a", 0xF7, 0, 0, 0x00, 8},
    {"72 by 72 dpi", 1, 4, 72, 72, "GIF89a", 0xF1, 0, 49, 0x00, 2},
    {"72 by 144 dpi", 1, 4, 72, 144, "GIF89a", 0xF1, 0, 113, 0x00, 2},
    {"aspect only", 1, 4, -72, -72, "GIF89a", 0xF1, 0, 49, 0x00, 2},
    {"aspect out of range", 1, 4, 72, 1000, "GIF89a", 0xF1, 0, 0, 0x00, 2},
    {"no aspect in 87a", 0, 4, 72, 72, "GIF87a", 0xF1, 0, 0, 0x00, 2},
};

TEST_F(GifWrite, HeaderFields) {
  const std::string gif = dir.file("h.gif");
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(gif_set_output_type(c.type, nullptr), 1);
    Picture p = make_picture(9, 4, c.colours, 5);
    if (c.colours == 16 || c.colours == 256 || c.colours == 2 || c.colours == 4) {
      std::memset(p.palette, 0, 3);  // entry 0 black: the background
    }
    ASSERT_EQ(write(gif, p, 1, 7, c.xres, c.yres), 1) << pendingText;
    const Bytes f = read_file(gif);
    ASSERT_GT(f.size(), 13u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), c.signature);
    EXPECT_EQ(f[6] | f[7] << 8, 9);
    EXPECT_EQ(f[8] | f[9] << 8, 4);
    EXPECT_EQ(f[10], c.screenFlags);
    EXPECT_EQ(f[11], c.background);
    EXPECT_EQ(f[12], c.aspect);
    const size_t entries = size_t(2) << (c.screenFlags & 7);
    const size_t descriptor = 13 + 3 * entries;
    ASSERT_GT(f.size(), descriptor + 11);
    for (size_t i = size_t(c.colours); i < entries; ++i) {
      EXPECT_EQ(f[13 + 3 * i] | f[14 + 3 * i] | f[15 + 3 * i], 0) << "padding entry " << i;
    }
    EXPECT_EQ(f[descriptor], 0x2C);
    EXPECT_EQ(f[descriptor + 9], c.imageFlags);
    EXPECT_EQ(f[descriptor + 10], c.minCodeSize);
    EXPECT_EQ(f.back(), 0x3B);
  }
}

TEST_F(GifWrite, OutputTypeAboveElevenIsRefused) {
  int32_t extra[2] = {30, 2};
  ASSERT_EQ(gif_set_output_type(11, extra), 1);
  EXPECT_EQ(gifFrameDelay, 30);
  EXPECT_EQ(gifLoopCount, 2);
  EXPECT_EQ(gif_set_output_type(12, nullptr), 0);
  EXPECT_STREQ(pendingText, "Unknown GIF output type.\n");
  EXPECT_EQ(gifOutputType, 11);
  clear_pending_message();
  EXPECT_EQ(gif_set_output_type(-1, nullptr), 0);
  EXPECT_EQ(gifFrameDelay, 30);
}

// Opening takes the interlace and version parts off the stored type, so an
// output opened later without a new type is plain GIF87a again.
TEST_F(GifWrite, OpeningUsesUpTheOutputType) {
  const Picture p = make_picture(3, 3, 2, 1);
  const std::string gif = dir.file("u.gif");
  const struct {
    int32_t type, left;
  } kCases[] = {{11, 0}, {10, 0}, {1, 0}, {5, 4}, {0, 0}};
  for (const auto& c : kCases) {
    ASSERT_EQ(gif_set_output_type(c.type, nullptr), 1);
    ASSERT_EQ(write(gif, p), 1) << pendingText;
    EXPECT_EQ(gifOutputType, c.left) << c.type;
  }
  ASSERT_EQ(write(gif, p), 1);
  const Bytes f = read_file(gif);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
}

TEST_F(GifWrite, ImagesBeyondTheDescriptorsAreRefused) {
  const Picture p = make_picture(1, 1, 2, 1);
  EXPECT_EQ(gif_open_write(dir.file("big.gif").c_str(), 1, 65536, 1, 2, p.palette, 0, 0, 0), 0);
  EXPECT_NE(pendingState, 0);
  clear_pending_message();
  EXPECT_EQ(gif_open_write(dir.file("c.gif").c_str(), 1, 1, 1, 257, p.palette, 0, 0, 0), 0);
  clear_pending_message();
  EXPECT_EQ(gif_open_write(dir.file("missing/dir.gif").c_str(), 1, 1, 1, 2, p.palette, 0, 0, 0), 0);
  EXPECT_STREQ(pendingText, "Error writing GIF file.\n");
}

// ---- Transparency and pages ------------------------------------------------

std::string run_output(const std::string& command, const std::string& scratch) {
  if (run(command + " > " + scratch + " 2>&1") != 0) return "";
  const Bytes text = read_file(scratch);
  return std::string(text.begin(), text.end());
}

TEST_F(GifWrite, TransparencyIn87aSwitchesTo89aWithTheNearestEntry) {
  REQUIRE_TOOLS("giftext");
  transparencyMode = 3;
  transparentColour[0] = 250;
  transparentColour[1] = 3;
  transparentColour[2] = 100;
  Picture p = make_picture(8, 8, 4, 9);
  const uint8_t table[12] = {0, 0, 0, 255, 0, 0, 240, 10, 90, 255, 0, 100};
  std::memcpy(p.palette, table, sizeof table);
  const std::string gif = dir.file("t.gif");
  ASSERT_EQ(write(gif, p), 1) << pendingText;
  const Bytes f = read_file(gif);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  const std::string text = run_output("giftext " + gif, dir.file("t.txt"));
  EXPECT_NE(text.find("Transparency on: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("Transparent Index: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("DelayTime: 0"), std::string::npos) << text;
}

TEST_F(GifWrite, PagesAppendImagesLoopAndDelay) {
  REQUIRE_TOOLS(kGiftopnmTools, "giftext", "gifbuild", "/usr/bin/identify");
  multiPageOutput = 1;
  int32_t extra[2] = {7, 0};
  const std::string gif = dir.file("pages.gif");
  const Picture pages[] = {make_picture(20, 10, 16, 1), make_picture(31, 17, 200, 2), make_picture(5, 30, 2, 3)};
  for (int32_t page = 1; page <= 3; ++page) {
    ASSERT_EQ(gif_set_output_type(page == 2 ? 11 : 0, extra), 1);  // interlacing may change per page
    ASSERT_EQ(write(gif, pages[page - 1], page), 1) << pendingText;
  }
  const Bytes f = read_file(gif);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  EXPECT_EQ(f[6] | f[7] << 8, 31);  // the screen holds every page
  EXPECT_EQ(f[8] | f[9] << 8, 30);
  for (int32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    std::string warnings;
    const RgbImage decoded = giftopnm_image(gif, page, dir.file("ref"), &warnings);
    ASSERT_TRUE(decoded.ok) << warnings;
    EXPECT_EQ(decoded.rgb, pages[page - 1].rgb());
    EXPECT_EQ(warnings, "");
  }
  const std::string text = run_output("giftext " + gif, dir.file("p.txt"));
  EXPECT_NE(text.find("Image #3"), std::string::npos);
  EXPECT_EQ(text.find("Image #4"), std::string::npos);
  EXPECT_NE(text.find("Image is Interlaced"), std::string::npos);
  EXPECT_NE(text.find("DelayTime: 7"), std::string::npos);
  EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos);
  const std::string dump = run_output("gifbuild -d " + gif, dir.file("p.dump"));
  EXPECT_NE(dump.find("netscape loop 0"), std::string::npos);
  EXPECT_EQ(run_output("/usr/bin/identify -format '%wx%h,' " + gif, dir.file("id.txt")), "20x10,31x17,5x30,");
}

TEST_F(GifWrite, LoopCountOneWritesNoLoopingBlock) {
  multiPageOutput = 1;
  const Picture p = make_picture(4, 4, 4, 1);
  for (int32_t loops : {1, 0, 5, 70000}) {
    SCOPED_TRACE(loops);
    int32_t extra[2] = {0, loops};
    gif_set_output_type(1, extra);
    ASSERT_EQ(write(dir.file("l.gif"), p), 1);
    const Bytes f = read_file(dir.file("l.gif"));
    const std::string text(f.begin(), f.end());
    const size_t block = text.find("NETSCAPE2.0");
    if (loops == 1) {
      EXPECT_EQ(block, std::string::npos);
      continue;
    }
    ASSERT_NE(block, std::string::npos);
    const int32_t stored = f[block + 13] | f[block + 14] << 8;
    EXPECT_EQ(stored, std::min(loops, 65535));
  }
}

// A shared palette goes into the global table once; a later page with other
// colours brings a table of its own.
TEST_F(GifWrite, SharedPaletteUsesTheGlobalTable) {
  REQUIRE_TOOLS(kGiftopnmTools);
  multiPageOutput = 1;
  matchPalette = 1;
  gif_set_output_type(1, nullptr);
  const std::string gif = dir.file("shared.gif");
  const Picture first = make_picture(12, 6, 16, 1), same = make_picture(12, 6, 16, 2);
  Picture other = make_picture(12, 6, 16, 3);
  other.palette[0] ^= 0xFF;
  ASSERT_EQ(write(gif, first, 1), 1);
  ASSERT_EQ(write(gif, same, 2), 1);
  ASSERT_EQ(write(gif, other, 3), 1);
  const Bytes f = read_file(gif);
  EXPECT_EQ(f[10] & 0x80, 0x80);
  const std::string dump = run_output("giftext " + gif, dir.file("s.txt"));
  size_t local = 0;
  for (size_t at = dump.find("Image Has Color Map"); at != std::string::npos;
       at = dump.find("Image Has Color Map", at + 1)) {
    ++local;
  }
  EXPECT_EQ(local, 1u);
  const Picture* pictures[] = {&first, &same, &other};
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(giftopnm_image(gif, page, dir.file("ref")).rgb, pictures[page - 1]->rgb()) << page;
  }
}

TEST_F(GifWrite, LaterPageNeedsAGifToJoin) {
  multiPageOutput = 1;
  const Picture p = make_picture(4, 4, 4, 1);
  write_file(dir.file("junk.gif"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f', 0, 0, 0, 0, 0});
  EXPECT_EQ(write(dir.file("junk.gif"), p, 2), 0);
  EXPECT_STREQ(pendingText, "Error writing GIF file.\n");
}

// Interlaced output spools its rows; the spool never outlives the output.
TEST_F(GifWrite, InterlacedSpoolLeavesNothingBehind) {
  REQUIRE_TOOLS(kGiftopnmTools);
  const std::string spool = dir.file("spool");
  ASSERT_EQ(run("mkdir " + spool), 0);
  const char* oldTmp = std::getenv("TMP");
  const std::string saved = oldTmp ? oldTmp : "";
  setenv("TMP", spool.c_str(), 1);
  for (int32_t onDisk : {0, 1}) {
    SCOPED_TRACE(onDisk);
    conserveMemory = onDisk;
    gif_set_output_type(10, nullptr);
    const Picture p = make_picture(13, 11, 16, 4);
    const std::string gif = dir.file("i.gif");
    ASSERT_EQ(write(gif, p, 1, 1), 1) << pendingText;
    EXPECT_EQ(giftopnm_image(gif, 1, dir.file("ref")).rgb, p.rgb());
    EXPECT_EQ(run("test -z \"$(ls -A " + spool + ")\""), 0) << "spool left behind";
  }
  if (oldTmp) {
    setenv("TMP", saved.c_str(), 1);
  } else {
    unsetenv("TMP");
  }
}

// Rows never written are index 0, so the file stays whole.
TEST_F(GifWrite, MissingRowsAreIndexZero) {
  REQUIRE_TOOLS(kGiftopnmTools);
  for (int32_t type : {1, 11}) {
    SCOPED_TRACE(type);
    gif_set_output_type(type, nullptr);
    Picture p = make_picture(5, 9, 4, 6);
    const std::string gif = dir.file("short.gif");
    ASSERT_EQ(gif_open_write(gif.c_str(), 1, 5, 9, 4, p.palette, 0, 0, 0), 1);
    ASSERT_EQ(gif_write_rows(p.indices.data(), 5, 4, 5), 1);
    ASSERT_EQ(gif_close_write(), 1);
    std::fill(p.indices.begin() + 20, p.indices.end(), 0);
    std::string warnings;
    EXPECT_EQ(giftopnm_image(gif, 1, dir.file("ref"), &warnings).rgb, p.rgb());
    EXPECT_EQ(warnings, "");
  }
}

}  // namespace
