// Macintosh PICT writer: a version 2 picture holding one pixel map, PackBits
// rows of 1, 2, 4 or 8 bits with a colour table, or of 32 bits in component
// planes; optionally behind a MacBinary header.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "macbinary.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "pict.h"
#include "stream_io.h"

// Writes one picture at a time, held in `writer` from pict_open_write to pict_close_write. Opening
// checks the size, fixes the layout and row size, and writes all headers with the picture size
// left at zero. Each row then goes through stage_row, which arranges its bytes, and put_row, which
// packs and stores them. Closing adds the end opcode and goes back to fill in the size. The output
// mode set here applies to the next open, and closing puts it back to 0.
int32_t pictOutputMode = 0;

namespace {

constexpr char kTypeCreator[] = "PICTZOV0";
constexpr char kSeed[] = "zov0";
constexpr int32_t kMaxSide = 32767;  // rectangles hold signed 16-bit values
constexpr int64_t kPointsPerInch = 72;
constexpr uint32_t kFixedOne = 0x10000;
constexpr int kBaseAddress = 0xFF;
constexpr int kVersionPalette = 0xFFFF;    // header version -1
constexpr int kVersionExtended = 0xFFFE;   // header version -2
constexpr int kReservedWord = 0xFFFF;

// Where the picture lies in points, and the resolution that maps pixels to
// them.
struct Layout {
  int32_t bottom = 0, right = 0;    // frame and destination
  uint32_t xFixed = 0, yFixed = 0;  // resolution, 16.16
};

// `row` holds a row as staged and `packed` its PackBits form; both are sized at open and reused
// for each row.
struct PictWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t bits = 1;
  int32_t colours = 0;
  // In true colour this counts four bytes a pixel, even when only three planes are stored.
  int32_t rowBytes = 0;
  bool trueColour = false;
  bool alpha = false;
  bool macBinary = false;
  Layout layout;
  // Kept after it is written at open, because macbinary_finish_output needs it again at close.
  std::array<uint8_t, kMacBinaryHeaderSize> macBinaryHeader{};
  std::vector<uint8_t> row, packed;
};

ModuleState<PictWriteState> writer;

int write_error() { return set_io_error(kPictFormat, IoWriteError); }

// Finds the bits needed for the highest index, then rounds up to a depth the format has: 5 colours
// need 3 bits for index 4 and get 4, 17 need 5 and get 8. Zero or fewer colours means true colour.
int32_t bits_for(int32_t colours) {
  if (colours <= 0) return 32;
  int32_t bits = 1;
  while (((colours - 1) >> bits) != 0) ++bits;
  return bits <= 2 ? bits : bits <= 4 ? 4 : 8;
}

// 72 dpi becomes 72 * 65536 = 0x480000. make_layout keeps values at or below 32767, so the result
// fits 32 bits.
uint32_t to_fixed(double value) { return static_cast<uint32_t>(std::lround(value * kFixedOne)); }

// Positive resolutions put the picture down at its size in points, rounded
// the same way for the frame and the destination so that readers find the
// pixel size again.  An aspect-only pair keeps the pixels and tells the
// aspect through the resolution; a size that points cannot hold keeps the
// pixels at 72 dpi.
Layout make_layout(int32_t width, int32_t height, int32_t xres, int32_t yres) {
  Layout l;
  int64_t bottom = height, right = width;
  double xDpi = 72, yDpi = 72;
  if (xres > 0 && yres > 0) {
    // Adding half the divisor rounds to nearest: 600 pixels at 300 dpi give (43200 + 150) / 300 =
    // 144 points.
    bottom = (int64_t{height} * kPointsPerInch + yres / 2) / yres;
    right = (int64_t{width} * kPointsPerInch + xres / 2) / xres;
    xDpi = xres;
    yDpi = yres;
  } else if (xres < 0 && yres < 0) {
    // Only the ratio counts here: -72 by -144 gives 72 by 144 dpi.
    yDpi = 72.0 * yres / xres;
  }
  // Checked after scaling, so a tiny image at high resolution that rounds to 0 points also falls
  // back to its pixel size.
  if (bottom < 1 || right < 1 || bottom > kMaxSide || right > kMaxSide || xDpi > kMaxSide || yDpi > kMaxSide) {
    bottom = height;
    right = width;
    xDpi = yDpi = 72;
  }
  l.bottom = static_cast<int32_t>(bottom);
  l.right = static_cast<int32_t>(right);
  l.xFixed = to_fixed(xDpi);
  l.yFixed = to_fixed(yDpi);
  return l;
}

