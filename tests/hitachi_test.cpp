// Hitachi Raster: our file's fixed part, tiles, tile table and end field as
// bytes; the tile columns written through one temporary part; hand-made
// files of one and two layers read layer by layer (-Z, -U), with grid
// offsets, codes of every kind, and the layers a reader must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "docfax_test_support.h"
#include "formats/special/hitachi.h"
#include "module_settings.h"
#include "stream_io.h"

using namespace docfax_test;

namespace {

// The end field takes the four bytes from 2506 on, so the first tile starts at 2506 + 4.
constexpr size_t kFirstTile = 2510;

// These four helpers add the offset to data() without a range check, so the buffer must already
// reach past the last byte touched. That is why hitachi_file gives its record the full size before
// the first put.
void put16(Bytes& b, size_t at, uint32_t v) { store_le16(b.data() + at, v); }
void put32(Bytes& b, size_t at, uint32_t v) { store_le32(b.data() + at, v); }
uint32_t get16(const Bytes& b, size_t at) { return load_le16(b.data() + at); }
uint32_t get32(const Bytes& b, size_t at) { return load_le32(b.data() + at); }

// The part of our files before the first tile, as the format lays it out.
Bytes fixed_part(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres, const char* date) {
  // Bytes that are not set below are expected to be zero, because FixedPartTilesAndTable compares
  // the whole part at once.
  Bytes h(kFirstTile, 0);
  std::memcpy(h.data(), "CADC/KR RST     0300", 20);
  std::memcpy(h.data() + 20, date, 8);
  // The seventh number lands at 256 + 4 * 6 = 280 and holds 2368, the start of the layer record
  // below. hitachi_file fills the same field for its first layer.
  const uint32_t numbers[10] = {1024, 1152, 0, 2048, 2368, 0, 2368, 0, 0, 1};
  for (int i = 0; i < 10; ++i) put32(h, 256 + 4 * i, numbers[i]);
  // The two entries describe pieces that lie back to back: 2048 + 256 = 2304, and 2304 + 64 =
  // 2368, where the layer record starts.
  for (const auto& [at, name, offset, size] :
       {std::tuple{1024, "_MANAGE", 2048, 256}, std::tuple{1088, "_LAYER0", 2304, 64}}) {
    // The blanks must go in first, as the seven characters of the name are then laid over them
    // without a terminating zero.
    std::memset(h.data() + at, ' ', 32);
    std::memcpy(h.data() + at, name, 7);
    put32(h, at + 36, uint32_t(offset));
    put32(h, at + 40, uint32_t(size));
  }
  put32(h, 2048 + 32, 1);
  put16(h, 2048 + 116, 32);
  put16(h, 2048 + 118, 32);
  std::memset(h.data() + 2304, 0xFF, 64);
  const size_t r = 2368;
  // The 24 is the number of bytes between this word and the main fields, which therefore start at
  // r + 2 + 24 = r + 26. In hitachi_file that place is p, and its p + 50 is the height at r + 76
  // here.
  put16(h, r, 24);
  put16(h, r + 2, 1);
  put16(h, r + 24, 114);
  put16(h, r + 26, 3);
  std::memset(h.data() + r + 28, ' ', 30);
  put16(h, r + 58, 32);
  put16(h, r + 68, 8);
  put16(h, r + 70, 1);
  put16(h, r + 74, 1);
  put32(h, r + 76, height);
  put32(h, r + 80, width);
  put16(h, r + 84, xres);
  put16(h, r + 86, yres);
  put16(h, r + 88, 32);
  put16(h, r + 90, 32);
  // Both counts round up to whole tiles: 401 pixels give 800 / 400 = 2 tiles across, 10 pixels
  // give 1.
  put16(h, r + 108, (width + 399) / 400);
  put16(h, r + 110, (height + 319) / 320);
  put32(h, r + 112, 400);
  put32(h, r + 116, 320);
  std::memcpy(h.data() + r + 128, "0300", 4);
  // This field lies at 2502 and points just past itself, to the end field at 2506. The end field
  // and the table offset at r + 120 stay 0 here, since their values depend on the tiles.
  put32(h, r + 134, 2506);
  return h;
}

// ---- Hand-made files ---------------------------------------------------------

// A layer whose pixels are ink(gx, gy) over its whole tile grid; the image
// is the grid seen from the offsets on.
struct TestLayer {
  // Nothing ties the tile counts below to these sizes, so a test can ask for a grid that is too
  // small for its image.
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  uint32_t across = 0, down = 0, xOffset = 0, yOffset = 0;
  uint32_t xres = 0, yres = 0, xUnit = 32, yUnit = 32;
  // It gets grid coordinates and must return exactly 1 for black and 0 for white, because image_of
  // compares the raw results with the page. It has to be set before coded_row or image_of runs, as
  // both call it unchecked.
  int (*ink)(int gx, int gy) = nullptr;
  // The record stores this value whole, but the fields are placed with bit 1 cleared: 24 and 26
  // both put them at 2 + 24.
  uint32_t skip = 24;          // A of the record
  int64_t next = -1;           // -1: the next layer built, or 0 after the last
  bool tableOutside = false;
};

// One row of a tile as literal codes (a 1 bit white), with a code that
// gives no pixels in front.
Bytes coded_row(const TestLayer& l, int tileX, int gy) {
  const uint32_t bytes = (l.tileWidth + 7) / 8;
  Bytes row = {0x47};
  // A count up to 31 fits in the low five bits of a single code byte: 16 pixels are 2 bytes and
  // give 0x82. A larger count needs a second byte, so 400 pixels would give 0xA0, 0x32.
  if (bytes <= 31) {
    row.push_back(uint8_t(0x80 + bytes));
  } else {
    row.insert(row.end(), {uint8_t(0xA0 + bytes / 256), uint8_t(bytes % 256)});
  }
  for (uint32_t b = 0; b < bytes; ++b) {
    uint8_t v = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      const uint32_t x = 8 * b + bit;
      // Bits past the tile's edge come out white without asking ink. Pixel 3 of tile 1 in a grid
      // of 16-pixel tiles asks for grid column 16 + 3 = 19.
      const bool black = x < l.tileWidth && l.ink(int(tileX * l.tileWidth + x), gy) != 0;
      if (!black) v |= uint8_t(0x80 >> bit);
    }
    row.push_back(v);
  }
  return row;
}

