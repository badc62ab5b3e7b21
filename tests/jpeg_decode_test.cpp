// The JPEG reader against libjpeg-turbo: files written by cjpeg in every
// coding mode decode like djpeg does them.
#include <gtest/gtest.h>

#include "jpeg_test_support.h"

using jpeg_test::Image;
using module_test::run;

namespace {

class JpegDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new module_test::ScratchDir();
    if (!test_support::missing_tools(jpeg_test::kReferenceTools).empty()) return;
    std::string convert = jpeg_test::kImageMagick;
    // A photo-like picture, and crops of it at sizes that leave partial MCUs.
    run(convert + " -size 480x640 -seed 3 plasma:fractal -blur 0x1 " + source("photo") + " 2>/dev/null");
    for (const char* size : {"37x29", "17x9", "1x1"})
      run(convert + " " + source("photo") + " -crop " + size + "+200+300 +repage " + source(size));
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    REQUIRE_TOOLS(jpeg_test::kReferenceTools);
    clear_pending_message();
  }
  static std::string source(const std::string& name) { return scratch_->file(name + ".ppm"); }
  static std::string file(const std::string& name) { return scratch_->file(name); }

  static module_test::ScratchDir* scratch_;
};

module_test::ScratchDir* JpegDecode::scratch_ = nullptr;

struct CjpegCase {
  const char* name;
  const char* options;
};

const CjpegCase kCases[] = {
    {"h1v1", "-sample 1x1"},
    {"h2v1", "-sample 2x1"},
    {"h2v2", "-sample 2x2"},
    {"grey", "-grayscale"},
    {"optimised", "-optimize"},
    {"restart", "-restart 1"},
    {"restart-blocks", "-restart 3B -sample 2x2"},
    {"progressive", "-progressive"},
    {"progressive-restart", "-progressive -restart 2"},
    {"progressive-h1v1", "-progressive -sample 1x1"},
    {"progressive-grey", "-progressive -grayscale"},
    {"scans", "-scans SCANS"},
    {"scans-restart", "-scans SCANS -restart 1B"},
    {"luma-coarser", "-sample 1x1,2x2,2x1"},
    {"odd-factors", "-sample 3x1,1x1,1x1"},
};

// Non-interleaved sequential scans, one component each.
const char kScanScript[] = "0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n";
// Progressive scans that code the DC of every component and only the
// first five AC coefficients of luma: the rest of every block stays zero.
const char kPartialScript[] = "0 1 2: 0 0 0 0;\n0: 1 5 0 0;\n";

TEST_F(JpegDecode, CjpegFilesMatchDjpeg) {
  module_test::write_text(file("scans.txt"), kScanScript);
  for (const char* size : {"photo", "37x29", "17x9", "1x1"}) {
    for (const CjpegCase& c : kCases) {
      SCOPED_TRACE(std::string(size) + " " + c.name);
      std::string options = c.options;
      if (size_t at = options.find("SCANS"); at != std::string::npos)
        options.replace(at, 5, file("scans.txt"));
      std::string jpeg = file(std::string(size) + "-" + c.name + ".jpg");
      ASSERT_EQ(run("cjpeg " + options + " -outfile " + jpeg + " " + source(size)), 0);
      Image ours = jpeg_test::decode(jpeg);
      ASSERT_EQ(pendingState, 0) << pendingText;
      Image box = jpeg_test::djpeg(jpeg, "-dct int -nosmooth", file("ref.pnm"));
      Image fancy = jpeg_test::djpeg(jpeg, "", file("ref.pnm"));
      ASSERT_TRUE(ours.ok());
      EXPECT_EQ(ours.width, box.width);
      EXPECT_EQ(ours.height, box.height);
      EXPECT_GE(jpeg_test::psnr(ours, box), 40.0);
      EXPECT_GE(jpeg_test::psnr(ours, fancy), 38.0);
    }
  }
}

// Any band height gives the same pixels: rows of a decoded MCU row that a
// call does not take wait for the next call.
TEST_F(JpegDecode, BandHeightDoesNotMatter) {
  std::string jpeg = file("bands.jpg");
  ASSERT_EQ(run("cjpeg -sample 2x2 -outfile " + jpeg + " " + source("37x29")), 0);
  Image whole = jpeg_test::decode(jpeg, 29);
  for (int band : {1, 5, 16}) {
    Image banded = jpeg_test::decode(jpeg, band);
    EXPECT_EQ(banded.pixels, whole.pixels) << "band " << band;
  }
}