void put_rect(FILE* out, int32_t top, int32_t left, int32_t bottom, int32_t right) {
  write_u16_be(top, out);
  write_u16_be(left, out);
  write_u16_be(bottom, out);
  write_u16_be(right, out);
}

void put_picture_header(const PictWriteState& w) {
  FILE* out = w.stream;
  const Layout& l = w.layout;
  for (int i = 0; i < kPictHeaderSize; ++i) std::putc(0, out);
  write_u16_be(0, out);  // picture size, set at close
  put_rect(out, 0, 0, l.bottom, l.right);
  write_u16_be(kPictVersionOp, out);
  write_u16_be(kPictVersion2, out);
  write_u16_be(kPictHeaderOp, out);
  // The version decides how the next 16 bytes read: resolution and a 16-bit rectangle, or the
  // bounds as four 16.16 numbers.
  write_u16_be(w.trueColour ? kVersionExtended : kVersionPalette, out);
  write_u16_be(kReservedWord, out);
  if (w.trueColour) {
    write_u32_be(static_cast<int>(l.xFixed), out);
    write_u32_be(static_cast<int>(l.yFixed), out);
    put_rect(out, 0, 0, l.bottom, l.right);
  } else {
    write_u32_be(0, out);
    write_u32_be(0, out);
    write_u32_be(static_cast<int>(static_cast<uint32_t>(l.right) * kFixedOne), out);
    write_u32_be(static_cast<int>(static_cast<uint32_t>(l.bottom) * kFixedOne), out);
  }
  write_u32_be(0, out);
  write_u16_be(kPictDefHilite, out);
  write_u16_be(kPictClipRegion, out);
  // The region's size in bytes: this word and the 8-byte rectangle after it.
  write_u16_be(10, out);
  put_rect(out, 0, 0, l.bottom, l.right);
}

void put_colour_table(const PictWriteState& w, const uint8_t* palette) {
  static const uint8_t kBlack[768] = {};
  if (palette == nullptr) palette = kBlack;
  FILE* out = w.stream;
  std::fwrite(kSeed, 1, 4, out);
  write_u16_be(0, out);  // flags
  // The format stores the last index, not the number of entries.
  write_u16_be(w.colours - 1, out);
  for (int32_t i = 0; i < w.colours; ++i) {
    write_u16_be(i, out);
    // Multiplying by 0x101 repeats the byte in both halves, so 255 becomes 65535 and full
    // intensity stays full.
    for (int c = 0; c < 3; ++c) write_u16_be(palette[3 * i + c] * 0x101, out);
  }
}