// Lays out a head of 284 bytes, then for each layer its record, its tiles and its tile table.
// Offsets that are known only later are patched into place, so nothing may be inserted before
// bytes already written. The list must not be empty, as starts[0] is read without a check.
Bytes hitachi_file(const char* version, const std::vector<TestLayer>& layers) {
  Bytes file(284, 0);
  std::memcpy(file.data(), "CADC/KR RST     ", 16);
  std::memcpy(file.data() + 16, version, 4);
  std::vector<size_t> nextFields;
  std::vector<size_t> starts;
  for (const TestLayer& l : layers) {
    const size_t at = file.size();
    starts.push_back(at);
    // The link to the next layer at p + 110 is the last field, and its four bytes complete the
    // 114.
    Bytes record(2 + (l.skip & 0xFFFD) + 114, 0);
    put16(record, 0, l.skip);
    const size_t p = 2 + (l.skip & 0xFFFD);
    put32(record, p + 50, l.height);
    put32(record, p + 54, l.width);
    put16(record, p + 58, l.xres);
    put16(record, p + 60, l.yres);
    put16(record, p + 62, l.xUnit);
    put16(record, p + 64, l.yUnit);
    put16(record, p + 82, l.across);
    put16(record, p + 84, l.down);
    put32(record, p + 86, l.tileWidth);
    put32(record, p + 90, l.tileHeight);
    put16(record, p + 98, l.xOffset);
    put16(record, p + 100, l.yOffset);
    // Where the next layer starts is not known yet, so the place of the link is kept for the loop
    // at the end.
    nextFields.push_back(at + p + 110);
    file = file + record;
    std::vector<uint32_t> offsets;
    for (uint32_t ty = 0; ty < l.down; ++ty) {
      for (uint32_t tx = 0; tx < l.across; ++tx) {
        offsets.push_back(uint32_t(file.size()));
        // The first word holds the tile's length in files the module writes; here it stays 0.
        file = file + Bytes{0, 0, 5, 0};
        for (uint32_t y = 0; y < l.tileHeight; ++y) file = file + coded_row(l, int(tx), int(ty * l.tileHeight + y));
      }
    }
    // With six tiles the table takes 4 + 6 * 6 = 40 bytes, so an offset 100 bytes further on lies
    // beyond the end of a file of one such layer.
    const size_t table = l.tableOutside ? file.size() + 100 : file.size();
    put32(file, at + p + 94, uint32_t(table));
    file = file + Bytes(4, 0);
    // An entry has six bytes: the tile's offset, low byte first, and two zeros.
    for (uint32_t o : offsets) file = file + Bytes{uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24), 0, 0};
  }
  // The first record follows the head directly, so this is 284, the number LayersTheReaderRefuses
  // uses to link back to the first layer.
  put32(file, 280, uint32_t(starts[0]));
  for (size_t i = 0; i < layers.size(); ++i) {
    // A value of 0 or more is stored as given, so a test can link a layer to any place. With -1 in
    // both of two layers, the first gets starts[1] and the second 0.
    const int64_t next = layers[i].next >= 0 ? layers[i].next : i + 1 < layers.size() ? int64_t(starts[i + 1]) : 0;
    put32(file, nextFields[i], uint32_t(next));
  }
  return file;
}

