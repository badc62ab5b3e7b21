// GEM IMG writer: 1, 3 or 4 planes of the palette indices the driver
// chose from the reader's standard palettes, each plane line run coded.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gem.h"
#include "module_state.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace gem;

namespace {

constexpr char kTooLarge[] = "Gem VDI Image files hold at most 65535 pixels a side.\n";
constexpr int kPatternLength = 1;

struct GemWriterState {
  OwnedStream stream;
  int32_t width = 0, planes = 1;
  int32_t lineBytes = 0;
  std::vector<uint8_t> plane, code;
};

ModuleState<GemWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Microns for dots per inch, rounded down: 72 gives 352, and 0 counts as 72. The sign is dropped
// in 64 bits, where even the smallest int32_t has a positive counterpart. Above 25400 the result
// is 0, which dpi_of_pixel_size takes as not stated.
int32_t pixel_size(int32_t dpi) {
  const int64_t d = dpi == 0 ? kDefaultDpi : std::llabs(int64_t{dpi});
  return static_cast<int32_t>(kMicronsPerInch / d);
}

void write_header(FILE* out, const OpenWriteArgs& args, int32_t planes, bool grey) {
  write_u16_be(kVersion, out);
  write_u16_be(grey ? kGreyHeaderWords : kColourHeaderWords, out);
  write_u16_be(planes, out);
  // The pattern runs of encode_row carry one byte each, so this word and that code must change
  // together.
  write_u16_be(kPatternLength, out);
  write_u16_be(pixel_size(args.xres), out);
  write_u16_be(pixel_size(args.yres), out);
  write_u16_be(args.width, out);
  write_u16_be(args.height, out);
  if (!grey) write_u16_be(0, out);  // flags: colour
}

// Plane j of a line: a set bit (dark) where bit j of the index is clear.
void build_plane(GemWriterState& w, const uint8_t* indices, int j) {
  std::fill(w.plane.begin(), w.plane.end(), 0);
  for (int32_t x = 0; x < w.width; ++x) {
    if (((indices[x] >> j) & 1) == 0) w.plane[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

}  // namespace

namespace gem {

// Runs of 3 or more equal bytes are coded at once; shorter ones wait as literals and go out as bit
// strings before the next coded run, which keeps the bytes in order. AA BB 00 00 00 00 becomes 80
// 02 AA BB 04.
int encode_row(const uint8_t* line, uint8_t* code, int32_t n) {
  int out = 0;
  int32_t literals = 0;  // pending literals are line[literals, i)
  auto flush_literals = [&](int32_t end) {
    while (literals < end) {
      const int32_t count = std::min(255, end - literals);
      code[out++] = 0x80;
      code[out++] = static_cast<uint8_t>(count);
      std::memcpy(code + out, line + literals, static_cast<size_t>(count));
      out += count;
      literals += count;
    }
  };
  for (int32_t i = 0; i < n;) {
    int32_t end = i + 1;
    while (end < n && line[end] == line[i]) ++end;
    int32_t length = end - i;
    const bool last = end == n;
    if (length < 3) {  // joins the literals
      i = end;
      continue;
    }
    const uint8_t value = line[i];
    flush_literals(i);
    literals = end;
    if (value == 0x00 || value == 0xFF) {
      // A solid run holds 1 to 127 bytes, as 128 would collide with 0x80, the bit string code. 300
      // bytes of 00 become 7F 7F 2E, and 300 of FF become FF FF AE.
      for (; length > 0; length -= std::min(length, 127)) {
        const int32_t piece = std::min(length, 127);
        code[out++] = static_cast<uint8_t>(value == 0 ? piece : 0x80 + piece);
      }
    } else {
      // The count is a single byte: 256 bytes of AA give 00 FF AA and leave a length of 1.
      for (; length > 255; length -= 255) {
        code[out++] = 0;
        code[out++] = 255;
        code[out++] = value;
      }
      // A lone byte left inside the line is a literal; at its end it is a run.
      if (length >= 2 || last) {
        code[out++] = 0;
        code[out++] = static_cast<uint8_t>(length);
        code[out++] = value;
      } else {
        // The lone byte starts the next literals, where it can share a bit string instead of
        // taking three bytes as a run.
        literals = end - 1;
      }
    }
    i = end;
  }
  flush_literals(n);
  return out;
}

}  // namespace gem

int gem_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kMaxField || args.height > kMaxField) return set_error(kTooLarge);
  auto state = std::make_unique<GemWriterState>();
  GemWriterState& w = *state;
  w.width = args.width;
  w.planes = args.colours <= 2 ? 1 : args.colours == 8 ? 3 : 4;
  w.lineBytes = (args.width + 7) / 8;
  w.plane.resize(static_cast<size_t>(w.lineBytes));
  // The room encode_row asks for; a line of one byte already takes 3 code bytes, as a bit string.
  w.code.resize(2 * static_cast<size_t>(w.lineBytes) + 3);
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w.stream, args, w.planes, palette_is_grey(args.colours, args.palette));
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int gem_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  GemWriterState& w = *writer;
  // build_plane reads w.width pixels of each row, so a narrower row would be read past its end; a
  // wider one is cut.
  if (width < w.width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    // Planes go out from 0 up, the order in which the reader adds them. Each is coded alone, so no
    // run crosses into the next plane or row.
    for (int j = 0; j < w.planes; ++j) {
      build_plane(w, rows + int64_t{k} * stride, j);
      const int n = encode_row(w.plane.data(), w.code.data(), w.lineBytes);
      if (std::fwrite(w.code.data(), 1, static_cast<size_t>(n), w.stream) != static_cast<size_t>(n)) {
        return write_error();
      }
    }
  }
  return 1;
}

int gem_close_write() {
  // Taking the state leaves writer empty, so a close with nothing open returns 1 and does nothing.
  const std::unique_ptr<GemWriterState> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}
