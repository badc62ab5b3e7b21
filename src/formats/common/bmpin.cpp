// Windows bitmap and icon reader, and the bitmap decoding that the OS/2
// readers share: info headers, palettes, stored rows and run-length codes.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bmp.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Opens Windows bitmaps and icons and decodes their pixels, one band of rows at a time.
// bmp_open_read takes the file header, info header, masks and palette in stream order, sets up a
// BmpRowReader and leaves the stream at the first stored row. bmp_read_rows then goes through
// bmp_read_band and decode_row, which picks plain or run-length decoding. The stream position and
// the row reader's counters carry over between calls, so rows can only be read forwards. The
// functions with external linkage work on a caller's BmpRowReader or header and do not touch the
// module's own `reader`, apart from the open, read and close operations.
constexpr int kFormat = FormatBmp;

// ---- Info headers and palettes ----------------------------------------------------

void skip_bytes(FILE* in, int64_t count) {
  // A successful fseek clears the end-of-file flag and can go past the end of a file, so a later
  // feof test speaks only for reads made after the skip.
  if (count > 0) std::fseek(in, static_cast<long>(count), SEEK_CUR);
}

uint32_t read_u32(FILE* in) { return static_cast<uint32_t>(read_u32_le(in)); }

// ---- Bit fields ----------------------------------------------------------------

struct BitField {
  int32_t shift = 0;
  uint32_t max = 0;  // the field's largest value
};

bool field_of(uint32_t mask, int32_t bits, BitField& field) {
  // Refusing a zero mask lets the shift loop below end and keeps `max` from being zero, which
  // field_level divides by. The test on `bits` avoids a shift by 32, which is undefined.
  if (mask == 0 || (bits < 32 && (mask >> bits) != 0)) return false;
  int32_t shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t value = mask >> shift;
  // A run of ones plus one shares no bit with itself. Mask 0x07E0 shifts by 5 to 0x3F, and 0x3F &
  // 0x40 is 0, so it passes; 0x05 & 0x06 is 4, so a mask with a gap fails.
  if ((value & (value + 1)) != 0 || value > 0xFFFF) return false;  // a contiguous run of at most 16 bits
  field.shift = shift;
  field.max = value;
  return true;
}

uint8_t field_level(uint32_t pixel, const BitField& field) {
  const uint32_t v = (pixel >> field.shift) & field.max;
  // Scales to 0..255 with rounding: 16 in a 5-bit field gives (16 * 255 + 15) / 31 = 132, and the
  // largest value gives exactly 255.
  return static_cast<uint8_t>((uint64_t{v} * 255 + field.max / 2) / field.max);
}

// ---- Stored rows ----------------------------------------------------------------

uint8_t index_in_palette(const BmpRowReader& r, uint32_t value) {
  return value < static_cast<uint32_t>(r.colours) ? static_cast<uint8_t>(value) : 0;
}