// The image of a layer as ink values, row after row.
std::vector<int> image_of(const TestLayer& l) {
  std::vector<int> ink;
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) ink.push_back(l.ink(int(x + l.xOffset), int(y + l.yOffset)));
  return ink;
}

// The pattern repeats every 7 pixels. As 16 % 7 is 2, a tile 16 pixels wide differs from the one
// beside it, and a shift by one pixel shows too.
int diagonal(int gx, int gy) { return (gx + 2 * gy) % 7 < 3 ? 1 : 0; }
int squares(int gx, int gy) { return (gx / 4 + gy / 3) % 2; }

// The grid is 48 by 16 for an image of 45 by 13, which leaves 3 columns and 3 rows to spare. The
// refusal tests build on that: an offset of 4 would need 49 columns or 17 rows.
TestLayer plain_layer(int (*ink)(int, int)) {
  TestLayer l;
  l.width = 45;
  l.height = 13;
  l.tileWidth = 16;
  l.tileHeight = 8;
  l.across = 3;
  l.down = 2;
  l.ink = ink;
  return l;
}

class Hitachi : public DocFaxTest {
 protected:
  // Each call overwrites in.hrf, so one test can go through many files.
  ModulePage read_layer(const Bytes& file_bytes, int32_t layer = -1) {
    write_file(file("in.hrf"), file_bytes);
    return read_with(hitachiModule, file("in.hrf"), layer);
  }
};

TEST_F(Hitachi, FixedPartTilesAndTable) {
  // The date in the fixed part follows this clock value. The zone must be fixed as well, because
  // the moment is 01:46:40 UTC and still 8 September further west.
  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1000000000");  // 2001-09-09
  test_support::ScopedEnvironment zone("TZ", "UTC");
  const Bytes white(10 * 3, 1);
  ASSERT_TRUE(write_with(hitachiModule, file("w.hrf"), 10, 3, kBlackFirst, white, 150));
  const Bytes out = read_file(file("w.hrf"));
  ASSERT_GT(out.size(), kFirstTile);
  Bytes head(out.begin(), out.begin() + kFirstTile);
  // Both values depend on the tiles, so they are taken out and zeroed for the comparison with
  // fixed_part, then checked on their own below.
  const uint32_t table = get32(head, 2368 + 120), end = get32(head, 2506);
  put32(head, 2368 + 120, 0);
  put32(head, 2506, 0);
  EXPECT_TRUE(head == fixed_part(10, 3, 150, 150, "09/09/01"));
  // One tile: its header, 320 white rows; then the table; the end field
  // holds the file's size.
  Bytes tile = {uint8_t(4 + 640), uint8_t((4 + 640) >> 8), 5, 0};
  // Each row is one white run of 0x32 = 50 bytes, which is 400 pixels. The 3 image rows are padded
  // to 320, hence the 4 + 640 bytes in the tile's header.
  for (int y = 0; y < 320; ++y) tile = tile + Bytes{0xE0, 0x32};
  EXPECT_TRUE(Bytes(out.begin() + kFirstTile, out.begin() + long(table)) == tile);
  EXPECT_EQ(table, kFirstTile + tile.size());
  // The first word, 12, counts the bytes that follow it, and 0x09CE is 2510, the offset of the
  // only tile.
  EXPECT_EQ(Bytes(out.begin() + table, out.end()), (Bytes{12, 0, 4, 0, 0xCE, 0x09, 0, 0, 0, 0, 4, 0, 2, 0}));
  EXPECT_EQ(end, out.size());
}

