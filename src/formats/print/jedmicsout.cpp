// JEDMICS writer: the drawing's rows go into one tile per tile column at a
// time, each column's code held in memory until its tile is complete; the
// overview is made alongside with the maximum scaler, so that thin black
// lines survive the reduction, and its tiles wait in a temporary part
// until the drawing's are written.  The directories and the overview's
// offset are filled in at the end, so the output must be a file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "fax_page.h"
#include "jedmics.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "scaler.h"
#include "stream_io.h"

using namespace jedmics;

namespace {

constexpr int32_t kSinkBytes = 4096;

struct ScalerFree {
  void operator()(Scaler* scaler) const { destroy_scaler(scaler); }
};

// The tile of one tile column now being made: its rows as they came (what
// is stored when the code grows past an uncompressed tile) and their code.
struct TileColumn {
  fax_page::EncoderPtr encoder;
  std::vector<uint8_t> code;
  std::vector<uint8_t> rows = std::vector<uint8_t>(kTileBytes, 0);
  int32_t rowCount = 0;
  bool tooLong = false;  // the code is past kTileBytes: the tile goes uncompressed
};

// The drawing or the overview as tiles.
struct TiledImage {
  int32_t width = 0, height = 0;
  int32_t across = 0, down = 0;
  int32_t firstEntry = 0;  // of its directory in the writer's directory
  std::vector<TileColumn> columns;
  std::vector<uint8_t> packed;  // one row, 64 bytes a tile column
  int32_t rowsDone = 0;

