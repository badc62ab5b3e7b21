// Alpha Microsystems BMP reader.  A 24-bit file that carries a palette
// stays true colour.
#include <cstring>
#include <memory>
#include <vector>

#include "alphabmp.h"
#include "legacy_io.h"
#include "module_io.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace alphabmp;

namespace {

// Opening checks the sizes, bits and packing, picks a default palette, replaces it with the file's
// own if there is one, and leaves the stream at the first row. A row call fills `plain` with one
// stored row, through `coded` when it is PackBits coded, then spreads it to a byte a pixel or
// copies it. The signature is compared only when identifying. The state lives in `reader` from a
// successful open to the next open or close.
constexpr uint8_t kSignature[kSignatureBytes] = {0xFF, 0xFF, 0x00, 0x01, 0, 0x00, 0x00, 0x00, 0, 0x00};
// The bytes at 4 and 8 may have any value. They are zeroed in a copy, to equal the zeros that
// kSignature has there.
constexpr int kAnyBytes[] = {4, 8};

struct AlphaBmpReadState {
  OwnedStream stream;
  int32_t width = 0, colours = 0;
  int bits = 0, packing = kPlainRows;
  std::vector<uint8_t> plain;  // one stored row, unpacked
  std::vector<uint8_t> coded;  // one coded row
};

ModuleState<AlphaBmpReadState> reader;

int read_error() { return file_read_error(kFormat); }

bool signature_matches(const uint8_t* head) {
  uint8_t masked[kSignatureBytes];
  std::memcpy(masked, head, sizeof masked);
  for (int at : kAnyBytes) masked[at] = 0;
  return std::memcmp(masked, kSignature, sizeof masked) == 0;
}

// The colours of `bits` without a palette in the file, and the palette.
int32_t default_palette(int bits, uint8_t* palette) {
  // Other depths give -24, the true colour mark. This includes unsupported ones, which
  // alphabmp_open_read rejects straight after.
  switch (bits) {
    case 1:
      make_standard_palette(0, 2, palette);  // black, white
      return 2;
    case 4:
      make_standard_palette(2, 16, palette);
      return 16;
    case 8:
      make_standard_palette(2, 256, palette);
      return 256;
    default:
      return -24;
  }
}

int read_palette(FILE* in, AlphaBmpReadState& r, uint8_t* palette) {
  // The file stores the highest index, not the count: 15 means 16 colours.
  const int highest = read_u16_le(in);
  if (highest < 0) return read_error();
  if (highest > 255) {
    return set_error_fmt("Alpha Microsystems BMP palettes of more than 256 colours are not supported (this one has "
                         "%d).\n",
                         highest + 1);
  }
  uint8_t entries[768];
  if (!legacy_io::read_rgb_palette(in, entries, highest + 1)) return read_error();
  // The entries had to be read even so, because the rows start after them. `colours` stays at -24
  // and the caller's palette is left alone.
  if (r.bits == 24) return 1;  // three-byte rows hold colours, not indices
  r.colours = highest + 1;
  std::memcpy(palette, entries, 768);
  return 1;
}

bool read_stored_row(AlphaBmpReadState& r) {
  if (r.packing == kPlainRows) return read_exactly(r.stream, r.plain.data(), r.plain.size());
  // Each coded row starts with its length in bytes. As a 16-bit value it cannot exceed the 65535
  // bytes set aside for `coded`.
  const int length = read_u16_le(r.stream);
  if (length < 0 || !read_exactly(r.stream, r.coded.data(), size_t(length))) return false;
  ByteStream source;
  byte_stream_over(&source, r.coded.data(), length);
  // A coded row that unpacks to too few bytes then ends in zeros and not in pixels of the row
  // before.
  std::memset(r.plain.data(), 0, r.plain.size());
  packbits_decode(&source, r.plain.data(), static_cast<int32_t>(r.plain.size()), 1, PackBitsSkip128);
  return true;
}

// One row spread to a byte a pixel (indices) or three (24 bits).
bool read_row(AlphaBmpReadState& r, uint8_t* row) {
  if (!read_stored_row(r)) return false;
  // At 8 and 24 bits the stored bytes are already in the delivered form. Smaller depths are spread
  // out: 10 pixels of 1 bit are 2 stored bytes and 10 delivered ones. Either way `row` needs space
  // for the file's full width.
  if (r.bits >= 8) {
    std::memcpy(row, r.plain.data(), r.plain.size());
  } else {
    unpack_pixels(r.plain.data(), row, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.bits));
  }
  // True colour bytes are not indices, and their colour count is negative, so they must not be
  // checked against it.
  if (r.bits < 24) legacy_io::drop_unknown_indices(row, r.width, r.colours);
  return true;
}

}  // namespace

int alphabmp_identify(const char* name) {
  OwnedStream in;
  uint8_t head[kSignatureBytes];
  return in.open(name, "rb") && read_exactly(in, head, sizeof head) && signature_matches(head) ? 1 : 0;
}

int alphabmp_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<AlphaBmpReadState>();
  AlphaBmpReadState& r = *state;
  uint8_t head[kSignatureBytes];
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_exactly(r.stream, head, sizeof head)) return read_error();
  // The two reads happen in the order written, so the width is taken first, as it is in the file.
  const int32_t width = read_u16_le(r.stream), height = read_u16_le(r.stream);
  r.bits = read_u16_le(r.stream);
  const int flags = read_u16_le(r.stream);
  r.packing = read_u16_le(r.stream);
  if (std::feof(r.stream) || width < 1 || height < 1) return read_error();
  uint8_t palette[768] = {};
  r.colours = default_palette(r.bits, palette);
  if (r.bits != 1 && r.bits != 4 && r.bits != 8 && r.bits != 24) {
    return set_error_fmt("Unsupported Number of bits per pixel: %d (must be 1, 4, 8, or 24)\n", r.bits);
  }
  if (r.packing != kPlainRows && r.packing != kPackBitsRows) {
    return set_error_fmt("Unsupported packing type: %d (must be 0 or 1)\n", r.packing);
  }
  // The fields read so far end at byte 20. The seek passes the 60 comment bytes and lands where
  // the palette, or the first row, begins.
  if (fseeko(r.stream, kHeaderBytes, SEEK_SET) != 0) return read_error();
  if (flags & kHlsPalette) return set_error("HLS Palettes are not supported\n");
  // read_palette looks at `r.bits`, so the depth must be known by now. It has set its own error
  // when it fails.
  if ((flags & kPaletteFollows) && !read_palette(r.stream, r, palette)) return 0;
  if (std::feof(r.stream) || std::ferror(r.stream)) return read_error();
  r.width = width;
  // Rows are rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit, 5 at 4 bits and 30 at 24.
  r.plain.resize(size_t(row_bytes(width, r.bits)));
  if (r.packing == kPackBitsRows) r.coded.resize(size_t(kMostCodedRow));
  describe_input(args, width, height, r.colours, palette);
  reader.adopt(std::move(state));
  return 1;
}

int alphabmp_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  // `reader` may be empty when no file is open, so it is tested before its bits are read.
  const int32_t pixelBytes = reader && reader->bits == 24 ? 3 : 1;
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, pixelBytes, read_row);
}

void alphabmp_close_read(int) { reader.close(); }

const FormatModule alphabmpModule = {
    alphabmp_identify,   alphabmp_open_read,  alphabmp_read_rows,   alphabmp_close_read, alphabmp_set_output_type,
    alphabmp_open_write, alphabmp_write_rows, alphabmp_close_write, 0,
};
