// AVHRR packed images of any content: the input is a control byte (bits 0
// and 1: the first -Z value, 0 to 2; bit 2: the packing written again), the
// 16-bit length of a flag stream, then the file; a flag stream of any
// length is put at the place where packings 1 and 2 keep their flags.
// What the reader delivers goes through the writer and reader again.
#include "formats/special/avhrr.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  if (size < 3) return 0;
  const std::string stem = "/tmp/fuzz_avhrr_" + std::to_string(getpid());
  const size_t flags = std::min<size_t>(size_t{data[1]} | size_t{data[2]} << 8, size - 3);
  const uint8_t* body = data + 3;
  const size_t fileBytes = size - 3 - flags;
  std::vector<uint8_t> file(body, body + fileBytes);
  if (flags > 0) {
    file.resize(std::max<size_t>(file.size(), size_t(kAvhrrFlagStream)), 0);
    file.insert(file.end(), body + fileBytes, body + fileBytes + flags);
  }
  write_bytes(stem + ".sst", file.data(), file.size());
  avhrrModule.identify((stem + ".sst").c_str());
  Image image;
  if (read_image(avhrrModule, stem + ".sst", 0, image, data[0] & 3)) {
    check_written_again(avhrrModule, image, stem + "_again.sst", (data[0] & 4) ? 2 : 1);
  }
  clear_pending_message();
  return 0;
}
