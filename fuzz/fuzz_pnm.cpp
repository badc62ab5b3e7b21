// Portable bitmap files of any content through the module's reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/pnm.h"
#include "fuzz_module_input.h"
#include "pending.h"

// Opens the input with pnm_open_read and pulls its rows in bands of three until the height is
// reached or a message is pending. In endless mode the path comes from EndlessInput::serve and no
// file is written here. The close and the clearing follow a refused open too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = "/tmp/fuzz_pnm_" + std::to_string(getpid()) + ".pnm";
  const std::string path = fuzz_endless_mode(data, size) ? EndlessInput::serve(data, size) : file;
  if (path == file && !write_fuzz_file(path, data, size)) return 0;

  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768];
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &width, &height, &colours, palette, unchecked);
  if (pnm_open_read(args)) {
    constexpr int32_t kBand = 3;
    // Three bytes a pixel hold RGB, and so one-byte indices as well.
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
