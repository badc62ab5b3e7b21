// Histogram picture: the red, green and blue histograms of an image drawn
// as a 258 x 258 picture of eight colours, written as a raw file under the
// output name.  Write only.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace histogram {

constexpr int kFormat = FormatHistogram;
constexpr int32_t kBins = 256;
constexpr int32_t kSide = kBins + 2;  // a black border of one pixel around the bins
constexpr int32_t kColours = 8;       // index = red 1 + green 2 + blue 4

// The flags of the output type, taken from the largest amount down.
struct Flags {
  bool outline = false;      // 100: white above the bars, each bar topped by black
  bool cumulative = false;   // 10
  bool clipPeaks = false;    // 4
  bool ignoreBin0 = false;   // 2
  bool ignoreBin255 = false; // 1
};
Flags flags_of(int32_t outputType);

}  // namespace histogram

int histogram_open_write(const OpenWriteArgs& args);
int histogram_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                         int32_t count, int32_t stride);
int histogram_close_write();

extern const FormatModule histogramModule;
