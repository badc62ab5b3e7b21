// Calcomp plots of any content through the reader, in bands of a few rows:
// every pixel below the colour count.  A small plot read whole is written
// again in a layout the last byte chooses and must read back with the same
// ink, apart from the margins of the STX layout with +20 (64 blank pixels on
// the left), the blank ends of rows and, in the CCRF layout, the blank rows
// after the last ink.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/print/calcomp.h"
#include "fuzz_module_input.h"
#include "module_settings.h"
#include "pending.h"
#include "services.h"

namespace {

constexpr int64_t kMostRewritten = int64_t{1} << 16;
constexpr int32_t kTypes[] = {0, 1, 2, 12, 22, 6, 7, 8, 16, 37, 46, 48};

struct Read {
  bool whole = false;
  FuzzImage image;
  std::vector<uint8_t> pixels;
  uint8_t at(int32_t x, int32_t y) const {
    return x < image.width && y < image.height ? pixels[size_t(y) * image.width + x] : 0;
  }
};

// Reads the whole plot in bands of `band` rows, keeping its pixels when
// there are at most `most`.
Read read_all(const std::string& path, int32_t band, int64_t most) {
  Read read;
  OpenReadArgs args = fuzz_read_args(path, read.image);
  if (calcomp_open_read(args) && pendingState == 0) {
    const int32_t w = read.image.width, rows = fuzz_rows_to_read(w, read.image.height);
    if (w < 1 || read.image.height < 1 || read.image.colours < 2 || read.image.colours > 256) __builtin_trap();
    const bool kept = int64_t{w} * read.image.height <= most;
    std::vector<uint8_t> rowsRead(size_t(w) * band);
    int32_t done = 0;
    for (; done < rows && pendingState == 0; done += band) {
      const int32_t count = rows - done < band ? rows - done : band;
      if (!calcomp_read_rows(rowsRead.data(), nullptr, w, count, w)) break;
      check_indexes(read.image.colours, rowsRead.data(), int64_t{w} * count);
      if (kept) read.pixels.insert(read.pixels.end(), rowsRead.begin(), rowsRead.begin() + int64_t{w} * count);
    }
    read.whole = pendingState == 0 && done >= read.image.height && kept;
  }
  calcomp_close_read(1);
  clear_pending_message();
  return read;
}

void rewrite(const Read& read, int32_t type, const std::string& again) {
  const FuzzImage& image = read.image;
  if (!calcomp_set_output_type(type, nullptr)) __builtin_trap();
  const int32_t colours = image.colours == 2 ? 2 : 16;
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, colours, image.palette);
  bool ok = calcomp_open_write(args) &&
            calcomp_write_rows(read.pixels.data(), nullptr, 0, image.width, image.height, image.width);
  ok = calcomp_close_write() && ok && pendingState == 0;
  if (!ok) __builtin_trap();
  // The margins and whole words may widen the plot.
  const Read back = read_all(again, 7, (int64_t{image.width} + 128) * image.height);
  const bool blank = std::find_if(read.pixels.begin(), read.pixels.end(), [](uint8_t v) { return v != 0; }) ==
                     read.pixels.end();
  if (!back.whole) {
    if (!blank) __builtin_trap();  // only a plot without ink may read as no raster
    return;
  }
  const int32_t left = type % 10 < 3 && (type / 20) % 2 != 0 ? 64 : 0;
  if (back.image.height > image.height) __builtin_trap();
  for (int32_t y = 0; y < image.height || y < back.image.height; ++y) {
    for (int32_t x = 0; x < left + image.width || x < back.image.width; ++x) {
      const uint8_t was = x >= left ? read.at(x - left, y) : 0;
      if (was != back.at(x, y)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  static const std::string path = "/tmp/fuzz_calcomp_" + std::to_string(getpid()) + ".crf";
  static const std::string again = "/tmp/fuzz_calcomp_" + std::to_string(getpid()) + "_again.crf";
  if (!write_fuzz_file(path, data, size)) return 0;
  calcomp_identify(path.c_str());
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  const Read read = read_all(path, 1 + last % 5, kMostRewritten);
  if (read.whole) rewrite(read, kTypes[(last >> 3) % (sizeof kTypes / sizeof kTypes[0])], again);
  calcompOutputType = 2;
  clear_pending_message();
  return 0;
}
