// CALS writer: the sixteen header records, then the rows coded with
// Group 4 as one page.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cals.h"
#include "fax_page.h"

using namespace cals;

namespace {

fax_page::PageWriter writer;

// One record: the text padded with blanks to 128 bytes, no line end.
bool write_record(FILE* out, const char* text) {
  char record[kRecordSize];
  std::memset(record, ' ', sizeof record);
  // Longer text is cut at 128 bytes. No terminator is stored, since exactly one record's length is
  // written.
  std::memcpy(record, text, std::min(std::strlen(text), sizeof record));
  return std::fwrite(record, 1, sizeof record, out) == sizeof record;
}

bool write_header(FILE* out, const OpenWriteArgs& args) {
  char size[kRecordSize + 1], density[kRecordSize + 1];
  // Six digits are a minimum width: 1728 by 2200 gives "rpelcnt: 001728,002200", and larger
  // numbers simply take more.
  std::snprintf(size, sizeof size, "rpelcnt: %06d,%06d", args.width, args.height);
  std::snprintf(density, sizeof density, "rdensty: %04d", args.xres > 0 ? args.xres : kDefaultDensity);
  // Position in this list fixes the file offset, which the reader depends on: "rtype" is entry 6,
  // at 6 * 128 = 768, the size is entry 8, at 1024, and the density entry 9, at 1152. The empty
  // strings become blank records that fill the header to 2048 bytes.
  const char* records[kRecordCount] = {
      "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE",   "figid: NONE", "srcgph: NONE",
      "doccls: NONE",   "rtype: 1",       "rorient: 000,270", size,          density,
      "notes: NONE",    "",               "",                 "",            "",
      ""};
  bool ok = true;
  // After one failed record the rest are not attempted.
  for (const char* text : records) ok = ok && write_record(out, text);
  return ok;
}

}  // namespace

int cals_open_write(const OpenWriteArgs& args) {
  writer.close();
  return fax_page::start_writing(writer, args, fax_page::entry_zero_black(args.palette, 0), write_header, kFormat);
}

int cals_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  return fax_page::write_rows(writer, rows, width, count, stride, kFormat);
}

int cals_close_write() { return fax_page::finish_writing(writer, kFormat); }
