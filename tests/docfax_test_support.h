// Shared by the tests of the Group 4 document formats (CALS, Verity, US
// Patent, JEDMICS): a scratch folder where netpbm, libtiff's tools and the
// program run, Group 4 data decoded by fax2tiff, the strips and tiles that
// libtiff codes, and pages read and written through a module directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format_module.h"
#include "module_test_support.h"
#include "pending.h"
#include "tiff_test_support.h"

namespace docfax_test {

using module_test::Bytes;
using module_test::operator+;
using module_test::read_file;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;
using test_support::parse_pnm;
using test_support::Pnm;

constexpr uint8_t kWhiteFirst[6] = {255, 255, 255, 0, 0, 0};
constexpr uint8_t kBlackFirst[6] = {0, 0, 0, 255, 255, 255};

// The netpbm and libtiff tools these tests drive.
inline const std::vector<std::string> kTools = {"pbmmake", "pgmnoise", "pgmtopbm", "pamcut", "pnmtotiff",
                                                "tiffcp", "fax2tiff", "tifftopnm"};

// A page as a module reads it.
struct ModulePage {
  int ok = 0;
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0;
  uint8_t palette[6] = {};
  std::vector<int> ink;  // 1 where the pixel is black
  std::string message;
  int32_t state = 0;     // the pending state the read left
};

// Opens `path` with `module` (page `page`) and reads every row, in bands of
// 7 rows so that band edges fall inside tiles and rows.
inline ModulePage read_with(const FormatModule& module, const std::string& path, int32_t page = -1) {
  ModulePage result;
  uint8_t palette[768] = {};
  int32_t gamma = -1, interlaced = -1;
  OpenReadArgs args = module_test::read_args(path, &result.width, &result.height, &result.colours, palette,
                                             &result.xres, &result.yres, &gamma);
  args.interlaced = &interlaced;
  args.sel1 = page;
  result.ok = module.open_read(args);
  std::memcpy(result.palette, palette, 6);
  std::vector<uint8_t> band;
  for (int32_t y = 0; result.ok && y < result.height; y += 7) {
    const int32_t count = std::min(7, result.height - y);
    band.assign(size_t(result.width) * count, 0xEE);
    result.ok = module.read_rows(band.data(), nullptr, result.width, count, result.width);
    for (uint8_t v : band) result.ink.push_back(v < 2 && palette[3 * v] == 0 ? 1 : 0);
  }
  module.close_read(1);
  result.ok = result.ok && pendingState == 0;
  result.message = pendingState != 0 ? pendingText : "";
  result.state = pendingState;
  clear_pending_message();
  return result;
}

// Writes indices (one byte a pixel) with `module`; 1, or 0 with the
// message in `message`.
inline int write_with(const FormatModule& module, const std::string& path, int32_t width, int32_t height,
                      const uint8_t* palette6, const Bytes& indices, int32_t dpi = 0,
                      std::string* message = nullptr) {
  uint8_t palette[768] = {};
  std::memcpy(palette, palette6, 6);
  OpenWriteArgs args = module_test::write_args(path, width, height, 2, palette);
  args.xres = args.yres = dpi;
  int ok = module.open_write(args);
  if (ok) ok = module.write_rows(indices.data(), nullptr, 0, width, height, width);
  if (ok || pendingState == 0) ok = module.close_write() && ok;
  ok = ok && pendingState == 0;
  if (message != nullptr) *message = pendingState != 0 ? pendingText : "";
  clear_pending_message();
  return ok;
}

// Ink values (1 = black) as the indices of a palette, and back.
inline Bytes indices_of(const std::vector<int>& ink, const uint8_t* palette6) {
  Bytes out;
  const int black = palette6[0] == 0 ? 0 : 1;
  for (int v : ink) out.push_back(uint8_t(v ? black : 1 - black));
  return out;
}

// `image`'s samples cut to `width` x `height` from the top left.
inline std::vector<int> cut(const std::vector<int>& samples, int from, int width, int height) {
  std::vector<int> out;
  for (int y = 0; y < height; ++y) {
    out.insert(out.end(), samples.begin() + long(y) * from, samples.begin() + long(y) * from + width);
  }
  return out;
}

// A scratch folder for the tools and the program (module_test), with the
// Group 4 data of the outside tools.
class DocFaxTest : public module_test::ProgramFolderTest {
 protected:
  Pnm pnm(const std::string& name) const { return parse_pnm(read_file(file(name))); }

  // The Group 4 strip that libtiff makes of PBM `name` (min-is-white, one
  // strip): first bit in the most significant bit, or in the least with
  // `lsbFirst`.
  Bytes g4_strip(const std::string& name, bool lsbFirst = false) const {
    const Pnm image = pnm(name);
    const std::string tiff = name + ".tif";
    std::string command = "pnmtotiff -miniswhite -g4 -rowsperstrip " + std::to_string(image.height) + " " + name;
    command += lsbFirst ? " > msb.tif && tiffcp -c g4 -f lsb2msb msb.tif " + tiff : " > " + tiff;
    coder_test::TiffStrips strips;
    if (!image.ok || sh(command) != 0 || !coder_test::read_raw_strips(file(tiff), strips) ||
        strips.strips.size() != 1) {
      return {};
    }
    return strips.strips[0];
  }
  // Group 4 data (most significant bit first, 1 black) of rows `width`
  // pixels wide, as fax2tiff and tifftopnm decode it, cut to `height` rows
  // (fax2tiff takes the end-of-block code for one more row).  fax2tiff
  // stores what it decoded with LZW (-z): its default Group 3 output is
  // more than libtiff decodes again for rows of one-pixel runs.
  Pnm fax2tiff(const Bytes& data, int width, int height) const {
    write_file(file("data.g4"), data);
    if (sh("fax2tiff -4 -M -z -X " + std::to_string(width) + " -o data.tif data.g4 >/dev/null && tifftopnm data.tif "
           "2>/dev/null | pamcut -height " + std::to_string(height) + " > data.pbm") != 0) {
      return {};
    }
    return pnm("data.pbm");
  }

};

}  // namespace docfax_test