TEST_F(Hitachi, RowCodes) {
  // The codes stand for ink and not for palette indices, so both palettes must give the same
  // bytes.
  for (const uint8_t* palette : {kWhiteFirst, kBlackFirst}) {
    SCOPED_TRACE(palette == kWhiteFirst ? "white first" : "black first");
    // Rows of 400 pixels: white; black; a short black run, a literal and
    // runs of two; one dot.
    std::vector<int> ink(4 * 400, 0);
    std::fill(ink.begin() + 400, ink.begin() + 800, 1);
    std::fill(ink.begin() + 800, ink.begin() + 816, 1);
    std::fill(ink.begin() + 832, ink.begin() + 856, 1);
    // Pixel 817 is pixel 17 of row 2: byte 2, bit 0x40, inverted 0xBF. Pixel 1299 is pixel 99 of
    // row 3: byte 12, bit 0x10, inverted 0xEF, with 50 - 13 = 37 white bytes after it.
    ink[817] = ink[1299] = 1;
    ASSERT_TRUE(write_with(hitachiModule, file("c.hrf"), 400, 4, palette, indices_of(ink, palette)));
    const Bytes out = read_file(file("c.hrf"));
    // The tile's header of 4 bytes is skipped. The four image rows take 2 + 2 + 7 + 5 bytes and
    // two padding rows the other 4.
    const Bytes rows(out.begin() + kFirstTile + 4, out.begin() + kFirstTile + 4 + 20);
    EXPECT_EQ(rows, (Bytes{0xE0, 0x32,                    // a white row
                           0x20, 0x32,                    // a black row
                           0x02, 0x82, 0xBF, 0xFF, 0x03,  // FF FF; 40 00 as a literal (inverted); FF FF FF
                           0xE0, 0x2B,                    // 43 white bytes
                           0xCC, 0x81, 0xEF, 0xE0, 0x25,  // 12 white, the literal 10, 37 white
                           0xE0, 0x32, 0xE0, 0x32}));     // the rows that pad the tile
    const ModulePage page = read_with(hitachiModule, file("c.hrf"));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.ink, ink);
  }
}

TEST_F(Hitachi, TileColumnsWaitInOneTemporaryPart) {
  test_support::ScopedEnvironment tmp("TMP", file("tmp").c_str());
  // One pixel more than a tile in each direction makes a grid of two by two tiles.
  std::vector<int> ink(401 * 321);
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = (i % 401 + i / 401) % 5 == 0 ? 1 : 0;
  const Bytes indices = indices_of(ink, kWhiteFirst);
  uint8_t palette[768] = {};
  std::memcpy(palette, kWhiteFirst, 6);
  const std::string path = file("t.hrf");
  OpenWriteArgs args = module_test::write_args(path, 401, 321, 2, palette);
  ASSERT_EQ(hitachiModule.open_write(args), 1) << pendingText;
  // These 200 rows end inside the first row of tiles, so the temporary parts are counted while the
  // writer is at work. There must be one file although there are two tile columns.
  ASSERT_EQ(hitachiModule.write_rows(indices.data(), nullptr, 0, 401, 200, 401), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file("tmp")), {}), 1);
  // Rows 200 to 320 cross the tile border at 320 and leave a single row for the second row of
  // tiles.
  ASSERT_EQ(hitachiModule.write_rows(indices.data() + 200 * 401, nullptr, 200, 401, 121, 401), 1);
  ASSERT_EQ(hitachiModule.close_write(), 1) << pendingText;
  EXPECT_TRUE(tmp_empty());
  const Bytes out = read_file(path);
  EXPECT_EQ(get16(out, 2368 + 108), 2u);
  EXPECT_EQ(get16(out, 2368 + 110), 2u);
  const uint32_t table = get32(out, 2368 + 120);
  ASSERT_EQ(get16(out, table), 8u * 4 + 4);
  uint32_t expected = kFirstTile;
  for (int t = 0; t < 4; ++t) {  // each tile after the one before, row by row
    SCOPED_TRACE(t);
    const uint32_t offset = get32(out, table + 4 + 6 * t);
    EXPECT_EQ(offset, expected);
    // A tile's first word is its length with the header, so the sum is where the next tile must
    // start, and after the last tile where the table must start.
    expected = offset + get16(out, offset);
    EXPECT_EQ(get16(out, offset + 2), 5u);
  }
  EXPECT_EQ(expected, table);
  const ModulePage page = read_with(hitachiModule, path);
  ASSERT_TRUE(page.ok) << page.message;
  EXPECT_EQ(page.width, 401);
  EXPECT_EQ(page.height, 321);
  EXPECT_EQ(page.ink, ink);
  EXPECT_EQ(page.xres, 300);
  EXPECT_EQ(page.yres, 300);
}

