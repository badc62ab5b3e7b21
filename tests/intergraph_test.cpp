// Intergraph: our Group 4 data (type 24) decoded by fax2tiff and tifftopnm;
// libtiff's Group 4 strips behind a hand-made header read as the PBM they
// came from; the run lengths of type 9 and the channel items of type 27 as
// bytes; both bilevel types keep their colours whichever palette entry is
// black; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "docfax_test_support.h"
#include "formats/special/intergraph.h"
#include "raster_test_support.h"
#include "services.h"
#include "stream_io.h"

using namespace docfax_test;

namespace {

// The tests drive the Intergraph reader and writer through the module interface and the command
// line, and judge files by their bytes, by the pixels read back or by what outside tools decode.
// Hand-made files join a header from header_of to row data spelled out as words or items. The
// writer takes its data type from the global intergraphOutputType, which the fixture sets before
// each test and data_of overwrites. data_of leaves its whole file in out.rgb, so a test that also
// wants the reading side must call data_of first and then pass that file to read_back.
constexpr int kHeader = 1024;

// A header of our writer's layout for `type`, `width` x `height`.
Bytes header_of(uint32_t type, uint32_t width, uint32_t height, int resolution = 0) {
  Bytes h(kHeader, 0);
  store_le16(h.data(), 0x0908);
  store_le16(h.data() + 2, 510);
  store_le16(h.data() + 4, type);
  store_le32(h.data() + 184, width);
  store_le32(h.data() + 188, height);
  store_le16(h.data() + 192, static_cast<uint32_t>(resolution));
  return h;
}

// Row data of type 9: each value becomes two bytes, low byte first, so 4465 (0x1171) gives 71 11.
// Values above 65535 would lose their high bits.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  return out;
}

class Intergraph : public DocFaxTest {
 protected:
  void SetUp() override {
    DocFaxTest::SetUp();
    intergraphOutputType = 24;
  }
  void TearDown() override {
    // The type is a global that outlives the fixture, so whatever a test chose must not reach the
    // next one.
    intergraphOutputType = 24;
    DocFaxTest::TearDown();
  }
  // What our writer makes of `pixels` (indices, or RGB for type 27) with
  // output type `type`: the bytes after the header.
  Bytes data_of(uint32_t type, int32_t width, int32_t height, int32_t colours, const Bytes& pixels,
                const uint8_t* palette6 = kBlackFirst) {
    intergraphOutputType = static_cast<int32_t>(type);
    module_test::WriteRequest request{width, height, colours, Bytes(palette6, palette6 + 6), pixels, {}, 0};
    EXPECT_EQ(module_test::write_all(intergraphModule, file("out.rgb"), request), 1) << pendingText;
    const Bytes out = read_file(file("out.rgb"));
    // A file shorter than the header gives an empty result, which keeps the iterator inside the
    // buffer and lets the caller's comparison fail instead.
    return out.size() >= kHeader ? Bytes(out.begin() + kHeader, out.end()) : Bytes{};
  }
  // The input goes to in.rgb, apart from the out.rgb that data_of writes.
  module_test::Decoded read_back(const Bytes& file_bytes) {
    write_file(file("in.rgb"), file_bytes);
    return module_test::read_all(intergraphModule, file("in.rgb"));
  }
};

