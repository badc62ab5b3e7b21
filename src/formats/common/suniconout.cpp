// Sun Icon writer: the width is rounded up to whole 16-bit words.
#include <memory>

#include "module_state.h"
#include "pending.h"
#include "sunicon.h"
#include "xtext.h"

namespace {

// Turns rows of palette indices into lines of 16-bit hexadecimal words. Opening settles which
// index is white and writes the comment header, then `sunicon_write_rows` hands `write_row` to the
// shared text routine as its callback. That callback gets only the pixels and finds the rest of
// the state through `writer`, so the state must be adopted before rows are written.
constexpr int kFormat = FormatSunIcon;
constexpr int32_t kBitsPerWord = 16;

struct SunIconWriteState {
  TextOutput out;
  int32_t whiteIndex = 0;  // the pixel value written as a 0 bit
};

ModuleState<SunIconWriteState> writer;

void write_row(const uint8_t* pixels) {
  const SunIconWriteState& w = *writer;
  for (int32_t x = 0; x < w.out.width; x += kBitsPerWord) {
    unsigned word = 0;
    // A last word that is only partly used keeps 0 bits, which are white: 20 pixels fill the first
    // word and bits 15 to 12 of the second.
    for (int32_t bit = 0; bit < kBitsPerWord && x + bit < w.out.width; ++bit) {
      if (pixels[x + bit] != w.whiteIndex) word |= 0x8000u >> bit;
    }
    std::fprintf(w.out.stream, "\t0x%04X,", word);
  }
  std::fputc('\n', w.out.stream);
}

}  // namespace

int sunicon_open_write(const OpenWriteArgs& args) {
  sunicon_close_write();
  auto state = std::make_unique<SunIconWriteState>();
  SunIconWriteState& w = *state;
  w.whiteIndex = palette_is_black_then_white(args.palette) ? 1 : 0;
  if (!open_text_output(w.out, args, kFormat)) return 0;
  // Width 20 gives (20 + 15) / 16 * 16 = 32, which matches the two words a row gets.
  const int64_t roundedWidth = (int64_t{w.out.width} + kBitsPerWord - 1) / kBitsPerWord * kBitsPerWord;
  std::fprintf(w.out.stream,
               "/* Format_version=1, Width=%lld, Height=%d, Depth=1, Valid_bits_per_item=16\n */\n",
               static_cast<long long>(roundedWidth), w.out.height);
  if (std::ferror(w.out.stream)) return set_io_error(kFormat, IoWriteError);
  writer.adopt(std::move(state));
  return 1;
}

int sunicon_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return write_text_rows(writer->out, kFormat, rows, width, count, stride, write_row);
}

int sunicon_close_write() {
  if (!writer) return 1;
  const int result = close_text_output(writer->out, kFormat, "");
  writer.close();
  return result;
}
