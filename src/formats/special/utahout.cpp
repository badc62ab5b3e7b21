// Utah RLE writer: one plane with a grey or colour map for paletted images,
// three planes for true colour, the alpha channel with -I; a gamma and a
// history comment; every scan line run-length coded, in the order given
// (the driver hands over the bottom row first).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "file_clock.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"
#include "utah.h"

using namespace utah;

namespace {

// State of the one image being written, built by utah_open_write, advanced by utah_write_rows and
// released by utah_close_write. `plane` holds `width` bytes and is refilled for each colour plane
// of each row; `opaque` stays empty unless an alpha channel is written.
struct UtahWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0, planes = 3;
  bool alpha = false;
  int32_t rowsWritten = 0;
  std::vector<uint8_t> plane;  // one plane of one row
  std::vector<uint8_t> opaque;  // the alpha row when none is given
};

ModuleState<UtahWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void put_byte(int value, FILE* out) { std::putc(value & 0xFF, out); }

// An opcode with its operand, in the long form when it needs 16 bits.
void put_opcode(int opcode, int32_t operand, FILE* out) {
  if (operand > 255) {
    put_byte(opcode + kLongForm, out);
    put_byte(0, out);
    write_u16_le(operand, out);
  } else {
    put_byte(opcode, out);
    put_byte(operand, out);
  }
}

// An odd count is followed by a zero byte that the operand does not count; the reader skips it,
// and without it every later opcode would be read one byte off.
void put_literals(const uint8_t* bytes, int32_t count, FILE* out) {
  if (count == 0) return;
  put_opcode(OpByteData, count - 1, out);
  std::fwrite(bytes, 1, static_cast<size_t>(count), out);
  if (count & 1) put_byte(0, out);
}

// The value fills a 16-bit word with a zero high byte, so a run needs no padding whatever its
// length.
void put_run(uint8_t value, int32_t count, FILE* out) {
  if (count == 0) return;
  put_opcode(OpRunData, count - 1, out);
  write_u16_le(value, out);
}

// The two leading zeros are the image position, which puts width at byte 6 and height at byte 8,
// where the reader looks. `planes` counts colour only; alpha is announced by its flag alone.
void write_header(const UtahWriteState& w, int mapPlanes, FILE* out) {
  std::fwrite(kMagic, 1, 2, out);
  for (int value : {0, 0, w.width, w.height}) write_u16_le(value, out);
  put_byte(kClearFirst | kCommentsPresent | (w.alpha ? kAlphaPresent : 0), out);
  put_byte(w.planes, out);
  put_byte(kPixelBits, out);
  put_byte(mapPlanes, out);
  put_byte(kPixelBits, out);  // the map length as a power of two
  for (int p = 0; p < w.planes; ++p) put_byte(0, out);  // the background
}

// Map entries are 16 bits: the 8-bit component times 257.
void write_colour_map(const uint8_t* palette, int mapPlanes, FILE* out) {
  for (int plane = 0; plane < mapPlanes; ++plane) {
    for (int i = 0; i < kMapEntries; ++i) write_u16_le(palette[3 * i + plane] * 257, out);
  }
}

// `gamma` is in hundredths, so 220 gives "display_gamma=2.20"; 0 leaves the string out. The length
// written includes the terminating zeros but not the pad byte after an odd length.
void write_comments(int32_t gamma, FILE* out) {
  std::string strings;
  if (gamma != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "display_gamma=%4.2f", gamma / 100.0);
    strings += text;
    strings += '\0';
  }
  strings += "HISTORY=Image Korvane v";
  strings += kProgramVersion;
  strings += " on " + calendar_text(file_clock_utc()) + "\n";
  strings += '\0';
  write_u16_le(static_cast<int>(strings.size()), out);
  std::fwrite(strings.data(), 1, strings.size(), out);
  if (strings.size() & 1) put_byte(0, out);
}

// Selecting the channel also returns the reader to column 0, so each plane starts at the left
// edge. Unlike the put and open functions' callers expect, nonzero here means failure.
int write_plane(FILE* out, int channel, const uint8_t* bytes, int32_t count) {
  put_opcode(OpSetColour, channel, out);
  return utah_encode_row(out, bytes, count);
}

}  // namespace

