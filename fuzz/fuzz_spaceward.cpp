// Spaceward files and their alpha companions of any content: the input is
// a control byte (bit 0: alpha asked for, bit 1: the output type written
// again), the 16-bit length of the companion, then the main file with the
// companion at its end.  What the reader delivers goes through the writer
// and reader again.
#include "formats/special/spaceward.h"
#include "module_settings.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  if (size < 3) return 0;
  quiet = 1;
  const std::string stem = "/tmp/fuzz_spaceward_" + std::to_string(getpid());
  const size_t companion = std::min<size_t>(size_t{data[1]} | size_t{data[2]} << 8, size - 3);
  const uint8_t* body = data + 3;
  const size_t mainSize = size - 3 - companion;
  write_bytes(stem + ".r", body, mainSize);
  std::remove((stem + ".s").c_str());
  if (companion > 0) write_bytes(stem + ".s", body + mainSize, companion);
  Image image;
  if (read_image(spacewardModule, stem + ".r", data[0] & 1, image)) {
    check_written_again(spacewardModule, image, stem + "_again.r", (data[0] >> 1) & 1);
  }
  clear_pending_message();
  return 0;
}
