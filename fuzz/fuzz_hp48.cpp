// HP-48sx objects of any content, binary or text, through the module's
// reader, as one bilevel plane or (the last byte odd) as the four greys of
// -Z 2: every pixel below the colour count.  A bilevel object read whole
// is written again in either form (chosen by the last byte) and must read
// back the same.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/special/hp48.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "services.h"

namespace {

// The pixels of `path`; false when the reader refused it or it is too big
// to keep.
bool read_object(const std::string& path, int32_t z, FuzzImage& image, std::vector<uint8_t>& pixels) {
  OpenReadArgs args = fuzz_read_args(path, image);
  args.sel1 = z;
  pixels.clear();
  bool whole = false;
  if (hp48_open_read(args) && pendingState == 0) {
    if (image.colours != (z == 2 ? 4 : 2)) __builtin_trap();
    const int32_t rows = fuzz_rows_to_read(image.width, image.height);
    whole = rows == image.height;
    std::vector<uint8_t> row(size_t(image.width));
    for (int32_t y = 0; y < rows && pendingState == 0; ++y) {
      if (!hp48_read_rows(row.data(), nullptr, image.width, 1, image.width)) break;
      check_indexes(image, row.data(), image.width);
      if (whole) pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  hp48_close_read(1);
  const bool ok = pendingState == 0 && whole;
  clear_pending_message();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = write_fuzz_input(".grb", data, size);
  if (path.empty()) return 0;
  static const std::string again = "/tmp/fuzz_hp48_again_" + std::to_string(getpid()) + ".grb";
  hp48_identify(path.c_str());
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  FuzzImage image;
  std::vector<uint8_t> pixels;
  const bool grey = (choice & 1) != 0;
  if (!read_object(path, grey ? 2 : -1, image, pixels) || grey) return 0;
  hp48_set_output_type((choice >> 1) & 1, nullptr);
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, 2, image.palette);
  if (hp48_open_write(args) && pendingState == 0) {
    hp48_write_rows(pixels.data(), nullptr, 0, image.width, image.height, image.width);
    if (!hp48_close_write() || pendingState != 0) __builtin_trap();
    FuzzImage back;
    std::vector<uint8_t> backPixels;
    if (!read_object(again, -1, back, backPixels) || back.width != image.width || back.height != image.height ||
        backPixels != pixels) {
      __builtin_trap();
    }
  }
  hp48_close_write();
  hp48_set_output_type(0, nullptr);
  clear_pending_message();
  return 0;
}
