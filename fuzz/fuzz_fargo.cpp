// The printer jobs of one-bit inks through their readers: Fargo Primera and
// Epson Stylus jobs of any content, and Freedom of Press files whose info
// file is the input up to its first NUL byte and whose data file is the
// rest.  Fargo and Freedom of Press pictures are read row by row, every
// index below the colour count; a small one read whole is written again
// by its module and must read back as it was.  An Epson job is only
// walked: a described one refuses its rows with its own text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "band_fuzz.h"
#include "formats/print/epson.h"
#include "formats/print/fargo.h"
#include "formats/print/fop.h"
#include "fuzz_module_input.h"
#include "legacy_fuzz.h"
#include "module_settings.h"
#include "pending.h"
#include "services.h"

namespace {

using legacy_fuzz::Read;

Read read_all(const FormatModule& module, const std::string& path) {
  return legacy_fuzz::read_all(module, path, 0);
}

// The pixel at (x, y), white beyond the picture's width.
uint8_t pixel_at(const Read& read, int32_t x, int32_t y) {
  return x < read.image.width ? read.pixels[size_t(y) * size_t(read.image.width) + size_t(x)] : 0;
}

bool any_ink(const Read& read) {
  return std::any_of(read.pixels.begin(), read.pixels.end(), [](uint8_t v) { return v != 0; });
}

// `again` must hold the picture of `read`; the Fargo reader may find it
// narrower (white bytes at the right are not sent) or wider (to whole bytes).
void expect_same(const Read& read, const Read& back) {
  if (back.image.height != read.image.height || back.image.colours != read.image.colours) __builtin_trap();
  for (int32_t y = 0; y < read.image.height; ++y) {
    for (int32_t x = 0; x < std::max(read.image.width, back.image.width); ++x) {
      if (pixel_at(read, x, y) != pixel_at(back, x, y)) __builtin_trap();
    }
  }
}

bool write_image(const FormatModule& module, const std::string& path, const std::vector<uint8_t>& pixels,
                 int32_t width, int32_t height, int32_t colours, const uint8_t* palette) {
  OpenWriteArgs args = fuzz_write_args(path, width, height, colours, palette);
  bool ok = module.open_write(args) && module.write_rows(pixels.data(), nullptr, 0, width, height, width);
  ok = module.close_write() && ok && pendingState == 0;
  clear_pending_message();
  return ok;
}

// A Fargo picture as inks again: three panels for the colour ones, the one
// black panel for black and white.
void rewrite_fargo(const Read& read, const std::string& again) {
  const bool colour = read.image.colours == 8;
  std::vector<uint8_t> inks(read.pixels.size());
  for (size_t i = 0; i < inks.size(); ++i) {
    const uint8_t v = read.pixels[i];
    inks[i] = colour ? uint8_t(((v & 1) ? 4 : 0) | (v & 2) | ((v & 4) ? 1 : 0)) : v;
  }
  fargo_set_output_type(colour ? 0 : 2, nullptr);
  const uint8_t whiteBlack[768] = {255, 255, 255, 0, 0, 0};
  if (!write_image(fargoModule, again, inks, read.image.width, read.image.height, colour ? 16 : 2, whiteBlack)) {
    __builtin_trap();
  }
  const Read back = read_all(fargoModule, again);
  if (!back.whole) {
    if (any_ink(read)) __builtin_trap();  // only a blank picture has no rows to read
    return;
  }
  expect_same(read, back);
}

void rewrite_fop(const Read& read, const std::string& again) {
  const uint8_t whiteBlack[768] = {255, 255, 255, 0, 0, 0};
  if (!write_image(fopModule, again, read.pixels, read.image.width, read.image.height, read.image.colours,
                   whiteBlack)) {
    __builtin_trap();
  }
  const Read back = read_all(fopModule, again);
  if (!back.whole || back.image.width != read.image.width) __builtin_trap();
  expect_same(read, back);
}

void walk_epson(const std::string& path) {
  epson_identify(path.c_str());
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  if (epson_open_read(args) && pendingState == 0) {
    if (image.colours != 2 && image.colours != 8) __builtin_trap();
    uint8_t row[8];
    if (epson_read_rows(row, nullptr, 1, 1, 1) != 0 || pendingState == 0) __builtin_trap();
  }
  epson_close_read(1);
  clear_pending_message();
}

void read_fargo(const std::string& path, const std::string& again) {
  fargo_identify(path.c_str());
  const Read read = read_all(fargoModule, path);
  if (read.whole) rewrite_fargo(read, again);
}

// The info file, up to the first NUL, and the data file after it, in a
// folder of their own.
void read_fop(const uint8_t* data, size_t size, const std::string& folder, const std::string& again) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t infoBytes = nul != nullptr ? size_t(nul - data) : size;
  const size_t dataAt = nul != nullptr ? infoBytes + 1 : size;
  const std::string path = folder + "/d.fop";
  if (!write_fuzz_file(folder + "/info.fop", data, infoBytes) || !write_fuzz_file(path, data + dataAt, size - dataAt)) {
    return;
  }
  fop_identify(path.c_str());
  const Read read = read_all(fopModule, path);
  if (read.whole) rewrite_fop(read, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  overwriteOutput = 1;
  static const std::string folder = band_fuzz::scratch_folder("inks");
  static const std::string again = band_fuzz::scratch_folder("inks_again");
  const std::string path = fuzz_endless_mode(data, size) ? EndlessInput::serve(data, size)
                                                         : write_fuzz_input(".prn", data, size);
  if (path.empty()) return 0;
  walk_epson(path);
  read_fargo(path, again + "/job.prn");
  read_fop(data, size, folder, again + "/a.fop");
  fargo_set_output_type(0, nullptr);
  clear_pending_message();
  return 0;
}
