// The shared body of the fuzz targets of the plain raster formats (Sun
// Raster, SGI, XWD, Alias PIX, ADEX, Sharp GPB, Imaging Technology): the input
// through the module's reader (which must refuse it or deliver indices
// below its colour count), and what it delivered through the module's
// writer and reader again, which must give the same colours.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace raster_fuzz {

constexpr int32_t kBand = 3;

struct Image {
  int32_t width = 0, height = 0, colours = 0, alpha = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> pixels;  // every row when the image is small enough
  std::vector<uint8_t> alphaRows;
};

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) { write_fuzz_file(path, data, size); }

// The lengths of the three parts of an input made of a control byte, the
// 16-bit lengths of the first two parts, then the parts: each length cut
// to what the input holds, the third part the rest.  `size` is at least 5.
struct PartSizes {
  size_t first = 0, second = 0, rest = 0;
};

inline PartSizes part_sizes(const uint8_t* data, size_t size) {
  PartSizes parts;
  size_t left = size - 5;
  parts.first = std::min<size_t>(size_t{data[1]} | size_t{data[2]} << 8, left);
  left -= parts.first;
  parts.second = std::min<size_t>(size_t{data[3]} | size_t{data[4]} << 8, left);
  parts.rest = left - parts.second;
  return parts;
}

// False when the reader refused.  `page` is the first -Z value, or
// `bands`, when given, the first three; a true colour pixel is `rgbBytes`
// bytes (4 for a CMYK reader).
inline bool read_image(const FormatModule& m, const std::string& path, int32_t alphaOption, Image& image,
                       int32_t page = -1, size_t rgbBytes = 3, const int32_t* bands = nullptr) {
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &image.width, &image.height, &image.colours, image.palette, unchecked);
  args.alpha = &image.alpha;
  args.alphaOption = alphaOption;
  args.sel1 = page;
  if (bands != nullptr) {
    args.sel1 = bands[0];
    args.sel2 = bands[1];
    args.sel3 = bands[2];
  }
  if (!m.open_read(args) || pendingState != 0) {
    m.close_read(1);
    return false;
  }
  const bool whole = int64_t{image.width} * image.height <= kFuzzMostPixels;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  const size_t pixelBytes = image.colours > 0 ? 1 : rgbBytes;
  std::vector<uint8_t> band(size_t(image.width) * pixelBytes * kBand), alpha(size_t(image.width) * kBand);
  for (int32_t done = 0; done < rows && pendingState == 0; done += kBand) {
    const int32_t count = std::min(kBand, rows - done);
    m.read_rows(band.data(), alpha.data(), image.width, count, image.width);
    if (pendingState != 0) break;
    const size_t bytes = size_t(count) * image.width * pixelBytes;
    check_indexes(image.colours, band.data(), int64_t(bytes));
    if (whole) {
      image.pixels.insert(image.pixels.end(), band.begin(), band.begin() + bytes);
      image.alphaRows.insert(image.alphaRows.end(), alpha.begin(), alpha.begin() + size_t(count) * image.width);
    }
  }
  m.close_read(1);
  const bool ok = pendingState == 0;
  if (!ok || !whole) image.pixels.clear();
  return ok;
}

inline std::vector<uint8_t> rgb_of(const Image& image) {
  return fuzz_colours_of(image.colours, image.palette, image.pixels);
}

// Writes `image` with `m` (output type `type`) and reads it back (from
// `readBack` when the reader takes another file than the one written).
inline void check_written_again(const FormatModule& m, const Image& image, const std::string& path, int32_t type,
                                size_t rgbBytes = 3, const std::string& readBack = "") {
  if (image.pixels.empty() || image.width > 65535 || image.height > 65535) return;
  if (m.set_output_type != nullptr) m.set_output_type(type, nullptr);
  int32_t sendRgb = 0;
  OpenWriteArgs args = fuzz_write_args(path, image.width, image.height, image.colours > 0 ? image.colours : -24,
                                       image.palette);
  args.sendRgbRows = &sendRgb;
  if (!m.open_write(args) || pendingState != 0) {
    m.close_write();
    clear_pending_message();  // an output type the image cannot have
    return;
  }
  const Image* rows = &image;
  Image expanded;
  if (sendRgb && image.colours > 0) {
    expanded.width = image.width;
    expanded.height = image.height;
    expanded.pixels = rgb_of(image);
    rows = &expanded;
  }
  const size_t rowBytes = rows->pixels.size() / size_t(image.height);
  for (int32_t row = 0; row < image.height; ++row) {
    m.write_rows(rows->pixels.data() + row * rowBytes, nullptr, row, image.width, 1, image.width);
  }
  m.close_write();
  if (pendingState != 0) __builtin_trap();
  Image back;
  if (!read_image(m, readBack.empty() ? path : readBack, 0, back, -1, rgbBytes) || back.width != image.width || back.height != image.height ||
      rgb_of(back) != rgb_of(image)) {
    __builtin_trap();
  }
}

inline int fuzz_one(const FormatModule& m, const char* name, const uint8_t* data, size_t size) {
  const std::string stem = "/tmp/fuzz_" + std::string(name) + "_" + std::to_string(getpid());
  const std::string in = stem + ".in", out = stem + ".out";
  write_bytes(in, data, size);
  const int32_t choice = size > 0 ? data[size - 1] : 0;
  Image image;
  if (read_image(m, in, choice & 1, image)) check_written_again(m, image, out, (choice >> 1) & 1);
  clear_pending_message();
  return 0;
}

}  // namespace raster_fuzz
