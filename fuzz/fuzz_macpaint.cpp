// MacPaint documents of any content through the reader: every pixel it
// delivers is 0 or 1, and a page it reads whole is written again and read
// back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/macpaint.h"
#include "pending.h"

namespace {

// Returns true only when the open succeeds and no message is pending after the last band. On a
// failed read, pixels may still hold the bands delivered before it, so callers go by the result
// and not by the size. Pending messages are left for the caller to clear, and one left over from
// earlier would stop the loop before its first band.
bool read_page(const std::string& path, std::vector<uint8_t>& pixels) {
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
  pixels.clear();
  if (!macpaint_open_read(args)) return false;
  if (width != kMacPaintWidth || height != kMacPaintHeight || colours != 2) __builtin_trap();
  std::vector<uint8_t> band(size_t(width) * 8);
  for (int32_t y = 0; y < height && pendingState == 0; y += 8) {
    macpaint_read_rows(band.data(), nullptr, width, 8, width);
    // Leave before the check and the append: a band whose read failed may hold incomplete values.
    if (pendingState != 0) break;
    for (uint8_t v : band) {
      if (v > 1) __builtin_trap();
    }
    pixels.insert(pixels.end(), band.begin(), band.end());
  }
  macpaint_close_read(1);
  return pendingState == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_macpaint_" + std::to_string(getpid()) + ".mac";
  static const std::string again = "/tmp/fuzz_macpaint_" + std::to_string(getpid()) + "_again.mac";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  macpaint_identify(path.c_str());
  std::vector<uint8_t> pixels, back;
  const bool whole = read_page(path, pixels);
  clear_pending_message();
  if (whole) {
    // Index 0 is white and index 1 black.
    const uint8_t palette[6] = {255, 255, 255, 0, 0, 0};
    OpenWriteArgs args;
    args.name = again.c_str();
    args.width = kMacPaintWidth;
    args.height = kMacPaintHeight;
    args.colours = 2;
    args.palette = palette;
    // The parity of the input size picks output type 0 or 1: 513 bytes give 1, 512 give 0.
    macpaint_set_output_type(size % 2, nullptr);
    if (!macpaint_open_write(args)) __builtin_trap();
    macpaint_write_rows(pixels.data(), nullptr, 0, kMacPaintWidth, kMacPaintHeight, kMacPaintWidth);
    // The order matters: the writer must be closed before the file is read again, and back is
    // compared only once that read has succeeded.
    if (!macpaint_close_write() || !read_page(again, back) || back != pixels) __builtin_trap();
    macpaint_set_output_type(0, nullptr);
  }
  clear_pending_message();
  return 0;
}