void put_pixmap_header(const PictWriteState& w, const uint8_t* palette) {
  FILE* out = w.stream;
  const Layout& l = w.layout;
  if (w.trueColour) {
    write_u16_be(kPictDirectBitsRect, out);
    write_u32_be(kBaseAddress, out);
  } else {
    // This test must agree with rows_unpacked, since the opcode tells the reader whether palette
    // rows are packed.
    write_u16_be(w.rowBytes >= kPictUnpackedBelow ? kPictPackBitsRect : kPictBitsRect, out);
  }
  // The flag shares the word with the row size, which is why pict_open_write refuses sizes above
  // kPictRowBytesMask.
  write_u16_be(w.rowBytes | kPictPixmapFlag, out);
  put_rect(out, 0, 0, w.height, w.width);
  write_u16_be(0, out);                     // version
  write_u16_be(w.trueColour ? 4 : 0, out);  // packing: component planes, or the default
  write_u32_be(0, out);                     // pack size
  write_u32_be(static_cast<int>(l.xFixed), out);
  write_u32_be(static_cast<int>(l.yFixed), out);
  write_u16_be(w.trueColour ? kPictDirectPixelType : 0, out);
  write_u16_be(w.bits, out);
  // The component count must match the planes stage_row hands over for packing: four with alpha,
  // otherwise three.
  write_u16_be(w.trueColour ? (w.alpha ? 4 : 3) : 1, out);
  write_u16_be(w.trueColour ? 8 : w.bits, out);
  write_u32_be(0, out);  // plane bytes
  if (w.trueColour) {
    std::fwrite(kSeed, 1, 4, out);
    write_u32_be(0, out);
  } else {
    write_u32_be(0, out);  // table handle
    write_u32_be(0, out);  // reserved
    put_colour_table(w, palette);
  }
  put_rect(out, 0, 0, w.height, w.width);
  put_rect(out, 0, 0, l.bottom, l.right);
  write_u16_be(0, out);  // source copy
}

// Rows shorter than 8 bytes are stored unpacked, whatever the packing type
// says; unpacked 32-bit pixels are alpha (or a pad byte), red, green, blue.
bool rows_unpacked(const PictWriteState& w) { return w.rowBytes < kPictUnpackedBelow; }

// The row as stored before packing: pixel values at the table's depth, or
// the alpha, red, green and blue planes.  Returns the bytes to pack.
int32_t stage_row(PictWriteState& w, const uint8_t* pixels, const uint8_t* alpha, int32_t width) {
  uint8_t* row = w.row.data();
  std::fill(w.row.begin(), w.row.begin() + w.rowBytes, 0);
  if (!w.trueColour) {
    const int32_t last = w.colours - 1;
    // Indices beyond the colour table are held to its last entry.
    for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(std::min<int32_t>(pixels[x], last));
    pack_pixels(row, row, static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.bits));
    return w.rowBytes;
  }
  if (rows_unpacked(w)) {
    for (int32_t x = 0; x < width; ++x) {
      // With an alpha channel promised in the header but no alpha rows given, pixels are written
      // opaque.
      row[4 * x] = w.alpha ? (alpha != nullptr ? alpha[x] : 255) : 0;
      std::memcpy(row + 4 * x + 1, pixels + 3 * x, 3);
    }
    return w.rowBytes;
  }
  const int32_t plane = w.width;
  if (w.alpha) {
    if (alpha != nullptr) {
      std::memcpy(row, alpha, static_cast<size_t>(width));
    } else {
      std::fill(row, row + plane, 255);
    }
    row += plane;
  }
  for (int c = 0; c < 3; ++c) pack_pixels(pixels + c, row + c * plane, static_cast<uint32_t>(width), 32);
  // Without alpha only three planes are packed: at 100 pixels, 300 of the 400 bytes.
  return w.alpha ? w.rowBytes : w.rowBytes / 4 * 3;
}

bool put_row(PictWriteState& w, int32_t length) {
  FILE* out = w.stream;
  if (rows_unpacked(w)) {
    return std::fwrite(w.row.data(), 1, static_cast<size_t>(w.rowBytes), out) == static_cast<size_t>(w.rowBytes);
  }
  const int n = packbits_encode(w.row.data(), w.packed.data(), length, 1);
  // The width of the count depends on the unpacked row size, not on the packed length, because
  // rowBytes is what a reader knows beforehand.
  if (w.rowBytes > kPictLongCountAbove) {
    write_u16_be(n, out);
  } else {
    std::putc(n, out);
  }
  return std::fwrite(w.packed.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
}

bool finish_picture(PictWriteState& w) {
  FILE* out = w.stream;
  const int64_t start = w.macBinary ? kMacBinaryHeaderSize : 0;
  // Version 2 opcodes are word-aligned, so odd-length row data gets a pad byte first.
  if (ftello(out) & 1) std::putc(0, out);
  write_u16_be(kPictEndOfPicture, out);
  const int64_t length = ftello(out);
  if (std::ferror(out) || length < 0 || fseeko(out, start + kPictHeaderSize, SEEK_SET) != 0) return false;
  // Counts from the size word itself, leaving out the zero preamble and any MacBinary header. Only
  // the low 16 bits fit: 70000 bytes are stored as 4464.
  write_u16_be(static_cast<int>((length - start - kPictHeaderSize) & 0xFFFF), out);
  if (fseeko(out, 0, SEEK_END) != 0 || std::ferror(out)) return false;
  return !w.macBinary || macbinary_finish_output(out, w.macBinaryHeader.data());
}

}  // namespace

