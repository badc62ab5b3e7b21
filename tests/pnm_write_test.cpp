// The portable bitmap writer, checked with netpbm's readers: pamfile
// accepts the file, netpbm decodes the pixels we meant, and netpbm's own
// rewrite of the file is byte-identical.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/common/pnm.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// The cases in kCases run through one loop that opens the writer, sends rows two at a time, closes
// it and then examines the file with netpbm's tools. The writer chooses the file type from the
// palette and reports through sendRgbRows whether it wants RGB rows in place of indices, so the
// rows can only be prepared after the open. Two more tests check the header's exact bytes and the
// requests that must be refused.
struct WriteCase {
  const char* what;
  int32_t width, height, colours;
  Bytes palette;      // first entries; the rest zero
  const char* magic;  // of the file written
  bool wantsRgb;      // the writer asks for RGB rows
};

Bytes grey_palette(std::initializer_list<int> levels) {
  Bytes out;
  // Each level is stored three times, so {0, 90} gives 0 0 0 90 90 90.
  for (int v : levels) out.insert(out.end(), 3, static_cast<uint8_t>(v));
  return out;
}

// Two colours give P4 only when they are black and white, in either order; 40 and 200 give P5. A
// single coloured entry turns the file into P6. Bitmap widths off a multiple of 8 leave a partly
// filled last byte: 70001 pixels need 8751 bytes a row.
const WriteCase kCases[] = {
    {"true colour", 13, 7, -24, {}, "P6", false},
    {"true colour colours 0", 1, 1, 0, {}, "P6", false},
    {"grey ramp", 13, 7, 256, {}, "P5", false},
    {"sparse greys", 10, 3, 4, grey_palette({0, 90, 180, 255}), "P5", false},
    {"grey pair", 9, 2, 2, grey_palette({40, 200}), "P5", false},
    {"white then black", 10, 3, 2, grey_palette({255, 0}), "P4", false},
    {"black then white", 13, 5, 2, grey_palette({0, 255}), "P4", false},
    {"wide bitmap", 70001, 2, 2, grey_palette({0, 255}), "P4", false},
    {"one coloured entry", 6, 4, 3, Bytes{0, 0, 0, 255, 255, 255, 200, 10, 10}, "P6", true},
};

Bytes full_palette(const WriteCase& c) {
  Bytes palette(768, 0);
  if (c.colours == 256) {
    for (int i = 0; i < 256; ++i) std::memset(palette.data() + 3 * i, i, 3);
  }
  // Copied after the ramp, the case's own entries take precedence; the 256-colour case has none
  // and keeps the whole ramp.
  std::copy(c.palette.begin(), c.palette.end(), palette.begin());
  return palette;
}

class PnmWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS("pamfile", "pnmtopnm", "pnmtoplainpnm");
  }
  ScratchDir dir;
};

TEST_F(PnmWrite, NetpbmReadsWhatWeMeant) {
  for (const WriteCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes palette = full_palette(c);
    const std::string path = dir.file("out.pnm");
    // Starting at -1 shows whether the writer stores an answer at all, since only 0 or 1 passes.
    int32_t sendRgb = -1;
    OpenWriteArgs args = write_args(path, c.width, c.height, c.colours, palette.data());
    args.sendRgbRows = &sendRgb;
    ASSERT_EQ(pnm_open_write(args), 1) << pendingText;
    EXPECT_EQ(sendRgb, c.wantsRgb ? 1 : 0);

    // True colour input is RGB already; a paletted case switches to RGB rows only when the writer
    // has asked for them.
    const bool rgbRows = c.colours <= 0 || sendRgb == 1;
    const int channels = rgbRows ? 3 : 1;
    Bytes rows = pattern_bytes(size_t(c.width) * c.height * channels, c.width);
    if (!rgbRows) {
      // The remainder keeps each index inside the palette: with 4 colours a byte of 7 becomes
      // index 3.
      for (auto& p : rows) p = static_cast<uint8_t>(p % c.colours);
    }
    for (int32_t row = 0; row < c.height; row += 2) {
      // An odd height ends with a call for a single row.
      const int32_t count = std::min(2, c.height - row);
      pnm_write_rows(rows.data() + size_t(row) * c.width * channels, nullptr, 0, c.width, count,
                     c.width);
    }
    ASSERT_EQ(pnm_close_write(), 1);
    ASSERT_FALSE(take_pending()) << pendingText;

    const Bytes file = read_file(path);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), c.magic);
    EXPECT_EQ(run("pamfile " + path + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(run("pnmtopnm < " + path + " > " + dir.file("again.pnm") + " 2>/dev/null && cmp -s " +
                  path + " " + dir.file("again.pnm")),
              0);

    const PlainImage decoded = netpbm_plain(path, dir.file("plain.txt"), false);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    std::vector<int> expected;
    // The expected samples come from the rows sent and the palette. For white then black, index 1
    // has level 0 and must decode as bit 1; for black then white it is index 0 that must. Grey
    // files hold the level, so index 1 of the pair 40 and 200 gives 200.
    for (uint8_t p : rows) {
      if (rgbRows) {
        expected.push_back(p);
      } else if (decoded.form == 1) {
        expected.push_back(palette[3 * p] == 0 ? 1 : 0);  // black is 1
      } else {
        expected.push_back(palette[3 * p]);
      }
    }
    EXPECT_TRUE(decoded.samples == expected);
  }
}

TEST_F(PnmWrite, HeaderIsMagicSizesAndMaxval) {
  struct Case {
    int32_t colours;
    Bytes palette;
    const char* header;
  };
  const Case cases[] = {{-24, {}, "P6\n100 50\n255\n"},
                        {2, grey_palette({255, 0}), "P4\n100 50\n"},
                        {2, grey_palette({7, 9}), "P5\n100 50\n255\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string path = dir.file("head.pnm");
    Bytes palette = c.palette;
    palette.resize(768);
    OpenWriteArgs args = write_args(path, 100, 50, c.colours, palette.data());
    ASSERT_EQ(pnm_open_write(args), 1);
    // Closing without any rows leaves the header alone in the file, so the whole file can be
    // compared with it.
    pnm_close_write();
    EXPECT_EQ(read_file(path), Bytes(c.header, c.header + std::strlen(c.header)));
  }
}

TEST_F(PnmWrite, BadRequestsAreRefused) {
  OpenWriteArgs args;
  const std::string path = dir.file("bad.pnm");
  // `args` keeps a pointer into `path`, which must outlive the calls using it.
  args.name = path.c_str();
  args.width = 0;
  args.height = 5;
  args.colours = -24;
  EXPECT_EQ(pnm_open_write(args), 0);
  EXPECT_TRUE(take_pending());

  args.width = 4;
  args.height = 1;
  ASSERT_EQ(pnm_open_write(args), 1);
  // The buffer really holds two rows of 4 RGB pixels, 24 bytes, so only the image height of 1
  // makes the request wrong.
  const Bytes rows(3 * 4 * 2, 0);
  EXPECT_EQ(pnm_write_rows(rows.data(), nullptr, 0, 4, 2, 4), 0);  // more rows than the image
  EXPECT_TRUE(take_pending());
  pnm_close_write();

  // The sizes are still the valid 4 by 1, which leaves the missing folder as the cause of the
  // refusal.
  args.name = "/nonexistent-folder/x.pnm";
  EXPECT_EQ(pnm_open_write(args), 0);
  EXPECT_TRUE(take_pending());
}

}  // namespace