TEST_F(Intergraph, Group4RowsAreWhatFax2TiffDecodes) {
  REQUIRE_TOOLS(kTools);
  // Widths 333, 9 and 1 all end inside a byte, so the padding bits after a row's last pixel are
  // exercised too.
  for (const char* source : {"pgmnoise 333 217 -randomseed=3 | pgmtopbm -fs", "pbmmake -gray 9 4",
                             "pbmmake -black 1 1"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    const Pnm in = pnm("in.pbm");
    ASSERT_EQ(korvos2("---r in.pbm out.rgb"), 0) << log();
    const std::string w = std::to_string(in.width), h = std::to_string(in.height);
    // tail counts from 1, so +1025 drops exactly the 1024 header bytes. fax2tiff is told the
    // width, which raw Group 4 data does not carry, and pamcut limits the result to the image's
    // rows.
    ASSERT_EQ(sh("tail -c +1025 out.rgb > b.g4 && fax2tiff -4 -z -X " + w + " -o b.tif b.g4 >/dev/null && "
                 "tifftopnm b.tif 2>/dev/null | pamcut -height " + h + " > b.pbm"),
              0);
    const Pnm back = pnm("b.pbm");
    EXPECT_EQ(back.width, in.width);
    EXPECT_EQ(back.samples, in.samples);
  }
}

TEST_F(Intergraph, LibtiffsGroup4StripsReadAsTheirImage) {
  REQUIRE_TOOLS(kTools);
  for (const char* source : {"pgmnoise 250 120 -randomseed=6 | pgmtopbm -fs", "pbmmake -white 17 3"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string(source) + " > in.pbm"), 0);
    const Pnm in = pnm("in.pbm");
    const Bytes strip = g4_strip("in.pbm", true);
    ASSERT_FALSE(strip.empty());
    // The strip follows the header directly, without row headers or any other prefix.
    write_file(file("g4.rgb"), header_of(24, in.width, in.height, static_cast<uint16_t>(-200)) + strip);
    EXPECT_EQ(intergraphModule.identify(file("g4.rgb").c_str()), 1);
    const ModulePage page = read_with(intergraphModule, file("g4.rgb"));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.xres, 200);
    EXPECT_EQ(page.yres, 200);
    EXPECT_EQ(page.ink, in.samples);
  }
}

TEST_F(Intergraph, HeaderFields) {
  uint8_t palette[768] = {};
  std::memcpy(palette, kBlackFirst, 6);
  const std::string path = file("h.rgb");
  // 70000 (0x11170) does not fit in 16 bits, so the comparison also proves that the width is
  // stored in all four bytes, as 70 11 01 00.
  OpenWriteArgs args = module_test::write_args(path, 70000, 3, 2, palette);
  args.xres = args.yres = 300;
  ASSERT_EQ(intergraphModule.open_write(args), 1) << pendingText;
  // The writer is closed without being given a row, so just the header and the resolution read
  // from it are checked.
  ASSERT_EQ(intergraphModule.close_write(), 1) << pendingText;
  const Bytes h = read_file(file("h.rgb"));
  ASSERT_GE(h.size(), size_t{kHeader});
  Bytes expected = header_of(24, 70000, 3, static_cast<uint16_t>(-300));
  // These two bytes are ones header_of leaves at zero although the writer sets them; the whole
  // header is compared, so they must be added.
  expected[194] = 4;
  expected[511] = 3;
  EXPECT_TRUE(Bytes(h.begin(), h.begin() + kHeader) == expected);
  const ModulePage page = read_with(intergraphModule, file("h.rgb"));
  EXPECT_EQ(page.xres, 300);
  EXPECT_EQ(page.yres, 300);
}