// A progressive file and the baseline file jpegtran makes of it hold the
// same coefficients, so they decode to the same pixels.  (djpeg itself is
// no reference for the file whose scans leave bands uncoded: it smooths
// such blocks.)
TEST_F(JpegDecode, ProgressiveMatchesItsBaselineTranscode) {
  module_test::write_text(file("PARTIAL"), kPartialScript);
  for (std::string options : {"-progressive", "-progressive -sample 1x1", "-progressive -restart 1",
                              "-scans PARTIAL"}) {
    SCOPED_TRACE(options);
    if (size_t at = options.find("PARTIAL"); at != std::string::npos) options.replace(at, 7, file("PARTIAL"));
    std::string progressive = file("p.jpg"), baseline = file("b.jpg");
    ASSERT_EQ(run("cjpeg " + options + " -outfile " + progressive + " " + source("photo")), 0);
    ASSERT_EQ(run("jpegtran -outfile " + baseline + " " + progressive), 0);
    Image a = jpeg_test::decode(progressive);
    Image b = jpeg_test::decode(baseline);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.pixels, b.pixels);
  }
}

// The look-ahead mode predicts the low AC coefficients that coarse
// quantisation lost: smooth pictures come out closer to their source.
TEST_F(JpegDecode, AcPredictionModeSmoothsCoarseFiles) {
  std::string smooth = file("smooth.ppm");
  run(std::string(jpeg_test::kImageMagick) + " -size 128x96 -seed 2 plasma:fractal -blur 0x4 -depth 8 " + smooth);
  Image original = jpeg_test::read_pnm(smooth);
  for (const char* options : {"-quality 10", "-quality 10 -progressive -sample 1x1", "-quality 15 -grayscale"}) {
    SCOPED_TRACE(options);
    std::string jpeg = file("coarse.jpg");
    ASSERT_EQ(run(std::string("cjpeg ") + options + " -outfile " + jpeg + " " + smooth + " 2>/dev/null"), 0);
    Image plain = jpeg_test::decode(jpeg, 0, 0);
    Image predicted = jpeg_test::decode(jpeg, 0, 1);
    ASSERT_EQ(pendingState, 0) << pendingText;
    if (original.channels != plain.channels) {  // compare the grey file with the source's luma
      Image grey{original.width, original.height, 1, {}};
      for (size_t i = 0; i < original.pixels.size(); i += 3)
        grey.pixels.push_back(uint8_t((77 * original.pixels[i] + 150 * original.pixels[i + 1] +
                                       29 * original.pixels[i + 2] + 128) >> 8));
      EXPECT_GT(jpeg_test::psnr(predicted, grey), jpeg_test::psnr(plain, grey));
      continue;
    }
    EXPECT_GT(jpeg_test::psnr(predicted, original), jpeg_test::psnr(plain, original));
  }
}

TEST_F(JpegDecode, ColourSpacesOfOtherWriters) {
  // cjpeg -rgb stores RGB without conversion (Adobe transform 0).
  std::string rgb = file("rgb.jpg");
  ASSERT_EQ(run("cjpeg -rgb -quality 95 -outfile " + rgb + " " + source("photo")), 0);
  Image ours = jpeg_test::decode(rgb);
  Image ref = jpeg_test::djpeg(rgb, "-nosmooth", file("ref.pnm"));
  EXPECT_GE(jpeg_test::psnr(ours, ref), 40.0);

  // ImageMagick's CMYK JPEG: compare as CMYK with ImageMagick's own decode.
  std::string cmyk = file("cmyk.jpg");
  std::string convert = jpeg_test::kImageMagick;
  ASSERT_EQ(run(convert + " " + source("photo") + " -colorspace CMYK -quality 95 " + cmyk), 0);
  Image inks = jpeg_test::decode(cmyk);
  ASSERT_EQ(inks.channels, 4);
  ASSERT_EQ(run(convert + " " + cmyk + " -depth 8 cmyk:" + file("cmyk.raw")), 0);
  Image reference;
  reference.width = inks.width;
  reference.height = inks.height;
  reference.channels = 4;
  reference.pixels = module_test::read_file(file("cmyk.raw"));
  EXPECT_GE(jpeg_test::psnr(inks, reference), 38.0);
}

