// IBM Picture Maker writer: the smallest frame that holds the picture,
// the picture centred in it on palette index 0, the file's length filled
// in at close (so the output must be a file).
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ibmpm.h"
#include "legacy_io.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace ibmpm;

namespace {

// Writes a complete frame around the picture in three stages. ibmpm_open_write chooses the frame,
// then writes the header, palette and blank rows above; ibmpm_write_rows puts each picture row
// between the margins of `frameRow` and encodes it; ibmpm_close_write adds the blank rows below
// and goes back to fill in the length. The stages append to one stream held in `writer`, so they
// must run in this order. The encoder makes only literals and runs, no copies from the row above.
constexpr uint8_t kFill = 0;

struct IbmPmWriteState {
  OwnedStream stream;
  const Frame* frame = nullptr;
  int32_t width = 0, height = 0, rowsWritten = 0;
  int32_t blankAbove = 0, blankBelow = 0, leftMargin = 0;
  std::vector<uint8_t> frameRow;  // the margins keep the fill value
};

ModuleState<IbmPmWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool large(const IbmPmWriteState& w) { return w.frame->mode == kLargeFrame.mode; }

void write_literals(const IbmPmWriteState& w, const uint8_t* bytes, int32_t count) {
  FILE* out = w.stream;
  // For 300 bytes mode 11 writes code 127, the count as 2C 01 and the bytes; mode 10 writes pieces
  // of 123, 123 and 54. A count of 0 writes nothing, which the row encoder relies on.
  if (large(w) && count > kLongestPiece) {
    std::putc(kLongLiteral, out);
    write_u16_le(count, out);
    std::fwrite(bytes, 1, size_t(count), out);
    return;
  }
  for (; count > 0; count -= kLongestPiece, bytes += kLongestPiece) {
    const int32_t piece = count < kLongestPiece ? count : kLongestPiece;
    std::putc(piece, out);
    std::fwrite(bytes, 1, size_t(piece), out);
  }
}

void write_run(const IbmPmWriteState& w, uint8_t value, int32_t count) {
  FILE* out = w.stream;
  if (large(w) && count > kLongestPiece) {
    std::putc(kLongRun, out);
    write_u16_le(count, out);
    std::putc(value, out);
    return;
  }
  for (; count > 0; count -= kLongestPiece) {
    // The largest code here is 0x80 + 123 = 251, below the codes from 253 that mean something else
    // in mode 11. A blank mode 10 row of 320 becomes runs of 123, 123 and 74.
    std::putc(kRunBase + (count < kLongestPiece ? count : kLongestPiece), out);
    std::putc(value, out);
  }
}

void ibmpm_write_blank_row(const IbmPmWriteState& w) { write_run(w, kFill, w.frame->width); }

// A run ends where the next byte differs: one byte, or two after
// literals, join the literals; longer runs, and two bytes with no literals
// pending, are written as runs.
void ibmpm_encode_row(const IbmPmWriteState& w) {
  const uint8_t* row = w.frameRow.data();
  const int32_t width = w.frame->width;
  int32_t literalStart = 0, literals = 0, run = 1;
  auto end_run = [&](int32_t next) {
    // Two equal bytes cost two bytes either way, but as a run they would split the literals and
    // need another count byte. The row 5 5 7 8 8 9 9 9 becomes 82 05, 03 07 08 08, 83 09.
    if (run == 1 || (run == 2 && literals > 0)) {
      literals += run;
      return;
    }
    write_literals(w, row + literalStart, literals);
    write_run(w, row[next - 1], run);
    literals = 0;
    literalStart = next;
  };
  for (int32_t i = 1; i < width; ++i) {
    if (row[i] == row[i - 1]) {
      ++run;
      continue;
    }
    end_run(i);
    run = 1;
  }
  // The last run has no differing byte after it, so it is ended here; the literals it may have
  // joined are then still pending.
  end_run(width);
  write_literals(w, row + literalStart, literals);
}

void write_header(const IbmPmWriteState& w, const uint8_t* palette, int32_t colours) {
  FILE* out = w.stream;
  const Frame& f = *w.frame;
  std::putc(0, out);
  // These bytes end at offset 13, and the zeros and words after them must add up so that the
  // length lands at 124 and the palette at 128.
  for (int value : {f.magic, f.mode, f.width, f.height, 2, 1}) write_u16_le(value, out);
  legacy_io::write_zeros(17 + 10, out);  // offsets 13 to 39
  for (int value : {12345, 0xFFFF, 0xFFFF}) write_u16_le(value, out);
  legacy_io::write_zeros(kFileLengthAt - 46, out);
  write_u32_le(0, out);  // the file's length, filled in at close
  for (int c = 0; c < 3; ++c) {
    // Eight-bit values go down to six, 255 to 63, one colour plane after another; entries past the
    // picture's colours are zero.
    for (int i = 0; i < 256; ++i) std::putc(i < colours ? palette[3 * i + c] / 4 : 0, out);
  }
  legacy_io::write_zeros(f.dataAt - kPaletteEnd, out);
}

}  // namespace

int ibmpm_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<IbmPmWriteState>();
  IbmPmWriteState& w = *state;
  for (const Frame* f : {&kSmallFrame, &kLargeFrame}) {
    // The small frame is tried first and the first fit is kept: 320 x 200 stays small, 321 x 100
    // takes the large one.
    if (w.frame == nullptr && args.width <= f->width && args.height <= f->height) w.frame = f;
  }
  if (w.frame == nullptr) return set_error_msg(MsgPictureMakerSize);
  if (!require_file_output_name(args.name, kFormat)) return 0;
  w.width = args.width;
  w.height = args.height;
  w.blankAbove = (w.frame->height - args.height) / 2;
  // Takes the remainder, so an odd difference puts the extra row below: a height of 151 in 200
  // gives 24 above and 25 below.
  w.blankBelow = w.frame->height - args.height - w.blankAbove;
  w.leftMargin = (w.frame->width - args.width) / 2;
  w.frameRow.assign(size_t(w.frame->width), kFill);
  if (!w.stream.open_output(args.name, "wb", true) || !require_file_output(w.stream, kFormat)) {
    return write_error();
  }
  write_header(w, args.palette, args.colours);
  for (int32_t y = 0; y < w.blankAbove; ++y) ibmpm_write_blank_row(w);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int ibmpm_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, 1,
                                   [](IbmPmWriteState& w, const uint8_t* row) {
                                     // Covers exactly the picture's width, so the margins set at
                                     // open stay at the fill value from row to row.
                                     std::memcpy(w.frameRow.data() + w.leftMargin, row, size_t(w.width));
                                     ibmpm_encode_row(w);
                                     return !std::ferror(w.stream);
                                   });
}

int ibmpm_close_write() {
  std::unique_ptr<IbmPmWriteState> w = writer.take();
  if (!w) return 1;
  for (int32_t y = 0; y < w->blankBelow; ++y) ibmpm_write_blank_row(*w);
  // Measured after the last blank row, when the position is the file's length, and before the seek
  // back to its field.
  const int64_t length = ftello(w->stream);
  if (length < 0 || fseeko(w->stream, kFileLengthAt, SEEK_SET) != 0) return w->stream.close_output(kFormat, false);
  write_u32_le(static_cast<int>(length), w->stream);
  return w->stream.close_output(kFormat);
}
