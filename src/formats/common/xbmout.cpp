// X BitMap writer: two-colour images, twelve values a line.
#include <memory>
#include <string>

#include "module_state.h"
#include "pending.h"
#include "xbm.h"
#include "xtext.h"

namespace {

// Writes a two-colour image as C source. Opening writes the size defines and the start of the
// array, each row becomes whole bytes in hexadecimal, and closing ends the array. The state is
// shared through `writer`, because the row callback receives only pixels.
constexpr int kFormat = FormatXbm;
constexpr int32_t kValuesPerLine = 12;

struct XbmWriteState {
  TextOutput out;
  int32_t firstValue = 1;
  // Starts at -1 because the header already began a line: the twelfth value brings it to 11, and
  // the thirteenth breaks the line.
  int32_t valuesOnLine = -1;
  int32_t invert = 0;
};

ModuleState<XbmWriteState> writer;

void write_value(XbmWriteState& w, unsigned value) {
  FILE* stream = w.out.stream;
  // The comma goes before each value but the first, so none trails at the end.
  if (!w.firstValue) std::fputc(',', stream);
  w.firstValue = 0;
  if (w.valuesOnLine == kValuesPerLine - 1) {
    w.valuesOnLine = 0;
    std::fputs("\n  ", stream);
  } else {
    ++w.valuesOnLine;
  }
  std::fprintf(stream, " 0x%02x", value);
}

// Pixel 0 makes a set bit; with the black-then-white palette that is black,
// and the inversion makes it so for every other palette.  Bits past the
// width stay 0.
void write_row(const uint8_t* pixels) {
  XbmWriteState& w = *writer;
  for (int32_t x = 0; x < w.out.width; x += 8) {
    unsigned value = 0, used = 0;
    for (int32_t bit = 0; bit < 8 && x + bit < w.out.width; ++bit) {
      if (pixels[x + bit] == 0) value |= 1u << bit;
      // Marks bits that stand for real pixels. At width 10 the second byte has a mask of 3, so
      // inverting 0 gives 3, not 255.
      used |= 1u << bit;
    }
    write_value(w, w.invert ? ~value & used : value);
  }
}

}  // namespace

int xbm_open_write(const OpenWriteArgs& args) {
  xbm_close_write();
  if (args.colours != 2) return set_error("Can't write out XBM files with more than 1 bit per pixel\n");
  auto state = std::make_unique<XbmWriteState>();
  XbmWriteState& w = *state;
  w.invert = palette_is_black_then_white(args.palette) ? 0 : 1;
  if (!open_text_output(w.out, args, kFormat)) return 0;
  const std::string name = identifier_from_path(args.name);
  const char* n = name.c_str();
  std::fprintf(w.out.stream, "#define %s_width %d\n#define %s_height %d\nstatic char %s_bits[] = {\n  ", n,
               w.out.width, n, w.out.height, n);
  // Checked before the state is adopted, so a failed header leaves no writer open.
  if (std::ferror(w.out.stream)) return set_io_error(kFormat, IoWriteError);
  writer.adopt(std::move(state));
  return 1;
}

int xbm_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return write_text_rows(writer->out, kFormat, rows, width, count, stride, write_row);
}

int xbm_close_write() {
  // Nothing open counts as success, which lets xbm_open_write call this unconditionally.
  if (!writer) return 1;
  const int result = close_text_output(writer->out, kFormat, "\n};\n");
  writer.close();
  return result;
}
