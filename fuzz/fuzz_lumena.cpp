// Lumena CEL files of any content through the reader, with and without
// alpha, one row a call placed where the reader says; a small image is
// written again at its own depth and must read back the same.
#include <unistd.h>

#include <string>

#include "formats/special/lumena.h"
#include "legacy_fuzz.h"
#include "module_settings.h"

using namespace legacy_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string again = "/tmp/fuzz_lumena_" + std::to_string(getpid()) + "_again.cel";
  const std::string path = write_fuzz_input(".cel", data, size);
  if (path.empty()) return 0;
  lumena_identify(path.c_str());
  const int32_t alphaOption = size > 0 ? data[size - 1] & 1 : 0;
  const Read read = read_all(lumenaModule, path, alphaOption);
  if (!read.whole) return 0;
  const bool alpha = alphaOption && read.image.alpha;
  expect_same_again(lumenaModule, read, again, read.image.colours, alpha);
  return 0;
}
