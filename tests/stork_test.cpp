// Stork: images through the program and back for both compressions (the
// undercolour removal of the default tables is undone exactly), -x naming
// the type; the index, palette and data files of the paletted types as
// bytes; large palettes looked up as CMYK; missing companions and damaged
// files; another image beside a Stork set.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/special/stork.h"
#include "module_test_support.h"
#include "raster_test_support.h"
#include "services.h"
#include "stream_io.h"

using namespace module_test;

namespace {

// An index file of the reader's fields.
Bytes index_of(uint32_t type, uint32_t width, uint32_t height) {
  // Bytes not set here stay zero, including the fields at 170 and 172 that the writer fills, so a
  // test comparing a whole index file has to store those itself. Each field is 16 bits wide, so a
  // size above 65535 would not fit.
  Bytes h(452, 0);
  store_le16(h.data(), 1);
  store_le16(h.data() + 174, 1);
  store_le16(h.data() + 180, type);
  store_le16(h.data() + 182, height);
  store_le16(h.data() + 184, width);
  return h;
}

// A palette file of `entries` (black, cyan, magenta, yellow each).
Bytes palette_of(uint32_t count, const Bytes& entries) {
  // The count is passed apart from the entry bytes so that a test can make the two disagree, as
  // with a count of 16385 and no entries at all.
  Bytes h(50, 0);
  store_le16(h.data(), 5);
  store_le16(h.data() + 2, count);
  store_le16(h.data() + 4, 4);
  return h + entries;
}

Bytes le16s(std::initializer_list<uint32_t> values) {
  Bytes out;
  // The low byte goes first and bits above the sixteenth are lost: 299 becomes 0x2B, 0x01.
  for (uint32_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  return out;
}

// A Stork image as the module delivers it: indices, or CMYK pixels.
struct Read {
  int ok = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  Bytes pixels;
  std::string message;
};

// Drives the module in the order open, one row per call, close. The close also runs after a failed
// open, and the pending message is cleared before and after so that one read's text can't be taken
// for another's.
Read read_stork(const std::string& path) {
  clear_pending_message();
  Read r;
  int32_t xres = 0, yres = 0, gamma = 0;
  OpenReadArgs args = read_args(path, &r.width, &r.height, &r.colours, r.palette, &xres, &yres, &gamma);
  r.ok = storkModule.open_read(args);
  // A positive colour count means one index byte a pixel. Any other value is taken as four bytes
  // of CMYK, which covers the -24 reported for a palette that was looked up.
  const size_t bytes = r.colours > 0 ? 1 : 4;
  Bytes row(size_t(r.width) * bytes);
  for (int32_t y = 0; r.ok && y < r.height; ++y) {
    r.ok = storkModule.read_rows(row.data(), nullptr, r.width, 1, r.width);
    r.pixels.insert(r.pixels.end(), row.begin(), row.end());
  }
  storkModule.close_read(1);
  // A nonzero pendingState fails the read even when each call returned success. The text has to be
  // copied before the clearing below.
  r.ok = r.ok && pendingState == 0;
  r.message = pendingText;
  clear_pending_message();
  return r;
}

class Stork : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    // The output type is a global that outlives a test, so it is reset here and again in TearDown;
    // otherwise a type set through write would carry over to the next test.
    storkOutputType = 0;
    // The program is run with TMP set to this folder, so it must exist first. Keeping it apart
    // from the images lets a test check that no temporary files are left.
    std::filesystem::create_directory(dir.file("tmp"));
  }
  void TearDown() override {
    storkOutputType = 0;
    clear_pending_message();
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  // Runs the program inside the scratch folder, so arguments can use bare file names. Error output
  // goes to the log file, which each run overwrites; log() therefore shows the latest run alone.
  int korvos2(const std::string& arguments, const std::string& output = "/dev/null") const {
    return run("cd " + dir.path() + " && TMP=" + file("tmp") + " " KORVOS2_BIN " -Q -o " + arguments + " >" +
               output + " 2>" + file("log"));
  }
  std::string log() const { return read_text(file("log")); }
  // Writes with compression `type`; 1 when it succeeded.
  int write(int32_t type, const WriteRequest& request, const std::string& name = "out.pre") {
    storkOutputType = type;
    const int ok = write_all(storkModule, file(name), request);
    clear_pending_message();
    return ok;
  }
  // Places the files of one set under a common stem, which is how the reader finds the companions.
  // An empty palette means that no .tab file is written, while an empty index still creates an
  // empty .idx file.
  void set(const std::string& stem, const Bytes& data, const Bytes& index, const Bytes& palette = {}) {
    write_file(file(stem + ".pre"), data);
    write_file(file(stem + ".idx"), index);
    if (!palette.empty()) write_file(file(stem + ".tab"), palette);
  }
  ScratchDir dir;
};

TEST_F(Stork, ImagesComeBackThroughTheProgram) {
  std::string picture = "P6\n23 17\n255\n";
  for (int i = 0; i < 23 * 17; ++i) picture += {char(i * 7), char(i * 3), char(255 - i / 2)};
  // The last ten pixels become equal, giving the run coder a real run at the end of the final row,
  // while the earlier pixels differ from their neighbours.
  picture.replace(picture.size() - 30, 30, std::string(30, '\x11'));
  write_text(file("in.ppm"), picture);
  // The order of the passes matters: -K1 comes last, so the index checked after the loop belongs
  // to the run-coded set. Its longest row has 23 runs of one pixel, each a 2-byte count and 4
  // inks, which makes 138 bytes.
  for (const auto& [option, type] : {std::pair{"-K0", "Type 100"}, std::pair{"-K1", "Type 101"}}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(korvos2(std::string(option) + " in.ppm st.pre"), 0) << log();
    EXPECT_TRUE(exists("st.idx"));
    EXPECT_FALSE(exists("st.tab"));
    ASSERT_EQ(korvos2("-k st.pre back.ppm"), 0) << log();
    EXPECT_EQ(read_text(file("back.ppm")), picture);
    ASSERT_EQ(korvos2("-x st.pre", file("stats")), 0) << log();
    EXPECT_NE(read_text(file("stats")).find(std::string("  ") + type + "\n"), std::string::npos)
        << read_text(file("stats"));
  }
  // Raw CMYK rows are 4 bytes a pixel as the index says.
  EXPECT_EQ(load_le16(read_file(file("st.idx")).data() + 170), 0u + 6 * 23);  // the longest coded row
  ASSERT_EQ(korvos2("-K0 in.ppm raw.pre"), 0) << log();
  const Bytes index = read_file(file("raw.idx"));
  // The size is asserted first because the next check reads at offset 170 of this buffer. Raw rows
  // there take 23 * 4 = 92 bytes.
  ASSERT_EQ(index.size(), 452u);
  EXPECT_EQ(load_le16(index.data() + 170), 92u);
  EXPECT_EQ(read_file(file("raw.pre")).size(), size_t{23 * 17 * 4});
}

TEST_F(Stork, IndexAndPaletteFiles) {
  // The index stores the time of writing, so clock and time zone are pinned; without both, the
  // comparison of the whole file would differ from run to run or host to host.
  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1000000000");  // 2001-09-09 01:46:40 UTC
  test_support::ScopedEnvironment zone("TZ", "UTC");
  const Bytes palette = {255, 255, 255, 0, 0, 0, 255, 0, 0};
  ASSERT_EQ(write(0, {100, 2, 3, palette, Bytes(200, 1), {}, 0}), 1);
  Bytes expected = index_of(300, 100, 2);
  // Each index is stored in 2 bytes, so a row of 100 pixels takes 200.
  store_le16(expected.data() + 170, 200);
  store_le16(expected.data() + 172, 2);
  // These follow the order of struct tm: second, minute, hour, day, month from 0, years since
  // 1900, weekday from Sunday, day of the year from 0, and daylight saving.
  const Bytes when = le16s({40, 46, 1, 9, 8, 101, 0, 251, 0});
  std::copy(when.begin(), when.end(), expected.begin() + 152);
  EXPECT_EQ(read_file(file("out.idx")), expected);
  // The part common to the three inks moves into black, stored first. RGB 0, 0, 0 becomes 255, 0,
  // 0, 0, and red becomes 0, 0, 255, 255 with no black.
  EXPECT_EQ(read_file(file("out.tab")), palette_of(3, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255}));
  const Read r = read_stork(file("out.pre"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.colours, 3);
  EXPECT_TRUE(Bytes(r.palette, r.palette + 9) == palette);
  EXPECT_EQ(r.pixels, Bytes(200, 1));
}

TEST_F(Stork, RowsAsBytes) {
  const Bytes grey = {0, 0, 0, 128, 128, 128, 255, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 8, 8, 8};
  // Raw indices are stored from the last pixel of the row, but runs of indices and CMYK pixels
  // keep reading order. Runs of indices end with an empty run of four zero bytes, CMYK runs do
  // not. CMYK is black first in the file and last in memory, so 1, 2, 3, 4 is stored as 4, 1, 2,
  // 3.
  const struct {
    const char* what;
    int32_t type, width, colours;
    Bytes pixels, data;
  } cases[] = {
      {"indices, raw", 0, 3, 8, {1, 2, 3}, {3, 0, 2, 0, 1, 0}},
      {"indices, runs", 1, 4, 8, {7, 7, 7, 7}, {4, 0, 7, 0, 0, 0, 0, 0}},
      {"indices, two runs", 1, 3, 8, {2, 5, 5}, {1, 0, 2, 0, 2, 0, 5, 0, 0, 0, 0, 0}},
      {"CMYK, runs", 1, 3, -32, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, {3, 0, 4, 1, 2, 3}},
      {"CMYK, raw", 0, 2, -32, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 1, 2, 3, 8, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Companions of the previous case are removed so that each case is read back with the files it
    // wrote itself.
    std::filesystem::remove(file("out.idx"));
    std::filesystem::remove(file("out.tab"));
    ASSERT_EQ(write(c.type, {c.width, 1, c.colours, grey, c.pixels, {}, 0}), 1);
    EXPECT_EQ(read_file(file("out.pre")), c.data);
    const Read r = read_stork(file("out.pre"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pixels, c.pixels);
  }
}

TEST_F(Stork, PalettesOfMoreThan256EntriesAreLookedUp) {
  Bytes entries;
  // Black is i / 2 so that entries 256 apart differ. Entry 299 has black 149; were its index cut
  // to 8 bits, entry 43 with black 21 would appear instead.
  for (int i = 0; i < 300; ++i) entries.insert(entries.end(), {uint8_t(i / 2), uint8_t(i), uint8_t(255 - i % 256), 9});
  set("big", le16s({299, 3, 300, 1, 2, 0}), index_of(300, 3, 2), palette_of(300, entries));
  const Read r = read_stork(file("big.pre"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.colours, -24);
  auto inks = [&](int entry) {  // cyan, magenta, yellow, black
    const uint8_t* e = &entries[size_t(4 * entry)];
    return Bytes{e[1], e[2], e[3], e[0]};
  };
  // Rows run from their last pixel; an index past the palette is entry 0.
  EXPECT_EQ(r.pixels, inks(0) + inks(3) + inks(299) + inks(0) + inks(2) + inks(1));
}

TEST_F(Stork, MissingAndDamagedFiles) {
  const Bytes palette2 = palette_of(2, {0, 0, 0, 0, 255, 0, 0, 0});
  set("ok", Bytes{0, 0, 1, 0}, index_of(300, 2, 1), palette2);
  std::filesystem::remove(file("ok.tab"));
  set("noidx", Bytes(8, 0), {});
  // The helper has just written an empty index file, which is not the same as a missing one, so it
  // is deleted.
  std::filesystem::remove(file("noidx.idx"));
  write_file(file("nodata.idx"), index_of(100, 1, 1));
  set("big", Bytes(4, 0), index_of(300, 2, 1), palette_of(16385, {}));
  set("none", Bytes(4, 0), index_of(300, 2, 1), palette_of(0, {}));
  set("magic", Bytes(4, 0), index_of(300, 2, 1), [&] { Bytes p = palette2; p[0] = 4; return p; }());
  set("short", Bytes(4, 0), index_of(300, 2, 1), Bytes(palette2.begin(), palette2.end() - 1));
  set("cut", Bytes{1, 2, 3, 4, 5}, index_of(100, 2, 1));
  set("runs", le16s({3, 7, 1, 2}) + le16s({0, 0}), index_of(301, 2, 2), palette_of(8, Bytes(32, 0)));
  const std::string readError = "Error reading Stork file.\n";
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"ok.pre", "can't open Stork palette file for reading\n"},
      {"noidx.pre", "can't open Stork index file for reading\n"},
      {"nodata.pre", "can't open Stork data file for reading\n"},
      {"big.pre", "Stork palette is too large\n"},
      {"none.pre", readError},
      {"magic.pre", readError},
      {"short.pre", readError},
      {"cut.pre", readError},
      {"runs.pre", readError},  // the second row has only an empty run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_stork(file(c.name));
    EXPECT_FALSE(r.ok);
    // The whole text is compared, including the line end, so rewording a message in the module
    // needs a change here too.
    EXPECT_EQ(r.message, c.message);
  }
  // Through the program: the message, no output, nothing left behind.
  EXPECT_EQ(korvos2("-= 32 -k ok.pre out.pnm"), 255);
  EXPECT_NE(log().find("can't open Stork palette file for reading"), std::string::npos) << log();
  EXPECT_FALSE(exists("out.pnm"));
  EXPECT_TRUE(std::filesystem::is_empty(file("tmp")));
  // One valid pixel, so that the refusal below can come only from the compression type.
  write_text(file("in.ppm"), "P6\n1 1\n255\nabc");
  EXPECT_EQ(korvos2("-K2 in.ppm out.pre"), 255);
  EXPECT_NE(log().find("unknown Stork compression type"), std::string::npos) << log();
  EXPECT_FALSE(exists("out.pre"));
  EXPECT_FALSE(exists("out.idx"));
}

TEST_F(Stork, RunsPastTheWidthAreCut) {
  set("over", le16s({5, 1}) + le16s({1, 2}) + le16s({1, 3}), index_of(301, 2, 2), palette_of(4, Bytes(16, 0)));
  // With a width of 2, the run of five 1s fills the first row and its other three pixels are
  // dropped. They do not spill into the second row, which takes 2 and 3 from the next two runs.
  const Read r = read_stork(file("over.pre"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.pixels, (Bytes{1, 1, 2, 3}));
}

// The index is found by the data file's name: an image of another format
// beside a Stork set is not taken for Stork.
TEST_F(Stork, OtherImagesBesideASetAreTheirOwn) {
  write_text(file("in.ppm"), "P6\n16 16\n255\n" + std::string(768, 'x'));
  ASSERT_EQ(korvos2("-K0 in.ppm pic.pre"), 0) << log();
  ASSERT_EQ(korvos2("---n in.ppm pic.png"), 0) << log();
  // Both names share the stem pic, so pic.idx lies beside each of them. Finding an index by stem
  // alone is therefore not enough to claim a file.
  EXPECT_EQ(storkModule.identify(file("pic.pre").c_str()), 1);
  EXPECT_EQ(storkModule.identify(file("pic.png").c_str()), 0);
  EXPECT_EQ(korvos2("-k pic.png back.ppm"), 0) << log();
  EXPECT_EQ(read_text(file("back.ppm")), read_text(file("in.ppm")));
  // A name without an extension is completed with the format's.
  EXPECT_EQ(korvos2("-k pic back2.ppm"), 0) << log();
  EXPECT_EQ(read_text(file("back2.ppm")), read_text(file("in.ppm")));
}

}  // namespace
