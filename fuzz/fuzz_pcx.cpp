// PCX and DCX files of any content through the module's reader: one of the
// first four pages, in bands of a few rows.
#include <vector>

#include "formats/common/pcx.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;  // no "Looking for palette file" lines
  const std::string path = write_fuzz_input(".pcx", data, size);
  if (path.empty()) return 0;
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  args.sel1 = size > 0 ? 1 + (data[size - 1] & 3) : 1;
  if (pcx_open_read(args) && pendingState == 0) {
    constexpr int32_t kBand = 3;
    const int32_t width = image.width, height = image.height;
    std::vector<uint8_t> rows(size_t(width) * 3 * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = height - row < kBand ? height - row : kBand;
      pcx_read_rows(rows.data(), nullptr, width, count, width);
      if (pendingState == 0) check_indexes(image, rows.data(), int64_t{width} * count);
    }
  }
  pcx_close_read(1);
  clear_pending_message();
  return 0;
}
