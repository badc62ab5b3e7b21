// HP-48sx reader: the binary object or the text transfer form, bilevel;
// with -Z 2 the two halves of the object as one picture of four greys.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hp48.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace hp48;

namespace {

// Turns either form of the object into rows of one palette index a byte. hp48_open_read tells the
// forms apart, takes the sizes and leaves the stream on the first pixel byte; hp48_read_rows then
// reads one packed row at a time and spreads its bits. The open picture lives in the single
// `reader`, so opening another closes it, and rows come in file order because nothing seeks
// between them. For a grey picture a second stream on the same file walks the dark half in step
// with the first.
struct Hp48ReadState {
  OwnedStream stream;
  OwnedStream darkPlane;  // -Z 2: the second half of the object
  bool text = false, grey = false;
  int32_t width = 0, height = 0, rowsRead = 0;
  std::vector<uint8_t> packed, packedDark, dark;
};

ModuleState<Hp48ReadState> reader;

int read_error(FILE* stream = nullptr) { return stream_read_error(kFormat, stream); }

// The text form's header, read a character at a time within a bound.
class TextHeader {
 public:
  explicit TextHeader(FILE* in) : in_(in) {}
  // The character after the next one of `wanted` (-1 for a line end).
  bool skip_past(int wanted) {
    for (int c = next(); c != EOF; c = next()) {
      if (wanted < 0 ? c == '\r' || c == '\n' : c == wanted) return true;
    }
    return false;
  }
  bool skip(int count) {
    for (int i = 0; i < count; ++i) {
      if (next() == EOF) return false;
    }
    return true;
  }
  // Blanks, then up to kMostSizeDigits digits and the character after them.
  bool size(int32_t& value) {
    int c = next();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = next();
    int64_t number = 0;
    int digits = 0;
    for (; c >= '0' && c <= '9'; c = next()) {
      if (++digits > kMostSizeDigits) return false;
      // The number stops growing once it is past INT_MAX, so a long string of digits cannot
      // overflow 64 bits: 99999999999 stays at 9999999999 and is refused below.
      number = number > INT_MAX ? number : number * 10 + (c - '0');
    }
    if (c == EOF || digits == 0 || number < 1 || number > INT_MAX) return false;
    value = int32_t(number);
    return true;
  }

 private:
  // Past the bound this answers EOF without reading on, so the end-of-file tests above enforce the
  // limit too.
  int next() { return ++read_ > kMostTextHeaderBytes ? EOF : std::getc(in_); }
  FILE* in_;
  int read_ = 0;
};

bool read_text_header(FILE* in, int32_t& width, int32_t& height) {
  TextHeader header(in);
  // "%%HP..." line, then "GROB", the width and the height.
  return header.skip_past(-1) && header.skip_past('G') && header.skip(3) && header.size(width) &&
         header.size(height);
}

bool read_binary_header(FILE* in, int32_t& width, int32_t& height) {
  uint8_t h[kBinaryHeaderBytes];
  if (!read_exactly(in, h, sizeof h)) return false;
  height = h[13] | h[14] << 8;
  // The 20-bit width starts in the high nibble of byte 15: for 131 (0x83), byte 15 is 0x30 and
  // byte 16 is 0x08, so 8 * 16 + 3.
  width = (h[16] | h[17] << 8) * 16 + (h[15] >> 4);
  return true;
}

// One row of pixel bytes, from two digits a byte in the text form.
bool read_packed(FILE* in, bool text, std::vector<uint8_t>& packed) {
  if (!text) return read_exactly(in, packed.data(), packed.size());
  for (uint8_t& byte : packed) {
    // The low digit comes first, so "A3" is 0x3A. Testing `high` is enough: after an end of file
    // at `low` the next read fails as well.
    const int low = std::getc(in), high = std::getc(in);
    if (high == EOF) return false;
    byte = uint8_t(hp48_hex_digit(low) | hp48_hex_digit(high) << 4);
  }
  return true;
}

void describe(OpenReadArgs& args, const Hp48ReadState& r) {
  // White, then darker to black: one plane gives white and black, two
  // give four greys.
  const uint8_t greys[4] = {255, 170, 85, 0};
  uint8_t palette[768] = {};
  const int colours = r.grey ? 4 : 2;
  for (int i = 0; i < colours; ++i) std::memset(palette + 3 * i, r.grey ? greys[i] : greys[3 * i], 3);
  describe_input(args, r.width, r.height, colours, palette);
}

}  // namespace

