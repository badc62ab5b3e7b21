// Verity writer: output type 1 only, sizes of at most five digits, then the
// rows coded with Group 4, first bit in the most significant bit.
#include <cstdio>

#include "fax_page.h"
#include "pending.h"
#include "services.h"
#include "verity.h"

using namespace verity;

namespace {

fax_page::PageWriter writer;

// A resolution that four characters cannot hold is written as not stated,
// so that it cannot push the fields after it out of place.
int32_t resolution_field(int32_t dpi) { return dpi >= kMinResolution && dpi <= kMaxResolution ? dpi : 0; }

bool write_header(FILE* out, const OpenWriteArgs& args) {
  char header[kHeaderSize + 1];
  std::snprintf(header, sizeof header, "%s%c%05d%05d%04d%04d%c%c", kMagic, kGroup4, args.width, args.height,
                resolution_field(args.xres), resolution_field(args.yres), '0', kMsbFirst);
  return std::fwrite(header, 1, kHeaderSize, out) == kHeaderSize;
}

}  // namespace

int verity_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (verityOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width > kMaxSide || args.height > kMaxSide) {
    return set_error("Verity Image Format files hold at most 99999 pixels a side.\n");
  }
  return fax_page::start_writing(writer, args, fax_page::entry_zero_black(args.palette, 1), write_header, kFormat);
}

int verity_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                      int32_t stride) {
  return fax_page::write_rows(writer, rows, width, count, stride, kFormat);
}

int verity_close_write() { return fax_page::finish_writing(writer, kFormat); }
