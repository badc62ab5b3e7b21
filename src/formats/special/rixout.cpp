// RIX writer: up to 16 colours as four bit planes with 16 palette entries,
// more as one byte a pixel with 256; components as 6-bit values.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy_io.h"
#include "pending.h"
#include "rix.h"
#include "stream_io.h"

using namespace rix;

namespace {

// Writes palette pictures in one of two layouts, fixed at open by the number of colours. Open
// writes the header and palette, then gives writer the state; each later row goes through
// write_row, which splits it into planes or writes its bytes as they are.
struct RixWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0, rowsWritten = 0;
  bool planar = false;
  std::vector<uint8_t> plane;
};

ModuleState<RixWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool write_planes(RixWriteState& w, const uint8_t* row) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    // One buffer serves all four planes, so bits left from the plane before must be cleared.
    std::memset(w.plane.data(), 0, w.plane.size());
    for (int32_t x = 0; x < w.width; ++x) {
      // Index 5 at pixel 9 sets 0x40 in byte 1 of planes 0 and 2, and leaves it clear in planes 1
      // and 3.
      if (row[x] & (1 << plane)) w.plane[size_t(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    if (std::fwrite(w.plane.data(), 1, w.plane.size(), w.stream) != w.plane.size()) return false;
  }
  return true;
}

bool write_row(RixWriteState& w, const uint8_t* row) {
  return w.planar ? write_planes(w, row) : std::fwrite(row, 1, size_t(w.width), w.stream) == size_t(w.width);
}

}  // namespace

int rix_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (!legacy_io::check_output(args, kFormat, kMostSide, true)) return 0;
  auto state = std::make_unique<RixWriteState>();
  RixWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.planar = args.colours <= 16;
  if (w.planar) w.plane.resize((size_t(args.width) + 7) / 8);
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  FILE* out = w.stream;
  std::fputs("RIX3", out);
  write_u16_le(args.width, out);
  write_u16_le(args.height, out);
  std::putc(w.planar ? kSixteenColourType : kTwoFiftySixColourType, out);
  std::putc(w.planar ? kPlanarStorage : kBytesStorage, out);
  // The type byte promises 16 or 256 entries, so that many are written even for fewer colours; the
  // caller's palette must hold 48 or 768 bytes.
  const int entries = w.planar ? 16 : 256;
  for (int i = 0; i < 3 * entries; ++i) std::putc(args.palette[i] / 4, out);
  // Adopted last, so an open that returns early leaves writer without a state.
  writer.adopt(std::move(state));
  return 1;
}

int rix_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, 1, write_row);
}

int rix_close_write() { return legacy_io::close_output_state(writer, kFormat); }
