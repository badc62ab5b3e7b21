// Hitachi Raster reader: one layer, chosen by page number, as two colours
// (white, black).  A band is read tile row by tile row: each tile column's
// rows are decoded from where that tile was left and placed side by side.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "formats/print/fax_page.h"
#include "hitachi.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace hitachi;

namespace {

constexpr int32_t kMaxCount = 31 * 256 + 255;  // of a long code

struct Layer {
  int32_t width = 0, height = 0, xres = 0, yres = 0;
  int32_t across = 0, down = 0;
  int64_t tileWidth = 0, tileHeight = 0;
  int64_t table = 0;
  int32_t xOffset = 0, yOffset = 0;
  int64_t next = 0;
};

struct HitachiReadState {
  OwnedStream stream;
  Layer layer;
  int32_t columns = 0;         // tile columns that hold image pixels
  std::vector<int64_t> where;  // each tile's position reached so far
  std::vector<uint8_t> pixels; // one decoded tile row, as far as the image needs it
  int32_t tileRow = 0;
  int64_t rowInTile = 0;
  int32_t rowsDone = 0;
};

ModuleState<HitachiReadState> reader;

// The end of the file inside a row says nothing in errno.
int read_error(FILE* in) {
  if (in == nullptr || std::feof(in)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int page_not_found() {
  if (pendingState != PendingNone) return 0;
  set_error_msg(MsgPageNotFound);
  pendingState = PendingPagePastEnd;
  return 0;
}

bool read_at(FILE* in, int64_t at, uint8_t* out, size_t size) {
  return fseeko(in, at, SEEK_SET) == 0 && read_exactly(in, out, size);
}

// The fields of the record at `at`, when they describe a layer whose tiles
// cover the image and whose tile table lies within the file.
bool read_layer(FILE* in, int64_t at, int64_t fileSize, bool hasOffsets, Layer& layer) {
  uint8_t lead[2], f[kLayerFieldsSize];
  if (at < 0 || !read_at(in, at, lead, sizeof lead)) return false;
  if (!read_at(in, at + 2 + (load_le16(lead) & kSkipMask), f, sizeof f)) return false;
  const int64_t width = load_le32(f + kWidthAt), height = load_le32(f + kHeightAt);
  layer.tileWidth = load_le32(f + kTileWidthAt);
  layer.tileHeight = load_le32(f + kTileHeightAt);
  layer.across = static_cast<int32_t>(load_le16(f + kAcrossAt));
  layer.down = static_cast<int32_t>(load_le16(f + kDownAt));
  layer.table = load_le32(f + kTileTableAt);
  layer.xOffset = hasOffsets ? static_cast<int32_t>(load_le16(f + kXOffsetAt)) : 0;
  layer.yOffset = hasOffsets ? static_cast<int32_t>(load_le16(f + kYOffsetAt)) : 0;
  layer.next = load_le32(f + kNextLayerAt);
  layer.xres = load_le16(f + kXUnitAt) == kDotsPerInch ? static_cast<int32_t>(load_le16(f + kXResolutionAt)) : 0;
  layer.yres = load_le16(f + kYUnitAt) == kDotsPerInch ? static_cast<int32_t>(load_le16(f + kYResolutionAt)) : 0;
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return false;
  layer.width = static_cast<int32_t>(width);
  layer.height = static_cast<int32_t>(height);
  const int64_t tiles = int64_t{layer.across} * layer.down;
  return layer.tileWidth >= 1 && layer.tileHeight >= 1 && layer.xOffset < layer.tileWidth &&
         layer.yOffset < layer.tileHeight && layer.across * layer.tileWidth >= width + layer.xOffset &&
         layer.down * layer.tileHeight >= height + layer.yOffset &&
         layer.table + kTableLead + kTableEntrySize * tiles <= fileSize;
}

// Bytes [first, first + count) of a coded row, each standing for 8 pixels
// of `value`, into the part of the row that is kept.
void fill_bytes(std::vector<uint8_t>& pixels, int64_t first, int64_t count, uint8_t value) {
  const auto size = static_cast<int64_t>(pixels.size());
  const int64_t from = std::min(8 * first, size), to = std::min(8 * (first + count), size);
  std::fill(pixels.begin() + from, pixels.begin() + to, value);
}

// Literal bytes: a 1 bit is white (0), a 0 bit black (1).
void put_literal(std::vector<uint8_t>& pixels, int64_t first, const uint8_t* bytes, int64_t count) {
  const auto size = static_cast<int64_t>(pixels.size());
  for (int64_t i = 0; i < count && 8 * (first + i) < size; ++i) {
    for (int64_t bit = 0, x = 8 * (first + i); bit < 8 && x < size; ++bit, ++x) {
      pixels[static_cast<size_t>(x)] = ((bytes[i] >> (7 - bit)) & 1) ? 0 : 1;
    }
  }
}

// One coded row of a tile: codes until its bytes are filled; what a code
// puts past the row is dropped.
bool decode_row(FILE* in, int64_t rowBytes, std::vector<uint8_t>& pixels) {
  uint8_t literal[kMaxCount];
  for (int64_t filled = 0; filled < rowBytes;) {
    const int code = std::getc(in);
    if (code == EOF) return false;
    const uint8_t op = code & 0xE0;
    int64_t count = code & 0x1F;
    if (op == kBlackLong || op == kLiteralLong || op == kWhiteLong) {
      const int low = std::getc(in);
      if (low == EOF) return false;
      count = count * 256 + low;
    }
    if (op == kBlack || op == kBlackLong) {
      fill_bytes(pixels, filled, count, 1);
    } else if (op == kWhite || op == kWhiteLong) {
      fill_bytes(pixels, filled, count, 0);
    } else if (op == kLiteral || op == kLiteralLong) {
      if (!read_exactly(in, literal, static_cast<size_t>(count))) return false;
      put_literal(pixels, filled, literal, count);
    } else {
      count = 0;  // a code without pixels
    }
    filled += count;
  }
  return true;
}

// Decodes `count` rows of tile column `c` in the current tile row, each
// placed into its image row when `rows` is given.
int read_tile_rows(HitachiReadState& r, int32_t c, int64_t count, uint8_t* rows, int32_t stride) {
  const Layer& l = r.layer;
  int64_t& where = r.where[static_cast<size_t>(r.tileRow) * l.across + c];
  if (fseeko(r.stream, where, SEEK_SET) != 0) return read_error(r.stream);
  const int64_t left = c * l.tileWidth - l.xOffset;  // the image column of the tile's first pixel
  const int64_t from = std::max<int64_t>(left, 0), to = std::min<int64_t>(left + l.tileWidth, l.width);
  for (int64_t k = 0; k < count; ++k) {
    if (!decode_row(r.stream, (l.tileWidth + 7) / 8, r.pixels)) return read_error(r.stream);
    if (rows != nullptr && to > from) std::memcpy(rows + k * stride + from, r.pixels.data() + (from - left), to - from);
  }
  where = ftello(r.stream);
  return where >= 0 ? 1 : read_error(r.stream);
}

int read_tile_table(HitachiReadState& r) {
  const Layer& l = r.layer;
  const size_t tiles = static_cast<size_t>(l.across) * l.down;
  std::vector<uint8_t> table(kTableEntrySize * tiles);
  if (!read_at(r.stream, l.table + kTableLead, table.data(), table.size())) return read_error(r.stream);
  r.where.resize(tiles);
  for (size_t t = 0; t < tiles; ++t) r.where[t] = int64_t{load_le32(&table[kTableEntrySize * t])} + kTileHeaderSize;
  return 1;
}

// Finds layer `wanted`, following the records from the first.  A layer
// that is not there (a next offset of 0, outside the file, seen before, or
// a record that is no layer) is the page past the end.
int find_layer(HitachiReadState& r, const uint8_t* header, int64_t fileSize, int32_t wanted) {
  const uint32_t version = load_be32(header + kVersionAt);
  if (version < kVersion0300 && wanted > 1) return page_not_found();
  const bool hasOffsets = version >= kVersion0200;
  int64_t at = load_le32(header + kFirstLayerAt);
  errno = 0;
  if (!read_layer(r.stream, at, fileSize, hasOffsets, r.layer)) return read_error(nullptr);
  std::set<int64_t> visited = {at};
  for (int32_t n = 2; n <= wanted; ++n) {
    at = r.layer.next;
    if (at == 0 || at >= fileSize || !visited.insert(at).second ||
        !read_layer(r.stream, at, fileSize, hasOffsets, r.layer)) {
      return page_not_found();
    }
  }
  return 1;
}

}  // namespace

int hitachi_identify(const char* name) { return fax_page::file_begins_with(name, kTag); }

int hitachi_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<HitachiReadState>();
  HitachiReadState& r = *state;
  uint8_t header[kFileHeaderSize];
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  const int64_t fileSize = stream_bytes_left(r.stream);
  if (!read_exactly(r.stream, header, sizeof header)) return read_error(r.stream);
  if (!find_layer(r, header, fileSize, std::max(args.sel1, 1)) || !read_tile_table(r)) return 0;
  const Layer& l = r.layer;
  r.columns = static_cast<int32_t>((l.width + l.xOffset + l.tileWidth - 1) / l.tileWidth);
  r.pixels.assign(static_cast<size_t>(std::min<int64_t>(l.tileWidth, l.width + l.xOffset)), 0);
  for (int32_t c = 0; c < r.columns; ++c) {
    if (!read_tile_rows(r, c, l.yOffset, nullptr, 0)) return 0;
  }
  r.rowInTile = l.yOffset;
  fax_page::describe_page(args, l.width, l.height, l.xres, l.yres, false);
  reader.adopt(std::move(state));
  return 1;
}

int hitachi_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  HitachiReadState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (width != r->layer.width || count < 0 || stride < width || int64_t{r->rowsDone} + count > r->layer.height) {
    return read_error(nullptr);
  }
  for (int32_t k = 0; k < count;) {
    const int64_t n = std::min<int64_t>(r->layer.tileHeight - r->rowInTile, count - k);
    uint8_t* band = rows + int64_t{k} * stride;
    for (int32_t c = 0; c < r->columns; ++c) {
      if (!read_tile_rows(*r, c, n, band, stride)) return 0;
    }
    k += static_cast<int32_t>(n);
    r->rowsDone += static_cast<int32_t>(n);
    r->rowInTile += n;
    if (r->rowInTile == r->layer.tileHeight) {
      r->rowInTile = 0;
      ++r->tileRow;
    }
  }
  return 1;
}

void hitachi_close_read(int) { reader.close(); }

const FormatModule hitachiModule = {
    hitachi_identify,   hitachi_open_read,  hitachi_read_rows,   hitachi_close_read, nullptr,
    hitachi_open_write, hitachi_write_rows, hitachi_close_write, KeepOpenAcrossPages,
};
