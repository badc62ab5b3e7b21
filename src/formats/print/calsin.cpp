// CALS reader: the raster type, size and density from their records, then
// the Group 4 rows from byte 2048 on.
#include <cstring>
#include <memory>
#include <string_view>

#include "cals.h"
#include "fax_page.h"
#include "pending.h"
#include "stream_io.h"

using namespace cals;

namespace {

constexpr char kNotRaster[] = "CALS file is not a raster image\n";

// Holds the open page between calls: cals_open_read fills it, cals_read_rows draws from it and
// cals_close_read empties it. Opening closes any earlier page first.
fax_page::PageReader reader;

int read_error() { return set_io_error(kFormat, IoReadError); }

// The text of a record after its keyword, or an empty record when it does
// not begin with `keyword`.
struct RecordValue {
  const char* at = nullptr;
  const char* end = nullptr;
  explicit operator bool() const { return at != nullptr; }
  // Parsing has to move `at` past the digits, because parse_header looks for the comma between
  // width and height there.
  bool number(int64_t& value) { return fax_page::parse_decimal(at, end, value); }
};

RecordValue record_value(const char* header, int offset, std::string_view keyword) {
  const char* record = header + offset;
  if (std::string_view(record, keyword.size()) != keyword) return {};
  return {record + keyword.size(), record + kRecordSize};
}

struct CalsHeader {
  int64_t type = 0, width = 0, height = 0, density = 0;
};

// 1 with the header's fields, or 0 with the message pending.
int parse_header(const char* header, CalsHeader& h) {
  RecordValue type = record_value(header, kTypeRecordAt, "rtype:");
  if (!type) return set_error(kNotRaster);
  if (!type.number(h.type) || h.type != 1) return set_error("only type 1 rasters are supported in CALS files\n");
  RecordValue size = record_value(header, kSizeRecordAt, "rpelcnt:");
  if (!size) return set_error(kNotRaster);
  // The end test comes before the dereference, so a record that stops after the width is a read
  // error. The increment steps over the comma: "001728,002200" gives width 1728 and height 2200.
  if (!size.number(h.width) || size.at == size.end || *size.at++ != ',' || !size.number(h.height)) {
    return read_error();
  }
  RecordValue density = record_value(header, kDensityRecordAt, "rdensty:");
  // Both spellings of the keyword are accepted at the same offset.
  if (!density) density = record_value(header, kDensityRecordAt, "rdensity:");
  if (!density) return set_error(kNotRaster);
  // An unreadable density does not refuse the file; it is passed on as 0.
  if (!density.number(h.density)) h.density = 0;
  return 1;
}

}  // namespace

int cals_identify(const char* name) {
  return fax_page::file_begins_with(name, kMagic);
}

int cals_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<fax_page::PageInput>();
  fax_page::PageInput& r = *state;
  if (!r.stream.open(args.name, "rb")) return read_error();
  char header[kHeaderSize];
  // Blanks match no keyword, so a record beyond the end of a short file counts as missing instead
  // of being read from uninitialised memory.
  std::memset(header, ' ', sizeof header);
  const bool whole = read_exactly(r.stream, header, sizeof header);
  CalsHeader h;
  // Parsing comes before the length check, so a file that ends before its size record is reported
  // as not a raster, while one cut after the density record gets the read error.
  if (!parse_header(header, h)) return 0;
  if (!whole) return read_error();
  const auto density = static_cast<int32_t>(h.density);
  return fax_page::start_reading(reader, std::move(state), args, fax_page::kGroup4, h.width, h.height, density,
                                 density, kFormat);
}

int cals_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return fax_page::read_rows(reader, rows, width, count, stride, kFormat);
}

void cals_close_read(int) { reader.close(); }

const FormatModule calsModule = {
    cals_identify,   cals_open_read,  cals_read_rows,   cals_close_read, nullptr,
    cals_open_write, cals_write_rows, cals_close_write, ReadOneByteOnly,
};
