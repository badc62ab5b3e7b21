// ZOV JPEG writer: each tile goes to the GIF writer or the JPEG writer, both
// writing into temporary parts; at close the header, the map and the two
// parts are written in one pass.  The offsets are known from the parts'
// sizes by then, so the output is never sought and may be a pipe.
#include <algorithm>
#include <bitset>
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

constexpr int32_t kDefaultQuality = 55;
constexpr int64_t kMostOffset = 0xFFFFFFFF;  // the header's offsets are 32 bits
constexpr uint8_t kStartOfImage[] = {0xFF, 0xD8};

struct ZovJpegWriteState {
  ZovJpegWriteState() = default;
  ZovJpegWriteState(const ZovJpegWriteState&) = delete;
  ZovJpegWriteState& operator=(const ZovJpegWriteState&) = delete;
  // Part writers still open (a failure) are ended before their parts go.
  ~ZovJpegWriteState() { end_part_writers(); }
  void end_part_writers() {
    if (gifOpen) gif_close_write();
    if (jpegOpen) jpeg_close_write();
    gifOpen = jpegOpen = false;
  }

  OwnedStream output;
  TempPart jpegPart, gifPart;
  bool gifOpen = false, jpegOpen = false;
  int32_t width = 0, height = 0, colours = 0;
  int32_t mapRows = 0;
  std::vector<uint8_t> map;
  int32_t rowsWritten = 0;
  // Colours of the last full tile: partial tiles follow its choice, and
  // before the first full tile of the image they go to the JPEG part.
  int32_t tileColours = 255;
};

ModuleState<ZovJpegWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// The GIF writer takes its output type, multi-page and transparency
// settings when it opens: the tiles must be one plain GIF87a image whatever
// the run asks of GIF output, and the user's settings are put back at once.
class PlainGifSettings {
 public:
  PlainGifSettings() : type_(gifOutputType), multiPage_(multiPageOutput), transparency_(transparencyMode) {
    gifOutputType = 0;
    multiPageOutput = 0;
    transparencyMode = 0;
  }
  ~PlainGifSettings() {
    gifOutputType = type_;
    multiPageOutput = multiPage_;
    transparencyMode = transparency_;
  }
  PlainGifSettings(const PlainGifSettings&) = delete;
  PlainGifSettings& operator=(const PlainGifSettings&) = delete;

 private:
  int32_t type_, multiPage_, transparency_;
};

int open_gif_part(ZovJpegWriteState& w, const OpenWriteArgs& args) {
  if (!make_temp_part(w.gifPart, kFormat, true)) return 0;
  const PlainGifSettings plain;
  w.gifOpen = true;
  return gif_open_write(w.gifPart.stream, args.width, args.height, args.colours, args.palette, args.xres,
                        args.yres);
}

// The MCU height, or 0 with a message pending.
int open_jpeg_part(ZovJpegWriteState& w, const OpenWriteArgs& args) {
  if (!quiet) print_message(MsgOpeningTempFile, w.jpegPart.name.c_str());
  w.jpegOpen = true;  // also a failed open leaves an encoder to end
  const int32_t quality = jpegQuality != 0 ? jpegQuality : kDefaultQuality;
  // One scan, 2 x 1 luma sampling: an MCU is a tile.
  if (!jpeg_set_encoder_options(quality, 2, 1, 2, 1, outputType, 1)) return 0;
  return jpeg_open_write(w.jpegPart.stream, args.width, args.height, args.colours, args.palette, args.xres,
                         args.yres);
}

// The tile's indices into `tile` (16 a row) and how many differ.
int32_t take_tile(const uint8_t* rows, int32_t stride, int32_t x, int32_t w, int32_t h, uint8_t* tile) {
  std::bitset<256> seen;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = rows + int64_t{y} * stride + x;
    std::memcpy(tile + y * kTileWidth, in, size_t(w));
    for (int32_t i = 0; i < w; ++i) seen.set(in[i]);
  }
  return int32_t(seen.count());
}

void write_header(const ZovJpegWriteState& w, int64_t jpegAt, int64_t gifAt, FILE* out) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, 3);
  header[3] = kVersion;
  store_be16(header + kWidthAt, uint32_t(w.width));
  store_be16(header + kHeightAt, uint32_t(w.height));
  store_be16(header + kColoursAt, uint32_t(w.colours));
  store_be32(header + kJpegAt, uint32_t(jpegAt));
  store_be32(header + kGifAt, uint32_t(gifAt));
  std::fwrite(header, 1, sizeof header, out);
}

