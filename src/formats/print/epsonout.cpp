// Epson Stylus writer: the page set-up, then for every image row its four
// ink planes, each packed to bits and sent as a raster command of one dot
// row, and the absolute position of the next row.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "epson.h"
#include "ink_table.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace epson;

namespace {

// The colour number of ESC "r" for the planes in the order they are sent.
constexpr uint8_t kPlaneColours[kInkPlanes] = {2, 1, 4, 0};
// Runs parallel to kPlaneColours: the same index must name the same ink in both, or planes print
// in the wrong colour.
constexpr uint8_t kPlaneInks[kInkPlanes] = {ink_table::kCyan, ink_table::kMagenta, ink_table::kYellow,
                                            ink_table::kBlack};

struct EpsonWriterState {
  OwnedStream output;
  int32_t width = 0;
  int32_t leftOffset = 0;
  // Starts at the top offset and grows by one for each row written, across calls of
  // epson_write_rows.
  int32_t verticalPosition = 0;
  uint8_t unit = 10;  // 1/3600 inch steps
  bool bidirectional = false;
  uint8_t inks[256] = {};
  std::vector<uint8_t> plane;  // one plane row packed to bits
  std::vector<uint8_t> code;   // its PackBits code
};

ModuleState<EpsonWriterState> writer;

// The option value: 20 or more prints in both directions, then 10 is
// allowed and means nothing more; anything else is refused.
int decompose_option(EpsonWriterState& w, int32_t value) {
  // 0, 10, 20 and 30 pass: 30 loses 20, then 10, and ends at 0. 5 stays 5 and 40 ends at 10, so
  // both are refused, as is any negative value.
  if (value >= 20) {
    w.bidirectional = true;
    value -= 20;
  }
  if (value >= 10) value -= 10;
  return value == 0 ? 1 : set_io_error(kFormat, IoUnknownCompression);
}

// Picks the step for 720, 360 or 180 dots per inch (3600 / 5, / 10, / 20). A request of 300 prints
// at 360, and a resolution of 0 falls to 180.
uint8_t unit_for(int32_t xDpi) {
  if (xDpi > 360) return 5;
  if (xDpi <= 180) return 20;
  return 10;
}

// The letters end at the first zero byte, so parameters, which may be 0, go through put_bytes
// instead.
void put_command(FILE* out, const char* letters) {
  std::putc(kEscape, out);
  std::fputs(letters, out);
}

void put_bytes(FILE* out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) std::putc(b, out);
}

void put_vertical_position(FILE* out, int32_t position) {
  put_command(out, "(V");
  // The parameter length, low byte first: two bytes of position follow.
  put_bytes(out, {2, 0});
  write_u16_le(position, out);
}

// The reset comes first, as it would undo the other settings. The unit precedes the page length
// and position because both are counted in it.
void write_page_set_up(const EpsonWriterState& w, int32_t pageLength) {
  FILE* out = w.output.get();
  put_command(out, "@");
  put_command(out, "(G");
  put_bytes(out, {1, 0, 1});
  put_command(out, "(U");
  put_bytes(out, {1, 0, w.unit});
  put_command(out, "(C");
  put_bytes(out, {2, 0});
  write_u16_le(pageLength, out);
  put_command(out, "U");
  put_bytes(out, {static_cast<uint8_t>(w.bidirectional ? 0 : 1)});
  put_vertical_position(out, w.verticalPosition);
}

void write_plane_row(EpsonWriterState& w, const uint8_t* pixels, int plane) {
  const uint8_t ink = kPlaneInks[plane];
  // Bits are only ever set below, so the previous plane must be cleared from the shared buffer;
  // this also keeps the spare bits of the last byte at 0.
  std::fill(w.plane.begin(), w.plane.end(), 0);
  for (int32_t x = 0; x < w.width; ++x) {
    // The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
    if (w.inks[pixels[x]] & ink) w.plane[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  const auto rowBytes = static_cast<int32_t>(w.plane.size());
  // Coding comes before any output because the raster command states whether its data is
  // compressed ahead of the data. A code of equal length is not used.
  const int coded = packbits_encode(w.plane.data(), w.code.data(), rowBytes, 1);
  const bool compressed = coded < rowBytes;
  FILE* out = w.output.get();
  put_command(out, "r");
  put_bytes(out, {kPlaneColours[plane]});
  put_command(out, "\\");
  write_u16_le(w.leftOffset, out);
  put_command(out, ".");
  put_bytes(out, {static_cast<uint8_t>(compressed ? 1 : 0), w.unit, w.unit, 1});
  // The width is in dots, and the data length follows from it: 1001 dots mean 126 bytes, the size
  // of the plane buffer.
  write_u16_le(w.width, out);
  if (compressed) {
    std::fwrite(w.code.data(), 1, size_t(coded), out);
  } else {
    std::fwrite(w.plane.data(), 1, w.plane.size(), out);
  }
  std::putc(kCarriageReturn, out);
}

}  // namespace

// The state is built aside and adopted only at the end, so a failed open leaves no writer behind.
int epson_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<EpsonWriterState>();
  EpsonWriterState& w = *state;
  if (!decompose_option(w, epsonOutputType)) return 0;
  // An offset before the page's edge would wrap the 16-bit positions.
  const int64_t left = std::max(0, args.offsetX), top = std::max(0, args.offsetY);
  const int64_t pageLength = args.height + top;
  // Bounding height plus top offset also bounds every later vertical position, as the one sent
  // after the last row equals the page length.
  if (args.width > kMostUnits || left > kMostUnits || pageLength > kMostUnits) {
    return set_error("Epson Stylus jobs state sizes and positions in 16 bits: at most 65535 dots "
                     "across and 65535 rows down with the offsets.\n");
  }
  w.width = args.width;
  w.leftOffset = static_cast<int32_t>(left);
  w.verticalPosition = static_cast<int32_t>(top);
  w.unit = unit_for(args.xres);
  ink_table::make(args.colours, args.palette, w.inks);
  // Buffers are made before the output is opened, so running out of memory creates no file. The
  // code buffer has PackBits' worst-case size because a row is coded before its length is known.
  try {
    w.plane.assign(size_t(w.width + 7) / 8, 0);
    w.code.assign(size_t(packbits_worst_case(int64_t(w.plane.size()))), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.output.open_output(args.name, "wb", true)) return set_io_error(kFormat, IoWriteError);
  write_page_set_up(w, static_cast<int32_t>(pageLength));
  writer.adopt(std::move(state));
  return 1;
}

// The row position argument is ignored: rows must arrive from top to bottom without gaps. `stride`
// counts bytes, one colour index per pixel.
int epson_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t, int32_t count, int32_t stride) {
  EpsonWriterState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  for (int32_t y = 0; y < count; ++y) {
    const uint8_t* pixels = rows + int64_t{y} * stride;
    for (int plane = 0; plane < kInkPlanes; ++plane) write_plane_row(*w, pixels, plane);
    put_vertical_position(w->output.get(), ++w->verticalPosition);
  }
  // The stream's error flag stays set, so one check covers all the writes above.
  if (std::ferror(w->output.get())) return set_io_error(kFormat, IoWriteError);
  return 1;
}

int epson_close_write() {
  // Taking the state empties the writer, so a second close finds nothing and returns 1. With an
  // error pending, the job gets no form feed or final reset and the result is 0.
  std::unique_ptr<EpsonWriterState> state = writer.take();
  if (!state || pendingState != 0) return state ? 0 : 1;
  FILE* out = state->output.get();
  std::putc(kFormFeed, out);
  put_command(out, "@");
  return state->output.close_output(kFormat);
}
