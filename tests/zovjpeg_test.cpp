// ZOV JPEG: the file layout byte for byte (header, map, the JPEG part as the
// JPEG writer makes it, the GIF part), the parts decoded by djpeg and
// giftopnm, a JPEG part made by cjpeg read in place of ours, tiles read
// back at partial widths and heights, and damaged files refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/special/zovjpeg.h"
#include "gif.h"
#include "jpeg.h"
#include "module_settings.h"
#include "raster_test_support.h"

using namespace module_test;

namespace {

struct Picture {
  int32_t width = 0, height = 0, colours = 0;
  Bytes palette = Bytes(768, 0);
  Bytes indices;
  const uint8_t* rgb_of(size_t pixel) const { return palette.data() + 3 * indices[pixel]; }
};

// A palette of 64 colours changing slowly from entry to entry, so that the
// JPEG tiles of neighbouring indices are smooth.
Picture smooth_palette(int32_t width, int32_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colours = 64;
  for (int i = 0; i < 64; ++i) {
    p.palette[3 * i] = uint8_t(4 * i);
    p.palette[3 * i + 1] = uint8_t(255 - 3 * i);
    p.palette[3 * i + 2] = uint8_t(100 + i);
  }
  p.indices.assign(size_t(width) * height, 0);
  return p;
}

// Tile (tx, ty) is of four colours (a checker of indices 20 to 23) when
// `gif(tx, ty)`, else a gradient of many indices.  A partial tile goes
// where the last full tile went, so either content may be JPEG-coded.
template <typename Choice>
Picture tiled(int32_t width, int32_t height, Choice gif) {
  Picture p = smooth_palette(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool flat = gif(x / 16, y / 8);
      p.indices[size_t(y) * width + x] =
          flat ? uint8_t(20 + (x + y) % 4) : uint8_t(x % 16 + 2 * (y % 8) + (x / 16) % 8);
    }
  }
  return p;
}

class ZovJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    quiet = 1;
    jpegQuality = 0;
    outputType = 0;
    jpegReadOption = 0;
  }
  void TearDown() override { jpegReadOption = 0; }

  // Writes `p` through the module in bands of `band` rows; 1 when nothing
  // was recorded.
  int write(const Picture& p, const std::string& path, int32_t band = 16) {
    clear_pending_message();
    int32_t sendRgb = 0;
    OpenWriteArgs args = write_args(path, p.width, p.height, p.colours, p.palette.data());
    args.sendRgbRows = &sendRgb;
    if (zovjpeg_open_write(args) != 8) return 0;
    for (int32_t row = 0; row < p.height; row += band) {
      const int32_t count = std::min(band, p.height - row);
      zovjpeg_write_rows(p.indices.data() + size_t(row) * p.width, nullptr, row, p.width, count, p.width);
    }
    zovjpeg_close_write();
    return pendingState == 0;
  }
  std::string written(const Picture& p, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(write(p, path), 1) << pendingText;
    return path;
  }
  ScratchDir dir;
};

// Where `pattern` first stands in `b`, or b.size().
size_t find(const Bytes& b, const Bytes& pattern) {
  return size_t(std::search(b.begin(), b.end(), pattern.begin(), pattern.end()) - b.begin());
}

uint32_t be32_at(const Bytes& b, size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }

struct Parts {
  Bytes header, map, jpeg, gif;
};

Parts parts_of(const Bytes& file) {
  Parts p;
  if (file.size() < 32) return p;
  const size_t jpegAt = be32_at(file, 12), gifAt = be32_at(file, 16);
  if (jpegAt < 32 || gifAt < jpegAt || gifAt > file.size()) return p;
  p.header.assign(file.begin(), file.begin() + 32);
  p.map.assign(file.begin() + 32, file.begin() + long(jpegAt));
  p.jpeg.assign(file.begin() + long(jpegAt), file.begin() + long(gifAt));
  p.gif.assign(file.begin() + long(gifAt), file.end());
  return p;
}

Bytes joined(const Parts& p) {
  Bytes header = p.header;
  const uint32_t jpegAt = uint32_t(32 + p.map.size()), gifAt = jpegAt + uint32_t(p.jpeg.size());
  const Bytes offsets = be32(jpegAt) + be32(gifAt);
  std::copy(offsets.begin(), offsets.end(), header.begin() + 12);
  return cat({header, p.map, p.jpeg, p.gif});
}

