// IBM Picture Maker reader.  A code that would fill past its row is a read
// error at once; copy codes in the first row copy zeros.
#include <cstring>
#include <memory>
#include <vector>

#include "ibmpm.h"
#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "stream_io.h"

using namespace ibmpm;

namespace {

// Expands run-length coded rows into palette indices, one row at a time. ibmpm_open_read lets the
// mode type choose a Frame, which supplies the data offset, the densities and the set of codes,
// while the picture's size comes from the file's own header. ibmpm_read_rows passes each row to
// read_row, which calls read_code until the row is full. Rows must be decoded in order, since
// `above` carries the last one forward for the copy codes.
struct IbmPmReadState {
  OwnedStream stream;
  const Frame* frame = nullptr;
  int32_t width = 0;
  std::vector<uint8_t> above;  // the row before, zeros before the first
};

ModuleState<IbmPmReadState> reader;

int read_error() { return file_read_error(kFormat); }

const Frame* frame_of_mode(int mode) {
  if (mode == kSmallFrame.mode) return &kSmallFrame;
  if (mode == kLargeFrame.mode) return &kLargeFrame;
  return nullptr;
}

struct PmHeader {
  int magic = 0, mode = 0, width = 0, height = 0;
};

PmHeader read_header(FILE* in) {
  PmHeader h;
  std::getc(in);
  h.magic = read_u16_le(in);
  h.mode = read_u16_le(in);
  h.width = read_u16_le(in);
  h.height = read_u16_le(in);
  return h;
}

bool read_palette(FILE* in, uint8_t* palette) {
  uint8_t planes[3 * 256];
  if (fseeko(in, kPaletteAt, SEEK_SET) != 0 || !read_exactly(in, planes, sizeof planes)) return false;
  for (int i = 0; i < 256; ++i) {
    // The file holds three planes of 256 and the result is interleaved: the green of entry 5 comes
    // from planes[261] and goes to palette[16].
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = legacy_io::expand_six_bits(planes[256 * c + i]);
  }
  return true;
}

// One code's pixels: a literal, a run or (mode 11) a copy from the row
// above.  False when the code runs past the row or the file ends.
bool read_code(IbmPmReadState& r, uint8_t* row, int32_t& x) {
  FILE* in = r.stream;
  const int code = std::getc(in);
  if (code == EOF) return false;
  const bool large = r.frame->mode == kLargeFrame.mode;
  int32_t count = 0;
  enum { Literal, Run, Copy } kind = Run;
  if (code < kLongLiteral) {
    kind = Literal;
    count = code;
  } else if (code == kLongLiteral) {
    kind = Literal;
    // Code 127 depends on the mode: in mode 10 it is a plain literal of 127 bytes, in mode 11 a
    // 16-bit count follows.
    count = large ? read_u16_le(in) : kLongLiteral;
  } else if (!large || code < kLongCopy) {
    count = code - kRunBase;  // 253 to 255 in mode 10: runs of 125 to 127
  } else if (code == kLongRun) {
    count = read_u16_le(in);
  } else {
    kind = Copy;
    count = code == kLongCopy ? read_u16_le(in) : std::getc(in);
  }
  // Compared with the room left, so x + count is not formed before it is known to fit. A negative
  // count, as from an end of file at the count byte, stops here too.
  if (count < 0 || count > r.width - x) return false;
  if (kind == Literal) {
    if (!read_exactly(in, row + x, size_t(count))) return false;
  } else if (kind == Copy) {
    std::memcpy(row + x, r.above.data() + x, size_t(count));
  } else {
    // The value byte is read even for a run of 0 (code 128), so the next code is found in the
    // right place.
    const int value = std::getc(in);
    if (value == EOF) return false;
    std::memset(row + x, value, size_t(count));
  }
  x += count;
  return true;
}

bool read_row(IbmPmReadState& r, uint8_t* row) {
  for (int32_t x = 0; x < r.width;) {
    // A code may add no pixels, but it uses up at least one byte of the file, so the loop ends at
    // the latest with the end of the file.
    if (!read_code(r, row, x)) return false;
  }
  // Kept as a copy because the previous row may have gone to a buffer of an earlier call. It is
  // updated only once the row is complete, so that copy codes see the row above and not the
  // current one.
  std::memcpy(r.above.data(), row, size_t(r.width));
  return true;
}

}  // namespace

int ibmpm_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const PmHeader h = read_header(in);
  for (const Frame* f : {&kSmallFrame, &kLargeFrame}) {
    // Everything must match one and the same frame. This is stricter than ibmpm_open_read, which
    // goes by the mode type and accepts other sizes.
    if (h.magic == f->magic && h.mode == f->mode && h.width == f->width && h.height == f->height) return 1;
  }
  return 0;
}

int ibmpm_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<IbmPmReadState>();
  IbmPmReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  const PmHeader h = read_header(r.stream);
  if (h.mode < 0 || h.width < 1 || h.height < 1) return read_error();
  r.frame = frame_of_mode(h.mode);
  if (r.frame == nullptr) {
    return set_error_fmt("IBM Picture Maker mode type %d is not supported (must be 10 or 11).\n", h.mode);
  }
  r.width = h.width;
  r.above.assign(size_t(h.width), 0);
  uint8_t palette[768];
  // The palette read leaves the stream at kPaletteEnd, short of the rows, so a second seek to the
  // frame's own data offset is needed.
  if (!read_palette(r.stream, palette) || fseeko(r.stream, r.frame->dataAt, SEEK_SET) != 0) return read_error();
  describe_input(args, h.width, h.height, 256, palette);
  if (args.xres != nullptr) *args.xres = r.frame->xDensity;
  if (args.yres != nullptr) *args.yres = r.frame->yDensity;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int ibmpm_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, 1, read_row);
}

void ibmpm_close_read(int) { reader.close(); }

const FormatModule ibmpmModule = {
    ibmpm_identify,   ibmpm_open_read,  ibmpm_read_rows,   ibmpm_close_read, nullptr,
    ibmpm_open_write, ibmpm_write_rows, ibmpm_close_write, ReadOneByteOnly,
};
