// Private parts of the raw format module shared by its reader and writer:
// the file layout, the in-memory image layout and the dispatch adapters.
#pragma once

#include <cstdint>

#include "format_module.h"
#include "raw_format.h"

constexpr char kRawMagic[] = "kobret";
constexpr int kRawMagicLength = 6;
constexpr int kRawHeaderV2 = 12;
constexpr int kRawHeaderV3 = 14;
constexpr int kRawHeaderV4 = 32;  // also version 5
constexpr int kRawHeaderV6 = 48;
constexpr int32_t kRawMaxShortSide = 65535;  // widest/tallest image a version 4/5 header holds
// Side limit of any raw image; version 6 headers could say more, but no
// row buffer of the driver should be sized from a larger number.
constexpr int64_t kRawMaxSide = 1 << 20;

// In-memory image: seven big-endian 16-bit fields (width, height, colours,
// xres, yres, gamma, alpha flag), the 768-byte palette, rows from byte 800.
constexpr int kMemoryImagePalette = 14;
constexpr int kMemoryImageRows = 800;
// Larger spools go to disk: a lazily committed block this size is cheap,
// a larger one risks the process rather than a slower run.
constexpr int64_t kMemoryImageLimit = int64_t{512} << 20;

// Bytes of the block that hold rows written so far (high-water mark from
// byte kMemoryImageRows): a reader refuses an image not filled to its end,
// just as a short disk file is refused.
extern int64_t memoryImageFilled;
extern int64_t memoryImageSize;

// Bytes a pixel of a stored colours code (0/-24 RGB, -32 CMYK, positive
// palette index); -1 images are handled as bit rows by the reader.
inline int32_t raw_bytes_per_pixel(int32_t colours) {
  if (colours == -32) return 4;
  if (colours > 0) return 1;
  return 3;
}

int raw_module_open_read(OpenReadArgs& args);
void raw_module_close_read(int closeStream);
int raw_module_set_output_type(int32_t type, int32_t* extra);
int raw_module_open_write(const OpenWriteArgs& args);

extern const FormatModule rawModule;
