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

// The weights of one direction, worked out once at creation: for each
// output pixel (or row) a window of consecutive source pixels (rows) and a
// weight for each.  Source positions beyond the edges have been folded onto
// the first and last pixel.
enum ScalerRule : uint8_t {
  RuleCopy,     // one source, weight 1
  RuleLinear,   // sum / divisor, truncating
  RuleArea,     // (sum + divisor / 2) / divisor
  RuleSinc,     // (sum + 2048) >> 12, limited to 0..255
  RuleMaximum,  // byte-wise maximum of the window, no weights
};

struct ScalerAxis {
  ScalerRule rule = RuleCopy;
  int64_t divisor = 1;
  std::vector<int32_t> start;   // first source of each output
  std::vector<int32_t> count;   // sources in its window
  std::vector<int64_t> offset;  // where its weights begin in `weights`
  std::vector<int32_t> weights;
};

using ScalerKernel = double (*)(double);

struct Scaler {
  uint8_t horizontalKind = 0, verticalKind = 0;
  int32_t sourceWidth = 0, destWidth = 0, sourceHeight = 0, destHeight = 0;
  int32_t bytesPerPixel = 0;

  // Source rows already scaled horizontally; source row r lives in slot
  // r mod ringSize.
  std::vector<uint8_t> ring;
  int32_t ringSize = 0, rowsReceived = 0, rowBytes = 0;
  int32_t rowsMade = 0;

  ScalerAxis horizontal, vertical;
  ScalerKernel verticalKernel = nullptr;

  // Windowed-sinc weights of the horizontal pass: 512 points per source
  // pixel, 12-bit fixed point.
  int32_t horizontalTaps = 0;
  std::vector<int16_t> horizontalWeights;

  std::vector<int64_t> workRow;  // sums of the vertical pass
  std::vector<int32_t> sincRow;  // the same for the windowed sinc
};

// Returns the scaler, or null with the failure in the pending message.  A
// kind of 0 leaves that direction unscaled (its destination size is then
// the source size, whatever is passed).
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

// One row through the horizontal pass alone (sourceWidth pixels in,
// destWidth out); for writers that scale rows on their own.
void scale_row_horizontal(const uint8_t* source, uint8_t* output, const Scaler* scaler);
