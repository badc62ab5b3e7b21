// OS/2 icon writer: one icon in OS/2 2.x or OS/2 1.x form, optionally
// inside a one-element bitmap array.  Every header, both palettes and the
// whole mask are written at open; the rows are the colour bitmap's.
#include <memory>
#include <vector>

#include "bmp.h"
#include "module_state.h"
#include "os2bmp.h"
#include "os2icon.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Writes an icon as two parts, a mask and a colour bitmap, whose headers and palettes all come
// before any pixels. Opening therefore works out both pixel offsets in advance, writes the headers
// and the whole mask, and leaves the stream where the colour rows begin. Rows then go to the
// shared bitmap writer. As sizes and offsets are final from the start, closing has nothing to
// patch.
constexpr int kFormat = FormatOs2Icon;

enum Os2IconForm : int32_t {
  Os2IconVersion2 = 0,
  Os2IconVersion1 = 1,
};
// Type 10 is form 0 and type 11 is form 1, each inside an array.
constexpr int32_t kArrayTypes = 10;  // output types from 10 on add the array header
constexpr int32_t kLastOutputType = 11;
// Doubling 32767 gives 65534, which still fits the 16-bit field.
constexpr int32_t kMaxVersion1Side = 0x7FFF;  // the mask's 16-bit height is twice the icon's

int32_t outputType = 0;

struct Os2IconWriteState {
  bool array = false;
  int32_t form = Os2IconVersion2;
  int32_t colours = 0;
  int64_t maskRowBytes = 0;
  BmpRowWriter rows;
};

ModuleState<Os2IconWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

void write_array_header(FILE* out, int32_t form) {
  std::fputs("BA", out);
  const int32_t headerSize = form == Os2IconVersion2 ? kBmpOs2LongHeaderSize : kBmpCoreHeaderSize;
  // Counts the array header, the first part header and its info header: 14 + 14 + 64 = 92 for 2.x,
  // or 14 + 14 + 12 = 40 for 1.x.
  write_u32_le(kOs2ArrayHeaderSize + kOs2IconPartHeaderSize + headerSize, out);
  write_u32_le(0, out);  // no next icon
  write_u16_le(0, out);
  write_u16_le(0, out);
}

// Both parts are given the icon's own height here, not the doubled height of the mask, so their
// hot spots agree: 16, 16 for a 32 x 32 icon.
void write_part_header(FILE* out, int32_t headerSize, int32_t width, int32_t height, int64_t dataOffset) {
  std::fputs("CI", out);
  write_u32_le(kOs2IconPartHeaderSize + headerSize, out);
  write_u16_le(width / 2, out);  // hot spot in the middle
  write_u16_le(height / 2, out);
  write_u32_le(static_cast<int>(dataOffset), out);
}

void write_core_header(FILE* out, int32_t width, int32_t height, int32_t bits) {
  write_u32_le(kBmpCoreHeaderSize, out);
  write_u16_le(width, out);
  write_u16_le(height, out);
  write_u16_le(1, out);
  write_u16_le(bits, out);
}

struct LongHeader {
  int32_t width, height, bits;
  int64_t imageSize;
  int32_t coloursUsed, coloursImportant;
};

// Writes 64 bytes, the size announced in its first field; the pixel offsets depend on that length.
void write_long_header(FILE* out, const LongHeader& h) {
  write_u32_le(kBmpOs2LongHeaderSize, out);
  write_u32_le(h.width, out);
  write_u32_le(h.height, out);
  write_u16_le(1, out);
  write_u16_le(h.bits, out);
  write_u32_le(BmpUncompressed, out);
  write_u32_le(static_cast<int>(h.imageSize), out);
  write_u32_le(0, out);  // resolution
  write_u32_le(0, out);
  write_u32_le(h.coloursUsed, out);
  write_u32_le(h.coloursImportant, out);
  for (int i = 0; i < 4; ++i) write_u16_le(0, out);  // units, reserved, recording, rendering
  for (int i = 0; i < 4; ++i) write_u32_le(0, out);  // two sizes, colour encoding, identifier
}

const uint8_t kMaskPalette[6] = {0, 0, 0, 255, 255, 255};

void write_version1_parts(const Os2IconWriteState& w, const uint8_t* palette, int64_t arrayBytes) {
  FILE* out = w.rows.stream;
  const int32_t width = w.rows.width, height = w.rows.height;
  // The 58 bytes are two part headers (28), two core headers (24) and the two-entry mask palette
  // (6). Sixteen colours without an array put the mask at 48 + 58 = 106. A change to what is
  // written below must be matched here.
  const int64_t maskOffset = arrayBytes + 3 * w.colours + 58;
  const int64_t maskBytes = w.maskRowBytes * height * 2;
  write_part_header(out, kBmpCoreHeaderSize, width, height, maskOffset);
  write_core_header(out, width, 2 * height, 1);
  bmp_write_palette(out, kMaskPalette, 2, 3);
  // The colour pixels follow the mask, so their offset is the mask's plus its full size, both
  // halves included.
  write_part_header(out, kBmpCoreHeaderSize, width, height, maskOffset + maskBytes);
  write_core_header(out, width, height, w.rows.bits);
  bmp_write_palette(out, palette, w.colours, 3);
}