bool decode_bit_fields(BmpRowReader& r) {
  BitField fields[3];
  // The result can be ignored because bmp_prepare_row_reader has already refused masks that
  // field_of does not take.
  for (int c = 0; c < 3; ++c) field_of(r.masks[c], r.bits, fields[c]);
  const uint8_t* in = r.stored.data();
  uint8_t* out = r.row.data();
  for (int32_t x = 0; x < r.width; ++x) {
    uint32_t pixel;
    if (r.bits == 16) {
      pixel = in[2 * x] | (uint32_t{in[2 * x + 1]} << 8);
    } else {
      const uint8_t* p = in + 4 * static_cast<int64_t>(x);
      pixel = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    for (int c = 0; c < 3; ++c) out[3 * static_cast<int64_t>(x) + c] = field_level(pixel, fields[c]);
  }
  return true;
}

bool read_stored_row(BmpRowReader& r) {
  const size_t size = r.stored.size();
  const size_t got = std::fread(r.stored.data(), 1, size, r.stream);
  // A last row that lacks only its padding is whole.
  const size_t needed = static_cast<size_t>((int64_t{r.width} * r.bits + 7) / 8);
  // For 5 pixels at 4 bits, 3 bytes are needed although 4 are stored. A shortfall inside the
  // pixels is a read error.
  if (got < needed) return set_io_error(r.format, IoReadError) != 0;
  const uint8_t* in = r.stored.data();
  uint8_t* out = r.row.data();
  switch (r.bits) {
    case 1:
    case 4:
    case 8:
      unpack_pixels(in, out, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.bits));
      // unpack_pixels leaves one index per byte; each is then bounded, so a caller can look it up
      // without a range check of its own.
      for (int32_t x = 0; x < r.width; ++x) out[x] = index_in_palette(r, out[x]);
      return true;
    case 24:
      for (int64_t x = 0; x < r.width; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
      return true;
    // Only 16 and 32 bits get here, since check_header refuses other counts for Windows files.
    default:
      return decode_bit_fields(r);
  }
}

// ---- Run-length rows ---------------------------------------------------------------

struct RunRow {
  BmpRowReader& r;
  int64_t x = 0;  // next pixel of the row

  void put(uint32_t value) {
    // Pixels beyond the width are dropped but still move x on, so a run that covers the row's
    // padding is used up without writing outside the row.
    if (x >= 0 && x < r.width) r.row[static_cast<size_t>(x)] = index_in_palette(r, value);
    ++x;
  }
  // Pixel i of a run or packet: RLE4 takes the nibbles of a byte in turn.
  uint32_t pixel_of(uint8_t byte, int32_t i) const {
    if (r.bits == 8) return byte;
    // The high nibble comes first: a run of 3 with byte 0x4A gives 4, 10, 4.
    return (i & 1) ? byte & 0x0F : byte >> 4;
  }
};

bool run_failed(BmpRowReader& r) { return set_io_error(r.format, IoReadError) != 0; }

// Absolute mode: `count` pixels stored as bytes (RLE8) or nibbles (RLE4),
// padded to an even number of bytes.
bool read_absolute(RunRow& row, int32_t count) {
  FILE* in = row.r.stream;
  const int32_t bytes = row.r.bits == 8 ? count : (count + 1) / 2;
  int32_t byte = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (row.r.bits == 8 || (i & 1) == 0) {
      byte = std::getc(in);
      if (byte == EOF) return false;
    }
    row.put(row.pixel_of(static_cast<uint8_t>(byte), i));
  }
  // RLE4 with 5 pixels stores 3 bytes, so one more is taken here. Leaving it would make every
  // later code start one byte off.
  if ((bytes & 1) != 0 && std::getc(in) == EOF) return false;
  return true;
}

// One row of RLE8 or RLE4 codes.  An end-of-line code that comes before any
// pixel of a row belongs to the row before it (which ended by its pixel
// count) and is passed over.
bool decode_run_row(BmpRowReader& r) {
  // Pixels that no code covers stay at index 0. This also supplies the blank rows returned below
  // after the end of the bitmap and for a delta.
  std::memset(r.row.data(), 0, r.row.size());
  if (r.endOfBitmap) return true;
  if (r.rowsToSkip > 0) {
    --r.rowsToSkip;
    return true;
  }
  RunRow row{r};
  bool started = false;
  if (r.resumeColumn >= 0) {
    row.x = r.resumeColumn;
    r.resumeColumn = -1;
    // A row entered through a delta counts as started, so an end-of-line code ends it at once
    // instead of being passed over.
    started = true;
  }
  // With a width of 5 the limit is 8, so a separate run for the 3 padding pixels is taken with
  // this row and does not leak into the next.
  const int64_t limit = r.runRowsPadded && r.bits == 8 ? (int64_t{r.width} + 3) / 4 * 4 : r.width;
  FILE* in = r.stream;
  while (row.x < limit) {
    const int count = std::getc(in);
    const int value = std::getc(in);
    // Testing the second byte is enough: if the first read hit the end of the file, so does the
    // second.
    if (value == EOF) return run_failed(r);
    if (count > 0) {
      for (int32_t i = 0; i < count; ++i) row.put(row.pixel_of(static_cast<uint8_t>(value), i));
      started = true;
      continue;
    }
    // A zero count makes the second byte an escape: 0 to 2 are the codes below, and 3 to 255 give
    // the length of an absolute packet.
    switch (value) {
      case 0:  // end of line
        if (started) return true;
        continue;
      case 1:  // end of bitmap
        r.endOfBitmap = true;
        return true;
      case 2: {  // delta: move right and down
        const int dx = std::getc(in);
        const int dy = std::getc(in);
        if (dy == EOF) return run_failed(r);
        if (r.refuseDelta) return set_error("Delta not supported (yet)\n") != 0;
        started = true;
        if (dy == 0) {
          row.x += dx;
          continue;
        }
        // A delta of dx 2, dy 3 at x = 4 ends this row, leaves the next 2 rows blank and starts
        // the third at column 6.
        r.rowsToSkip = dy - 1;
        r.resumeColumn = static_cast<int32_t>(std::min<int64_t>(row.x + dx, r.width));
        return true;
      }
      default:
        if (!read_absolute(row, value)) return run_failed(r);
        started = true;
        break;
    }
  }
  return true;
}

