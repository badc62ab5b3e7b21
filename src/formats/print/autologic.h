// Autologic typesetter rasters: a short header of big-endian words, then
// data blocks cut at records of 16384 bytes.  Black-and-white images are
// bands of 15 rows, a word a column; grey images a byte a pixel, run coded
// when the grey scale has 128 levels.  Grey 0 is white, the maximum black.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace autologic {

constexpr int kFormat = 28;
constexpr int kRecordBytes = 16384;
constexpr int kBandRows = 15;

enum Word : int {
  HeaderMarker = 0xFF04,
  EndMarker = 0xFF06,
  BandMarker = 0xFF02,
  GreyMarker = 0xFF08,
  ByteBandMarker = 0xFF01,  // recognised, not decoded
  OtherBandMarker = 0xFF03, // recognised, not decoded
  RepeatCode = 0x8000,      // + n: the last pattern n more times
  WhiteCode = 0xA000,       // + n: n white columns
  BandEndCode = 0xC000,     // + r: the band stands for r rows
  BadBandCode = 0xE000,     // and above: no code
  BandEnd = BandEndCode + kBandRows,
};

constexpr int kMostRun = 8191;
constexpr int kBilevelHeaderWords = 4;
constexpr int kGreyHeaderWords = 7;
constexpr int kSize8192 = 8192;  // the two fixed header words
constexpr int kGreyWord = 85;
constexpr int kFullGreyMaximum = 255;
constexpr int kHalfGreyMaximum = 127;
constexpr int32_t kDefaultDpi = 300;
constexpr int32_t kMaxField = 65535;

}  // namespace autologic

// 0xFF04, a header of 4 or 7 further words, then a block marker.
int autologic_identify(const char* name);
int autologic_open_read(OpenReadArgs& args);
int autologic_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void autologic_close_read(int closeStream);
int autologic_open_write(const OpenWriteArgs& args);
int autologic_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                         int32_t count, int32_t stride);
int autologic_close_write();

extern const FormatModule autologicModule;