int pict_set_output_type(int32_t type, int32_t*) {
  if (type != 0 && type != 1) return set_error("unknown PICT output mode\n");
  pictOutputMode = type;
  return 1;
}

int pict_open_write(const OpenWriteArgs& args) {
  // Read before the close below, which resets pictOutputMode and would lose the MacBinary request.
  const bool macBinary = pictOutputMode == 1;
  if (writer) pict_close_write();
  const bool trueColour = args.colours <= 0;
  const int32_t bits = bits_for(args.colours);
  // Palette rows are rounded up to whole 16-bit words: 10 pixels of 4 bits take 55 / 16 * 2 = 6
  // bytes. The 64-bit arithmetic matters because the width is not checked until the next
  // statement.
  const int64_t rowBytes = trueColour ? int64_t{args.width} * 4 : (int64_t{args.width} * bits + 15) / 16 * 2;
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide ||
      rowBytes > kPictRowBytesMask || args.colours > 256) {
    return set_error("image too large for a PICT picture\n");
  }
  auto state = std::make_unique<PictWriteState>();
  PictWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.colours = args.colours;
  w.bits = bits;
  w.trueColour = trueColour;
  w.rowBytes = static_cast<int32_t>(rowBytes);
  w.alpha = trueColour && args.alphaOption != 0;
  w.macBinary = macBinary;
  w.layout = make_layout(args.width, args.height, args.xres, args.yres);
  // stage_row first puts one byte a pixel here, so a 100-pixel row of 1 bit needs 100 bytes
  // although only 14 are stored.
  w.row.resize(static_cast<size_t>(std::max<int64_t>(rowBytes, args.width)));
  w.packed.resize(static_cast<size_t>(packbits_worst_case(rowBytes)));
  if (w.macBinary) macbinary_make_header(w.macBinaryHeader.data(), args.name, kTypeCreator);

  if (!w.stream.open_output(args.name, "wb")) {
    pictOutputMode = 0;
    return write_error();
  }
  if (w.macBinary) std::fwrite(w.macBinaryHeader.data(), 1, w.macBinaryHeader.size(), w.stream);
  put_picture_header(w);
  put_pixmap_header(w, args.palette);
  if (std::ferror(w.stream)) return write_error();
  // The state is handed over only once the headers are out; a failed open leaves no picture for
  // pict_write_rows.
  writer.adopt(std::move(state));
  return 1;
}

// Rows are appended in the order of the calls; the row position is ignored. `stride` counts
// pixels, so it is scaled by the pixel size for colour but not for alpha.
int pict_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kPictFormat, IoWriteError)) return 0;
  PictWriteState& w = *writer;
  // A wider row is cut to the picture's width, which keeps stage_row within its buffer.
  const int32_t used = std::clamp(width, 0, w.width);
  const int32_t bytesPerPixel = w.trueColour ? 3 : 1;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    const int32_t length = stage_row(w, rows + int64_t{k} * stride * bytesPerPixel, alphaRow, used);
    if (!put_row(w, length)) return write_error();
  }
  return 1;
}

int pict_close_write() {
  pictOutputMode = 0;
  // Taking the state out first leaves `writer` empty however the rest goes. Closing with nothing
  // open counts as success.
  const std::unique_ptr<PictWriteState> state = writer.take();
  if (!state) return 1;
  PictWriteState& w = *state;
  const bool ok = finish_picture(w);
  if (!ok) write_error();
  return w.stream.close_output(kPictFormat, ok);
}
