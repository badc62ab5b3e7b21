// Windows bitmap and icon writer, and the row writing that the OS/2 writers
// share: stored rows, run-length rows, icon masks, palettes.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bmp.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Writes a bitmap or icon in three steps: open, bands of rows, close. Opening puts out headers
// whose sizes are still 0, then the palette, and hands the state to the module-wide writer last.
// Bands turn pixels into stored or run-length bytes, which put_bytes counts in dataBytes. Closing
// adds the mask or the end code and patches the sizes from that count, so image data must go
// through put_bytes and headers must not. The output type is read at opening, so it has to be set
// before.
constexpr int kFormat = FormatBmp;

enum BmpOutputType : int32_t {
  BmpPlain = 0,
  BmpRunLength = 1,
  BmpIcon = 10,
};

int32_t outputType = BmpPlain;

// ---- Stored rows ----------------------------------------------------------------

// A row of indices or red, green, blue pixels in its stored form.
void store_row(const BmpRowWriter& w, const uint8_t* pixels, uint8_t* out) {
  const size_t size = static_cast<size_t>(bmp_stored_row_bytes(w.width, w.bits));
  // Clears the padding that fills the row to a multiple of 4 bytes; the copies below stop at the
  // last pixel. At 24 bits a width of 5 has 15 bytes of pixels and 1 of padding.
  std::memset(out, 0, size);
  switch (w.bits) {
    case 1:
    case 4:  // indices are below the colour count, so they fit their bits
      pack_pixels(pixels, out, static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.bits));
      break;
    case 8:
      std::memcpy(out, pixels, static_cast<size_t>(w.width));
      break;
    default:
      // Bitmap files hold blue, green, red, so the outer two bytes trade places.
      for (int64_t x = 0; x < w.width; ++x) {
        out[3 * x] = pixels[3 * x + 2];
        out[3 * x + 1] = pixels[3 * x + 1];
        out[3 * x + 2] = pixels[3 * x];
      }
      break;
  }
}

bool put_bytes(BmpRowWriter& w, const uint8_t* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, w.stream) != count) return false;
  w.dataBytes += static_cast<int64_t>(count);
  return true;
}

// Items of a run-length row: the indices themselves at 8 bits, two pixels a
// byte at 4 bits (an odd last pixel leaves the low nibble 0).
int32_t run_items(const BmpRowWriter& w, const uint8_t* pixels, uint8_t* items) {
  if (w.bits == 8) {
    std::memcpy(items, pixels, static_cast<size_t>(w.width));
    return w.width;
  }
  pack_pixels(pixels, items, static_cast<uint32_t>(w.width), 4);
  return (w.width + 1) / 2;
}

// The transparency mask of an icon layout: every pixel opaque.
bool write_opaque_mask(BmpRowWriter& w) {
  // A mask bit of 0 means opaque. The division drops no pixels as long as the width is a multiple
  // of 8: 16 gives 2 bytes, padded to 4, and 64 gives 8.
  const std::vector<uint8_t> row(static_cast<size_t>((w.width / 8 + 3) / 4 * 4), 0);
  for (int32_t y = 0; y < w.height; ++y) {
    if (!put_bytes(w, row.data(), row.size())) return false;
  }
  return true;
}

bool write_run_row(BmpRowWriter& w, const uint8_t* pixels) {
  // The stored buffer holds the uncoded items here, since no stored row is built when a coder is
  // set.
  const int32_t items = run_items(w, pixels, w.stored.data());
  const int n = w.coder(w.stored.data(), w.codes.data(), items, w.bits == 8 ? 1 : 2);
  static const uint8_t kEndOfLine[2] = {0, 0};
  return put_bytes(w, w.codes.data(), static_cast<size_t>(n)) && put_bytes(w, kEndOfLine, 2);
}

// ---- The Windows run-length coder ------------------------------------------------

struct RunCodes {
  const uint8_t* items;
  uint8_t* out;
  // Counted in items, not pixels; times pixelsPerItem it must still fit the count byte.
  int32_t largest;
  int32_t pixelsPerItem;
  int written = 0;

  void put(int32_t value) { out[written++] = static_cast<uint8_t>(value); }

