// Q0 reader: the sizes from the ".fal" header file, then the image file's
// rows.
#include <memory>
#include <string>

#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "q0.h"

using namespace q0;
using legacy_io::RowInput;

namespace {

// Reads pictures whose pixels and sizes are in two files. Identify and open both get the sizes
// through read_header, but only identify compares them with the image file's length. Open hands
// its state to reader, which the row and close calls then use, so open must come first.
ModuleState<RowInput> reader;

// The sizes on the header file's second line; false when the file cannot
// be read or they are not 1 to kMostSide.
bool read_header(const std::string& header, int64_t& width, int64_t& height) {
  OwnedStream in;
  if (header.empty() || !in.open(header.c_str(), "rb")) return false;
  char line[kLineSize];
  return legacy_io::read_whole_line(line, kLineSize, in) && read_text_line(line, kLineSize, in) != nullptr &&
         legacy_io::scan_two_numbers(line, width, height) && width >= 1 && width <= kMostSide && height >= 1 &&
         height <= kMostSide;
}

}  // namespace

int q0_identify(const char* name) {
  int64_t width = 0, height = 0;
  if (!read_header(legacy_io::companion_to_identify(name, kHeaderExtension), width, height)) return 0;
  // The product is taken in 64 bits because two sides of 65535 need 12,884,508,675 bytes, beyond
  // 32 bits.
  const int64_t extra = legacy_io::file_length(name) - 3 * width * height;
  // A 10 by 10 picture needs 300 bytes, so lengths from 300 to 399 pass; a shorter file would lack
  // rows.
  return extra >= 0 && extra < kMostExtraBytes ? 1 : 0;
}

int q0_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RowInput>();
  int64_t width = 0, height = 0;
  const std::string header = companion_name(args.name, kHeaderExtension);
  if (header.empty()) return 0;
  if (!read_header(header, width, height)) return file_read_error(kFormat);
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  // The rows start at the image file's first byte, so nothing is skipped before the stream is
  // handed over.
  return legacy_io::start_plain_input(reader, std::move(state), args, static_cast<int32_t>(width),
                                      static_cast<int32_t>(height), -24, nullptr);
}

int q0_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_plain_rows(reader, kFormat, rows, width, count, stride);
}

void q0_close_read(int) { reader.close(); }

const FormatModule q0Module = {
    q0_identify,   q0_open_read,  q0_read_rows,   q0_close_read, nullptr,
    q0_open_write, q0_write_rows, q0_close_write, ReadRgbOnly | WriteRgbByDispatcher,
};
