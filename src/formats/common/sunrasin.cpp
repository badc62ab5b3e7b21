// Sun Raster reader: rows top to bottom, indices for depth 1 and 8 (with the
// file's map, or white and black, or a grey ramp), red, green, blue for
// depth 24 and 32, the first byte of a 32-bit pixel as alpha on request.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"
#include "sunras.h"

namespace {

// Decodes a raster file row by row into indices or red, green, blue bytes. Opening checks the
// header fields, settles the palette and leaves the stream at the first row. Each row is then read
// whole, padding included, into `stored`, by a plain read or through the run decoder, and
// converted from there. The stream position and any unfinished run live in `reader` between calls,
// so rows can only be taken in file order.
constexpr int kFormat = FormatSunRaster;
// With sides held to 1,048,576, a row of 32-bit pixels is at most 4 MiB, well inside int32
// arithmetic.
constexpr int64_t kMaxSide = 1 << 20;

struct SunRasterReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0, depth = 0;
  uint32_t length = 0, type = 0, mapType = 0, mapLength = 0;
  int32_t colours = 0;  // palette entries; 0 for true colour
  int32_t alphaWanted = 0;
  // Copies of `repeatValue` still to be handed out; they outlast a row when a run crosses its end.
  int32_t repeatCount = 0;
  uint8_t repeatValue = 0;
  bool failed = false;  // the coded data ran out
  int32_t nextRow = 0;
  std::vector<uint8_t> stored;  // one padded row as stored
  std::vector<uint8_t> pixels;  // one row of depth 1 spread to a byte a pixel
};

ModuleState<SunRasterReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

int refuse(MessageId message, uint32_t value) {
  return set_error_msg_int(message, static_cast<int32_t>(value));
}

uint32_t read_field(FILE* in) { return static_cast<uint32_t>(read_u32_be(in)); }

bool read_header(SunRasterReadState& r, uint32_t& width, uint32_t& height, uint32_t& depth) {
  FILE* in = r.stream;
  if (read_field(in) != kSunRasterMagic) return false;
  width = read_field(in);
  height = read_field(in);
  depth = read_field(in);
  r.length = read_field(in);
  r.type = read_field(in);
  r.mapType = read_field(in);
  r.mapLength = read_field(in);
  // One test after the last field covers a header cut short at any point.
  return !std::ferror(in) && !std::feof(in);
}

bool depth_supported(uint32_t depth) { return depth == 1 || depth == 8 || depth == 24 || depth == 32; }

void set_grey_ramp(uint8_t* palette) {
  for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, i, 3);
}

void set_white_black(uint8_t* palette) {
  std::memset(palette, 255, 3);
  std::memset(palette + 3, 0, 3);
}

// The palette of a depth 1 or 8 file without a usable map.
int32_t default_palette(int32_t depth, uint8_t* palette) {
  if (depth == 1) {
    set_white_black(palette);
    return 2;
  }
  set_grey_ramp(palette);
  return 256;
}

bool read_map(SunRasterReadState& r, uint8_t* palette) {
  // A length of 6 means two entries stored as R0 R1 G0 G1 B0 B1, so entry 1 takes bytes 1, 3 and
  // 5. The caller has already held the length to a multiple of 3 and at most 768, and the fixed
  // buffer below relies on that.
  const uint32_t entries = r.mapLength / 3;
  uint8_t planes[kSunRasterMaxMapBytes];
  if (std::fread(planes, 1, r.mapLength, r.stream) != r.mapLength) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    palette[3 * i] = planes[i];
    palette[3 * i + 1] = planes[entries + i];
    palette[3 * i + 2] = planes[2 * entries + i];
  }
  return true;
}

