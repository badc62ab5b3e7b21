// QDV reader.
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/print/gem.h"
#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "qdv.h"
#include "stream_io.h"

using namespace qdv;
using legacy_io::RowInput;

namespace {

ModuleState<RowInput> reader;

struct QdvHeader {
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
};

bool read_header(FILE* in, QdvHeader& h) {
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  h.colours = std::getc(in) + 1;
  return h.colours > 0 && legacy_io::read_rgb_palette(in, h.palette, h.colours) && h.width >= 1 && h.height >= 1;
}

bool first_row_holds_indices(FILE* in, const QdvHeader& h) {
  std::vector<uint8_t> row(size_t(h.width));
  if (!read_exactly(in, row.data(), row.size())) return false;
  for (uint8_t index : row) {
    if (index >= h.colours) return false;
  }
  return true;
}

}  // namespace

// The header of a GEM IMG file (words 1, 8 or 9, then the plane count)
// also reads as a QDV picture one pixel wide in one colour, which nobody
// makes: such a file is left to the GEM reader, tried after this one.
int qdv_identify(const char* name) {
  if (gem_identify(name)) return 0;
  OwnedStream in;
  QdvHeader h;
  if (!in.open(name, "rb") || !read_header(in, h) || h.width > kMostIdentifiedSide ||
      h.height > kMostIdentifiedSide || !first_row_holds_indices(in, h)) {
    return 0;
  }
  const int64_t exact = kHeaderBytes + 3 * int64_t{h.colours} + int64_t{h.width} * h.height;
  const int64_t length = legacy_io::file_length(name);
  return length >= 0 && std::llabs(length - exact) <= kSizeWindow ? 1 : 0;
}

int qdv_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RowInput>();
  QdvHeader h;
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_header(state->stream, h)) return file_read_error(kFormat);
  return legacy_io::start_plain_input(reader, std::move(state), args, h.width, h.height, h.colours, h.palette);
}

int qdv_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_plain_rows(reader, kFormat, rows, width, count, stride);
}

void qdv_close_read(int) { reader.close(); }

const FormatModule qdvModule = {
    qdv_identify,   qdv_open_read,  qdv_read_rows,   qdv_close_read, nullptr,
    qdv_open_write, qdv_write_rows, qdv_close_write, ReadOneByteOnly,
};