bool decode_row(BmpRowReader& r) { return r.runLength ? decode_run_row(r) : read_stored_row(r); }

// ---- The Windows reader ---------------------------------------------------------

struct BmpReadState {
  // `rows` borrows this stream, so the two have to live and die together.
  OwnedStream stream;
  bool icon = false;
  uint32_t fileSize = 0;    // or an icon entry's data size
  uint32_t dataOffset = 0;  // 0: the pixels follow the palette
  BmpInfoHeader header;
  BmpRowReader rows;
};

// Holds at most one open bitmap, and only after bmp_open_read has succeeded in full.
ModuleState<BmpReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

bool is_windows_header_size(int32_t size) {
  return size == kBmpCoreHeaderSize || size == kBmpInfoHeaderSize || size == 52 || size == 56 ||
         size == 108 || size == 124;
}

// Sizes the reader takes: the Windows ones and the OS/2 2.x forms, which an
// icon-layout file may hold.
bool is_readable_header_size(int32_t size) {
  return is_windows_header_size(size) || size == kBmpOs2HeaderSize || size == kBmpOs2LongHeaderSize;
}

bool known_bits(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool known_compression(const BmpInfoHeader& h) {
  const bool wide = h.bits == 16 || h.bits == 32;
  if (h.compression == BmpUncompressed) return true;
  if (h.compression == BmpRle8 || h.compression == BmpRle4) return !wide;
  // The masks of a 64-byte header are not masks: that size is OS/2's.
  return h.compression == BmpBitFields && wide && h.size != kBmpOs2LongHeaderSize;
}

bool read_file_header(BmpReadState& s) {
  FILE* in = s.stream;
  // Two zero bytes mean an icon; any other pair is handled as a bitmap, whose letters bmp_identify
  // tests.
  const int b0 = std::getc(in);
  const int b1 = std::getc(in);
  if (b0 == EOF || b1 == EOF) return false;
  if (b0 == 0 && b1 == 0) {
    s.icon = true;
    skip_bytes(in, 2);
    const int count = read_u16_le(in);
    skip_bytes(in, 8);  // width, height, colour count, reserved, planes, bit count
    // Only the first directory entry is used, whatever the count says. Its offset leads straight
    // to an info header, as there is no bitmap file header inside an icon.
    s.fileSize = read_u32(in);
    const uint32_t offset = read_u32(in);
    if (count < 1 || std::feof(in) || std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0) return false;
    // Zero marks that the pixels follow the palette, so bmp_open_read does not seek again after
    // reading it.
    s.dataOffset = 0;
    return true;
  }
  s.fileSize = read_u32(in);
  skip_bytes(in, 4);
  s.dataOffset = read_u32(in);
  return !std::feof(in);
}

// The first test that fails sets the message, so callers return 0 without adding one. The size
// comes first because the other fields are not filled in for a size that is too small.
int check_header(const BmpInfoHeader& h) {
  if (!is_readable_header_size(h.size)) return set_error_msg_int(MsgBmpHeaderSize, h.size);
  if (h.planes != 1) return set_error_msg_int(MsgBmpPlanes, h.planes);
  if (!known_bits(h.bits)) return set_error_msg_int(MsgBmpBitCount, h.bits);
  if (!known_compression(h)) return set_error_msg_int(MsgBmpCompression, static_cast<int32_t>(h.compression));
  return 1;
}

// Palette entries: colours used, bounded by what the bit count can index,
// or all of them when it says 0.  A count one short of the full palette in
// a file with a data offset is taken to mean the full palette.
int32_t palette_entries(const BmpReadState& s) {
  const BmpInfoHeader& h = s.header;
  if (h.bits > 8) return 0;
  const uint32_t full = 1u << h.bits;
  if (h.coloursUsed == 0 || h.coloursUsed > full) return static_cast<int32_t>(full);
  // At 8 bits, 255 becomes 256. The data offset makes this harmless to the raster, because the
  // stream is moved there after the palette; without it the extra entry would eat into the pixels.
  if (h.coloursUsed + 1 == full && s.dataOffset != 0) return static_cast<int32_t>(full);
  return static_cast<int32_t>(h.coloursUsed);
}

// Has to run before the palette is read, since for a 40-byte header it consumes 12 bytes that lie
// between the two.
void set_masks(BmpReadState& s) {
  BmpInfoHeader& h = s.header;
  uint32_t* m = s.rows.masks;
  if (h.compression == BmpBitFields) {
    if (h.size == kBmpInfoHeaderSize) {  // the masks follow the header
      for (int c = 0; c < 3; ++c) h.masks[c] = read_u32(s.stream);
    }
    // Longer headers had their masks filled in by bmp_read_info_header. Where a header held none
    // they are 0, and bmp_prepare_row_reader refuses them.
    std::copy(h.masks, h.masks + 3, m);
  } else if (h.bits == 16) {
    m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F;
  } else {
    // Also set for 24 bits, where the decoder copies bytes and does not use masks.
    m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
  }
}

}  // namespace