  void absolute(int32_t start, int32_t count) {
    // A count byte of 0 is the escape; the byte after it gives the number of pixels that follow
    // literally.
    put(0);
    put(count * pixelsPerItem);
    for (int32_t i = 0; i < count; ++i) put(items[start + i]);
    // Absolute blocks must end on a 16-bit boundary, so an odd number of item bytes gets a filler.
    if (count & 1) put(0);
  }
  void literals(int32_t start, int32_t count) {
    while (count > 0) {
      if (count > largest) {
        absolute(start, largest);
        start += largest;
        count -= largest;
      } else if (count <= 2) {
        for (int32_t i = 0; i < count; ++i) run(1, items[start + i]);
        count = 0;
      } else {
        absolute(start, count);
        count = 0;
      }
    }
  }
  void run(int32_t count, uint8_t value) {
    // Splits long runs: 600 items with a largest of 255 become 255, 255 and 90. The strict
    // comparison leaves at least 1 for the last pair, so no count of 0, the escape, is written for
    // a run of 1 or more.
    for (; count > largest; count -= largest) {
      put(largest * pixelsPerItem);
      put(value);
    }
    put(count * pixelsPerItem);
    put(value);
  }
};

int windows_coder(const uint8_t* items, uint8_t* codes, int32_t count, int32_t pixelsPerItem) {
  // At 4 bits an item is two pixels, so 127 items make 254, the largest even count that fits a
  // byte.
  return bmp_rle_encode(items, codes, count, pixelsPerItem == 1 ? 255 : 127, pixelsPerItem);
}

// ---- The Windows writer ------------------------------------------------------------

struct BmpWriteState {
  int32_t mode = BmpPlain;
  int32_t colours = 0;
  BmpRowWriter rows;
};

ModuleState<BmpWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

void write_file_header(FILE* out, int32_t dataOffset) {
  std::fputs("BM", out);
  write_u32_le(0, out);  // file size, patched at close
  write_u16_le(0, out);
  write_u16_le(0, out);
  write_u32_le(dataOffset, out);
}

uint32_t compression_of(const BmpWriteState& w) {
  if (w.mode != BmpRunLength) return BmpUncompressed;
  return w.rows.bits == 4 ? BmpRle4 : BmpRle8;
}

void write_info_header(const BmpWriteState& w, const OpenWriteArgs& args) {
  FILE* out = w.rows.stream;
  write_u32_le(kBmpInfoHeaderSize, out);
  write_u32_le(w.rows.width, out);
  // An icon's header height covers the colour rows and the mask rows after them.
  write_u32_le(w.mode == BmpIcon ? 2 * w.rows.height : w.rows.height, out);
  write_u16_le(1, out);
  write_u16_le(w.rows.bits, out);
  write_u32_le(static_cast<int>(compression_of(w)), out);
  write_u32_le(0, out);  // image size, patched at close
  // A negative xres carries only a pixel aspect ratio, no real resolution, so both fields are
  // written as 0, the value for unknown.
  const bool aspectOnly = args.xres < 0;
  write_u32_le(aspectOnly ? 0 : bmp_pels_per_metre_of(args.xres), out);
  write_u32_le(aspectOnly ? 0 : bmp_pels_per_metre_of(args.yres), out);
  write_u32_le(w.rows.bits < 24 ? w.colours : 0, out);
  write_u32_le(0, out);
}

}  // namespace

// ---- Shared pieces ------------------------------------------------------------------

int32_t bmp_pels_per_metre_of(int32_t dpi) {
  if (dpi < 0) return 0;
  // Divides by 0.0254 metres per inch in whole numbers, with 127 added to round to nearest: 96 dpi
  // gives 960127 / 254 = 3780. The 64-bit product keeps large values from overflowing.
  return static_cast<int32_t>((int64_t{dpi} * 10000 + 127) / 254);
}

void bmp_write_palette(FILE* out, const uint8_t* palette, int32_t count, int32_t entryBytes) {
  for (int32_t i = 0; i < count; ++i) {
    // Entries are blue, green, red and a zero byte; an entryBytes of 3 leaves the zero out, and
    // more than 4 would read past the array.
    const uint8_t entry[4] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
    std::fwrite(entry, 1, static_cast<size_t>(entryBytes), out);
  }
}

int32_t bmp_bits_for_colours(int32_t colours) {
  // 0 stands for true colour. A single colour takes 4 bits, not 1, because only exactly 2 colours
  // select 1 bit.
  if (colours <= 0) return 24;
  if (colours == 2) return 1;
  return colours <= 16 ? 4 : 8;
}

