// XWD reader: indices for depths up to 8 (the dump's colour entries as the
// palette), red, green, blue above; XY pixmaps through one stream a plane.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"
#include "xwd.h"

namespace {

// Turns an X window dump into rows of palette indices or red, green, blue triples. Opening checks
// the header, files the colour entries into a palette and leaves the input at the first pixel row;
// only then does the state pass to `reader`, which the row calls share. Rows are decoded strictly
// in file order, since nothing here seeks to a given row. A Z pixmap row comes from the main
// stream, while an XY row is merged from several plane streams that each move on by one row.
constexpr int kFormat = FormatXwd;
// Keeps the row sizes small enough for the 32-bit fields and casts below: 1048576 pixels of 32
// bits are 4 MiB.
constexpr int64_t kMaxSide = 1 << 20;
constexpr uint32_t kMaxColourEntries = 1 << 16;

struct XwdReadState {
  OwnedStream stream;
  std::array<OwnedStream, kXwdMaxPlaneStreams> planeStreams;
  int32_t bytesPerLine = 0, bitsPerPixel = 0, depth = 0, format = 0, msbFirst = 0;
  int32_t lsbBitsFirst = 0;  // bitmap bit order: bits and nibbles least significant first
  int32_t width = 0, height = 0;
  int32_t colours = 0;  // 0 for true colour
  // Rows handed out so far; it advances only after a whole call has succeeded.
  int32_t nextRow = 0;
  std::vector<uint8_t> stored;  // the pixel bytes of one row (or plane row)
  std::vector<uint8_t> bits;    // one plane row or a row of 1 or 4 bits, a byte a pixel
  std::vector<uint8_t> value;   // XY: each pixel's index or colour levels being built
};

ModuleState<XwdReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

int refuse_text(const char* text) {
  return set_error(text);
}

uint32_t read_field(FILE* in, bool littleEndian) {
  return static_cast<uint32_t>(littleEndian ? read_u32_le(in) : read_u32_be(in));
}

uint32_t read_short(FILE* in, bool littleEndian) {
  return static_cast<uint32_t>(littleEndian ? read_u16_le(in) : read_u16_be(in));
}

// Testing both words tells the byte orders apart: a little-endian header of 100 bytes, read
// big-endian, gives size 0x64000000 and version 0x07000000, and both fail.
bool header_start_fits(uint32_t size, uint32_t version) {
  return size >= kXwdHeaderBytes && size <= kXwdLargestHeader && version == kXwdVersion;
}

// Reads the header in the byte order whose version is 7; false when
// neither is.
bool read_header(FILE* in, std::array<uint32_t, kXwdFieldCount>& h, bool& littleEndian) {
  littleEndian = false;
  h[XwdHeaderSize] = read_field(in, false);
  h[XwdFileVersion] = read_field(in, false);
  if (h[XwdFileVersion] != kXwdVersion) {
    littleEndian = true;
    // Both words have been consumed, so the second attempt has to start again from the first byte.
    std::rewind(in);
    h[XwdHeaderSize] = read_field(in, true);
    h[XwdFileVersion] = read_field(in, true);
  }
  if (h[XwdFileVersion] != kXwdVersion) return false;
  // Starts at 2 because size and version are already stored.
  for (uint32_t i = 2; i < kXwdFieldCount; ++i) h[i] = read_field(in, littleEndian);
  // The end-of-file flag is set only by a read that runs past the end, so a file holding just the
  // 25 fields still passes here.
  return !std::feof(in) && !std::ferror(in);
}

// Bytes of one row's pixels (a plane row for XY pixmaps).
int64_t pixel_bytes(int64_t width, int32_t bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

// What a Z pixmap's bits a pixel can hold: indices in whole bytes or less,
// colours in 16, 24 or 32 bits.
bool z_layout_fits(uint32_t depth, uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      // The depth may be less than the bits stored: 4-bit indices in whole bytes pass, and
      // deliver_indices later maps the values out of range.
      return depth >= 1 && depth <= bitsPerPixel;
    case 16:
      return depth > 8 && depth <= 16;
    case 24:
      return depth > 8 && depth <= 24;
    case 32:
      return depth > 8 && depth <= 32;
    default:
      return false;
  }
}

// Checks the layout fields; 0 after recording a failure.
int check_layout(const std::array<uint32_t, kXwdFieldCount>& h) {
  const uint32_t format = h[XwdPixmapFormat], depth = h[XwdPixmapDepth], bpp = h[XwdBitsPerPixel];
  char text[160];
  if (format != XwdXyPixmap && format != XwdZPixmap) {
    std::snprintf(text, sizeof text, "Unsupported XWD pixmap format (%u).\n", format);
    return refuse_text(text);
  }
  // Depth 12 is the one depth above 8 with a plane layout here, four planes a colour, and it fills
  // `planeStreams` exactly.
  if (format == XwdXyPixmap && (depth < 1 || (depth > 8 && depth != 12))) {
    return set_error_msg_int(MsgXwdFormatDepth, static_cast<int32_t>(depth));
  }
  if (format == XwdZPixmap && !z_layout_fits(depth, bpp)) {
    std::snprintf(text, sizeof text, "Unsupported combination of depth (%u) and bits per pixel (%u).\n", depth, bpp);
    return refuse_text(text);
  }
  const uint32_t width = h[XwdPixmapWidth], height = h[XwdPixmapHeight];
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return fail_read();
  // An XY row holds one plane, so it is measured at 1 bit whatever the bits-per-pixel field says:
  // 10 pixels need (10 + 7) / 8 = 2 bytes, against 30 in a 24-bit Z pixmap.
  const int64_t needed = pixel_bytes(width, format == XwdXyPixmap ? 1 : static_cast<int32_t>(bpp));
  // Guarantees that the padding worked out in read_stored_row is not negative and that the row
  // length survives the cast to int32_t.
  if (h[XwdBytesPerLine] < needed || h[XwdBytesPerLine] > INT32_MAX) return fail_read();
  return 1;
}

// Must leave the stream just past the last entry in both branches, because the pixel data is taken
// to begin there. Above depth 8 the entries are stepped over and the palette stays untouched.
bool read_colour_entries(XwdReadState& r, uint32_t count, bool littleEndian, uint8_t* palette) {
  FILE* in = r.stream;
  if (r.depth > 8) return fseeko(in, int64_t{count} * kXwdColourEntryBytes, SEEK_CUR) == 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t pixel = read_field(in, littleEndian);
    // An entry goes where its own pixel value says, not where it stands in the file. The mask
    // keeps it inside the 256 palette places; of two entries with the same low byte the later
    // wins.
    uint8_t* entry = palette + 3 * (pixel & 0xFF);
    // Levels are 16 bits wide and the high byte is kept: 0xFFFF becomes 255, 0x8000 becomes 128.
    for (int c = 0; c < 3; ++c) entry[c] = static_cast<uint8_t>(read_short(in, littleEndian) >> 8);
    std::getc(in);  // flags
    std::getc(in);  // pad
  }
  return !std::feof(in) && !std::ferror(in);
}

