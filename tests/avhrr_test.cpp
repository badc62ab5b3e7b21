// AVHRR, which no outside tool here writes: both packings as written, byte
// for byte and read back through the program, the quality flags of -Z 1
// and -Z 2 on hand-made files (flag runs carrying across rows), level 1b
// and the headers refused, and the short rows of packing 3.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "band_raster_test_support.h"
#include "formats/special/avhrr.h"
#include "services.h"
#include "stream_io.h"

using namespace band_test;

namespace {

// A header of the written variant: mapped, `packing`, width x height.
Bytes header(uint32_t width, uint32_t height, uint32_t packing, uint32_t mapped = 1) {
  Bytes h(kAvhrrHeaderBytes, 0);
  h[0] = 213;
  h[1] = 200;
  store_be16(h.data() + 2, 1);
  store_be16(h.data() + 4, 3);
  store_be16(h.data() + 6, mapped);
  store_be16(h.data() + AvhrrWidthOffset, width);
  store_be16(h.data() + AvhrrHeightOffset, height);
  store_be16(h.data() + AvhrrPackingOffset, packing);
  return h;
}

// The same header in the variant whose first byte is 0.
Bytes zero_variant_header(uint32_t width, uint32_t height, uint32_t packing) {
  Bytes h(kAvhrrHeaderBytes, 0);
  h[1] = 7;
  store_be16(h.data() + 2, 2);
  store_be16(h.data() + 4, 1);  // mapped
  store_be16(h.data() + 24, width);
  store_be16(h.data() + 26, height);
  store_be16(h.data() + 104, packing);
  return h;
}

// The grey palette the driver hands a grey output, upside down, so that
// index i is stored as the value i.
Bytes inverted_grey() {
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), 3, uint8_t(255 - i));
  return palette;
}

class Avhrr : public ::testing::Test {
 protected:
  void TearDown() override {
    avhrrOutputType = 1;
    clear_pending_message();
  }
  int write(int32_t type, const WriteRequest& w, const std::string& name) {
    avhrrOutputType = type;
    return write_all(avhrrModule, dir.file(name), w);
  }
  ScratchDir dir;
};

TEST_F(Avhrr, PackingsAsWritten) {
  const WriteRequest row{4, 1, 256, inverted_grey(), {10, 12, 30, 29}, {}, 0};
  ASSERT_EQ(write(1, row, "p0.sst"), 1) << pendingText;
  EXPECT_EQ(read_file(dir.file("p0.sst")), header(4, 1, 0) + Bytes({5, 0, 6, 0, 15, 0, 14, 0x80}));
  // Absolute 10, +2, absolute 30, -1.
  ASSERT_EQ(write(2, row, "p1.sst"), 1) << pendingText;
  EXPECT_EQ(read_file(dir.file("p1.sst")), header(4, 1, 1) + Bytes({0x80, 0x50, 0x10, 0x80, 0xF0, 0x48}));
  for (const char* name : {"p0.sst", "p1.sst"}) {
    SCOPED_TRACE(name);
    const Decoded d = read_all(avhrrModule, dir.file(name));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, row.pixels);
    EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{255, 255, 255, 254, 254, 254}));  // entry 0 white
  }
}

TEST_F(Avhrr, WrittenFilesComeBackThroughTheProgram) {
  REQUIRE_TOOLS("pgmnoise");
  // Large enough to be recognised (more than 32768 bytes in either packing).
  ASSERT_EQ(run("pgmnoise -randomseed=3 200 100 > " + dir.file("in.pgm") + " 2>/dev/null"), 0);
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    const std::string sst = dir.file("x.sst"), back = dir.file("back.pgm");
    ASSERT_EQ(test_support::run_korvos2_quietly("--R" + std::to_string(type) + " " + dir.file("in.pgm") + " " + sst), 0);
    EXPECT_GT(std::filesystem::file_size(sst), uintmax_t(kAvhrrLeastFileBytes));
    EXPECT_EQ(avhrr_identify(sst.c_str()), 1);
    ASSERT_EQ(test_support::run_korvos2_quietly("-k " + sst + " " + back), 0);
    const test_support::RgbImage got = test_support::rgb_of_pnm(read_file(back));
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(got.rgb == test_support::rgb_of_pnm(read_file(dir.file("in.pgm"))).rgb);
  }
}

