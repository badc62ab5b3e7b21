// Any file through the three bitmap readers (Windows BMP and icon, OS/2
// BMP, OS/2 icon), at the first and second page and icon, reading every
// row in bands.  Seeds: fuzz/seeds/bmp (fuzz/seeds/bmp.sh remakes them).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/bmp.h"
#include "formats/common/os2bmp.h"
#include "formats/common/os2icon.h"
#include "pending.h"

namespace {

// Larger images are valid but make the run slow without reaching new code.
constexpr int64_t kMaxPixels = int64_t{1} << 22;
constexpr int32_t kBandRows = 3;

void read_with(const FormatModule& module, const char* path, int32_t page, int32_t icon) {
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, interlaced = 0;
  uint8_t palette[768];
  OpenReadArgs args;
  args.name = path;
  args.sel1 = page;
  args.sel2 = icon;
  args.width = &width;
  args.height = &height;
  args.colours = &colours;
  args.palette = palette;
  args.xres = &xres;
  args.yres = &yres;
  args.gamma = &gamma;
  args.interlaced = &interlaced;
  if (module.open_read(args) && pendingState == 0 && int64_t{width} * height <= kMaxPixels) {
    std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * kBandRows);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBandRows) {
      module.read_rows(rows.data(), nullptr, width, std::min(kBandRows, height - row), width);
    }
  }
  module.close_read(1);
  clear_pending_message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_bmp_" + std::to_string(getpid()) + ".bmp";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  for (const FormatModule* module : {&bmpModule, &os2bmpModule, &os2iconModule}) {
    module->identify(path.c_str());
    read_with(*module, path.c_str(), -1, -1);
    read_with(*module, path.c_str(), 2, 2);
  }
  return 0;
}