int hp48_hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int hp48_identify(const char* name) {
  OwnedStream in;
  char start[6];
  if (!in.open(name, "rb") || !read_exactly(in, start, sizeof start)) return 0;
  return std::memcmp(start, "HPHP48", 6) == 0 || std::memcmp(start, "%%HP", 4) == 0;
}

int hp48_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<Hp48ReadState>();
  Hp48ReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error();
  const int first = std::getc(r.stream), second = std::getc(r.stream);
  r.text = !(first == 'H' && second == 'P');
  std::rewind(r.stream);
  int32_t width = 0, height = 0;
  const bool header = r.text ? read_text_header(r.stream, width, height) : read_binary_header(r.stream, width, height);
  if (!header || width < 1 || height < 1) return read_error(r.stream);
  const int64_t rowBytes = row_bytes(width), stored = rowBytes * (r.text ? 2 : 1);
  // Asked for the full stored height and before the buffers are sized from the header, so that
  // large sizes in a short file fail here. The product fits 64 bits even when both sides are
  // INT_MAX.
  if (!small_formats::bytes_are_there(r.stream, stored * height)) return read_error(r.stream);
  r.grey = args.sel1 == kGreyChoice;
  r.width = width;
  // An odd height loses its last row: of 5 stored rows, rows 0 and 1 are the light plane, 2 and 3
  // the dark one.
  r.height = r.grey ? height / 2 : height;
  if (r.height < 1) return read_error();
  try {
    r.packed.assign(size_t(rowBytes), 0);
    if (r.grey) {
      r.packedDark.assign(size_t(rowBytes), 0);
      r.dark.assign(size_t(width), 0);
    }
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  if (r.grey) {
    // Counts from the current position, so nothing may read pixels before this. With its own
    // stream the dark plane keeps its own position, and the two can be read alternately without
    // seeking.
    const off_t darkAt = ftello(r.stream) + stored * r.height;
    if (!r.darkPlane.open(args.name, "rb", true) || fseeko(r.darkPlane, darkAt, SEEK_SET) != 0) return read_error();
  }
  describe(args, r);
  // Handed over last, so that an open that failed leaves no half-prepared picture in `reader`.
  reader.adopt(std::move(state));
  return 1;
}

int hp48_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  Hp48ReadState& r = *reader;
  if (count < 0 || int64_t{r.rowsRead} + count > r.height) return read_error();
  // A narrower request only shortens what is unpacked; the whole packed row is still read, which
  // keeps the stream on a row boundary.
  const uint32_t columns = uint32_t(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k, ++r.rowsRead) {
    uint8_t* row = rows + int64_t{k} * stride;
    if (!read_packed(r.stream, r.text, r.packed)) return read_error(r.stream);
    unpack_pixels_lsb_first(r.packed.data(), row, columns, 1);
    if (!r.grey) continue;
    if (!read_packed(r.darkPlane, r.text, r.packedDark)) return read_error(r.darkPlane);
    unpack_pixels_lsb_first(r.packedDark.data(), r.dark.data(), columns, 1);
    // The light plane gives bit 0 and the dark plane bit 1: light alone is index 1 (170), dark
    // alone 2 (85), both 3 (black).
    for (uint32_t x = 0; x < columns; ++x) row[x] = uint8_t(row[x] | r.dark[x] << 1);
  }
  return 1;
}

void hp48_close_read(int) { reader.close(); }

const FormatModule hp48Module = {
    hp48_identify,   hp48_open_read,  hp48_read_rows,   hp48_close_read, hp48_set_output_type,
    hp48_open_write, hp48_write_rows, hp48_close_write, ReadOneByteOnly,
};
