// Shared by the PCL reader and writer tests: bitmaps written as rows of
// '#' (black) and '.', PCL command texts, and a page read through the
// module.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/print/pcl.h"
#include "module_test_support.h"
#include "pending.h"

namespace pcl_test {

using module_test::Bytes;

// One byte a pixel, 1 black, as the reader delivers them.
struct Bitmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

inline Bitmap bitmap_of(const std::vector<std::string>& rows) {
  Bitmap b;
  b.height = int32_t(rows.size());
  b.width = rows.empty() ? 0 : int32_t(rows[0].size());
  for (const std::string& row : rows) {
    for (char c : row) b.pixels.push_back(c == '#');
  }
  return b;
}

// A pattern with runs and noise, black in its last column but on the
// blank rows (every ninth, when asked for).
inline Bitmap pattern_bitmap(int32_t width, int32_t height, uint32_t seed, bool blankRows = true) {
  Bitmap b{width, height, {}};
  const Bytes noise = module_test::pattern_bytes(size_t(width) * height, seed);
  for (int32_t y = 0; y < height; ++y) {
    const bool blank = blankRows && y % 9 == 4;
    for (int32_t x = 0; x < width; ++x) {
      const bool run = (y / 3) % 2 == 1 && x > width / 3 && x < width / 2;
      const bool ink = !blank && (x == width - 1 || run || noise[size_t(y) * width + x] % 5 == 0);
      b.pixels.push_back(ink);
    }
  }
  return b;
}

// The bitmap with `columns` white columns added on the right.
inline Bitmap padded(const Bitmap& b, int32_t columns) {
  Bitmap out{b.width + columns, b.height, {}};
  for (int32_t y = 0; y < b.height; ++y) {
    out.pixels.insert(out.pixels.end(), b.pixels.begin() + size_t(y) * b.width,
                      b.pixels.begin() + size_t(y + 1) * b.width);
    out.pixels.insert(out.pixels.end(), size_t(columns), 0);
  }
  return out;
}

// A binary P4 file of the bitmap.
inline Bytes pbm_file(const Bitmap& b) {
  const std::string header = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  Bytes file(header.begin(), header.end());
  const size_t rowBytes = (size_t(b.width) + 7) / 8;
  for (int32_t y = 0; y < b.height; ++y) {
    Bytes row(rowBytes, 0);
    for (int32_t x = 0; x < b.width; ++x) {
      if (b.pixels[size_t(y) * b.width + x]) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// The image of a P4 file made by an outside tool (empty when unreadable).
inline Bitmap bitmap_of_pbm(const std::string& path) {
  const test_support::Pnm pnm = test_support::parse_pnm(module_test::read_file(path));
  Bitmap b;
  if (!pnm.ok || (pnm.form != 1 && pnm.form != 4)) return b;
  b.width = pnm.width;
  b.height = pnm.height;
  b.pixels.assign(pnm.samples.begin(), pnm.samples.end());
  return b;
}

// The smallest part of the bitmap that holds all its black pixels.
inline Bitmap black_box(const Bitmap& b) {
  int32_t left = b.width, right = -1, top = b.height, bottom = -1;
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) {
      if (!b.pixels[size_t(y) * b.width + x]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  Bitmap out;
  if (right < 0) return out;
  out.width = right - left + 1;
  out.height = bottom - top + 1;
  for (int32_t y = top; y <= bottom; ++y) {
    for (int32_t x = left; x <= right; ++x) out.pixels.push_back(b.pixels[size_t(y) * b.width + x]);
  }
  return out;
}

inline bool operator==(const Bitmap& a, const Bitmap& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

inline std::ostream& operator<<(std::ostream& out, const Bitmap& b) {
  out << b.width << " x " << b.height;
  for (int32_t y = 0; y < b.height && y < 40 && b.width <= 100; ++y) {
    out << "\n";
    for (int32_t x = 0; x < b.width; ++x) out << (b.pixels[size_t(y) * b.width + x] ? '#' : '.');
  }
  return out;
}

// A command: the escape character and the text after it.
inline std::string esc(const std::string& text) { return "\x1b" + text; }

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A page as the reader delivers it, with what it reported.
struct Page {
  int result = 0;
  Bitmap image;
  int32_t colours = 0, xres = 0, yres = 0;
  uint8_t palette[6] = {};
  int state = 0;
  std::string message;
};

// Page `page` (-1: not given) of `path`, read in bands of three rows.
inline Page read_page(const std::string& path, int32_t page = -1) {
  Page p;
  uint8_t palette[768] = {};
  int32_t gamma = -1, interlaced = -1;
  OpenReadArgs args = module_test::read_args(path, &p.image.width, &p.image.height, &p.colours, palette,
                                             &p.xres, &p.yres, &gamma);
  args.interlaced = &interlaced;
  args.sel1 = page;
  p.result = pcl_open_read(args);
  std::memcpy(p.palette, palette, sizeof p.palette);
  const int32_t width = p.image.width;
  std::vector<uint8_t> band(size_t(std::max(width, 1)) * 3);
  for (int32_t y = 0; p.result && y < p.image.height && pendingState == 0; y += 3) {
    const int32_t count = std::min(3, p.image.height - y);
    if (!pcl_read_rows(band.data(), nullptr, width, count, width)) break;
    p.image.pixels.insert(p.image.pixels.end(), band.begin(), band.begin() + long(count) * width);
  }
  if (pendingState != 0) p.result = 0;
  pcl_close_read(1);
  p.state = pendingState;
  p.message = pendingState != 0 ? pendingText : "";
  clear_pending_message();
  return p;
}

}  // namespace pcl_test