// Relies on the main stream standing at the first pixel byte, so it has to follow
// read_colour_entries. Planes lie whole, one after another: with 100 rows of 16 bytes, plane 2
// starts 3200 bytes in. A stream for each plane lets a row be gathered without seeking back and
// forth.
bool open_plane_streams(XwdReadState& r, const char* name) {
  const int64_t dataStart = ftello(r.stream);
  const int64_t planeBytes = int64_t{r.height} * r.bytesPerLine;
  for (int32_t k = 0; k < r.depth; ++k) {
    OwnedStream& plane = r.planeStreams[static_cast<size_t>(k)];
    if (!plane.open(name, "rb") || fseeko(plane, dataStart + k * planeBytes, SEEK_SET) != 0) return false;
  }
  return true;
}

// Mirrors the byte, so bit 0 lands in bit 7: 0x16 becomes 0x68.
uint8_t reversed_bits(uint8_t byte) {
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out | (((byte >> i) & 1) << (7 - i)));
  return out;
}

// Brings the first pixel of every byte into its most significant bits.
void to_msb_first(std::vector<uint8_t>& bytes, int32_t bitsPerPixel) {
  for (uint8_t& b : bytes) {
    // With 4-bit pixels only the two nibbles trade places, and the bits inside each keep their
    // order: 0x1A becomes 0xA1.
    b = bitsPerPixel == 4 ? static_cast<uint8_t>((b << 4) | (b >> 4)) : reversed_bits(b);
  }
}

// Reads `stored` from `in` and skips the padding up to the row length.
bool read_stored_row(FILE* in, XwdReadState& r) {
  if (std::fread(r.stored.data(), 1, r.stored.size(), in) != r.stored.size()) return false;
  // `stored` holds pixel bytes alone, so a 12-byte line with 10 bytes of pixels leaves 2 to skip.
  const int64_t padding = r.bytesPerLine - static_cast<int64_t>(r.stored.size());
  return (padding == 0 || fseeko(in, padding, SEEK_CUR) == 0) && !std::ferror(in);
}

// Fills the low bits with a copy of the component's top bits, so that full intensity reaches 255:
// the 5-bit value 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. The shifts need `bits` to be
// from 4 to 8.
uint8_t expand(uint32_t component, int bits) {
  return static_cast<uint8_t>((component << (8 - bits)) | (component >> (2 * bits - 8)));
}

