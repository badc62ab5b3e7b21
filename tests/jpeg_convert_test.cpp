// End to end through korvos2: JPEG files from cjpeg and ImageMagick to PNM,
// and PNM to JPEG with each coder, checked with djpeg.
#include <gtest/gtest.h>

#include "jpeg_test_support.h"

using jpeg_test::Image;
using module_test::run;

namespace {

class JpegConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS(jpeg_test::kReferenceTools);
    run(std::string(jpeg_test::kImageMagick) + " -size 120x90 -seed 9 plasma:fractal -depth 8 " +
        dir.file("source.ppm"));
  }
  int korvos2(const std::string& arguments) { return test_support::run_korvos2_quietly(arguments); }
  module_test::ScratchDir dir;
};

TEST_F(JpegConvert, JpegToPnmMatchesDjpeg) {
  const char* options[] = {"-sample 2x2", "-progressive", "-grayscale", "-rgb", "-restart 1 -sample 1x1"};
  for (const char* o : options) {
    SCOPED_TRACE(o);
    std::string jpeg = dir.file("in.jpg"), pnm = dir.file("out.pnm");
    ASSERT_EQ(run(std::string("cjpeg ") + o + " -outfile " + jpeg + " " + dir.file("source.ppm")), 0);
    ASSERT_EQ(korvos2("-k " + jpeg + " " + pnm), 0);
    Image ours = jpeg_test::read_pnm(pnm);
    Image reference = jpeg_test::djpeg(jpeg, "-nosmooth", dir.file("ref.pnm"));
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(ours.channels, reference.channels);
    EXPECT_GE(jpeg_test::psnr(ours, reference), 40.0);
  }
}

