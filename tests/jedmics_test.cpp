// JEDMICS: our files walked field by field, each tile cut out and decoded
// by fax2tiff, the tiles joined with pnmcat; coded tiles equal those of
// `tiffcp -c g4 -t -w 512 -l 512`; the overview is the OR of the drawing's
// blocks; files assembled from tiffcp's tiles read as tifftopnm shows them;
// many tile columns under a small descriptor limit; damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docfax_test_support.h"
#include "formats/print/jedmics.h"

using namespace docfax_test;

namespace {

constexpr int kTile = 512;
constexpr size_t kTileBytes = 32768;

uint32_t le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
uint32_t be32(const Bytes& b, size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }
void put_le16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put_le32(Bytes& b, size_t at, uint32_t v) {
  put_le16(b, at, v & 0xFFFF);
  put_le16(b, at + 2, v >> 16);
}
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

struct Entry {
  int number = 0, flag = 0;
  Bytes data;
};

// One image of a file as its header and directory describe it.
struct Image {
  bool ok = false;
  uint32_t directory = 0, rows = 0, rowBytes = 0, firstTile = 0;
  int countByte = 0, across = 0, down = 0;
  std::vector<Entry> tiles;
};

Image walk(const Bytes& file, size_t at) {
  Image image;
  if (file.size() < 128) return image;
  image.directory = le32(file, at);
  image.rows = le16(file, at + 4);
  image.rowBytes = le16(file, at + 6);
  image.firstTile = be32(file, at + 8);
  image.countByte = file[at + 12];
  image.across = int((image.rowBytes * 8 + kTile - 1) / kTile);
  image.down = int((image.rows + kTile - 1) / kTile);
  const size_t count = size_t(image.across) * image.down;
  size_t data = image.firstTile != 0 ? image.firstTile : image.directory + 4 * count;
  for (size_t k = 0; k < count; ++k) {
    const size_t e = image.directory + 4 * k;
    if (e + 4 > file.size()) return image;
    Entry entry{file[e], file[e + 1], {}};
    const size_t size = le16(file, e + 2);
    if (data + size > file.size()) return image;
    entry.data.assign(file.begin() + long(data), file.begin() + long(data + size));
    data += size;
    image.tiles.push_back(entry);
  }
  image.ok = true;
  return image;
}

// A header of two images, both without tiles yet; the caller fills in the
// rest.
Bytes header_of(uint32_t rows, uint32_t rowBytes, uint32_t rows2, uint32_t rowBytes2) {
  Bytes h(128, 0);
  put_le16(h, 4, rows);
  put_le16(h, 6, rowBytes);
  put_le16(h, 18, rows2);
  put_le16(h, 20, rowBytes2);
  h[29] = 1;
  h[36] = 4;
  return h;
}

class Jedmics : public DocFaxTest {
 protected:
  void SetUp() override {
    DocFaxTest::SetUp();
    REQUIRE_TOOLS(kTools, "pnmcat", "pnminvert", "pnmtile", "pnmpad", "pgmramp");
  }

  // Tile `entry` as a 512 x 512 PBM file `name`.
  bool decode_tile(const Entry& entry, const std::string& name) const {
    if (entry.flag == 128) {
      const std::string head = "P4\n512 512\n";
      write_file(file(name), Bytes(head.begin(), head.end()) + entry.data);
      return entry.data.size() == kTileBytes;
    }
    write_file(file(name + ".g4"), entry.data);
    return sh("fax2tiff -4 -M -z -X 512 -o " + name + ".tif " + name + ".g4 >/dev/null && tifftopnm " + name +
              ".tif 2>/dev/null | pamcut -height 512 > " + name) == 0;
  }

