// Dr. Halo CUT pictures and their palette files of any content: the input
// is a control byte, the 16-bit length of the palette file, then the
// picture with the palette file at its end (none for a length of 0).  What
// the reader delivers goes through the writer, which makes a palette file
// of its own, and must read back the same.
#include "formats/special/halo.h"
#include "pc_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pc_formats_fuzz::fuzz_with_companion(haloModule, "halo", ".cut", ".pal", data, size);
}
