/*
 * Filters an image row by row with a small kernel in integer arithmetic. A Convolver is built from
 * a built-in kernel, from caller's numbers or from a text descriptor, and keeps the last
 * kernelHeight rows in a ring. Each convolve_row call stores one row and, once enough rows lie
 * below the centre, writes one filtered row, so output lags input by half the kernel height and
 * the caller goes on calling after the last image row to fetch the rest. Separable kernels are
 * applied across on entry and down on output.
 */
#include "convolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"

namespace {

constexpr int kFileShift = 8;  // file kernels are 8.8 fixed point
// Bounds the memory that a very wide image and a tall kernel could ask for together.
constexpr int64_t kMaxRingBytes = int64_t{256} << 20;
constexpr int kLineSize = 1024;  // a row of 63 numbers does not fit in 80

// Allocation sites reported with an out-of-memory condition.
constexpr int kSiteRecord = 376;
constexpr int kSiteRing = 385;

// Taps run row by row, and the sum is divided by 2 to the power of shift. The sharpening taps add
// up to 4 with shift 2 and the smoothing taps to 16 with shift 4, so flat areas keep their value;
// the edge taps add up to 0, so flat areas turn black.
struct BuiltInKernel {
  int16_t taps[9];
  int32_t shift;
};

// Sharpen, smooth, edges.
constexpr BuiltInKernel kBuiltIn[3] = {
    {{-1, -2, -1, -2, 16, -2, -1, -2, -1}, 2},
    {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 4},
    {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 0},
};

// value times scale, rounded, when it fits T: file numbers k become 8.8
// fixed point (scale 256), an offset u a bias adding 256 u (scale 65536).
template <typename T>
bool to_fixed_point(double value, double scale, T& fixed) {
  if (!std::isfinite(value)) return false;
  // Rounds to nearest with halves going up: 0.3 at scale 256 is 76.8 and becomes 77. The range is
  // tested while the value is still a double, since casting one that does not fit is undefined. A
  // 16-bit tap therefore reaches from -128 to just under 128.
  const double scaled = std::floor(scale * value + 0.5);
  if (scaled < std::numeric_limits<T>::min() || scaled > std::numeric_limits<T>::max()) return false;
  fixed = static_cast<T>(scaled);
  return true;
}
bool to_fixed(float number, int16_t& fixed) { return to_fixed_point(number, 256.0, fixed); }
bool to_bias(double offset, int32_t& bias) { return to_fixed_point(offset, 65536.0, bias); }

bool to_fixed_all(const float* numbers, int32_t count, std::vector<int16_t>& fixed) {
  fixed.resize(count);
  for (int32_t i = 0; i < count; i++) {
    if (!to_fixed(numbers[i], fixed[i])) return false;
  }
  return true;
}

uint8_t round_and_limit(int64_t sum, int shift) {
  // Half the divisor is added first so that the shift rounds: 10 with shift 2 gives 12 >> 2 = 3.
  // Shift 0 must skip this, as it would shift by -1.
  if (shift > 0) sum = (sum + (int64_t{1} << (shift - 1))) >> shift;
  return static_cast<uint8_t>(std::clamp<int64_t>(sum, 0, 255));
}

// Sets up the kernels of `kind`; 0 with a message pending when they do not
// fit the fixed-point form.
int set_kernels(Convolver& c, int kind, double offset, double secondOffset, int32_t kernelWidth,
                int32_t kernelHeight, const float* kernel, const float* verticalKernel) {
  if (kind >= ConvolveSharpen && kind <= ConvolveEdges) {
    // The built-in kinds must stay numbered from 1 in the order of the table.
    const BuiltInKernel& builtIn = kBuiltIn[kind - 1];
    c.kernel.assign(builtIn.taps, builtIn.taps + 9);
    c.kernelWidth = c.kernelHeight = 3;
    c.shift = builtIn.shift;
    return 1;
  }
  if (kind != ConvolveSeparable && kind != ConvolveLinear) return set_internal_error(377);
  // The sizes are checked before they are multiplied or used to read the arrays, so the tap count
  // below stays small.
  if (kernelWidth < 1 || kernelWidth > kConvolverMaxSide || kernelHeight < 1 ||
      kernelHeight > kConvolverMaxSide || kernel == nullptr ||
      (kind == ConvolveSeparable && verticalKernel == nullptr)) {
    return set_error_msg(MsgBadConvolutionFile);
  }
  c.kernelWidth = kernelWidth;
  c.kernelHeight = kernelHeight;
  c.shift = kFileShift;
  c.separable = kind == ConvolveSeparable;
  // A separable kernel holds one row of taps here and its column in verticalKernel; a plain one
  // holds the whole matrix, row by row.
  const int32_t count = c.separable ? kernelWidth : kernelWidth * kernelHeight;
  if (!to_fixed_all(kernel, count, c.kernel) || !to_bias(offset, c.bias) ||
      (c.separable && (!to_fixed_all(verticalKernel, kernelHeight, c.verticalKernel) ||
                       !to_bias(secondOffset, c.bias2)))) {
    return set_error_msg(MsgBadConvolutionFile);
  }
  return 1;
}

uint8_t* ring_slot(Convolver& c, int32_t slot) {
  return c.ring.data() + static_cast<int64_t>(slot) * c.rowWidth * c.channels;
}

// One channel of one row through a kernel row, edge pixels repeated; the
// sums are added into `sums` (one per pixel).
void add_kernel_row(const uint8_t* row, int32_t width, int32_t channels, int32_t channel,
                    const int16_t* taps, int32_t count, int64_t* sums) {
  // The centre tap is count / 2: three taps cover i - 1 to i + 1, four cover i - 2 to i + 1. At
  // pixel 0 the tap for -1 is clamped to 0 and so reads the edge pixel again.
  const int32_t half = count / 2;
  for (int32_t i = 0; i < width; i++) {
    int64_t sum = 0;
    for (int32_t t = 0; t < count; t++) {
      const int32_t x = std::clamp(i - half + t, 0, width - 1);
      sum += static_cast<int64_t>(taps[t]) * row[static_cast<int64_t>(x) * channels + channel];
    }
    sums[i] += sum;
  }
}

// The result is rounded and limited to bytes before it enters the ring, so the vertical pass works
// on 8-bit samples and anything beyond 0 to 255 is cut off here.
void convolve_horizontal(const uint8_t* input, uint8_t* output, Convolver& c) {
  int64_t* sums = c.work.data();
  for (int32_t channel = 0; channel < c.channels; channel++) {
    // The bias goes in once per pixel as the starting sum, before the shift; an offset of 0.5 is
    // 32768 here and 128 after the shift by 8.
    std::fill(sums, sums + c.rowWidth, int64_t{c.bias});
    add_kernel_row(input, c.rowWidth, c.channels, channel, c.kernel.data(), c.kernelWidth, sums);
    for (int32_t i = 0; i < c.rowWidth; i++) {
      output[static_cast<int64_t>(i) * c.channels + channel] = round_and_limit(sums[i], c.shift);
    }
  }
}

// Ring slot of the t-th oldest row: the oldest follows the newest, which
// sits at the write index.
int32_t slot_of_age(const Convolver& c, int32_t t) {
  // With three slots and the newest row in slot 1, ages 0, 1, 2 give slots 2, 0, 1. This holds
  // only between storing a row and advancing writeIndex, which is when convolve_row filters.
  return (c.writeIndex + 1 + t) % c.kernelHeight;
}

// Down a column the channels do not mix, so the row is treated as plain bytes, all channels at
// once. That is why the work buffer needs a sum per byte and not just one per pixel.
void convolve_vertical(uint8_t* output, Convolver& c) {
  const int64_t bytes = static_cast<int64_t>(c.rowWidth) * c.channels;
  int64_t* sums = c.work.data();
  std::fill(sums, sums + bytes, int64_t{c.bias2});
  for (int32_t t = 0; t < c.kernelHeight; t++) {
    const uint8_t* row = ring_slot(c, slot_of_age(c, t));
    const int64_t weight = c.verticalKernel[t];
    for (int64_t b = 0; b < bytes; b++) sums[b] += weight * row[b];
  }
  for (int64_t b = 0; b < bytes; b++) output[b] = round_and_limit(sums[b], c.shift);
}

void convolve_2d(uint8_t* output, Convolver& c) {
  int64_t* sums = c.work.data();
  for (int32_t channel = 0; channel < c.channels; channel++) {
    std::fill(sums, sums + c.rowWidth, int64_t{c.bias});
    for (int32_t r = 0; r < c.kernelHeight; r++) {
      // Kernel row 0 meets the oldest, uppermost row. The sums of all kernel rows gather unrounded
      // and are rounded once at the end.
      add_kernel_row(ring_slot(c, slot_of_age(c, r)), c.rowWidth, c.channels, channel,
                     c.kernel.data() + static_cast<int64_t>(r) * c.kernelWidth, c.kernelWidth,
                     sums);
    }
    for (int32_t i = 0; i < c.rowWidth; i++) {
      output[static_cast<int64_t>(i) * c.channels + channel] = round_and_limit(sums[i], c.shift);
    }
  }
}

// ---- The descriptor file ------------------------------------------------------------

struct DescriptorReader {
  FILE* file = nullptr;
  char line[kLineSize];

