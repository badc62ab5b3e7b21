// Writing small printer jobs through a module's own operations, for the
// tests of the Epson Stylus, Fargo Primera and Freedom of Press modules:
// one image, one call of write_rows, the close, and what was left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "format.h"
#include "module_settings.h"
#include "module_test_support.h"
#include "pending.h"

namespace printer_job {

using module_test::Bytes;
using module_test::ScratchDir;
using test_support::files_in;
using test_support::ScopedValue;

// An image as the driver hands it to a writer.
struct Image {
  int32_t width = 0, height = 0, colours = 16;
  Bytes pixels;  // one byte a pixel, or three for RGB rows
  Bytes palette = Bytes(768, 0);
  int32_t xres = 0, yres = 0, offsetX = 0, offsetY = 0;
};

// One-bit CMYK rows: bit value 1 cyan, 2 magenta, 4 yellow, 8 black.
inline Image ink(int32_t width, int32_t height, Bytes pixels) { return Image{width, height, 16, std::move(pixels)}; }

// Two-colour rows; `blackFirst` puts black at index 0.
inline Image bilevel(int32_t width, int32_t height, Bytes pixels, bool blackFirst) {
  Image image{width, height, 2, std::move(pixels)};
  const int white = blackFirst ? 1 : 0;
  for (int c = 0; c < 3; ++c) image.palette[3 * white + c] = 255;
  return image;
}

inline Image rgb(int32_t width, int32_t height, Bytes pixels) { return Image{width, height, -24, std::move(pixels)}; }

// A grey palette of 256 entries over index rows.
inline Image grey(int32_t width, int32_t height, Bytes pixels) {
  Image image{width, height, 256, std::move(pixels)};
  for (int i = 0; i < 768; ++i) image.palette[size_t(i)] = static_cast<uint8_t>(i / 3);
  return image;
}

struct Written {
  bool ok = false;
  std::string message;  // the pending message after a failure
  int32_t sendRgb = 0;
  int partsLeft = 0;  // files left in the folder of temporary files
};

// Writes `image` to `path` through `module`, quietly.  Temporary parts go
// to a folder of their own, which must be empty again afterwards.
inline Written write_job(const FormatModule& module, const Image& image, const std::string& path) {
  clear_pending_message();
  const ScopedValue<int32_t> quietly(quiet, 1);
  ScratchDir parts;
  test_support::ScopedEnvironment tmp("TMP", parts.path().c_str());
  Written result;
  OpenWriteArgs args = module_test::write_args_of(path, image);
  args.sendRgbRows = &result.sendRgb;
  bool ok = module.open_write(args) != 0 && pendingState == 0;
  if (ok) {
    ok = module.write_rows(image.pixels.data(), nullptr, 0, image.width, image.height, image.width) != 0 &&
         pendingState == 0;
  }
  ok = module.close_write() != 0 && ok && pendingState == 0;
  result.ok = ok;
  if (pendingState != 0) result.message = pendingText;
  clear_pending_message();
  result.partsLeft = files_in(parts.path());
  return result;
}

// What a reader made of a file: its description and all its rows.
struct ReadBack {
  bool ok = false;
  std::string message;
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
  uint8_t palette[768] = {};
  Bytes pixels;

  uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  Bytes entry(int i) const { return Bytes(palette + 3 * i, palette + 3 * i + 3); }
};

// Opens `path` with `module` and reads every row in one call (`readRows`
// false: the description only).
inline ReadBack read_job(const FormatModule& module, const std::string& path, bool readRows = true) {
  clear_pending_message();
  ReadBack back;
  OpenReadArgs args = module_test::read_args_into(path, back);
  int32_t interlaced = 0;
  args.interlaced = &interlaced;
  back.ok = module.open_read(args) != 0 && pendingState == 0;
  if (back.ok && readRows) {
    back.pixels.assign(size_t(back.width) * size_t(back.height), 0xEE);
    back.ok = module.read_rows(back.pixels.data(), nullptr, back.width, back.height, back.width) != 0 &&
              pendingState == 0;
  }
  if (pendingState != 0) back.message = pendingText;
  module.close_read(1);
  clear_pending_message();
  return back;
}

}  // namespace printer_job
