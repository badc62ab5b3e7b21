// PCX and DCX (.pcx): run-length coded images of 2 to 256 colours and of
// 24-bit true colour; DCX files put a table of page offsets in front of
// PCX pages.  The writer also makes PCX files whose palette goes into a
// ".p13" side file of 6-bit values.
#pragma once

#include <cstdint>
#include <string>

#include "format_module.h"

namespace pcx {

constexpr int kHeaderSize = 128;
constexpr int kIdentifyBytes = 68;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kEncoding = 1;
constexpr uint32_t kDcxMagic = 0x3ADE68B1;  // B1 68 DE 3A in the file
constexpr int kFirstDcxPage = 12;           // magic, one offset, the terminating 0
constexpr uint8_t kPaletteMarker = 0x0C;    // in front of a 256-colour palette trailer
constexpr int kPaletteBytes = 768;
constexpr uint8_t kRunFlags = 0xC0;         // a byte with both high bits set is a count
constexpr int kLongestRun = 63;
constexpr int kMaxSide = 65536;             // the header's 16-bit corner fields

// Header field offsets.
constexpr int kVersionAt = 1;
constexpr int kBitsAt = 3;
constexpr int kXminAt = 4;
constexpr int kHresAt = 12;
constexpr int kHeaderPaletteAt = 16;
constexpr int kPlanesAt = 65;
constexpr int kBytesPerLineAt = 66;
constexpr int kPaletteInfoAt = 68;

// Output types of -p.
enum OutputType : int32_t {
  OutputPcx = 0,
  OutputDcx = 1,
  OutputSixBitPalette = 2,  // 256 colours, palette in the ".p13" file
};

}  // namespace pcx

int pcx_identify(const char* name);
int pcx_open_read(OpenReadArgs& args);
int pcx_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pcx_close_read(int closeStream);
int pcx_set_output_type(int32_t type, int32_t* extra);
int pcx_open_write(const OpenWriteArgs& args);
int pcx_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
int pcx_close_write();

// The ".p13" companion of `name`: the name without its extension plus
// ".p13".
std::string pcx_palette_file_name(const char* name);

extern const FormatModule pcxModule;