  int32_t tiles() const { return across * down; }
};

// The coders' output: staged here, appended to the code of `column`.
struct CodeSink {
  ByteStream stream;
  std::vector<uint8_t>* code = nullptr;
  uint8_t buffer[kSinkBytes];
};

struct JedmicsWriteState {
  OwnedStream stream;
  TiledImage drawing, overview;
  bool hasOverview = false;
  bool zeroIsBlack = false;
  std::unique_ptr<Scaler, ScalerFree> scaler;
  std::vector<uint8_t> ink;          // a drawing row, 1 = black
  std::vector<uint8_t> overviewRow;  // an overview row, 1 = black
  std::vector<uint8_t> directory;    // both images' entries
  TempPart overviewData;
  CodeSink sink;
};

ModuleState<JedmicsWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void take_staged(ByteStream* stream) {
  auto* sink = static_cast<CodeSink*>(stream->owner);
  sink->code->insert(sink->code->end(), sink->buffer, stream->next);
  stream->next = sink->buffer;
  stream->left = kSinkBytes;
}

ByteStream* sink_for(CodeSink& sink, TileColumn& column) {
  sink.stream.owner = &sink;
  sink.stream.callback = take_staged;
  sink.stream.next = sink.buffer;
  sink.stream.left = kSinkBytes;
  sink.code = &column.code;
  return &sink.stream;
}

void lay_out(TiledImage& image, int32_t width, int32_t height, int32_t firstEntry) {
  image.width = width;
  image.height = height;
  image.across = (width + kTileSide - 1) / kTileSide;
  image.down = (height + kTileSide - 1) / kTileSide;
  image.firstEntry = firstEntry;
  image.columns.resize(static_cast<size_t>(image.across));
  image.packed.assign(static_cast<size_t>(image.across) * kTileRowBytes, 0);
}

// The overview keeps the drawing's proportions within 1024 x 1536.
void overview_size(int64_t width, int64_t height, int32_t& overviewWidth, int32_t& overviewHeight) {
  if (height > width + (width + 1) / 2) {
    overviewHeight = kOverviewHeight;
    overviewWidth = static_cast<int32_t>((width * kOverviewHeight + height / 2) / height);
  } else {
    overviewWidth = kOverviewWidth;
    overviewHeight = static_cast<int32_t>((height * kOverviewWidth + width / 2) / width);
  }
  // A drawing of one pixel's width still has an overview one pixel wide.
  overviewWidth = std::max(overviewWidth, 1);
  overviewHeight = std::max(overviewHeight, 1);
}

void describe_image(uint8_t* header, const ImagePlaces& at, const TiledImage& image, uint32_t directory,
                    uint32_t firstTile) {
  store_le32(header + at.directory, directory);
  store_le16(header + at.rows, static_cast<uint32_t>(image.height));
  store_le16(header + at.rowBytes, static_cast<uint32_t>((image.width + 7) / 8));
  store_be32(header + at.firstTile, firstTile);
  header[at.tileCount] = image.tiles() <= kMostNumberedTiles ? static_cast<uint8_t>(image.tiles()) : 0;
}

bool write_header(JedmicsWriteState& w) {
  uint8_t header[kHeaderSize] = {};
  const TiledImage& second = w.hasOverview ? w.overview : w.drawing;
  const uint32_t drawingTiles = static_cast<uint32_t>(w.drawing.tiles());
  const uint32_t firstTile = kHeaderSize + static_cast<uint32_t>(w.directory.size());
  describe_image(header, kDrawing, w.drawing, kHeaderSize, firstTile);
  // The overview's first tile is known only once the drawing is written.
  describe_image(header, kOverview, second, w.hasOverview ? kHeaderSize + kEntrySize * drawingTiles : kHeaderSize,
                 firstTile);
  header[29] = 1;  // 16-bit BE 1 at 28
  header[kLayoutAt] = drawingTiles > kMostNumberedTiles ? 6 : 4;
  return std::fwrite(header, 1, sizeof header, w.stream) == sizeof header &&
         std::fwrite(w.directory.data(), 1, w.directory.size(), w.stream) == w.directory.size();
}

// Ends the column's tile as tile `number` of `image`: its code, or its rows
// when the code is longer, appended to `destination`, and its entry made.
int finish_tile(JedmicsWriteState& w, TiledImage& image, TileColumn& column, int32_t number, FILE* destination) {
  if (column.rowCount == 0) return 1;
  std::fill(column.rows.begin() + int64_t{column.rowCount} * kTileRowBytes, column.rows.end(), 0);
  static const uint8_t white[kTileRowBytes] = {};
  if (!column.tooLong) {
    ByteStream* sink = sink_for(w.sink, column);
    bool coded = true;
    for (int32_t y = column.rowCount; coded && y < kTileSide; ++y) {
      coded = fax_encode_rows(white, kTileSide, 1, 0, nullptr, sink, column.encoder.get()) != 0;
    }
    coded = coded && fax_finish_encoder(nullptr, sink, column.encoder.get()) != 0;
    if (!coded) return 0;
    take_staged(sink);
    column.tooLong = column.code.size() > static_cast<size_t>(kTileBytes);
  }
  column.encoder.reset();
  const std::vector<uint8_t>& data = column.tooLong ? column.rows : column.code;
  if (std::fwrite(data.data(), 1, data.size(), destination) != data.size()) return write_error();
  uint8_t* entry = w.directory.data() + int64_t{kEntrySize} * (image.firstEntry + number);
  entry[0] = image.tiles() <= kMostNumberedTiles ? static_cast<uint8_t>(number) : 0;
  entry[1] = column.tooLong ? kUncompressed : 0;
  store_le16(entry + 2, static_cast<uint32_t>(data.size()));
  column.code.clear();
  column.rowCount = 0;
  column.tooLong = false;
  return 1;
}

// One 64-byte row into the column's tile; the tile is finished after its
// 512th row.
int encode_tile_row(JedmicsWriteState& w, TiledImage& image, int32_t c, FILE* destination) {
  TileColumn& column = image.columns[static_cast<size_t>(c)];
  const uint8_t* bytes = image.packed.data() + int64_t{c} * kTileRowBytes;
  if (column.rowCount == 0) {
    column.encoder.reset(new_fax_encoder(fax_page::kGroup4, kTileSide));
    if (!column.encoder) return 0;
  }
  std::memcpy(column.rows.data() + int64_t{column.rowCount} * kTileRowBytes, bytes, kTileRowBytes);
  if (!column.tooLong) {
    ByteStream* sink = sink_for(w.sink, column);
    if (!fax_encode_rows(bytes, kTileSide, 1, 0, nullptr, sink, column.encoder.get())) return 0;
    take_staged(sink);
    // Such a tile is stored as its rows: its code need not be kept.
    if (column.code.size() > static_cast<size_t>(kTileBytes)) {
      column.tooLong = true;
      column.encoder.reset();
      column.code.clear();
    }
  }
  if (++column.rowCount < kTileSide) return 1;
  const int32_t number = c + image.across * (image.rowsDone / kTileSide);
  return finish_tile(w, image, column, number, destination);
}

// The image's packed row into each of its tile columns.
int encode_row(JedmicsWriteState& w, TiledImage& image, FILE* destination) {
  for (int32_t c = 0; c < image.across; ++c) {
    if (!encode_tile_row(w, image, c, destination)) return 0;
  }
  ++image.rowsDone;
  return 1;
}

int finish_tiles(JedmicsWriteState& w, TiledImage& image, FILE* destination) {
  for (int32_t c = 0; c < image.across; ++c) {
    const int32_t number = c + image.across * (image.down - 1);
    if (!finish_tile(w, image, image.columns[static_cast<size_t>(c)], number, destination)) return 0;
  }
  return 1;
}

// Offers one drawing row (ink) to the scaler and codes the overview rows
// it gives.
int feed_overview(JedmicsWriteState& w, const uint8_t* ink) {
  TiledImage& o = w.overview;
  for (int result = 1; result == 1 && o.rowsDone < o.height;) {
    result = scale_line(ink, w.overviewRow.data(), w.scaler.get());
    if (result == 0) break;
    pack_pixels(w.overviewRow.data(), o.packed.data(), static_cast<uint32_t>(o.width), 1);
    if (!encode_row(w, o, w.overviewData.stream)) return 0;
  }
  return 1;
}

int start_overview(JedmicsWriteState& w) {
  int32_t width = 0, height = 0;
  overview_size(w.drawing.width, w.drawing.height, width, height);
  lay_out(w.overview, width, height, w.drawing.tiles());
  w.scaler.reset(create_scaler(ScaleMaximum, ScaleMaximum, 1, w.drawing.width, width, w.drawing.height, height));
  if (!w.scaler) return 0;
  w.overviewRow.assign(static_cast<size_t>(w.overview.across) * kTileSide, 0);
  return make_temp_part(w.overviewData, kFormat, true);
}

// The overview's tiles after the drawing's, and the offset they begin at.
int append_overview(JedmicsWriteState& w) {
  // The scaler gives its last rows for rows offered after the drawing's.
  const std::vector<uint8_t> white(static_cast<size_t>(w.drawing.width), 0);
  for (int64_t offered = 0; w.overview.rowsDone < w.overview.height; ++offered) {
    if (offered > w.drawing.height) return set_io_error(kFormat, IoInternalError);
    if (!feed_overview(w, white.data())) return 0;
  }
  if (!finish_tiles(w, w.overview, w.overviewData.stream)) return 0;
  if (fseeko(w.stream, 0, SEEK_END) != 0) return write_error();
  // The header's offset is 32 bits: a drawing of more than 4 GB of tiles
  // cannot point at its overview.
  const int64_t start = ftello(w.stream);
  if (start < 0 || start > int64_t{UINT32_MAX}) return write_error();
  if (!join_temp_part(w.overviewData, w.stream, kFormat)) return 0;
  uint8_t offset[4];
  store_be32(offset, static_cast<uint32_t>(start));
  return fseeko(w.stream, kOverview.firstTile, SEEK_SET) == 0 && std::fwrite(offset, 1, 4, w.stream) == 4
             ? 1
             : write_error();
}

}  // namespace

