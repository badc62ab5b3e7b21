// US Patent writer: one page of Group 4 rows behind the file header, the
// page table of one entry and the page header.
#include <cstdio>

#include "fax_page.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"
#include "uspatent.h"

using namespace uspatent;

namespace {

fax_page::PageWriter writer;

// A resolution the 16-bit field cannot hold (an aspect ratio only, or too
// fine) is written as not stated rather than as its low bits.
int resolution_field(int32_t dpi) { return dpi >= 0 && dpi <= kMaxField ? dpi : 0; }

bool write_header(FILE* out, const OpenWriteArgs& args) {
  std::fwrite(kMagic, 1, kMagicSize, out);
  for (int i = kMagicSize; i < kPageCountAt; ++i) std::putc(0, out);
  write_u16_le(1, out);
  write_u32_le(kWrittenPageAt, out);
  write_u16_le(kGroup4, out);
  write_u16_le(resolution_field(args.xres), out);
  write_u16_le(resolution_field(args.yres), out);
  write_u16_le(args.width, out);
  write_u16_le(args.height, out);
  write_u16_le(0, out);
  return !std::ferror(out);
}

}  // namespace

int uspatent_open_write(const OpenWriteArgs& args) {
  writer.close();
  // Type 0 would name uncompressed rows, for which there is no coder.
  if (uspatentOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width > kMaxField || args.height > kMaxField) {
    return set_error("US Patent Image files hold at most 65535 pixels a side.\n");
  }
  return fax_page::start_writing(writer, args, fax_page::entry_zero_black(args.palette, 1), write_header, kFormat);
}

int uspatent_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  return fax_page::write_rows(writer, rows, width, count, stride, kFormat);
}

int uspatent_close_write() { return fax_page::finish_writing(writer, kFormat); }
