// The JPEG writer against libjpeg-turbo: our baseline, progressive and
// optimum-Huffman files are read by djpeg and jpegtran without complaint
// and hold the pixels the source had.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "jpeg_test_support.h"
#include "settings.h"

using jpeg_test::Image;
using module_test::run;

namespace {

class JpegEncode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new module_test::ScratchDir();
    if (!test_support::missing_tools(jpeg_test::kReferenceTools).empty()) return;
    std::string convert = jpeg_test::kImageMagick;
    run(convert + " -size 480x640 -seed 3 plasma:fractal -blur 0x1 -depth 8 " + file("photo.ppm") +
        " 2>/dev/null");
    for (const char* size : {"37x29", "17x9", "1x1"})
      run(convert + " " + file("photo.ppm") + " -crop " + size + "+100+100 +repage -depth 8 " +
          file(std::string(size) + ".ppm"));
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    REQUIRE_TOOLS(jpeg_test::kReferenceTools);
    clear_pending_message();
    quiet = 1;  // no progress dots from the optimum coder
  }
  void TearDown() override { quiet = 0; }
  static std::string file(const std::string& name) { return scratch_->file(name); }
  static Image source(const std::string& size) { return jpeg_test::read_pnm(file(size + ".ppm")); }

  // Runs a reference tool; true when it exits 0 and prints nothing (no
  // warnings on standard error).
  static bool quietly(const std::string& command) {
    std::string errors = file("stderr.txt");
    if (run(command + " 2>" + errors) != 0) return false;
    return module_test::read_file(errors).empty();
  }

  static module_test::ScratchDir* scratch_;
};

module_test::ScratchDir* JpegEncode::scratch_ = nullptr;

struct Coder {
  const char* name;
  int type;   // 0 standard tables, 1 optimum
  int scans;  // 4: progressive
};

const Coder kCoders[] = {{"baseline", 0, 1}, {"progressive", 0, 4}, {"optimum", 1, 1}};

TEST_F(JpegEncode, ReferenceToolsReadOurFilesCleanly) {
  for (const char* size : {"photo", "37x29", "17x9", "1x1"}) {
    Image image = source(size);
    ASSERT_TRUE(image.ok());
    Image baselinePixels;
    for (const Coder& coder : kCoders) {
      SCOPED_TRACE(std::string(size) + " " + coder.name);
      std::string jpeg = file(std::string(size) + "-" + coder.name + ".jpg");
      ASSERT_TRUE(jpeg_test::encode(jpeg, image, 32, coder.type, coder.scans)) << pendingText;
      EXPECT_TRUE(quietly("djpeg -outfile " + file("out.pnm") + " " + jpeg));
      EXPECT_TRUE(quietly("jpegtran -outfile " + file("copy.jpg") + " " + jpeg));
      Image decoded = jpeg_test::djpeg(jpeg, "-nosmooth", file("out.pnm"));
      ASSERT_TRUE(decoded.ok());
      // The three coders carry the same coefficients.
      if (coder.type == 0 && coder.scans == 1)
        baselinePixels = decoded;
      else
        EXPECT_EQ(decoded.pixels, baselinePixels.pixels);
      // Our reader agrees with djpeg on our files too.
      EXPECT_GE(jpeg_test::psnr(jpeg_test::decode(jpeg), decoded), 40.0);
    }
    if (std::string(size) == "photo") {
      auto bytes = [&](const char* coder) {
        return module_test::read_file(file(std::string(size) + "-" + coder + ".jpg")).size();
      };
      EXPECT_LT(bytes("optimum"), bytes("baseline"));
    }
  }
}

// Quality 32 gives the tables of cjpeg -quality 75; the pictures must be
// about as faithful to the source.
TEST_F(JpegEncode, FidelityComparesWithCjpeg) {
  Image image = source("photo");
  std::string ours = file("ours.jpg"), theirs = file("theirs.jpg");
  ASSERT_TRUE(jpeg_test::encode(ours, image, 32, 0, 1));
  ASSERT_EQ(run("cjpeg -quality 75 -sample 2x1 -outfile " + theirs + " " + file("photo.ppm")), 0);
  double ourPsnr = jpeg_test::psnr(jpeg_test::djpeg(ours, "-nosmooth", file("a.pnm")), image);
  double theirPsnr = jpeg_test::psnr(jpeg_test::djpeg(theirs, "-nosmooth", file("b.pnm")), image);
  EXPECT_GT(ourPsnr, theirPsnr - 1.0);
  size_t ourSize = module_test::read_file(ours).size();
  size_t theirSize = module_test::read_file(theirs).size();
  EXPECT_LT(double(ourSize), 1.1 * double(theirSize));
}