// Returns the palette size, where 0 is a valid result meaning true colour, or -1 with the error
// set.
int32_t bmp_create_output(BmpRowWriter& w, const OpenWriteArgs& args) {
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    set_io_error(w.format, IoInternalError);
    return -1;
  }
  if (!w.stream.open_output(args.name, "wb")) {
    set_io_error(w.format, IoWriteError);
    return -1;
  }
  const int32_t colours = std::max(args.colours, 0);
  w.bits = bmp_bits_for_colours(colours);
  w.width = args.width;
  w.height = args.height;
  if (bmp_stored_row_bytes(w.width, w.bits) * w.height > kBmpMaxStoredBytes) {
    set_error("The image is too large for the 32-bit sizes of a bitmap file.\n");
    return -1;
  }
  return colours;
}

void bmp_prepare_row_writer(BmpRowWriter& w) {
  w.stored.assign(static_cast<size_t>(bmp_stored_row_bytes(w.width, w.bits)) + 4, 0);
  // Width, bits and coder must be set before this call. The Windows coder needs at most 2 bytes
  // per item: a run of one takes 2, and an absolute block of 3 takes 6 with its filler.
  if (w.coder != nullptr) w.codes.assign(2 * static_cast<size_t>(w.width) + 16, 0);
  w.dataBytes = 0;
  w.rowsWritten = 0;
}

int bmp_write_band(BmpRowWriter& w, const uint8_t* rows, int32_t width, int32_t count, int32_t stride) {
  // Rows wider than the image are accepted and their surplus pixels ignored. The 64-bit sum keeps
  // a huge count from wrapping past the height check.
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height) {
    return set_io_error(w.format, IoInternalError);
  }
  const int64_t pixelBytes = w.bits == 24 ? 3 : 1;
  const size_t size = static_cast<size_t>(bmp_stored_row_bytes(w.width, w.bits));
  for (int32_t k = 0; k < count; ++k) {
    // The stride counts pixels, not bytes, hence the factor of 3 at 24 bits.
    const uint8_t* pixels = rows + int64_t{k} * stride * pixelBytes;
    bool written;
    if (w.coder != nullptr) {
      written = write_run_row(w, pixels);
    } else {
      store_row(w, pixels, w.stored.data());
      written = put_bytes(w, w.stored.data(), size);
    }
    if (!written || std::ferror(w.stream)) return set_io_error(w.format, IoWriteError);
  }
  w.rowsWritten += count;
  return 1;
}

bool bmp_icon_layout_fits(int32_t colours, int32_t width, int32_t height) {
  const auto side = [](int32_t n) { return n == 16 || n == 32 || n == 64; };
  return colours >= 1 && colours <= 16 && side(width) && side(height);
}

void bmp_write_icon_directory(FILE* out, int32_t width, int32_t height, int32_t colours) {
  write_u16_le(0, out);
  write_u16_le(1, out);  // icon
  write_u16_le(1, out);  // one image
  std::putc(width, out);
  std::putc(height, out);
  // A count of 256 would be stored as 0.
  std::putc(colours & 0xFF, out);
  std::putc(0, out);
  write_u16_le(0, out);  // planes
  write_u16_le(0, out);  // bit count
  write_u32_le(0, out);  // data size, patched at close
  write_u32_le(kBmpIconDirectorySize, out);
}

namespace {

// False when the stream cannot go to `offset` or back to its end.
bool patch_u32(FILE* out, long offset, int64_t value) {
  if (std::fseek(out, offset, SEEK_SET) != 0) return false;
  write_u32_le(static_cast<int>(static_cast<uint32_t>(value)), out);
  // Returns to the end so that a later write cannot land in the header.
  return std::fseek(out, 0, SEEK_END) == 0;
}

}  // namespace

int bmp_rle_encode(const uint8_t* items, uint8_t* codes, int32_t count, int32_t largest,
                   int32_t pixelsPerItem) {
  if (count < 1) return 0;
  RunCodes out{items, codes, largest, pixelsPerItem};
  int32_t start = 0;  // first item not yet coded
  int32_t literals = 0;
  int32_t run = 1;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (items[i] == items[i + 1]) {
      ++run;
      continue;
    }
    // A run of 2 or 3 after literals joins them, since a separate pair would split the block and
    // cost another 2-byte lead. At 8 bits, 5 5 7 8 9 9 becomes the run 2 5, then the block 0 4 7 8
    // 9 9.
    if (run > 3 || (run > 1 && literals == 0)) {
      out.literals(start, literals);
      start += literals;
      literals = 0;
      out.run(run, items[i]);
      start += run;
    } else {
      literals += run;
    }
    run = 1;
  }
  // The negation of the test in the loop, applied to the last run, which no differing item
  // follows.
  if (run < 4 && (run < 2 || literals > 0)) {
    literals += run;
    run = 0;
  }
  out.literals(start, literals);
  if (run > 0) out.run(run, items[count - 1]);
  return out.written;
}

