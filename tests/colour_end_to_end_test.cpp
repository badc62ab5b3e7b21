// Colour reduction through the whole program: median cut against pnmquant,
// the uniform cube, grey and bilevel output with error diffusion and ordered
// dithering, matched palettes, gamma against pnmgamma, reduced true colour,
// the inverse-table cache and the dither matrix on standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "colour_test_support.h"

using namespace colour_test;

namespace {

// Each test runs the built program as a shell command in a scratch directory and judges the files
// it leaves there. A test first puts a source picture into the directory, then has the program
// convert it and reads the result back as pixels. These are compared with the source, with another
// run, with what a netpbm tool makes of the same picture, or with known values. The directory's
// files are the only state, so a source must exist before the conversion that names it.
class ColourEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list covers the tools of all tests in this fixture, so a new test that calls another
    // program must add it here.
    REQUIRE_TOOLS(kImageMagick, "pnmquant", "pgmramp", "pgmtoppm", "pgmmake", "ppmtopgm", "pnmgamma");
  }
  std::string file(const std::string& name) const { return scratch.file(name); }
  // Runs korvos2 with PNM output; returns its exit status.
  int korvos2(const std::string& options, const std::string& in, const std::string& out,
              const std::string& input = "/dev/null") const {
    // The change of directory lets bare names in the options, such as p.pal, and backward.tmp
    // resolve inside the scratch directory. The options are not quoted, so the shell splits "-d1
    // 20 8" into three arguments. With the default input a run that reads standard input meets end
    // of file at once instead of waiting.
    return run("cd " + scratch.path() + " && " + KORVOS2_BIN + " -Q -o -k " + options + " " + in + " " + out + " < " +
                      input);
  }
  Image convert(const std::string& options, const std::string& in, const std::string& out) const {
    Image image;
    // EXPECT is used because ASSERT needs a function returning void; after a failure the caller
    // goes on with whatever the image holds.
    EXPECT_EQ(korvos2(options, in, out), 0) << options;
    EXPECT_TRUE(read_pnm(file(out), image)) << options;
    return image;
  }
  Image make(const std::string& source, const std::string& name) const {
    Image image;
    EXPECT_EQ(run(std::string(kImageMagick) + " " + source + " -depth 8 " + file(name)), 0);
    // Rereading the file gives the very 8-bit pixels the program will get as input.
    EXPECT_TRUE(read_pnm(file(name), image));
    return image;
  }
  ScratchDir scratch;
};

TEST_F(ColourEndToEnd, MedianCutAgainstPnmquantAndTheUniformCube) {
  for (const char* source : {"rose: -resize 400%", "-seed 7 -size 300x200 plasma:"}) {
    Image image = make(source, "photo.ppm");
    for (int colours : {256, 16}) {
      std::string n = std::to_string(colours);
      Image ours = convert("-c " + n, "photo.ppm", "ours.pnm");
      ASSERT_EQ(run("pnmquant -nofloyd " + n + " " + file("photo.ppm") + " > " + file("q.ppm")), 0);
      Image theirs;
      ASSERT_TRUE(read_pnm(file("q.ppm"), theirs));
      EXPECT_LE(distinct_colours(ours.pixels), size_t(colours));
      double psnrOurs = psnr(image.pixels, ours.pixels), psnrTheirs = psnr(image.pixels, theirs.pixels);
      // The nearest-colour weights favour green over blue, which PSNR does
      // not reward: up to a dB below what equal weights reach.
      EXPECT_GE(psnrOurs, psnrTheirs - 2.5) << source << ", " << colours << " colours";
      std::printf("%s, %d colours: %.2f dB, pnmquant %.2f dB\n", source, colours, psnrOurs, psnrTheirs);
      if (colours == 256) {
        Image uniform = convert("-u", "photo.ppm", "uniform.pnm");
        // 252 is 7 x 9 x 4, the largest level triple of the uniform cube that fits 256 colours.
        // The cube is compared at this colour count only.
        EXPECT_LE(distinct_colours(uniform.pixels), 252u);
        EXPECT_LE(psnr(image.pixels, uniform.pixels), psnrOurs - 3.0) << source;
      }
    }
  }
}

