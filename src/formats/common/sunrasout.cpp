// Sun Raster writer: depth 1 for black and white, depth 8 with a map for
// other palettes, depth 24 for true colour and depth 32 with alpha.  Output
// type 0 writes standard rows, 1 byte-encodes depth 1 and 8.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "black_white.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"
#include "sunras.h"

namespace {

// Packs image rows into one of five stored layouts, chosen at open from the palette and the alpha
// option. The layout fixes the depth, and the depth in turn decides the row size, how a row is
// filled and whether it may be byte-encoded. Opening writes the header and map with a provisional
// data length, rows are appended in order, and closing measures the data and goes back to correct
// that length. `writer` carries the state between these calls.
constexpr int kFormat = FormatSunRaster;

enum SunRasterLayout : int32_t {
  LayoutDepth32 = 0,
  LayoutMapped8 = 1,
  LayoutWhiteFirst1 = 2,  // palette white, black: index 1 is a set bit
  LayoutBlackFirst1 = 3,  // palette black, white: index 0 is a set bit
  LayoutDepth24 = 4,
};

struct SunRasterWriteState {
  OwnedStream stream;
  std::vector<uint8_t> lineBuffer;  // one padded row as stored
  std::vector<uint8_t> bits;        // depth 1: one 0 or 1 a pixel before packing
  // Offset just after the header and map, from which the length is measured at close.
  long dataStart = 0;
  uint32_t type = SunRasterStandard;
  int32_t layout = LayoutDepth24;
  int32_t depth = 24;
  int32_t alphaFlag = 0;
  int32_t width = 0, height = 0;
  int32_t nextRow = 0;
};

// The output type persists between conversions.
uint32_t typeSetting = SunRasterStandard;

ModuleState<SunRasterWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

int32_t choose_layout(const OpenWriteArgs& args) {
  // True colour is settled first, so the black and white test below sees only real palettes. A
  // palette image with the alpha option keeps its indexed layout and gets no alpha.
  if (args.colours == -32 || (args.colours <= 0 && args.alphaOption)) return LayoutDepth32;
  if (args.colours <= 0) return LayoutDepth24;
  const BlackWhiteOrder order = black_white_order(args.colours, args.palette);
  if (order == BlackWhiteOrder::WhiteFirst) return LayoutWhiteFirst1;
  if (order == BlackWhiteOrder::BlackFirst) return LayoutBlackFirst1;
  return LayoutMapped8;
}

int32_t depth_of(int32_t layout) {
  switch (layout) {
    case LayoutDepth32:
      return 32;
    case LayoutDepth24:
      return 24;
    case LayoutMapped8:
      return 8;
    default:
      return 1;
  }
}

void write_colour_map(const uint8_t* palette, int32_t entries, FILE* out) {
  // The map is stored by plane, with all reds first, then greens, then blues.
  for (int plane = 0; plane < 3; ++plane) {
    for (int32_t i = 0; i < entries; ++i) std::putc(palette[3 * i + plane], out);
  }
}

void write_header(const SunRasterWriteState& w, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  const bool mapped = w.layout == LayoutMapped8;
  // This is the full size of unencoded rows, padding included, worked out in 64 bits because the
  // product can pass the 32-bit range.
  const int64_t length = sunras_row_bytes(w.width, w.depth) * w.height;
  write_u32_be(static_cast<int>(kSunRasterMagic), out);
  write_u32_be(w.width, out);
  write_u32_be(w.height, out);
  write_u32_be(w.depth, out);
  // Replaced by the true length at close; byte encoding makes it shorter.
  write_u32_be(static_cast<int>(std::min<int64_t>(length, UINT32_MAX)), out);
  // Rows deeper than 8 bits are never encoded, so their header must say standard whatever type was
  // set.
  write_u32_be(static_cast<int>(w.depth <= 8 ? w.type : SunRasterStandard), out);
  write_u32_be(mapped ? SunRasterRgbMap : SunRasterNoMap, out);
  write_u32_be(mapped ? 3 * args.colours : 0, out);
  if (mapped) write_colour_map(args.palette, args.colours, out);
}

void fill_true_colour_row(SunRasterWriteState& w, const uint8_t* rgb, const uint8_t* alpha) {
  uint8_t* out = w.lineBuffer.data();
  const bool withAlpha = w.depth == 32;
  for (int32_t x = 0; x < w.width; ++x, rgb += 3) {
    // Depth 32 needs its leading byte for each pixel even without alpha, and 0 fills the place.
    if (withAlpha) *out++ = w.alphaFlag && alpha != nullptr ? alpha[x] : 0;
    *out++ = rgb[2];
    *out++ = rgb[1];
    *out++ = rgb[0];
  }
}

void fill_bit_row(SunRasterWriteState& w, const uint8_t* pixels) {
  const bool blackIsZero = w.layout == LayoutBlackFirst1;  // a set bit is always black
  // With black first, index 0 gives 1 and other indices give 0; with white first it is the
  // reverse.
  for (int32_t x = 0; x < w.width; ++x) w.bits[x] = (pixels[x] == 0) == blackIsZero ? 1 : 0;
  // The buffer still holds the previous row, so it is cleared to keep the padding bits 0.
  std::fill(w.lineBuffer.begin(), w.lineBuffer.end(), 0);
  pack_pixels(w.bits.data(), w.lineBuffer.data(), static_cast<uint32_t>(w.width), 1);
}

bool write_row(SunRasterWriteState& w, const uint8_t* pixels, const uint8_t* alpha) {
  if (w.depth > 8) {
    fill_true_colour_row(w, pixels, alpha);
  } else if (w.depth == 1) {
    fill_bit_row(w, pixels);
  } else {
    std::memcpy(w.lineBuffer.data(), pixels, static_cast<size_t>(w.width));  // the pad stays 0
  }
  const bool encoded = w.depth <= 8 && w.type == SunRasterByteEncoded;
  if (!encoded) {
    if (std::fwrite(w.lineBuffer.data(), 1, w.lineBuffer.size(), w.stream) != w.lineBuffer.size()) {
      return false;
    }
  } else if (w.depth == 8) {
    // The pad is kept out of the encoder, which therefore cannot merge it into a run: a row of
    // five zeros becomes one run of 5 and then a separate 0.
    sunras_write_rle(w.lineBuffer.data(), w.width, w.stream);
    if (w.width & 1) std::putc(0, w.stream);  // the pad byte stands for itself
  } else {
    // At depth 1 the padding is part of the packed bytes and is encoded with them.
    sunras_write_rle(w.lineBuffer.data(), static_cast<int32_t>(w.lineBuffer.size()), w.stream);
  }
  return !std::ferror(w.stream);
}

void put_literal(uint8_t value, FILE* out) {
  std::putc(value, out);
  if (value == kSunRasterEscape) std::putc(0, out);
}

void put_run(uint8_t value, int32_t length, FILE* out) {
  std::putc(kSunRasterEscape, out);
  // Three copies of 7 become 0x80 2 7. A length of 1 would store a count of 0, which stands for a
  // single 0x80, so runs passed here must be longer.
  std::putc(length - 1, out);
  std::putc(value, out);
}

}  // namespace

