// Histogram writer: counts the red, green and blue values of every pixel
// and, at the close, draws the three histograms into a raw picture.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "histogram.h"
#include "module_state.h"
#include "pending.h"
#include "raw_format.h"
#include "services.h"

using namespace histogram;

namespace {

// Counts are 64-bit: a large image holds more than 2^32 pixels of a value.
using Channel = std::array<uint64_t, kBins>;

// The counts gather over the calls of histogram_write_rows; name and flags are kept from the open,
// since the picture is not opened before the close.
struct HistogramWriterState {
  std::array<uint8_t, 768> palette{};
  std::array<Channel, 3> counts{};  // red, green, blue
  int32_t bytesPerPixel = 3;
  std::string name;
  Flags flags;
};

ModuleState<HistogramWriterState> writer;

constexpr uint8_t kPicturePalette[kColours * 3] = {
    0, 0, 0,   255, 0, 0,   0, 255, 0,   255, 255, 0,
    0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255,
};

void count_row(HistogramWriterState& h, const uint8_t* pixels, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    // An index is looked up in the palette, so both kinds of input are counted by their colour
    // values.
    const uint8_t* rgb = h.bytesPerPixel == 1 ? &h.palette[3 * size_t{pixels[x]}] : pixels + 3 * int64_t{x};
    for (int c = 0; c < 3; ++c) ++h.counts[c][rgb[c]];
  }
}

struct Survey {
  uint64_t largest = 0, second = 0, sum = 0, nonZero = 0;
};

// Looks at the counts of the three channels together. The field second equals largest when the
// largest occurs more than once: 9, 9, 5 gives 9 and 9, while 9, 5 gives 9 and 5.
Survey survey(const std::array<Channel, 3>& counts) {
  Survey s;
  uint64_t timesLargest = 0;
  for (const Channel& channel : counts) {
    for (uint64_t n : channel) {
      s.sum += n;
      s.nonZero += n != 0;
      if (n > s.largest) {
        s.second = s.largest;
        s.largest = n;
        timesLargest = 1;
      } else if (n == s.largest) {
        ++timesLargest;
      } else {
        s.second = std::max(s.second, n);
      }
    }
  }
  if (timesLargest > 1) s.second = s.largest;
  return s;
}

// Removes the tallest counts until no peak stands above twice the next one
// and ten times the mean of the counts left.  Each pass clears at least
// one count, and it ends when none is left.
void clip_peaks(std::array<Channel, 3>& counts) {
  // With counts 100, 30 and 20, 100 - 30 is above 30, so 100 is cleared; 30 and 20 then pass both
  // tests and stay. A count left alone has a second of 0 and is cleared too.
  for (;;) {
    const Survey s = survey(counts);
    if (s.nonZero == 0) return;
    // largest <= 2 x second and largest <= 10 x (sum / nonZero), in forms
    // that cannot overflow.
    const bool balanced = s.largest - s.second <= s.second && (s.largest + 9) / 10 <= s.sum / s.nonZero;
    if (balanced) return;
    for (Channel& channel : counts) std::replace(channel.begin(), channel.end(), s.largest, uint64_t{0});
  }
}

// The order matters: ignored bins go before peaks are sought, and the running sums come last, so
// cleared bins add nothing to them. Counts 5, 0, 2 become 5, 5, 7.
void prepare_counts(HistogramWriterState& h) {
  for (Channel& channel : h.counts) {
    if (h.flags.ignoreBin0) channel[0] = 0;
    if (h.flags.ignoreBin255) channel[kBins - 1] = 0;
  }
  if (h.flags.clipPeaks) clip_peaks(h.counts);
  if (h.flags.cumulative) {
    for (Channel& channel : h.counts) {
      for (int k = 1; k < kBins; ++k) channel[k] += channel[k - 1];
    }
  }
}

