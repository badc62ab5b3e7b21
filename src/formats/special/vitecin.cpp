// VITec reader: the block chain walked to the image block, then each row
// of each delivered plane sought in its plane or, in a tiled file, tile by
// tile.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "vitec.h"

namespace {

constexpr int kFormat = 64;  // VITec
constexpr int64_t kMostSide = int64_t{1} << 20;  // sides and tile sides taken from a file
constexpr size_t kBlockFront = 28;  // a block's length, next offset, 16 bytes and type

struct VitecReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t planes = 1;
  BandSelection delivered;  // the planes delivered: one, or three as red, green and blue
  int64_t rowBytes = 0;
  int64_t tileWidth = 0, tileHeight = 0;  // 0: not tiled
  int64_t dataStart = 0;
  int32_t row = 0;
  std::vector<uint8_t> line;  // one row of one plane
};

ModuleState<VitecReadState> reader;

// A file that cannot be opened says why; a fault of its content or its
// end does not, unless the stream failed.
int fail_open() { return set_io_error(kFormat, IoReadError); }
int fail_read(FILE* stream = nullptr) { return file_read_error(kFormat, stream); }

int no_image_block() { return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName); }

// The block chain from `at` to the image block, whose first
// kVitecBlockLength bytes go into `block` and whose start into `at`.  A
// chain that ends, or whose next offset does not lead forward (it would
// be walked for ever), holds no image.
int find_image_block(FILE* stream, int64_t& at, uint8_t* block) {
  for (;;) {
    if (fseeko(stream, at, SEEK_SET) != 0) return fail_read(stream);
    if (!read_exactly(stream, block, kBlockFront)) return std::ferror(stream) ? fail_read(stream) : no_image_block();
    if (load_be32(block + VitecBlockType) == kVitecImageBlock) break;
    const int64_t next = load_be32(block + VitecNextBlock);
    if (next <= at) return no_image_block();
    at = next;
  }
  return read_exactly(stream, block + kBlockFront, kVitecBlockLength - kBlockFront) ? 1 : fail_read(stream);
}

int64_t signed_field(const uint8_t* block, int offset) { return static_cast<int32_t>(load_be32(block + offset)); }

bool side_fits(int64_t side) { return side >= 1 && side <= kMostSide; }

int refuse_planes(int64_t planes) {
  return set_error_fmt("VITec images of 1 to 4 planes can be read; this one has %d.\n", static_cast<int>(planes));
}

// Takes the image block's description into `r`; 0 after recording why not.
int describe_image(VitecReadState& r, const uint8_t* block) {
  const int64_t width = signed_field(block, VitecWidth), height = signed_field(block, VitecHeight);
  const int64_t tileWidth = signed_field(block, VitecTileWidth), tileHeight = signed_field(block, VitecTileHeight);
  const int64_t planes = signed_field(block, VitecPlanes), precision = signed_field(block, VitecPrecision);
  if (!side_fits(width) || !side_fits(height)) return fail_read();
  // Five planes would put five bytes a pixel into rows of three.
  if (planes < 1 || planes > 4) return refuse_planes(planes);
  // Tiles are sized by both sides, and a side of 0 would divide by zero.
  if ((tileWidth != 0 || tileHeight != 0) && (!side_fits(tileWidth) || !side_fits(tileHeight))) return fail_read();
  if (precision != 0) return set_error_msg_int(MsgDataPrecision, static_cast<int32_t>(precision));
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.rowBytes = vitec_row_bytes(width);
  r.tileWidth = tileWidth;
  r.tileHeight = tileHeight;
  r.planes = static_cast<int32_t>(planes);
  r.delivered.count = r.planes >= 3 ? 3 : 1;
  r.line.resize(static_cast<size_t>(r.width));
  return 1;
}

bool read_tiled_row(VitecReadState& r, int32_t plane) {
  const int64_t tilesAcross = (r.rowBytes + r.tileWidth - 1) / r.tileWidth;
  const int64_t tileRow = r.row / r.tileHeight, rowInTile = r.row % r.tileHeight;
  for (int64_t x = 0; x < r.width; x += r.tileWidth) {
    const int64_t tileColumn = x / r.tileWidth;
    const int64_t tile = plane + int64_t{r.planes} * (tileColumn + tilesAcross * tileRow);
    const int64_t at = r.dataStart + r.tileWidth * r.tileHeight * tile + rowInTile * r.tileWidth;
    const size_t bytes = static_cast<size_t>(std::min(r.tileWidth, r.width - x));
    if (fseeko(r.stream, at, SEEK_SET) != 0 || !read_exactly(r.stream, r.line.data() + x, bytes)) return false;
  }
  return true;
}

bool read_plane_row(VitecReadState& r, int32_t plane) {
  if (r.tileWidth != 0) return read_tiled_row(r, plane);
  const int64_t at = r.dataStart + r.rowBytes * (r.row + int64_t{plane} * r.height);
  return fseeko(r.stream, at, SEEK_SET) == 0 && read_exactly(r.stream, r.line.data(), r.line.size());
}

}  // namespace

int vitec_identify(const char* name) {
  OwnedStream in;
  uint8_t magic[4];
  return in.open(name, "rb") && read_exactly(in, magic, sizeof magic) && load_be32(magic) == kVitecMagic;
}

int vitec_open_read(OpenReadArgs& args) {
  vitec_close_read(1);
  auto state = std::make_unique<VitecReadState>();
  VitecReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return fail_open();
  uint8_t head[8];
  if (!read_exactly(r.stream, head, sizeof head)) return fail_read(r.stream);
  const int64_t headerLength = load_be32(head + 4);
  if (headerLength < kVitecHeaderLength) return fail_read();
  int64_t at = 4 + headerLength;
  uint8_t block[kVitecBlockLength];
  if (!find_image_block(r.stream, at, block)) return 0;
  const int64_t blockLength = load_be32(block);
  if (blockLength < kVitecBlockLength) return fail_read();
  if (!describe_image(r, block)) return 0;
  r.dataStart = at + blockLength;
  uint8_t palette[768];
  grey_palette(palette, 256, 1);
  describe_input(args, r.width, r.height, r.delivered.count == 1 ? 256 : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

int vitec_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  VitecReadState& r = *reader;
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  const int64_t rowBytes = int64_t{stride} * r.delivered.count;
  for (int32_t y = 0; y < count; ++y, ++r.row) {
    for (int32_t plane = 0; plane < r.delivered.count; ++plane) {
      if (!read_plane_row(r, plane)) return fail_read(r.stream);
      place_band_samples(r.line.data(), delivered, r.delivered, plane, rows + y * rowBytes);
    }
  }
  return 1;
}

void vitec_close_read(int) { reader.close(); }

const FormatModule vitecModule = {
    vitec_identify,   vitec_open_read,  vitec_read_rows,   vitec_close_read, nullptr,
    vitec_open_write, vitec_write_rows, vitec_close_write, 0,
};