  // The next line that is not empty or a comment; false at the end of the
  // file or for a line too long to hold.
  bool next() {
    if (!read_config_line(line, kLineSize, file)) return false;
    // A line that fills the buffer may have been cut, so it is refused rather than read as if it
    // were whole.
    return std::strlen(line) < static_cast<size_t>(kLineSize - 1);
  }
};

// `count` numbers from the current line.
bool parse_numbers(const char* text, int32_t count, float* numbers) {
  // strtof leaves end at the start when it finds no number, which is how a line with too few is
  // caught. Anything after the last wanted number is ignored.
  for (int32_t i = 0; i < count; i++) {
    text += std::strspn(text, " \t\r\n");
    char* end = nullptr;
    numbers[i] = std::strtof(text, &end);
    if (end == text) return false;
    text = end;
  }
  return true;
}

// The range check matters to the callers, which size their vectors from these two numbers.
bool read_sizes(DescriptorReader& reader, int32_t& first, int32_t& second) {
  if (!reader.next() || std::sscanf(reader.line, " %d %d", &first, &second) != 2) return false;
  return first >= 1 && first <= kConvolverMaxSide && second >= 1 && second <= kConvolverMaxSide;
}

// After the kind line come the width and height, one offset, then a line of width numbers for each
// kernel row.
Convolver* read_linear(DescriptorReader& reader, int32_t rowWidth, int32_t imageHeight,
                       int32_t channels) {
  int32_t width = 0, height = 0;
  float offset = 0;
  if (!read_sizes(reader, width, height) || !reader.next() ||
      std::sscanf(reader.line, " %f", &offset) != 1) {
    return nullptr;
  }
  std::vector<float> numbers(static_cast<size_t>(width) * height);
  for (int32_t r = 0; r < height; r++) {
    if (!reader.next() || !parse_numbers(reader.line, width, numbers.data() + int64_t{r} * width)) {
      return nullptr;
    }
  }
  return create_convolver(ConvolveLinear, offset, 0.0, rowWidth, imageHeight, channels, width,
                          height, numbers.data(), nullptr);
}

// After the kind line come the two lengths, the two offsets, the taps across on one line and the
// taps down on the next.
Convolver* read_separable(DescriptorReader& reader, int32_t rowWidth, int32_t imageHeight,
                          int32_t channels) {
  int32_t length = 0, verticalLength = 0;
  float offset = 0, secondOffset = 0;
  if (!read_sizes(reader, length, verticalLength) || !reader.next() ||
      std::sscanf(reader.line, " %f %f", &offset, &secondOffset) != 2) {
    return nullptr;
  }
  std::vector<float> across(length), down(verticalLength);
  if (!reader.next() || !parse_numbers(reader.line, length, across.data()) || !reader.next() ||
      !parse_numbers(reader.line, verticalLength, down.data())) {
    return nullptr;
  }
  return create_convolver(ConvolveSeparable, offset, secondOffset, rowWidth, imageHeight,
                          channels, length, verticalLength, across.data(), down.data());
}

Convolver* read_descriptor(FILE* file, int32_t rowWidth, int32_t imageHeight, int32_t channels) {
  DescriptorReader reader;
  reader.file = file;
  // The first line is taken as it is: a comment there is not skipped.
  if (!read_text_line(reader.line, kLineSize, file)) return nullptr;
  // The line end is removed so that the comparison can demand the exact word.
  reader.line[std::strcspn(reader.line, "\r\n")] = 0;
  if (std::strcmp(reader.line, "convolution") != 0 || !reader.next()) return nullptr;
  if (std::strcmp(reader.line, "linear") == 0) {
    return read_linear(reader, rowWidth, imageHeight, channels);
  }
  if (std::strcmp(reader.line, "linear-separable") == 0) {
    return read_separable(reader, rowWidth, imageHeight, channels);
  }
  return nullptr;
}

}  // namespace

