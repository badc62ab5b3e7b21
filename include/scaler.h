// Resampling one source row at a time: each incoming row is scaled
// horizontally into a small ring of rows, and output rows are made from the
// ring vertically as soon as it holds enough of them.  The filter of each
// direction is chosen separately; the whole image is never held.
#pragma once

#include <cstdint>
#include <vector>

// Filter kinds: the letter of -X / -Y minus 96.
enum ScalerKind : uint8_t {
  ScaleNone = 0,       // the direction is not scaled
  ScaleReplicate = 1,  // a
  ScaleAverage = 2,    // b: linear when enlarging, area average when reducing
  ScaleSinc2 = 3,      // c: two-lobe windowed sinc
  ScaleSinc3 = 4,      // d: three-lobe windowed sinc
  ScaleMaximum = 7,    // g: maximum when reducing, replicate when enlarging
};

// Largest destination width or height a scaler makes; larger requests are
// refused with a message rather than attempted.
constexpr int32_t kScalerMaxSize = 65535;

// 1 when the filter letter (a to z) names a kind that the scaler implements
// (a, b, c, d, g); the option parser refuses the others.
int scaler_letter_supported(char letter);

struct ScalerTap {
  int32_t row;     // ring slot
  int32_t weight;  // fixed point
};

using ScalerKernel = double (*)(double);

struct Scaler {
  uint8_t horizontalKind = 0, verticalKind = 0;
  int32_t sourceWidth = 0, destWidth = 0, sourceHeight = 0, destHeight = 0;
  int32_t bytesPerPixel = 0;

  std::vector<uint8_t> ring;  // ringSize rows of rowBytes
  int32_t ringSize = 0, rowsReceived = 0, rowBytes = 0;
  int32_t readPosition = 0, writePosition = 0, rowsBuffered = 0;

  std::vector<ScalerTap> verticalTaps;
  ScalerKernel verticalKernel = nullptr;
  int64_t verticalAccumulator = 0, verticalPhase = 0;
  int32_t firstTapRow = 0;
  int32_t verticalFractionBits = 12;
  double verticalWeightScale = 4096.0;

  int32_t horizontalFractionBits = 12, tablePoints = 512, horizontalTaps = 0;
  std::vector<int16_t> horizontalWeights;

  // Per output pixel of the windowed-sinc horizontal pass: left source pixel
  // and phase, worked out once instead of on every row.
  std::vector<int32_t> sincLeft;
  std::vector<int16_t> sincPhase;
  std::vector<int32_t> workRow;  // scratch of the vertical passes
};

// Returns the scaler, or null with the failure in the pending message.  A
// kind of 0 leaves that direction unscaled.
Scaler* create_scaler(int horizontalKind, int verticalKind, int32_t bytesPerPixel,
                      int32_t sourceWidth, int32_t destWidth, int32_t sourceHeight,
                      int32_t destHeight);

// Offers one source row; may write one output row of destWidth pixels.
//   0  the source row was taken, no output row
//   2  an output row was made and the source row was taken
//   1  an output row was made, the source row was NOT taken: call again
//      with the same row
// After the last source row, keep calling (with any row) until destHeight
// output rows have come out.
int scale_line(const uint8_t* source, uint8_t* output, Scaler* scaler);

// Accepts null.
void destroy_scaler(Scaler* scaler);

// The two directions, exposed for the writers that scale on their own.
void scale_row_horizontal(const uint8_t* source, uint8_t* output, Scaler* scaler);
int scale_rows_vertical(uint8_t* output, Scaler* scaler);