  // The image's tiles decoded and joined, cut to `width` x `height`; the
  // whole joined picture (white beyond the image, it must be) in `whole`.
  Pnm assemble(const Image& image, int width, int height, Pnm* whole = nullptr) const {
    std::string rows;
    for (int r = 0; r < image.down; ++r) {
      std::string row;
      for (int c = 0; c < image.across; ++c) {
        const std::string name = "tile" + std::to_string(r * image.across + c) + ".pbm";
        if (!decode_tile(image.tiles[size_t(r * image.across + c)], name)) return {};
        row += " " + name;
      }
      const std::string rowName = "row" + std::to_string(r) + ".pbm";
      if (sh("pnmcat -lr" + row + " > " + rowName) != 0) return {};
      rows += " " + rowName;
    }
    if (sh("pnmcat -tb" + rows + " > joined.pbm && pamcut -width " + std::to_string(width) + " -height " +
           std::to_string(height) + " joined.pbm > image.pbm") != 0) {
      return {};
    }
    if (whole != nullptr) *whole = pnm("joined.pbm");
    return pnm("image.pbm");
  }

  // libtiff's G4 tiles of PBM `name`, min-is-white, padded white to whole
  // tiles first: tiffcp leaves in the parts of edge tiles beyond the image
  // whatever its tile buffer held before.  The padded image is kept as
  // tiled.pbm.
  std::vector<Bytes> tiffcp_tiles(const std::string& name) const {
    std::vector<Bytes> tiles;
    const Pnm image = pnm(name);
    const int right = (image.width + kTile - 1) / kTile * kTile - image.width;
    const int bottom = (image.height + kTile - 1) / kTile * kTile - image.height;
    if (image.ok && sh("pnmpad -white -right " + std::to_string(right) + " -bottom " + std::to_string(bottom) +
                       " " + name + " > tiled.pbm && pnmtotiff -miniswhite tiled.pbm > plain.tif && "
                       "tiffcp -c g4 -t -w 512 -l 512 plain.tif tiles.tif") == 0) {
      coder_test::read_raw_tiles(file("tiles.tif"), tiles);
    }
    return tiles;
  }
};

// Everything outside the top left width x height of `whole` is white.
bool white_beyond(const Pnm& whole, int width, int height) {
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width; ++x)
      if ((x >= width || y >= height) && whole.samples[size_t(y) * whole.width + x] != 0) return false;
  return true;
}

TEST_F(Jedmics, WrittenTilesDecodeOutsideAndAreLibtiffs) {
  const struct {
    const char* source;
    int width, height;
    bool overview;
  } cases[] = {
      {"pgmramp -diag 1300 900 | pgmtopbm -threshold", 1300, 900, true},
      {"pbmmake -gray 600 600", 600, 600, false},  // a tile whose code passes 32768 bytes
      {"pbmmake -black 513 1", 513, 1, false},
      {"pgmnoise 512 512 -randomseed=7 | pgmtopbm -threshold -value 0.98", 512, 512, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(sh(std::string(c.source) + " > in.pbm"), 0);
    ASSERT_EQ(korvos2("---E in.pbm out.c4"), 0) << log();
    const Bytes file = read_file(this->file("out.c4"));
    const Image drawing = walk(file, 0), second = walk(file, 14);
    ASSERT_TRUE(drawing.ok && second.ok);
    const size_t tiles = drawing.tiles.size();
    EXPECT_EQ(drawing.directory, 128u);
    EXPECT_EQ(drawing.rows, uint32_t(c.height));
    EXPECT_EQ(drawing.rowBytes, uint32_t((c.width + 7) / 8));
    EXPECT_EQ(drawing.firstTile, 128 + 4 * (tiles + (c.overview ? second.tiles.size() : 0)));
    EXPECT_EQ(drawing.countByte, int(tiles));
    EXPECT_EQ(file[36], 4);
    EXPECT_EQ(file[28] << 8 | file[29], 1);
    EXPECT_EQ(file[40], 0);
    if (c.overview) {
      EXPECT_EQ(second.directory, 128 + 4 * tiles);
      size_t drawingBytes = 0;
      for (const Entry& e : drawing.tiles) drawingBytes += e.data.size();
      EXPECT_EQ(second.firstTile, drawing.firstTile + drawingBytes);
      EXPECT_EQ(file.size(), second.firstTile + [&] {
        size_t n = 0;
        for (const Entry& e : second.tiles) n += e.data.size();
        return n;
      }());
    } else {
      EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + 28), Bytes(file.begin(), file.begin() + 14));
    }
    if (tiles == 1) {
      EXPECT_EQ(drawing.firstTile, 132u);
    }

    Pnm whole;
    const Pnm joined = assemble(drawing, c.width, c.height, &whole);
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.samples, pnm("in.pbm").samples);
    EXPECT_TRUE(white_beyond(whole, c.width, c.height));

    const std::vector<Bytes> reference = tiffcp_tiles("in.pbm");
    ASSERT_EQ(reference.size(), tiles);
    for (size_t t = 0; t < tiles; ++t) {
      SCOPED_TRACE("tile " + std::to_string(t));
      const Entry& ours = drawing.tiles[t];
      EXPECT_EQ(ours.number, int(t));
      if (reference[t].size() > kTileBytes) {
        EXPECT_EQ(ours.flag, 128);
        EXPECT_EQ(ours.data.size(), kTileBytes);
      } else {
        EXPECT_EQ(ours.flag, 0);
        EXPECT_EQ(ours.data, reference[t]);
      }
    }
  }
}