// CMYK inputs reach the driver as inks: white, pure black and the pure
// primaries come out as ImageMagick shows them.
TEST_F(JpegConvert, CmykInputGivesItsColours) {
  struct Case {
    const char* colour;
    int r, g, b;
  } cases[] = {{"white", 255, 255, 255}, {"red", 255, 0, 0}, {"#808080", 128, 128, 128},
               {"cyan", 0, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    std::string jpeg = dir.file("cmyk.jpg"), pnm = dir.file("cmyk.pnm");
    ASSERT_EQ(run(std::string(jpeg_test::kImageMagick) + " -size 16x16 xc:'" + c.colour +
                  "' -colorspace CMYK -quality 100 " + jpeg),
              0);
    ASSERT_EQ(korvos2("-k " + jpeg + " " + pnm), 0);
    Image ours = jpeg_test::read_pnm(pnm);
    ASSERT_TRUE(ours.ok());
    EXPECT_NEAR(ours.pixels[0], c.r, 2);
    EXPECT_NEAR(ours.pixels[1], c.g, 2);
    EXPECT_NEAR(ours.pixels[2], c.b, 2);
  }
}

TEST_F(JpegConvert, PnmToJpegWithEachCoder) {
  struct Coder {
    const char* option;
    const char* name;
  } coders[] = {{"-j", "baseline"}, {"-jh", "optimum"}, {"-j 32 4", "progressive"}};
  Image source = jpeg_test::read_pnm(dir.file("source.ppm"));
  // The default quality gives the tables of cjpeg -quality 75.
  std::string theirs = dir.file("theirs.jpg");
  ASSERT_EQ(run("cjpeg -quality 75 -sample 2x1 -outfile " + theirs + " " + dir.file("source.ppm")), 0);
  double theirPsnr = jpeg_test::psnr(jpeg_test::djpeg(theirs, "-nosmooth", dir.file("t.pnm")), source);
  Image baseline;
  for (const Coder& c : coders) {
    SCOPED_TRACE(c.name);
    std::string jpeg = dir.file(std::string(c.name) + ".jpg");
    ASSERT_EQ(korvos2(std::string(c.option) + " " + dir.file("source.ppm") + " " + jpeg), 0);
    Image decoded = jpeg_test::djpeg(jpeg, "-nosmooth", dir.file("d.pnm"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_GE(jpeg_test::psnr(decoded, source), theirPsnr - 1.0);
    if (!baseline.ok())
      baseline = decoded;
    else
      EXPECT_EQ(decoded.pixels, baseline.pixels);
  }
  // A grey input becomes a one-component file.
  std::string grey = dir.file("grey.pgm"), jpeg = dir.file("grey.jpg");
  ASSERT_EQ(run(std::string(jpeg_test::kImageMagick) + " " + dir.file("source.ppm") + " -colorspace Gray -depth 8 " + grey), 0);
  ASSERT_EQ(korvos2("-j " + grey + " " + jpeg), 0);
  EXPECT_EQ(jpeg_test::djpeg(jpeg, "", dir.file("g.pnm")).channels, 1);
}

TEST_F(JpegConvert, DamagedInputEndsWithAMessage) {
  std::string jpeg = dir.file("cut.jpg"), pnm = dir.file("cut.pnm");
  ASSERT_EQ(run("cjpeg -outfile " + jpeg + " " + dir.file("source.ppm")), 0);
  jpeg_test::Bytes bytes = module_test::read_file(jpeg);
  bytes.resize(bytes.size() / 2);
  module_test::write_file(jpeg, bytes);
  std::string errors = dir.file("errors.txt");
  EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -o -k " + jpeg + " " + pnm + " >/dev/null 2>" + errors), 255);
  std::string text;
  for (uint8_t b : module_test::read_file(errors)) text += char(b);
  EXPECT_NE(text.find("JPEG"), std::string::npos) << text;
  EXPECT_NE(run("test -e " + pnm), 0);  // the partial output is removed
}

}  // namespace

namespace {

// A set of code tables in the standard-input form: DC pairs, then AC pairs
// group by group, -2 moving on to the next run of 16 symbols.
std::string table_set(const HuffmanCodeEntry* dc, const HuffmanCodeEntry* ac) {
  std::string text = "-1 0\n";  // a leading end mark is passed over
  char pair[32];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(pair, sizeof pair, "%d %x\n", dc[i].length, dc[i].code);
    text += pair;
  }
  text += "-1 0\n";
  for (int group = 0; group < 16; ++group) {
    int last = -1;
    for (int s = 0; s < 16; ++s)
      if (ac[group * 16 + s].length) last = s;
    for (int s = 0; s <= last; ++s) {
      std::snprintf(pair, sizeof pair, "%d %x\n", ac[group * 16 + s].length, ac[group * 16 + s].code);
      text += pair;
    }
    text += group < 15 ? "-2 0\n" : "-1 0\n";
  }
  return text;
}

TEST_F(JpegConvert, TablesFromStandardInput) {
  std::string quantisers = "2 1 2 1\n";
  for (int i = 0; i < 64; ++i) quantisers += std::to_string(i == 0 ? 0 : i == 1 ? 300 : 2 + i % 7) + " ";
  for (int i = 0; i < 64; ++i) quantisers += std::to_string(3 + i % 5) + " ";
  std::string plain = dir.file("plain.txt"), coded = dir.file("coded.txt");
  module_test::write_text(plain, quantisers + "\n");
  module_test::write_text(coded, quantisers + "\nhuffman 2\n" +
                                     table_set(jpegStdDcLuminanceCodes, jpegStdAcLuminanceCodes) +
                                     table_set(jpegStdDcChrominanceCodes, jpegStdAcChrominanceCodes));
  std::string a = dir.file("a.jpg"), b = dir.file("b.jpg"), source = dir.file("source.ppm");
  ASSERT_EQ(korvos2("-j 0 " + source + " " + a + " < " + plain), 0);
  ASSERT_EQ(korvos2("-j 0 " + source + " " + b + " < " + coded), 0);
  jpeg_test::Bytes first = module_test::read_file(a);
  EXPECT_EQ(first, module_test::read_file(b));  // the standard tables, given explicitly
  // The quantisers stand in the DQT in zig-zag order, limited to 1 .. 255.
  std::string text(first.begin(), first.end());
  size_t dqt = text.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  EXPECT_EQ(first[dqt + 5], 1);    // 0 becomes 1
  EXPECT_EQ(first[dqt + 6], 255);  // 300 becomes 255 (natural position 1 is zig-zag 1)
  EXPECT_EQ(first[dqt + 5 + 65], 3);
  Image decoded = jpeg_test::djpeg(a, "", dir.file("a.pnm"));
  EXPECT_TRUE(decoded.ok());

  // Codes of one length that are not consecutive cannot be stored.
  std::string bad = dir.file("bad.txt");
  module_test::write_text(bad, quantisers + "\nhuffman 1\n2 0\n2 2\n-1 0\n2 0\n2 1\n-1 0\n");
  std::string errors = dir.file("errors.txt");
  EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -o -j 0 " + source + " " + dir.file("c.jpg") +
                " < " + bad + " >/dev/null 2>" + errors),
            255);
  std::string message;
  for (uint8_t byte : module_test::read_file(errors)) message += char(byte);
  EXPECT_NE(message.find("canonical"), std::string::npos) << message;
}

// Every scan reads through the one open file: a progressive file with many
// scans decodes under a small limit of open files.
TEST_F(JpegConvert, ManyScansFewFileHandles) {
  std::string jpeg = dir.file("p.jpg"), pnm = dir.file("p.pnm");
  ASSERT_EQ(run("cjpeg -progressive -restart 1 -outfile " + jpeg + " " + dir.file("source.ppm")), 0);
  ASSERT_EQ(run("sh -c 'ulimit -n 9; " + std::string(KORVOS2_BIN) + " -Q -o -k " + jpeg + " " + pnm +
                "' >/dev/null 2>&1"),
            0);
  EXPECT_GE(jpeg_test::psnr(jpeg_test::read_pnm(pnm), jpeg_test::djpeg(jpeg, "-nosmooth", dir.file("r.pnm"))),
            40.0);
}

// Optimum coding of images of a few MCUs shows no progress and ends.
TEST_F(JpegConvert, OptimumCodingOfTinyImages) {
  for (const char* size : {"1x1", "17x9"}) {
    SCOPED_TRACE(size);
    std::string tiny = dir.file("tiny.ppm"), jpeg = dir.file("tiny.jpg");
    run(std::string(jpeg_test::kImageMagick) + " " + dir.file("source.ppm") + " -crop " + size +
        "+0+0 +repage -depth 8 " + tiny);
    ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -o -jh " + tiny + " " + jpeg + " >/dev/null 2>&1"), 0);
    EXPECT_TRUE(jpeg_test::djpeg(jpeg, "", dir.file("t.pnm")).ok());
  }
}

}  // namespace
