// Hitachi Raster writer: one layer of 400 x 320 tiles.  The tiles of a tile
// row are stored one after another while rows arrive across the whole
// width, so the first column's tile goes straight to the output and every
// further column waits in a temporary part until its tile row is complete.
// Tile lengths, the tile table's offset and the end position are filled
// in afterwards, so the output must be a file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "file_clock.h"
#include "formats/print/fax_page.h"
#include "hitachi.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace hitachi;

namespace {

constexpr int32_t kDefaultDpi = 300;
constexpr uint32_t kTileMark = 5;  // the second word of a tile's header
constexpr uint8_t kBlankRow[2] = {kWhiteLong, kTileRowBytes};

// Where the fixed part of the file puts its blocks.
constexpr int kDirectoryStart = 1024, kDirectoryEnd = 1152;
constexpr int kManageAt = 2048, kManageSize = 256;
constexpr int kLayerBlockAt = 2304, kLayerBlockSize = 64;
constexpr int kEntrySize = 64;

struct HitachiWriteState {
  OwnedStream stream;
  std::unique_ptr<TempPart[]> parts;  // tile columns from the second on
  int32_t width = 0, columns = 0, tileRows = 0;
  bool zeroIsBlack = false;
  std::vector<uint8_t> ink;      // one row, 1 = black
  std::vector<uint8_t> packed;   // one row, 50 bytes a tile column
  std::vector<uint8_t> code;     // one coded tile row
  std::vector<uint32_t> tiles;   // each tile's offset, row by row
  int32_t rowsInTileRow = 0, tileRow = 0;
  int64_t tileHeaderAt = 0;      // of the first column's tile being written

