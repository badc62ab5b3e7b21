// JEDMICS reader: the tiles of one image (the drawing or its overview),
// read one tile row at a time.  A tile row's data is held in memory and
// decoded from there, so that the file is open once however many tiles a
// row has.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "fax_page.h"
#include "jedmics.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace jedmics;

namespace {

struct Tile {
  int64_t offset = 0;
  uint32_t size = 0;
  bool uncompressed = false;
};

// A tile of the row being read: its data and, when coded, its decoder.
struct TileSlot {
  std::vector<uint8_t> data;
  ByteStream source;
  fax_page::DecoderPtr decoder;
};

struct JedmicsReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t across = 0, down = 0;
  std::vector<Tile> tiles;
  std::vector<TileSlot> row;    // the tiles of tile row `tileRow`
  int32_t tileRow = -1;
  std::vector<uint8_t> band;    // one pixel row of the tile row, packed
  int32_t rowsDone = 0;
};

ModuleState<JedmicsReadState> reader;

int read_error() { return set_io_error(kFormat, IoReadError); }

int page_not_found() {
  if (pendingState != PendingNone) return 0;
  set_error_msg(MsgPageNotFound);
  pendingState = PendingPagePastEnd;
  return 0;
}

// The directory, each tile placed after the one before it from the first
// tile's offset on; every tile must lie within the file.
bool read_directory(JedmicsReadState& r, const uint8_t* header, const ImagePlaces& at, int64_t length) {
  const int64_t count = int64_t{r.across} * r.down;
  const int64_t directory = load_le32(header + at.directory);
  if (directory + kEntrySize * count > length || fseeko(r.stream, directory, SEEK_SET) != 0) return false;
  std::vector<uint8_t> entries(static_cast<size_t>(kEntrySize * count));
  if (!read_exactly(r.stream, entries.data(), entries.size())) return false;
  r.tiles.assign(static_cast<size_t>(count), Tile{});
  const uint32_t first = load_be32(header + at.firstTile);
  int64_t offset = first != 0 ? first : directory + kEntrySize * count;
  for (int64_t k = 0; k < count; ++k) {
    const uint8_t* entry = entries.data() + kEntrySize * k;
    const int64_t numbered = count > kMostNumberedTiles || entry[0] >= count ? k : entry[0];
    Tile& tile = r.tiles[static_cast<size_t>(numbered)];
    tile.offset = offset;
    tile.size = load_le16(entry + 2);
    tile.uncompressed = (entry[1] & kUncompressed) != 0;
    offset += tile.size;
    if (offset > length || (tile.uncompressed && tile.size < kTileBytes)) return false;
  }
  return true;
}

// Reads the data of every tile of tile row `t` and starts the decoders.
int load_tile_row(JedmicsReadState& r, int32_t t) {
  for (int32_t c = 0; c < r.across; ++c) {
    const Tile& tile = r.tiles[static_cast<size_t>(t) * r.across + c];
    TileSlot& slot = r.row[static_cast<size_t>(c)];
    slot.decoder.reset();
    slot.data.resize(tile.size);
    if (fseeko(r.stream, tile.offset, SEEK_SET) != 0 || !read_exactly(r.stream, slot.data.data(), tile.size)) {
      return read_error();
    }
    if (tile.uncompressed) continue;
    byte_stream_over(&slot.source, slot.data.data(), static_cast<int32_t>(tile.size));
    slot.decoder.reset(new_fax_decoder(fax_page::kGroup4, kTileSide, nullptr, &slot.source));
    if (!slot.decoder) return 0;
  }
  r.tileRow = t;
  return 1;
}

// Pixel row `y` of the image, packed, into the band.
int read_band_row(JedmicsReadState& r, int32_t y) {
  const int32_t t = y / kTileSide;
  if (t != r.tileRow && !load_tile_row(r, t)) return 0;
  const int64_t inTile = y % kTileSide;
  for (int32_t c = 0; c < r.across; ++c) {
    TileSlot& slot = r.row[static_cast<size_t>(c)];
    uint8_t* out = r.band.data() + int64_t{c} * kTileRowBytes;
    if (!slot.decoder) {
      std::memcpy(out, slot.data.data() + inTile * kTileRowBytes, kTileRowBytes);
    } else if (!fax_decode_rows(out, kTileSide, 1, kTileRowBytes, nullptr, &slot.source, slot.decoder.get())) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int jedmics_identify(const char* name) {
  OwnedStream in;
  uint8_t h[38];
  if (!in.open(name, "rb") || !read_exactly(in, h, sizeof h)) return 0;
  const int64_t length = fseeko(in, 0, SEEK_END) == 0 ? ftello(in) : -1;
  return load_le32(h) >= kHeaderSize && load_le32(h) <= length && h[27] == 0 && h[34] == 0 && h[35] == 0 &&
                 (h[kLayoutAt] == 4 || h[kLayoutAt] == 6) && h[37] == 0
             ? 1
             : 0;
}

int jedmics_open_read(OpenReadArgs& args) {
  reader.close();
  const int32_t page = std::max(args.sel1, 1);
  if (page > 2) return page_not_found();
  auto state = std::make_unique<JedmicsReadState>();
  JedmicsReadState& r = *state;
  if (!r.stream.open(args.name, "rb")) return read_error();
  const int64_t length = stream_bytes_left(r.stream);
  uint8_t header[kHeaderSize];
  if (!read_exactly(r.stream, header, sizeof header)) return read_error();
  const ImagePlaces& at = page == 1 ? kDrawing : kOverview;
  r.height = static_cast<int32_t>(load_le16(header + at.rows));
  r.width = 8 * static_cast<int32_t>(load_le16(header + at.rowBytes));
  if (r.width == 0 || r.height == 0) return page == 2 ? page_not_found() : read_error();
  r.across = (r.width + kTileSide - 1) / kTileSide;
  r.down = (r.height + kTileSide - 1) / kTileSide;
  if (!read_directory(r, header, at, length)) return read_error();
  r.row.resize(static_cast<size_t>(r.across));
  r.band.assign(static_cast<size_t>(r.across) * kTileRowBytes, 0);
  const int32_t dpi = page == 1 ? static_cast<int32_t>(load_le16(header + kResolutionAt)) : 0;
  fax_page::describe_page(args, r.width, r.height, dpi, dpi, header[kPolarityAt] != 0);
  reader.adopt(std::move(state));
  return 1;
}

int jedmics_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  JedmicsReadState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (width != r->width || count < 0 || stride < width || int64_t{r->rowsDone} + count > r->height) {
    return read_error();
  }
  for (int32_t k = 0; k < count; ++k, ++r->rowsDone) {
    if (!read_band_row(*r, r->rowsDone)) return 0;
    unpack_pixels(r->band.data(), rows + int64_t{k} * stride, static_cast<uint32_t>(width), 1);
  }
  return 1;
}

void jedmics_close_read(int) { reader.close(); }

const FormatModule jedmicsModule = {
    jedmics_identify,   jedmics_open_read,  jedmics_read_rows,   jedmics_close_read, nullptr,
    jedmics_open_write, jedmics_write_rows, jedmics_close_write, ReadOneByteOnly | KeepOpenAcrossPages,
};
