// Jovian VI writer: 4-bit indices for up to 16 colours, 8-bit for more,
// 16-bit colour when asked for, else 24-bit; the map as 6-bit values.
#include <cstdio>
#include <memory>
#include <vector>

#include "jovian.h"
#include "legacy_io.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace jovian;

namespace {

// Writes Jovian VI pictures: opening checks the output, picks the stored type from the colour
// count, and writes the header and map; the row calls then append rows, and closing finishes the
// stream. The type chosen at open fixes the row size and decides whether pixels are packed into
// the shared buffer or written straight from the caller's rows. Greys have no types of their own
// here and go out as map indices.
struct JovianWriteState {
  OwnedStream stream;
  int type = Colour24;
  int32_t width = 0, height = 0, rowsWritten = 0;
  std::vector<uint8_t> stored;  // one row as stored
};

ModuleState<JovianWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Positive counts are palette sizes, so 16 colours still fit 4 bits and 17 need 8. Of the rest,
// only -16 asks for 16-bit colour.
int type_for(int32_t colours) {
  if (colours > 16) return Mapped8;
  if (colours > 0) return Mapped4;
  return colours == -16 ? Colour16 : Colour24;
}

// The fields must add up to kHeaderBytes, because the map and row offsets are computed from it:
// with 16 colours the map is at 16 and the rows at 64. Without a palette the map offset is 0 and
// the rows follow the header.
void write_header(const JovianWriteState& w, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  const int32_t entries = args.colours > 0 ? args.colours : 0;
  std::fputs("VI", out);
  std::putc(w.type, out);
  write_u16_le(args.width, out);
  write_u16_le(args.height, out);
  write_u32_le(0, out);           // offsets 7 to 10: precision 6 bits, first index 0
  std::putc(entries & 0xFF, out);  // 256 is 0
  write_u16_le(entries > 0 ? kHeaderBytes : 0, out);
  write_u16_le(kHeaderBytes + 3 * entries, out);
  // Precision 0 promises 6-bit values, hence the division: 255 is stored as 63, which the reader
  // widens back to 255.
  for (int32_t i = 0; i < 3 * entries; ++i) std::putc(args.palette[i] / 4, out);
}

// The stored bytes of one row.
const uint8_t* stored_row(JovianWriteState& w, const uint8_t* pixels) {
  switch (w.type) {
    case Mapped4:
      pack_pixels(pixels, w.stored.data(), static_cast<uint32_t>(w.width), 4);
      return w.stored.data();
    case Colour16:
      for (int32_t x = 0; x < w.width; ++x, pixels += 3) {
        // The low bits of each component are dropped: 255, 128, 0 becomes 31, 32, 0 and the word
        // 0xFC00, stored as 0x00 then 0xFC.
        const int word = ((pixels[0] / 8) << 11) | ((pixels[1] / 4) << 5) | (pixels[2] / 8);
        w.stored[2 * size_t(x)] = static_cast<uint8_t>(word);
        w.stored[2 * size_t(x) + 1] = static_cast<uint8_t>(word >> 8);
      }
      return w.stored.data();
    default:
      return pixels;
  }
}

}  // namespace

int jovian_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (!legacy_io::check_output(args, kFormat, kMostSide, false)) return 0;
  auto state = std::make_unique<JovianWriteState>();
  JovianWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.type = type_for(args.colours);
  const int bits = w.type == Mapped4 ? 4 : w.type == Mapped8 ? 8 : w.type == Colour16 ? 16 : 24;
  // This size is also the byte count of each fwrite, so it must be right even for the types whose
  // rows bypass the buffer.
  w.stored.resize(size_t((int64_t{args.width} * bits + 7) / 8));
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w, args);
  // The writer is adopted only once the header is out, so row calls cannot precede it.
  writer.adopt(std::move(state));
  return 1;
}

int jovian_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  // Indices take one byte a pixel in the caller's rows, even when they are stored in 4 bits; both
  // colour types take three.
  const int32_t pixelBytes = writer && (writer->type == Mapped4 || writer->type == Mapped8) ? 1 : 3;
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, pixelBytes,
                                   [](JovianWriteState& w, const uint8_t* pixels) {
                                     return std::fwrite(stored_row(w, pixels), 1, w.stored.size(), w.stream) ==
                                            w.stored.size();
                                   });
}

int jovian_close_write() { return legacy_io::close_output_state(writer, kFormat); }
