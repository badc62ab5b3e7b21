// Stork sets of any content: the input is a control byte (bit 0: the
// compression written again), the 16-bit lengths of the index and palette
// files, then the index, the palette and the data file.  What the reader
// delivers (indices, or CMYK pixels) goes through the writer and reader
// again.
#include "formats/special/stork.h"
#include "module_settings.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  if (size < 5) return 0;
  quiet = 1;
  overwriteOutput = 1;  // the companions written again are replaced each time
  const std::string stem = "/tmp/fuzz_stork_" + std::to_string(getpid());
  const PartSizes parts = part_sizes(data, size);
  const uint8_t* body = data + 5;
  write_bytes(stem + ".idx", body, parts.first);
  write_bytes(stem + ".tab", body + parts.first, parts.second);
  write_bytes(stem + ".pre", body + parts.first + parts.second, parts.rest);
  storkModule.identify((stem + ".pre").c_str());
  Image image;
  if (read_image(storkModule, stem + ".pre", 0, image, -1, 4)) {
    check_written_again(storkModule, image, stem + "_again.pre", data[0] & 1, 4);
  }
  clear_pending_message();
  return 0;
}
