// Hitachi Raster files of any content through the module's reader (layer 1
// or 2, as the last byte chooses), and what it delivers through its writer
// and reader again.
#include "formats/special/hitachi.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  const std::string stem = "/tmp/fuzz_hitachi_" + std::to_string(getpid());
  write_bytes(stem + ".hrf", data, size);
  const int32_t layer = size > 0 && (data[size - 1] & 1) ? 2 : 1;
  Image image;
  if (read_image(hitachiModule, stem + ".hrf", 0, image, layer)) {
    check_written_again(hitachiModule, image, stem + "_again.hrf", 0);
  }
  clear_pending_message();
  return 0;
}