// The depth alone picks the layout: 15 means five bits a colour, anything else five, six and five.
// Under the latter 0xF800 is pure red.
void decode_16(const XwdReadState& r, uint8_t* out, int32_t count) {
  const uint8_t* in = r.stored.data();
  const bool fiveFiveFive = r.depth == 15;
  for (int32_t x = 0; x < count; ++x, in += 2, out += 3) {
    const uint32_t v = r.msbFirst ? (in[0] << 8) | in[1] : (in[1] << 8) | in[0];
    if (fiveFiveFive) {
      out[0] = expand((v >> 10) & 0x1F, 5);
      out[1] = expand((v >> 5) & 0x1F, 5);
    } else {
      out[0] = expand((v >> 11) & 0x1F, 5);
      out[1] = expand((v >> 5) & 0x3F, 6);
    }
    out[2] = expand(v & 0x1F, 5);
  }
}

void decode_wide(const XwdReadState& r, uint8_t* out, int32_t count) {
  const int pixelBytes = r.bitsPerPixel / 8;
  // Where red lies in the pixel's bytes; blue is two bytes the other way.
  const int red = r.msbFirst ? pixelBytes - 3 : 2;
  const int step = r.msbFirst ? 1 : -1;
  const uint8_t* in = r.stored.data();
  for (int32_t x = 0; x < count; ++x, in += pixelBytes, out += 3) {
    out[0] = in[red];
    out[1] = in[red + step];
    out[2] = in[red + 2 * step];
  }
}

// Replaces an index beyond the described palette by 0: with depth 4 stored in bytes there are 16
// colours, so a byte of 200 comes out as 0.
void deliver_indices(const XwdReadState& r, const uint8_t* indices, uint8_t* out, int32_t count) {
  for (int32_t x = 0; x < count; ++x) out[x] = indices[x] < r.colours ? indices[x] : 0;
}

bool read_z_row(XwdReadState& r, uint8_t* out, int32_t count) {
  if (!read_stored_row(r.stream, r)) return false;
  switch (r.bitsPerPixel) {
    case 1:
    case 4:
      // Has to come before unpacking, which works on bytes whose first pixel is in the top bits.
      if (r.lsbBitsFirst) to_msb_first(r.stored, r.bitsPerPixel);
      unpack_pixels(r.stored.data(), r.bits.data(), static_cast<uint32_t>(r.width),
                    static_cast<uint32_t>(r.bitsPerPixel));
      deliver_indices(r, r.bits.data(), out, count);
      break;
    case 8:
      deliver_indices(r, r.stored.data(), out, count);
      break;
    case 16:
      decode_16(r, out, count);
      break;
    default:
      decode_wide(r, out, count);
      break;
  }
  return true;
}

// Leaves the plane's bits in `r.bits`, overwriting those of the plane before, so callers merge
// them before asking for the next plane.
bool read_plane_row(XwdReadState& r, int32_t plane) {
  if (!read_stored_row(r.planeStreams[static_cast<size_t>(plane)], r)) return false;
  if (r.lsbBitsFirst) to_msb_first(r.stored, 1);
  unpack_pixels(r.stored.data(), r.bits.data(), static_cast<uint32_t>(r.width), 1);
  return true;
}

// Twelve planes: four a colour, the first of each group the top bit.
bool read_xy_colour_row(XwdReadState& r, uint8_t* out, int32_t count) {
  // The planes are ORed in, so levels left from the previous row would otherwise show through.
  std::fill(r.value.begin(), r.value.end(), 0);
  for (int32_t plane = 0; plane < 12; ++plane) {
    if (!read_plane_row(r, plane)) return false;
    // Plane 0 is bit 7 of red; plane 5 gives channel 1 and shift 6, the second bit of green; plane
    // 11 is bit 4 of blue.
    const int channel = plane / 4, shift = 7 - plane % 4;
    for (int32_t x = 0; x < r.width; ++x) r.value[size_t(x) * 3 + channel] |= r.bits[x] << shift;
  }
  std::memcpy(out, r.value.data(), static_cast<size_t>(count) * 3);
  return true;
}

bool read_xy_index_row(XwdReadState& r, uint8_t* out, int32_t count) {
  std::fill(r.value.begin(), r.value.end(), 0);
  for (int32_t plane = 0; plane < r.depth; ++plane) {
    if (!read_plane_row(r, plane)) return false;
    // The first plane carries the most significant bit: at depth 3 the shifts are 2, 1, 0, so
    // plane bits 1, 0, 1 make index 5.
    const int shift = r.depth - 1 - plane;
    for (int32_t x = 0; x < r.width; ++x) r.value[x] |= r.bits[x] << shift;
  }
  deliver_indices(r, r.value.data(), out, count);
  return true;
}

