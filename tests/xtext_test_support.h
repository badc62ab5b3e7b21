// Reading a whole file through a format module's operations, for the tests
// of the text formats (XBM, XPM, Sun Icon).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"
#include "pending.h"

namespace module_test {

struct ModuleImage {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices;  // one a pixel
  std::string message;           // the pending text after a failure

  // Pixels as netpbm's plain output gives them: 1 for black in a bitmap,
  // three samples a pixel otherwise.
  std::vector<int> as_plain(bool bitmap) const {
    std::vector<int> out;
    for (uint8_t index : indices) {
      const uint8_t* rgb = palette + 3 * index;
      if (bitmap) {
        out.push_back(rgb[0] == 0 ? 1 : 0);
      } else {
        out.insert(out.end(), {rgb[0], rgb[1], rgb[2]});
      }
    }
    return out;
  }
};

// Opens `path` with the module and reads it in bands of `band` rows.
inline ModuleImage read_with(const FormatModule& module, const std::string& path, int32_t band = 3) {
  clear_pending_message();
  ModuleImage image;
  int32_t xres = -1, yres = -1, gamma = -1;
  OpenReadArgs args = read_args(path, &image.width, &image.height, &image.colours, image.palette, &xres, &yres, &gamma);
  image.result = module.open_read(args);
  if (image.result) {
    std::vector<uint8_t> rows(size_t(image.width) * band);
    for (int32_t row = 0; row < image.height && pendingState == 0; row += band) {
      const int32_t count = std::min(band, image.height - row);
      module.read_rows(rows.data(), nullptr, image.width, count, image.width);
      image.indices.insert(image.indices.end(), rows.begin(), rows.begin() + size_t(count) * image.width);
    }
    if (pendingState != 0) image.result = 0;
  }
  image.message = pendingText;
  module.close_read(1);
  clear_pending_message();
  return image;
}

// Writes `indices` (width x height) with the module's writer, in one band.
inline bool write_with(const FormatModule& module, const std::string& path, int32_t width,
                       int32_t height, int32_t colours, const uint8_t* palette,
                       const std::vector<uint8_t>& indices) {
  clear_pending_message();
  OpenWriteArgs args;
  args.name = path.c_str();
  args.width = width;
  args.height = height;
  args.colours = colours;
  args.palette = palette;
  bool ok = module.open_write(args) != 0 && pendingState == 0;
  if (ok) ok = module.write_rows(indices.data(), nullptr, 0, width, height, width) != 0;
  ok = module.close_write() != 0 && ok && pendingState == 0;
  clear_pending_message();
  return ok;
}

// Runs a shell command that writes a file to standard output into `path`.
inline bool make_file(const std::string& command, const std::string& path) {
  return run("{ " + command + "; } > " + path + " 2>/dev/null") == 0;
}

}  // namespace module_test
