// Alpha Microsystems BMP files of any content through the module's reader,
// and what it delivers through its writer (plain or PackBits rows, by the
// input's last byte) and reader again.
#include "formats/special/alphabmp.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return raster_fuzz::fuzz_one(alphabmpModule, "alphabmp", data, size);
}
