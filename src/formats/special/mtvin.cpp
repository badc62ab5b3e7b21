// MTV reader.
#include <memory>

#include "legacy_io.h"
#include "module_io.h"
#include "mtv.h"
#include "pending.h"

using namespace mtv;
using legacy_io::RowInput;

namespace {

// Opening parses the size line and passes the stream, now standing at the first pixel byte, to the
// shared plain-row code, which serves the later row calls from `reader`. Recognition and opening
// share `read_sizes`, so both apply the same size limits; recognition also compares the file's
// length.
ModuleState<RowInput> reader;

// The sizes of the first line, which must end within 79 characters.
bool read_sizes(FILE* in, int64_t& width, int64_t& height) {
  char line[kLineSize];
  return legacy_io::read_whole_line(line, kLineSize, in) && legacy_io::scan_two_numbers(line, width, height) &&
         width >= 1 && width <= kMostSide && height >= 1 && height <= kMostSide;
}

}  // namespace

int mtv_identify(const char* name) {
  OwnedStream in;
  int64_t width = 0, height = 0;
  if (!in.open(name, "rb") || !read_sizes(in, width, height)) return 0;
  // The sizes are 64-bit because the largest picture takes more than 12 thousand million bytes. A
  // 10 by 10 picture in a 306-byte file leaves 306 - 300 = 6, just the line "10 10" with its line
  // feed, and is accepted.
  const int64_t extra = legacy_io::file_length(name) - 3 * width * height;
  return extra >= 0 && extra < kMostExtraBytes ? 1 : 0;
}

int mtv_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RowInput>();
  int64_t width = 0, height = 0;
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_sizes(state->stream, width, height)) return file_read_error(kFormat);
  // The casts lose nothing, as `read_sizes` has limited both sides to 65530.
  return legacy_io::start_plain_input(reader, std::move(state), args, static_cast<int32_t>(width),
                                      static_cast<int32_t>(height), -24, nullptr);
}

int mtv_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_plain_rows(reader, kFormat, rows, width, count, stride);
}

void mtv_close_read(int) { reader.close(); }

const FormatModule mtvModule = {
    mtv_identify,   mtv_open_read,  mtv_read_rows,   mtv_close_read, nullptr,
    mtv_open_write, mtv_write_rows, mtv_close_write, ReadRgbOnly | WriteRgbByDispatcher,
};