int convolver_letter_supported(char letter) {
  return letter == 0 || letter == 'a' || letter == 'b' || letter == 'c' || letter == 'f';
}

// The caller owns the result and gives it back with destroy_convolver. On failure it is null, with
// an error set.
Convolver* create_convolver(int kind, double offset, double secondOffset, int32_t rowWidth,
                            int32_t imageHeight, int32_t channels, int32_t kernelWidth,
                            int32_t kernelHeight, const float* kernel,
                            const float* verticalKernel) {
  if (rowWidth < 1 || imageHeight < 1 || channels < 1 || channels > 4) {
    set_internal_error(kSiteRecord);
    return nullptr;
  }
  auto* c = new Convolver;
  c->rowWidth = rowWidth;
  c->imageHeight = imageHeight;
  c->channels = channels;
  // The kernels come first because the size of the ring and the starting position depend on
  // kernelHeight.
  if (!set_kernels(*c, kind, offset, secondOffset, kernelWidth, kernelHeight, kernel,
                   verticalKernel)) {
    delete c;
    return nullptr;
  }
  const int64_t rowBytes = int64_t{rowWidth} * channels;
  // Computed in 64 bits and checked before the resize, so an oversized request ends in a reported
  // condition instead of an allocation attempt.
  if (rowBytes * c->kernelHeight > kMaxRingBytes) {
    set_io_error(kSiteRing, IoNoMemoryCondition);
    delete c;
    return nullptr;
  }
  c->ring.resize(rowBytes * c->kernelHeight);
  c->work.resize(rowBytes);
  // Counts up to 0 while the rows below the centre are still missing. A height of 3 starts at -1,
  // so the first call yields nothing and the second yields image row 0; a height of 1 yields
  // output at once.
  c->position = -(c->kernelHeight / 2);
  return c;
}

