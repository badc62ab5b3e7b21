// Scodl files of any content through the module's reader: the header is
// described or refused, and every row is refused with a message.
#include "formats/special/scodl.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  const std::string path = "/tmp/fuzz_scodl_" + std::to_string(getpid()) + ".scd";
  write_bytes(path, data, size);
  scodlModule.identify(path.c_str());
  Image image;
  if (read_image(scodlModule, path, 0, image)) __builtin_trap();  // rows are never delivered
  clear_pending_message();
  return 0;
}