TEST_F(Hitachi, GridOffsetsAndPartialColumns) {
  // Image column 0 is grid column 16, and 16 + 20 = 36, so the second tile gives 4 pixels. Of the
  // 10 rows, 3 come from the upper tiles and 7 from the lower ones.
  TestLayer shifted = plain_layer(diagonal);
  shifted.tileWidth = 32;
  shifted.across = 2;
  shifted.xOffset = 16;  // each first-column tile gives its last 16 pixels
  shifted.width = 20;
  shifted.yOffset = 5;
  shifted.height = 10;
  TestLayer ragged = plain_layer(squares);
  ragged.xOffset = 3;
  ragged.width = 40;  // the last column gives 40 - 32 + 3 = 11 pixels
  ragged.xres = 200;
  ragged.yres = 100;
  TestLayer noUnit = plain_layer(squares);
  noUnit.xres = noUnit.yres = 72;
  // yUnit stays 32, yet both resolutions are expected back as 0.
  noUnit.xUnit = 0;
  for (const TestLayer* l : {&shifted, &ragged, &noUnit}) {
    const ModulePage page = read_layer(hitachi_file("0300", {*l}));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, int32_t(l->width));
    EXPECT_EQ(page.height, int32_t(l->height));
    EXPECT_EQ(page.ink, image_of(*l));
    EXPECT_EQ(page.xres, l->xUnit == 32 ? int32_t(l->xres) : 0);
    EXPECT_EQ(page.palette[0], 255);  // entry 0 white
  }
  // Before version "0200" the offsets are not there.
  TestLayer old = shifted;
  const ModulePage page = read_layer(hitachi_file("0100", {old}));
  // The offsets are cleared only after the file is built. Its record still holds 16 and 5, and the
  // reader must show the grid from its corner all the same.
  old.xOffset = old.yOffset = 0;
  ASSERT_TRUE(page.ok) << page.message;
  EXPECT_EQ(page.ink, image_of(old));
}