// ImageMagick writes CMYK as YCCK (Adobe transform 2); Pillow writes it as
// Adobe CMYK (transform 0, every byte 255 minus the ink).  Both come back as
// inks; Pillow's own decode of its file is the reference.
TEST_F(JpegDecode, AdobeCmykFromPillow) {
  REQUIRE_TOOLS(test_support::kPillow);
  std::string jpeg = file("adobe.jpg"), inks = file("adobe.raw"), script = file("adobe.py");
  module_test::write_text(script,
                          "import sys\n"
                          "from PIL import Image, ImageOps\n"
                          "r, g, b = Image.open(sys.argv[1]).convert('RGB').split()\n"
                          "inks = [ImageOps.invert(c) for c in (r, g, b)] + [g]\n"
                          "Image.merge('CMYK', inks).save(sys.argv[2], quality=95)\n"
                          "open(sys.argv[3], 'wb').write(Image.open(sys.argv[2]).tobytes())\n");
  ASSERT_EQ(run("/usr/bin/python3 " + script + " " + source("37x29") + " " + jpeg + " " + inks), 0);
  Image ours = jpeg_test::decode(jpeg);
  ASSERT_EQ(pendingState, 0) << pendingText;
  ASSERT_EQ(ours.channels, 4);
  Image reference{ours.width, ours.height, 4, module_test::read_file(inks)};
  ASSERT_TRUE(reference.ok());
  EXPECT_GE(jpeg_test::psnr(ours, reference), 38.0);
}

TEST_F(JpegDecode, DensityAndGammaFromTheHeader) {
  std::string jpeg = file("dpi.jpg");
  ASSERT_EQ(run(std::string(jpeg_test::kImageMagick) + " " + source("17x9") +
                " -units PixelsPerInch -density 300x150 " + jpeg),
            0);
  int32_t w, h, colours, x, y, gamma, cmyk;
  uint8_t palette[768];
  ASSERT_GT(jpeg_open_read(jpeg.c_str(), nullptr, &w, &h, &colours, palette, &x, &y, &gamma, &cmyk), 0);
  jpeg_close_read(1);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 150);
  EXPECT_EQ(gamma, 100);
  EXPECT_EQ(cmyk, 0);
  EXPECT_EQ(colours, 0);
}

TEST_F(JpegDecode, GreyFileOpensWithAGreyRamp) {
  std::string jpeg = file("grey.jpg");
  ASSERT_EQ(run("cjpeg -grayscale -outfile " + jpeg + " " + source("17x9")), 0);
  int32_t w, h, colours, x, y, gamma, cmyk;
  uint8_t palette[768];
  ASSERT_EQ(jpeg_open_read(jpeg.c_str(), nullptr, &w, &h, &colours, palette, &x, &y, &gamma, &cmyk), 8);
  jpeg_close_read(1);
  EXPECT_EQ(colours, 256);
  EXPECT_EQ(palette[3 * 200], 200);
  EXPECT_EQ(palette[3 * 200 + 2], 200);
}

}  // namespace

