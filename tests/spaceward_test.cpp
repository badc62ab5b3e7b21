// Spaceward: our header and rows as bytes (planes green, red, blue; pairs
// of value and count), the companion ".s" of an image written with alpha,
// hand-made files read (data offsets by height, ".S" companions, alpha
// rows), the alpha of a 24-bit file through the program into a PNG as
// pngtopam shows it, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/spaceward.h"
#include "raster_test_support.h"
#include "services.h"
#include "stream_io.h"

using namespace module_test;

namespace {

// Drives the Spaceward reader and writer through spacewardModule and checks files byte by byte.
// Test files are a 2048-byte header followed by rows, made either by write() or by hand with
// header_of(), then read back with read_all(). Alpha lives in a second file beside the first, with
// the same stem and the extension ".s" or ".S". The writer takes its compression from the global
// spacewardOutputType (0 raw, 1 runs), so each write sets it and the fixture puts it back to 1.
// Two tests also run the whole program as a separate process in the scratch folder.
constexpr size_t kHeader = 2048;

// A header with the fields the reader takes.
Bytes header_of(uint8_t type, uint32_t width, uint32_t height) {
  // Everything not set here stays 0, the palette included, so a hand-made paletted file reads back
  // indices but no useful colours.
  Bytes h(kHeader, 0);
  h[1] = type;
  store_le16(h.data() + 42, width);
  store_le16(h.data() + 44, height);
  // Six bytes leave out the terminating NUL; HeaderFields expects the writer to put the same text
  // at 1671 to 1676.
  std::memcpy(h.data() + 1671, "vers-6", 6);
  return h;
}

// A file no longer than its header gives no rows, since begin() + kHeader would otherwise pass the
// end. It suits files whose rows follow the header directly, not the late types, whose rows start
// at 4096 or further on.
Bytes rows_of(const Bytes& file) { return file.size() > kHeader ? Bytes(file.begin() + kHeader, file.end()) : Bytes{}; }

class Spaceward : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    spacewardOutputType = 1;
    // korvos2() names this folder as TMP, and tests check that it is empty after a run, so it must
    // exist before the program starts.
    std::filesystem::create_directory(dir.file("tmp"));
  }
  void TearDown() override {
    spacewardOutputType = 1;
    clear_pending_message();
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  // Writes with output type `type`; the main file's bytes.
  Bytes write(int32_t type, const WriteRequest& request, const std::string& name = "out.r") {
    // The type stays set after the call, until the next write or TearDown. A failed write does not
    // stop the test here; it shows up again in the bytes returned.
    spacewardOutputType = type;
    EXPECT_EQ(write_all(spacewardModule, file(name), request), 1) << pendingText;
    return read_file(file(name));
  }
  // Runs inside the scratch folder, so arguments can use bare file names. -o is passed each time,
  // so existing outputs do not stop a run, and the log holds the messages of the latest run only.
  int korvos2(const std::string& arguments) const {
    return run("cd " + dir.path() + " && TMP=" + file("tmp") + " " KORVOS2_BIN " -Q -o " + arguments +
               " >/dev/null 2>" + file("log"));
  }
  ScratchDir dir;
};

