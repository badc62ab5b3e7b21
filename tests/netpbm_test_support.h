// netpbm as the reference decoder: a file's samples as netpbm reads them,
// through its plain (text) output.
#pragma once

#include <string>
#include <vector>

#include "module_test_support.h"

namespace module_test {

// A file's samples as netpbm reads them: form (1 bitmap, 2 greymap,
// 3 pixmap), sides, maxval and samples (a bitmap's 1 is black).
using PlainImage = test_support::Pnm;

// What netpbm_plain runs.
inline const std::vector<std::string> kPlainTools = {"pnmtoplainpnm", "pamdepth"};

// Decodes `path` with netpbm; greymaps and pixmaps are first scaled to
// maxval 255 with pamdepth when `to255` is set.
inline PlainImage netpbm_plain(const std::string& path, const std::string& scratch, bool to255) {
  const Bytes head = read_file(path);
  const bool bitmap = head.size() >= 2 && (head[1] == '1' || head[1] == '4');
  const std::string command = bitmap || !to255
                                  ? "pnmtoplainpnm " + path
                                  : "pamdepth 255 " + path + " 2>/dev/null | pnmtoplainpnm";
  if (run(command + " > " + scratch + " 2>/dev/null") != 0) return PlainImage{};
  return test_support::parse_pnm(read_file(scratch));
}

// Its pixels as red, green, blue samples: grey and bitmaps spread over the
// three, a bitmap's black 0 and white 255.
inline std::vector<int> rgb_samples(const PlainImage& image) {
  const Bytes rgb = test_support::rgb_image(image).rgb;
  return std::vector<int>(rgb.begin(), rgb.end());
}

// Offset of the raster in a PNM file.
inline size_t raster_offset(const Bytes& file) { return test_support::parse_pnm(file).raster; }

}  // namespace module_test
