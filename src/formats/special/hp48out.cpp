// HP-48sx writer: the binary object file (output type 0) or the text
// transfer form (1), black as set bits whichever order the palette has.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "hp48.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace hp48;

namespace {

// Packs rows of palette indices into bits and writes them as raw bytes or as hexadecimal digits.
// hp48_open_write checks the form and sizes, settles which index is dark and writes the header;
// hp48_write_rows then appends rows, and hp48_close_write ends the text form and closes the
// stream. All three share the single `writer`. The height goes out in the header before any row
// and rows are not counted, so the caller must deliver exactly that many.
struct Hp48WriteState {
  OwnedStream stream;
  int form = kBinaryForm;
  uint8_t setValue = 0;  // the index written as a set (dark) bit
  std::vector<uint8_t> bits, packed;
};

ModuleState<Hp48WriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool is_white(const uint8_t* e) { return e[0] == 255 && e[1] == 255 && e[2] == 255; }
bool is_black(const uint8_t* e) { return e[0] == 0 && e[1] == 0 && e[2] == 0; }

void write_binary_header(FILE* out, int32_t width, int32_t height) {
  std::fwrite(kBinarySignature, 1, sizeof kBinarySignature - 1, out);
  std::fwrite(kGrobProlog, 1, sizeof kGrobProlog, out);
  // The size sits a nibble into byte 10, after the prolog's last nibble 0.
  const int64_t size = object_nibbles(width, height) * 16;
  for (int shift = 0; shift < 24; shift += 8) std::putc(int(size >> shift) & 0xFF, out);
  write_u16_le(height, out);
  // The width's low nibble shares this byte with a zero nibble; the other 16 bits follow, which is
  // the split that read_binary_header undoes.
  std::putc((width * 16) & 0xFF, out);
  write_u16_le(width >> 4, out);
}

int check_binary_size(const OpenWriteArgs& args) {
  if (args.width <= kMostWidth && args.height <= kMostHeight &&
      object_nibbles(args.width, args.height) <= kMostNibbles) {
    return 1;
  }
  return set_error_fmt(
      "HP-48sx Graphic Object binary files hold at most %d bytes of pixels; the text form (output type 1) has no "
      "such limit.\n",
      int((kMostNibbles - 15) / 2));
}

void put_text_row(FILE* out, const std::vector<uint8_t>& packed) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint8_t byte : packed) {
    std::putc(kDigits[byte & 15], out);
    std::putc(kDigits[byte >> 4], out);
  }
}

}  // namespace

int hp48_open_write(const OpenWriteArgs& args) {
  // Finishes a picture still open, its text ending included, before `writer` is used again.
  hp48_close_write();
  if (hp48OutputType != kBinaryForm && hp48OutputType != kTextForm) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (!small_formats::check_sides(args, kFormat, INT32_MAX)) return 0;
  if (hp48OutputType == kBinaryForm && !check_binary_size(args)) return 0;
  auto state = std::make_unique<Hp48WriteState>();
  Hp48WriteState& w = *state;
  w.form = hp48OutputType;
  const bool whiteBlack = args.palette != nullptr && is_white(args.palette) && is_black(args.palette + 3);
  // Index 1 is dark only for a palette of exact white, then exact black. With another palette, or
  // none, index 0 becomes the set bit.
  w.setValue = whiteBlack ? 1 : 0;
  try {
    w.bits.assign(size_t(args.width), 0);
    w.packed.assign(size_t(row_bytes(args.width)), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  // The sizes are checked and the buffers allocated before this, so a refusal there does not touch
  // the output file.
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  if (w.form == kBinaryForm) {
    write_binary_header(w.stream, args.width, args.height);
  } else {
    std::fprintf(w.stream, "%sGROB %d %d ", kTextFirstLine, int(args.width), int(args.height));
  }
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int hp48_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  Hp48WriteState& w = *writer;
  const size_t columns = std::min(w.bits.size(), size_t(std::max(width, 0)));
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* row = rows + int64_t{k} * stride;
    for (size_t x = 0; x < columns; ++x) w.bits[x] = row[x] == w.setValue ? 1 : 0;
    // Packs the picture's full width even when the caller's is smaller, because each row must fill
    // the byte count the header implies.
    pack_pixels_lsb_first(w.bits.data(), w.packed.data(), uint32_t(w.bits.size()), 1);
    if (w.form == kTextForm) {
      put_text_row(w.stream, w.packed);
    } else {
      std::fwrite(w.packed.data(), 1, w.packed.size(), w.stream);
    }
    if (std::ferror(w.stream)) return write_error();
  }
  return 1;
}

int hp48_close_write() {
  // Taking the state empties `writer`, so a second close finds nothing and reports success.
  const std::unique_ptr<Hp48WriteState> state = writer.take();
  if (!state) return 1;
  if (state->form == kTextForm) std::fputs("\r\n", state->stream);
  return state->stream.close_output(kFormat);
}
