// Verity reader: the header's fixed-width fields, then the Group 4 rows in
// the bit order the header names.
#include <memory>

#include "fax_page.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"
#include "verity.h"

using namespace verity;

namespace {

fax_page::PageReader reader;

int read_error() { return set_io_error(kFormat, IoReadError); }

// A field holds a signed decimal number in its own characters only (0 when
// it has no digits), so that a full field never runs into the next.
int32_t field(const char* header, int at, int digits) {
  const char* text = header + at;
  int64_t value = 0;
  if (!fax_page::parse_decimal(text, header + at + digits, value)) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

int verity_identify(const char* name) {
  return fax_page::file_begins_with(name, kMagic);
}

int verity_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<fax_page::PageInput>();
  fax_page::PageInput& r = *state;
  if (!r.stream.open(args.name, "rb")) return read_error();
  char header[kHeaderSize];
  if (!read_exactly(r.stream, header, sizeof header)) return read_error();
  if (header[kCompressionAt] != kGroup4) return set_error_msg(MsgUnsupportedCompression);
  const FaxMode mode = header[kBitOrderAt] == kMsbFirst ? fax_page::kGroup4 : fax_page::kGroup4LsbFirst;
  return fax_page::start_reading(reader, std::move(state), args, mode, field(header, kWidthAt, kSizeDigits),
                                 field(header, kHeightAt, kSizeDigits), field(header, kXresAt, kResolutionDigits),
                                 field(header, kYresAt, kResolutionDigits), kFormat);
}

int verity_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return fax_page::read_rows(reader, rows, width, count, stride, kFormat);
}

void verity_close_read(int) { reader.close(); }

const FormatModule verityModule = {
    verity_identify,   verity_open_read,  verity_read_rows,   verity_close_read, verity_set_output_type,
    verity_open_write, verity_write_rows, verity_close_write, ReadOneByteOnly,
};