// Each case writes one row, compares the bytes after the header, then reads the file back. In the
// 24-bit row of runs, green is 2, 2, 2 and gives {2, 3}; red is 1, 1, 4 and gives {1, 2, 4, 1};
// blue is 3, 3, 3 and gives {3, 3}. A count is one byte, so 300 equal pixels become runs of 255
// and 45.
TEST_F(Spaceward, RowsAsBytes) {
  const Bytes grey = {0, 0, 0, 255, 255, 255};
  const struct {
    const char* what;
    int32_t type, width, colours;
    Bytes pixels, rows;
  } cases[] = {
      {"a 24-bit pixel, raw", 0, 1, -24, {10, 20, 30}, {20, 10, 30}},
      {"a 24-bit row, runs", 1, 3, -24, {1, 2, 3, 1, 2, 3, 4, 2, 3}, {2, 3, 1, 2, 4, 1, 3, 3}},
      {"A, A, B", 1, 3, 2, {1, 1, 0}, {1, 2, 0, 1}},
      {"300 equal pixels", 1, 300, 2, Bytes(300, 1), {1, 255, 1, 45}},
      {"one pixel", 1, 1, 2, {0}, {0, 1}},
      {"raw indices", 0, 3, 2, {1, 0, 1}, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes out = write(c.type, {c.width, 1, c.colours, grey, c.pixels, {}, 0});
    EXPECT_EQ(rows_of(out), c.rows);
    const Decoded d = read_all(spacewardModule, file("out.r"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST_F(Spaceward, HeaderFields) {
  Bytes palette(768);
  // Neighbouring values differ by 7 modulo 256, so the three parts of an entry are never equal and
  // a wrong channel order cannot pass unnoticed.
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7 + 1);
  spacewardOutputType = 1;
  const std::string path = file("h.r");
  OpenWriteArgs args = write_args(path, 300, 200, 256, palette.data());
  args.offsetX = 12;
  args.offsetY = 34;
  // Closing straight after opening, with no rows in between, leaves the header alone, so the file
  // must be exactly kHeader bytes long.
  ASSERT_EQ(spacewardModule.open_write(args), 1) << pendingText;
  ASSERT_EQ(spacewardModule.close_write(), 1) << pendingText;
  const Bytes h = read_file(path);
  ASSERT_EQ(h.size(), kHeader);
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(h[1], 133);
  EXPECT_EQ(std::string(h.begin() + 2, h.begin() + 42), "No Comment" + std::string(30, ' '));
  EXPECT_EQ(load_le16(&h[42]), 300u);
  EXPECT_EQ(load_le16(&h[44]), 200u);
  EXPECT_EQ(load_le16(&h[46]), 12u);
  EXPECT_EQ(load_le16(&h[48]), 34u);
  EXPECT_EQ(std::string(h.begin() + 1671, h.begin() + 1677), "vers-6");
  for (int i = 0; i < 256; ++i) {  // green, blue, red, every entry intact
    ASSERT_EQ(h[128 + 3 * i], palette[3 * i + 1]) << i;
    ASSERT_EQ(h[129 + 3 * i], palette[3 * i + 2]) << i;
    ASSERT_EQ(h[130 + 3 * i], palette[3 * i]) << i;
  }
  // The file has no rows, so only the palette is compared. It comes from the header and must be
  // back in red, green, blue order.
  const Decoded d = read_all(spacewardModule, path);
  EXPECT_TRUE(Bytes(d.palette, d.palette + 768) == palette);

  spacewardOutputType = 0;
  const std::string rgbPath = file("rgb.r");
  OpenWriteArgs rgb = write_args(rgbPath, 2, 2, -24, palette.data());
  ASSERT_EQ(spacewardModule.open_write(rgb), 1);
  ASSERT_EQ(spacewardModule.close_write(), 1);
  const Bytes r = read_file(rgbPath);
  ASSERT_EQ(r.size(), kHeader);
  EXPECT_EQ(r[1], 179);
  for (int i = 0; i < 256; ++i) {
    // A 24-bit file has no palette of its own. Both tables, at 128 and 768 bytes later at 896,
    // hold a ramp in which entry i is i, i, i.
    for (int at : {128, 896}) ASSERT_TRUE(r[at + 3 * i] == i && r[at + 3 * i + 1] == i && r[at + 3 * i + 2] == i) << i;
  }
}

TEST_F(Spaceward, AlphaCompanion) {
  const Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  const Bytes alpha = {255, 255, 7};
  // Alpha 255, 255, 7 is packed like any paletted row, as {255, 2, 7, 1}, which is why the
  // companion is the header plus 4 bytes. Its type is 133 and its palette a grey ramp.
  write(1, {3, 1, -24, {}, rgb, alpha, 1});
  Bytes companion = read_file(file("out.s"));
  ASSERT_EQ(companion.size(), kHeader + 4);
  EXPECT_EQ(companion[1], 133);
  EXPECT_EQ(load_le16(&companion[42]), 3u);
  EXPECT_EQ(companion[128 + 3 * 200], 200);
  EXPECT_EQ(rows_of(companion), (Bytes{255, 2, 7, 1}));

  write(0, {3, 1, -24, {}, rgb, alpha, 1}, "raw.r");
  companion = read_file(file("raw.s"));
  EXPECT_EQ(companion[1], 131);
  EXPECT_EQ(rows_of(companion), alpha);
  const Decoded d = read_all(spacewardModule, file("raw.r"), 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.alphaInInput, 1);
  EXPECT_EQ(d.alpha, alpha);
  EXPECT_EQ(d.pixels, rgb);

  // A paletted image gets a companion of its header alone, type 0.
  write(1, {3, 1, 2, {0, 0, 0, 255, 255, 255}, {0, 1, 1}, alpha, 1}, "p.r");
  companion = read_file(file("p.s"));
  ASSERT_EQ(companion.size(), kHeader);
  // An existing companion is not replaced without -o.
  EXPECT_EQ(write_all(spacewardModule, file("p.r"), {3, 1, 2, {}, {0, 1, 1}, alpha, 1}), 0);
  // The main file p.r exists too, but the message names the companion, so it is the companion that
  // stops this write.
  EXPECT_EQ(std::string(pendingText), "File " + file("p.s") + " already exists;  re-run with -o to overwrite\n");
  clear_pending_message();
  // These bytes were read before the refused write, so they describe the first companion. Entry
  // 200 of its palette is 0, where a companion with rows has 200.
  EXPECT_EQ(companion[1], 0);
  EXPECT_EQ(companion[128 + 3 * 200], 0);
  EXPECT_EQ(std::string(companion.begin() + 1671, companion.begin() + 1677), "vers-6");
}

TEST_F(Spaceward, CompanionsAreFoundAndAlphaDeliveredOnlyWhenAsked) {
  // The planes of the row are green 1, 2, red 3, 4 and blue 5, 6, so the pixels come out as 3, 1,
  // 5 and 4, 2, 6.
  write_file(file("cap.r"), header_of(179, 2, 1) + Bytes{1, 2, 3, 4, 5, 6});
  write_file(file("cap.S"), header_of(131, 2, 1) + Bytes{9, 8});
  Decoded d = read_all(spacewardModule, file("cap.r"), 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.alphaInInput, 1);
  EXPECT_EQ(d.alpha, (Bytes{9, 8}));
  EXPECT_EQ(d.pixels, (Bytes{3, 1, 5, 4, 2, 6}));

  // alphaInInput reports the companion even when alpha is not asked for; only the delivery of its
  // rows depends on the request.
  d = read_all(spacewardModule, file("cap.r"), 0);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.alphaInInput, 1);
  EXPECT_EQ(d.alpha, (Bytes{0xA5, 0xA5}));  // untouched

  // The lower-case companion comes first.
  write_file(file("cap.s"), header_of(133, 2, 1) + Bytes{4, 2});
  // cap.S with 9, 8 is still there, so alpha of 4, 4, the run {4, 2} unpacked, can only come from
  // cap.s.
  d = read_all(spacewardModule, file("cap.r"), 1);
  EXPECT_EQ(d.alpha, (Bytes{4, 4}));
}

// The late types keep their rows at an offset the height sets; rows at
// the other offsets are there to be missed.
TEST_F(Spaceward, LateTypesReadFromAnOffsetByHeight) {
  for (const auto& [height, offset] : {std::pair{200, 4096}, std::pair{216, 4096}, std::pair{250, 8192},
                                       std::pair{288, 8192}, std::pair{289, 12288}, std::pair{300, 12288}}) {
    SCOPED_TRACE(height);
    Bytes file_bytes = header_of(183, 1, uint32_t(height));
    // Bytes before the right offset are 11 and those from it on are 77, so a reader that starts
    // too early delivers an 11. With one 24-bit pixel a row, 3 * height bytes are enough after the
    // largest offset, 12288.
    for (int at = 2048; at < 12288 + 3 * height; ++at) file_bytes.push_back(at >= offset ? 77 : 11);
    write_file(file("late.r"), file_bytes);
    const Decoded d = read_all(spacewardModule, file("late.r"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, Bytes(size_t(3 * height), 77));
  }
}

TEST_F(Spaceward, AlphaReachesAPngThroughTheProgram) {
  REQUIRE_TOOLS("pngtopam", "pamchannel", "pamtopnm");
  const int w = 5, h = 3;
  Bytes planes, alpha;
  for (int y = 0; y < h; ++y) {
    // The planes alternate within each row: green, red and blue of row 0, then those of row 1. The
    // largest value is 80 + 40 + 2 = 122, so none wraps.
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < w; ++x) planes.push_back(uint8_t(40 * p + 10 * x + y));
    for (int x = 0; x < w; ++x) alpha.push_back(uint8_t(x * 60 + y));
  }
  write_file(file("a.r"), header_of(179, w, h) + planes);
  write_file(file("a.s"), header_of(131, w, h) + alpha);
  ASSERT_EQ(korvos2("-I ---n a.r a.png"), 0) << read_text(file("log"));
  ASSERT_EQ(run("cd " + dir.path() + " && pngtopam -alpha a.png | pamtopnm > alpha.pgm 2>/dev/null"), 0);
  const test_support::Pnm shown = test_support::parse_pnm(read_file(file("alpha.pgm")));
  ASSERT_TRUE(shown.ok);
  EXPECT_EQ(shown.samples, std::vector<int>(alpha.begin(), alpha.end()));
  EXPECT_TRUE(std::filesystem::is_empty(file("tmp")));

  // And back: -I writes the companion beside the output.
  ASSERT_EQ(korvos2("-I ---s a.png again.r"), 0) << read_text(file("log"));
  // The program is its own process and does not see spacewardOutputType; ---s without a digit
  // writes runs here. Neighbouring alpha values differ by 60, so every run has a count of 1.
  EXPECT_EQ(rows_of(read_file(file("again.s"))), (Bytes{0, 1, 60, 1, 120, 1, 180, 1, 240, 1, 1, 1, 61, 1, 121, 1,
                                                        181, 1, 241, 1, 2, 1, 62, 1, 122, 1, 182, 1, 242, 1}));
}

TEST_F(Spaceward, DamagedFiles) {
  const std::string readError = "Error reading Spaceward Graphics file.\n";
  // A null message means the file must be read and give `pixels`. Counts past the width are cut at
  // the row's end and not carried on: with a width of 3, {5, 2, 6, 200} gives 5, 5, 6 and the next
  // row starts at 7. In a 24-bit file the cut applies to each plane.
  const struct {
    const char* what;
    Bytes main, companion;
    const char* message;
    Bytes pixels;
  } cases[] = {
      {"a depth of 9", header_of(0x90, 2, 1) + Bytes(2, 0), {},
       "Internal error in spacein trying to determine bitdepth...\n", {}},
      {"type 136", header_of(136, 2, 1) + Bytes(2, 0), {}, "Internal error in spacein; unsupported input type...\n", {}},
      {"a companion of type 179", header_of(179, 1, 1) + Bytes(3, 0), header_of(179, 1, 1) + Bytes(3, 0),
       "bad alpha compression type\n", {}},
      {"counts past the width", header_of(133, 3, 2) + Bytes{5, 2, 6, 200, 7, 3}, {}, nullptr, {5, 5, 6, 7, 7, 7}},
      {"24-bit counts past the width", header_of(181, 2, 1) + Bytes{1, 9, 2, 1, 3, 1, 4, 3}, {}, nullptr,
       {2, 1, 4, 3, 1, 4}},
      {"the file ends inside a row", header_of(133, 3, 2) + Bytes{5, 3, 6}, {}, readError.c_str(), {}},
      {"the companion ends inside a row", header_of(179, 2, 1) + Bytes(6, 0), header_of(133, 2, 1) + Bytes{1},
       readError.c_str(), {}},
      {"a height of 0", header_of(131, 3, 0), {}, readError.c_str(), {}},
      {"a header cut short", [] { Bytes h = header_of(131, 3, 3); h.resize(1700); return h; }(), {},
       readError.c_str(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A companion left by an earlier case would be picked up with this case's bad.r, as alpha is
    // asked for in every read.
    std::filesystem::remove(file("bad.s"));
    write_file(file("bad.r"), c.main);
    if (!c.companion.empty()) write_file(file("bad.s"), c.companion);
    expect_read_outcome(read_all(spacewardModule, file("bad.r"), 1), c.message, c.pixels);
  }
  // Through the program: a clear message, no output, nothing left.
  write_file(file("cut.r"), header_of(133, 3, 2) + Bytes{5, 3, 6});
  EXPECT_EQ(korvos2("-k cut.r out.pnm"), 255);
  EXPECT_NE(read_text(file("log")).find(readError), std::string::npos) << read_text(file("log"));
  EXPECT_FALSE(std::filesystem::exists(file("out.pnm")));
  EXPECT_TRUE(std::filesystem::is_empty(file("tmp")));
  write_file(file("in.pgm"), Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 9});
  EXPECT_EQ(korvos2("---s7 in.pgm out.r"), 255);
  EXPECT_NE(read_text(file("log")).find("Unknown Spaceward Graphics compression type."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("out.r")));
}

}  // namespace