// Thin lines and single black pixels must survive the reduction, and the
// palette's order must change nothing: not the tiles, not the bits past a
// row's last pixel, not the overview.
TEST_F(Jedmics, OverviewIsTheOrOfEachBlockInBothPaletteOrders) {
  constexpr int kWidth = 2048, kHeight = 1024;
  std::vector<int> ink(size_t(kWidth) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool line = x == 301 || y == 777 || x == y + 5;
      const bool dot = (x * 7919 + y * 104729) % 9973 == 0;
      ink[size_t(y) * kWidth + x] = line || dot;
    }
  }
  std::vector<int> expected(size_t(kWidth / 2) * (kHeight / 2), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) expected[size_t(y / 2) * (kWidth / 2) + x / 2] |= ink[size_t(y) * kWidth + x];
  ASSERT_TRUE(write_with(jedmicsModule, file("white.c4"), kWidth, kHeight, kWhiteFirst, indices_of(ink, kWhiteFirst)));
  ASSERT_TRUE(write_with(jedmicsModule, file("black.c4"), kWidth, kHeight, kBlackFirst, indices_of(ink, kBlackFirst)));
  const Bytes file = read_file(this->file("white.c4"));
  EXPECT_EQ(file, read_file(this->file("black.c4")));
  const Image overview = walk(file, 14);
  ASSERT_TRUE(overview.ok);
  EXPECT_EQ(overview.rows, 512u);
  EXPECT_EQ(overview.rowBytes, 128u);
  const Pnm reduced = assemble(overview, kWidth / 2, kHeight / 2);
  ASSERT_TRUE(reduced.ok);
  EXPECT_EQ(reduced.samples, expected);

  // A row that ends inside a byte, black first: the bits after its last
  // pixel stay white.
  const std::vector<int> black(size_t(13) * 5, 1);
  ASSERT_TRUE(write_with(jedmicsModule, this->file("narrow.c4"), 13, 5, kBlackFirst, indices_of(black, kBlackFirst)));
  Pnm whole;
  const Pnm narrow = assemble(walk(read_file(this->file("narrow.c4")), 0), 13, 5, &whole);
  ASSERT_TRUE(narrow.ok);
  EXPECT_EQ(narrow.samples, black);
  EXPECT_TRUE(white_beyond(whole, 13, 5));
}

TEST_F(Jedmics, OverviewSizes) {
  const struct {
    int width, height, overviewWidth, overviewHeight;
  } cases[] = {{2048, 1024, 1024, 512}, {1000, 3000, 512, 1536}, {1025, 3, 1024, 3}, {1, 1600, 1, 1536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ASSERT_TRUE(write_with(jedmicsModule, file("o.c4"), c.width, c.height, kWhiteFirst,
                           Bytes(size_t(c.width) * c.height, 0)));
    const ModulePage page = read_with(jedmicsModule, file("o.c4"), 2);
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, (c.overviewWidth + 7) / 8 * 8);
    EXPECT_EQ(page.height, c.overviewHeight);
    EXPECT_EQ(page.ink, std::vector<int>(page.ink.size(), 0));
  }
}

