// OS/2 bitmap writer: OS/2 2.x bitmaps (36-byte info header, plain or
// run-length coded), OS/2 1.x bitmaps (12-byte header) and an icon-style
// file.
#include <memory>

#include "bmp.h"
#include "module_state.h"
#include "os2bmp.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Writes OS/2 bitmaps in four output types on top of the shared bitmap row writer. Opening creates
// the file, settles the type and palette length, and writes headers and palette in file order;
// rows then go through the shared band writer, with the run-length coder below when that type is
// in force. Size fields start as 0 because they are known only at close. The type is copied into
// the state at open, so changing the setting later does not affect a file in progress.
constexpr int kFormat = FormatOs2Bmp;

enum Os2BmpOutputType : int32_t {
  Os2Plain = 0,
  Os2RunLength = 1,
  Os2Version1 = 2,
  Os2Icon = 10,
};

constexpr int32_t kMaxVersion1Side = 0xFFFF;  // 16-bit sides

int32_t outputType = Os2Plain;

struct Os2BmpWriteState {
  int32_t type = Os2Plain;
  int32_t colours = 0;
  int32_t paletteEntries = 0;  // entries written: a 1.x palette is always full
  BmpRowWriter rows;
};

ModuleState<Os2BmpWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// ---- The OS/2 run-length coder ----------------------------------------------------

struct Os2Codes {
  uint8_t* out;
  int32_t pixelsPerItem;
  int written = 0;

  void put(int32_t value) { out[written++] = static_cast<uint8_t>(value); }
  // An absolute packet is 0, a pixel count and the items, padded to an even length. Counts 0 to 2
  // after the 0 byte are reserved in bitmap run-length coding for end of line, end of bitmap and
  // delta, so one or two items go out as runs of one item each instead.
  void literals(const uint8_t* items, int32_t count) {
    if (count > 2) {
      put(0);
      put(count * pixelsPerItem);
      for (int32_t i = 0; i < count; ++i) put(items[i]);
      if (count & 1) put(0);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      put(pixelsPerItem);
      put(items[i]);
    }
  }
};

int os2_coder(const uint8_t* items, uint8_t* codes, int32_t count, int32_t pixelsPerItem) {
  // The limits keep each count within a byte: at one pixel an item a run reaches 254, and at two
  // pixels an item it reaches 127 * 2 = 254.
  return os2bmp_rle_encode(items, codes, count, pixelsPerItem == 1 ? 253 : 126, pixelsPerItem);
}

// ---- Headers ----------------------------------------------------------------------

void write_file_header(const Os2BmpWriteState& w) {
  FILE* out = w.rows.stream;
  const int32_t entryBytes = w.type == Os2Version1 ? 3 : 4;
  const int32_t header = w.type == Os2Version1 ? kBmpCoreHeaderSize : kBmpOs2HeaderSize;
  std::fputs("BM", out);
  write_u32_le(0, out);  // file size, patched at close
  write_u16_le(0, out);
  write_u16_le(0, out);
  // Offset of the pixels from the start of the file. A 1.x bitmap of 8 bits gives 14 + 12 + 3 *
  // 256 = 794.
  write_u32_le(kBmpFileHeaderSize + header + entryBytes * w.paletteEntries, out);
}

void write_info_header(const Os2BmpWriteState& w, const OpenWriteArgs& args) {
  FILE* out = w.rows.stream;
  const int32_t bits = w.rows.bits;
  if (w.type == Os2Version1) {
    write_u32_le(kBmpCoreHeaderSize, out);
    write_u16_le(w.rows.width, out);
    write_u16_le(w.rows.height, out);
    write_u16_le(1, out);
    write_u16_le(bits, out);
    return;
  }
  uint32_t compression = BmpUncompressed;
  if (w.type == Os2RunLength) compression = bits == 4 ? BmpRle4 : BmpRle8;
  const bool aspectOnly = args.xres < 0;
  // A colour count of 0 stands for every entry the bits can index, so a full palette and true
  // colour are both written as 0.
  const bool fullPalette = bits > 23 || w.colours == (1 << bits);
  write_u32_le(kBmpOs2HeaderSize, out);
  write_u32_le(w.rows.width, out);
  // The icon layout states twice the image height, as its bitmap counts the colour rows and the
  // mask rows together.
  write_u32_le(w.type == Os2Icon ? 2 * w.rows.height : w.rows.height, out);
  write_u16_le(1, out);
  write_u16_le(bits, out);
  write_u32_le(static_cast<int>(compression), out);
  write_u32_le(0, out);  // image size, patched at close
  write_u32_le(aspectOnly ? 0 : bmp_pels_per_metre_of(args.xres), out);
  write_u32_le(aspectOnly ? 0 : bmp_pels_per_metre_of(args.yres), out);
  write_u32_le(fullPalette ? 0 : w.colours, out);
}

