// netpbm as the reference decoder: a file's samples as netpbm reads them,
// through its plain (text) output.
#pragma once

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace module_test {

struct PlainImage {
  bool ok = false;
  int form = 0;  // 1 bitmap, 2 greymap, 3 pixmap
  int width = 0, height = 0, maxval = 1;
  std::vector<int> samples;  // bitmaps: 1 is black
};

// What netpbm_plain runs.
inline const std::vector<std::string> kPlainTools = {"pnmtoplainpnm", "pamdepth"};

// Decodes `path` with netpbm; greymaps and pixmaps are first scaled to
// maxval 255 with pamdepth when `to255` is set.
inline PlainImage netpbm_plain(const std::string& path, const std::string& scratch, bool to255) {
  PlainImage image;
  const Bytes head = read_file(path);
  const bool bitmap = head.size() >= 2 && (head[1] == '1' || head[1] == '4');
  const std::string command = bitmap || !to255
                                  ? "pnmtoplainpnm " + path
                                  : "pamdepth 255 " + path + " 2>/dev/null | pnmtoplainpnm";
  if (run(command + " > " + scratch + " 2>/dev/null") != 0) return image;
  std::ifstream in(scratch);
  std::string magic;
  in >> magic >> image.width >> image.height;
  if (magic.size() != 2 || magic[0] != 'P') return image;
  image.form = magic[1] - '0';
  if (image.form != 1) in >> image.maxval;
  if (image.form == 1) {
    for (char c; in.get(c);) {
      if (c == '0' || c == '1') image.samples.push_back(c - '0');
    }
  } else {
    for (int v; in >> v;) image.samples.push_back(v);
  }
  const size_t channels = image.form == 3 ? 3 : 1;
  image.ok = image.samples.size() == size_t(image.width) * image.height * channels;
  return image;
}

// Offset of the raster in a file whose header netpbm wrote (no comments).
inline size_t raster_offset(const Bytes& file) {
  const bool bitmap = file[1] == '1' || file[1] == '4';
  int fields = bitmap ? 2 : 3;
  size_t at = 2;
  while (fields > 0) {
    while (std::isspace(file[at])) ++at;
    while (std::isdigit(file[at])) ++at;
    --fields;
  }
  return at + 1;
}

}  // namespace module_test
