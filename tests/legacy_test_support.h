// Shared by the Utah RLE, PCPaint/Pictor, Lumena CEL and Cubicomp tests: a
// file read whole through a module's own operations, each row put where
// the reader says it belongs, little-endian fields for hand-built files,
// and runs of the program with its messages and temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "module_test_support.h"
#include "pending.h"
#include "raster_test_support.h"

namespace legacy_test {

using namespace module_test;

struct Image {
  int result = 0;
  std::string message;  // the pending text of a failure
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1;
  int32_t hasAlpha = 0, interlaced = 0;
  uint8_t palette[768] = {};
  Bytes pixels;  // top row first: one byte a pixel for colours > 0, else three
  Bytes alpha;   // one byte a pixel; 0xA5 where the reader left the row alone
  std::vector<int> positions;  // of an interlaced reader, one a row
};

// Opens `path` with `module` and reads every row: one a call, placed at the
// row the reader returns, when it marks its input interlaced; else in bands
// of three rows.
inline Image read_image(const FormatModule& module, const std::string& path, int32_t alphaOption = 0) {
  clear_pending_message();
  Image d;
  OpenReadArgs args = read_args(path, &d.width, &d.height, &d.colours, d.palette, &d.xres, &d.yres, &d.gamma);
  args.alpha = &d.hasAlpha;
  args.interlaced = &d.interlaced;
  args.alphaOption = alphaOption;
  d.result = module.open_read(args) && pendingState == 0;
  const size_t channels = d.colours > 0 ? 1 : 3, width = size_t(d.width);
  if (d.result) {
    d.pixels.assign(width * channels * size_t(d.height), 0);
    d.alpha.assign(width * size_t(d.height), 0xA5);
  }
  const int32_t band = d.interlaced ? 1 : 3;
  for (int32_t row = 0; d.result && row < d.height; row += band) {
    const int32_t count = std::min(band, d.height - row);
    Bytes rows(width * channels * size_t(count), 0x5A), alpha(width * size_t(count), 0xA5);
    const int position = module.read_rows(rows.data(), alpha.data(), d.width, count, d.width);
    const int32_t at = d.interlaced ? position : row;
    if (pendingState != 0 || at < 0 || at + count > d.height) {
      d.result = 0;
      break;
    }
    if (d.interlaced) d.positions.push_back(position);
    std::copy(rows.begin(), rows.end(), d.pixels.begin() + long(width * channels * size_t(at)));
    std::copy(alpha.begin(), alpha.end(), d.alpha.begin() + long(width * size_t(at)));
  }
  if (!d.result) d.message = pendingState != 0 ? pendingText : "a row placed outside the image";
  module.close_read(1);
  clear_pending_message();
  return d;
}

// Little-endian fields for hand-built files.
using test_support::le16;

// The pending text after `step` ran, cleared.
template <typename Step>
std::string message_of(Step step) {
  clear_pending_message();
  step();
  const std::string text = pendingState != 0 ? pendingText : "";
  clear_pending_message();
  return text;
}

// The program run in a scratch folder, its temporary files in TMP there.
class ProgramRun {
 public:
  explicit ProgramRun(const ScratchDir& dir) : dir_(dir) { std::filesystem::create_directories(dir.file("tmp")); }
  struct Outcome {
    int status = -1;
    std::string errors;
  };
  // `arguments` after -Q; names are relative to the folder.
  Outcome operator()(const std::string& arguments) const {
    Outcome outcome;
    outcome.status = run("cd " + dir_.path() + " && TMP=" + dir_.file("tmp") + " TMPDIR=" + dir_.file("tmp") +
                         " " + KORVOS2_BIN + " -Q " + arguments + " </dev/null >/dev/null 2>.errors");
    outcome.errors = read_text(dir_.file(".errors"));
    return outcome;
  }
  // The names in TMP and the hidden output names the program left.
  std::string leftovers() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("tmp")))
      names += entry.path().filename().string() + " ";
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().rfind(".korvos2", 0) == 0) names += entry.path().filename().string() + " ";
    return names;
  }

 private:
  const ScratchDir& dir_;
};

}  // namespace legacy_test
