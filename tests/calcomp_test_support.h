// Calcomp plots written and read through the module operations: small
// images as the driver hands them over, bytes spelled in hex, and the
// image a file reads as.
#pragma once

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/print/calcomp.h"
#include "module_test_support.h"
#include "services.h"

namespace calcomp_test {

using module_test::Bytes;
using module_test::read_file;
using module_test::ScratchDir;
using test_support::files_in;
using module_test::write_file;
using test_support::operator+;

// "02 50 1b 4b": bytes in hex; "'text'" stands for the characters of
// the text.
inline Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) out.push_back(static_cast<uint8_t>(text[i]));
    } else if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
      out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return out;
}

inline Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

// The device-control text of a CCRF file.
inline Bytes ccrf_text() {
  const std::string text = calcomp::kDeviceControl;
  return Bytes(text.begin(), text.end());
}

// A small image as the driver hands it to the writer: one byte a pixel,
// palette indices for two colours, else one-bit CMYK ink bits.
struct Image {
  int32_t width = 0, height = 0, colours = 16;
  Bytes pixels;
  Bytes palette = Bytes(768, 0);
  int32_t xres = 0, yres = 0, offsetX = 0, offsetY = 0;
};

inline Image ink(int32_t width, int32_t height, Bytes pixels) { return Image{width, height, 16, std::move(pixels)}; }

// Two colours, entry 0 white and entry 1 black (or the other way round).
inline Image bilevel(int32_t width, int32_t height, Bytes pixels, bool blackFirst = false) {
  Image image{width, height, 2, std::move(pixels)};
  for (int i = 0; i < 3; ++i) image.palette[size_t(blackFirst ? 3 + i : i)] = 255;
  return image;
}

struct Written {
  bool ok = false;
  std::string message;  // the pending message after a failure
  int partsLeft = 0;    // files left in the folder of temporary files
};

// Writes `image` as output type `type` to `path` through the module, in
// bands of `band` rows (all at once when 0).  The planes written apart go
// to a folder of their own, which must be empty again afterwards.
inline Written write_calcomp(int32_t type, const Image& image, const std::string& path, int32_t band = 0) {
  clear_pending_message();
  const test_support::ScopedValue<int32_t> outputType(calcompOutputType, type);
  ScratchDir parts;
  test_support::ScopedEnvironment tmp("TMP", parts.path().c_str());
  OpenWriteArgs args = module_test::write_args_of(path, image);
  bool ok = calcomp_open_write(args) != 0;
  if (band <= 0) band = image.height;
  for (int32_t y = 0; ok && y < image.height; y += band) {
    const int32_t rows = std::min(band, image.height - y);
    ok = calcomp_write_rows(image.pixels.data() + size_t(y) * image.width, nullptr, 0, image.width, rows,
                            image.width) != 0 &&
         pendingState == 0;
  }
  ok = calcomp_close_write() != 0 && ok && pendingState == 0;
  Written result;
  result.ok = ok;
  if (pendingState != 0) result.message = pendingText;
  clear_pending_message();
  result.partsLeft = files_in(parts.path());
  return result;
}

struct Read {
  bool ok = false;
  std::string message;
  int32_t rowsRead = 0;  // rows of the bands read without error
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1;
  uint8_t palette[768] = {};
  Bytes pixels;  // one byte a pixel
  uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Opens `path` with the module and reads its rows in bands of `band`, up
// to the first band that fails (whose rows are kept too).
inline Read read_calcomp(const std::string& path, int32_t band = 8) {
  clear_pending_message();
  Read r;
  OpenReadArgs args = module_test::read_args_into(path, r);
  bool ok = calcomp_open_read(args) != 0 && pendingState == 0;
  if (ok) {
    r.pixels.assign(size_t(r.width) * r.height, 0xEE);
    for (int32_t y = 0; ok && y < r.height; y += band) {
      const int32_t rows = std::min(band, r.height - y);
      ok = calcomp_read_rows(r.pixels.data() + size_t(y) * r.width, nullptr, r.width, rows, r.width) != 0;
      if (ok) r.rowsRead += rows;
    }
  }
  calcomp_close_read(1);
  r.ok = ok && pendingState == 0;
  if (pendingState != 0) r.message = pendingText;
  clear_pending_message();
  return r;
}

}  // namespace calcomp_test