int jedmics_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.height > kMaxRows || (int64_t{args.width} + 7) / 8 > kMaxRowBytes) {
    return set_error("JEDMICS CCITT4 files hold at most 65535 rows of 65535 bytes.\n");
  }
  if (args.width < 1 || args.height < 1) return write_error();
  auto state = std::make_unique<JedmicsWriteState>();
  JedmicsWriteState& w = *state;
  w.zeroIsBlack = fax_page::entry_zero_black(args.palette, 0);
  lay_out(w.drawing, args.width, args.height, 0);
  w.ink.assign(static_cast<size_t>(args.width), 0);
  w.hasOverview = args.width > kOverviewWidth || args.height > kOverviewHeight;
  if (w.hasOverview && !start_overview(w)) return 0;
  w.directory.assign(static_cast<size_t>(kEntrySize) * (w.drawing.tiles() + (w.hasOverview ? w.overview.tiles() : 0)),
                     0);
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  if (!require_file_output(w.stream, kFormat)) return 0;
  if (!write_header(w)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int jedmics_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  JedmicsWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  if (width != w->drawing.width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count && w->drawing.rowsDone < w->drawing.height; ++k) {
    fax_page::ink_row(rows + int64_t{k} * stride, w->ink.data(), width, w->zeroIsBlack);
    pack_pixels(w->ink.data(), w->drawing.packed.data(), static_cast<uint32_t>(width), 1);
    if (!encode_row(*w, w->drawing, w->stream)) return 0;
    if (w->hasOverview && !feed_overview(*w, w->ink.data())) return 0;
  }
  return 1;
}

int jedmics_close_write() {
  std::unique_ptr<JedmicsWriteState> w = writer.take();
  if (!w) return 1;
  bool ok = finish_tiles(*w, w->drawing, w->stream) && (!w->hasOverview || append_overview(*w)) &&
            fseeko(w->stream, kHeaderSize, SEEK_SET) == 0 &&
            std::fwrite(w->directory.data(), 1, w->directory.size(), w->stream) == w->directory.size();
  return w->stream.close_output(kFormat, ok);
}
