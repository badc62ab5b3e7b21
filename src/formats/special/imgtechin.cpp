// Imaging Technology reader: the size from the header, the comment passed
// over, then grey rows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imgtech.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace imgtech;

namespace {

// `row` holds a full file row whatever width the caller asks for, and `rowsRead` counts across
// calls to keep reads within `height`.
struct ImgTechReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0, rowsRead = 0;
  std::vector<uint8_t> row;
};

ModuleState<ImgTechReadState> reader;

int read_error(FILE* stream = nullptr) { return stream_read_error(kFormat, stream); }

}  // namespace

int imgtech_identify(const char* name) {
  OwnedStream in;
  char magic[2];
  return in.open(name, "rb") && read_exactly(in, magic, sizeof magic) && std::memcmp(magic, kMagic, 2) == 0;
}

int imgtech_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<ImgTechReadState>();
  ImgTechReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error();
  uint8_t header[kHeaderBytes];
  if (!read_exactly(r.stream, header, sizeof header)) return read_error(r.stream);
  // Low byte first: a width stored as 80 02 in hex is 0x0280, or 640. No field can exceed 65535,
  // so only zero sizes need refusing below.
  const int32_t comment = header[2] | header[3] << 8;
  r.width = header[4] | header[5] << 8;
  r.height = header[6] | header[7] << 8;
  if (r.width < 1 || r.height < 1) return read_error();
  // The pixels begin right after the comment, so it has to be skipped before the check that width
  // x height bytes follow.
  if (!small_formats::skip_bytes(r.stream, comment) ||
      !small_formats::bytes_are_there(r.stream, int64_t{r.width} * r.height)) {
    return read_error(r.stream);
  }
  try {
    r.row.assign(size_t(r.width), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  uint8_t palette[768];
  // The file carries no palette, so the samples are described as indices into 256 greys.
  make_standard_palette(2, 256, palette);
  describe_input(args, r.width, r.height, 256, palette);
  if (args.interlaced != nullptr) *args.interlaced = 0;
  // Reached only when every check has passed; an earlier return leaves no reader open, as the
  // previous one was closed on entry.
  reader.adopt(std::move(state));
  return 1;
}

int imgtech_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  ImgTechReadState& r = *reader;
  // The sum is taken in 64 bits so that a large `count` cannot overflow and slip under the height
  // limit.
  if (count < 0 || int64_t{r.rowsRead} + count > r.height) return read_error();
  const size_t columns = size_t(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k, ++r.rowsRead) {
    // The whole row is read even if fewer columns are wanted, or the next row would start in the
    // middle of this one. `rowsRead` moves on only after a row has been delivered.
    if (!read_exactly(r.stream, r.row.data(), r.row.size())) return read_error(r.stream);
    std::memcpy(rows + int64_t{k} * stride, r.row.data(), columns);
  }
  return 1;
}

void imgtech_close_read(int) { reader.close(); }

const FormatModule imgtechModule = {
    imgtech_identify,   imgtech_open_read,  imgtech_read_rows,   imgtech_close_read, nullptr,
    imgtech_open_write, imgtech_write_rows, imgtech_close_write, ReadOneByteOnly,
};