TEST_F(ColourEndToEnd, DitheringToAPaletteKeepsTheColourCount) {
  make("rose: -resize 200%", "photo.ppm");
  for (const char* dither : {"-d1", "-ds1", "-d2", "-d3", "-d4", "-d5", "-d20", "-d21", "-d22", "-d1 20 8"}) {
    Image out = convert(std::string("-c 16 ") + dither, "photo.ppm", "out.pnm");
    EXPECT_LE(distinct_colours(out.pixels), 16u) << dither;
    // The upper bound holds if dithering picks palette entries only; the lower one catches output
    // that collapses to a few colours.
    EXPECT_GE(distinct_colours(out.pixels), 8u) << dither;
  }
}

TEST_F(ColourEndToEnd, BilevelFloydSteinbergOnARamp) {
  ASSERT_EQ(run("pgmramp -lr 256 64 > " + file("ramp.pgm")), 0);
  Image ramp;
  ASSERT_TRUE(read_pnm(file("ramp.pgm"), ramp));
  for (const char* options : {"-b -c 2 -d1", "-b -c 2 -ds1"}) {
    Image out = convert(options, "ramp.pgm", "bw.pnm");
    ASSERT_EQ(out.width, 256);
    for (int group = 0; group < 16; ++group) {
      double in = 0, got = 0;
      for (int y = 0; y < 64; ++y)
        for (int x = 16 * group; x < 16 * group + 16; ++x) in += ramp.pixels[y * 256 + x], got += out.pixels[y * 256 + x];
      // Each group is 16 columns by 64 rows, or 1024 pixels, and error diffusion must keep its
      // mean. Columns 128 to 143 average 135.5 on the ramp, so about 53% of their output pixels
      // have to be 255.
      EXPECT_NEAR(got / 1024, in / 1024, 8.0) << options << " columns " << 16 * group;
    }
  }
}

TEST_F(ColourEndToEnd, GreyOutput) {
  make("rose: -resize 200%", "photo.ppm");
  ASSERT_EQ(run("ppmtopgm " + file("photo.ppm") + " > " + file("grey.pgm")), 0);
  Image reference, grey = convert("-b", "photo.ppm", "grey.pnm");
  ASSERT_TRUE(read_pnm(file("grey.pgm"), reference));
  ASSERT_EQ(grey.channels, 1);
  ASSERT_EQ(grey.pixels.size(), reference.pixels.size());
  // One level of difference is allowed for rounding in the two grey conversions.
  for (size_t i = 0; i < grey.pixels.size(); ++i) ASSERT_NEAR(grey.pixels[i], reference.pixels[i], 1) << i;

  Image four = convert("-b -c 4", "photo.ppm", "four.pnm");
  std::set<int> levels(four.pixels.begin(), four.pixels.end());
  // Four levels over 0..255 lie 255 / 3 = 85 apart.
  EXPECT_EQ(levels, (std::set<int>{0, 85, 170, 255}));

  // One level would divide by zero in the level formulas: it gets two.
  const Image one = convert("-b -c 1 -d1", "photo.ppm", "one.pnm");
  ASSERT_EQ(one.pixels.size(), grey.pixels.size());
  std::set<int> oneLevels(one.pixels.begin(), one.pixels.end());
  EXPECT_EQ(oneLevels, (std::set<int>{0, 255}));
}

TEST_F(ColourEndToEnd, OrderedCoverageOfFlatGreys) {
  for (int grey : {32, 128, 200}) {
    std::string name = "g" + std::to_string(grey) + ".pgm";
    ASSERT_EQ(run("pgmmake " + std::to_string(grey / 255.0) + " 64 64 > " + file(name)), 0);
    for (const char* dither : {"-d20", "-d21", "-d22"}) {
      Image out = convert(std::string("-b -c 2 ") + dither, name, "o.pnm");
      double light = 0;
      for (uint8_t v : out.pixels) light += v == 255;
      // The share of light pixels is scaled to 256ths. For grey 128 the target is 129, give or
      // take 6, so between 1968 and 2160 of the 4096 pixels must be 255.
      EXPECT_NEAR(light / out.pixels.size() * 256, grey + 1, 6) << dither << " grey " << grey;
    }
  }
}

