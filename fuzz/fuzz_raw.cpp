// Raw files of any content: the reader must refuse or deliver, never read
// or write outside its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_module_input.h"
#include "pending.h"
#include "raw_format.h"

// Writes the input to a file, opens it with raw_open_read and reads it in bands of four rows until
// the height is reached or a message is pending. The close and the clearing follow a refused open
// too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_raw_" + std::to_string(getpid()) + ".raw";
  if (!write_fuzz_file(path, data, size)) return 0;

  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, alpha = 0, cmyk = 0;
  uint8_t palette[768];
  const int32_t alphaOption = size > 0 && (data[size - 1] & 1);
  if (raw_open_read(path.c_str(), &width, &height, &colours, palette, &xres, &yres, &gamma, &alpha,
                    alphaOption, 0, &cmyk)) {
    constexpr int32_t kBand = 4;
    // Four bytes a pixel make room for CMYK as well as RGB or indices.
    std::vector<uint8_t> rows(size_t(width) * 4 * kBand), alphaRows(size_t(width) * kBand);
    for (int32_t row = 0; row < height && pendingState == 0; row += kBand) {
      // Ten rows come as 4, 4 and 2.
      const int32_t count = height - row < kBand ? height - row : kBand;
      raw_read_rows(rows.data(), alphaRows.data(), width, count, width);
    }
  }
  raw_close_read();
  clear_pending_message();
  return 0;
}
