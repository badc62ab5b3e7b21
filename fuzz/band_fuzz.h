// Shared by the Erdas, ER Mapper, Core IDC and PDS targets: the -Z values
// a byte of the input chooses, the input split into a main file and a
// companion, and a read of what the harness wrote followed by a write
// through the module's own writer that must read back alike.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "module_settings.h"
#include "raster_fuzz.h"

namespace band_fuzz {

// No -Z, one band (1 to 4) or three of them, by `choice`.
struct Bands {
  int32_t z[3] = {-1, -1, -1};
};

inline Bands bands_of(uint8_t choice) {
  Bands b;
  switch (choice % 4) {
    case 0:
      break;
    case 1:
      b.z[0] = 1 + (choice >> 2) % 4;
      break;
    default:
      for (int k = 0; k < 3; ++k) b.z[k] = 1 + ((choice >> (2 + 2 * k)) & 3);
      break;
  }
  return b;
}

// A folder of this process for the files of one input.
inline std::string scratch_folder(const char* name) {
  const std::string folder = "/tmp/fuzz_" + std::string(name) + "_" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

// The input's first two bytes (little-endian) give the length of its first
// part; the rest is the second part.
struct Split {
  const uint8_t* first = nullptr;
  size_t firstSize = 0;
  const uint8_t* second = nullptr;
  size_t secondSize = 0;
};

inline Split split_input(const uint8_t* data, size_t size) {
  Split s;
  if (size < 2) return s;
  const size_t length = size_t(data[0]) | size_t(data[1]) << 8;
  s.first = data + 2;
  s.firstSize = length < size - 2 ? length : size - 2;
  s.second = s.first + s.firstSize;
  s.secondSize = size - 2 - s.firstSize;
  return s;
}

// Reads `path` with `reader` (and `bands`); a small image it delivers is
// written again with `writer` to `again` and must read back alike.
inline void read_and_write_again(const FormatModule& module, const std::string& path, const Bands& bands,
                                 const std::string& again) {
  quiet = 1;
  raster_fuzz::Image image;
  if (raster_fuzz::read_image(module, path, 0, image, -1, 3, bands.z)) raster_fuzz::check_written_again(module, image, again, 0);
  clear_pending_message();
}

}  // namespace band_fuzz
