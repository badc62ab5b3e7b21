// Portable bitmap writer: P4 for black and white, P5 for grey palettes,
// P6 for everything else.
#include <cstring>
#include <memory>
#include <vector>

#include "black_white.h"
#include "module_state.h"
#include "pending.h"
#include "pnm.h"
#include "stream_io.h"

namespace {

// Writes rows of palette indices or red-green-blue bytes as a binary portable bitmap, grey map or
// pixmap. The palette given at opening settles the form once, and the form then decides the
// header, the row buffer and how write_row converts pixels. The state lives in `writer` from a
// successful open until the close takes it out, and rows are appended in the order they arrive.
constexpr int kFormat = FormatPnm;

// The order matters: the forms up to PnmGreyMap get a maxval line in the header, the two P4 forms
// after it do not.
enum PnmOutputForm : int32_t {
  PnmPixmap = 0,         // P6
  PnmGreyMap = 1,        // P5
  PnmWhiteThenBlack = 2,  // P4, index 1 is black
  PnmBlackThenWhite = 3,  // P4, index 0 is black
};

struct PnmWriteState {
  OwnedStream stream;  // buffered
  int32_t form = PnmPixmap;
  int32_t width = 0, height = 0;
  int32_t nextRow = 0;
  uint8_t greyMap[256] = {};    // index -> grey level (P5)
  std::vector<uint8_t> packed;  // one row of a P4 or P5 file
};

ModuleState<PnmWriteState> writer;

bool all_grey(const uint8_t* palette, int32_t colours) {
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = palette + 3 * i;
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

// Black and white is tested before grey because such a palette is also all grey and would
// otherwise take a byte a pixel instead of a bit.
int32_t choose_form(int32_t colours, const uint8_t* palette) {
  if (colours <= 0 || palette == nullptr) return PnmPixmap;
  const BlackWhiteOrder order = black_white_order(colours, palette);
  if (order == BlackWhiteOrder::WhiteFirst) return PnmWhiteThenBlack;
  if (order == BlackWhiteOrder::BlackFirst) return PnmBlackThenWhite;
  return all_grey(palette, colours) ? PnmGreyMap : PnmPixmap;
}

int fail_write() { return set_io_error(kFormat, IoWriteError); }

void pack_bits_row(const uint8_t* pixels, uint8_t* out) {
  const PnmWriteState& w = *writer;
  const bool blackIsZero = w.form == PnmBlackThenWhite;  // black is always a set bit
  // The buffer is reused and the loop below can set bits but not clear them; this also zeroes the
  // padding.
  std::memset(out, 0, w.packed.size());
  for (int32_t x = 0; x < w.width; ++x) {
    // With white first, pixels 0, 1, 1 give 0x60; with black first the same pixels give 0x80.
    if ((pixels[x] == 0) == blackIsZero) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

bool write_row(const uint8_t* pixels) {
  PnmWriteState& w = *writer;
  if (w.form == PnmPixmap) {
    const size_t bytes = static_cast<size_t>(w.width) * 3;
    return std::fwrite(pixels, 1, bytes, w.stream) == bytes;
  }
  if (w.form == PnmGreyMap) {
    for (int32_t x = 0; x < w.width; ++x) w.packed[x] = w.greyMap[pixels[x]];
  } else {
    pack_bits_row(pixels, w.packed.data());
  }
  return std::fwrite(w.packed.data(), 1, w.packed.size(), w.stream) == w.packed.size();
}

}  // namespace

int pnm_open_write(const OpenWriteArgs& args) {
  pnm_close_write();
  // The limit of 256 colours keeps the palette copy below within `greyMap`.
  if (args.width < 1 || args.height < 1 || args.colours > 256) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<PnmWriteState>();
  PnmWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.form = choose_form(args.colours, args.palette);
  // Tells the caller that a palette picture goes out as P6, where write_row takes three bytes a
  // pixel instead of an index.
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = w.form == PnmPixmap && args.colours > 0;
  if (w.form == PnmGreyMap) {
    for (int32_t i = 0; i < args.colours; ++i) w.greyMap[i] = args.palette[3 * i];
    w.packed.resize(static_cast<size_t>(w.width));
  } else if (w.form != PnmPixmap) {
    w.packed.resize((static_cast<size_t>(w.width) + 7) / 8);
  }

  if (!w.stream.open_output(args.name, "wb", true)) return fail_write();
  const char* magic = w.form == PnmPixmap ? "P6" : w.form == PnmGreyMap ? "P5" : "P4";
  const char* maxval = w.form <= PnmGreyMap ? "255\n" : "";
  std::fprintf(w.stream, "%s\n%d %d\n%s", magic, w.width, w.height, maxval);
  if (std::ferror(w.stream)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int pnm_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PnmWriteState& w = *writer;
  // Wider rows are accepted and their surplus pixels ignored; a narrower one would make write_row
  // read past its end.
  if (width < w.width || count < 0 || int64_t{w.nextRow} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t pixelBytes = w.form == PnmPixmap ? 3 : 1;
  for (int32_t k = 0; k < count; ++k) {
    if (!write_row(rows + int64_t{k} * stride * pixelBytes)) return fail_write();
  }
  w.nextRow += count;
  return 1;
}

// Taking the state out first leaves `writer` empty, so closing again, or closing with nothing
// open, returns 1.
int pnm_close_write() {
  const std::unique_ptr<PnmWriteState> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}
