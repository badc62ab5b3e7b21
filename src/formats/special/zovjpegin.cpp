// ZOV JPEG reader: both parts read on the one stream of the file, each
// part reader keeping its own read-ahead and bit state from tile to tile.
// Before a part reader is given a tile the stream is put back where that
// reader left it, and where it leaves it is noted after, so that each reads
// as if the file were its own.  Rows are delivered as RGB.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "gif.h"
#include "jpeg.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "zovjpeg.h"

using namespace zovjpeg;

namespace {

struct ZovJpegReadState {
  ZovJpegReadState() = default;
  ZovJpegReadState(const ZovJpegReadState&) = delete;
  ZovJpegReadState& operator=(const ZovJpegReadState&) = delete;
  // The part readers go with the state; the stream is ours to close.
  ~ZovJpegReadState() {
    if (gifOpen) gif_close_read(0);
    if (jpegOpen) jpeg_close_read(0);
  }

  OwnedStream stream;
  bool gifOpen = false, jpegOpen = false;
  int64_t gifPosition = 0, jpegPosition = 0;
  int32_t width = 0, height = 0;
  int32_t mapRows = 0;
  std::vector<uint8_t> map;
  bool greyJpeg = false;
  uint8_t palette[768] = {};  // the GIF part's
  int32_t rowsDelivered = 0;
};

ModuleState<ZovJpegReadState> reader;

// The file's content is at fault, not the system.
int read_error() {
  errno = 0;
  return set_io_error(kFormat, IoReadError);
}

bool seek_to(FILE* stream, int64_t offset) { return fseeko(stream, offset, SEEK_SET) == 0; }

// Header and map; 0 with a message pending.  The parts must lie within the
// file, after the map.
int read_header(ZovJpegReadState& r, int64_t& jpegAt, int64_t& gifAt) {
  uint8_t header[kHeaderSize];
  if (!read_exactly(r.stream, header, sizeof header) || std::memcmp(header, kMagic, 3) != 0) {
    return read_error();
  }
  r.width = int32_t(load_be16(header + kWidthAt));
  r.height = int32_t(load_be16(header + kHeightAt));
  jpegAt = load_be32(header + kJpegAt);
  gifAt = load_be32(header + kGifAt);
  if (r.width == 0 || r.height == 0) return read_error();
  r.mapRows = map_rows(r.height);
  r.map.resize(size_t(map_columns(r.width)) * size_t(r.mapRows));
  if (!read_exactly(r.stream, r.map.data(), r.map.size())) return read_error();
  const int64_t mapEnd = kHeaderSize + int64_t(r.map.size());
  const int64_t fileEnd = mapEnd + stream_bytes_left(r.stream);
  if (jpegAt < mapEnd || gifAt < mapEnd || jpegAt >= fileEnd || gifAt >= fileEnd) return read_error();
  return 1;
}

int open_gif_part(ZovJpegReadState& r, int64_t gifAt) {
  if (!seek_to(r.stream, gifAt)) return read_error();
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, interlaced = 0;
  r.gifOpen = true;
  if (!gif_open_read("", r.stream, 1, &width, &height, &colours, r.palette, &xres, &yres, &gamma,
                     &interlaced)) {
    return 0;
  }
  if (width != r.width || height != r.height) return read_error();
  r.gifPosition = ftello(r.stream);
  return 1;
}

// The tiles are read an MCU at a time: one sequential scan of all
// components, MCUs of 16 x 8 (luma sampled 2 x 1) or of 8 x 8 (grey).
bool tile_layout(const JpegDecoder& d) {
  if (d.progressive || d.scans.size() != 1) return false;
  const JpegScan& scan = *d.scans[0];
  if (scan.componentCount != d.componentCount || scan.ss != 0 || scan.se != 63 || scan.ah != 0 ||
      scan.al != 0) {
    return false;
  }
  const JpegFrameComponent* c = d.components;
  if (d.componentCount == 1) return c[0].h == 1 && c[0].v == 1;
  return d.componentCount == 3 && c[0].h == 2 && c[0].v == 1 && c[1].h == 1 && c[1].v == 1 &&
         c[2].h == 1 && c[2].v == 1;
}

// The MCU height, or 0 with a message pending.
int open_jpeg_part(ZovJpegReadState& r, int64_t jpegAt) {
  if (!seek_to(r.stream, jpegAt)) return read_error();
  jpeg_set_decoder_options(jpegReadOption, JpegRgb);
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, cmyk = 0;
  uint8_t greyRamp[768];  // the GIF part's palette is the image's
  r.jpegOpen = true;
  const int rows = jpeg_open_read("", r.stream, &width, &height, &colours, greyRamp, &xres, &yres,
                                  &gamma, &cmyk);
  if (rows == 0) return 0;
  if (width != r.width || height != r.height || !tile_layout(*currentJpegDecoder)) return read_error();
  if (!jpeg_read_tiles()) return 0;
  r.greyJpeg = colours > 0;
  r.jpegPosition = ftello(r.stream);
  return rows;
}

// Tile `w` x `h` into `out` (RGB, `outStride` bytes a row) from the part
// that holds it.
bool read_tile(ZovJpegReadState& r, bool fromGif, int32_t w, int32_t h, uint8_t* out, int64_t outStride) {
  uint8_t tile[kTileWidth * kTileHeight * 3];
  int64_t& position = fromGif ? r.gifPosition : r.jpegPosition;
  if (!seek_to(r.stream, position)) return read_error();
  if (fromGif) {
    gif_read_rows(tile, w, h, kTileWidth);
  } else {
    jpeg_read_rows(tile, w, h, kTileWidth);
  }
  position = ftello(r.stream);
  if (pendingState != PendingNone) return false;
  const int pixelBytes = fromGif || r.greyJpeg ? 1 : 3;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = tile + y * kTileWidth * pixelBytes;
    uint8_t* row = out + y * outStride;
    if (pixelBytes == 3) {
      std::memcpy(row, in, size_t(w) * 3);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* rgb = fromGif ? r.palette + 3 * in[x] : nullptr;
        for (int c = 0; c < 3; ++c) row[3 * x + c] = rgb != nullptr ? rgb[c] : in[x];
      }
    }
  }
  return true;
}

}  // namespace

