// Targa files of any content through the module's reader, with and without
// alpha, in bands of a few rows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/targa.h"
#include "pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_targa_" + std::to_string(getpid()) + ".tga";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, alpha = 0, interlaced = 0;
  uint8_t palette[768];
  OpenReadArgs args;
  args.name = path.c_str();
  args.alphaOption = size > 0 && (data[size - 1] & 1);
  args.width = &width;
  args.height = &height;
  args.colours = &colours;
  args.palette = palette;
  args.xres = &xres;
  args.yres = &yres;
  args.gamma = &gamma;
  args.alpha = &alpha;
  args.interlaced = &interlaced;
  if (targa_open_read(args) && pendingState == 0) {
    constexpr int32_t kBand = 3;
    std::vector<uint8_t> rows(size_t(width) * 3 * kBand), alphaRows(size_t(width) * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = height - row < kBand ? height - row : kBand;
      const int32_t position = targa_read_rows(rows.data(), alphaRows.data(), width, count, width);
      if (pendingState == 0 && (position < 0 || position + count > height)) __builtin_trap();
      for (int32_t i = 0; colours > 0 && pendingState == 0 && i < width * count; ++i) {
        if (rows[size_t(i)] >= colours) __builtin_trap();  // indexes stay below the colour count
      }
    }
  }
  targa_close_read(1);
  clear_pending_message();
  return 0;
}