namespace {

TEST(JpegIdentify, SignaturesItKnows) {
  module_test::ScratchDir dir;
  auto bytes_with = [](size_t size, std::initializer_list<std::pair<size_t, std::string>> parts) {
    jpeg_test::Bytes b(size, 0x20);
    for (const auto& [at, text] : parts) std::copy(text.begin(), text.end(), b.begin() + long(at));
    return b;
  };
  struct Case {
    const char* name;
    jpeg_test::Bytes bytes;
    int expected;
  } cases[] = {
      {"SOI", bytes_with(16, {{0, "\xFF\xD8\xFF"}}), 1},
      {"0x18 .. 0x9C", bytes_with(16, {{0, "\x18\x01\x9C\x02"}}), 1},
      {"SOI after 128 bytes", bytes_with(200, {{128, "\xFF\xD8\xFF"}}), 1},
      {"PICT with JPEG", bytes_with(1024, {{522, std::string("\0\0\x11\x01", 4)}, {600, "jpeg"}}), 1},
      {"PICT with a long opcode", bytes_with(1024, {{522, std::string("\0\x11\x02\xFF\x0C\0", 6)}, {700, "jpeg"}}), 1},
      {"PICT without the word", bytes_with(1024, {{522, std::string("\x11\x01", 2)}}), 0},
      {"SOI without a marker after it", bytes_with(16, {{0, "\xFF\xD8\x00"}}), 0},
      {"text", bytes_with(300, {}), 0},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("probe");
    module_test::write_file(path, c.bytes);
    EXPECT_EQ(jpeg_identify(path.c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(jpeg_identify(dir.file("missing").c_str()), 0);
}

}  // namespace

namespace {

// Segments of other writers: the keyed comment, APP0 densities in dots per
// centimetre, and the VT-COMPRESS tables of 16-bit precision under a length
// that declares one 8-bit table.
TEST(JpegHeaderVariants, CommentsDensitiesAndVtCompress) {
  REQUIRE_TOOLS(jpeg_test::kReferenceTools);
  module_test::ScratchDir dir;
  std::string source = dir.file("s.ppm"), jpeg = dir.file("s.jpg");
  run(std::string(jpeg_test::kImageMagick) + " -size 24x16 -seed 3 plasma:fractal " + source);
  ASSERT_EQ(run("cjpeg -sample 1x1 -outfile " + jpeg + " " + source), 0);
  jpeg_test::Bytes good = module_test::read_file(jpeg);
  auto segment = [](int marker, const std::string& payload) {
    jpeg_test::Bytes s = {0xFF, uint8_t(marker), uint8_t((payload.size() + 2) >> 8),
                          uint8_t(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  auto open = [&](const jpeg_test::Bytes& bytes, int32_t& x, int32_t& y, int32_t& gamma) {
    std::string path = dir.file("variant.jpg");
    module_test::write_file(path, bytes);
    int32_t w, h, colours, cmyk;
    uint8_t palette[768];
    clear_pending_message();
    int rows = jpeg_open_read(path.c_str(), nullptr, &w, &h, &colours, palette, &x, &y, &gamma, &cmyk);
    jpeg_close_read(1);
    return rows;
  };
  int32_t x = 0, y = 0, gamma = 0;

  // The keyed comment after the JFIF APP0 (which says 1:1, gamma 1.0).
  jpeg_test::Bytes keyed = good;
  jpeg_test::Bytes com = segment(0xFE, "Zuziv #:3e50\nColourspace: RGB\nDPI: 300 x 200\nGamma: 2.20\n");
  keyed.insert(keyed.begin() + 20, com.begin(), com.end());
  ASSERT_GT(open(keyed, x, y, gamma), 0);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(gamma, 220);

  // APP0 in dots per centimetre.
  jpeg_test::Bytes metric = good;
  metric[13] = 2;
  metric[14] = 0, metric[15] = 100, metric[16] = 0, metric[17] = 100;
  ASSERT_GT(open(metric, x, y, gamma), 0);
  EXPECT_EQ(x, 254);
  EXPECT_EQ(gamma, 100);

  // VT-COMPRESS: cjpeg's two 8-bit tables (two DQT segments) rewritten as
  // 16-bit ones under the length 131.
  size_t dqt = 20;
  while (!(good[dqt] == 0xFF && good[dqt + 1] == 0xDB)) ++dqt;
  ASSERT_EQ(good[dqt + 3], 67);
  ASSERT_EQ(good[dqt + 70], 0xDB);
  jpeg_test::Bytes vt(good.begin(), good.begin() + long(dqt));
  jpeg_test::Bytes app0 = segment(0xE0, std::string("VT-COMPRESS\0", 12));
  vt.insert(vt.end(), app0.begin(), app0.end());
  jpeg_test::Bytes tables = {0xFF, 0xDB, 0, 131};
  for (int t = 0; t < 2; ++t) {
    tables.push_back(uint8_t(0x10 | t));
    for (int k = 0; k < 64; ++k) {
      tables.push_back(0);
      tables.push_back(good[dqt + size_t(t) * 69 + 5 + size_t(k)]);
    }
  }
  vt.insert(vt.end(), tables.begin(), tables.end());
  vt.insert(vt.end(), good.begin() + long(dqt + 2 * 69), good.end());
  std::string vtPath = dir.file("vt.jpg");
  module_test::write_file(vtPath, vt);
  clear_pending_message();
  jpeg_test::Image a = jpeg_test::decode(jpeg), b = jpeg_test::decode(vtPath);
  EXPECT_EQ(pendingState, 0) << pendingText;
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a.pixels, b.pixels);
}

}  // namespace
