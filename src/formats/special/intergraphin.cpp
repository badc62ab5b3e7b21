// Intergraph reader: run lengths (type 9) and Group 4 rows (type 24) as
// two colours, white then black; channel runs (type 27) as RGB.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "formats/print/fax_page.h"
#include "intergraph.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace intergraph;

namespace {

constexpr char kUnsupportedType[] = "Internal error in interin; unsupported input type...\n";
constexpr char kRunNotOff[] = "internal error: run didn't end in OFF state\n";

struct IntergraphReadState {
  OwnedStream stream;
  uint32_t type = 0;
  int32_t width = 0, height = 0;
  bool rowHeaders = false;
  fax_page::DecoderPtr decoder;
  int32_t rowsDone = 0;
};

ModuleState<IntergraphReadState> reader;

// The end of the file inside a row says nothing in errno.
int read_error(FILE* in) {
  if (std::feof(in)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// One 16-bit run length; false at the end of the file.
bool read_word(FILE* in, uint32_t& word) {
  uint8_t bytes[2];
  if (!read_exactly(in, bytes, sizeof bytes)) return false;
  word = load_le16(bytes);
  return true;
}

// Type 9: runs from white, alternating; a row whose runs end on black is
// closed by a white run of length 0.  Runs past the width are cut.
int read_run_row(IntergraphReadState& r, uint8_t* row) {
  uint8_t skipped[kRowHeaderBytes];
  if (r.rowHeaders && !read_exactly(r.stream, skipped, sizeof skipped)) return read_error(r.stream);
  int64_t x = 0;
  uint8_t value = 0, last = 0;
  while (x < r.width) {
    uint32_t run = 0;
    if (!read_word(r.stream, run)) return read_error(r.stream);
    const int64_t end = std::min<int64_t>(x + run, r.width);
    std::fill(row + x, row + end, value);
    x = end;
    last = value;
    value ^= 1;
  }
  if (last == 1) {
    uint32_t closing = 0;
    if (!read_word(r.stream, closing)) return read_error(r.stream);
    if (closing != 0) return set_error(kRunNotOff);
  }
  return 1;
}

// Type 27: one channel's items into every third byte from `samples`;
// samples past the width are read and dropped.
int read_channel(IntergraphReadState& r, uint8_t* samples) {
  uint8_t literal[kMaxLiteral];
  int64_t x = 0;
  while (x < r.width) {
    const int code = std::getc(r.stream);
    if (code == EOF) return read_error(r.stream);
    const auto n = static_cast<int8_t>(code);
    if (n > 0) {
      if (!read_exactly(r.stream, literal, static_cast<size_t>(n))) return read_error(r.stream);
      for (int i = 0; i < n && x < r.width; ++i, ++x) samples[3 * x] = literal[i];
    } else if (n < 0) {
      const int value = std::getc(r.stream);
      if (value == EOF) return read_error(r.stream);
      const int64_t end = std::min<int64_t>(x - n, r.width);
      for (; x < end; ++x) samples[3 * x] = static_cast<uint8_t>(value);
    }
  }
  return 1;
}

int read_one_row(IntergraphReadState& r, uint8_t* row, int32_t stride) {
  switch (r.type) {
    case kRunLengths:
      return read_run_row(r, row);
    case kGroup4:
      // The packed row is decoded into the start of its own place and
      // widened from its last pixel backwards.
      if (!fax_decode_rows(row, r.width, 1, stride, r.stream, nullptr, r.decoder.get())) return 0;
      unpack_pixels(row, row, static_cast<uint32_t>(r.width), 1);
      return 1;
    default:
      for (int channel = 0; channel < 3; ++channel) {
        if (!read_channel(r, row + channel)) return 0;
      }
      return 1;
  }
}

}  // namespace

int intergraph_identify(const char* name) {
  OwnedStream in;
  uint8_t h[6];
  if (!in.open(name, "rb") || !read_exactly(in, h, sizeof h)) return 0;
  const uint32_t type = load_le16(h + kTypeAt);
  return load_le16(h) == kMagic && h[kWordsAt] == kWordsLowByte &&
                 (type == kRunLengths || type == kGroup4 || type == kChannelRuns)
             ? 1
             : 0;
}

int intergraph_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<IntergraphReadState>();
  IntergraphReadState& r = *state;
  uint8_t h[kFieldsSize];
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_exactly(r.stream, h, sizeof h)) return read_error(r.stream);
  r.type = load_le16(h + kTypeAt);
  // Type 31 is described as colour in the files, but nothing says how its
  // rows are coded.
  if (r.type != kRunLengths && r.type != kGroup4 && r.type != kChannelRuns) return set_error(kUnsupportedType);
  const uint32_t width = load_le32(h + kWidthAt), height = load_le32(h + kHeightAt);
  const int64_t dataAt = 2 * int64_t{load_le16(h + kWordsAt)} + 4;
  errno = 0;
  if (width < 1 || width > uint32_t{fax_page::kMaxSide} || height < 1 || height > uint32_t{fax_page::kMaxSide} ||
      fseeko(r.stream, dataAt, SEEK_SET) != 0) {
    return set_io_error(kFormat, IoReadError);
  }
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.rowHeaders = h[kRowHeaderAt] == 1;
  const auto resolution = static_cast<int16_t>(load_le16(h + kResolutionAt));
  const int32_t dpi = resolution < 0 ? -resolution : 0;
  if (r.type == kChannelRuns) {
    describe_input(args, r.width, r.height, -24, nullptr);
    if (args.xres != nullptr) *args.xres = dpi;
    if (args.yres != nullptr) *args.yres = dpi;
  } else {
    fax_page::describe_page(args, r.width, r.height, dpi, dpi, false);
  }
  if (r.type == kGroup4) {
    r.decoder.reset(new_fax_decoder(fax_page::kGroup4LsbFirst, r.width, r.stream, nullptr));
    if (!r.decoder) return 0;
  }
  reader.adopt(std::move(state));
  return 1;
}

int intergraph_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  IntergraphReadState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (width != r->width || count < 0 || stride < width || int64_t{r->rowsDone} + count > r->height) {
    errno = 0;
    return set_io_error(kFormat, IoReadError);
  }
  const int64_t rowBytes = int64_t{stride} * (r->type == kChannelRuns ? 3 : 1);
  for (int32_t k = 0; k < count; ++k, ++r->rowsDone) {
    if (!read_one_row(*r, rows + k * rowBytes, stride)) return 0;
  }
  return 1;
}

void intergraph_close_read(int) { reader.close(); }

const FormatModule intergraphModule = {
    intergraph_identify,   intergraph_open_read,  intergraph_read_rows,
    intergraph_close_read, intergraph_set_output_type, intergraph_open_write,
    intergraph_write_rows, intergraph_close_write, 0,
};
