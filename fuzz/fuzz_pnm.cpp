// Portable bitmap files of any content through the module's reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/pnm.h"
#include "pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_pnm_" + std::to_string(getpid()) + ".pnm";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
  uint8_t palette[768];
  OpenReadArgs args;
  args.name = path.c_str();
  args.width = &width;
  args.height = &height;
  args.colours = &colours;
  args.palette = palette;
  args.xres = &xres;
  args.yres = &yres;
  args.gamma = &gamma;
  if (pnm_open_read(args)) {
    constexpr int32_t kBand = 3;
    std::vector<uint8_t> rows(size_t(width) * 3 * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = height - row < kBand ? height - row : kBand;
      pnm_read_rows(rows.data(), nullptr, width, count, width);
    }
  }
  pnm_close_read(1);
  clear_pending_message();
  return 0;
}