// ---- Shared pieces ------------------------------------------------------------------

void bmp_read_info_header(FILE* in, BmpInfoHeader& h) {
  h = BmpInfoHeader{};
  h.size = read_u32_le(in);
  if (h.size == kBmpCoreHeaderSize) {
    h.width = read_u16_le(in);
    h.height = read_u16_le(in);
    h.planes = read_u16_le(in);
    h.bits = read_u16_le(in);
    return;
  }
  // A size of 0x80000000 or more reads as negative and is caught here as well.
  if (h.size < 16) return;
  h.width = read_u32_le(in);
  h.height = read_u32_le(in);
  h.planes = read_u16_le(in);
  h.bits = read_u16_le(in);
  // The size, both sides, planes and bit count: 4 + 4 + 4 + 2 + 2 bytes.
  int32_t consumed = 16;
  // The order is that of the file. The two null places are the resolutions, which are signed and
  // so are stored separately, told apart by their offset.
  uint32_t* fields[] = {&h.compression, &h.imageSize, nullptr, nullptr, &h.coloursUsed, &h.coloursImportant,
                        &h.masks[0], &h.masks[1], &h.masks[2]};
  for (uint32_t* field : fields) {
    // A 36-byte header stops after coloursUsed (16 + 5 * 4), a 40-byte one after coloursImportant.
    if (consumed + 4 > h.size) break;
    const uint32_t value = read_u32(in);
    if (field != nullptr) {
      *field = value;
    } else if (consumed == 24) {
      h.xPelsPerMetre = static_cast<int32_t>(value);
    } else {
      h.yPelsPerMetre = static_cast<int32_t>(value);
    }
    consumed += 4;
  }
  // For a 124-byte header, 52 bytes have been consumed and the other 72 are passed over.
  skip_bytes(in, int64_t{h.size} - consumed);
}

bool bmp_read_signature(FILE* in, char first, char second) {
  const int b0 = std::getc(in);
  const int b1 = std::getc(in);
  return b0 == first && b1 == second;
}

int32_t bmp_dpi_of(int32_t pelsPerMetre) {
  if (pelsPerMetre <= 0) return 0;
  // An inch is 0.0254 m: 2835 gives (720090 + 5000) / 10000 = 72. The product is formed in 64
  // bits, as large counts would overflow an int32_t.
  return static_cast<int32_t>((int64_t{pelsPerMetre} * 254 + 5000) / 10000);
}

