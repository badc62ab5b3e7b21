// Sharp GPB writer: a grey or black-and-white palette as one plane of
// stored values, anything else as three planes.  The red plane goes
// straight out; green and blue wait in temporary parts until the close, so
// that the output never has to seek.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "sharpgpb.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace sharpgpb;

namespace {

struct SharpGpbWriteState {
  OwnedStream stream;
  std::array<TempPart, 2> laterPlanes;  // green and blue
  int32_t width = 0;
  int bits = 8, planeCount = 1;
  std::array<uint8_t, 256> stored{};  // palette index to stored value
  std::vector<uint8_t> row;
};

ModuleState<SharpGpbWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool is_grey(const uint8_t* e) { return e[0] == e[1] && e[1] == e[2]; }
bool is_black_or_white(const uint8_t* e) { return is_grey(e) && (e[0] == 0 || e[0] == 255); }

// One plane of the palette's stored values when every entry is grey: bits
// for a palette of black and white, else the grey levels themselves.
void choose_layout(const OpenWriteArgs& args, SharpGpbWriteState& w) {
  w.planeCount = 3;
  w.bits = 8;
  if (args.colours <= 0 || args.palette == nullptr) return;
  const int32_t colours = std::min(args.colours, 256);
  bool grey = true, blackWhite = colours <= 2;
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = args.palette + 3 * i;
    grey = grey && is_grey(e);
    blackWhite = blackWhite && is_black_or_white(e);
    w.stored[size_t(i)] = e[1];
  }
  if (!grey) return;
  w.planeCount = 1;
  if (!blackWhite) return;
  // Two greys other than black and white keep their levels in 8 bits.
  w.bits = 1;
  for (int32_t i = 0; i < colours; ++i) w.stored[size_t(i)] = w.stored[size_t(i)] != 0 ? 1 : 0;
}

void write_header(FILE* out, const SharpGpbWriteState& w, int32_t height) {
  std::putc(kMagic, out);
  for (int value : {0, 0, int(w.width), int(height), w.bits, 0, w.planeCount}) write_u16_le(value, out);
  for (int at = kPlanesAt + 2; at < kHeaderBytes; ++at) std::putc(0, out);
}

bool put(FILE* out, const std::vector<uint8_t>& bytes, size_t count) {
  return std::fwrite(bytes.data(), 1, count, out) == count;
}

}  // namespace

int sharpgpb_open_write(const OpenWriteArgs& args) {
  sharpgpb_close_write();
  if (!small_formats::check_sides(args, kFormat, kMostSide)) return 0;
  auto state = std::make_unique<SharpGpbWriteState>();
  SharpGpbWriteState& w = *state;
  w.width = args.width;
  choose_layout(args, w);
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = w.planeCount == 3 && args.colours > 0;
  try {
    w.row.assign(size_t(args.width), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w.stream, w, args.height);
  if (std::ferror(w.stream)) return write_error();
  if (w.planeCount == 3) {
    for (TempPart& part : w.laterPlanes) {
      if (!make_temp_part(part, kFormat, false)) return 0;
    }
  }
  writer.adopt(std::move(state));
  return 1;
}

int sharpgpb_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  SharpGpbWriteState& w = *writer;
  const int32_t columns = std::clamp(width, 0, w.width);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* in = rows + int64_t{k} * stride * w.planeCount;
    if (w.planeCount == 1) {
      for (int32_t x = 0; x < columns; ++x) w.row[size_t(x)] = w.stored[in[x]];
      if (w.bits == 1) pack_pixels_lsb_first(w.row.data(), w.row.data(), uint32_t(w.width), 1);
      if (!put(w.stream, w.row, w.bits == 1 ? (size_t(w.width) + 7) / 8 : w.row.size())) return write_error();
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      for (int32_t x = 0; x < columns; ++x) w.row[size_t(x)] = in[int64_t{x} * 3 + i];
      if (!put(i == 0 ? w.stream.get() : w.laterPlanes[size_t(i - 1)].stream, w.row, w.row.size())) {
        return write_error();
      }
    }
  }
  return 1;
}

int sharpgpb_close_write() {
  const std::unique_ptr<SharpGpbWriteState> state = writer.take();
  if (!state) return 1;
  bool joined = true;
  for (TempPart& part : state->laterPlanes) {
    if (joined && !part.name.empty()) joined = join_temp_part(part, state->stream, kFormat) != 0;
  }
  return state->stream.close_output(kFormat, joined);
}
