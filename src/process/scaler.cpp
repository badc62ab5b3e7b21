#include "scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pending.h"

namespace {

constexpr int kTablePoints = 512;  // horizontal sinc table entries per source pixel
constexpr int kWeightBits = 12;
constexpr int64_t kMaxRingBytes = int64_t{256} << 20;
constexpr int64_t kMaxWeights = int64_t{1} << 25;

// Allocation sites reported with an out-of-memory condition.
constexpr int kSiteRing = 913;
constexpr int kSiteHorizontalTable = 925;
constexpr int kSiteVerticalTaps = 920;
constexpr int kSiteHorizontalKind = 914;  // enlarging; reducing is 915
constexpr int kSiteVerticalKind = 926;    // enlarging; reducing is 927

double lanczos(double x, double lobes) {
  if (x > -0.0001 && x < 0.0001) return 1.0;
  if (x < -lobes || x > lobes) return 0.0;
  const double px = M_PI * x;
  return std::sin(px) * std::sin(px / lobes) / (px * px / lobes);
}
double two_lobe_kernel(double x) { return lanczos(x, 2.0); }
double three_lobe_kernel(double x) { return lanczos(x, 3.0); }

int lobes_of(int kind) { return kind == ScaleSinc2 ? 2 : 3; }

// ---- Building the weights of one direction ----------------------------------

// Appends one output's window; `weights` may be empty for the maximum rule.
void add_window(ScalerAxis& axis, int32_t first, int32_t count, const int32_t* weights) {
  axis.start.push_back(first);
  axis.count.push_back(count);
  axis.offset.push_back(static_cast<int64_t>(axis.weights.size()));
  if (weights) axis.weights.insert(axis.weights.end(), weights, weights + count);
}

void reserve_windows(ScalerAxis& axis, int32_t outputs) {
  axis.start.reserve(outputs);
  axis.count.reserve(outputs);
  axis.offset.reserve(outputs);
}

// Output i takes source floor((2i + 1) s / 2d): the centre of its span.
void build_replicate(ScalerAxis& axis, int32_t s, int32_t d) {
  axis.rule = RuleCopy;
  reserve_windows(axis, d);
  const int32_t one = 1;
  for (int64_t i = 0; i < d; i++) {
    add_window(axis, static_cast<int32_t>((2 * i + 1) * s / (2 * d)), 1, &one);
  }
}

// Output i is the maximum of sources floor(i s / d) .. floor((i + 1) s / d) - 1.
void build_maximum(ScalerAxis& axis, int32_t s, int32_t d) {
  axis.rule = RuleMaximum;
  reserve_windows(axis, d);
  for (int64_t i = 0; i < d; i++) {
    const int64_t first = i * s / d;
    const int64_t end = (i + 1) * s / d;
    add_window(axis, static_cast<int32_t>(first), static_cast<int32_t>(end - first), nullptr);
  }
}

// Enlarging: output i lies at source position i (s - 1) / (d - 1), so the
// first and last pixels coincide; the two neighbours are weighted by distance.
void build_linear(ScalerAxis& axis, int32_t s, int32_t d) {
  axis.rule = RuleLinear;
  axis.divisor = d - 1;
  reserve_windows(axis, d);
  for (int64_t i = 0; i < d; i++) {
    const int64_t scaled = i * (s - 1);
    const int64_t left = scaled / (d - 1);
    const int32_t remainder = static_cast<int32_t>(scaled % (d - 1));
    const int32_t weights[2] = {static_cast<int32_t>(d - 1 - remainder), remainder};
    add_window(axis, static_cast<int32_t>(left), remainder ? 2 : 1, weights);
  }
}

// Reducing: every output collects weight s, every source gives weight d, so
// source r covers [r d, (r + 1) d) and output i covers [i s, (i + 1) s).
void build_area(ScalerAxis& axis, int32_t s, int32_t d) {
  axis.rule = RuleArea;
  axis.divisor = s;
  reserve_windows(axis, d);
  std::vector<int32_t> weights;
  for (int64_t i = 0; i < d; i++) {
    const int64_t from = i * s, to = (i + 1) * s;
    const int64_t first = from / d;
    const int64_t last = (to + d - 1) / d - 1;
    weights.clear();
    for (int64_t r = first; r <= last; r++) {
      const int64_t overlap = std::min(to, (r + 1) * d) - std::max(from, r * d);
      weights.push_back(static_cast<int32_t>(overlap));
    }
    add_window(axis, static_cast<int32_t>(first), static_cast<int32_t>(weights.size()),
               weights.data());
  }
}

// Gathers taps (source position, weight) into a dense window of `width`
// sources starting at `first`, folding positions beyond the edges onto the
// first and last source.
struct FoldedWindow {
  int32_t first = 0;
  std::vector<int32_t> weights;

