// Helpers of the PNG tests: reading a file through the module, decoding
// netpbm's binary output (PNM and PAM) and building PNG files byte by byte
// (with zlib's own compress and crc32, independent of the module's code).
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/common/png.h"
#include "module_test_support.h"

namespace png_test {

using module_test::Bytes;

// ---- The module's view of a file ---------------------------------------------

struct Decoded {
  int result = 0;
  std::string message;  // the pending text after a failure
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, hasAlpha = 0;
  uint8_t palette[768] = {};
  Bytes pixels;  // 1 or 3 bytes a pixel, row after row
  Bytes alpha;   // when asked for and present
  // The pixel's colour: palette entries expanded.
  int sample(size_t pixel, int channel) const {
    return colours > 0 ? palette[3 * pixels[pixel] + channel] : pixels[3 * pixel + channel];
  }
};

inline Decoded read_with_module(const std::string& path, bool alphaOption, int32_t band = 3) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  args.alpha = &d.hasAlpha;
  args.alphaOption = alphaOption ? 1 : 0;
  d.result = png_open_read(args);
  if (d.result) {
    const size_t pb = d.colours == -24 ? 3 : 1;
    const bool wantAlpha = alphaOption && d.hasAlpha;
    d.pixels.assign(size_t(d.width) * d.height * pb, 0);
    if (wantAlpha) d.alpha.assign(size_t(d.width) * d.height, 0);
    for (int32_t row = 0; row < d.height && pendingState == 0; row += band) {
      const int32_t count = std::min(band, d.height - row);
      png_read_rows(d.pixels.data() + size_t(row) * d.width * pb,
                    wantAlpha ? d.alpha.data() + size_t(row) * d.width : nullptr, d.width, count, d.width);
    }
    if (pendingState != 0) d.result = 0;
  }
  d.message = pendingText;
  module_test::take_pending();
  png_close_read(1);
  return d;
}

// ---- netpbm's binary output -------------------------------------------------------

struct NetpbmImage {
  bool ok = false;
  int width = 0, height = 0, depth = 0, maxval = 0;
  std::vector<int> samples;  // depth a pixel; bitmaps as 1 = white, 0 = black
  int at(size_t pixel, int channel) const { return samples[pixel * depth + channel]; }
};

// A PNM or PAM file; a bitmap's samples turned to 1 for white.
inline NetpbmImage parse_netpbm(const Bytes& file) {
  const test_support::Pnm pnm = test_support::parse_pnm(file);
  NetpbmImage image;
  if (!pnm.ok) return image;
  image.width = pnm.width;
  image.height = pnm.height;
  image.depth = pnm.depth;
  image.maxval = pnm.maxval;
  const bool bitmap = pnm.form == 1 || pnm.form == 4;
  for (int s : pnm.samples) image.samples.push_back(bitmap ? 1 - s : s);
  image.ok = true;
  return image;
}

inline NetpbmImage netpbm_decode(const std::string& command, const std::string& scratch) {
  if (module_test::run(command + " > " + scratch + " 2>/dev/null") != 0) return {};
  return parse_netpbm(module_test::read_file(scratch));
}

// A sample of netpbm's at 8 bits, as the module delivers it: 16-bit samples
// by their high byte, smaller maxvals scaled.
inline int to8(int value, int maxval) {
  if (maxval == 65535) return value >> 8;
  if (maxval == 255) return value;
  return (value * 255 + maxval / 2) / maxval;
}

// ---- Building PNG files -------------------------------------------------------------

inline void put32(Bytes& out, uint32_t v) { test_support::put_be32(out, v); }

inline Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put32(out, static_cast<uint32_t>(crc));
  return out;
}

inline Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  Bytes data;
  put32(data, width);
  put32(data, height);
  data.insert(data.end(), {depth, type, 0, 0, interlace});
  return chunk("IHDR", data);
}

inline Bytes zlib_compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

inline Bytes signature() { return Bytes(kPngSignature, kPngSignature + 8); }

// A whole file of one IDAT from filtered rows (each with its filter byte).
inline Bytes png_file(const Bytes& header, const Bytes& filteredRows, const Bytes& extra = {}) {
  return module_test::cat({signature(), header, extra, chunk("IDAT", zlib_compress(filteredRows)), chunk("IEND", {})});
}

// The chunks of a file: type and data, in order.
struct Chunk {
  std::string type;
  Bytes data;
};
inline std::vector<Chunk> chunks_of(const Bytes& file) {
  std::vector<Chunk> list;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = (uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (at + 12 + length > file.size()) break;
    list.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                    Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return list;
}

// All IDAT data of a file, inflated.
inline Bytes inflated_image_data(const Bytes& file) {
  Bytes compressed;
  for (const Chunk& c : chunks_of(file)) {
    if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
  }
  Bytes out;
  z_stream z{};
  inflateInit(&z);
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());
  uint8_t piece[4096];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
  }
  inflateEnd(&z);
  return out;
}

}  // namespace png_test