void write_version2_parts(const Os2IconWriteState& w, const uint8_t* palette, int64_t arrayBytes) {
  FILE* out = w.rows.stream;
  const int32_t width = w.rows.width, height = w.rows.height, bits = w.rows.bits;
  // The 164 bytes are two part headers (28), two long headers (128) and the mask palette (8).
  // Sixteen colours inside an array put the mask at 14 + 64 + 164 = 242.
  const int64_t maskOffset = arrayBytes + 4 * w.colours + 164;
  const int64_t maskBytes = w.maskRowBytes * height * 2;
  write_part_header(out, kBmpOs2LongHeaderSize, width, height, maskOffset);
  write_long_header(out, {width, 2 * height, 1, maskBytes, 2, 2});
  bmp_write_palette(out, kMaskPalette, 2, 4);
  write_part_header(out, kBmpOs2LongHeaderSize, width, height, maskOffset + maskBytes);
  const bool fullPalette = bits > 23 || w.colours == (1 << bits);
  // The colour count is 0 for a full palette, while the important count is filled in only for
  // images of at most two colours.
  write_long_header(out, {width, height, bits, height * bmp_stored_row_bytes(width, bits),
                          fullPalette ? 0 : w.colours, w.colours <= 2 ? w.colours : 0});
  bmp_write_palette(out, palette, w.colours, 4);
}

// The mask bitmap: the first half all zero bits, the second all set.
bool write_mask(const Os2IconWriteState& w) {
  FILE* out = w.rows.stream;
  for (uint8_t fill : {uint8_t{0}, uint8_t{255}}) {
    const std::vector<uint8_t> row(static_cast<size_t>(w.maskRowBytes), fill);
    for (int32_t y = 0; y < w.rows.height; ++y) {
      if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
    }
  }
  return true;
}

}  // namespace

int os2icon_set_output_type(int32_t type, int32_t*) {
  // Types 2 to 9 pass this range check but match no form, so opening refuses them.
  if (type < 0 || type > kLastOutputType) return set_io_error(kFormat, IoUnknownOutputType);
  outputType = type;
  return 1;
}

int os2icon_open_write(const OpenWriteArgs& args) {
  os2icon_close_write();
  auto state = std::make_unique<Os2IconWriteState>();
  Os2IconWriteState& w = *state;
  BmpRowWriter& rows = w.rows;
  rows.format = kFormat;
  w.colours = bmp_create_output(rows, args);
  if (w.colours < 0) return 0;
  w.array = outputType >= kArrayTypes;
  w.form = w.array ? outputType - kArrayTypes : outputType;
  // Without an array the type is the form itself; for example, type 5 stays 5 and fails here.
  if (w.form != Os2IconVersion2 && w.form != Os2IconVersion1) return set_io_error(kFormat, IoUnknownOutputType);
  if (w.form == Os2IconVersion1 && (rows.width > kMaxVersion1Side || rows.height > kMaxVersion1Side)) {
    return set_error("OS/2 1.x icons are at most 32767 pixels wide and high.\n");
  }
  w.maskRowBytes = bmp_stored_row_bytes(rows.width, 1);

  FILE* out = rows.stream;
  // Pixel offsets count from the start of the file, so an array header moves both of them by 14.
  const int64_t arrayBytes = w.array ? kOs2ArrayHeaderSize : 0;
  if (w.array) write_array_header(out, w.form);
  if (w.form == Os2IconVersion1) {
    write_version1_parts(w, args.palette, arrayBytes);
  } else {
    write_version2_parts(w, args.palette, arrayBytes);
  }
  // The stream's error flag stays set, so this one test also covers the header and palette writes
  // above, whose results are not looked at.
  if (!write_mask(w) || std::ferror(out)) return fail_write();
  bmp_prepare_row_writer(rows);
  writer.adopt(std::move(state));
  return 1;
}

int os2icon_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return bmp_write_band(writer->rows, rows, width, count, stride);
}

int os2icon_close_write() {
  // Taking the state out first means a second close finds nothing and returns 1; opening relies on
  // this when no file is in progress.
  const std::unique_ptr<Os2IconWriteState> w = writer.take();
  if (!w) return 1;
  return w->rows.stream.close_output(kFormat);
}
