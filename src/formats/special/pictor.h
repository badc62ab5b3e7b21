// PCPaint/Pictor (.pic, .clp): paletted pictures of the PC display modes,
// one to four bit planes (or one plane of packed pixels), plain or in
// run-coded blocks, bottom row first.  The output type chooses the video
// mode, plain data and a 6-bit palette (services.h, pictorOutput).
#pragma once

#include <cstdint>

#include "format_module.h"

namespace pictor {

constexpr int kFormat = 29;
constexpr int kMagic = 0x1234;
constexpr int kHeaderBytes = 17;  // up to the palette data
constexpr int kModeByteFollows = 0xFF;
constexpr int kBlockHeaderBytes = 5;
constexpr int32_t kMaxSide = 65535;  // 16-bit fields
constexpr int64_t kMaxBlockBytes = 65535;
constexpr int64_t kBlockUnpackedTarget = 10000;  // the rows of a block hold about this many bytes
constexpr uint8_t kRunMarker = 1;  // the marker the writer uses

enum PaletteType : int {
  PaletteNone = 0,
  PaletteCga = 1,
  PalettePcJr = 2,
  PaletteEga = 3,
  PaletteVga256 = 4,
  PaletteVga16 = 5,
};

}  // namespace pictor

int pictor_identify(const char* name);
int pictor_open_read(OpenReadArgs& args);
int pictor_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pictor_close_read(int closeStream);
int pictor_open_write(const OpenWriteArgs& args);
int pictor_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int pictor_close_write();

extern const FormatModule pictorModule;
