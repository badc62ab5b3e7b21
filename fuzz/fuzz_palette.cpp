// Palette text files of any content, then the picture of the palette.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/palette.h"
#include "fuzz_module_input.h"
#include "pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = "/tmp/fuzz_palette_" + std::to_string(getpid()) + ".pal";
  const std::string path = fuzz_endless_mode(data, size) ? EndlessInput::serve(data, size) : file;
  // Only the regular file needs writing. A last byte of 0x0F has its low three bits set and takes
  // the FIFO, which the feeder thread fills; 0x08 takes the file.
  if (path == file && !write_fuzz_file(path, data, size)) return 0;

  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768];
  int32_t flags[256];
  OpenReadArgs args;
  args.name = path.c_str();
  args.width = &width;
  args.height = &height;
  args.colours = &colours;
  args.palette = palette;
  args.entryFlags = flags;
  palette_identify(path.c_str());
  if (palette_open_read(args)) {
    // One byte a pixel for the whole picture, read in a single call. The rows start as zeros, so
    // any the reader leaves untouched count as index 0.
    std::vector<uint8_t> rows(size_t(width) * height);
    palette_read_rows(rows.data(), nullptr, width, height, width);
    for (uint8_t index : rows) {
      // With 256 colours no byte can fail this.
      if (index >= colours) __builtin_trap();  // every index must name an entry
    }
  }
  palette_close_read(1);
  clear_pending_message();
  return 0;
}
