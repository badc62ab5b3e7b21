// QRT Raw reader: samples times 4, so 63 reads as 252.
#include <memory>

#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "qrt.h"
#include "stream_io.h"

using namespace qrt;
using legacy_io::RowInput;

namespace {

// Turns rows stored as three separate colour planes into interleaved red, green, blue bytes. Open
// reads the two sizes, sizes the plane buffer from the width and hands the state to reader;
// read_each_row then takes read_row as its step for one row. Identify uses its own stream and
// leaves reader alone.
ModuleState<RowInput> reader;

bool read_sizes(FILE* in, int32_t& width, int32_t& height) {
  width = read_u16_le(in);
  height = read_u16_le(in);
  return width >= 1 && height >= 1;
}

// The row's number, then its red, green and blue planes.
bool read_row(RowInput& r, uint8_t* rgb) {
  // The number is dropped, so rows come in file order, but its two bytes must be consumed or the
  // planes would be read shifted.
  read_u16_le(r.stream);
  if (!read_exactly(r.stream, r.stored.data(), r.stored.size())) return false;
  for (int32_t x = 0; x < r.width; ++x) {
    for (int plane = 0; plane < 3; ++plane) {
      // With a width of 10, pixel 2 takes its samples from bytes 2, 12 and 22. The mask drops the
      // top two bits, so the product stays within a byte.
      rgb[3 * x + plane] = static_cast<uint8_t>((r.stored[size_t(plane) * size_t(r.width) + x] & 0x3F) * 4);
    }
  }
  return true;
}

}  // namespace

int qrt_identify(const char* name) {
  OwnedStream in;
  int32_t width = 0, height = 0;
  if (!in.open(name, "rb") || !read_sizes(in, width, height) || width > kMostIdentifiedSide ||
      height > kMostIdentifiedSide) {
    return 0;
  }
  // At a width of 100 a row takes 302 bytes, so the numbers checked are at offsets 4, 306 and 608.
  const int64_t rowBytes = 2 + 3 * int64_t{width};
  for (int line = 0; line < 3; ++line) {
    if (fseeko(in, kHeaderBytes + line * rowBytes, SEEK_SET) != 0 || read_u16_le(in) != line) return 0;
  }
  return 1;
}

int qrt_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RowInput>();
  int32_t width = 0, height = 0;
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_sizes(state->stream, width, height)) return file_read_error(kFormat);
  // read_row reads as many bytes as this buffer holds, so it must be exactly three planes long.
  state->stored.resize(size_t(3) * size_t(width));
  return legacy_io::start_plain_input(reader, std::move(state), args, width, height, -24, nullptr);
}

int qrt_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, 3, read_row);
}

void qrt_close_read(int) { reader.close(); }

const FormatModule qrtModule = {
    qrt_identify,   qrt_open_read,  qrt_read_rows,   qrt_close_read, nullptr,
    qrt_open_write, qrt_write_rows, qrt_close_write, ReadRgbOnly | WriteRgbByDispatcher,
};
