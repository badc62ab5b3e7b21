// PostScript and PDF input: recognised by their first bytes and refused,
// so that such a file is named for what it is instead of being taken for
// another format or reported as unknown.  No reader state is ever made.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "eps.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"

namespace {

constexpr int kHeadBytes = 100;
// A marker must begin within the first 80 bytes read.
constexpr size_t kLastMarkerStart = 79;
constexpr uint8_t kDosBinaryMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr char kPdfMagic[] = "%PDF";

// Up to `size` bytes from the start of the file; 0 when it cannot be read.
size_t read_head(const char* name, uint8_t* head, size_t size) {
  if (name == nullptr) return 0;
  OwnedStream in;
  return in.open(name, "rb") ? std::fread(head, 1, size, in) : 0;
}

bool begins_with(const uint8_t* bytes, size_t count, const void* prefix, size_t length) {
  return count >= length && std::memcmp(bytes, prefix, length) == 0;
}

bool is_pdf_head(const uint8_t* head, size_t count) {
  return begins_with(head, count, kPdfMagic, std::strlen(kPdfMagic));
}

bool has_marker_near_start(const uint8_t* head, size_t count) {
  for (const char* marker : {"%!PS", "%%BoundingBox:", "%%Title:"}) {
    const size_t length = std::strlen(marker);
    for (size_t at = 0; at <= kLastMarkerStart && at + length <= count; ++at) {
      if (std::memcmp(head + at, marker, length) == 0) return true;
    }
  }
  return false;
}

}  // namespace

int eps_identify(const char* name) {
  uint8_t head[kHeadBytes];
  const size_t count = read_head(name, head, sizeof head);
  if (begins_with(head, count, "%!", 2) || begins_with(head, count, kDosBinaryMagic, 4)) return 1;
  return has_marker_near_start(head, count) ? 1 : 0;
}

int pdf_identify(const char* name) {
  uint8_t head[4];
  if (!is_pdf_head(head, read_head(name, head, sizeof head))) return 0;
  if (pendingState == PendingNone) {
    set_error_msg(MsgPdfUnsupported);
    pendingState = PendingNotConvertible;
  }
  return 1;
}

int eps_open_read(OpenReadArgs& args) {
  if (args.width != nullptr) *args.width = 1;
  if (args.height != nullptr) *args.height = 1;
  // A PDF forced with -= reaches this open without its identify: it is
  // still named as a PDF.
  uint8_t head[4];
  const bool pdf = is_pdf_head(head, read_head(args.name, head, sizeof head));
  return set_error_msg(pdf ? MsgPdfUnsupported : MsgPostScriptUnsupported);
}

// Never reached after a good open: there is none.
int eps_read_rows(uint8_t*, uint8_t*, int32_t, int32_t, int32_t) {
  return set_io_error(FormatEps, IoReadError);
}

void eps_close_read(int) {}

void eps_input_cleanup() {}

const FormatModule epsModule = {
    eps_identify,
    eps_open_read,
    eps_read_rows,
    eps_close_read,
    eps_set_output_type,
    eps_open_write,
    eps_write_rows,
    eps_close_write,
    ReadCmyk | WriteGranularity | KeepOpenAcrossPages | CloseAfterPageLoop,
};