// Settles the colours and palette from the map fields (the header's other
// values already checked).  0 after recording a failure.
int take_colour_map(SunRasterReadState& r, uint8_t* palette) {
  // True colour needs no palette, so its map is stepped over to reach the first row. Resetting the
  // type too means that an unknown map type is not refused when such a file has map bytes.
  if (r.depth > 8 && r.mapLength > 0) {
    if (std::fseek(r.stream, r.mapLength, SEEK_CUR) != 0) return fail_read();
    r.mapType = SunRasterNoMap;
    r.mapLength = 0;
  }
  if (r.mapType == SunRasterNoMap) {
    // For indexed depths, map bytes without a map type are refused, not skipped.
    if (r.depth <= 8 && r.mapLength > 0) return refuse(MsgSunRasterMapLengthWithoutMap, r.mapLength);
    r.colours = r.depth <= 8 ? default_palette(r.depth, palette) : 0;
    return 1;
  }
  if (r.mapType != SunRasterRgbMap) return refuse(MsgSunRasterMapType, r.mapType);
  if (r.depth > 8) {
    r.colours = 0;
  } else if (r.mapLength == 0) {
    // An empty map says nothing about the colours: read as if none were given.
    r.colours = default_palette(r.depth, palette);
  } else {
    if (!read_map(r, palette)) return fail_read();
    r.colours = static_cast<int32_t>(r.mapLength / 3);
  }
  return 1;
}

bool fill_stored_row(SunRasterReadState& r) {
  if (r.type != SunRasterByteEncoded) {
    return std::fread(r.stored.data(), 1, r.stored.size(), r.stream) == r.stored.size();
  }
  // The padding is part of the coded data, so the loop covers the whole padded row; stopping at
  // the last pixel would shift the rows that follow.
  for (uint8_t& byte : r.stored) {
    byte = sunras_rle_next_byte();
    if (r.failed) return false;
  }
  return true;
}

// Indices beyond a short map become 0.
void deliver_indices(const SunRasterReadState& r, const uint8_t* source, uint8_t* out, int32_t count) {
  for (int32_t x = 0; x < count; ++x) out[x] = source[x] < r.colours ? source[x] : 0;
}

void deliver_true_colour(const SunRasterReadState& r, uint8_t* out, uint8_t* alpha, int32_t count) {
  const int pixelBytes = r.depth / 8;
  const int first = r.depth == 32 ? 1 : 0;  // a 32-bit pixel starts with its alpha byte
  const bool rgbOrder = r.type == SunRasterRgbOrder;
  const uint8_t* in = r.stored.data();
  for (int32_t x = 0; x < count; ++x, in += pixelBytes, out += 3) {
    const uint8_t* p = in + first;
    // Types other than `SunRasterRgbOrder` store blue first: the bytes 10, 20, 30 come out as 30,
    // 20, 10.
    out[0] = rgbOrder ? p[0] : p[2];
    out[1] = p[1];
    out[2] = rgbOrder ? p[2] : p[0];
    if (alpha != nullptr) alpha[x] = in[0];
  }
}

void deliver_row(SunRasterReadState& r, uint8_t* out, uint8_t* alpha, int32_t count) {
  switch (r.depth) {
    case 1:
      // All pixels of the row are unpacked, even when the caller takes fewer.
      unpack_pixels(r.stored.data(), r.pixels.data(), static_cast<uint32_t>(r.width), 1);
      deliver_indices(r, r.pixels.data(), out, count);
      break;
    case 8:
      deliver_indices(r, r.stored.data(), out, count);
      break;
    default:
      deliver_true_colour(r, out, r.alphaWanted ? alpha : nullptr, count);
      break;
  }
}

}  // namespace

// Depth 1 rounds up to whole 16-bit words, so 17 pixels take (17 + 15) / 16 * 2 = 4 bytes. The
// other depths add one byte to an odd length: 3 pixels of depth 24 are 9 bytes, stored as 10. The
// writer uses this too, for its row buffer and header length.
int64_t sunras_row_bytes(int64_t width, int32_t depth) {
  if (depth == 1) return (width + 15) / 16 * 2;
  const int64_t bytes = width * (depth / 8);
  return bytes + (bytes & 1);
}

int sunras_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const uint32_t magic = read_field(in);
  const bool complete = !std::feof(in) && !std::ferror(in);
  return complete && magic == kSunRasterMagic;
}