TEST_F(Hitachi, LayersAsPages) {
  const TestLayer first = plain_layer(diagonal), second = plain_layer(squares);
  write_file(file("two.hrf"), hitachi_file("0300", {first, second}));
  // -1, 0 and 1 all stand for the first layer.
  for (int32_t layer : {-1, 0, 1, 2}) {
    SCOPED_TRACE(layer);
    const ModulePage page = read_with(hitachiModule, file("two.hrf"), layer);
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.ink, image_of(layer == 2 ? second : first));
  }
  const ModulePage third = read_with(hitachiModule, file("two.hrf"), 3);
  EXPECT_EQ(third.state, PendingPagePastEnd);
  EXPECT_EQ(third.message, "Can't find specified page.\n");

  ASSERT_EQ(korvos2("-Z 2 -k two.hrf p2.pbm"), 0) << log();
  EXPECT_EQ(pnm("p2.pbm").samples, image_of(second));
  ASSERT_EQ(korvos2("-U -k two.hrf page.pbm"), 0) << log();
  EXPECT_EQ(pnm("page.001").samples, image_of(first));
  EXPECT_EQ(pnm("page.002").samples, image_of(second));
  EXPECT_FALSE(exists("page.003"));

  // One layer: -Z 2 on an older version at once, on ours by the end field.
  write_file(file("old.hrf"), hitachi_file("0200", {first, second}));
  ASSERT_TRUE(write_with(hitachiModule, file("ours.hrf"), 8, 2, kBlackFirst, Bytes(16, 1)));
  for (const char* name : {"old.hrf", "ours.hrf"}) {
    SCOPED_TRACE(name);
    // old.hrf does hold a linked second layer, but with version "0200" the reader must not offer
    // it.
    EXPECT_EQ(read_with(hitachiModule, file(name), 2).state, PendingPagePastEnd);
    EXPECT_EQ(korvos2(std::string("-Z 2 -k ") + name + " none.pbm"), 255);
    EXPECT_NE(log().find("Can't find specified page."), std::string::npos) << log();
    EXPECT_FALSE(exists("none.pbm"));
  }
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Hitachi, LayersTheReaderRefuses) {
  const TestLayer good = plain_layer(diagonal);
  auto with = [&](auto change) {
    TestLayer l = good;
    change(l);
    return l;
  };
  const std::string readError = "Error reading Hitachi Raster file.\n";
  // A case that aims at one rule keeps the others. The offset of 16 comes with 4 tiles across,
  // where 16 + 45 = 61 still fits into 64 columns, so only the offset can be at fault. The row
  // offset of 8 likewise fits with 8 + 13 = 21 of 24 rows.
  const struct {
    const char* what;
    std::vector<TestLayer> layers;
  } bad[] = {
      {"a tile height of 0", {with([](TestLayer& l) { l.tileHeight = 0; l.down = 2; })}},
      {"a tile width of 0", {with([](TestLayer& l) { l.tileWidth = 0; })}},
      {"an offset as wide as a tile", {with([](TestLayer& l) { l.xOffset = 16; l.across = 4; })}},
      {"a row offset as high as a tile", {with([](TestLayer& l) { l.yOffset = 8; l.down = 3; })}},
      {"tiles too few across", {with([](TestLayer& l) { l.xOffset = 4; })}},
      {"tiles too few down", {with([](TestLayer& l) { l.yOffset = 4; })}},
      {"a tile table outside the file", {with([](TestLayer& l) { l.tableOutside = true; })}},
      {"a width of 0", {with([](TestLayer& l) { l.width = 0; })}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    const ModulePage page = read_layer(hitachi_file("0300", c.layers));
    EXPECT_FALSE(page.ok);
    EXPECT_EQ(page.message, readError);
    EXPECT_EQ(page.state, PendingError);
  }
  // A layer that can't be reached is reported as a missing page and not as a read error, even if
  // its record is bad: a tile height of 0 is an error in the first layer but ends the list in the
  // second. In the loop, the first layer must not come back as the third.
  const struct {
    const char* what;
    std::vector<TestLayer> layers;
    int32_t wanted;
  } missing[] = {
      {"no next layer", {good}, 2},
      {"a next layer past the end", {with([](TestLayer& l) { l.next = 1 << 30; })}, 2},
      {"a next layer that is the first", {with([](TestLayer& l) { l.next = 284; })}, 2},
      {"a next layer that is no layer", {good, with([](TestLayer& l) { l.tileHeight = 0; })}, 2},
      {"a loop of layers", {good, with([](TestLayer& l) { l.next = 284; })}, 3},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.what);
    const ModulePage page = read_layer(hitachi_file("0300", c.layers), c.wanted);
    EXPECT_EQ(page.state, PendingPagePastEnd);
    EXPECT_EQ(page.message, "Can't find specified page.\n");
  }
  // Tiles whose rows run into the end of the file.
  Bytes cut = hitachi_file("0300", {good});
  const uint32_t table = get32(cut, 284 + 2 + 24 + 94);
  // All six entries point 6 bytes before the end. A tile's header takes 4 of them and leaves 2
  // bytes of codes, too few for its 8 rows.
  for (uint32_t t = 0; t < 6; ++t) put32(cut, table + 4 + 6 * t, uint32_t(cut.size() - 6));
  const ModulePage cutPage = read_layer(cut);
  EXPECT_FALSE(cutPage.ok);
  EXPECT_EQ(cutPage.message, readError);
}

}  // namespace
