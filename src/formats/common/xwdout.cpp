// XWD writer: depth 1 for black and white (a set bit is black), depth 8
// with the palette as colour entries, depth 24 as 32-bit pixels; Z pixmaps,
// or with output type 1 XY pixmaps of 1 or 8 planes, placed by seeking.
#include <cstring>
#include <memory>
#include <vector>

#include "black_white.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"
#include "xwd.h"

namespace {

// Writes an image as a big-endian X window dump, header and colour entries first, pixels after.
// Opening picks the depth from the palette, writes everything before the pixels and records where
// they start. The row calls then append in order, counted by `rowsDone`: Z rows simply follow one
// another, while XY bands seek to their place in each plane. Closing takes the state out of
// `writer`, so the next open starts afresh.
constexpr int kFormat = FormatXwd;
constexpr uint8_t kColourEntryFlags = 7;  // red, green and blue are set

struct XwdWriteState {
  OwnedStream stream;
  int32_t depth = 8;
  int32_t whiteFirst = 0;
  int32_t xyFormat = 0;
  // File offset of the first pixel byte, from which XY plane positions are reckoned.
  int64_t dataStart = 0;
  int32_t width = 0, height = 0, rowsDone = 0;
  std::vector<uint8_t> bits;    // a byte a pixel before packing
  std::vector<uint8_t> stored;  // one row (or plane row) as written
};

// Outlives a single file: xwd_open_write copies it into the state, so a later change leaves an
// output already open as it was.
int32_t typeSetting = 0;

ModuleState<XwdWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

int32_t bit_row_bytes(int32_t width) { return (width + 7) / 8; }

// A two-colour palette not recognised as black and white is written at depth 8 like other
// palettes, so its colours are kept.
void choose_depth(XwdWriteState& w, const OpenWriteArgs& args) {
  const BlackWhiteOrder order = black_white_order(args.colours, args.palette);
  if (args.colours <= 0) {
    w.depth = 24;
  } else if (order != BlackWhiteOrder::Neither) {
    w.depth = 1;
    w.whiteFirst = order == BlackWhiteOrder::WhiteFirst;
  } else {
    w.depth = 8;
  }
}

// An XY line is one plane's row, so depth 8 does not widen it. For 10 pixels this gives 2 bytes
// for bits, 10 for Z indices and 40 for true colour.
int32_t bytes_per_line(const XwdWriteState& w) {
  if (w.depth == 1 || w.xyFormat) return bit_row_bytes(w.width);
  return w.depth == 8 ? w.width : 4 * w.width;
}

void write_header(const XwdWriteState& w, const OpenWriteArgs& args, int32_t nameBytes) {
  uint32_t h[kXwdFieldCount] = {};
  const bool trueColour = w.depth == 24;
  // Rows are not padded beyond their last byte, except that 32-bit pixels
  // fill whole units.
  const uint32_t unit = trueColour ? 32 : 8;
  // The name and its terminator count as header, which is how a reader finds the colour entries: a
  // 5-letter name gives 100 + 6 = 106.
  h[XwdHeaderSize] = kXwdHeaderBytes + static_cast<uint32_t>(nameBytes);
  h[XwdFileVersion] = kXwdVersion;
  h[XwdPixmapFormat] = w.xyFormat ? XwdXyPixmap : XwdZPixmap;
  h[XwdPixmapDepth] = static_cast<uint32_t>(w.depth);
  h[XwdPixmapWidth] = h[XwdWindowWidth] = static_cast<uint32_t>(w.width);
  h[XwdPixmapHeight] = h[XwdWindowHeight] = static_cast<uint32_t>(w.height);
  h[XwdByteOrder] = 1;  // most significant byte first
  h[XwdBitmapUnit] = h[XwdBitmapPad] = unit;
  h[XwdBitmapBitOrder] = 1;
  // An XY pixmap states 1 bit even at depth 8, since each plane holds a single bit of the pixel.
  h[XwdBitsPerPixel] = w.xyFormat || w.depth == 1 ? 1 : trueColour ? 32 : 8;
  h[XwdBytesPerLine] = static_cast<uint32_t>(bytes_per_line(w));
  // True colour pixels hold their levels themselves, 8 bits a component;
  // they need no colour entries.
  h[XwdVisualClass] = w.depth == 1 ? XwdStaticGray : w.depth == 8 ? XwdPseudoColor : XwdTrueColor;
  if (trueColour) {
    h[XwdRedMask] = 0xFF0000;
    h[XwdGreenMask] = 0xFF00;
    h[XwdBlueMask] = 0xFF;
  }
  h[XwdBitsPerRgb] = trueColour ? 8 : static_cast<uint32_t>(w.depth);
  h[XwdColourMapEntries] = w.depth == 1 ? 2 : 256;
  // Must equal the number of entries write_colour_entries puts out, or a reader would look for the
  // pixels in the wrong place. A 16-colour image has a map of 256 but 16 entries.
  h[XwdColourCount] = w.depth == 1 ? 2 : w.depth == 8 ? static_cast<uint32_t>(args.colours) : 0;
  for (uint32_t field : h) write_u32_be(static_cast<int>(field), w.stream);
  std::fwrite(args.name, 1, static_cast<size_t>(nameBytes), w.stream);  // with its terminator
}

void write_colour_entry(uint32_t pixel, const uint8_t* rgb, FILE* out) {
  write_u32_be(static_cast<int>(pixel), out);
  // Multiplying by 257 repeats the byte in both halves, 255 to 65535 and 128 to 0x8080, so that
  // taking the high byte gives the level back.
  for (int c = 0; c < 3; ++c) write_u16_be(rgb[c] * 257, out);
  std::putc(kColourEntryFlags, out);
  std::putc(0, out);
}

void write_colour_entries(const XwdWriteState& w, const OpenWriteArgs& args) {
  if (w.depth == 1) {
    // Entry 1 is black whichever order the palette has: a set bit is black.
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    write_colour_entry(0, white, w.stream);
    write_colour_entry(1, black, w.stream);
  } else if (w.depth == 8) {
    for (int32_t i = 0; i < args.colours; ++i) write_colour_entry(static_cast<uint32_t>(i), args.palette + 3 * i, w.stream);
  }
}

// The bits of plane `bit` (for depth 1 the black bit) of one row into `stored`.
void pack_plane(XwdWriteState& w, const uint8_t* pixels, int bit) {
  for (int32_t x = 0; x < w.width; ++x) {
    // The comparison yields 1 for black in either order. With white first, a nonzero index is
    // black and 1 == 1 sets the bit; with black first, index 0 is black and 0 == 0 sets it.
    w.bits[x] = w.depth == 1 ? (pixels[x] != 0) == (w.whiteFirst != 0) : (pixels[x] >> bit) & 1;
  }
  pack_pixels(w.bits.data(), w.stored.data(), static_cast<uint32_t>(w.width), 1);
}

bool write_z_row(XwdWriteState& w, const uint8_t* pixels) {
  if (w.depth == 1) {
    pack_plane(w, pixels, 0);
  } else if (w.depth == 8) {
    std::memcpy(w.stored.data(), pixels, static_cast<size_t>(w.width));
  } else {
    uint8_t* out = w.stored.data();
    for (int32_t x = 0; x < w.width; ++x, pixels += 3, out += 4) {
      // The unused byte leads, so that the big-endian word matches the masks in the header: levels
      // 255, 128, 0 become 00 FF 80 00.
      out[0] = 0;
      std::memcpy(out + 1, pixels, 3);
    }
  }
  return std::fwrite(w.stored.data(), 1, w.stored.size(), w.stream) == w.stored.size() && !std::ferror(w.stream);
}

bool write_xy_band(XwdWriteState& w, const uint8_t* rows, int32_t count, int32_t stride) {
  const int64_t rowBytes = bit_row_bytes(w.width);
  for (int32_t plane = 0; plane < w.depth; ++plane) {
    // Skips the whole planes before this one and the rows already done in it. With 100 rows of 2
    // bytes, plane 3 after 10 rows starts at (300 + 10) * 2 = 620 bytes past the data start.
    const int64_t at = w.dataStart + (int64_t{plane} * w.height + w.rowsDone) * rowBytes;
    if (fseeko(w.stream, at, SEEK_SET) != 0) return false;
    for (int32_t k = 0; k < count; ++k) {
      // Planes run from the top bit down: at depth 8 plane 0 takes bit 7 and plane 7 bit 0.
      pack_plane(w, rows + int64_t{k} * stride, w.depth - 1 - plane);
      if (std::fwrite(w.stored.data(), 1, w.stored.size(), w.stream) != w.stored.size()) return false;
    }
  }
  return !std::ferror(w.stream);
}

}  // namespace

