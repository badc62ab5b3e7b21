// PCPaint/Pictor files of any content through the reader, one row a call
// placed where the reader says; a small image is written again in mode S
// (plain or run-coded) and must read back with the same indices, and with
// the same palette where the 8-bit form survives (a palette of multiples
// of 4 reads back as 6-bit values).
#include <unistd.h>

#include <string>

#include "formats/special/pictor.h"
#include "legacy_fuzz.h"
#include "module_settings.h"
#include "services.h"

using namespace legacy_fuzz;

namespace {

bool keeps_eight_bit_form(const FuzzImage& image) {
  for (int32_t i = 0; i < 3 * image.colours; ++i) {
    if (image.palette[i] & 3) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string again = "/tmp/fuzz_pictor_" + std::to_string(getpid()) + "_again.pic";
  const std::string path = write_fuzz_input(".pic", data, size);
  if (path.empty()) return 0;
  pictor_identify(path.c_str());
  const Read read = read_all(pictorModule, path, 0);
  if (!read.whole) return 0;
  // Rows longer than a block holds compressed go plain.
  const bool plain = (size > 0 && (data[size - 1] & 1)) || read.image.width > 10000;
  pictor_set_output_type(plain ? 118 : 18, nullptr);
  const Read back = write_and_read_back(pictorModule, read, again, read.image.colours, 0);
  if (!back.whole || back.image.width != read.image.width || back.image.height != read.image.height ||
      back.pixels != read.pixels) {
    __builtin_trap();
  }
  if (keeps_eight_bit_form(read.image) && rgb_of(back) != rgb_of(read)) __builtin_trap();
  return 0;
}