TEST_F(ColourEndToEnd, MatchedPaletteAndEgaColours) {
  make("rose: -resize 200%", "photo.ppm");
  // The temporary stream is closed at the end of this statement, so the palette is on disk before
  // the program starts.
  std::ofstream(file("p.pal")) << "PAL\n4\n0 0 0\n255 255 255\n200 40 40\n40 160 40\n";
  for (const char* dither : {"", " -d1", " -d21"}) {
    Image out = convert(std::string("-f p.pal") + dither, "photo.ppm", "out.pnm");
    std::set<std::array<int, 3>> seen;
    for (size_t i = 0; i < out.pixels.size(); i += 3) seen.insert({out.pixels[i], out.pixels[i + 1], out.pixels[i + 2]});
    const std::set<std::array<int, 3>> allowed{{0, 0, 0}, {255, 255, 255}, {200, 40, 40}, {40, 160, 40}};
    for (const auto& c : seen) EXPECT_TRUE(allowed.count(c)) << c[0] << " " << c[1] << " " << c[2] << dither;
  }
  Image ega = convert("-E", "photo.ppm", "ega.pnm");
  EXPECT_LE(distinct_colours(ega.pixels), 16u);
  // The channel values allowed are 0, 85, 170 and 255, the multiples of 85 in a byte.
  for (uint8_t v : ega.pixels) ASSERT_EQ(v % 85, 0);
}

TEST_F(ColourEndToEnd, GammaAgreesWithPnmgamma) {
  ASSERT_EQ(run("pgmramp -lr 256 4 | pgmtoppm white > " + file("ramp.ppm")), 0);
  for (const char* gamma : {"2.2", "0.6"}) {
    // An input gamma of 1 changes nothing, which leaves the output gamma as the one correction to
    // compare.
    Image ours = convert(std::string("-24 -Gi1 -Go") + gamma, "ramp.ppm", "g.pnm");
    ASSERT_EQ(run(std::string("pnmgamma ") + gamma + " " + file("ramp.ppm") + " > " + file("ref.ppm")), 0);
    Image reference;
    ASSERT_TRUE(read_pnm(file("ref.ppm"), reference));
    ASSERT_EQ(ours.pixels.size(), reference.pixels.size());
    for (size_t i = 0; i < ours.pixels.size(); ++i) ASSERT_NEAR(ours.pixels[i], reference.pixels[i], 1) << gamma;
  }
}

TEST_F(ColourEndToEnd, ReducedTrueColourKeepsFiveOrSixBits) {
  make("rose: -resize 200%", "photo.ppm");
  struct Case {
    const char* options;
    int greenBits;
  } cases[] = {{"-15 -d1", 5}, {"-16 -d1", 6}};
  for (const Case& c : cases) {
    Image out = convert(c.options, "photo.ppm", "out.pnm");
    for (size_t i = 0; i < out.pixels.size(); ++i) {
      int bits = i % 3 == 1 ? c.greenBits : 5;
      // The top bits are kept and repeated in the low ones, so that full intensity stays 255. With
      // 5 bits the mask is 0xF8: 173 keeps 168, and 168 | (168 >> 5) is 173 again, while 172 would
      // also give 173 and fail.
      int v = out.pixels[i], kept = v & (0xFF << (8 - bits)) & 0xFF;
      ASSERT_EQ(v, kept | (kept >> bits)) << c.options << " byte " << i;
    }
  }
}