TEST_F(Avhrr, QualityFlagsOverTheData) {
  // Packing 0: the flags 2, 4 and 8 of each second byte (8 wins over 4).
  const Bytes p0 = header(4, 1, 0) + Bytes{10, 0x00, 10, 0x80, 20, 0x02, 20, 0x8C};
  // Packing 1, two rows of three: the values 10 12 11 / 12 10 10, and flag
  // runs of 2, 3 and 1 pixels, the second carrying into the second row.
  Bytes p1 = header(3, 2, 1) + Bytes{0x80, 0x50, 0x10, 0x48, 0x08, 0x50, 0x80, 0x50};
  p1.resize(size_t(kAvhrrFlagStream), 0);
  p1 = p1 + Bytes{1, 0x01, 2, 0x08, 0, 0x00};
  struct Case {
    const char* what;
    const Bytes* file;
    int32_t layer;
    Bytes pixels;
  };
  const Case cases[] = {
      {"packing 0, data", &p0, -1, {20, 21, 40, 41}},
      {"packing 0, -Z 1", &p0, 1, {20, 21, 253, 255}},
      {"packing 0, -Z 2", &p0, 2, {0, 0, 253, 255}},
      {"packing 1, data", &p1, 0, {10, 12, 11, 12, 10, 10}},
      {"packing 1, -Z 1", &p1, 1, {252, 252, 255, 255, 255, 10}},
      {"packing 1, -Z 2", &p1, 2, {252, 252, 255, 255, 255, 0}},
  };
  const std::string path = dir.file("f.sst");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, *c.file);
    for (int32_t band : {1, 2}) {
      const Decoded d = read_all(avhrrModule, path, 0, band, {c.layer, -1, -1});
      ASSERT_EQ(d.result, 1) << d.message;
      EXPECT_EQ(d.pixels, c.pixels);
    }
  }
  // The flag runs end with the file: a read error, not a run of no pixels.
  p1.resize(p1.size() - 4);
  write_file(path, p1);
  const Decoded d = read_all(avhrrModule, path, 0, 1, {1, -1, -1});
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(starts_with(d.message, "Error reading AVHRR file")) << d.message;
}

TEST_F(Avhrr, ShortRowsOfRawPacking) {
  // Data at 522: one row of four, then two bytes.
  Bytes raw = header(4, 2, 3);
  raw.resize(kAvhrrRawDataStart);
  raw = raw + Bytes{1, 2, 3, 4, 5, 6};
  const std::string path = dir.file("r.sst");
  write_file(path, raw);
  Decoded d = read_all(avhrrModule, path, 0, 2);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(Bytes(d.palette, d.palette + 6), (Bytes{0, 0, 0, 1, 1, 1}));
  // A short row before the last of a band is an error.
  Bytes variant = zero_variant_header(4, 3, 3);
  variant.resize(kAvhrrRawDataStart);
  write_file(path, variant + Bytes{1, 2, 3, 4, 5, 6});
  d = read_all(avhrrModule, path, 0, 3);
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(starts_with(d.message, "Error reading AVHRR file")) << d.message;
}

Bytes first_bytes(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// EBCDIC of capitals, digits and blanks.
Bytes ebcdic_text(const std::string& text) {
  Bytes out;
  for (char c : text) {
    if (c == ' ') out.push_back(0x40);
    else if (c >= '0' && c <= '9') out.push_back(uint8_t(0xF0 + c - '0'));
    else if (c <= 'I') out.push_back(uint8_t(0xC1 + c - 'A'));
    else if (c <= 'R') out.push_back(uint8_t(0xD1 + c - 'J'));
    else out.push_back(uint8_t(0xE2 + c - 'S'));
  }
  return out;
}

TEST_F(Avhrr, LevelOneBAndHeadersThatAreRefused) {
  const std::string text = "NOAA LEVEL 1B DATA SET 0123456789 ABCDEFGHIJ";
  ASSERT_EQ(text.size(), 44u);
  Bytes level1b(40000, 0x55);
  std::copy(text.begin(), text.end(), level1b.begin() + 30);
  const Bytes coded = ebcdic_text(text);
  std::copy(coded.begin(), coded.end(), level1b.begin() + 162);
  store_be16(level1b.data() + 130, 12);
  const std::string path = dir.file("l.sst");
  write_file(path, level1b);
  EXPECT_EQ(avhrr_identify(path.c_str()), 1);
  Decoded d = read_all(avhrrModule, path);
  EXPECT_EQ(d.width, 2048);
  EXPECT_EQ(d.height, 12);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.message, "This version of Image Korvane can't read Level 1b files.\n");

  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {"packing 4", header(4, 1, 4) + Bytes(8), "Unsupported packing type: 4 (must be 0, 1, 2, or 3)\n"},
      {"unmapped", header(4, 1, 0, 0) + Bytes(8), "Can't read unmapped AVHRR images\n"},
      {"no width", header(0, 1, 0) + Bytes(8), "Error reading AVHRR file.\n"},
      {"a header cut short", first_bytes(header(4, 1, 0), 90), "Error reading AVHRR file.\n"},
      {"data cut short", header(4, 1, 0) + Bytes(7), "Error reading AVHRR file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    d = read_all(avhrrModule, path);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, c.message)) << d.message;
  }
  // Small files are not recognised, however plausible their header.
  write_file(path, header(4, 1, 0) + Bytes(8));
  EXPECT_EQ(avhrr_identify(path.c_str()), 0);
}

TEST_F(Avhrr, WriterRefusals) {
  const WriteRequest row{4, 1, 256, inverted_grey(), {10, 12, 30, 29}, {}, 0};
  EXPECT_EQ(write(0, row, "l.sst"), 0);
  EXPECT_STREQ(pendingText, "Can't write level 1b files (yet).\n");
  clear_pending_message();
  EXPECT_EQ(write(3, row, "u.sst"), 0);
  EXPECT_STREQ(pendingText, "Unknown AVHRR compression type.\n");
  clear_pending_message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("l.sst")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("u.sst")));
  // Through the program: a bad packing stops the run with status 255 and no output.
  Bytes bad = header(300, 120, 5);
  bad.resize(40000, 0);
  write_file(dir.file("bad.sst"), bad);
  EXPECT_EQ(run("cd " + dir.path() + " && " KORVOS2_BIN " -Q -k bad.sst out.pgm >/dev/null 2>&1"), 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pgm")));
}

}  // namespace
