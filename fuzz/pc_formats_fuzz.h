// Shared by the fuzz targets of the older PC formats: inputs that carry
// a companion file (the Dr. Halo palette, the Q0 header) as part of the
// fuzz bytes, and the check for writers that keep a picture's indices but
// not every bit of its palette (6-bit maps) or that centre it in a frame.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "module_settings.h"
#include "raster_fuzz.h"

namespace pc_formats_fuzz {

using raster_fuzz::Image;

// The input as a control byte, the 16-bit length of the companion, then
// the main file with the companion at its end: the main file is written to
// `stem` + `extension` and the companion (none when its length is 0) to
// `stem` + `companionExtension`.  The control byte, or -1 when the input is
// too short.
inline int split_with_companion(const uint8_t* data, size_t size, const std::string& stem, const char* extension,
                                const char* companionExtension) {
  if (size < 3) return -1;
  const size_t companion = std::min<size_t>(size_t{data[1]} | size_t{data[2]} << 8, size - 3);
  const size_t mainSize = size - 3 - companion;
  raster_fuzz::write_bytes(stem + extension, data + 3, mainSize);
  std::remove((stem + companionExtension).c_str());
  if (companion > 0) raster_fuzz::write_bytes(stem + companionExtension, data + 3 + mainSize, companion);
  return data[0];
}

// The body of a target whose format keeps a companion: the input split as
// above, the picture identified and read, and what it delivers written
// again by the module (with a companion of its own, replacing the last
// run's) and read back the same.
inline int fuzz_with_companion(const FormatModule& m, const char* name, const char* extension,
                               const char* companionExtension, const uint8_t* data, size_t size) {
  quiet = 1;
  overwriteOutput = 1;
  const std::string stem = "/tmp/fuzz_" + std::string(name) + "_" + std::to_string(getpid());
  if (split_with_companion(data, size, stem, extension, companionExtension) < 0) return 0;
  m.identify((stem + extension).c_str());
  raster_fuzz::Image image;
  if (raster_fuzz::read_image(m, stem + extension, 0, image)) {
    raster_fuzz::check_written_again(m, image, stem + "_again" + extension, 0);
  }
  clear_pending_message();
  return 0;
}

// The middle `width` x `height` pixels of `back` (all of it when it has
// that size).
inline std::vector<uint8_t> centre_of(const Image& back, int32_t width, int32_t height, size_t pixelBytes) {
  std::vector<uint8_t> out;
  const size_t left = size_t(back.width - width) / 2, top = size_t(back.height - height) / 2;
  for (size_t y = top; y < top + size_t(height); ++y) {
    const auto row = back.pixels.begin() + long((y * size_t(back.width) + left) * pixelBytes);
    out.insert(out.end(), row, row + long(size_t(width) * pixelBytes));
  }
  return out;
}

// Writes `image` with `m` (output type `type`); it must read back, in the
// middle of what is read when the writer frames it, with the same indices
// or, for true colour, the same colours.  An image the writer refuses is
// passed over.
inline void check_kept_again(const FormatModule& m, const Image& image, const std::string& path, int32_t type) {
  if (image.pixels.empty() || image.width > 65535 || image.height > 65535) return;
  if (m.set_output_type != nullptr) m.set_output_type(type, nullptr);
  int32_t sendRgb = 0;
  const int32_t colours = image.colours > 0 || image.colours == -16 ? image.colours : -24;
  OpenWriteArgs args = fuzz_write_args(path, image.width, image.height, colours, image.palette);
  args.sendRgbRows = &sendRgb;
  if (!m.open_write(args) || pendingState != 0) {
    m.close_write();
    clear_pending_message();
    return;
  }
  const size_t pixelBytes = image.colours > 0 ? 1 : 3;
  const size_t rowBytes = size_t(image.width) * pixelBytes;
  for (int32_t row = 0; row < image.height; ++row) {
    m.write_rows(image.pixels.data() + size_t(row) * rowBytes, nullptr, row, image.width, 1, image.width);
  }
  m.close_write();
  if (pendingState != 0) __builtin_trap();
  Image back;
  if (!raster_fuzz::read_image(m, path, 0, back) || back.width < image.width || back.height < image.height ||
      (back.colours > 0) != (image.colours > 0)) {
    __builtin_trap();
  }
  if (back.pixels.empty()) return;  // a frame larger than the target keeps
  if (centre_of(back, image.width, image.height, pixelBytes) != image.pixels) __builtin_trap();
}

// The body of the targets of such writers: the input read, and what it
// delivers written and read again by check_kept_again.
inline int fuzz_kept(const FormatModule& m, const char* name, const uint8_t* data, size_t size) {
  const std::string stem = "/tmp/fuzz_" + std::string(name) + "_" + std::to_string(getpid());
  raster_fuzz::write_bytes(stem + ".in", data, size);
  Image image;
  if (raster_fuzz::read_image(m, stem + ".in", 0, image)) check_kept_again(m, image, stem + ".out", 0);
  clear_pending_message();
  return 0;
}

}  // namespace pc_formats_fuzz
