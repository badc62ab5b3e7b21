// ER Mapper datasets of any content through the reader: the input's first
// part is the header, its second the data file; the last byte chooses the
// -Z values.  What the reader delivers goes through the writer and the
// reader again.
#include "band_fuzz.h"
#include "formats/special/ermapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = band_fuzz::scratch_folder("ermapper");
  const band_fuzz::Split parts = band_fuzz::split_input(data, size);
  const std::string header = folder + "/in.ers";
  if (!write_fuzz_file(header, parts.first, parts.firstSize) ||
      !write_fuzz_file(folder + "/in", parts.second, parts.secondSize)) {
    return 0;
  }
  overwriteOutput = 1;  // the writer's data file is there from the last input
  band_fuzz::read_and_write_again(ermapperModule, header, band_fuzz::bands_of(size > 0 ? data[size - 1] : 0),
                                  folder + "/again.ers");
  return 0;
}
