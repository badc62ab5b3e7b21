// Alpha Microsystems BMP writer: the fewest bits that hold the colours, a
// palette unless the picture is black then white, rows plain or PackBits
// coded as the output type says.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "alphabmp.h"
#include "legacy_io.h"
#include "module_settings.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace alphabmp;

namespace {

// Opening settles the depth and packing, refuses rows that might be too long once coded, sizes the
// buffers and writes the header with any palette. Each row then goes through stored_row, which
// packs small depths into `packed`, and if asked through the PackBits coder into `coded`, before a
// single write to the stream. The buffers are reused from row to row, so the bytes stored_row
// returns hold only until the next row.
constexpr uint8_t kSignature[kSignatureBytes] = {0xFF, 0xFF, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0x03, 0x00};

struct AlphaBmpWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0, rowsWritten = 0;
  int bits = 24, packing = kPlainRows;
  std::vector<uint8_t> packed;  // one stored row of 1 or 4 bits a pixel
  std::vector<uint8_t> coded;   // one PackBits coded row
};

ModuleState<AlphaBmpWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Two colours give 1 bit, 3 to 16 give 4, more give 8; a count of 0 or below means true colour.
int bits_for(int32_t colours) {
  if (colours <= 0) return 24;
  if (colours > 16) return 8;
  return colours > 2 ? 4 : 1;
}

// Black then white is what a reader assumes of a 1-bit file without one.
bool needs_palette(int bits, const uint8_t* palette) {
  static const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  // The order matters: the palette pointer is read only for 1-bit pictures, so true colour needs
  // none.
  if (bits == 24) return false;
  return bits != 1 || std::memcmp(palette, kBlackWhite, sizeof kBlackWhite) != 0;
}

void write_header(const AlphaBmpWriteState& w, const OpenWriteArgs& args, bool palette) {
  FILE* out = w.stream;
  std::fwrite(kSignature, 1, sizeof kSignature, out);
  // These five words follow the 10 signature bytes, and with the 60 comment bytes they make up the
  // 80-byte header.
  for (int value : {args.width, args.height, w.bits, palette ? kPaletteFollows : 0, w.packing}) {
    write_u16_le(value, out);
  }
  // The field has a fixed size. The array starts as zeros and snprintf cuts a longer text, so 60
  // bytes are written whatever the version's length.
  char comment[kCommentBytes] = {};
  std::snprintf(comment, sizeof comment, "Converted by Image Korvane v%s", kProgramVersion);
  std::fwrite(comment, 1, sizeof comment, out);
  if (!palette) return;
  // The highest index is stored, not the count, so 16 colours are written as 15; read_palette adds
  // the one back.
  write_u16_le(args.colours - 1, out);
  legacy_io::write_rgb_palette(out, args.palette, args.colours);
}

// The stored bytes of one row of pixels.
const uint8_t* stored_row(AlphaBmpWriteState& w, const uint8_t* pixels) {
  // At 8 and 24 bits the caller's own bytes are already in stored form, so no copy is made.
  if (w.bits >= 8) return pixels;
  pack_pixels(pixels, w.packed.data(), static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.bits));
  return w.packed.data();
}

bool write_row(AlphaBmpWriteState& w, const uint8_t* pixels) {
  const uint8_t* bytes = stored_row(w, pixels);
  int32_t length = static_cast<int32_t>(row_bytes(w.width, w.bits));
  if (w.packing == kPackBitsRows) {
    // From here `length` is the coded size, used both for the prefix and for the write. The open
    // has made sure that it fits in 16 bits.
    length = packbits_encode(bytes, w.coded.data(), length, 1);
    bytes = w.coded.data();
    write_u16_le(length, w.stream);
  }
  return std::fwrite(bytes, 1, size_t(length), w.stream) == size_t(length);
}

}  // namespace

int alphabmp_open_write(const OpenWriteArgs& args) {
  // Any earlier output is closed first. The new state is adopted only after its header is written,
  // so a failed open leaves `writer` empty.
  writer.close();
  if (alphabmpOutputType != kPlainRows && alphabmpOutputType != kPackBitsRows) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (!legacy_io::check_output(args, kFormat, kMostSide, false)) return 0;
  auto state = std::make_unique<AlphaBmpWriteState>();
  AlphaBmpWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.bits = bits_for(args.colours);
  w.packing = alphabmpOutputType;
  const int64_t rowBytes = row_bytes(args.width, w.bits);
  // The coded length is known only row by row, so the worst case is tested before the file is
  // created. A 24-bit row of 30000 pixels has 90000 plain bytes and is refused here; plain rows
  // store no length and skip the test.
  if (w.packing == kPackBitsRows && packbits_worst_case(rowBytes) > kMostCodedRow) {
    return set_error_fmt("Alpha Microsystems BMP rows of %d pixels are too wide to pack: a coded row may pass "
                         "65535 bytes.\n",
                         args.width);
  }
  // Each buffer is made only for the modes that use it: `packed` below 8 bits, `coded` for
  // PackBits rows.
  if (w.bits < 8) w.packed.resize(size_t(rowBytes));
  if (w.packing == kPackBitsRows) w.coded.resize(size_t(packbits_worst_case(rowBytes)));
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w, args, needs_palette(w.bits, args.palette));
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int alphabmp_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  // `writer` is tested first because it is empty when no output is open. True colour rows have
  // three bytes a pixel, others one index.
  const int32_t pixelBytes = writer && writer->bits == 24 ? 3 : 1;
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, pixelBytes, write_row);
}

int alphabmp_close_write() { return legacy_io::close_output_state(writer, kFormat); }
