// Erdas LAN, GIS and IMAGINE files of any content through the reader: the
// input's first part is the file, its second (when not empty) the ".trl"
// palette beside it; the last byte chooses the -Z values.  What the reader
// delivers goes through the LAN writer and the reader again.
#include <cstdio>

#include "band_fuzz.h"
#include "formats/special/erdas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = band_fuzz::scratch_folder("erdas");
  const band_fuzz::Split parts = band_fuzz::split_input(data, size);
  const std::string in = folder + "/in.lan", trailer = folder + "/in.trl";
  std::remove(trailer.c_str());
  if (!write_fuzz_file(in, parts.first, parts.firstSize)) return 0;
  if (parts.secondSize > 0 && !write_fuzz_file(trailer, parts.second, parts.secondSize)) return 0;
  band_fuzz::read_and_write_again(erdasModule, in, band_fuzz::bands_of(size > 0 ? data[size - 1] : 0),
                                  folder + "/again.lan");
  return 0;
}