void write_palette(const Os2BmpWriteState& w, const uint8_t* palette) {
  const int32_t entryBytes = w.type == Os2Version1 ? 3 : 4;
  bmp_write_palette(w.rows.stream, palette, w.colours, entryBytes);
  static const uint8_t kUnused[4] = {0, 0, 0, 0};
  // Only 1.x palettes are longer than the image's colours, hence 3 bytes an entry. Five colours at
  // 4 bits leave 11 black entries to add.
  for (int32_t i = w.colours; i < w.paletteEntries; ++i) std::fwrite(kUnused, 1, 3, w.rows.stream);
}

}  // namespace

// Alternates between a stretch of differing items and a run of equal ones. With one pixel an item,
// 1 2 3 4 4 becomes 0 3 1 2 3 0 for the stretch and 2 4 for the run. The output is not
// bounds-checked, but it takes at most two bytes an item, so `codes` needs room for 2 * `count`.
// No end-of-line code is written here.
int os2bmp_rle_encode(const uint8_t* items, uint8_t* codes, int32_t count, int32_t limit,
                      int32_t pixelsPerItem) {
  Os2Codes out{codes, pixelsPerItem};
  int32_t j = 0;
  while (j < count) {
    // Items that differ from their successor, at most `limit` of them.
    const int32_t d = j;
    while (j + 1 < count && j - d < limit && items[j] != items[j + 1]) ++j;
    // At the end of the row the last item has no successor to differ from and joins the stretch,
    // unless the stretch is already at its limit. When a run stopped the scan, item `j` is left
    // for that run.
    const int32_t e = j + 1 == count && j - d < limit ? count : j;
    out.literals(items + d, e - d);
    j = e;
    // Then a run of equal items.
    const int32_t runStart = j;
    while (j + 1 < count && j - runStart < limit && items[j] == items[j + 1]) ++j;
    if (j > runStart) {
      out.put((j - runStart + 1) * pixelsPerItem);
      out.put(items[runStart]);
      ++j;
    }
    // Picks up a single last item, left over after a run or after a stretch that hit the limit.
    if (j + 1 == count) {
      out.put(pixelsPerItem);
      out.put(items[j]);
      break;
    }
  }
  return out.written;
}

int os2bmp_set_output_type(int32_t type, int32_t*) {
  outputType = type;
  return 1;
}

int os2bmp_open_write(const OpenWriteArgs& args) {
  os2bmp_close_write();
  auto state = std::make_unique<Os2BmpWriteState>();
  Os2BmpWriteState& w = *state;
  w.type = outputType;
  if (w.type != Os2Plain && w.type != Os2RunLength && w.type != Os2Version1 && w.type != Os2Icon) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  BmpRowWriter& rows = w.rows;
  rows.format = kFormat;
  w.colours = bmp_create_output(rows, args);
  if (w.colours < 0) return 0;
  // Run-length coding exists here only for 4 and 8 bits. The type changes before any header is
  // written, so that headers, coder and closing agree.
  if (w.type == Os2RunLength && rows.bits != 4 && rows.bits != 8) w.type = Os2Plain;
  if (w.type == Os2Icon && !bmp_icon_layout_fits(w.colours, rows.width, rows.height)) {
    return set_error_msg(MsgIconLimits);
  }
  // The 1.x header stores the sides in 16 bits, and larger ones would lose their high bits.
  if (w.type == Os2Version1 && (rows.width > kMaxVersion1Side || rows.height > kMaxVersion1Side)) {
    return set_error("OS/2 1.x bitmaps are at most 65535 pixels wide and high.\n");
  }
  // A 12-byte header has no colour count: its readers expect every entry
  // the bits can index.
  w.paletteEntries = w.type == Os2Version1 && rows.bits < 24 ? 1 << rows.bits : w.colours;

  FILE* out = rows.stream;
  if (w.type == Os2Icon) {
    bmp_write_icon_directory(out, rows.width, rows.height, w.colours);
  } else {
    write_file_header(w);
  }
  write_info_header(w, args);
  write_palette(w, args.palette);
  if (std::ferror(out)) return fail_write();
  if (w.type == Os2RunLength) rows.coder = os2_coder;
  bmp_prepare_row_writer(rows);
  writer.adopt(std::move(state));
  return 1;
}

int os2bmp_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                      int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return bmp_write_band(writer->rows, rows, width, count, stride);
}

int os2bmp_close_write() {
  const std::unique_ptr<Os2BmpWriteState> w = writer.take();
  if (!w) return 1;
  BmpClosing closing;
  closing.iconLayout = w->type == Os2Icon;
  closing.runLength = w->type == Os2RunLength;
  // A 12-byte header has no image size field to patch.
  closing.patchImageSize = w->type != Os2Version1;
  closing.infoHeaderSize = kBmpOs2HeaderSize;
  closing.colours = w->colours;
  return bmp_close_output(w->rows, closing);
}