Convolver* load_convolution_file(int32_t rowWidth, int32_t imageHeight, int32_t channels,
                                 const char* fileName) {
  FILE* file = std::fopen(fileName, "r");
  Convolver* convolver = nullptr;
  if (file) {
    convolver = read_descriptor(file, rowWidth, imageHeight, channels);
    std::fclose(file);
  }
  // A file that cannot be opened and one with bad contents end in the same message.
  if (!convolver) set_error_msg(MsgBadConvolutionFile);
  return convolver;
}

// For callers that cannot go on without the kernel: failure prints the pending text, unless silent
// is set, and ends the program.
Convolver* read_convolution_file(int32_t rowWidth, int32_t imageHeight, int32_t channels,
                                 const char* fileName) {
  Convolver* convolver = load_convolution_file(rowWidth, imageHeight, channels, fileName);
  if (!convolver) {
    if (!silent) std::fputs(pendingText, stderr);
    fatal_exit();
  }
  return convolver;
}

// Returns 1 when output was written and 0 while the ring still fills. Ten rows through a kernel of
// height 3 take eleven calls: the first gives 0, the next nine give rows 0 to 8 and the last gives
// row 9. Calls past imageHeight do not read input; they copy the previous slot, which for a
// separable kernel is already filtered across.
int convolve_row(const uint8_t* input, uint8_t* output, Convolver* c) {
  const int64_t rowBytes = int64_t{c->rowWidth} * c->channels;
  uint8_t* slot = ring_slot(*c, c->writeIndex);
  if (c->rowsReceived < c->imageHeight) {
    if (c->separable) {
      convolve_horizontal(input, slot, *c);
    } else {
      std::memcpy(slot, input, rowBytes);
    }
  } else {
    // Below the image the last row repeats.
    std::memcpy(slot, ring_slot(*c, (c->writeIndex + c->kernelHeight - 1) % c->kernelHeight),
                rowBytes);
  }
  // Filtering must come after the new row is stored and before writeIndex moves on, because
  // slot_of_age takes the newest row to be at writeIndex.
  const bool produced = c->position >= 0;
  if (produced) {
    if (c->separable) {
      convolve_vertical(output, *c);
    } else {
      convolve_2d(output, *c);
    }
  }
  c->writeIndex = (c->writeIndex + 1) % c->kernelHeight;
  // A height of 3 needs one extra copy and a height of 5 needs two. For height 3, slots 0 and 1
  // then both hold row 0, and when row 1 lands in slot 2 the kernel sees rows 0, 0, 1, as image
  // row 0 requires.
  if (c->rowsReceived == 0) {
    // Above the image the first row repeats.
    for (int32_t i = 0; i < (c->kernelHeight + 1) / 2 - 1; i++) {
      std::memcpy(ring_slot(*c, c->writeIndex), slot, rowBytes);
      c->writeIndex = (c->writeIndex + 1) % c->kernelHeight;
    }
  }
  // Once position has reached 0 it cycles below kernelHeight and never turns negative again, so
  // every later call produces a row.
  c->position = c->position >= 0 ? (c->position + 1) % c->kernelHeight : c->position + 1;
  c->rowsReceived++;
  return produced ? 1 : 0;
}

void destroy_convolver(Convolver* convolver) { delete convolver; }