int sunras_open_read(OpenReadArgs& args) {
  sunras_close_read(1);
  auto state = std::make_unique<SunRasterReadState>();
  SunRasterReadState& r = *state;
  r.stream.open(args.name, "rb");
  uint32_t width = 0, height = 0, depth = 0;
  if (r.stream == nullptr || !read_header(r, width, height, depth)) return fail_read();
  if (r.type > SunRasterRgbOrder) return refuse(MsgSunRasterType, r.type);
  if (!depth_supported(depth)) return refuse(MsgSunRasterDepth, depth);
  // This has to come before `take_colour_map`, which reads the map into a buffer of fixed size.
  if (r.mapLength % 3 != 0 || r.mapLength > kSunRasterMaxMapBytes) return refuse(MsgSunRasterMapLength, r.mapLength);
  // The sizes are still unsigned here, so a field with its top bit set counts as too large and
  // does not turn into a negative width below.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return fail_read();
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.depth = static_cast<int32_t>(depth);
  uint8_t palette[768] = {};
  if (!take_colour_map(r, palette)) return 0;

  r.stored.resize(static_cast<size_t>(sunras_row_bytes(r.width, r.depth)));
  // Eight pixels for each stored byte leave room for the padding bits as well: width 17 has 4
  // stored bytes and gets 32 entries.
  if (r.depth == 1) r.pixels.resize(static_cast<size_t>(r.stored.size()) * 8);
  r.alphaWanted = r.depth == 32 && args.alphaOption;
  // The caller learns that the file has an alpha byte even if it did not ask for alpha;
  // `alphaWanted` alone decides whether rows deliver it.
  if (args.alpha != nullptr && r.depth == 32) *args.alpha = 1;
  // The colour count -24 stands for true colour, where `colours` is 0.
  describe_input(args, r.width, r.height, r.colours > 0 ? r.colours : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

// Needs an open reader, as it does not check for one. The first byte of a run is returned at once
// and the rest are counted in `repeatCount`: 0x80 4 7 returns 7 and leaves four more, five in all.
uint8_t sunras_rle_next_byte() {
  SunRasterReadState& r = *reader;
  if (r.repeatCount > 0) {
    --r.repeatCount;
    return r.repeatValue;
  }
  const int c = std::getc(r.stream);
  uint8_t value = static_cast<uint8_t>(c);
  if (c == kSunRasterEscape) {
    const int n = std::getc(r.stream);
    if (n == 0) {
      value = kSunRasterEscape;
    } else {
      value = static_cast<uint8_t>(std::getc(r.stream));
      r.repeatCount = n;
      r.repeatValue = value;
    }
  }
  // The end shows only once a read has gone past it, so the last byte of a complete file still
  // counts as good. Since 0 can be a real value, `failed` is what tells the caller that the data
  // ran out.
  if (std::feof(r.stream) || std::ferror(r.stream)) {
    r.failed = true;
    r.repeatCount = 0;
    set_io_error(kFormat, IoReadError);
  }
  return value;
}

int sunras_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  SunRasterReadState& r = *reader;
  // The sum is made in 64 bits so that a large `count` cannot wrap round and pass the test.
  if (count < 0 || int64_t{r.nextRow} + count > r.height) return fail_read();
  // A narrower caller gets the left part of each row, and a wider one finds the bytes beyond the
  // image untouched.
  const int32_t delivered = std::min(width, r.width);
  const int64_t pixelBytes = r.colours > 0 ? 1 : 3;
  for (int32_t k = 0; k < count; ++k) {
    if (!fill_stored_row(r)) return fail_read();
    uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    // `stride` counts pixels, so colour rows lie three times as far apart in bytes as alpha rows.
    deliver_row(r, rows + int64_t{k} * stride * pixelBytes, alphaRow, delivered);
  }
  r.nextRow += count;
  return 1;
}

void sunras_close_read(int) { reader.close(); }

const FormatModule sunrasModule = {
    sunras_identify,        sunras_open_read,  sunras_read_rows,  sunras_close_read,
    sunras_set_output_type, sunras_open_write, sunras_write_rows, sunras_close_write,
    ReadAlpha | WriteAlpha,
};