// What the JPEG writer makes of the whole picture in one band, with the
// options the module gives it.
Bytes jpeg_writer_bytes(const Picture& p, const std::string& path) {
  jpeg_set_encoder_options(55, 2, 1, 2, 1, 0, 1);
  FILE* out = std::fopen(path.c_str(), "w+b");
  EXPECT_GT(jpeg_open_write(out, p.width, p.height, p.colours, p.palette.data(), 0, 0), 0) << pendingText;
  jpeg_write_rows(p.indices.data(), p.width, p.height, p.width);
  jpeg_close_write();
  std::fclose(out);
  return read_file(path);
}

// ---- Layout ----------------------------------------------------------------

TEST_F(ZovJpeg, HeaderAndMapOfA129By9Image) {
  // Even tiles and the last full one (tile 7) of four colours: the 1-pixel
  // tiles of column 128 and row 8 follow tile 7 into the GIF part.
  const Picture p = tiled(129, 9, [](int tx, int) { return tx % 2 == 0 || tx == 7; });
  const Bytes file = read_file(written(p, "a.zov"));
  const Parts parts = parts_of(file);
  EXPECT_EQ(parts.header, cat({Bytes{'z', 'o', 'v', '1', 0, 0}, be16(129), be16(9), be16(64), be32(36),
                               be32(uint32_t(36 + parts.jpeg.size())), Bytes(12, 0)}));
  EXPECT_EQ(parts.map, (Bytes{0xD5, 0xFF, 0x01, 0x01}));  // column-major: rows of column 0, then of column 1
  ASSERT_GE(parts.jpeg.size(), 4u);
  EXPECT_EQ(Bytes(parts.jpeg.begin(), parts.jpeg.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xFE}));
  const Bytes gifStart = {'G', 'I', 'F', '8', '7', 'a', 129, 0, 9, 0};
  ASSERT_GE(parts.gif.size(), gifStart.size());
  EXPECT_EQ(Bytes(parts.gif.begin(), parts.gif.begin() + 10), gifStart);
  EXPECT_EQ(parts.gif.back(), 0x3B);
}

TEST_F(ZovJpeg, AllJpegPartIsTheJpegWritersStream) {
  // Every full tile of five colours or more: the map stays clear and the
  // JPEG part is the writer's stream of the whole picture after its first
  // 20 bytes, for colour and for grey palettes.
  Picture colour = tiled(37, 21, [](int, int) { return false; });
  Picture grey = colour;
  for (int i = 0; i < 64; ++i) std::fill_n(grey.palette.begin() + 3 * i, 3, uint8_t(4 * i));
  for (const Picture* p : {&colour, &grey}) {
    SCOPED_TRACE(p == &grey ? "grey" : "colour");
    const Parts parts = parts_of(read_file(written(*p, "j.zov")));
    EXPECT_EQ(parts.map, Bytes(3, 0));
    const Bytes whole = jpeg_writer_bytes(*p, dir.file("whole.jpg"));
    ASSERT_GT(whole.size(), 20u);
    EXPECT_EQ(parts.jpeg, (Bytes{0xFF, 0xD8} + Bytes(whole.begin() + 20, whole.end())));
    // Signature, screen, table, image descriptor, then only the code size,
    // one block of the clear and end codes, the terminator and the trailer.
    EXPECT_EQ(parts.gif.size(), 6 + 7 + 3 * 64 + 10 + 1 + 3 + 1 + 1u) << "a GIF part without pixels";
  }
}

TEST_F(ZovJpeg, AllGifMapHasEveryTileBitAndNothingBeyond) {
  const Picture p = tiled(40, 16, [](int, int) { return true; });
  const Parts parts = parts_of(read_file(written(p, "g.zov")));
  EXPECT_EQ(parts.map, (Bytes{0x07, 0x07}));
  // No tile: the JPEG part is its header segments and the end of image.
  ASSERT_GE(parts.jpeg.size(), 2u);
  EXPECT_EQ(Bytes(parts.jpeg.end() - 2, parts.jpeg.end()), (Bytes{0xFF, 0xD9}));
  EXPECT_EQ(find(parts.jpeg, {0xFF, 0xDA}) + 2 + 12 + 2, parts.jpeg.size()) << "the scan header, then the end";
}

// ---- Reading back ---------------------------------------------------------

