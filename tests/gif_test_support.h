// Helpers of the GIF tests: decoding through the module, decoding with
// netpbm's giftopnm, and building small GIF files code by code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gif.h"
#include "module_test_support.h"

namespace gif_test {

using module_test::Bytes;

using test_support::RgbImage;

// What giftopnm_image runs.
inline const std::vector<std::string> kGiftopnmTools = {"giftopnm", "ppmtoppm"};

// Image `page` of a GIF as giftopnm decodes it; `warnings` receives what it
// printed on standard error.
inline RgbImage giftopnm_image(const std::string& gif, int page, const std::string& scratch,
                               std::string* warnings = nullptr) {
  const std::string ppm = scratch + ".ppm", log = scratch + ".log";
  const int status = module_test::run("giftopnm -image=" + std::to_string(page) + " " + gif + " 2>" + log +
                                      " | ppmtoppm > " + ppm + " 2>/dev/null");
  if (warnings != nullptr) {
    const Bytes text = module_test::read_file(log);
    warnings->assign(text.begin(), text.end());
  }
  if (status != 0) return RgbImage{};
  return test_support::rgb_of_pnm(module_test::read_file(ppm));
}

struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1, interlaced = -1;
  uint8_t palette[768] = {};
  Bytes indices;               // placed at the rows the reader named
  std::vector<int> positions;  // one a band
  RgbImage rgb;
};

// Reads one image through the module: interlaced rows one a call, others in
// bands of `bandRows` rows.  `stream` lends an open stream.
inline Decoded decode_with_module(const std::string& path, int page, int bandRows = 3,
                                  FILE* stream = nullptr) {
  Decoded d;
  d.result = gif_open_read(stream ? "" : path.c_str(), stream, page, &d.width, &d.height, &d.colours,
                           d.palette, &d.xres, &d.yres, &d.gamma, &d.interlaced);
  if (!d.result) {
    gif_close_read(stream == nullptr);
    return d;
  }
  const int32_t band = d.interlaced ? 1 : bandRows;
  d.indices.assign(size_t(d.width) * d.height, 0xEE);
  Bytes rows(size_t(d.width) * band);
  for (int32_t done = 0; done < d.height; done += band) {
    const int32_t count = std::min(band, d.height - done);
    const int position = gif_read_rows(rows.data(), d.width, count, d.width);
    if (pendingState != 0) {
      d.result = 0;
      break;
    }
    d.positions.push_back(position);
    if (position < 0 || position + count > d.height) {
      d.result = 0;
      break;
    }
    std::memcpy(d.indices.data() + size_t(position) * d.width, rows.data(), size_t(count) * d.width);
  }
  gif_close_read(stream == nullptr);
  d.rgb.width = d.width;
  d.rgb.height = d.height;
  for (uint8_t index : d.indices) {
    const uint8_t* entry = d.palette + 3 * (index < d.colours ? index : 0);
    d.rgb.rgb.insert(d.rgb.rgb.end(), entry, entry + 3);
  }
  d.rgb.ok = d.result != 0;
  return d;
}

// Packs LZW codes least significant bit first with the code widths a
// decoder expects: one bit more once the next table entry needs it (from
// the first entry on with code size 1, where it needs three bits), no
// entry for the first code after a clear, none beyond 4096.
inline Bytes pack_codes(const std::vector<int>& codes, int minCodeSize) {
  const int clear = 1 << minCodeSize, end = clear + 1, initialWidth = minCodeSize + 1;
  int width = initialWidth, nextFree = clear + 2;
  bool afterClear = true;
  Bytes out;
  uint32_t bits = 0;
  int held = 0;
  for (int code : codes) {
    bits |= uint32_t(code) << held;
    held += width;
    while (held >= 8) {
      out.push_back(uint8_t(bits));
      bits >>= 8;
      held -= 8;
    }
    if (code == clear) {
      width = initialWidth;
      nextFree = clear + 2;
      afterClear = true;
      continue;
    }
    if (code == end) continue;
    if (!afterClear && nextFree < 4096 && ++nextFree >= (1 << width) && width < 12) ++width;
    afterClear = false;
  }
  if (held > 0) out.push_back(uint8_t(bits));
  return out;
}

struct FixtureImage {
  int width = 1, height = 1;
  int tableEntries = 4;  // a global table of grey entries; 0 for none
  bool interlaced = false;
  int minCodeSize = 2;
  Bytes data;  // packed codes
};

// Grey entry i of a fixture's table: distinct for every index.
inline uint8_t fixture_grey(int index, int entries) { return uint8_t(index * 255 / (entries - 1)); }

// A GIF89a file of one image whose data are `image.data` in sub-blocks.
inline Bytes build_gif(const FixtureImage& image) {
  Bytes f = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&f](int v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
  };
  u16(image.width);
  u16(image.height);
  int bits = 0;
  while ((1 << (bits + 1)) < image.tableEntries) ++bits;
  f.push_back(uint8_t(image.tableEntries ? 0x80 | 0x70 | bits : 0x70));
  f.push_back(0);
  f.push_back(0);
  for (int i = 0; i < image.tableEntries; ++i) f.insert(f.end(), 3, fixture_grey(i, image.tableEntries));
  f.push_back(0x2C);
  u16(0);
  u16(0);
  u16(image.width);
  u16(image.height);
  f.push_back(image.interlaced ? 0x40 : 0);
  f.push_back(uint8_t(image.minCodeSize));
  for (size_t at = 0; at < image.data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, image.data.size() - at);
    f.push_back(uint8_t(n));
    f.insert(f.end(), image.data.begin() + long(at), image.data.begin() + long(at + n));
  }
  f.push_back(0);
  f.push_back(0x3B);
  return f;
}

}  // namespace gif_test
