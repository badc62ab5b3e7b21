// VITec files of any content through the module's reader, and what it
// delivers through its writer and reader again.
#include "formats/special/vitec.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  const std::string stem = "/tmp/fuzz_vitec_" + std::to_string(getpid());
  write_bytes(stem + ".vit", data, size);
  Image image;
  if (read_image(vitecModule, stem + ".vit", 0, image)) check_written_again(vitecModule, image, stem + "_again.vit", 0);
  clear_pending_message();
  return 0;
}
