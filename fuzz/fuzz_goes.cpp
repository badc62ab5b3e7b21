// GOES area files of any content through the module's reader, and what it
// delivers through its writer (the form the last byte chooses) and reader
// again.
#include "formats/special/goes.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  const std::string stem = "/tmp/fuzz_goes_" + std::to_string(getpid());
  write_bytes(stem + ".goes", data, size);
  goesModule.identify((stem + ".goes").c_str());
  Image image;
  if (read_image(goesModule, stem + ".goes", 0, image)) {
    check_written_again(goesModule, image, stem + "_again.goes", size > 0 ? data[size - 1] & 1 : 0);
  }
  clear_pending_message();
  return 0;
}
