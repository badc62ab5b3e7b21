// The screen previews of the Encapsulated PostScript writer: a grey bitmap
// of the picture's size, as hexadecimal comment lines (EPSI) or as an
// uncompressed TIFF behind the DOS binary header.
#include <algorithm>

#include "eps_writer.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace eps {

namespace {

constexpr uint8_t kDosBinaryMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr int kTiffShort = 3;
constexpr int kTiffLong = 4;
constexpr int32_t kTiffShortMax = 65535;
// A strip aims at 65536 bits, or 8 KiB of samples; strip_layout turns this into a number of whole
// rows.
constexpr int64_t kStripBits = 65536;

int64_t preview_row_bytes(const WriterState& s) { return (int64_t(s.width) * s.previewBits + 7) / 8; }

struct StripLayout {
  int64_t rowBytes = 0;
  int64_t rowsPerStrip = 1;
  int64_t strips = 1;
};

StripLayout strip_layout(const WriterState& s) {
  StripLayout l;
  l.rowBytes = preview_row_bytes(s);
  // Rows of 1000 pixels at 8 bits give 65536 / 8007 = 8 rows a strip, and a height of 600 then
  // makes 75 strips. A row wider than the target divides to 0 and is raised to 1. The height must
  // be at least 1, or the clamp's bounds cross.
  l.rowsPerStrip = std::clamp<int64_t>(kStripBits / (int64_t(s.width) * s.previewBits + 7), 1, s.height);
  l.strips = (s.height + l.rowsPerStrip - 1) / l.rowsPerStrip;
  return l;
}

// Grey, 0 for black.
uint8_t preview_sample(const WriterState& s, const uint8_t* pixel) {
  switch (s.mode) {
    // The weights add up to 256, so white (255, 255, 255) comes out as exactly 255 and nothing
    // overflows the byte.
    case ModeRgb: return static_cast<uint8_t>((77 * pixel[0] + 151 * pixel[1] + 28 * pixel[2]) / 256);
    case ModeCmyk: {
      const int k = pixel[3];
      // Ink and black together can pass 255: cyan 200 with black 100 would give -45, which is held
      // at 0.
      const int r = std::max(0, 255 - pixel[0] - k);
      const int g = std::max(0, 255 - pixel[1] - k);
      const int b = std::max(0, 255 - pixel[2] - k);
      return static_cast<uint8_t>((77 * r + 151 * g + 28 * b) / 256);
    }
    default: return s.greyMap[*pixel];
  }
}

// EPSI samples count ink: 0 is white.
void make_preview_row(WriterState& s, const uint8_t* row, bool ink) {
  const int step = s.bytesPerPixel();
  const uint8_t white = static_cast<uint8_t>((1u << s.previewBits) - 1);
  // Samples are laid down one to a byte before packing, so the buffer needs `width` bytes even
  // where the finished row is shorter.
  uint8_t* out = s.preview.data();
  for (int32_t x = 0; x < s.width; ++x) {
    const uint8_t grey = preview_sample(s, row + int64_t(x) * step);
    out[x] = ink ? static_cast<uint8_t>(white - grey) : grey;
  }
  if (s.previewBits < 8)
    pack_pixels(out, out, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.previewBits));
}

// A SHORT value is also written as 32 bits: in little-endian order its two bytes come first, which
// is where TIFF expects a short value in the four-byte field.
void put_entry(FILE* out, int tag, int type, int64_t count, int64_t value) {
  write_u16_le(tag, out);
  write_u16_le(type, out);
  write_u32_le(static_cast<int>(count), out);
  write_u32_le(static_cast<int>(value), out);
}

// Width, height and rows per strip are SHORTs while they fit.
void put_size_entry(FILE* out, int tag, int64_t value) {
  put_entry(out, tag, value > kTiffShortMax ? kTiffLong : kTiffShort, 1, value);
}

}  // namespace

int64_t epsi_line_count(const WriterState& s) {
  const int64_t perLine = s.previewPixelsPerLine;
  // Rounding up comes before the multiplication because each image row starts a new line: 100
  // pixels at 39 a line take 3 lines per row, not 2.57 averaged over the picture.
  return (s.width + perLine - 1) / perLine * s.height;
}

