// Targa files of any content through the module's reader, with and without
// alpha, in bands of a few rows.
#include <vector>

#include "formats/common/targa.h"
#include "fuzz_module_input.h"
#include "pending.h"

// Reads the input through targa_open_read and targa_read_rows, trapping when a band is placed
// outside the image or holds a bad index. A pending message ends the reading without a trap, and
// the close and the clearing run either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = write_fuzz_input(".tga", data, size);
  if (path.empty()) return 0;
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  args.alphaOption = size > 0 && (data[size - 1] & 1);
  if (targa_open_read(args) && pendingState == 0) {
    constexpr int32_t kBand = 3;
    const int32_t width = image.width, height = image.height;
    std::vector<uint8_t> rows(size_t(width) * 3 * kBand), alphaRows(size_t(width) * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = height - row < kBand ? height - row : kBand;
      const int32_t position = targa_read_rows(rows.data(), alphaRows.data(), width, count, width);
      if (pendingState != 0) break;
      // The reader names the row where the band belongs: with height 10 and a count of 3,
      // positions 0 to 7 fit.
      if (position < 0 || position + count > height) __builtin_trap();
      check_indexes(image, rows.data(), int64_t{width} * count);
    }
  }
  targa_close_read(1);
  clear_pending_message();
  return 0;
}
