// Q0 pictures and their ".fal" header files of any content: the input is a
// control byte, the 16-bit length of the header file, then the picture
// with the header file at its end (none for a length of 0).  What the
// reader delivers goes through the writer, which makes a header file of
// its own, and must read back the same.
#include "formats/special/q0.h"
#include "pc_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pc_formats_fuzz::fuzz_with_companion(q0Module, "q0", ".q0", ".fal", data, size);
}