// Bytes written into a part.
int64_t part_size(const TempPart& part) {
  return std::fflush(part.stream) == 0 && fseeko(part.stream, 0, SEEK_END) == 0 ? ftello(part.stream) : -1;
}

int write_file(ZovJpegWriteState& w) {
  const int64_t jpegBytes = part_size(w.jpegPart), gifBytes = part_size(w.gifPart);
  if (jpegBytes < kJpegWriterPrologue || gifBytes < 0) return write_error();
  const int64_t jpegAt = kHeaderSize + int64_t(w.map.size());
  const int64_t gifAt = jpegAt + int64_t(sizeof kStartOfImage) + jpegBytes - kJpegWriterPrologue;
  if (gifAt > kMostOffset) return set_error("ZOV JPEG files hold at most 4 GB of JPEG data.\n");
  FILE* out = w.output;
  write_header(w, jpegAt, gifAt, out);
  std::fwrite(w.map.data(), 1, w.map.size(), out);
  std::fwrite(kStartOfImage, 1, sizeof kStartOfImage, out);
  if (std::ferror(out)) return write_error();
  return join_temp_part(w.jpegPart, out, kFormat, kJpegWriterPrologue) && join_temp_part(w.gifPart, out, kFormat);
}

}  // namespace

int zovjpeg_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.colours < 1 || args.colours > 256 || args.palette == nullptr || args.width < 1 || args.height < 1) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kMaxSide || args.height > kMaxSide) {
    return set_error_fmt("ZOV JPEG images are at most %d pixels wide and high.\n", kMaxSide);
  }
  auto state = std::make_unique<ZovJpegWriteState>();
  ZovJpegWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.colours = args.colours;
  w.mapRows = map_rows(args.height);
  w.map.assign(size_t(map_columns(args.width)) * size_t(w.mapRows), 0);
  if (!w.output.open_output(args.name, "wb")) return write_error();
  if (!make_temp_part(w.jpegPart, kFormat, false) || !open_gif_part(w, args)) return 0;
  const int rows = open_jpeg_part(w, args);
  if (rows == 0 || pendingState != PendingNone) return 0;
  writer.adopt(std::move(state));
  return rows;
}

int zovjpeg_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  ZovJpegWriteState* state = writer.require(kFormat, IoInternalError);
  if (state == nullptr) return 0;
  ZovJpegWriteState& w = *state;
  // Bands begin on a tile row.
  if (width != w.width || count < 0 || stride < width || int64_t{w.rowsWritten} + count > w.height ||
      w.rowsWritten % kTileHeight != 0) {
    return set_io_error(kFormat, IoInternalError);
  }
  uint8_t tile[kTileWidth * kTileHeight];
  for (int32_t top = 0; top < count; top += kTileHeight) {
    const int32_t h = std::min(kTileHeight, count - top);
    const uint8_t* band = rows + int64_t{top} * stride;
    for (int32_t x = 0; x < width; x += kTileWidth) {
      const int32_t tw = std::min(kTileWidth, width - x);
      const int32_t colours = take_tile(band, stride, x, tw, h, tile);
      if (tw == kTileWidth && h == kTileHeight) w.tileColours = colours;
      if (w.tileColours > kMostGifColours) {
        jpeg_write_rows(tile, tw, h, kTileWidth);
      } else {
        gif_write_rows(tile, tw, h, kTileWidth);
        w.map[map_index(x, w.rowsWritten + top, w.mapRows)] |= map_bit(x);
      }
      if (pendingState != PendingNone) {
        writer.close();  // the part writers ended, the parts and the output thrown away
        return 0;
      }
    }
  }
  w.rowsWritten += count;
  return 1;
}

int zovjpeg_close_write() {
  const std::unique_ptr<ZovJpegWriteState> state = writer.take();
  if (!state) return 1;
  ZovJpegWriteState& w = *state;
  w.end_part_writers();
  if (pendingState != PendingNone || !write_file(w)) return 0;
  return w.output.close_output(kFormat);
}

const FormatModule zovjpegModule = {
    zovjpeg_identify,   zovjpeg_open_read,   zovjpeg_read_rows,   zovjpeg_close_read,
    nullptr,            zovjpeg_open_write,  zovjpeg_write_rows,  zovjpeg_close_write,
    ReadRowsResult | WriteGranularity,
};
