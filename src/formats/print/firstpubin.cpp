// First Publisher Art reader: plain rows of bits, 1 white, palette entry 0
// black and entry 1 white.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "firstpub.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace firstpub;

namespace {

struct FirstPubReaderState {
  OwnedStream stream;
  int32_t width = 0;
  std::vector<uint8_t> row;  // one stored row, padding included
};

ModuleState<FirstPubReaderState> reader;

struct Header {
  int zero1 = -1, width = 0, zero2 = -1, height = 0;
};

// The four fields are read without separate tests because the stream's end and error flags stay
// set; a file shorter than 8 bytes is caught by the one test at the end.
bool read_header(FILE* in, Header& h) {
  h.zero1 = read_u16_le(in);
  h.width = read_u16_le(in);
  h.zero2 = read_u16_le(in);
  h.height = read_u16_le(in);
  return !std::feof(in) && !std::ferror(in);
}

int read_error(FILE* stream) { return stream_read_error(kFormat, stream); }

}  // namespace

int firstpub_identify(const char* name) {
  OwnedStream in;
  Header h;
  if (!in.open(name, "rb") || !read_header(in, h)) return 0;
  const bool fits = h.zero1 == 0 && h.zero2 == 0 && h.width > 0 && h.width <= kMostSideKnown && h.height > 0 &&
                    h.height <= kMostSideKnown;
  if (!fits || fseeko(in, 0, SEEK_END) != 0) return 0;
  const int64_t size = ftello(in);
  const int64_t implied = kHeaderSize + int64_t{h.height} * stored_row_bytes(h.width);
  // A 576 x 720 page has rows of 72 bytes and implies 51848 bytes; a file of exactly that size may
  // differ by up to 5183. Below 10 bytes, size / 10 is 0 and nothing matches.
  return size > 0 && std::llabs(size - implied) < size / 10;
}

int firstpub_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<FirstPubReaderState>();
  FirstPubReaderState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error(nullptr);
  Header h;
  if (!read_header(r.stream, h)) return read_error(r.stream);
  // Looser than identification: the two zero fields are not looked at, and a side may exceed 4095.
  if (h.width < 1 || h.height < 1 || h.width >= kMaxInputWidth) return read_error(r.stream);
  r.width = h.width;
  // The buffer holds the padding too: 17 pixels need 3 bytes but are stored in 4.
  r.row.resize(static_cast<size_t>(stored_row_bytes(h.width)));
  const uint8_t palette[768] = {0, 0, 0, 255, 255, 255};
  describe_input(args, h.width, h.height, 2, palette);
  // The state becomes the open one only after every check, so an earlier return closes the stream
  // by destroying it.
  reader.adopt(std::move(state));
  return 1;
}

int firstpub_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  FirstPubReaderState& r = *reader;
  // A caller asking for more than the page's width gets only the stored pixels, and the rest of
  // its row is left as it was. The full stored row is read whatever the width, which keeps the
  // stream at the start of the next row.
  const auto delivered = static_cast<uint32_t>(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k) {
    if (!read_exactly(r.stream, r.row.data(), r.row.size())) return read_error(r.stream);
    unpack_pixels(r.row.data(), rows + int64_t{k} * stride, delivered, 1);
  }
  return 1;
}

void firstpub_close_read(int) { reader.close(); }

const FormatModule firstpubModule = {
    firstpub_identify,   firstpub_open_read,  firstpub_read_rows,   firstpub_close_read, nullptr,
    firstpub_open_write, firstpub_write_rows, firstpub_close_write, ReadOneByteOnly,
};