// `entryBytes` must not exceed 4, the size of the local entry. A short read stops quietly and
// leaves the remaining colours as they were, so the caller has to check the stream.
void bmp_read_palette(FILE* in, int32_t count, int32_t entryBytes, uint8_t* palette) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t entry[4] = {};
    if (std::fread(entry, 1, static_cast<size_t>(entryBytes), in) != static_cast<size_t>(entryBytes)) return;
    if (palette == nullptr) continue;
    palette[3 * i] = entry[2];
    palette[3 * i + 1] = entry[1];
    palette[3 * i + 2] = entry[0];
  }
}

// Rounds up to whole 32-bit units: 33 pixels at 1 bit give 64 / 32 = 2 units, or 8 bytes.
int64_t bmp_stored_row_bytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// The height comes in 64 bits so that the lowest int32_t value can be negated without overflow.
bool bmp_take_sides(BmpRowReader& r, int32_t width, int64_t storedHeight) {
  r.topDown = storedHeight < 0;
  const int64_t height = storedHeight < 0 ? -storedHeight : storedHeight;
  if (width < 1 || width > kBmpMaxSide || height < 1 || height > kBmpMaxSide) return false;
  r.width = width;
  r.height = static_cast<int32_t>(height);
  return true;
}

void bmp_describe(const BmpRowReader& r, const BmpInfoHeader& h, OpenReadArgs& args) {
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = r.bits > 8 ? -24 : r.colours;
  if (args.xres != nullptr) *args.xres = bmp_dpi_of(h.xPelsPerMetre);
  if (args.yres != nullptr) *args.yres = bmp_dpi_of(h.yPelsPerMetre);
  if (args.gamma != nullptr) *args.gamma = 0;
  if (args.interlaced != nullptr) *args.interlaced = r.topDown ? 0 : 1;
}

// Needs the sides, bits and masks set beforehand, because the buffer sizes come from them.
// Resetting the counters makes the next row decoded count as the first.
int bmp_prepare_row_reader(BmpRowReader& r) {
  if (r.bits == 16 || r.bits == 32) {
    BitField field;
    for (uint32_t mask : r.masks) {
      if (!field_of(mask, r.bits, field)) return set_error_msg_int(MsgBmpCompression, BmpBitFields);
    }
  }
  const int64_t pixelBytes = r.bits > 8 ? 3 : 1;
  r.stored.assign(static_cast<size_t>(bmp_stored_row_bytes(r.width, r.bits)), 0);
  r.row.assign(static_cast<size_t>(r.width * pixelBytes), 0);
  r.rowsDelivered = 0;
  r.rowsToSkip = 0;
  r.resumeColumn = -1;
  r.endOfBitmap = false;
  return 1;
}