// ---- Operations ------------------------------------------------------------------------

int bmp_set_output_type(int32_t type, int32_t*) {
  // Any value is stored; bmp_open_write rejects unknown ones.
  outputType = type;
  return 1;
}

int bmp_open_write(const OpenWriteArgs& args) {
  bmp_close_write();
  auto state = std::make_unique<BmpWriteState>();
  BmpWriteState& w = *state;
  if (outputType != BmpPlain && outputType != BmpRunLength && outputType != BmpIcon) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  BmpRowWriter& rows = w.rows;
  rows.format = kFormat;
  w.colours = bmp_create_output(rows, args);
  if (w.colours < 0) return 0;
  w.mode = outputType;
  // Run-length coding exists only for 4 and 8 bits. Falling back before the headers are written
  // keeps the compression field, the coder and the closing step in agreement.
  if (w.mode == BmpRunLength && rows.bits != 4 && rows.bits != 8) w.mode = BmpPlain;
  if (w.mode == BmpIcon && !bmp_icon_layout_fits(w.colours, rows.width, rows.height)) {
    return set_error_msg(MsgIconLimits);
  }

  FILE* out = rows.stream;
  if (w.mode == BmpIcon) {
    bmp_write_icon_directory(out, rows.width, rows.height, w.colours);
  } else {
    // The headers take 14 and 40 bytes and each palette entry 4, so pixels start at 1078 with 256
    // colours and at 54 without a palette.
    write_file_header(out, kBmpFileHeaderSize + kBmpInfoHeaderSize + 4 * w.colours);
  }
  write_info_header(w, args);
  if (w.colours > 0) bmp_write_palette(out, args.palette, w.colours, 4);
  if (std::ferror(out)) return fail_write();
  if (w.mode == BmpRunLength) rows.coder = windows_coder;
  bmp_prepare_row_writer(rows);
  writer.adopt(std::move(state));
  return 1;
}

// The row position is ignored: rows land in the file as they arrive. A positive header height
// means bottom row first, so the caller must deliver them in that order.
int bmp_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return bmp_write_band(writer->rows, rows, width, count, stride);
}

int bmp_close_write() {
  const std::unique_ptr<BmpWriteState> w = writer.take();
  if (!w) return 1;
  BmpClosing closing;
  closing.iconLayout = w->mode == BmpIcon;
  closing.runLength = w->mode == BmpRunLength;
  closing.colours = w->colours;
  return bmp_close_output(w->rows, closing);
}

int bmp_close_output(BmpRowWriter& w, const BmpClosing& c) {
  FILE* out = w.stream;
  if (out == nullptr) return 1;
  bool written = true;
  // With an error already pending the file is only closed, and its size fields stay 0.
  if (pendingState == PendingNone) {
    // The mask and the end code come before any patching because dataBytes must include them.
    if (c.iconLayout) written = write_opaque_mask(w);
    static const uint8_t kEndOfBitmap[2] = {0, 1};
    if (written && c.runLength) written = put_bytes(w, kEndOfBitmap, 2);
    const long end = std::ftell(out);
    if (c.iconLayout) {
      // The entry size covers header, palette, pixels and mask. For 32 by 32 with 16 colours and a
      // 40-byte header that is 40 + 64 + 512 + 128 = 744.
      written = written && patch_u32(out, kBmpIconEntrySizeAt, w.dataBytes + 4 * c.colours + c.infoHeaderSize) &&
                patch_u32(out, kBmpIconDirectorySize + kBmpImageSizeAfterHeaderAt, w.dataBytes);
    } else {
      written = written && end >= 0 && patch_u32(out, kBmpFileSizeAt, end) &&
                (!c.patchImageSize || patch_u32(out, kBmpFileHeaderSize + kBmpImageSizeAfterHeaderAt, w.dataBytes));
    }
  }
  return w.stream.close_output(w.format, written);
}