// (level x largest) / 254 without the product, which may not fit 64 bits.
uint64_t threshold(int level, uint64_t largest) {
  const uint64_t y = static_cast<uint64_t>(level);
  // Splitting off the remainder keeps the result exact: level 253 and largest 1000 give 253 x 3 +
  // 60214 / 254 = 759 + 237 = 996.
  return y * (largest / 254) + y * (largest % 254) / 254;
}

int draw_picture(HistogramWriterState& h) {
  uint64_t largest = 0;
  for (const Channel& channel : h.counts) largest = std::max(largest, *std::max_element(channel.begin(), channel.end()));

  uint8_t palette[768] = {};
  std::memcpy(palette, kPicturePalette, sizeof kPicturePalette);
  if (!raw_open_output(h.name.c_str(), kSide, kSide, kColours, palette, 0, 0, 0)) return 0;
  std::array<uint8_t, kSide> row{};
  std::array<bool, kBins> aboveCurve;
  aboveCurve.fill(true);
  // Rows go out from the top: a border, levels 255 down to 0, a border. The first and last bytes
  // of row stay 0 and make the sides.
  bool ok = raw_write_rows(row.data(), nullptr, 0, kSide, 1, kSide) != 0;
  for (int level = kBins - 1; ok && level >= 0; --level) {
    // At level 254 the threshold is largest itself, so the top two levels hold no bars; at level 0
    // it is 0, so a bin with even one count shows.
    const uint64_t t = threshold(level, largest);
    for (int k = 0; k < kBins; ++k) {
      uint8_t value = 0;
      // Overlapping bars add their bits: red and blue above the threshold give 1 + 4 = 5, magenta.
      for (int c = 0; c < 3; ++c) value |= h.counts[c][k] > t ? uint8_t(1u << c) : uint8_t{0};
      if (h.flags.outline && aboveCurve[k]) {
        // This must look at value before the next line replaces it. Down a column, 0, 0, 5, 5 is
        // drawn as 7, 7, 0, 5.
        aboveCurve[k] = value == 0;
        value = value == 0 ? kColours - 1 : 0;
      }
      row[1 + k] = value;
    }
    ok = raw_write_rows(row.data(), nullptr, 0, kSide, 1, kSide) != 0 && pendingState == 0;
  }
  row.fill(0);
  ok = ok && raw_write_rows(row.data(), nullptr, 0, kSide, 1, kSide) != 0;
  // The close stands first in the test so that it runs even after a failed write.
  return raw_close_write() && ok;
}

}  // namespace

namespace histogram {

// 113 gives outline and cumulative; the 3 left is below 4 and gives both ignore flags. Zero or
// less sets none, and an excess over 117 is dropped.
Flags flags_of(int32_t v) {
  Flags f;
  auto take = [&v](int32_t amount) {
    if (v < amount) return false;
    v -= amount;
    return true;
  };
  f.outline = take(100);
  f.cumulative = take(10);
  f.clipPeaks = take(4);
  f.ignoreBin0 = take(2);
  f.ignoreBin255 = take(1);
  return f;
}

}  // namespace histogram

int histogram_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.name == nullptr) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<HistogramWriterState>();
  HistogramWriterState& h = *state;
  h.flags = flags_of(histogramOutputType);
  h.bytesPerPixel = args.colours > 0 ? 1 : 3;
  if (args.colours > 0 && args.palette != nullptr) std::memcpy(h.palette.data(), args.palette, h.palette.size());
  h.name = args.name;
  writer.adopt(std::move(state));
  return 1;
}

int histogram_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                         int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  HistogramWriterState& h = *writer;
  // The stride counts pixels here, so it is scaled to bytes.
  for (int32_t k = 0; k < count; ++k) count_row(h, rows + int64_t{k} * stride * h.bytesPerPixel, width);
  return 1;
}

int histogram_close_write() {
  const std::unique_ptr<HistogramWriterState> state = writer.take();
  if (!state) return 1;
  prepare_counts(*state);
  return draw_picture(*state);
}

const FormatModule histogramModule = {
    nullptr, nullptr, nullptr, nullptr, histogram_set_output_type, histogram_open_write, histogram_write_rows,
    histogram_close_write, 0,
};
