// Undercolour removal files of any content, with and without a dither state
// that takes a density map, then one row through the loaded tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dither.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "undercolour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_undercolour_" + std::to_string(getpid()) + ".txt";
  if (!write_fuzz_file(path, data, size)) return 0;

  static const int32_t levels[4] = {2, 2, 2, 2};
  for (int planes : {0, 1, 3, 4}) {
    DitherState* state = planes ? create_dither(DitherFloydSteinberg, planes, 4, 1, 0, 0, levels, 0) : nullptr;
    load_undercolour_removal(100, path.c_str(), state);
    clear_pending_message();
    uint8_t rgb[12] = {0, 0, 0, 255, 255, 255, 10, 200, 90, 128, 64, 32}, cmyk[16];
    rgb_to_cmyk_line(rgb, cmyk, 4);
    if (state) {
      uint8_t codes[4] = {};  // one byte a pixel: every plane merges into it
      dither_line_per_channel(DitherFloydSteinberg, cmyk, codes, state);
    }
    destroy_dither(state);
    free_undercolour_removal();
  }
  return 0;
}
