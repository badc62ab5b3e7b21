// Utah RLE files of any content through the reader, with and without alpha,
// one row a call placed where the reader says; a small image is written
// again by the writer and must read back the same, alpha included.
#include <unistd.h>

#include <string>

#include "formats/special/utah.h"
#include "legacy_fuzz.h"
#include "module_settings.h"

using namespace legacy_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string again = "/tmp/fuzz_utah_" + std::to_string(getpid()) + "_again.rle";
  const std::string path = write_fuzz_input(".rle", data, size);
  if (path.empty()) return 0;
  utah_identify(path.c_str());
  const int32_t alphaOption = size > 0 ? data[size - 1] & 1 : 0;
  const Read read = read_all(utahModule, path, alphaOption);
  if (!read.whole) return 0;
  const bool alpha = alphaOption && read.image.alpha;
  expect_same_again(utahModule, read, again, read.image.colours > 0 ? 256 : -24, alpha);
  return 0;
}
