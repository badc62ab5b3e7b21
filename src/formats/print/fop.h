// Freedom of Press (.fop): the raster output of a printing system.  A data
// file of one-bit planes (one for black and white; cyan, magenta, yellow
// and black for colour), each plane all rows top first, and beside it a
// text file "info" + the data file's extension that names the device and
// gives the raster's size and resolution.  Without its info file a data
// file is neither recognised nor read.
#pragma once

#include <cstdint>
#include <string>

#include "format_module.h"

namespace fop {

constexpr int kFormat = 25;
constexpr int kMostPlanes = 4;
constexpr char kInfoMagic[] = "Information about";
constexpr char kColourDevice[] = "Raster-CMYK-1bit-sep";
constexpr char kBilevelDevice[] = "Raster-BW-1bit";
// The resolution an info file states when none is known.
constexpr int32_t kDefaultDpi = 100;

// The info file of data file `name`: its folder, "info" and the extension
// of its last component (".001" when it has none).  Empty when that is too
// long for a file name (nothing pending).
std::string info_name(const char* name);

}  // namespace fop

int fop_identify(const char* name);
int fop_open_read(OpenReadArgs& args);
int fop_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void fop_close_read(int closeStream);
int fop_open_write(const OpenWriteArgs& args);
int fop_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int fop_close_write();

extern const FormatModule fopModule;
