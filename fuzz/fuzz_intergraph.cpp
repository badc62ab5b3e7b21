// Intergraph files of any content through the module's reader, and what it
// delivers through its writer (run lengths or Group 4 for two colours, as
// the last byte chooses; channel runs for RGB) and its reader again.
#include "formats/special/intergraph.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  const std::string stem = "/tmp/fuzz_intergraph_" + std::to_string(getpid());
  write_bytes(stem + ".rgb", data, size);
  Image image;
  if (read_image(intergraphModule, stem + ".rgb", 0, image)) {
    const bool group4 = size > 0 && (data[size - 1] & 1);
    check_written_again(intergraphModule, image, stem + "_again.rgb", image.colours > 0 ? (group4 ? 24 : 9) : 27);
  }
  clear_pending_message();
  return 0;
}
