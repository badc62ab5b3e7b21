// Lumena CEL writer: 16-bit pixels when 15-bit output was asked for, else
// 32-bit pixels whose alpha comes from the alpha rows with -I (0 without);
// rows in the order given (the driver hands over the bottom row first).
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "lumena.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace lumena;

namespace {

// Opening checks the sizes, sets up a one-row buffer, writes the width and height as little-endian
// 16-bit words and then hands the finished state to `writer`. A failure before that hand-over
// leaves `writer` empty, and the local state is freed on return. Row calls pack a row into
// `stored` and write it out before taking the next. Closing takes the state out of `writer` and
// closes the stream.
struct LumenaWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0, rowsWritten = 0;
  int pixelBytes = 4;
  bool alpha = false;
  std::vector<uint8_t> stored;  // one row as stored
};

ModuleState<LumenaWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void store_16(LumenaWriteState& w, const uint8_t* rgb) {
  uint8_t* out = w.stored.data();
  for (int32_t x = 0; x < w.width; ++x, rgb += 3, out += 2) {
    // Five bits a colour: blue in bits 0 to 4, green in 5 to 9, red in 10 to 14, low byte first.
    // The cast drops green's top two bits, which `g / 8` puts into the second byte. For 255, 128,
    // 8 the parts are 31, 16, 1 and the bytes 1 and 126.
    const int r = rgb[0] / 8, g = rgb[1] / 8, b = rgb[2] / 8;
    out[0] = static_cast<uint8_t>(g * 32 + b);
    out[1] = static_cast<uint8_t>(r * 4 + g / 8);
  }
}

void store_32(LumenaWriteState& w, const uint8_t* rgb, const uint8_t* alpha) {
  uint8_t* out = w.stored.data();
  for (int32_t x = 0; x < w.width; ++x, rgb += 3, out += 4) {
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    // With -I but no alpha rows, pixels become opaque (255).
    out[3] = w.alpha && alpha != nullptr ? alpha[x] : w.alpha ? 255 : 0;
  }
}

}  // namespace

int lumena_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  if (args.width > kMaxSide || args.height > kMaxSide)
    return set_error_fmt("Lumena CEL images are at most %d pixels wide and high.\n", kMaxSide);
  auto state = std::make_unique<LumenaWriteState>();
  LumenaWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.pixelBytes = args.colours == kColours15 ? 2 : 4;
  w.alpha = args.alphaOption != 0;
  try {
    w.stored.resize(static_cast<size_t>(w.width) * w.pixelBytes);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_u16_le(w.width, w.stream);
  write_u16_le(w.height, w.stream);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int lumena_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                      int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  LumenaWriteState& w = *writer;
  // Wider rows are accepted and their right end is ignored. The sum is 64-bit so that a large
  // count cannot wrap past the check.
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height)
    return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    // `stride` counts pixels, hence times 3 here and times 1 for the alpha rows.
    const uint8_t* rgb = rows + int64_t{k} * stride * 3;
    if (w.pixelBytes == 2)
      store_16(w, rgb);
    else
      store_32(w, rgb, alpha != nullptr ? alpha + int64_t{k} * stride : nullptr);
    if (std::fwrite(w.stored.data(), 1, w.stored.size(), w.stream) != w.stored.size()) return write_error();
  }
  w.rowsWritten += count;
  return 1;
}

int lumena_close_write() {
  const std::unique_ptr<LumenaWriteState> state = writer.take();
  // Closing with nothing open counts as success.
  if (!state) return 1;
  return state->stream.close_output(kFormat);
}