// Reads `path` in bands of `band` rows; the tiles the map puts in the GIF
// part must come back exactly, the others within JPEG's error.
void expect_tiles_back(const std::string& path, const Picture& p, int32_t band) {
  const Decoded d = read_all(zovjpegModule, path, 0, band);
  ASSERT_EQ(d.result, 1) << d.message;
  ASSERT_EQ(d.width, p.width);
  ASSERT_EQ(d.height, p.height);
  ASSERT_EQ(d.colours, -24);
  const Bytes map = parts_of(read_file(path)).map;
  const int32_t mapRows = (p.height - 1) / 8 + 1;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const size_t pixel = size_t(y) * p.width + x;
      const bool gif = map[size_t(y / 8 + (x / 128) * mapRows)] & (1 << (x / 16) % 8);
      for (int c = 0; c < 3; ++c) {
        const int got = d.pixels[3 * pixel + c], want = p.rgb_of(pixel)[c];
        if (gif) {
          ASSERT_EQ(got, want) << "GIF tile pixel " << x << "," << y;
        } else {
          ASSERT_LE(std::abs(got - want), 48) << "JPEG tile pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ZovJpeg, MixedTilesAtPartialWidthsAndHeights) {
  for (int32_t width : {1, 15, 17, 129}) {
    for (int32_t height : {1, 7, 9, 17}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      // The last full tile of a row JPEG or GIF by turns, so that partial
      // rows and columns of both kinds occur.
      const Picture p = tiled(width, height, [](int tx, int ty) { return (tx + ty) % 3 == 1; });
      const std::string path = written(p, "m.zov");
      expect_tiles_back(path, p, 8);
      expect_tiles_back(path, p, 16);
      // The decoder's AC prediction mode leaves tiles alone.
      const Decoded plain = read_all(zovjpegModule, path, 0, 8);
      jpegReadOption = 1;
      const Decoded predicted = read_all(zovjpegModule, path, 0, 8);
      jpegReadOption = 0;
      EXPECT_EQ(predicted.result, 1) << predicted.message;
      EXPECT_TRUE(predicted.pixels == plain.pixels) << "-q";
    }
  }
}

TEST_F(ZovJpeg, ShortLastTileRowOfJpegTilesOfOneWidth) {
  // Row 8 holds 1-row JPEG tiles of width 16 one after another: each is
  // the first row of its own MCU, never a later row of the one before.
  Picture p = tiled(64, 9, [](int, int) { return false; });
  for (int32_t x = 0; x < 64; ++x) p.indices[8 * 64 + size_t(x)] = uint8_t(x < 16 ? 0 : x < 32 ? 63 : x < 48 ? 10 : 50);
  expect_tiles_back(written(p, "s.zov"), p, 8);
}

TEST_F(ZovJpeg, GreyPaletteWithWhiteFirst) {
  // A grey palette makes a grey JPEG part; the GIF tiles keep the image's
  // palette, whose entry 0 is white.
  Picture p = tiled(48, 16, [](int tx, int) { return tx != 1; });
  for (int i = 0; i < 64; ++i) std::fill_n(p.palette.begin() + 3 * i, 3, uint8_t(255 - 4 * i));
  const std::string path = written(p, "w.zov");
  EXPECT_EQ(parts_of(read_file(path)).map, (Bytes{0x05, 0x05}));
  expect_tiles_back(path, p, 16);
}

TEST_F(ZovJpeg, EachImageStartsWithJpegForPartialTiles) {
  // After an image whose last full tile was of four colours, an image of
  // partial tiles only still goes to the JPEG part, as it would alone.
  const Picture small = tiled(10, 5, [](int, int) { return true; });
  const Bytes alone = read_file(written(small, "alone.zov"));
  written(tiled(16, 8, [](int, int) { return true; }), "before.zov");
  const Bytes after = read_file(written(small, "after.zov"));
  EXPECT_EQ(parts_of(after).map, Bytes{0x00});
  EXPECT_EQ(after, alone);
}

// ---- The parts through the outside decoders -------------------------------

class ZovJpegTools : public RasterTest {
 protected:
  ZovJpegTools() : RasterTest({"djpeg", "giftopnm", "pgmnoise", "rgb3toppm"}) {}
  void SetUp() override {
    RasterTest::SetUp();
    quiet = 1;
  }
  // The image our reader makes of `zov`.
  RgbImage ours(const std::string& zov) {
    EXPECT_EQ(korvos2("-k " + zov + " " + dir.file("ours.ppm")), 0);
    return reference("cat " + dir.file("ours.ppm"));
  }
  // A part of `zov` cut out with the offsets of its header, into a decoder.
  RgbImage part(const std::string& zov, bool jpeg, std::string* warnings = nullptr) {
    const std::string offsets = "read jo go <<<$(od -An -tu4 --endian=big -j12 -N8 " + zov + ")";
    const std::string cut = jpeg ? "tail -c +$((jo+1)) " + zov + " | head -c $((go-jo)) | djpeg -dct int -nosmooth -pnm"
                                 : "tail -c +$((go+1)) " + zov + " | giftopnm";
    const std::string log = dir.file("part.log");
    const RgbImage image = reference("bash -c '" + offsets + "; " + cut + " 2>" + log + "'");
    if (warnings != nullptr) *warnings = read_text(log);
    return image;
  }
};

TEST_F(ZovJpegTools, JpegPartDecodesWithDjpegLikeOurReader) {
  // Noise: every full tile has five colours or more, so the tiles are the
  // MCUs of the JPEG part in raster order.
  const char* colour = "pgmnoise -randomseed=1 $W $H > $D/r.pgm; pgmnoise -randomseed=2 $W $H > $D/g.pgm; "
                       "pgmnoise -randomseed=3 $W $H > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm";
  const char* grey = "pgmnoise -randomseed=4 $W $H";
  for (const char* source : {colour, grey}) {
    for (const char* size : {"37 21", "129 9", "16 8"}) {
      SCOPED_TRACE(std::string(source == grey ? "grey " : "colour ") + size);
      const std::string w = std::string(size).substr(0, std::string(size).find(' '));
      const std::string h = std::string(size).substr(std::string(size).find(' ') + 1);
      const std::string command = replace_all(replace_all(source, "$W", w), "$H", h);
      const std::string input = make(command.c_str(), "in.pnm"), zov = dir.file("x.zov");
      ASSERT_EQ(korvos2("--j " + input + " " + zov), 0);
      EXPECT_EQ(parts_of(read_file(zov)).map, Bytes(parts_of(read_file(zov)).map.size(), 0));
      std::string warnings;
      const RgbImage theirs = part(zov, true, &warnings);
      ASSERT_TRUE(theirs.ok);
      EXPECT_EQ(warnings, "");
      EXPECT_GE(psnr(theirs.rgb, ours(zov).rgb), 40.0);
    }
  }
}

TEST_F(ZovJpegTools, GifPartOfANarrowImageIsTheSource) {
  // 16 wide and four colours: every tile in the GIF part, whose pixels are
  // then in raster order.
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 160, 0}, {255, 255, 255}};
  for (int height : {19, 8}) {
    SCOPED_TRACE(height);
    std::string ppm = "P6\n16 " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < 16 * height; ++i) ppm.append(reinterpret_cast<const char*>(colours[(i * 7 + i / 5) % 4]), 3);
    const std::string input = dir.file("in.ppm"), zov = dir.file("x.zov");
    write_text(input, ppm);
    ASSERT_EQ(korvos2("--j " + input + " " + zov), 0);
    EXPECT_EQ(parts_of(read_file(zov)).map, Bytes(size_t(height + 7) / 8, 1));
    const RgbImage source = reference("cat " + input), theirs = part(zov, false);
    ASSERT_TRUE(theirs.ok);
    EXPECT_TRUE(theirs.rgb == source.rgb);
    EXPECT_TRUE(ours(zov).rgb == source.rgb);
  }
}