bool read_row(XwdReadState& r, uint8_t* out, int32_t count) {
  if (r.format == XwdZPixmap) return read_z_row(r, out, count) && !std::feof(r.stream);
  return r.depth == 12 ? read_xy_colour_row(r, out, count) : read_xy_index_row(r, out, count);
}

// The sizes set here also steer the reading: read_stored_row reads exactly `stored.size()` bytes.
// `bits` has eight places for each stored byte, so 10 one-bit pixels get 16.
void size_buffers(XwdReadState& r) {
  const bool xy = r.format == XwdXyPixmap;
  r.stored.resize(static_cast<size_t>(pixel_bytes(r.width, xy ? 1 : r.bitsPerPixel)));
  if (xy || r.bitsPerPixel < 8) r.bits.resize(r.stored.size() * 8);
  if (xy) r.value.resize(static_cast<size_t>(r.width) * (r.depth == 12 ? 3 : 1));
}

}  // namespace

int xwd_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const uint32_t size = read_field(in, false), version = read_field(in, false);
  bool yes = header_start_fits(size, version);
  if (!yes) {
    std::rewind(in);
    const uint32_t sizeLe = read_field(in, true), versionLe = read_field(in, true);
    yes = header_start_fits(sizeLe, versionLe);
  }
  yes = yes && !std::feof(in) && !std::ferror(in);
  return yes;
}

int xwd_open_read(OpenReadArgs& args) {
  // Closing comes first, so a failed open leaves no dump open instead of the earlier one.
  xwd_close_read(1);
  auto state = std::make_unique<XwdReadState>();
  XwdReadState& r = *state;
  r.stream.open(args.name, "rb");
  std::array<uint32_t, kXwdFieldCount> h = {};
  bool littleEndian = false;
  if (r.stream == nullptr || !read_header(r.stream, h, littleEndian)) return fail_read();
  if (h[XwdHeaderSize] < kXwdHeaderBytes) return fail_read();
  if (!check_layout(h)) return 0;
  r.format = static_cast<int32_t>(h[XwdPixmapFormat]);
  r.depth = static_cast<int32_t>(h[XwdPixmapDepth]);
  r.bitsPerPixel = static_cast<int32_t>(h[XwdBitsPerPixel]);
  r.bytesPerLine = static_cast<int32_t>(h[XwdBytesPerLine]);
  // This field describes the pixel bytes only; the header and colour entries follow
  // `littleEndian`, found from the version, and the two may differ.
  r.msbFirst = h[XwdByteOrder] != 0;
  r.lsbBitsFirst = h[XwdBitmapBitOrder] == 0;
  r.width = static_cast<int32_t>(h[XwdPixmapWidth]);
  r.height = static_cast<int32_t>(h[XwdPixmapHeight]);
  // The palette size follows from the depth, not from the number of entries: depth 3 gives 8
  // colours, and those without an entry stay black.
  r.colours = r.depth > 8 ? 0 : 1 << r.depth;

  uint8_t palette[768] = {};
  // The count is bounded before it is used, and the seek to the stated header size passes over
  // whatever follows the 25 fields, such as the window name.
  if (h[XwdColourCount] > kMaxColourEntries || fseeko(r.stream, h[XwdHeaderSize], SEEK_SET) != 0 ||
      !read_colour_entries(r, h[XwdColourCount], littleEndian, palette)) {
    return fail_read();
  }
  if (r.format == XwdXyPixmap && !open_plane_streams(r, args.name)) return fail_read();
  size_buffers(r);

  describe_input(args, r.width, r.height, r.colours > 0 ? r.colours : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

int xwd_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  XwdReadState& r = *reader;
  // Added in 64 bits so that a huge `count` cannot wrap round and slip under the height.
  if (count < 0 || int64_t{r.nextRow} + count > r.height) return fail_read();
  // A narrower caller gets the left part of each row; the stored row is still consumed whole,
  // which keeps the stream in step.
  const int32_t delivered = std::min(width, r.width);
  const int64_t pixelBytes = r.colours > 0 ? 1 : 3;
  for (int32_t k = 0; k < count; ++k) {
    // `stride` counts pixels, hence the factor of 3 bytes for true colour.
    if (!read_row(r, rows + int64_t{k} * stride * pixelBytes, delivered)) return fail_read();
  }
  r.nextRow += count;
  return 1;
}

void xwd_close_read(int) { reader.close(); }

const FormatModule xwdModule = {
    xwd_identify,        xwd_open_read,  xwd_read_rows,  xwd_close_read,
    xwd_set_output_type, xwd_open_write, xwd_write_rows, xwd_close_write,
    0,
};