// Must be the first thing written to the output, since patch_dos_header later seeks to absolute
// offsets in this header. TIFF offsets count from the "II" mark, not from the start of the file.
void write_tiff_preview_head(WriterState& s) {
  FILE* out = s.output;
  std::fwrite(kDosBinaryMagic, 1, sizeof kDosBinaryMagic, out);
  write_u32_le(0, out);  // PostScript offset, length: filled in at the close
  write_u32_le(0, out);
  write_u32_le(0, out);  // no metafile
  write_u32_le(0, out);
  write_u32_le(kDosHeaderBytes, out);
  write_u32_le(0, out);  // TIFF length: filled in at the close
  // The checksum field: 0xFFFF says that none is given, so the fields filled in later leave
  // nothing to recompute.
  write_u16_le(0xFFFF, out);

  const StripLayout l = strip_layout(s);
  // Two lists of four-byte numbers, offsets and then byte counts, lie between directory and
  // samples: 75 strips end them at 110 + 600 = 710.
  const int64_t listsEnd = kTiffDirectoryEnd + (l.strips > 1 ? 8 * l.strips : 0);
  std::fputs("II", out);
  write_u16_le(42, out);
  write_u32_le(8, out);
  // The entry count must match the put calls below, which keep the ascending tag order TIFF
  // requires. 8 + 2 + 8 * 12 + 4 bytes give kTiffDirectoryEnd.
  write_u16_le(8, out);
  put_size_entry(out, 256, s.width);
  put_size_entry(out, 257, s.height);
  put_entry(out, 258, kTiffShort, 1, s.previewBits);
  put_entry(out, 259, kTiffShort, 1, 1);  // uncompressed
  put_entry(out, 262, kTiffShort, 1, 1);  // black is zero
  // With several strips this value is the position of the offset list; with one strip it is the
  // offset of the samples themselves, which then start at the same place.
  put_entry(out, 273, kTiffLong, l.strips, kTiffDirectoryEnd);
  put_size_entry(out, 278, l.rowsPerStrip);
  put_entry(out, 279, kTiffLong, l.strips,
            l.strips > 1 ? kTiffDirectoryEnd + 4 * l.strips : l.rowBytes * s.height);
  write_u32_le(0, out);  // no further directory
  if (l.strips == 1) return;
  for (int64_t i = 0; i < l.strips; ++i)
    write_u32_le(static_cast<int>(listsEnd + i * l.rowsPerStrip * l.rowBytes), out);
  for (int64_t i = 0; i < l.strips; ++i) {
    // The last strip takes what remains: 601 rows in strips of 8 leave 1 row for strip 76.
    const int64_t rows = i + 1 < l.strips ? l.rowsPerStrip : s.height - i * l.rowsPerStrip;
    write_u32_le(static_cast<int>(rows * l.rowBytes), out);
  }
}

void write_preview_rows(WriterState& s, const uint8_t* pixels, int32_t count, int32_t stride) {
  const bool epsi = s.previewType == PreviewEpsi;
  const int64_t strideBytes = int64_t(stride) * s.bytesPerPixel();
  const int64_t bytes = preview_row_bytes(s);
  const int32_t lineBytes = (s.previewPixelsPerLine * s.previewBits + 7) / 8;
  // A pending state stops the loop, even one set before the call, in which case no row is written.
  for (int32_t r = 0; r < count && !pendingState; ++r) {
    make_preview_row(s, pixels + r * strideBytes, epsi);
    if (epsi) {
      write_hex_lines(s.output, s.preview.data(), bytes, lineBytes, "%", s.lineEnd);
    } else if (std::fwrite(s.preview.data(), 1, static_cast<size_t>(bytes), s.output) !=
               static_cast<size_t>(bytes)) {
      set_io_error(kFormat, IoWriteError);
    }
  }
}

// Call it with the stream at the end of the preview: that position becomes both the PostScript
// offset and the measure of the TIFF length. A head of 600740 gives a TIFF of 600710 bytes. On
// success the stream is left at the end, where the PostScript text belongs.
int patch_dos_header(WriterState& s, int64_t postScriptLength) {
  FILE* out = s.output;
  const int64_t head = std::fflush(out) == 0 ? ftello(out) : -1;
  bool ok = head >= kDosHeaderBytes && fseeko(out, kDosTiffLengthAt, SEEK_SET) == 0;
  if (ok) {
    write_u32_le(static_cast<int>(head - kDosHeaderBytes), out);
    ok = fseeko(out, kDosPostScriptOffsetAt, SEEK_SET) == 0;
  }
  if (ok) {
    write_u32_le(static_cast<int>(head), out);
    // Offset and length are adjacent fields, so the second write needs no seek of its own.
    write_u32_le(static_cast<int>(postScriptLength), out);
    ok = fseeko(out, 0, SEEK_END) == 0 && !std::ferror(out);
  }
  return ok ? 1 : set_io_error(kFormat, IoWriteError);
}

}  // namespace eps