// Rows of palette indices are coded through the palette; a palette of
// greys only gives a one-component frame.
TEST_F(JpegEncode, PalettedRows) {
  struct Case {
    const char* name;
    bool grey;
  } cases[] = {{"colour", false}, {"grey", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t palette[768] = {};
    for (int i = 0; i < 256; ++i) {
      palette[3 * i] = uint8_t(i);
      palette[3 * i + 1] = uint8_t(c.grey ? i : 255 - i);
      palette[3 * i + 2] = uint8_t(c.grey ? i : i / 2);
    }
    const int width = 40, height = 24;
    std::vector<uint8_t> indices(width * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) indices[y * width + x] = uint8_t(x * 3 + y);
    std::string jpeg = file(std::string("paletted-") + c.name + ".jpg");
    ASSERT_TRUE(jpeg_set_encoder_options(64, 2, 1, 2, 1, 0, 1));
    int rows = jpeg_open_write(jpeg.c_str(), width, height, 256, palette, 72, 72);
    ASSERT_EQ(rows, 8);
    ASSERT_EQ(jpeg_write_rows(indices.data(), width, 8, width), 1);
    ASSERT_EQ(jpeg_write_rows(indices.data() + 8 * width, width, 16, width), 1);
    jpeg_close_write();
    ASSERT_EQ(pendingState, 0) << pendingText;
    Image decoded = jpeg_test::djpeg(jpeg, "-nosmooth", file("p.pnm"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.channels, c.grey ? 1 : 3);
    Image expected{width, height, decoded.channels, {}};
    for (uint8_t index : indices)
      for (int k = 0; k < decoded.channels; ++k) expected.pixels.push_back(palette[3 * index + k]);
    EXPECT_GE(jpeg_test::psnr(decoded, expected), 30.0);
  }
}

TEST_F(JpegEncode, HeaderSegments) {
  Image image = source("17x9");
  std::string jpeg = file("header.jpg");
  ASSERT_TRUE(jpeg_set_encoder_options(16, 2, 1, 2, 1, 0, 1));
  ASSERT_GT(jpeg_open_write(jpeg.c_str(), image.width, image.height, 0, nullptr, 300, 200), 0);
  jpeg_write_rows(image.pixels.data(), image.width, image.height, image.width);
  jpeg_close_write();
  jpeg_test::Bytes bytes = module_test::read_file(jpeg);
  // SOI and an 18-byte JFIF APP0 with the density in dots per inch.
  const uint8_t head[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0,
                            1,    1,    1,    1,    44, 0, 200, 0, 0};
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), head, 20));
  // Quality 16 stores the standard tables; the first quantiser is 16.
  std::string text(bytes.begin(), bytes.end());
  size_t dqt = text.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  EXPECT_EQ(bytes[dqt + 5], 16);
  EXPECT_NE(text.find("Brackwen Software, Inc. Image Korvane v1.9.1\n"), std::string::npos);
  ASSERT_TRUE(quietly("djpeg -outfile " + file("h.pnm") + " " + jpeg));
}