TEST_F(ColourEndToEnd, InverseTableCacheIsWrittenAndRead) {
  make("rose:", "photo.ppm");
  Image first = convert("-c 64 ---I", "photo.ppm", "a.pnm");
  ASSERT_EQ(std::filesystem::file_size(file("backward.tmp")), 32768u);
  Image second = convert("-c 64 ---i", "photo.ppm", "b.pnm");
  EXPECT_EQ(first.pixels, second.pixels);
  // With the file gone, a run told to read the cache must fail rather than compute the table
  // itself.
  std::filesystem::remove(file("backward.tmp"));
  EXPECT_EQ(korvos2("-c 64 ---i", "photo.ppm", "c.pnm"), 255);
}

// -C through the program: a CMYK TIFF written with the default tables, an
// identity file and a file with half black, no removal and cyan and magenta
// exchanged by a matrix, read back by ImageMagick.
TEST_F(ColourEndToEnd, UndercolourFileShapesCmykTiff) {
  std::ofstream(file("c.ppm"), std::ios::binary) << "P6\n3 1\n255\n" << std::string("\xff\0\0\0\0\0\x64\x96\xc8", 9);
  std::ofstream identity(file("identity.ucr")), half(file("half.ucr"));
  half << "; half black, no removal\n";
  // Line i gives the black and the removal for a common ink amount i. The identity file ends its
  // lines in CR LF and the other in LF, so both endings are read.
  for (int i = 0; i < 256; ++i) identity << ' ' << i << ' ' << i << "\r\n", half << ' ' << i / 2 << " 0\n";
  half << "ZOV CMY matrix\n0 256 0\n256 0 0\n0 0 256\n";
  // Both streams live to the end of the test, so without closing them the program could find their
  // last lines still unwritten.
  identity.close(), half.close();
  // Pixel (100, 150, 200) has the inks 155, 105 and 55, of which 55 is common. The identity file
  // turns that into black 55 and leaves 100, 50 and 0. The half file makes black 27, removes
  // nothing, and its matrix, where 256 stands for one, swaps the first two inks to 105 and 155.
  struct Case {
    const char* option;
    std::vector<uint8_t> cmyk;  // of red, black and (100, 150, 200)
  } cases[] = {
      {"", {0, 255, 255, 0, 0, 0, 0, 255, 100, 50, 0, 55}},
      {"-C identity.ucr", {0, 255, 255, 0, 0, 0, 0, 255, 100, 50, 0, 55}},
      {"-C half.ucr", {255, 0, 255, 0, 255, 255, 255, 127, 105, 155, 55, 27}},
  };
  for (const Case& c : cases) {
    // A result left by the previous case could otherwise pass for this one.
    std::filesystem::remove(file("c.raw"));
    ASSERT_EQ(run("cd " + scratch.path() + " && " + KORVOS2_BIN + " -Q -o -t400 " + c.option + " c.ppm c.tif"), 0)
        << c.option;
    ASSERT_EQ(run(std::string(kImageMagick) + " " + file("c.tif") + " -depth 8 cmyk:" + file("c.raw")), 0);
    std::ifstream raw(file("c.raw"), std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.cmyk) << c.option;
  }
  EXPECT_EQ(run("cd " + scratch.path() + " && " + KORVOS2_BIN + " -Q -o -t400 -C missing.ucr c.ppm d.tif"), 255);
  EXPECT_FALSE(std::filesystem::exists(file("d.tif")));
}

TEST_F(ColourEndToEnd, DitherMatrixFromStandardInput) {
  make("rose:", "photo.ppm");
  // After the size come three lines of four offsets; those of each line add up to zero.
  std::ofstream(file("matrix.txt")) << "2 2\n-40 20 40 -20\n-40 20 40 -20\n-40 20 40 -20\n";
  EXPECT_EQ(korvos2("-c 16 -d40", "photo.ppm", "m.pnm", file("matrix.txt")), 0);
  // A matrix with a zero dimension has to be refused with exit status 255.
  std::ofstream(file("bad.txt")) << "0 2\n";
  EXPECT_EQ(korvos2("-c 16 -d40", "photo.ppm", "m.pnm", file("bad.txt")), 255);
}

}  // namespace