  FILE* column(int32_t c) const { return c == 0 ? stream.get() : parts[c].stream; }
};

ModuleState<HitachiWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// An offset the file's 32-bit fields can hold.
int offset_of(FILE* out, uint32_t& offset) {
  const int64_t at = ftello(out);
  if (at < 0) return write_error();
  if (at > int64_t{UINT32_MAX}) {
    errno = EFBIG;
    return write_error();
  }
  offset = static_cast<uint32_t>(at);
  return 1;
}

void put_directory_entry(uint8_t* at, const char* name, uint32_t offset, uint32_t size) {
  std::memset(at, ' ', 32);
  std::memcpy(at, name, std::strlen(name));
  store_le32(at + 36, offset);
  store_le32(at + 40, size);
}

void put_management_block(uint8_t* at) {
  store_le32(at + 32, 1);
  store_le16(at + 116, kDotsPerInch);
  store_le16(at + 118, kDotsPerInch);
}

void put_layer_record(uint8_t* at, const HitachiWriteState& w, const OpenWriteArgs& args, int32_t xres,
                      int32_t yres) {
  store_le16(at, kLayerSkip);
  store_le16(at + 2, 1);
  store_le16(at + 24, 114);
  store_le16(at + 26, 3);
  std::memset(at + 28, ' ', 30);
  store_le16(at + 58, kDotsPerInch);
  store_le16(at + 68, 8);
  store_le16(at + 70, 1);
  store_le16(at + 74, 1);
  store_le32(at + 76, static_cast<uint32_t>(args.height));
  store_le32(at + 80, static_cast<uint32_t>(args.width));
  store_le16(at + 84, static_cast<uint32_t>(xres));
  store_le16(at + 86, static_cast<uint32_t>(yres));
  store_le16(at + 88, kDotsPerInch);
  store_le16(at + 90, kDotsPerInch);
  store_le16(at + 108, static_cast<uint32_t>(w.columns));
  store_le16(at + 110, static_cast<uint32_t>(w.tileRows));
  store_le32(at + 112, kTileWidth);
  store_le32(at + 116, kTileHeight);
  std::memcpy(at + 128, "0300", 4);
  store_le32(at + 134, kLayerRecordAt + kEndFieldAt);
}

// Everything before the first tile: the file header, the directory, the
// management and layer blocks and the layer record with its end field.
std::vector<uint8_t> file_head(const HitachiWriteState& w, const OpenWriteArgs& args) {
  std::vector<uint8_t> head(kFirstTileAt, 0);
  std::memcpy(head.data(), kTag, kTagSize);
  std::memcpy(head.data() + kVersionAt, "0300", 4);
  const std::tm now = file_clock_local();
  char date[40];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", now.tm_mon + 1, now.tm_mday, (now.tm_year % 100 + 100) % 100);
  std::memcpy(head.data() + 20, date, 8);
  const uint32_t numbers[10] = {kDirectoryStart, kDirectoryEnd, 0, kManageAt, kLayerRecordAt,
                                0,               kLayerRecordAt, 0, 0,         1};
  for (int i = 0; i < 10; ++i) store_le32(head.data() + kDirectoryAt + 4 * i, numbers[i]);
  put_directory_entry(head.data() + kDirectoryStart, "_MANAGE", kManageAt, kManageSize);
  put_directory_entry(head.data() + kDirectoryStart + kEntrySize, "_LAYER0", kLayerBlockAt, kLayerBlockSize);
  put_management_block(head.data() + kManageAt);
  std::memset(head.data() + kLayerBlockAt, 0xFF, kLayerBlockSize);
  // Without a resolution the file states 300 dots per inch.
  const int32_t xres = args.xres > 0 ? args.xres : kDefaultDpi;
  const int32_t yres = args.xres >= 0 && args.yres >= 1 ? args.yres : kDefaultDpi;
  put_layer_record(head.data() + kLayerRecordAt, w, args, xres, yres);
  return head;
}

void put_count(std::vector<uint8_t>& code, int32_t count, uint8_t shortOp, uint8_t longOp) {
  if (count <= kMaxShortCount) {
    code.push_back(static_cast<uint8_t>(shortOp + count));
    return;
  }
  code.push_back(static_cast<uint8_t>(longOp + count / 256));
  code.push_back(static_cast<uint8_t>(count % 256));
}

// Literal bytes are stored inverted: in the file a 1 bit is white.
void put_literal(std::vector<uint8_t>& code, const uint8_t* bytes, int32_t count) {
  if (count == 0) return;
  put_count(code, count, kLiteral, kLiteralLong);
  for (int32_t i = 0; i < count; ++i) code.push_back(static_cast<uint8_t>(~bytes[i]));
}

// One row of packed bytes (1 = black): runs of white (0x00) or black
// (0xFF) bytes, other bytes and short runs as literals.
void encode_row(const uint8_t* bytes, int32_t n, std::vector<uint8_t>& code) {
  int32_t literalAt = 0, literal = 0;
  for (int32_t i = 0; i < n;) {
    const uint8_t b = bytes[i];
    const bool runByte = b == 0x00 || b == 0xFF;
    int32_t run = 1;
    while (runByte && i + run < n && bytes[i + run] == b) ++run;
    if (runByte && (run > 2 || (run == 2 && literal == 0))) {
      put_literal(code, bytes + literalAt, literal);
      literal = 0;
      put_count(code, run, b == 0 ? kWhite : kBlack, b == 0 ? kWhiteLong : kBlackLong);
    } else {
      if (literal == 0) literalAt = i;
      literal += run;
    }
    i += run;
  }
  put_literal(code, bytes + literalAt, literal);
}

bool pad_tile(FILE* out, int32_t rows) {
  for (int32_t k = rows; k < kTileHeight; ++k) {
    if (std::fwrite(kBlankRow, 1, sizeof kBlankRow, out) != sizeof kBlankRow) return false;
  }
  return true;
}

bool write_u16_at(FILE* out, int64_t at, uint32_t value) {
  uint8_t bytes[2];
  store_le16(bytes, value);
  return fseeko(out, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, 2, out) == 2;
}

bool write_u32_at(FILE* out, int64_t at, uint32_t value) {
  uint8_t bytes[4];
  store_le32(bytes, value);
  return fseeko(out, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, out) == 4;
}

int start_tile(HitachiWriteState& w, uint32_t& offset, uint32_t length) {
  if (!offset_of(w.stream, offset)) return 0;
  uint8_t header[kTileHeaderSize];
  store_le16(header, length);
  store_le16(header + 2, kTileMark);
  return std::fwrite(header, 1, sizeof header, w.stream) == sizeof header ? 1 : write_error();
}

// The first column's tile is complete in place: its length goes into its
// header.
int finish_first_tile(HitachiWriteState& w) {
  if (!pad_tile(w.stream, w.rowsInTileRow)) return write_error();
  const int64_t end = ftello(w.stream);
  const int64_t length = end - w.tileHeaderAt;
  if (end < 0 || length > 0xFFFF) return set_io_error(kFormat, IoInternalError);
  return write_u16_at(w.stream, w.tileHeaderAt, static_cast<uint32_t>(length)) && fseeko(w.stream, 0, SEEK_END) == 0
             ? 1
             : write_error();
}

// A further column's tile: copied from its part, which is emptied for the
// next tile row.
int append_tile(HitachiWriteState& w, int32_t c) {
  FILE* part = w.parts[c].stream;
  if (!pad_tile(part, w.rowsInTileRow) || std::fflush(part) != 0) return write_error();
  const int64_t length = ftello(part);
  if (length < 0 || length + kTileHeaderSize > 0xFFFF) return set_io_error(kFormat, IoInternalError);
  uint32_t& offset = w.tiles[static_cast<size_t>(w.tileRow) * w.columns + c];
  if (!start_tile(w, offset, static_cast<uint32_t>(length + kTileHeaderSize))) return 0;
  const bool copied = fseeko(part, 0, SEEK_SET) == 0 && copy_to_end(part, w.stream) && std::fflush(part) == 0 &&
                      ftruncate(fileno(part), 0) == 0 && fseeko(part, 0, SEEK_SET) == 0;
  return copied ? 1 : write_error();
}

int flush_tile_row(HitachiWriteState& w) {
  if (!finish_first_tile(w)) return 0;
  for (int32_t c = 1; c < w.columns; ++c) {
    if (!append_tile(w, c)) return 0;
  }
  w.rowsInTileRow = 0;
  ++w.tileRow;
  return 1;
}

int write_row(HitachiWriteState& w, const uint8_t* row) {
  if (w.rowsInTileRow == 0) {
    uint32_t& offset = w.tiles[static_cast<size_t>(w.tileRow) * w.columns];
    if (!start_tile(w, offset, 0)) return 0;
    w.tileHeaderAt = offset;
  }
  fax_page::ink_row(row, w.ink.data(), w.width, w.zeroIsBlack);
  pack_pixels(w.ink.data(), w.packed.data(), static_cast<uint32_t>(w.width), 1);
  for (int32_t c = 0; c < w.columns; ++c) {
    w.code.clear();
    encode_row(w.packed.data() + int64_t{c} * kTileRowBytes, kTileRowBytes, w.code);
    if (std::fwrite(w.code.data(), 1, w.code.size(), w.column(c)) != w.code.size()) return write_error();
  }
  return ++w.rowsInTileRow < kTileHeight ? 1 : flush_tile_row(w);
}

// The tile table at the end, then its offset and the end position in the
// layer record.
int write_tile_table(HitachiWriteState& w) {
  uint32_t tableAt = 0, end = 0;
  if (fseeko(w.stream, 0, SEEK_END) != 0 || !offset_of(w.stream, tableAt)) return 0;
  std::vector<uint8_t> table(4 + 6 * w.tiles.size() + 4, 0);
  store_le16(table.data(), static_cast<uint32_t>(8 * w.tiles.size() + 4));
  store_le16(table.data() + 2, 4);
  for (size_t t = 0; t < w.tiles.size(); ++t) store_le32(table.data() + 4 + 6 * t, w.tiles[t]);
  store_le16(table.data() + table.size() - 4, 4);
  store_le16(table.data() + table.size() - 2, 2);
  if (std::fwrite(table.data(), 1, table.size(), w.stream) != table.size() || !offset_of(w.stream, end)) return 0;
  return write_u32_at(w.stream, kLayerRecordAt + kTableOffsetField, tableAt) &&
                 write_u32_at(w.stream, kLayerRecordAt + kEndFieldAt, end)
             ? 1
             : write_error();
}

}  // namespace

