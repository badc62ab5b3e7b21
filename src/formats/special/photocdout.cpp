// PhotoCD output is not made: the format is reached as an output only
// through "the input's format", and then refused before anything is written.
#include "pending.h"
#include "photocd.h"

namespace {

constexpr const char* kRefusal = "writing PhotoCD files not yet supported\n";

}  // namespace

int photocd_open_write(const OpenWriteArgs&) { return set_error(kRefusal); }

int photocd_write_rows(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  return set_error(kRefusal);
}

int photocd_close_write() { return 1; }