// Codes one row of one plane and returns 1 on a stream error, 0 otherwise. `literalStart` marks
// the first byte not yet written, `runStart` the first of the current equal bytes. For 5 5 5 9 9 9
// 9 2 the change at index 7 writes three literals and a run of four 9s; the last 2 follows as a
// literal.
int utah_encode_row(FILE* stream, const uint8_t* bytes, int32_t count) {
  // Runs of more than 3 equal bytes become run data; shorter ones stay in
  // the byte data that waits before them.
  constexpr int32_t kShortestRun = 4;
  int32_t literalStart = 0, runStart = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (bytes[i] == bytes[runStart]) continue;
    if (i - runStart >= kShortestRun) {
      put_literals(bytes + literalStart, runStart - literalStart, stream);
      put_run(bytes[runStart], i - runStart, stream);
      literalStart = i;
    }
    runStart = i;
  }
  // A tail too short for a run joins the waiting literals by moving `runStart` to the end, which
  // also turns off the final put_run.
  if (count - runStart < kShortestRun) runStart = count;
  put_literals(bytes + literalStart, runStart - literalStart, stream);
  if (runStart < count) put_run(bytes[runStart], count - runStart, stream);
  return std::ferror(stream) ? 1 : 0;
}

int utah_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.colours > 256 || args.palette == nullptr)
    return set_io_error(kFormat, IoInternalError);
  // Both sides are stored in 16-bit header fields.
  if (args.width > kMaxSide || args.height > kMaxSide)
    return set_error_fmt("Utah RLE images are at most %d pixels wide and high.\n", kMaxSide);
  auto state = std::make_unique<UtahWriteState>();
  UtahWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.planes = args.colours > 0 ? 1 : 3;
  w.alpha = args.alphaOption != 0;
  const int mapPlanes = w.planes == 3 ? 0 : palette_is_grey(args.colours, args.palette) ? 1 : 3;
  // The row buffers are allocated before the output is opened, so running out of memory here
  // leaves the output untouched.
  try {
    w.plane.resize(static_cast<size_t>(w.width));
    if (w.alpha) w.opaque.assign(static_cast<size_t>(w.width), 255);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  FILE* out = w.stream;
  write_header(w, mapPlanes, out);
  write_colour_map(args.palette, mapPlanes, out);
  write_comments(args.gamma, out);
  if (std::ferror(out)) return write_error();
  // Only a state whose front matter was written without error is adopted; every earlier return
  // destroys it, and later row calls find no writer.
  writer.adopt(std::move(state));
  return 1;
}

int utah_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  UtahWriteState& w = *writer;
  // A wider row is accepted, and only its first `w.width` pixels are written.
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height)
    return set_io_error(kFormat, IoInternalError);
  FILE* out = w.stream;
  for (int32_t k = 0; k < count; ++k) {
    // `stride` counts pixels, hence the factor of `planes`; the alpha rows below advance by
    // `stride` bytes.
    const uint8_t* row = rows + int64_t{k} * stride * w.planes;
    int failed = 0;
    for (int j = 0; j < w.planes; ++j) {
      for (int32_t x = 0; x < w.width; ++x) w.plane[x] = row[int64_t{x} * w.planes + j];
      failed |= write_plane(out, j, w.plane.data(), w.width);
    }
    if (w.alpha) {
      const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : w.opaque.data();
      failed |= write_plane(out, kAlphaChannel, alphaRow, w.width);
    }
    // Ends the scan line: the reader leaves its opcode loop here and takes the next opcode for the
    // following row.
    put_opcode(OpSkipLines, 1, out);
    if (failed || std::ferror(out)) return write_error();
  }
  w.rowsWritten += count;
  return 1;
}

// Without an open image this does nothing and reports success, so it may be called twice. Taking
// the state out first leaves the module ready for another open, whatever closing the stream
// returns.
int utah_close_write() {
  const std::unique_ptr<UtahWriteState> state = writer.take();
  if (!state) return 1;
  put_opcode(OpEndOfImage, 0, state->stream);
  return state->stream.close_output(kFormat);
}