int sunras_set_output_type(int32_t type, int32_t*) {
  if (type != 0 && type != 1) return set_io_error(kFormat, IoUnknownCompression);
  // Takes effect at the next open, which copies the setting into its own state.
  typeSetting = type == 0 ? SunRasterStandard : SunRasterByteEncoded;
  return 1;
}

// A run takes three bytes, so one or two equal bytes are written singly, and a 0x80 among them
// costs two. Nothing is carried from one call to the next, so a run never crosses from one row
// into another.
void sunras_write_rle(const uint8_t* bytes, int32_t count, FILE* stream) {
  constexpr int32_t kLongestRun = 256;
  for (int32_t i = 0; i < count;) {
    const uint8_t value = bytes[i];
    int32_t run = 1;
    while (i + run < count && bytes[i + run] == value) ++run;
    i += run;
    if (run >= 3) {
      // The count byte reaches 255, so one run covers at most 256 bytes. A run of 258 becomes one
      // full run and two single bytes, while 259 becomes a full run and a run of 3.
      for (; run >= kLongestRun; run -= kLongestRun) put_run(value, kLongestRun, stream);
      if (run >= 3) {
        put_run(value, run, stream);
        run = 0;
      }
    }
    for (; run > 0; --run) put_literal(value, stream);
  }
}

int sunras_open_write(const OpenWriteArgs& args) {
  // Closing first finishes the length field of an earlier file before its state is replaced.
  sunras_close_write();
  if (args.width < 1 || args.height < 1 || args.colours > 256 ||
      (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<SunRasterWriteState>();
  SunRasterWriteState& w = *state;
  w.type = typeSetting;
  w.width = args.width;
  w.height = args.height;
  w.layout = choose_layout(args);
  w.depth = depth_of(w.layout);
  w.alphaFlag = w.layout == LayoutDepth32 ? args.alphaOption : 0;
  // The new buffer starts as zeros, and rows of depth 8 and above never write the pad byte, so it
  // stays 0 throughout.
  w.lineBuffer.resize(static_cast<size_t>(sunras_row_bytes(w.width, w.depth)));
  if (w.depth == 1) w.bits.resize(static_cast<size_t>(w.width));

  if (!w.stream.open_output(args.name, "wb")) return fail_write();
  write_header(w, args);
  // Has to follow `write_header`, so that the colour map does not count as data.
  w.dataStart = std::ftell(w.stream);
  if (std::ferror(w.stream)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int sunras_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width,
                      int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  SunRasterWriteState& w = *writer;
  // `width` may exceed the image width, in which case the extra pixels are ignored; a narrower row
  // would be read past its end.
  if (width < w.width || count < 0 || int64_t{w.nextRow} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t pixelBytes = w.depth > 8 ? 3 : 1;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    if (!write_row(w, rows + int64_t{k} * stride * pixelBytes, alphaRow)) return fail_write();
  }
  w.nextRow += count;
  return 1;
}

int sunras_close_write() {
  // Taking the state out leaves `writer` empty, so closing again, or closing with nothing open,
  // just returns 1.
  const std::unique_ptr<SunRasterWriteState> state = writer.take();
  if (!state) return 1;
  FILE* stream = state->stream;
  const long dataStart = state->dataStart;
  // A device or pipe keeps the first length: it cannot be gone back to.
  if (std::fseek(stream, 0, SEEK_END) == 0) {
    const long end = std::ftell(stream);
    // Offset 16 is the length field, after the magic, width, height and depth of four bytes each.
    if (end >= dataStart && std::fseek(stream, 16, SEEK_SET) == 0) {
      write_u32_be(static_cast<int>(std::min<int64_t>(end - dataStart, UINT32_MAX)), stream);
    }
  }
  return state->stream.close_output(kFormat);
}