int zovjpeg_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  char magic[3];
  return read_exactly(in, magic, sizeof magic) && std::memcmp(magic, kMagic, 3) == 0;
}

int zovjpeg_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<ZovJpegReadState>();
  ZovJpegReadState& r = *state;
  if (!r.stream.open(args.name, "rb")) return set_io_error(kFormat, IoReadError);
  int64_t jpegAt = 0, gifAt = 0;
  if (!read_header(r, jpegAt, gifAt) || !open_gif_part(r, gifAt)) return 0;
  const int rows = open_jpeg_part(r, jpegAt);
  if (rows == 0) return 0;
  describe_input(args, r.width, r.height, -24, nullptr);
  reader.adopt(std::move(state));
  return rows;
}

int zovjpeg_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  ZovJpegReadState* state = reader.require(kFormat, IoReadError);
  if (state == nullptr) return 0;
  ZovJpegReadState& r = *state;
  // Bands begin on a tile row.
  if (width != r.width || count < 0 || stride < width || int64_t{r.rowsDelivered} + count > r.height ||
      r.rowsDelivered % kTileHeight != 0) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t outStride = int64_t{stride} * 3;
  for (int32_t top = 0; top < count; top += kTileHeight) {
    const int32_t h = std::min(kTileHeight, count - top);
    const int32_t y = r.rowsDelivered + top;
    for (int32_t x = 0; x < width; x += kTileWidth) {
      const bool fromGif = (r.map[map_index(x, y, r.mapRows)] & map_bit(x)) != 0;
      uint8_t* out = rows + top * outStride + int64_t{x} * 3;
      if (!read_tile(r, fromGif, std::min(kTileWidth, width - x), h, out, outStride)) return 0;
    }
  }
  r.rowsDelivered += count;
  return 1;
}

void zovjpeg_close_read(int) { reader.close(); }
