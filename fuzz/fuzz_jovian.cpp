// Jovian VI files of any content through the module's reader; what it
// delivers goes through the writer (a map of 6-bit values) and must read
// back with the same indices or colours.
#include "formats/special/jovian.h"
#include "pc_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pc_formats_fuzz::fuzz_kept(jovianModule, "jovian", data, size);
}