TEST_F(JpegEncode, QuantiserTablesFromQuality) {
  struct Case {
    int quality;
    int16_t firstRow[8];
  } cases[] = {
      {16, {16, 11, 10, 16, 24, 40, 51, 61}},
      {32, {8, 6, 5, 8, 12, 20, 26, 31}},
      {1, {255, 176, 160, 255, 255, 255, 255, 255}},
      {2000, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(jpeg_set_encoder_options(c.quality, 2, 1, 2, 1, 0, 1));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(jpegLuminanceQuantisers[i], c.firstRow[i]) << c.quality;
  }
  jpeg_close_write();
}

TEST_F(JpegEncode, SamplingFromSubsamplingRatios) {
  struct Case {
    int ratios[4];
    int h[3], v[3];
    const char* error;
  } cases[] = {
      {{0, 0, 0, 0}, {2, 1, 1}, {1, 1, 1}, nullptr},
      {{2, 1, 2, 1}, {2, 1, 1}, {1, 1, 1}, nullptr},
      {{1, 1, 2, 1}, {2, 2, 1}, {1, 1, 1}, nullptr},
      {{4, 1, 4, 4}, {4, 1, 1}, {4, 4, 1}, nullptr},
      {{3, 1, 2, 1}, {}, {}, "least common multiple of subsampling values must be <=4\n"},
      {{0, 1, 2, 1}, {}, {}, "subsampling values must be positive and <=4\n"},
  };
  for (const Case& c : cases) {
    clear_pending_message();
    int ok = jpeg_set_encoder_options(32, c.ratios[0], c.ratios[1], c.ratios[2], c.ratios[3], 0, 1);
    if (c.error) {
      EXPECT_EQ(ok, 0);
      EXPECT_STREQ(pendingText, c.error);
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(jpegHorizontalSampling[k], c.h[k]);
      EXPECT_EQ(jpegVerticalSampling[k], c.v[k]);
    }
  }
  clear_pending_message();
  EXPECT_EQ(jpeg_set_encoder_options(32, 2, 1, 2, 1, 3, 1), 0);
  EXPECT_STREQ(pendingText, "unknown JPEG compression type\n");
  clear_pending_message();
  jpeg_close_write();
}

TEST_F(JpegEncode, RefusedRequests) {
  Image image = source("37x29");
  std::string jpeg = file("refused.jpg");
  // Optimum coding of progressive output.
  ASSERT_TRUE(jpeg_set_encoder_options(32, 2, 1, 2, 1, 1, 4));
  EXPECT_EQ(jpeg_open_write(jpeg.c_str(), image.width, image.height, 0, nullptr, 0, 0), 0);
  EXPECT_NE(std::string(pendingText).find("progressive JPEGs with optimum"), std::string::npos);
  jpeg_close_write();
  clear_pending_message();
  // Arithmetic coding.
  ASSERT_TRUE(jpeg_set_encoder_options(32, 2, 1, 2, 1, 2, 1));
  EXPECT_EQ(jpeg_open_write(jpeg.c_str(), image.width, image.height, 0, nullptr, 0, 0), 0);
  EXPECT_STREQ(pendingText, "arithmetic coding is not supported\n");
  jpeg_close_write();
  clear_pending_message();
  // A band wider than the image, and a narrower one for the progressive
  // coder, whose row buffers hold exactly the open width.
  for (int scans : {1, 4}) {
    ASSERT_TRUE(jpeg_set_encoder_options(32, 2, 1, 2, 1, 0, scans));
    ASSERT_GT(jpeg_open_write(jpeg.c_str(), 20, 16, 0, nullptr, 0, 0), 0);
    std::vector<uint8_t> rows(64 * 16 * 3);
    EXPECT_EQ(jpeg_write_rows(rows.data(), scans == 1 ? 64 : 16, 16, 64), 0);
    EXPECT_NE(pendingText[0], 0);
    jpeg_close_write();
    clear_pending_message();
  }
}

// With quality 1000 or more the optimum coder's coefficient file is the
// output: its header, then the quantised blocks.
TEST_F(JpegEncode, CoefficientFileOutput) {
  Image image = source("17x9");
  std::string out = file("coefficients.dct");
  ASSERT_TRUE(jpeg_set_encoder_options(1032, 2, 1, 2, 1, 1, 1));
  ASSERT_GT(jpeg_open_write(out.c_str(), image.width, image.height, 0, nullptr, 0, 0), 0);
  jpeg_write_rows(image.pixels.data(), image.width, image.height, image.width);
  jpeg_close_write();
  ASSERT_EQ(pendingState, 0) << pendingText;
  jpeg_test::Bytes bytes = module_test::read_file(out);
  ASSERT_GE(bytes.size(), 280u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), "ZOV DCT0", 8));
  EXPECT_EQ(bytes[9], 17);
  EXPECT_EQ(bytes[11], 9);
  EXPECT_EQ(bytes[12], 2);  // H0
  EXPECT_EQ(bytes[23], 2);  // two tables
  EXPECT_EQ(bytes[25], 8);  // first luminance quantiser at quality 32
  // Four MCUs of 16 x 8 (two across, two down), four blocks each: two
  // luma, Cb, Cr.
  EXPECT_EQ(bytes.size(), 280u + 4 * 4 * 128);
}