TEST_F(ZovJpegTools, JpegPartByCjpegReadsLikeDjpegDecodesIt) {
  REQUIRE_TOOLS("cjpeg");
  const std::string input = make("pgmnoise -randomseed=5 40 16 > $D/r.pgm; pgmnoise -randomseed=6 40 16 > $D/g.pgm; "
                                 "pgmnoise -randomseed=7 40 16 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm",
                                 "in.ppm");
  const std::string zov = dir.file("x.zov");
  ASSERT_EQ(korvos2("--j " + input + " " + zov), 0);
  Parts parts = parts_of(read_file(zov));
  struct Case {
    const char* sampling;
    bool read;
  };
  for (const Case c : {Case{"2x1", true}, Case{"2x2", false}, Case{"1x1", false}}) {
    SCOPED_TRACE(c.sampling);
    const std::string jpg = dir.file("c.jpg");
    ASSERT_EQ(run(std::string("cjpeg -dct int -sample ") + c.sampling + " " + input + " > " + jpg), 0);
    parts.jpeg = read_file(jpg);
    write_file(dir.file("spliced.zov"), joined(parts));
    const Decoded d = read_all(zovjpegModule, dir.file("spliced.zov"), 0, 8);
    if (!c.read) {
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(d.message, "Error reading ZOV JPEG file.\n");
      continue;
    }
    ASSERT_EQ(d.result, 1) << d.message;
    const RgbImage theirs = reference("djpeg -dct int -nosmooth -pnm " + jpg);
    EXPECT_GE(psnr(theirs.rgb, d.pixels), 40.0);
  }
}

// ---- Options and bad input -----------------------------------------------