// A file of tiffcp's tiles (one of them stored as its 32768 uncompressed
// bytes), with a second image for page 2.
class JedmicsFromTiffcp : public Jedmics {
 protected:
  void SetUp() override {
    Jedmics::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(sh("pgmramp -diag 1300 900 | pgmtopbm -threshold > drawing.pbm && "
                 "pgmnoise 200 100 -randomseed=3 | pgmtopbm -threshold -value 0.9 > small.pbm"), 0);
    std::vector<Bytes> tiles = tiffcp_tiles("drawing.pbm");
    ASSERT_EQ(tiles.size(), 6u);
    ASSERT_EQ(sh("mv tiled.pbm drawing_tiled.pbm && pamcut -left 512 -width 512 -height 512 drawing_tiled.pbm > t1.pbm"), 0);
    const Pnm tile1 = pnm("t1.pbm");
    ASSERT_TRUE(tile1.ok);
    const Bytes t1 = read_file(file("t1.pbm"));
    const Bytes raw(t1.begin() + long(tile1.raster), t1.end());
    ASSERT_EQ(raw.size(), kTileBytes);
    const std::vector<Bytes> small = tiffcp_tiles("small.pbm");
    ASSERT_EQ(small.size(), 1u);

    Bytes file = header_of(900, 163, 100, 25);
    const uint32_t directory2 = 128 + 4 * 6;
    put_le32(file, 0, 128);
    put_le32(file, 14, directory2);
    put_le16(file, 38, 300);
    file.resize(128 + 4 * 7, 0);
    for (size_t t = 0; t < 6; ++t) {
      const Bytes& data = t == 1 ? raw : tiles[t];
      file[128 + 4 * t] = uint8_t(t);
      file[128 + 4 * t + 1] = t == 1 ? 128 : 0;
      put_le16(file, 128 + 4 * t + 2, uint32_t(data.size()));
    }
    put_le16(file, directory2 + 2, uint32_t(small[0].size()));
    put_be32(file, 8, uint32_t(file.size()));
    for (size_t t = 0; t < 6; ++t) file = file + (t == 1 ? raw : tiles[t]);
    put_be32(file, 22, uint32_t(file.size()));
    file = file + small[0];
    write_file(this->file("built.c4"), file);
  }
};

TEST_F(JedmicsFromTiffcp, ReadsAsTifftopnmShowsTheTiles) {
  ASSERT_EQ(korvos2("-k built.c4 back.pbm"), 0) << log();
  // The reader's width is 8 times the bytes a row: the padding bits of
  // the tiles' last byte make 4 more white columns.
  ASSERT_EQ(sh("pamcut -width 1304 -height 900 drawing_tiled.pbm > expected.pbm"), 0);
  EXPECT_EQ(pnm("back.pbm").samples, pnm("expected.pbm").samples);
  const ModulePage page = read_with(jedmicsModule, file("built.c4"));
  EXPECT_EQ(page.xres, 300);

  ASSERT_EQ(korvos2("-Z 2 -k built.c4 page2.pbm"), 0) << log();
  EXPECT_EQ(pnm("page2.pbm").samples, pnm("small.pbm").samples);

  EXPECT_EQ(korvos2("-Z 3 -k built.c4 page3.pbm"), 255);
  EXPECT_NE(log().find("Can't find specified page."), std::string::npos) << log();
  EXPECT_FALSE(exists("page3.pbm"));
}

TEST_F(JedmicsFromTiffcp, PolarityOneMakesSetBitsWhite) {
  Bytes file = read_file(this->file("built.c4"));
  file[40] = 1;
  write_file(this->file("negative.c4"), file);
  const ModulePage page = read_with(jedmicsModule, this->file("negative.c4"));
  ASSERT_TRUE(page.ok) << page.message;
  EXPECT_EQ(Bytes(page.palette, page.palette + 6), Bytes(kBlackFirst, kBlackFirst + 6));
  ASSERT_EQ(korvos2("-k negative.c4 back.pbm"), 0) << log();
  ASSERT_EQ(sh("pamcut -width 1304 -height 900 drawing_tiled.pbm | pnminvert > expected.pbm"), 0);
  EXPECT_EQ(pnm("back.pbm").samples, pnm("expected.pbm").samples);
}