int hitachi_open_write(const OpenWriteArgs& args) {
  writer.close();
  const int64_t columns = (int64_t{args.width} + kTileWidth - 1) / kTileWidth;
  const int64_t tileRows = (int64_t{args.height} + kTileHeight - 1) / kTileHeight;
  if (args.width < 1 || args.height < 1 || columns > 0xFFFF || tileRows > 0xFFFF) return write_error();
  auto state = std::make_unique<HitachiWriteState>();
  HitachiWriteState& w = *state;
  w.width = args.width;
  w.columns = static_cast<int32_t>(columns);
  w.tileRows = static_cast<int32_t>(tileRows);
  w.zeroIsBlack = fax_page::entry_zero_black(args.palette, 0);
  w.ink.assign(static_cast<size_t>(w.width), 0);
  w.packed.assign(static_cast<size_t>(w.columns) * kTileRowBytes, 0);
  w.tiles.assign(static_cast<size_t>(w.columns) * w.tileRows, 0);
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  if (!require_file_output(w.stream, kFormat)) return 0;
  w.parts = std::make_unique<TempPart[]>(static_cast<size_t>(w.columns));
  for (int32_t c = 1; c < w.columns; ++c) {
    if (!make_temp_part(w.parts[c], kFormat, false)) return 0;
  }
  const std::vector<uint8_t> head = file_head(w, args);
  if (std::fwrite(head.data(), 1, head.size(), w.stream) != head.size()) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int hitachi_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  HitachiWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  if (width != w->width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count && w->tileRow < w->tileRows; ++k) {
    if (!write_row(*w, rows + int64_t{k} * stride)) return 0;
  }
  return 1;
}

int hitachi_close_write() {
  std::unique_ptr<HitachiWriteState> w = writer.take();
  if (!w) return 1;
  const bool ok = (w->rowsInTileRow == 0 || flush_tile_row(*w)) && write_tile_table(*w);
  w->parts.reset();
  return w->stream.close_output(kFormat, ok);
}
