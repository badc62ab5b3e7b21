// Alias PIX writer: each row as runs of at most 255 equal pixels.
#include <memory>

#include "alias.h"
#include "legacy_io.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace alias;

namespace {

// Opening writes the fixed header and hands the stream to `writer`; after that each row is cut
// into runs and written directly, so the stream is the only state kept between calls. Runs never
// join across rows, which lets the reader decode each row by itself. alias_close_write finishes
// the file and is also called before a new open.
struct AliasWriteState {
  OwnedStream stream;
};

ModuleState<AliasWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool same_pixel(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The count must be from 1 to 255, as it is stored in one byte. The RGB pixel is written in
// reverse, blue first.
void put_run(FILE* out, int count, const uint8_t* pixel) {
  std::putc(count, out);
  std::putc(pixel[2], out);
  std::putc(pixel[1], out);
  std::putc(pixel[0], out);
}

void put_row(FILE* out, const uint8_t* rgb, int32_t width) {
  for (int32_t x = 0; x < width;) {
    const uint8_t* pixel = rgb + int64_t{x} * 3;
    // The first pixel always counts, so `x` always advances. A row of 600 equal pixels becomes
    // runs of 255, 255 and 90.
    int count = 1;
    while (count < kLongestRun && x + count < width && same_pixel(pixel, pixel + int64_t{count} * 3)) ++count;
    put_run(out, count, pixel);
    x += count;
  }
}

}  // namespace

int alias_open_write(const OpenWriteArgs& args) {
  alias_close_write();
  if (!small_formats::check_sides(args, kFormat, kMostSide)) return 0;
  auto state = std::make_unique<AliasWriteState>();
  AliasWriteState& w = *state;
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  // An x offset of 0, a y offset equal to the height and 24 bits are values that alias_identify
  // accepts.
  for (int value : {args.width, args.height, 0, args.height, kBits}) write_u16_be(value, w.stream);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int alias_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                     int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  AliasWriteState& w = *writer;
  for (int32_t k = 0; k < count; ++k) {
    put_row(w.stream, rows + int64_t{k} * stride * 3, width);
    // The writes in put_run are not checked one by one; the stream's error flag stays set, so a
    // test after each row finds a failure.
    if (std::ferror(w.stream)) return write_error();
  }
  return 1;
}

int alias_close_write() { return legacy_io::close_output_state(writer, kFormat); }
