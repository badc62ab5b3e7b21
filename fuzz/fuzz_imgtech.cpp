// Imaging Technology files of any content through the module's reader, and what it
// delivers through its writer and reader again.
#include "formats/special/imgtech.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return raster_fuzz::fuzz_one(imgtechModule, "imgtech", data, size);
}
