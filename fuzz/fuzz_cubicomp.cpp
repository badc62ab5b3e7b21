// Cubicomp PictureMaker channel sets from one input: its four quarters are
// the ".r8" file named on input and its ".g8", ".b8" and ".a8" companions.
// The reader takes them with and without alpha; a small image is written
// again as a set and must read back the same.
#include <unistd.h>

#include <string>

#include "formats/special/cubicomp.h"
#include "legacy_fuzz.h"
#include "module_settings.h"
#include "services.h"

using namespace legacy_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  overwriteOutput = 1;  // the companions of the set written again stay from run to run
  static const std::string stem = "/tmp/fuzz_cubicomp_" + std::to_string(getpid());
  static const std::string again = stem + "_again.r8";
  const size_t quarter = size / 4;
  for (int c = 0; c < cubicomp::kChannels; ++c) {
    const size_t start = quarter * size_t(c), end = c == 3 ? size : start + quarter;
    if (!write_fuzz_file(stem + cubicomp::kExtensions[c], data + start, end - start)) return 0;
  }
  const std::string path = stem + ".r8";
  cubicomp_identify(path.c_str());
  const int32_t alphaOption = size > 0 ? data[size - 1] & 1 : 0;
  const Read read = read_all(cubicompModule, path, alphaOption);
  if (!read.whole) return 0;
  const bool alpha = alphaOption && read.image.alpha;
  cubicomp_set_output_type(0, nullptr);
  expect_same_again(cubicompModule, read, again, -24, alpha);
  return 0;
}
