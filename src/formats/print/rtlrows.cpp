// HP RTL writer: rows into planes, packed to bits, coded and framed with
// their row commands, and the Group 3 blocks of the coded planes.
#include <algorithm>
#include <cstring>

#include "packbits.h"
#include "pending.h"
#include "rtl.h"
#include "stream_io.h"

namespace rtl {
namespace {

// Ink planes take black, cyan, magenta and yellow, the bits 8, 1, 2 and 4
// of a one-bit CMYK pixel.
constexpr int kInkBitOfPlane[kMostPlanes] = {3, 0, 1, 2};

// The EOL after the last row and the six of the return to control.
constexpr int kClosingEols = 7;

uint8_t plane_bit(const WriterState& w, int value, int plane) {
  if (w.planeCount == 1) return value & 1;
  if (has_ink_planes(w)) return (value >> kInkBitOfPlane[plane]) & 1;
  // Indexed planes: black (any pixel with black ink) is index 0, no ink 7.
  return (~std::min(value, 7) >> plane) & 1;
}

bool is_record_type(const WriterState& w) {
  return w.info->layout == InkPlanesApart && w.info->compression == Uncompressed;
}

// The bytes before the image in a row: white in indexed planes, no ink in
// ink planes and in a single plane.
uint8_t offset_fill(const WriterState& w) { return w.planeCount > 1 && !has_ink_planes(w) ? 0xFF : 0; }

// Plane `p` of one row (a blank row without pixels) into the row buffer.
void pack_plane(WriterState& w, const uint8_t* pixels, int p) {
  uint8_t* out = w.row.data();
  const uint8_t fill = offset_fill(w);
  const int32_t offsetBytes = w.leftOffset / 8;
  std::memset(out, fill, static_cast<size_t>(offsetBytes));
  out += offsetBytes;
  int held = w.leftOffset % 8;
  uint32_t bits = held > 0 ? fill >> (8 - held) : 0;
  const uint8_t* table = w.planeBits[p];
  const uint8_t blank = w.blankBits[p];
  for (int32_t x = 0; x < w.width; ++x) {
    bits = (bits << 1) | (pixels != nullptr ? table[pixels[x]] : blank);
    if (++held == 8) {
      *out++ = static_cast<uint8_t>(bits);
      bits = 0;
      held = 0;
    }
  }
  if (held > 0) *out = static_cast<uint8_t>(bits << (8 - held));
}

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Planes of a row go V, V, ... W; planes printed as passes end each row
// of their own.
char row_letter(const WriterState& w, int p) {
  return w.info->layout == InkPlanesApart || p + 1 == w.planeCount ? 'W' : 'V';
}

int send_plane(WriterState& w, Plane& plane, int p) {
  FILE* out = plane.stream;
  switch (w.info->compression) {
    case Uncompressed:
      if (is_record_type(w)) {
        if (fseeko(out, plane.position, SEEK_SET) != 0) return write_error();
        put_command(out, "*b%04dW", w.rowBytes);
      } else {
        put_command(out, "*b%d%c", w.rowBytes, row_letter(w, p));
      }
      std::fwrite(w.row.data(), 1, w.row.size(), out);
      break;
    case PackBits: {
      const int length = packbits_encode(w.row.data(), w.code.data(), w.rowBytes, 1);
      put_command(out, "*b%d%c", length, row_letter(w, p));
      std::fwrite(w.code.data(), 1, static_cast<size_t>(length), out);
      break;
    }
    case Group3:
      if (!fax_encode_rows(w.row.data(), w.rowBytes * 8, 1, w.rowBytes, out, nullptr, plane.encoder.get())) {
        return 0;
      }
      break;
  }
  if (std::ferror(out)) return write_error();
  if (is_record_type(w)) plane.position = ftello(out);
  return 1;
}

int write_plane_row(WriterState& w, const uint8_t* pixels) {
  for (int p = 0; p < w.planeCount; ++p) {
    pack_plane(w, pixels, p);
    if (!send_plane(w, w.planes[p], p)) return 0;
  }
  return 1;
}

// 24-bit rows are PackBits-coded whatever the type's compression.
int write_rgb_row(WriterState& w, const uint8_t* pixels) {
  uint8_t* row = w.row.data();
  FILE* out = w.output.get();
  if (pixels == nullptr) {
    std::memset(row, 0xFF, w.row.size());
  } else {
    const size_t left = static_cast<size_t>(w.leftOffset) * 3;
    std::memset(row, 0xFF, left);
    std::memcpy(row + left, pixels, static_cast<size_t>(w.width) * 3);
  }
  const int length = packbits_encode(row, w.code.data(), w.rowBytes, 1);
  put_command(out, "*b%dW", length);
  std::fwrite(w.code.data(), 1, static_cast<size_t>(length), out);
  return std::ferror(out) ? write_error() : 1;
}

int write_row(WriterState& w, const uint8_t* pixels) {
  return w.bitsPerPixel == 24 ? write_rgb_row(w, pixels) : write_plane_row(w, pixels);
}

}  // namespace

void prepare_plane_bits(WriterState& w) {
  for (int p = 0; p < w.planeCount; ++p) {
    for (int value = 0; value < 256; ++value) w.planeBits[p][value] = plane_bit(w, value ^ w.inversion, p);
    w.blankBits[p] = plane_bit(w, 0, p);
  }
}

int start_group3_block(const WriterState& w, Plane& plane, char letter) {
  FILE* out = plane.stream;
  put_command(out, "*b");
  plane.position = ftello(out);
  std::fprintf(out, "00000000%c", letter);
  const int32_t blockWidth = w.rowBytes * 8;
  std::putc(0, out);
  std::putc(0, out);
  write_u16_be(blockWidth, out);
  // The coder puts an EOL before every row: the first follows the header.
  plane.encoder.reset(new_fax_encoder(FaxEolEveryRow, blockWidth));
  return plane.encoder != nullptr ? 1 : 0;
}

int finish_group3_block(Plane& plane) {
  FILE* out = plane.stream;
  for (int i = 0; i < kClosingEols; ++i) {
    if (!fax_write_eol(out, nullptr, plane.encoder.get())) return 0;
  }
  if (!fax_flush_bits(out, nullptr, plane.encoder.get())) return 0;
  const int64_t end = ftello(out);
  const int64_t count = end - plane.position - kCountPlaceholderBytes;
  if (end < 0 || std::ferror(out)) return write_error();
  if (count > kMostBlockBytes) {
    return set_error_fmt("HP RTL Group 3 block of %d MB: its byte count holds at most 99999999.\n",
                         static_cast<int>(count >> 20));
  }
  if (fseeko(out, plane.position, SEEK_SET) != 0) return write_error();
  std::fprintf(out, "%08lld", static_cast<long long>(count));
  if (fseeko(out, 0, SEEK_END) != 0 || std::ferror(out)) return write_error();
  return 1;
}

int write_image_rows(WriterState& w, const uint8_t* rows, int32_t count, int32_t stride) {
  for (; w.topRowsLeft > 0; --w.topRowsLeft) {
    if (!write_row(w, nullptr)) return 0;
  }
  const int64_t pixelBytes = w.bitsPerPixel == 24 ? 3 : 1;
  for (int32_t i = 0; i < count; ++i) {
    if (!write_row(w, rows + int64_t{i} * stride * pixelBytes)) return 0;
  }
  return 1;
}

}  // namespace rtl
