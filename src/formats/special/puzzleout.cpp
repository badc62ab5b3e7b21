// Puzzle writer.
#include <climits>
#include <cstdio>
#include <memory>

#include "legacy_io.h"
#include "pending.h"
#include "puzzle.h"
#include "stream_io.h"

using namespace puzzle;
using legacy_io::RowOutput;

namespace {

// Writes the header and palette at open, then passes rows and the close to legacy_io through one
// shared state. Opening again first closes the earlier output.
ModuleState<RowOutput> writer;

}  // namespace

int puzzle_open_write(const OpenWriteArgs& args) {
  writer.close();
  std::unique_ptr<RowOutput> state = legacy_io::open_plain_output(args, kFormat, INT32_MAX, 1);
  if (!state) return 0;
  FILE* out = state->stream;
  write_u32_be(args.width, out);
  write_u32_be(args.height, out);
  // The low byte turns 256 into 0, which read_sizes turns back into 256; 255 stays 255.
  std::putc(args.colours & 0xFF, out);  // 256 is 0
  legacy_io::write_rgb_palette(out, args.palette, args.colours);
  // Handed over only once the header is out, so rows follow the palette.
  writer.adopt(std::move(state));
  return 1;
}

int puzzle_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                      int32_t stride) {
  return legacy_io::write_plain_rows(writer, kFormat, rows, width, count, stride);
}

int puzzle_close_write() { return legacy_io::close_output_state(writer, kFormat); }