TEST_F(JedmicsFromTiffcp, DamagedFilesFailCleanly) {
  const Bytes good = read_file(file("built.c4"));
  auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"cut inside the last tile", Bytes(good.begin(), good.end() - long(good.size() / 3)),
       "Error reading JEDMICS CCITT4 file."},
      {"a directory past the end", changed(0, {0x00, 0x00, 0x10, 0x00}), "Error reading JEDMICS CCITT4 file."},
      {"tiles that begin past the end", changed(8, {0x01, 0x00, 0x00, 0x00}), "Error reading JEDMICS CCITT4 file."},
      {"an uncompressed tile of 100 bytes", changed(128 + 4 + 2, {100, 0}), "Error reading JEDMICS CCITT4 file."},
      {"a coded tile that is not Group 4", changed(128 + 4 * 2 + 2, {3, 0}), "premature end of fax data"},
      {"a drawing without rows", changed(4, {0, 0}), "Error reading JEDMICS CCITT4 file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("bad.c4"), c.file);
    EXPECT_EQ(korvos2("-= 79 -k bad.c4 out.pbm"), 255);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_FALSE(exists("out.pbm"));
    EXPECT_TRUE(tmp_empty());
  }
}

// The tile columns keep their code in memory: 79 columns convert under a
// limit of 64 descriptors, and nothing is left in the temporary folder.
TEST_F(Jedmics, ManyTileColumnsUnderADescriptorLimit) {
  for (const char* source : {"pgmramp -diag 700 300 | pgmtopbm -fs > big.pbm && pnmtile 40000 1100 big.pbm",
                             "pbmmake -gray 40000 600"}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(sh(std::string("( ") + source + " ) > wide.pbm"), 0);
    ASSERT_EQ(run("cd " + dir.path() + " && TMP=" + file("tmp") + " sh -c 'ulimit -n 64; " KORVOS2_BIN
                  " -Q -o ---E wide.pbm wide.c4 && " KORVOS2_BIN " -Q -o -k wide.c4 back.pbm' 2>" + file("log")),
              0)
        << log();
    EXPECT_EQ(read_file(file("back.pbm")), read_file(file("wide.pbm")));
    EXPECT_TRUE(tmp_empty());
  }
}

// Beyond 252 tiles the directory carries no tile numbers and byte 36 says
// so; the reader takes the entries in order.
TEST_F(Jedmics, MoreThan252Tiles) {
  ASSERT_EQ(sh("pbmmake -white 11776 5632 > white.pbm"), 0);  // 23 x 11 tiles
  ASSERT_EQ(korvos2("---E white.pbm white.c4"), 0) << log();
  const Bytes file = read_file(this->file("white.c4"));
  const Image drawing = walk(file, 0);
  ASSERT_TRUE(drawing.ok);
  ASSERT_EQ(drawing.tiles.size(), 253u);
  EXPECT_EQ(file[36], 6);
  EXPECT_EQ(drawing.countByte, 0);
  for (const Entry& e : drawing.tiles) EXPECT_EQ(e.number, 0);
  ASSERT_EQ(korvos2("-k white.c4 back.pbm"), 0) << log();
  EXPECT_EQ(read_file(this->file("back.pbm")), read_file(this->file("white.pbm")));
}

TEST_F(Jedmics, RefusedBeforeTheFileIsMade) {
  for (const auto& [width, height] : {std::pair{1, 65536}, std::pair{65535 * 8 + 1, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::string message;
    EXPECT_FALSE(write_with(jedmicsModule, file("big.c4"), width, height, kWhiteFirst,
                            Bytes(size_t(width) * height, 0), 0, &message));
    EXPECT_EQ(message, "JEDMICS CCITT4 files hold at most 65535 rows of 65535 bytes.\n");
    EXPECT_FALSE(exists("big.c4"));
  }
  // The writer goes back to fill in its directories: a device is refused
  // before anything is written to it.
  ASSERT_EQ(sh("pbmmake -gray 40 30 > in.pbm"), 0);
  EXPECT_EQ(korvos2("-. ---E in.pbm /dev/null"), 255);
  EXPECT_NE(log().find("cannot be written to a device or pipe"), std::string::npos) << log();
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
