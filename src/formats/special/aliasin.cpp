// Alias PIX reader: runs of equal pixels, a row at a time.  A run that
// passes the end of its row is cut there.
#include <algorithm>
#include <memory>

#include "alias.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace alias;

namespace {

// Opening reads the header, accepts only 24-bit pictures with both sides at least 1, and hands the
// state to `reader`. Row calls then expand runs from the stream straight into the caller's RGB
// buffer, with no row buffer between. Rows are read strictly in sequence, and `rowsRead` keeps
// calls from going past the height.
struct AliasReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t rowsRead = 0;
};

ModuleState<AliasReadState> reader;

struct Header {
  int32_t width = 0, height = 0, xOffset = 0, yOffset = 0, bits = 0;
};

// The five fields are taken as they stand; each caller applies its own limits. alias_identify is
// the stricter one, as alias_open_read does not look at the offsets.
bool read_header(FILE* in, Header& h) {
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  h.xOffset = read_u16_be(in);
  h.yOffset = read_u16_be(in);
  h.bits = read_u16_be(in);
  return !std::feof(in) && !std::ferror(in);
}

// One row into `rgb` (its first `columns` pixels delivered).
bool read_row(AliasReadState& r, uint8_t* rgb, int32_t columns) {
  int32_t runs = 0;
  for (int32_t x = 0; x < r.width;) {
    uint8_t run[kRunBytes];
    // Each run that is not empty covers a pixel, so a sound row needs at most `width` of them. A
    // row 10 pixels wide may take 265 runs before it fails.
    if (++runs > r.width + kEmptyRunsAllowed || !read_exactly(r.stream, run, sizeof run)) return false;
    // At pixel 8 of 10, a count of 5 ends at 10, so the next row starts with a fresh run.
    const int32_t end = std::min(x + run[0], r.width);
    for (; x < end; ++x) {
      // Pixels beyond the caller's width are passed over but their runs are still read, since the
      // next row begins only after them.
      if (x >= columns) continue;
      uint8_t* pixel = rgb + int64_t{x} * 3;
      // The run holds its count, then blue, green and red; the caller gets red first.
      pixel[0] = run[3];
      pixel[1] = run[2];
      pixel[2] = run[1];
    }
  }
  return true;
}

}  // namespace

int alias_identify(const char* name) {
  OwnedStream in;
  Header h;
  if (!in.open(name, "rb") || !read_header(in, h)) return 0;
  const bool sized = h.width >= 1 && h.width <= kMostIdentifiedSide && h.height >= 1 &&
                     h.height <= kMostIdentifiedSide;
  // For a height of 480, a y offset of 480 or 479 is accepted.
  return sized && h.xOffset == 0 && (h.yOffset == h.height || h.yOffset == h.height - 1) && h.bits == kBits;
}

int alias_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<AliasReadState>();
  AliasReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return stream_read_error(kFormat, nullptr);
  Header h;
  if (!read_header(r.stream, h) || h.bits != kBits || h.width < 1 || h.height < 1) {
    return stream_read_error(kFormat, r.stream);
  }
  r.width = h.width;
  r.height = h.height;
  // The colour count of -24 marks 24-bit true colour, so there is no palette to give.
  describe_input(args, r.width, r.height, -24, nullptr);
  reader.adopt(std::move(state));
  return 1;
}

int alias_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  AliasReadState& r = *reader;
  // The sum is made in 64 bits so that a huge count cannot wrap round and pass the test.
  if (count < 0 || int64_t{r.rowsRead} + count > r.height) return stream_read_error(kFormat, nullptr);
  // `rowsRead` moves on only after a row has been read in full.
  for (int32_t k = 0; k < count; ++k, ++r.rowsRead) {
    // `stride` counts pixels here, three bytes each.
    if (!read_row(r, rows + int64_t{k} * stride * 3, width)) return stream_read_error(kFormat, r.stream);
  }
  return 1;
}

void alias_close_read(int) { reader.close(); }

const FormatModule aliasModule = {
    alias_identify,   alias_open_read,  alias_read_rows,   alias_close_read, nullptr,
    alias_open_write, alias_write_rows, alias_close_write, ReadRgbOnly | WriteRgbByDispatcher,
};