int xwd_set_output_type(int32_t type, int32_t*) {
  typeSetting = type;
  return 1;
}

int xwd_open_write(const OpenWriteArgs& args) {
  xwd_close_write();
  if (typeSetting != 0 && typeSetting != 1) return set_io_error(kFormat, IoUnknownCompression);
  // Planes are built from indices of one byte, which a true colour image does not have.
  if (typeSetting == 1 && args.colours <= 0) return set_error_msg(MsgXwdXyTrueColour);
  if (args.width < 1 || args.height < 1 || args.colours > 256 || args.name == nullptr ||
      (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<XwdWriteState>();
  XwdWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.xyFormat = typeSetting;
  choose_depth(w, args);
  w.bits.resize(static_cast<size_t>(w.width));
  // The buffer is exactly one line of the file, as its size also serves as the length written.
  w.stored.resize(static_cast<size_t>(w.xyFormat ? bit_row_bytes(w.width) : bytes_per_line(w)));

  // Opened only after the checks above, so arguments they refuse leave no output file behind.
  if (!w.stream.open_output(args.name, "wb")) return fail_write();
  write_header(w, args, static_cast<int32_t>(std::strlen(args.name)) + 1);
  write_colour_entries(w, args);
  // Has to be taken after the colour entries and before the first row.
  w.dataStart = ftello(w.stream);
  // Catches write failures from the header and the entries, whose calls return no result.
  if (std::ferror(w.stream) || w.dataStart < 0) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int xwd_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  XwdWriteState& w = *writer;
  // Rows may be wider than the image, the surplus being ignored, but not narrower, since w.width
  // pixels are read from each.
  if (width < w.width || count < 0 || int64_t{w.rowsDone} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (w.xyFormat) {
    if (!write_xy_band(w, rows, count, stride)) return fail_write();
  } else {
    const int64_t pixelBytes = w.depth == 24 ? 3 : 1;
    for (int32_t k = 0; k < count; ++k) {
      if (!write_z_row(w, rows + int64_t{k} * stride * pixelBytes)) return fail_write();
    }
  }
  // Raised after the whole band, because write_xy_band needs the old value for each of its planes.
  w.rowsDone += count;
  return 1;
}

// Taking the state empties `writer`, so closing with nothing open returns 1; xwd_open_write calls
// this without knowing whether an output is open.
int xwd_close_write() {
  const std::unique_ptr<XwdWriteState> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}
