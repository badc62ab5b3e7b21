// US Patent reader: the requested page found through the page table, its
// header, then its Group 4 rows.
#include <algorithm>
#include <memory>

#include "fax_page.h"
#include "module_settings.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"
#include "uspatent.h"

using namespace uspatent;

namespace {

fax_page::PageReader reader;

int read_error() { return set_io_error(kFormat, IoReadError); }

// Bytes are assembled by hand, so the result doesn't depend on the host's byte order: 0x34 0x12
// gives 0x1234.
uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Reads `size` bytes at `offset`, which must lie within the file's `length`.
bool read_at(FILE* in, int64_t offset, uint8_t* out, int size, int64_t length) {
  // The sum is 64-bit, so a page offset near 4 GB fails the length check instead of wrapping
  // round.
  return offset + size <= length && fseeko(in, offset, SEEK_SET) == 0 && read_exactly(in, out, size);
}

int page_past_end(int pages) {
  // A state that is already pending is kept, along with its message; the open fails with 0 either
  // way.
  if (pendingState != PendingNone) return 0;
  set_error_msg_str_int(MsgOnlyPages, formatTable[kFormat].longName, pages);
  pendingState = PendingPagePastEnd;
  return 0;
}

}  // namespace

int uspatent_identify(const char* name) {
  return fax_page::file_begins_with(name, kMagic);
}

int uspatent_open_read(OpenReadArgs& args) {
  reader.close();
  // Handed to the reader only by the last call, so an early return leaves the reader closed.
  auto state = std::make_unique<fax_page::PageInput>();
  fax_page::PageInput& r = *state;
  if (!r.stream.open(args.name, "rb")) return read_error();
  const int64_t length = stream_bytes_left(r.stream);
  // Selection 3 gives index 2, whose table entry is at 20 + 4 * 2 = 28.
  const int64_t index = std::max(args.sel1, 1) - 1;
  uint8_t field[4];
  if (!read_at(r.stream, kPageCountAt, field, 2, length)) return read_error();
  const uint32_t pages = le16(field);
  // With a page count of 0 even the first page ends here.
  if (index >= pages) return page_past_end(static_cast<int>(pages));
  uint8_t header[kPageHeaderSize];
  // The order matters: the first read fills the field with the page offset that the second one
  // uses.
  if (!read_at(r.stream, kPageTableAt + 4 * index, field, 4, length) ||
      !read_at(r.stream, le32(field), header, kPageHeaderSize, length)) {
    return read_error();
  }
  if (le16(header) != kGroup4) return set_error_msg(MsgUnsupportedCompression);
  // Width and height lie at 6 and 8, after the resolutions at 2 and 4. The stream now stands just
  // past the page header, where the coded rows start.
  return fax_page::start_reading(reader, std::move(state), args, fax_page::kGroup4, le16(header + 6),
                                 le16(header + 8), static_cast<int32_t>(le16(header + 2)),
                                 static_cast<int32_t>(le16(header + 4)), kFormat);
}

int uspatent_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return fax_page::read_rows(reader, rows, width, count, stride, kFormat);
}

void uspatent_close_read(int) { reader.close(); }

const FormatModule uspatentModule = {
    uspatent_identify,   uspatent_open_read,  uspatent_read_rows,   uspatent_close_read, uspatent_set_output_type,
    uspatent_open_write, uspatent_write_rows, uspatent_close_write, ReadOneByteOnly | KeepOpenAcrossPages,
};
