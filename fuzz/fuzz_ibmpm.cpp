// IBM Picture Maker files of any content through the module's reader; what
// it delivers goes through the writer (a 6-bit palette, the picture centred
// in its frame) and must read back with the same indices.
#include "formats/special/ibmpm.h"
#include "pc_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pc_formats_fuzz::fuzz_kept(ibmpmModule, "ibmpm", data, size);
}