  void reset(int64_t lowest, int32_t width, int32_t sources) {
    first = static_cast<int32_t>(std::clamp<int64_t>(lowest, 0, sources - width));
    weights.assign(width, 0);
    last = sources - 1;
  }
  void add(int64_t position, int32_t weight) {
    weights[std::clamp<int64_t>(position, 0, last) - first] += weight;
  }
  int32_t last = 0;
};

// The sampled kernel does not add up to one (the windowed sinc ripples
// with the phase, and each weight is rounded on its own), which would make
// a flat image lighter or darker; the weights are scaled to add up to
// exactly 1 << 12, the rest of the rounding going to the largest weight.
void normalise_weights(std::vector<int32_t>& weights) {
  constexpr int64_t kOne = int64_t{1} << kWeightBits;
  int64_t sum = 0;
  size_t largest = 0;
  for (size_t i = 0; i < weights.size(); i++) {
    sum += weights[i];
    if (weights[i] > weights[largest]) largest = i;
  }
  if (sum == kOne) return;
  if (sum <= 0) {  // every weight rounded away: keep the nearest source
    std::fill(weights.begin(), weights.end(), 0);
    weights[largest] = static_cast<int32_t>(kOne);
    return;
  }
  int64_t total = 0;
  for (int32_t& w : weights) {
    w = static_cast<int32_t>(std::floor(static_cast<double>(w) * kOne / sum + 0.5));
    total += w;
  }
  weights[largest] += static_cast<int32_t>(kOne - total);
}

// Horizontal sinc table: entry i is the kernel at i / 512 source pixels,
// stretched by s / d when reducing so that the kernel spans output pixels.
int build_sinc_table(Scaler& scaler, int kind) {
  const int64_t s = scaler.sourceWidth, d = scaler.destWidth;
  const int lobes = lobes_of(kind);
  const ScalerKernel kernel = kind == ScaleSinc2 ? two_lobe_kernel : three_lobe_kernel;
  double step = 1.0 / kTablePoints, gain = 1.0;
  int64_t taps = lobes;
  if (d < s) {
    taps = (lobes * s + d - 1) / d;
    step = static_cast<double>(d) / (static_cast<double>(s) * kTablePoints);
    gain = static_cast<double>(d) / static_cast<double>(s);
  }
  const int64_t entries = taps * kTablePoints + 1;
  if (entries > kMaxWeights || (2 * taps + 1) * d > kMaxWeights) {
    return set_io_error(kSiteHorizontalTable, IoNoMemoryCondition);
  }
  scaler.horizontalTaps = static_cast<int32_t>(taps);
  scaler.horizontalWeights.resize(entries);
  for (int64_t i = 0; i < entries; i++) {
    scaler.horizontalWeights[i] = static_cast<int16_t>(
        std::floor(kernel(static_cast<double>(i) * step) * gain * (1 << kWeightBits) + 0.5));
  }
  return 1;
}

// Output i lies at source position i (s - 1) / (d - 1) in 1/512 pixel steps,
// rounded; a single output lies at the centre.
int64_t sinc_position(int64_t i, int64_t s, int64_t d) {
  if (d == 1) return (s - 1) * kTablePoints / 2;
  return (i * kTablePoints * (s - 1) + (d - 1) / 2) / (d - 1);
}

void build_sinc_horizontal(Scaler& scaler) {
  ScalerAxis& axis = scaler.horizontal;
  const int32_t s = scaler.sourceWidth, d = scaler.destWidth;
  const int64_t taps = scaler.horizontalTaps;
  const int16_t* w = scaler.horizontalWeights.data();
  axis.rule = RuleSinc;
  reserve_windows(axis, d);
  FoldedWindow window;
  const int32_t width = static_cast<int32_t>(std::min<int64_t>(2 * taps + 1, s));
  for (int64_t i = 0; i < d; i++) {
    const int64_t position = sinc_position(i, s, d);
    const int64_t k = position / kTablePoints;
    const int32_t f = static_cast<int32_t>(position % kTablePoints);
    window.reset(k - taps, width, s);
    for (int64_t t = 0; t < taps; t++) {
      window.add(k - t, w[f + kTablePoints * t]);
      window.add(k + 1 + t, w[kTablePoints - f + kTablePoints * t]);
    }
    if (f == 0) window.add(k - taps, w[kTablePoints * taps]);
    normalise_weights(window.weights);
    // Zero weights at the ends do no work.
    int32_t lo = 0, hi = width - 1;
    while (lo < hi && window.weights[lo] == 0) lo++;
    while (hi > lo && window.weights[hi] == 0) hi--;
    add_window(axis, window.first + lo, hi - lo + 1, window.weights.data() + lo);
  }
}

// Vertical sinc: output row j lies at source row j (s - 1) / (d - 1); the
// window holds `taps` rows around it and each weight is the kernel at the
// row's exact distance.  The windows are kept whole (not trimmed) so that
// they only ever move down, which the ring relies on.
void build_sinc_vertical(Scaler& scaler, int32_t taps) {
  ScalerAxis& axis = scaler.vertical;
  const int64_t s = scaler.sourceHeight, d = scaler.destHeight;
  const bool reducing = d <= s;
  const double stretch = reducing ? static_cast<double>(d) / static_cast<double>(s) : 1.0;
  const double scale = (1 << kWeightBits) * stretch;
  axis.rule = RuleSinc;
  reserve_windows(axis, static_cast<int32_t>(d));
  FoldedWindow window;
  const int32_t width = static_cast<int32_t>(std::min<int64_t>(taps, s));
  for (int64_t j = 0; j < d; j++) {
    const double position =
        d == 1 ? (s - 1) / 2.0 : static_cast<double>(j * (s - 1)) / static_cast<double>(d - 1);
    const int64_t firstTapRow = static_cast<int64_t>(std::floor(position)) - taps / 2;
    window.reset(firstTapRow, width, static_cast<int32_t>(s));
    for (int64_t t = 0; t < taps; t++) {
      const double x = (static_cast<double>(firstTapRow + t) - position) * stretch;
      window.add(firstTapRow + t,
                 static_cast<int32_t>(std::floor(scaler.verticalKernel(x) * scale + 0.5)));
    }
    normalise_weights(window.weights);
    add_window(axis, window.first, width, window.weights.data());
  }
}

int64_t ceil_ratio(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The rules other than the windowed sinc; 0 for a kind the direction lacks.
int build_plain_axis(ScalerAxis& axis, int kind, int32_t s, int32_t d) {
  const bool enlarging = d > s;
  if (kind == ScaleReplicate || (kind == ScaleMaximum && enlarging)) {
    build_replicate(axis, s, d);
  } else if (kind == ScaleMaximum) {
    build_maximum(axis, s, d);
  } else if (kind == ScaleAverage && enlarging) {
    build_linear(axis, s, d);
  } else if (kind == ScaleAverage) {
    build_area(axis, s, d);
  } else {
    return 0;
  }
  return 1;
}

bool is_sinc(int kind) { return kind == ScaleSinc2 || kind == ScaleSinc3; }

// A reducing window spans at most ceil(s / d) + 1 sources.
bool plain_axis_too_big(int32_t s, int32_t d) { return (ceil_ratio(s, d) + 1) * d > kMaxWeights; }

int setup_horizontal_filter(Scaler& scaler) {
  const int32_t s = scaler.sourceWidth, d = scaler.destWidth;
  const int kind = scaler.horizontalKind;
  if (is_sinc(kind)) {
    if (!build_sinc_table(scaler, kind)) return 0;
    build_sinc_horizontal(scaler);
    return 1;
  }
  if (plain_axis_too_big(s, d)) return set_io_error(kSiteHorizontalTable, IoNoMemoryCondition);
  if (!build_plain_axis(scaler.horizontal, kind, s, d)) {
    return set_io_error(kSiteHorizontalKind + (d > s ? 0 : 1), IoInternalError);
  }
  return 1;
}

// Chooses the vertical rule and gives the ring size: the widest window of
// source rows that one output row needs.
int setup_vertical_filter(Scaler& scaler) {
  const int32_t s = scaler.sourceHeight, d = scaler.destHeight;
  const int kind = scaler.verticalKind;
  if (is_sinc(kind)) {
    const int lobes = lobes_of(kind);
    const int64_t taps = d > s ? 2 * lobes + 1 : ceil_ratio((2 * lobes + 1) * int64_t{s}, d);
    if (std::min<int64_t>(taps, s) * d > kMaxWeights) {
      return set_io_error(kSiteVerticalTaps, IoNoMemoryCondition);
    }
    scaler.verticalKernel = kind == ScaleSinc2 ? two_lobe_kernel : three_lobe_kernel;
    build_sinc_vertical(scaler, static_cast<int32_t>(taps));
  } else if (plain_axis_too_big(s, d)) {
    return set_io_error(kSiteVerticalTaps, IoNoMemoryCondition);
  } else if (!build_plain_axis(scaler.vertical, kind, s, d)) {
    return set_io_error(kSiteVerticalKind + (d > s ? 0 : 1), IoInternalError);
  }
  int32_t widest = 1;
  for (int32_t count : scaler.vertical.count) widest = std::max(widest, count);
  scaler.ringSize = widest;
  return 1;
}

int check_destination(int32_t size) {
  if (size < 1) return set_error_fmt("Can't scale an image to %d pixels.\n", size);
  if (size > kScalerMaxSize) {
    return set_error_fmt("Can't scale an image to %d pixels: the largest size is 65535.\n",
                         size);
  }
  return 1;
}

// ---- The passes ------------------------------------------------------------------

uint8_t limit_byte(int64_t value) {
  return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

template <int Bytes, ScalerRule Rule>
void weigh_pixels(const ScalerAxis& axis, const uint8_t* source, uint8_t* output,
                  int32_t outputs) {
  using Sum = std::conditional_t<Rule == RuleSinc, int32_t, int64_t>;
  for (int32_t i = 0; i < outputs; i++) {
    const uint8_t* p = source + static_cast<int64_t>(axis.start[i]) * Bytes;
    const int32_t* w = axis.weights.data() + axis.offset[i];
    const int32_t n = axis.count[i];
    Sum sum[Bytes] = {};
    for (int32_t t = 0; t < n; t++, p += Bytes) {
      for (int b = 0; b < Bytes; b++) sum[b] += static_cast<Sum>(w[t]) * p[b];
    }
    uint8_t* out = output + static_cast<int64_t>(i) * Bytes;
    for (int b = 0; b < Bytes; b++) {
      if constexpr (Rule == RuleSinc) {
        out[b] = limit_byte((sum[b] + (1 << (kWeightBits - 1))) >> kWeightBits);
      } else if constexpr (Rule == RuleArea) {
        out[b] = static_cast<uint8_t>((sum[b] + axis.divisor / 2) / axis.divisor);
      } else {
        out[b] = static_cast<uint8_t>(sum[b] / axis.divisor);
      }
    }
  }
}

template <int Bytes>
void pick_pixels(const ScalerAxis& axis, const uint8_t* source, uint8_t* output,
                 int32_t outputs) {
  for (int32_t i = 0; i < outputs; i++) {
    const uint8_t* p = source + static_cast<int64_t>(axis.start[i]) * Bytes;
    uint8_t* out = output + static_cast<int64_t>(i) * Bytes;
    if (axis.rule == RuleCopy) {
      std::memcpy(out, p, Bytes);
      continue;
    }
    uint8_t high[Bytes] = {};
    for (int32_t t = 0; t < axis.count[i]; t++, p += Bytes) {
      for (int b = 0; b < Bytes; b++) high[b] = std::max(high[b], p[b]);
    }
    std::memcpy(out, high, Bytes);
  }
}

template <int Bytes>
void horizontal_pass(const ScalerAxis& axis, const uint8_t* source, uint8_t* output,
                     int32_t outputs) {
  switch (axis.rule) {
    case RuleCopy:
    case RuleMaximum: pick_pixels<Bytes>(axis, source, output, outputs); break;
    case RuleLinear: weigh_pixels<Bytes, RuleLinear>(axis, source, output, outputs); break;
    case RuleArea: weigh_pixels<Bytes, RuleArea>(axis, source, output, outputs); break;
    case RuleSinc: weigh_pixels<Bytes, RuleSinc>(axis, source, output, outputs); break;
  }
}

const uint8_t* ring_row(const Scaler& scaler, int32_t sourceRow) {
  return scaler.ring.data() + static_cast<int64_t>(sourceRow % scaler.ringSize) * scaler.rowBytes;
}

// Sums weight times byte over the rows of a window, then finishes each sum.
// The windowed-sinc sums stay within 32 bits, which vectorise better.
template <typename Sum, typename Finish>
void weigh_rows(const Scaler& scaler, Sum* sum, const int32_t* w, int32_t first, int32_t n,
                Sum start, Finish finish, uint8_t* output) {
  const int32_t bytes = scaler.rowBytes;
  std::fill(sum, sum + bytes, start);
  for (int32_t t = 0; t < n; t++) {
    if (w[t] == 0) continue;
    const uint8_t* row = ring_row(scaler, first + t);
    const Sum weight = w[t];
    for (int32_t b = 0; b < bytes; b++) sum[b] += weight * row[b];
  }
  for (int32_t b = 0; b < bytes; b++) output[b] = finish(sum[b]);
}

// Makes output row `rowsMade` from the ring rows of its window.
void scale_rows_vertical(uint8_t* output, Scaler& scaler) {
  const ScalerAxis& axis = scaler.vertical;
  const int32_t j = scaler.rowsMade;
  const int32_t first = axis.start[j], n = axis.count[j];
  const int32_t* w = axis.weights.data() + axis.offset[j];
  const int32_t bytes = scaler.rowBytes;
  if (axis.rule == RuleCopy) {
    std::memcpy(output, ring_row(scaler, first), bytes);
    return;
  }
  if (axis.rule == RuleMaximum) {
    std::memset(output, 0, bytes);
    for (int32_t t = 0; t < n; t++) {
      const uint8_t* row = ring_row(scaler, first + t);
      for (int32_t b = 0; b < bytes; b++) output[b] = std::max(output[b], row[b]);
    }
    return;
  }
  if (axis.rule == RuleSinc) {
    weigh_rows(scaler, scaler.sincRow.data(), w, first, n, 1 << (kWeightBits - 1),
               [](int32_t sum) { return limit_byte(sum >> kWeightBits); }, output);
  } else {
    const int64_t divisor = axis.divisor;
    weigh_rows(scaler, scaler.workRow.data(), w, first, n,
               axis.rule == RuleArea ? divisor / 2 : 0,
               [divisor](int64_t sum) { return static_cast<uint8_t>(sum / divisor); }, output);
  }
}

// The last source row that output row j needs.
int32_t last_row_needed(const Scaler& scaler, int32_t j) {
  return scaler.vertical.start[j] + scaler.vertical.count[j] - 1;
}

bool output_ready(const Scaler& scaler) {
  return scaler.rowsReceived == scaler.sourceHeight ||
         last_row_needed(scaler, scaler.rowsMade) < scaler.rowsReceived;
}

void take_source_row(const uint8_t* source, Scaler& scaler) {
  uint8_t* slot = scaler.ring.data() +
                  static_cast<int64_t>(scaler.rowsReceived % scaler.ringSize) * scaler.rowBytes;
  if (scaler.horizontalKind) {
    scale_row_horizontal(source, slot, &scaler);
  } else {
    std::memcpy(slot, source, scaler.rowBytes);
  }
  scaler.rowsReceived++;
}

}  // namespace

int scaler_letter_supported(char letter) {
  return letter == 'a' || letter == 'b' || letter == 'c' || letter == 'd' || letter == 'g';
}

Scaler* create_scaler(int horizontalKind, int verticalKind, int32_t bytesPerPixel,
                      int32_t sourceWidth, int32_t destWidth, int32_t sourceHeight,
                      int32_t destHeight) {
  if (bytesPerPixel < 1 || bytesPerPixel > 4 || sourceWidth < 1 || sourceHeight < 1) {
    set_internal_error(912);
    return nullptr;
  }
  if (horizontalKind == 0) destWidth = sourceWidth;
  if (verticalKind == 0) destHeight = sourceHeight;
  if ((horizontalKind && !check_destination(destWidth)) ||
      (verticalKind && !check_destination(destHeight))) {
    return nullptr;
  }
  auto* scaler = new Scaler;
  scaler->horizontalKind = static_cast<uint8_t>(horizontalKind);
  scaler->verticalKind = static_cast<uint8_t>(verticalKind);
  scaler->bytesPerPixel = bytesPerPixel;
  scaler->sourceWidth = sourceWidth;
  scaler->destWidth = destWidth;
  scaler->sourceHeight = sourceHeight;
  scaler->destHeight = destHeight;
  if ((horizontalKind && !setup_horizontal_filter(*scaler)) ||
      (verticalKind && !setup_vertical_filter(*scaler))) {
    delete scaler;
    return nullptr;
  }
  if (verticalKind) {
    const int64_t rowBytes = int64_t{bytesPerPixel} * destWidth;
    if (rowBytes * scaler->ringSize > kMaxRingBytes) {
      set_io_error(kSiteRing, IoNoMemoryCondition);
      delete scaler;
      return nullptr;
    }
    scaler->rowBytes = static_cast<int32_t>(rowBytes);
    scaler->ring.resize(rowBytes * scaler->ringSize);
    if (scaler->vertical.rule == RuleSinc) {
      scaler->sincRow.resize(rowBytes);
    } else if (scaler->vertical.rule != RuleCopy && scaler->vertical.rule != RuleMaximum) {
      scaler->workRow.resize(rowBytes);
    }
  }
  return scaler;
}

void scale_row_horizontal(const uint8_t* source, uint8_t* output, const Scaler* scaler) {
  const ScalerAxis& axis = scaler->horizontal;
  const int32_t outputs = scaler->destWidth;
  switch (scaler->bytesPerPixel) {
    case 1: horizontal_pass<1>(axis, source, output, outputs); break;
    case 2: horizontal_pass<2>(axis, source, output, outputs); break;
    case 3: horizontal_pass<3>(axis, source, output, outputs); break;
    default: horizontal_pass<4>(axis, source, output, outputs); break;
  }
}

// The ring takes a source row only while the next output row still needs
// rows; a result of 1 tells the caller that the next call will not take its
// row, so it offers the same row again.
int scale_line(const uint8_t* source, uint8_t* output, Scaler* scaler) {
  if (!scaler->verticalKind) {
    if (scaler->horizontalKind) {
      scale_row_horizontal(source, output, scaler);
    } else {
      std::memcpy(output, source, int64_t{scaler->bytesPerPixel} * scaler->sourceWidth);
    }
    return 2;
  }
  if (scaler->rowsMade >= scaler->destHeight) return 0;
  if (!output_ready(*scaler)) {
    take_source_row(source, *scaler);
    if (!output_ready(*scaler)) return 0;
  }
  scale_rows_vertical(output, *scaler);
  scaler->rowsMade++;
  if (scaler->rowsMade < scaler->destHeight && output_ready(*scaler)) return 1;
  return 2;
}

void destroy_scaler(Scaler* scaler) { delete scaler; }
