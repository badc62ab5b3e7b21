// Shared by the Utah RLE, PCPaint/Pictor, Lumena CEL, Cubicomp and document
// graphics fuzz targets: an input read whole through a module's reader, each
// row placed where an interlaced reader says (which must be inside the image,
// once a row), and a small image written again by the module's writer, which
// must read back as the same image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace legacy_fuzz {

constexpr int64_t kMostRewritten = int64_t{1} << 16;

struct Read {
  FuzzImage image;
  bool whole = false;            // every row read, small enough to write again
  std::vector<uint8_t> pixels;   // top row first
  std::vector<uint8_t> alpha;
};

inline int pixel_bytes(const FuzzImage& image) { return image.colours > 0 ? 1 : 3; }

inline Read read_all(const FormatModule& m, const std::string& path, int32_t alphaOption) {
  Read read;
  FuzzImage& image = read.image;
  OpenReadArgs args = fuzz_read_args(path, image);
  args.alphaOption = alphaOption;
  if (m.open_read(args) && pendingState == 0) {
    const int32_t w = image.width, rows = fuzz_rows_to_read(w, image.height);
    const bool keep = int64_t{w} * image.height <= kMostRewritten;
    const size_t rowBytes = size_t(w) * pixel_bytes(image);
    if (keep) {
      read.pixels.assign(rowBytes * size_t(image.height), 0);
      read.alpha.assign(size_t(w) * size_t(image.height), 0);
    }
    std::vector<uint8_t> row(rowBytes), alpha(static_cast<size_t>(w));
    std::vector<bool> placed(keep ? size_t(image.height) : 0);
    int32_t done = 0;
    for (; done < rows && pendingState == 0; ++done) {
      const int at = m.read_rows(row.data(), alpha.data(), w, 1, w);
      if (pendingState != 0) break;
      const int32_t y = image.interlaced ? at : done;
      if (y < 0 || y >= image.height) __builtin_trap();
      check_indexes(image, row.data(), int64_t(rowBytes));
      if (!keep) continue;
      if (placed[size_t(y)]) __builtin_trap();
      placed[size_t(y)] = true;
      std::memcpy(read.pixels.data() + rowBytes * size_t(y), row.data(), rowBytes);
      std::memcpy(read.alpha.data() + size_t(w) * size_t(y), alpha.data(), size_t(w));
    }
    read.whole = keep && pendingState == 0 && done == image.height;
  }
  m.close_read(1);
  clear_pending_message();
  return read;
}

inline std::vector<uint8_t> rgb_of(const Read& read) {
  return fuzz_colours_of(read.image.colours, read.image.palette, read.pixels);
}

// Writes `read` with `m` (rows in the file's order, bottom first when the
// reader was interlaced) as `colours`, and returns what reads back.
inline Read write_and_read_back(const FormatModule& m, const Read& read, const std::string& again, int32_t colours,
                                int32_t alphaOption) {
  const FuzzImage& image = read.image;
  int32_t sendRgb = 0;
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, colours, image.palette);
  args.alphaOption = alphaOption;
  args.sendRgbRows = &sendRgb;
  bool ok = m.open_write(args) != 0;
  const size_t rowBytes = size_t(image.width) * pixel_bytes(image);
  for (int32_t k = 0; ok && k < image.height; ++k) {
    const size_t y = size_t(image.interlaced ? image.height - 1 - k : k);
    ok = m.write_rows(read.pixels.data() + rowBytes * y, read.alpha.data() + size_t(image.width) * y, k,
                      image.width, 1, image.width) != 0;
  }
  ok = m.close_write() && ok && pendingState == 0;
  if (!ok) __builtin_trap();
  return read_all(m, again, alphaOption);
}

// `read` written again as `colours` must read back as the same image, its
// alpha too when `alpha` is set.
inline void expect_same_again(const FormatModule& m, const Read& read, const std::string& again, int32_t colours,
                              bool alpha) {
  const Read back = write_and_read_back(m, read, again, colours, alpha);
  if (!back.whole || back.image.width != read.image.width || back.image.height != read.image.height ||
      rgb_of(back) != rgb_of(read) || (alpha && back.alpha != read.alpha)) {
    __builtin_trap();
  }
}

}  // namespace legacy_fuzz
