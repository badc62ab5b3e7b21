// MacPaint against netpbm: pbmtomacp documents read as macptopbm reads
// them, and macptopbm reads what we write, padded to the full page; hand
// made documents for the header versions, the count byte 128 and damage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "formats/common/macpaint.h"
#include "macbinary.h"
#include "module_test_support.h"
#include "pict_test_support.h"
#include "netpbm_test_support.h"
#include "pending.h"

using namespace module_test;
using pict_test::MacFileTest;

namespace {

// The pixels are ints so that they compare directly with the samples netpbm_plain returns.
struct Page {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[6] = {};
  std::vector<int> pixels;
  std::string message;
};

Page read_page(const std::string& path) {
  Page page;
  uint8_t palette[768];
  int32_t xres = -1, yres = -1, gamma = -1;
  OpenReadArgs args =
      module_test::read_args(path, &page.width, &page.height, &page.colours, palette, &xres, &yres, &gamma);
  page.result = macpaint_open_read(args);
  std::memcpy(page.palette, palette, 6);
  // Bands of 7 rows do not divide the page: 720 = 102 * 7 + 6, so the last call asks for 6 rows
  // and tests a short band.
  Bytes band(size_t(kMacPaintWidth) * 7);
  for (int32_t y = 0; page.result && y < page.height && pendingState == 0; y += 7) {
    const int32_t count = std::min(7, page.height - y);
    macpaint_read_rows(band.data(), nullptr, page.width, count, page.width);
    page.pixels.insert(page.pixels.end(), band.begin(), band.begin() + long(count) * page.width);
  }
  // Errors while reading rows show only in the pending state, as the loop does not look at what
  // macpaint_read_rows returns. They are turned into a failed result here.
  if (pendingState != 0) page.result = 0;
  macpaint_close_read(1);
  // The text is copied before the clear, which would otherwise lose it for the caller and, if left
  // out, carry the error into the next read.
  page.message = pendingText;
  clear_pending_message();
  return page;
}

// A document of `version` whose rows are the given PackBits bytes, repeated
// for every row when only one is given.
Bytes document(uint32_t version, const std::vector<Bytes>& rows, size_t rowCount = kMacPaintHeight) {
  Bytes file(kMacPaintHeaderSize, 0);
  // The version is big-endian in the first four bytes; the rest of the header stays zero.
  for (int i = 0; i < 4; ++i) file[size_t(i)] = uint8_t(version >> (24 - 8 * i));
  for (size_t y = 0; y < rowCount; ++y) {
    // With more than one row given, `rows` must hold at least rowCount entries, as y indexes it
    // directly.
    const Bytes& row = rows[rows.size() == 1 ? 0 : y];
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// A PackBits count byte n above 128 repeats the next byte 257 - n times: 0xB9 is 185, which gives
// 72 bytes, or 576 pixels.
const Bytes kWhiteRow = {0xB9, 0x00};  // a run of 72 zero bytes

class MacPaint : public MacFileTest {
 protected:
  void SetUp() override {
    MacFileTest::SetUp();
    // The output type is kept by the module between calls, so it is set back before and after a
    // test; one test below leaves it at 2.
    macpaint_set_output_type(0, nullptr);
  }
  void TearDown() override {
    // Closes a writer that a failed assertion left open, before the base class cleans up.
    macpaint_close_write();
    macpaint_set_output_type(0, nullptr);
    MacFileTest::TearDown();
  }
  PlainImage macptopbm(const std::string& path) {
    const std::string pbm = dir.file("ref.pbm");
    if (run("macptopbm " + path + " > " + pbm + " 2>/dev/null") != 0) return {};
    return netpbm_plain(pbm, dir.file("plain"), false);
  }
};

TEST_F(MacPaint, DocumentsOfPbmtomacpReadAsMacptopbmReadsThem) {
  REQUIRE_TOOLS("pbmtomacp", "macptopbm", "pgmnoise");
  // Noise makes mostly literal records and plain pages make runs, so both kinds of PackBits record
  // are read. The 100 x 80 source checks an image smaller than the page.
  const char* sources[] = {
      "pgmnoise 576 720 -randomseed=5 | pgmtopbm -threshold",
      "pgmnoise 100 80 -randomseed=6 | pgmtopbm -fs",
      "pbmmake -g 576 720",
      "pbmmake -w 576 720",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const std::string mac = dir.file("in.mac");
    ASSERT_EQ(run(std::string(source) + " 2>/dev/null | pbmtomacp > " + mac + " 2>/dev/null"), 0);
    EXPECT_TRUE(macpaint_identify(mac.c_str()));
    const PlainImage expected = macptopbm(mac);
    ASSERT_TRUE(expected.ok);
    const Page page = read_page(mac);
    ASSERT_TRUE(page.result) << page.message;
    EXPECT_EQ(page.width, expected.width);
    EXPECT_EQ(page.height, expected.height);
    EXPECT_EQ(page.colours, 2);
    // Entry 0 is white and entry 1 black. That is also the meaning of 0 and 1 in a PBM, so the
    // pixels below compare without a conversion.
    EXPECT_EQ(Bytes(page.palette, page.palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(page.pixels, expected.samples);
  }
}

TEST_F(MacPaint, HeaderVersionsAndPlaces) {
  const Bytes plain = document(2, {kWhiteRow});
  // 128 bytes of 0x41 are no valid MacBinary header, as the name length would be 65. The document
  // must be found by its place at byte 128 alone.
  Bytes behindHeader(128, 0x41);
  behindHeader.insert(behindHeader.end(), plain.begin(), plain.end());
  Bytes tooBig = plain;
  // One byte over the limit, with a document in front that is accepted without the extra bytes.
  tooBig.resize(size_t(kMacPaintMaxFile) + 1, 0);
  const struct {
    const char* what;
    Bytes bytes;
    int identified;
  } cases[] = {
      {"version 0", document(0, {kWhiteRow}), 1},
      {"version 2", plain, 1},
      {"version 3", document(3, {kWhiteRow}), 1},
      {"version 1", document(1, {kWhiteRow}), 0},
      {"version 2 behind a MacBinary header", behindHeader, 1},
      {"longer than a document can be", tooBig, 0},
      {"too short to hold the rows", document(2, {kWhiteRow}, 100), 0},
      {"rows whose records run past 72 bytes", document(0, {{0xB1, 0xFF}}), 0},
      {"zeros, as other formats have at their start", Bytes(4000, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = put("doc.mac", c.bytes);
    EXPECT_EQ(macpaint_identify(path.c_str()), c.identified);
    if (!c.identified) continue;
    const Page page = read_page(path);
    ASSERT_TRUE(page.result) << page.message;
    EXPECT_EQ(page.pixels, std::vector<int>(size_t(kMacPaintWidth) * kMacPaintHeight, 0));
  }
}

TEST_F(MacPaint, CountByte128AndRunsPastTheRow) {
  // Row 0: 36 black bytes, a count byte 128, 36 white bytes.  Row 1: a run
  // of 80 black bytes, of which the last 8 are dropped.  Then white rows.
  std::vector<Bytes> rows(kMacPaintHeight, kWhiteRow);
  // 0xDD is 221 and repeats its byte 36 times. The 0x80 between the runs must take no data byte,
  // or the second run would start in the wrong place.
  rows[0] = {0xDD, 0xFF, 0x80, 0xDD, 0x00};
  rows[1] = {0xB1, 0xFF};
  // Count byte 3 means four literal bytes: 0x81, 0x00, 0xFF, 0x18. 0xBC then gives 69 zero bytes,
  // of which the row has room for 68.
  rows[2] = {0x03, 0x81, 0x00, 0xFF, 0x18, 0xBC, 0x00};
  const Page page = read_page(put("runs.mac", document(2, rows)));
  ASSERT_TRUE(page.result) << page.message;
  auto row = [&](int y) { return std::vector<int>(page.pixels.begin() + y * 576, page.pixels.begin() + (y + 1) * 576); };
  std::vector<int> first(576, 0);
  std::fill(first.begin(), first.begin() + 288, 1);
  EXPECT_EQ(row(0), first);
  EXPECT_EQ(row(1), std::vector<int>(576, 1));
  std::vector<int> third(576, 0);
  // The bits of 0x81, highest first, are pixels 0 to 7. 0xFF is byte 2, so pixels 16 to 23, and
  // 0x18 in byte 3 sets pixels 27 and 28.
  const int bits[] = {1, 0, 0, 0, 0, 0, 0, 1};
  std::copy(bits, bits + 8, third.begin());
  std::fill(third.begin() + 16, third.begin() + 24, 1);
  third[27] = third[28] = 1;
  EXPECT_EQ(row(2), third);
  // A white row 3 shows that nothing dropped from the rows before has spilled over.
  EXPECT_EQ(row(3), std::vector<int>(576, 0));
}

TEST_F(MacPaint, DocumentCutShortIsAReadError) {
  Bytes file = document(2, {kWhiteRow});
  // A row takes two bytes, so this removes the last row and leaves the one before it with a count
  // byte but no data.
  file.resize(file.size() - 3);
  const Page page = read_page(put("cut.mac", file));
  EXPECT_FALSE(page.result);
  EXPECT_NE(page.message.find("Error reading MacPaint file"), std::string::npos) << page.message;
}

TEST_F(MacPaint, SmallImagesArePaddedWhiteForMacptopbm) {
  REQUIRE_TOOLS("macptopbm", "pnmpad");
  // 333 is not a multiple of 8, so the padding has to begin inside a byte; the last image fills
  // the page and needs none.
  const char* images[] = {"pbmmake -b 100 100", "pgmnoise 333 517 -randomseed=2 | pgmtopbm -fs",
                          "pgmnoise 576 720 -randomseed=4 | pgmtopbm -threshold"};
  for (const char* image : images) {
    SCOPED_TRACE(image);
    ASSERT_EQ(run(std::string(image) + " > " + dir.file("in.pbm") + " 2>/dev/null"), 0);
    // pnmpad builds the expected page from the same source, so the padding is checked against a
    // tool other than the writer.
    ASSERT_EQ(run("pnmpad -white -width 576 -height 720 -halign 0 -valign 0 " + dir.file("in.pbm") + " > " +
                  dir.file("page.pbm") + " 2>/dev/null"), 0);
    ASSERT_EQ(korvos2("--t in.pbm out.mac"), 0) << log();
    const Bytes file = read_file(dir.file("out.mac"));
    // The file starts with version 2, big-endian, and not with a MacBinary header, since --t
    // without a number writes the bare document.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), (Bytes{0, 0, 0, 2, 255, 255, 255, 255, 255, 255, 255, 255}));
    const PlainImage read = macptopbm(dir.file("out.mac"));
    const PlainImage expected = netpbm_plain(dir.file("page.pbm"), dir.file("plain2"), false);
    ASSERT_TRUE(read.ok && expected.ok);
    EXPECT_EQ(read.width, 576);
    EXPECT_EQ(read.height, 720);
    EXPECT_EQ(read.samples, expected.samples);
  }
}

TEST_F(MacPaint, PaletteEntryZeroDecidesWhichValueIsBlack) {
  for (const bool zeroBlack : {false, true}) {
    SCOPED_TRACE(zeroBlack ? "entry 0 black" : "entry 0 white");
    uint8_t palette[768] = {};
    // Entry 1 is black in both cases, so the writer can tell them apart by entry 0 alone.
    if (!zeroBlack) std::memset(palette, 255, 3);
    OpenWriteArgs args;
    const std::string path = dir.file("p.mac");
    args.name = path.c_str();
    args.width = 16;
    args.height = 1;
    args.colours = 2;
    args.palette = palette;
    ASSERT_TRUE(macpaint_open_write(args)) << pendingText;
    const Bytes row = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    macpaint_write_rows(row.data(), nullptr, 0, 16, 1, 16);
    ASSERT_TRUE(macpaint_close_write());
    const Page page = read_page(path);
    ASSERT_TRUE(page.result) << page.message;
    const int zero = zeroBlack ? 1 : 0;
    // Read back, 1 is black. With entry 0 black the first eight pixels, written as 0, come back as
    // 1 and the others as 0; with entry 0 white the values stay as they were.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(page.pixels[size_t(x)], x < 8 ? zero : 1 - zero) << x;
    // Pixel 576 is the start of row 1, below the one-row image. It must be white even when the
    // value 0 means black, so padding can't simply be pixel value 0.
    EXPECT_EQ(page.pixels[576], 0);  // padding rows are white
  }
}

TEST_F(MacPaint, TooLargeAndUnknownModesAreRefused) {
  // One pixel over the width limit; a row of 577 bits takes 73 bytes.
  write_text(dir.file("wide.pbm"), "P4\n577 1\n" + std::string(73, '\0'));
  EXPECT_EQ(korvos2("--t wide.pbm wide.mac"), 255);
  EXPECT_NE(log().find("MacPaint files must be 576 x 720.  Use -X and -Y to scale your image."), std::string::npos)
      << log();
  // The refusal must not leave an empty or partial output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("wide.mac")));

  EXPECT_TRUE(macpaint_set_output_type(2, nullptr));  // taken as it is, refused at open
  EXPECT_EQ(pendingState, 0);
  OpenWriteArgs args;
  const std::string path = dir.file("mode.mac");
  uint8_t palette[768] = {};
  args.name = path.c_str();
  // The size and the colours are acceptable, so the unknown type is the only reason left to
  // refuse.
  args.width = args.height = 10;
  args.colours = 2;
  args.palette = palette;
  EXPECT_FALSE(macpaint_open_write(args));
  EXPECT_NE(std::string(pendingText).find("Unknown MacPaint compression type"), std::string::npos) << pendingText;
}

TEST_F(MacPaint, MacBinaryFormReadsInMacptopbmAndBackInTheProgram) {
  REQUIRE_TOOLS("macptopbm", kPlainTools);
  ASSERT_EQ(run("pbmmake -g 50 40 > " + dir.file("in.pbm") + " 2>/dev/null"), 0);
  ASSERT_EQ(korvos2("--t in.pbm plain.mac"), 0) << log();
  ASSERT_EQ(korvos2("--t1 in.pbm wrapped.mac"), 0) << log();
  const Bytes plain = read_file(dir.file("plain.mac")), wrapped = read_file(dir.file("wrapped.mac"));
  // The whole file, header included, is padded to a multiple of 128 bytes.
  EXPECT_EQ(wrapped.size() % 128, 0u);
  EXPECT_EQ(std::string(wrapped.begin() + 65, wrapped.begin() + 73), "PNTGMPNT");
  EXPECT_EQ(std::string(wrapped.begin() + 2, wrapped.begin() + 2 + wrapped[1]), "wrapped.mac");
  // Compares only as many bytes as the bare document has, because the padding follows it.
  EXPECT_EQ(Bytes(wrapped.begin() + 128, wrapped.begin() + 128 + long(plain.size())), plain);
  // The stored CRC is read high byte first and covers the 124 bytes before it.
  EXPECT_EQ(uint32_t((wrapped[124] << 8) | wrapped[125]), macbinary_crc(wrapped.data(), 124));
  const PlainImage a = macptopbm(dir.file("plain.mac")), b = macptopbm(dir.file("wrapped.mac"));
  EXPECT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.samples, b.samples);
  ASSERT_EQ(korvos2("-k wrapped.mac back.pbm"), 0) << log();
  // The message shows that the program unwrapped the file first. The module can also find a
  // document at byte 128 by itself, so the matching pictures below would not prove it.
  EXPECT_NE(log().find("MacBinary file identified"), std::string::npos) << log();
  ASSERT_EQ(korvos2("-k plain.mac plain.pbm"), 0) << log();
  EXPECT_EQ(read_file(dir.file("back.pbm")), read_file(dir.file("plain.pbm")));
}

}  // namespace