TEST_F(ZovJpegTools, QualityAndArithmeticCoding) {
  const std::string input = make("pgmnoise -randomseed=8 33 17", "in.pgm");
  ASSERT_EQ(korvos2("--j " + input + " " + dir.file("default.zov")), 0);
  ASSERT_EQ(korvos2("--j 55 " + input + " " + dir.file("q55.zov")), 0);
  ASSERT_EQ(korvos2("--j30 " + input + " " + dir.file("q30.zov")), 0);
  EXPECT_EQ(read_file(dir.file("default.zov")), read_file(dir.file("q55.zov")));
  EXPECT_NE(read_file(dir.file("default.zov")), read_file(dir.file("q30.zov")));

  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const std::string log = dir.file("a.log");
  EXPECT_EQ(run("TMP=" + tmp + " " KORVOS2_BIN " -o --ja " + input + " " + dir.file("a.zov") + " >/dev/null 2>" + log), 255);
  EXPECT_NE(read_text(log).find("arithmetic coding is not supported"), std::string::npos) << read_text(log);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.zov")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary parts left";
}

TEST_F(ZovJpeg, DamagedFilesAreRefused) {
  const Picture p = tiled(40, 16, [](int tx, int) { return tx == 1; });
  const Bytes good = read_file(written(p, "good.zov"));
  const Parts parts = parts_of(good);
  auto patched = [](Bytes b, size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), b.begin() + long(at));
    return b;
  };
  // The frame's height is the two bytes after "FF C0 length precision".
  const size_t sof = find(good, {0xFF, 0xC0});
  const size_t gifAt = be32_at(good, 16);
  const size_t gifImageWidth = gifAt + 13 + 3 * 64 + 5;
  struct Case {
    const char* what;
    Bytes file;
    const char* message;  // the start of it
  };
  const char* zov = "Error reading ZOV JPEG file.";
  const Case cases[] = {
      {"width 0", patched(good, 6, be16(0)), zov},
      {"height 0", patched(good, 8, be16(0)), zov},
      {"a map cut short", Bytes(good.begin(), good.begin() + 33), zov},
      {"a JPEG part of another height", patched(good, sof + 5, be16(17)), zov},
      {"a GIF part of another width", patched(good, gifImageWidth, Bytes{41, 0}), zov},
      {"a GIF part past the end", patched(good, 16, be32(uint32_t(good.size()))), zov},
      {"a JPEG part inside the map", patched(good, 12, be32(33)), zov},
      {"not ZOV", patched(good, 0, Bytes{'z', 'o', 'w'}), zov},
      {"no JPEG part", joined(Parts{parts.header, parts.map, {}, parts.gif}), "Error reading JPEG file"},
      {"tiles missing from the GIF part", Bytes(good.begin(), good.end() - 8), "Error reading GIF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("bad.zov"), c.file);
    const Decoded d = read_all(zovjpegModule, dir.file("bad.zov"), 0, 8);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
}

TEST(ZovJpegRun, BadInputEndsTheRunWithNothingWritten) {
  ScratchDir dir;
  write_file(dir.file("bad.zov"), cat({Bytes{'z', 'o', 'v', '1', 0, 0}, be16(0), be16(16), be16(64), be32(34),
                                       be32(40), Bytes(12, 0), Bytes{0, 0}, Bytes(20, 0)}));
  const std::string log = dir.file("log");
  EXPECT_EQ(run(KORVOS2_BIN " -o -k " + dir.file("bad.zov") + " " + dir.file("out.ppm") + " >/dev/null 2>" + log), 255);
  EXPECT_NE(read_text(log).find("Error reading ZOV JPEG file"), std::string::npos) << read_text(log);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.ppm")));
}

// A writer that fails part way (its input is cut short) leaves neither the
// output nor a temporary part.
TEST(ZovJpegRun, FailedConversionLeavesNoOutputAndNoParts) {
  ScratchDir dir;
  std::string ppm = "P6\n40 40\n255\n";
  for (int i = 0; i < 40 * 40 * 3; ++i) ppm += char(i * 37 % 251);
  write_text(dir.file("in.ppm"), ppm);
  ASSERT_EQ(test_support::run_korvos2_quietly("-g " + dir.file("in.ppm") + " " + dir.file("in.gif")), 0);
  const Bytes gif = read_file(dir.file("in.gif"));
  write_file(dir.file("cut.gif"), Bytes(gif.begin(), gif.begin() + long(gif.size() / 2)));
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  EXPECT_EQ(run("TMP=" + tmp + " " KORVOS2_BIN " -Q -o --j " + dir.file("cut.gif") + " " + dir.file("out.zov") +
                " >/dev/null 2>&1"),
            255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.zov")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