// The inner steps, as the PostScript writer drives them: a record filled by
// hand, a memory sink, markers written one by one.
TEST_F(JpegEncode, InnerStepsIntoAMemorySink) {
  Image image = source("37x29");
  struct Collected {
    ByteStream sink;
    uint8_t buffer[64];
    std::vector<uint8_t> bytes;
  } out{};
  out.sink.owner = &out;
  out.sink.next = out.buffer;
  out.sink.left = sizeof out.buffer;
  out.sink.callback = [](ByteStream* s) {
    auto* o = static_cast<Collected*>(s->owner);
    o->bytes.insert(o->bytes.end(), o->buffer, o->buffer + (sizeof o->buffer - size_t(s->left)));
    s->next = o->buffer;
    s->left = sizeof o->buffer;
  };
  JpegEncoder* e = jpeg_new_encoder();
  ASSERT_NE(e, nullptr);
  e->componentCount = 3;
  e->scanCount = 1;
  e->spectralEnd[0] = 63;
  e->h[0] = 2, e->v[0] = 2;
  e->h[1] = e->v[1] = e->h[2] = e->v[2] = 1;
  e->quantisers[0] = jpegLuminanceQuantTable;
  e->quantisers[1] = e->quantisers[2] = jpegChrominanceQuantTable;
  e->dcCodes[0] = jpegStdDcLuminanceCodes;
  e->acCodes[0] = jpegStdAcLuminanceCodes;
  e->dcCodes[1] = e->dcCodes[2] = jpegStdDcChrominanceCodes;
  e->acCodes[1] = e->acCodes[2] = jpegStdAcChrominanceCodes;
  e->imageWidth = image.width;
  e->imageHeight = image.height;
  ASSERT_TRUE(jpeg_setup_encoder_blocks(e, image.width));
  ASSERT_TRUE(jpeg_attach_encoder_output(e, nullptr, &out.sink));
  ASSERT_TRUE(jpeg_build_ycc_tables(e));
  jpeg_write_soi(e);
  jpeg_write_dqt(2, e);
  jpeg_write_dht(2, e);
  jpeg_write_sof(image.width, image.height, e);
  jpeg_write_sos(e);
  jpeg_write_rows(image.pixels.data(), image.width, image.height, image.width);
  jpeg_finish_encoder(e);
  out.sink.callback(&out.sink);  // the creator delivers the last partial buffer
  ASSERT_EQ(pendingState, 0) << pendingText;
  module_test::write_file(file("sink.jpg"), out.bytes);
  Image decoded = jpeg_test::djpeg(file("sink.jpg"), "-nosmooth", file("s.pnm"));
  EXPECT_GE(jpeg_test::psnr(decoded, image), 30.0);
}

}  // namespace

namespace {

// Every byte the output does not take is a write error, whether the output
// is a file that fills up or a sink that makes no room.
TEST(JpegEncodeErrors, LostBytesAreWriteErrors) {
  clear_pending_message();
  std::vector<uint8_t> rgb(64 * 64 * 3, 90);
  if (access("/dev/full", W_OK) == 0) {
    ASSERT_TRUE(jpeg_set_encoder_options(32, 2, 1, 2, 1, 0, 1));
    ASSERT_GT(jpeg_open_write("/dev/full", 64, 64, 0, nullptr, 0, 0), 0);
    jpeg_write_rows(rgb.data(), 64, 64, 64);
    jpeg_close_write();
    EXPECT_NE(pendingState, 0);
    EXPECT_NE(std::string(pendingText).find("JPEG"), std::string::npos) << pendingText;
    clear_pending_message();
  }
  uint8_t room[16];
  ByteStream sink;
  sink.next = room;
  sink.left = sizeof room;
  sink.callback = [](ByteStream*) {};  // never makes room
  JpegEncoder* e = jpeg_new_encoder();
  e->componentCount = 1;
  e->scanCount = 1;
  e->spectralEnd[0] = 63;
  e->h[0] = e->v[0] = 1;
  e->quantisers[0] = jpegLuminanceQuantTable;
  e->dcCodes[0] = jpegStdDcLuminanceCodes;
  e->acCodes[0] = jpegStdAcLuminanceCodes;
  e->imageWidth = e->imageHeight = 64;
  ASSERT_TRUE(jpeg_setup_encoder_blocks(e, 64));
  ASSERT_TRUE(jpeg_attach_encoder_output(e, nullptr, &sink));
  jpeg_write_soi(e);
  jpeg_write_dqt(1, e);
  EXPECT_NE(pendingState, 0);
  jpeg_finish_encoder(e);
  clear_pending_message();
}

}  // namespace