// Type 9 with the bilevel palette that puts black first: index 1 is white,
// and every row begins with a white run and ends with one.
TEST_F(Intergraph, RunLengthRows) {
  const struct {
    const char* what;
    Bytes row;
    // Run lengths alternate white, black, white. {0, 1, 1, 0, 1} starts black, hence 0 white, then
    // 1 black, 2 white, 1 black and 1 white. A row ending black gets a closing 0, as in 2, 3, 0,
    // while a row ending white needs none.
    Bytes words;
  } cases[] = {
      {"all white", Bytes(10, 1), words({10})},
      {"white then black", {1, 1, 0, 0, 0}, words({2, 3, 0})},
      {"all black", Bytes(5, 0), words({0, 5, 0})},
      {"black, white, black, white", {0, 1, 1, 0, 1}, words({0, 1, 2, 1, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_of(9, int32_t(c.row.size()), 1, 2, c.row), c.words);
    const module_test::Decoded d = read_back(read_file(file("out.rgb")));
    ASSERT_EQ(d.result, 1) << d.message;
    // The reader numbers the colours the other way round from the palette used for writing: white
    // comes back as 0 and black as 1.
    Bytes white_is_zero;
    for (uint8_t v : c.row) white_is_zero.push_back(v == 1 ? 0 : 1);
    EXPECT_EQ(d.pixels, white_is_zero);
  }
  // A run longer than a word holds is split by an empty black run.
  EXPECT_EQ(data_of(9, 70000, 1, 2, Bytes(70000, 1)), words({65535, 0, 4465}));
}

// Each channel's code: the red, green and blue samples are equal here, so
// the row's code is the channel's three times.
TEST_F(Intergraph, ChannelItems) {
  // Expands (count, value) pairs into plain samples.
  auto samples = [](std::initializer_list<std::pair<int, uint8_t>> runs) {
    Bytes out;
    for (auto [count, value] : runs) out.insert(out.end(), size_t(count), value);
    return out;
  };
  // An item is a signed count byte and its data: -n is followed by one sample to repeat n times,
  // +n by n literal samples. {-4, {5}} therefore gives FC 05. The byte's range limits a repeat to
  // 128 samples and a literal to 127.
  auto items = [](std::initializer_list<std::pair<int, Bytes>> list) {
    Bytes out;
    for (const auto& [n, bytes] : list) {
      out.push_back(uint8_t(int8_t(n)));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  };
  // The cases pin down where the writer splits. A pair becomes a repeat at the start of an item
  // but is absorbed once a literal is open. Of 129 equal samples, 128 form a repeat; the one left
  // over joins the following literal inside a row, but becomes a repeat of one at the row's end.
  const struct {
    const char* what;
    Bytes red;
    Bytes code;
  } cases[] = {
      {"a repeat, then a last sample", {5, 5, 5, 5, 7}, items({{-4, {5}}, {1, {7}}})},
      {"a pair at the start", {3, 3, 8, 9}, items({{-2, {3}}, {2, {8, 9}}})},
      {"a pair after a literal", {8, 3, 3, 9}, items({{4, {8, 3, 3, 9}}})},
      {"129 inside the row", samples({{129, 6}, {1, 2}, {1, 4}}), items({{-128, {6}}, {3, {6, 2, 4}}})},
      {"130 inside the row", samples({{130, 6}, {1, 2}}), items({{-128, {6}}, {-2, {6}}, {1, {2}}})},
      {"129 ending the row", samples({{1, 2}, {129, 6}}), items({{1, {2}}, {-128, {6}}, {-1, {6}}})},
      {"a literal of 130", [] { Bytes b; for (int i = 0; i < 130; ++i) b.push_back(uint8_t(i)); return b; }(),
       [] {
         Bytes b{127};
         for (int i = 0; i < 127; ++i) b.push_back(uint8_t(i));
         b.insert(b.end(), {3, 127, 128, 129});
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rgb;
    // Pixels are interleaved while the file stores a row channel by channel, so equal samples make
    // the three channel codes identical.
    for (uint8_t v : c.red) rgb.insert(rgb.end(), 3, v);
    EXPECT_EQ(data_of(27, int32_t(c.red.size()), 1, -24, rgb), c.code + c.code + c.code);
    const module_test::Decoded d = read_back(read_file(file("out.rgb")));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, rgb);
  }
}

TEST_F(Intergraph, PalettedImagesAskForRgbRowsOfType27Only) {
  uint8_t palette[768] = {};
  for (const auto& [type, wanted] : {std::pair{27, 1}, std::pair{24, 0}, std::pair{9, 0}}) {
    SCOPED_TRACE(type);
    intergraphOutputType = type;
    // The start value is neither 0 nor 1, so a writer that leaves the flag untouched fails the
    // comparison.
    int32_t sendRgb = -1;
    const std::string path = file("p.rgb");
    OpenWriteArgs args = module_test::write_args(path, 4, 4, 2, palette);
    args.sendRgbRows = &sendRgb;
    ASSERT_EQ(intergraphModule.open_write(args), 1);
    EXPECT_EQ(sendRgb, wanted);
    // Each pass opens the same module again, so the current output is closed first.
    intergraphModule.close_write();
  }
}

TEST_F(Intergraph, BilevelTypesKeepTheirColoursWithEitherPalette) {
  const Bytes ink = {1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1};  // 5 x 4, 1 black
  for (uint32_t type : {9u, 24u}) {
    for (const uint8_t* palette : {kWhiteFirst, kBlackFirst}) {
      SCOPED_TRACE(std::to_string(type) + (palette == kWhiteFirst ? " white first" : " black first"));
      intergraphOutputType = int32_t(type);
      // The same ink becomes opposite indices under the two palettes; comparing ink instead of
      // indices on reading shows that the colours survived.
      ASSERT_TRUE(write_with(intergraphModule, file("c.rgb"), 5, 4, palette, indices_of({ink.begin(), ink.end()}, palette)));
      const ModulePage page = read_with(intergraphModule, file("c.rgb"));
      ASSERT_TRUE(page.ok) << page.message;
      EXPECT_EQ(page.ink, std::vector<int>(ink.begin(), ink.end()));
    }
  }
}

TEST_F(Intergraph, DamagedFiles) {
  // The table below keeps pointers into this string, so it must outlive the loop.
  const std::string readError = "Error reading Intergraph file.\n";
  Bytes withRowHeaders = header_of(9, 3, 1) + Bytes(8, 0xEE) + words({1, 2, 0});
  // With this byte set the reader passes over the 8 filler bytes before the row's runs; 1 white
  // and 2 black then give 0, 1, 1.
  withRowHeaders[195] = 1;
  const struct {
    const char* what;
    Bytes file;
    // Null marks a file that must read despite its oddity. Excess data is dropped at the width: in
    // a 3-pixel row, runs 2, 9, 0 give 0, 0, 1, and the next row starts at the following word.
    // Likewise a literal of 3 in a 2-pixel channel is consumed whole, its third sample discarded,
    // so green starts at the right byte.
    const char* message;
    Bytes pixels;  // of a file that reads
  } cases[] = {
      {"type 31", header_of(31, 4, 4), "Internal error in interin; unsupported input type...\n", {}},
      {"a row ending black without its closing run", header_of(9, 3, 1) + words({1, 2, 7}),
       "internal error: run didn't end in OFF state\n", {}},
      {"runs past the width", header_of(9, 3, 2) + words({2, 9, 0, 3}), nullptr, {0, 0, 1, 0, 0, 0}},
      {"row headers skipped", withRowHeaders, nullptr, {0, 1, 1}},
      {"the file ends inside a run row", header_of(9, 3, 2) + words({3}), readError.c_str(), {}},
      {"the file ends inside a channel", header_of(27, 2, 1) + Bytes{2, 1}, readError.c_str(), {}},
      {"a literal past the width", header_of(27, 2, 1) + Bytes{3, 1, 2, 3, 0xFE, 4, 2, 5, 6}, nullptr,
       {1, 4, 5, 2, 4, 6}},
      {"a width of 0", header_of(24, 0, 4), readError.c_str(), {}},
      {"a header cut short", [] { Bytes h = header_of(24, 8, 8); h.resize(300); return h; }(), readError.c_str(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    module_test::expect_read_outcome(read_back(c.file), c.message, c.pixels);
  }
}

TEST_F(Intergraph, BadInputEndsTheRunWithoutAnOutput) {
  // The header promises 40 rows, but the data stops after one sample of a two-sample literal.
  write_file(file("cut.rgb"), header_of(27, 40, 40) + Bytes{2, 1});
  write_file(file("t31.rgb"), header_of(31, 4, 4));
  write_file(file("in.pbm"), Bytes{'P', '4', ' ', '8', ' ', '1', '\n', 0x5A});
  for (const char* arguments : {"-k cut.rgb out.pnm", "-= 77 -k t31.rgb out.pnm", "---r5 in.pbm out.pnm"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(korvos2(arguments), 255);
    EXPECT_NE(log(), "");
    // A failed conversion must leave neither a partial output nor a temporary file behind.
    EXPECT_FALSE(exists("out.pnm"));
    EXPECT_TRUE(tmp_empty());
  }
  // This message belongs to the last command of the loop, whose ---r5 asks the writer for a type
  // it refuses.
  EXPECT_NE(log().find("Unknown Intergraph compression type."), std::string::npos) << log();
}

}  // namespace
