// RIX files of any content through the module's reader; what it delivers
// goes through the writer (16 or 256 palette entries of 6 bits) and must
// read back with the same indices.
#include "formats/special/rix.h"
#include "pc_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pc_formats_fuzz::fuzz_kept(rixModule, "rix", data, size);
}
