// Img Software Set files of any content through the module's reader.  An
// input that begins with "S" is a paletted file as it is; any other is cut
// into a true-colour file (its first 12 bytes) and the three plane files
// beside it (the rest in three parts).  What the reader delivers must lie
// below its colour count; an image read whole is written again and must
// read back the same.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/special/imgsoft.h"
#include "fuzz_module_input.h"
#include "module_settings.h"
#include "pending.h"

namespace {

std::string stem(const char* which) { return "/tmp/fuzz_imgsoft_" + std::string(which) + std::to_string(getpid()); }

// The input as the named file and, for a true-colour one, its planes.
std::string lay_out(const uint8_t* data, size_t size) {
  const std::string path = stem("in") + ".img";
  if (size > 0 && data[0] == 'S') return write_fuzz_file(path, data, size) ? path : std::string();
  const size_t header = std::min<size_t>(size, imgsoft::kTrueColourHeaderBytes);
  if (!write_fuzz_file(path, data, header)) return std::string();
  const size_t rest = size - header, part = rest / 3;
  for (int i = 0; i < 3; ++i) {
    const size_t from = header + part * size_t(i), length = i == 2 ? rest - 2 * part : part;
    if (!write_fuzz_file(stem("in") + imgsoft::kPlaneExtensions[i], data + from, length)) return std::string();
  }
  return path;
}

struct Image {
  FuzzImage d;
  std::vector<uint8_t> pixels;
};

bool read_image(const std::string& path, Image& image) {
  OpenReadArgs args = fuzz_read_args(path, image.d);
  image.pixels.clear();
  bool whole = false;
  if (imgsoft_open_read(args) && pendingState == 0) {
    const size_t pixelBytes = image.d.colours > 0 ? 1 : 3;
    const int32_t rows = fuzz_rows_to_read(image.d.width, image.d.height);
    whole = rows == image.d.height;
    std::vector<uint8_t> row(size_t(image.d.width) * pixelBytes);
    for (int32_t y = 0; y < rows && pendingState == 0; ++y) {
      if (!imgsoft_read_rows(row.data(), nullptr, image.d.width, 1, image.d.width)) break;
      check_indexes(image.d, row.data(), image.d.width);
      if (whole) image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
  }
  imgsoft_close_read(1);
  const bool ok = pendingState == 0 && whole;
  clear_pending_message();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  overwriteOutput = 1;  // the plane files of the last run are there
  const std::string path = lay_out(data, size);
  if (path.empty()) return 0;
  imgsoft_identify(path.c_str());
  Image image;
  if (!read_image(path, image) || image.d.width > imgsoft::kMostFieldValue ||
      image.d.height > imgsoft::kMostFieldValue) {
    return 0;
  }
  const std::string again = stem("again") + ".img";
  OpenWriteArgs args = fuzz_write_args(again, image.d.width, image.d.height, image.d.colours, image.d.palette);
  if (!imgsoft_open_write(args)) __builtin_trap();
  imgsoft_write_rows(image.pixels.data(), nullptr, 0, image.d.width, image.d.height, image.d.width);
  if (!imgsoft_close_write() || pendingState != 0) __builtin_trap();
  Image back;
  if (!read_image(again, back) || back.d.width != image.d.width || back.d.height != image.d.height ||
      back.d.colours != image.d.colours || back.pixels != image.pixels ||
      (image.d.colours > 0 && std::memcmp(back.d.palette, image.d.palette, size_t(image.d.colours) * 3) != 0)) {
    __builtin_trap();
  }
  clear_pending_message();
  return 0;
}
