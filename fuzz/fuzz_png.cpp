// PNG files of any content through the module's reader, with and without
// the alpha channel asked for.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/png.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

// Mutations rarely keep a chunk's CRC right, and a wrong CRC stops the
// reader early; half of the inputs get every CRC mended so that the fuzzer
// reaches the image data.
void mend_crcs(std::vector<uint8_t>& file) {
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = (uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (length > file.size() - at - 12) break;
    const uint32_t crc = png_crc(file.data() + at + 4, int64_t{length} + 4);
    for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_png_" + std::to_string(getpid()) + ".png";
  std::vector<uint8_t> file(data, data + size);
  if (size > 0 && (data[size - 1] & 2)) mend_crcs(file);
  if (!write_fuzz_file(path, file.data(), file.size())) return 0;

  int32_t width = 0, height = 0, colours = 0, alpha = 0;
  uint8_t palette[768];
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &width, &height, &colours, palette, unchecked);
  args.alpha = &alpha;
  args.alphaOption = size > 0 && (data[size - 1] & 1);
  if (png_open_read(args)) {
    constexpr int32_t kBand = 3;
    const size_t pixelBytes = colours == -24 ? 3 : 1;
    std::vector<uint8_t> rows(size_t(width) * pixelBytes * kBand);
    std::vector<uint8_t> alphaRows(size_t(width) * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      const int32_t count = height - row < kBand ? height - row : kBand;
      png_read_rows(rows.data(), alphaRows.data(), width, count, width);
    }
  }
  png_close_read(1);
  clear_pending_message();
  return 0;
}
