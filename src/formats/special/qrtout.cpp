// QRT Raw writer: components divided by 4, rows numbered over the whole
// image whatever the bands.
#include <memory>

#include "legacy_io.h"
#include "pending.h"
#include "qrt.h"
#include "stream_io.h"

using namespace qrt;
using legacy_io::RowOutput;

namespace {

// Splits interleaved rows into three planes and writes each after its row number. Open writes the
// sizes, then gives writer the state that the row and close calls use.
ModuleState<RowOutput> writer;

bool write_row(RowOutput& w, const uint8_t* rgb) {
  for (int32_t x = 0; x < w.width; ++x) {
    // Division brings 0 to 255 down to 0 to 63; 255 becomes 63, which the reader returns as 252.
    for (int plane = 0; plane < 3; ++plane) w.stored[size_t(plane) * size_t(w.width) + x] = rgb[3 * x + plane] / 4;
  }
  // The number comes from the state's own count, since qrt_write_rows ignores the row position it
  // is given.
  write_u16_le(w.rowsWritten, w.stream);
  return std::fwrite(w.stored.data(), 1, w.stored.size(), w.stream) == w.stored.size();
}

}  // namespace

int qrt_open_write(const OpenWriteArgs& args) {
  writer.close();
  std::unique_ptr<RowOutput> state = legacy_io::open_plain_output(args, kFormat, kMostSide, 3);
  if (!state) return 0;
  // Three planes of one row, filled and written whole by write_row.
  state->stored.resize(size_t(3) * size_t(args.width));
  write_u16_le(args.width, state->stream);
  write_u16_le(args.height, state->stream);
  writer.adopt(std::move(state));
  return 1;
}

int qrt_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, 3, write_row);
}

int qrt_close_write() { return legacy_io::close_output_state(writer, kFormat); }