bool bmp_raster_fits(const BmpRowReader& r) {
  // The length of coded data cannot be told from the sides, so only decoding shows whether it is
  // complete.
  if (r.runLength) return true;
  struct stat info;
  if (fstat(fileno(r.stream), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const off_t at = ftello(r.stream);
  const int64_t lastRow = (int64_t{r.width} * r.bits + 7) / 8;
  // The last row may lack its padding, as in read_stored_row: 3 rows of 5 pixels at 4 bits need 2
  // * 4 + 3 = 11 bytes. The stream must already be at the first row.
  const int64_t needed = (int64_t{r.height} - 1) * bmp_stored_row_bytes(r.width, r.bits) + lastRow;
  return at >= 0 && info.st_size - at >= needed;
}

int bmp_read_band(BmpRowReader& r, uint8_t* rows, int32_t width, int32_t count, int32_t stride) {
  if (count < 0 || int64_t{r.rowsDelivered} + count > r.height) return set_io_error(r.format, IoReadError);
  const int64_t pixelBytes = r.bits > 8 ? 3 : 1;
  // Copies no more than either side holds. If the caller's rows are wider, the pixels to the right
  // keep their old contents.
  const size_t delivered = static_cast<size_t>(std::min(width, r.width) * pixelBytes);
  for (int32_t k = 0; k < count; ++k) {
    if (!decode_row(r)) return 0;
    std::memcpy(rows + int64_t{k} * stride * pixelBytes, r.row.data(), delivered);
  }
  const int32_t first = r.rowsDelivered;
  r.rowsDelivered += count;
  // With 10 rows read in bands of 4, a bottom-up file returns 6 and then 2, a top-down one 0 and
  // then 4. As 0 is also a valid row, only a pending message tells a failure.
  return r.topDown ? first : r.height - r.rowsDelivered;
}

// ---- Operations ------------------------------------------------------------------------

int bmp_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int b0 = std::getc(in);
  const int b1 = std::getc(in);
  bool yes = false;
  if (b0 == 'B' && b1 == 'M') {
    // Passes over the rest of the 14-byte file header to reach the info header's size, which tells
    // Windows bitmaps from OS/2 2.x ones that share the same letters.
    skip_bytes(in, 12);
    const int32_t size = read_u32_le(in);
    yes = !std::feof(in) && is_windows_header_size(size);
  } else if (b0 == 0 && b1 == 0 && read_u16_le(in) == 1) {
    skip_bytes(in, 2);
    const int width = std::getc(in);
    const int height = std::getc(in);
    // The sides are single bytes in the directory entry; 128 is accepted for the height alone.
    yes = (width == 16 || width == 32 || width == 64) &&
          (height == 16 || height == 32 || height == 64 || height == 128);
  }
  return yes;
}

int bmp_open_read(OpenReadArgs& args) {
  bmp_close_read(1);
  // The state is built aside and handed to `reader` only at the end, so every early return drops
  // it and leaves no half-open bitmap behind.
  auto state = std::make_unique<BmpReadState>();
  BmpReadState& s = *state;
  s.stream.open(args.name, "rb");
  if (s.stream == nullptr || !read_file_header(s)) return fail_read();
  bmp_read_info_header(s.stream, s.header);
  if (std::feof(s.stream)) return fail_read();
  if (!check_header(s.header)) return 0;
  // An icon's height counts its colour bitmap and its mask.
  const int64_t storedHeight = s.icon ? s.header.height / 2 : s.header.height;
  if (!bmp_take_sides(s.rows, s.header.width, storedHeight)) return fail_read();

  BmpRowReader& r = s.rows;
  r.stream = s.stream;
  r.format = kFormat;
  r.bits = s.header.bits;
  // The bit count, not the compression code, chooses between RLE8 and RLE4 decoding; at other
  // depths the rows are read as stored.
  r.runLength = s.header.compression != BmpUncompressed && (r.bits == 4 || r.bits == 8);
  r.runRowsPadded = true;
  r.colours = palette_entries(s);
  if (r.bits > 8) set_masks(s);
  if (!bmp_prepare_row_reader(r)) return 0;

  const int32_t entryBytes = s.header.size == kBmpCoreHeaderSize ? 3 : 4;
  bmp_read_palette(s.stream, r.colours, entryBytes, args.palette);
  // A true-colour file may still carry a colour table. Without a data offset it has to be stepped
  // over to reach the pixels, and the cap of 256 bounds that step.
  if (r.bits > 8 && s.dataOffset == 0) skip_bytes(s.stream, int64_t{4} * std::min(s.header.coloursUsed, 256u));
  if (std::ferror(s.stream) || std::feof(s.stream)) return fail_read();
  // Must come after the palette, which is read from where the header ended, and before
  // bmp_raster_fits, which measures from the current position.
  if (s.dataOffset != 0 && std::fseek(s.stream, static_cast<long>(s.dataOffset), SEEK_SET) != 0) return fail_read();
  if (!bmp_raster_fits(r)) return fail_read();
  bmp_describe(r, s.header, args);
  reader.adopt(std::move(state));
  return 1;
}

int bmp_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  // Refuses to read when no bitmap is open. The unnamed alpha argument is left untouched.
  if (!reader.require(kFormat, IoReadError)) return 0;
  return bmp_read_band(reader->rows, rows, width, count, stride);
}

void bmp_close_read(int) { reader.close(); }

const FormatModule bmpModule = {
    bmp_identify,   bmp_open_read,  bmp_read_rows,   bmp_close_read, bmp_set_output_type,
    bmp_open_write, bmp_write_rows, bmp_close_write, ReadPosition,
};
