// Core IDC files of any content through the reader, with the -Z values the
// first byte chooses, and what it delivers through the writer and reader
// again.
#include "band_fuzz.h"
#include "formats/special/coreidc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = band_fuzz::scratch_folder("coreidc");
  const std::string in = folder + "/in.idc";
  if (!write_fuzz_file(in, data, size)) return 0;
  band_fuzz::read_and_write_again(coreidcModule, in, band_fuzz::bands_of(size > 0 ? data[0] : 0),
                                  folder + "/again.idc");
  return 0;
}
