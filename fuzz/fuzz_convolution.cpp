// Any text as a convolution descriptor file; when it makes a convolver, a
// small image is pushed through it to the last row.
//   build-fuzz/fuzz_convolution corpus/ fuzz/seeds/convolution
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convolver.h"
#include "fuzz_module_input.h"
#include "pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_convolution_" + std::to_string(getpid()) + ".txt";
  if (!write_fuzz_file(path, data, size)) return 0;

  constexpr int32_t kWidth = 7, kHeight = 5, kChannels = 3;
  Convolver* convolver = load_convolution_file(kWidth, kHeight, kChannels, path.c_str());
  if (convolver) {
    std::vector<uint8_t> row(kWidth * kChannels), result(kWidth * kChannels);
    int32_t made = 0;
    for (int32_t call = 0; made < kHeight && call < kHeight + 2 * kConvolverMaxSide; call++) {
      for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<uint8_t>(call * 37 + i * 11);
      made += convolve_row(row.data(), result.data(), convolver);
    }
    destroy_convolver(convolver);
  }
  clear_pending_message();
  std::remove(path.c_str());
  return 0;
}
