// Helpers of the IFF tests: decoding through the module, building forms
// chunk by chunk, and finding a chunk in a written file.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/common/ilbm.h"
#include "module_test_support.h"

namespace ilbm_test {

using module_test::Bytes;

struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1;
  uint8_t palette[768] = {};
  Bytes delivered;       // indices or RGB as the rows came
  std::vector<int> rgb;  // three samples a pixel, palette expanded
};

// Reads a whole file through the module in bands of `bandRows`.
inline Decoded read_ilbm(const std::string& path, int bandRows = 3) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  d.result = ilbm_open_read(args);
  if (!d.result) return d;
  const int channels = d.colours > 0 ? 1 : 3;
  Bytes band(size_t(d.width) * channels * bandRows);
  for (int32_t row = 0; row < d.height; row += bandRows) {
    const int32_t count = std::min(bandRows, d.height - row);
    ilbm_read_rows(band.data(), nullptr, d.width, count, d.width);
    if (pendingState != 0) {
      d.result = 0;
      break;
    }
    d.delivered.insert(d.delivered.end(), band.begin(), band.begin() + size_t(count) * d.width * channels);
  }
  ilbm_close_read(1);
  for (size_t i = 0; d.result && i < d.delivered.size(); ++i) {
    if (channels == 3) {
      d.rgb.push_back(d.delivered[i]);
    } else {
      for (int c = 0; c < 3; ++c) d.rgb.push_back(d.palette[3 * d.delivered[i] + c]);
    }
  }
  return d;
}

using module_test::be16;
using module_test::be32;
using module_test::cat;

// A chunk with its header and, after odd data, its pad byte.
inline Bytes chunk(const char* id, const Bytes& data) {
  Bytes out(id, id + 4);
  out = cat({out, be32(uint32_t(data.size())), data});
  if (data.size() & 1) out.push_back(0);
  return out;
}

inline Bytes form(const char* type, std::initializer_list<Bytes> chunks) {
  Bytes body(type, type + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return cat({Bytes{'F', 'O', 'R', 'M'}, be32(uint32_t(body.size())), body});
}

struct BmhdFields {
  int width = 1, height = 1, planes = 1, masking = 0, compression = 0, xAspect = 1, yAspect = 1;
};

inline Bytes bmhd(const BmhdFields& f) {
  return chunk("BMHD", cat({be16(f.width), be16(f.height), be16(0), be16(0),
                            Bytes{uint8_t(f.planes), uint8_t(f.masking), uint8_t(f.compression), 0},
                            be16(0), Bytes{uint8_t(f.xAspect), uint8_t(f.yAspect)}, be16(f.width),
                            be16(f.height)}));
}

// Stored plane rows of `values` (one a pixel, bit k in plane k); with
// `maskPlane` a plane of noise follows the image planes of each row.
inline Bytes planar_body(int width, int height, int planes, const std::vector<uint32_t>& values,
                         bool maskPlane = false) {
  const int rowBytes = ilbm_plane_row_bytes(width);
  Bytes out;
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < planes + maskPlane; ++k) {
      Bytes row(size_t(rowBytes), 0);
      for (int x = 0; x < width; ++x) {
        const bool set = k < planes ? (values[size_t(y) * width + x] >> k) & 1 : (x * 7 + y) % 3 == 0;
        if (set) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

// Data of the first chunk `id` of a form (empty when there is none).
inline Bytes find_chunk(const Bytes& file, const char* id) {
  for (size_t at = 12; at + 8 <= file.size();) {
    const size_t length = (size_t(file[at + 4]) << 24) | (size_t(file[at + 5]) << 16) |
                          (size_t(file[at + 6]) << 8) | file[at + 7];
    if (std::memcmp(file.data() + at, id, 4) == 0) {
      return Bytes(file.begin() + long(at + 8), file.begin() + long(std::min(file.size(), at + 8 + length)));
    }
    at += 8 + length + (length & 1);
  }
  return {};
}

}  // namespace ilbm_test
