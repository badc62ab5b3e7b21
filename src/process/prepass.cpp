/*
 * Copies the input image into a temporary raw file and then makes that file the input, so that
 * later reading finds the rows in order and already flipped where a flip was asked for. While the
 * bands pass through, their values can be counted in a histogram, from which a map of 256 byte
 * values is built by equalising or stretching. The map can only be built after the copy, because
 * it needs the counts of the whole image. For paletted input it is applied to the palettes at
 * once; for true colour it stays in spiffMap. Errors are left pending by the called functions and
 * checked after each stage.
 */
#include "prepass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "format.h"
#include "pending.h"
#include "pipeline.h"
#include "raw_format.h"
#include "settings.h"
#include "temp_files.h"

SpiffMap* spiffMap = nullptr;
int32_t inputFromPrepass = 0;
char prepassFileName[kNameSize] = "";

namespace {

// Smallest and largest value that the counted bins hold.
struct ValueRange {
  // Starts as an empty range, so lo >= hi afterwards means that no value or just one was found.
  int lo = 255, hi = 0;
  void take(int value, bool skipExtremes) {
    if (skipExtremes && (value == 0 || value == 255)) return;
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
};

// Bins counted at most `threshold` times are dropped (set to 0); the rest
// give the range of values.
ValueRange scan_range(SpiffHistogram& histogram, uint64_t threshold, const uint8_t* palette,
                      int32_t bins, bool skipExtremes) {
  ValueRange range;
  for (int32_t bin = 0; bin < bins; bin++) {
    // Dropping changes the caller's histogram, so equalise later sees only the bins that remain. A
    // threshold of 0 drops nothing but empty bins.
    if (histogram[bin] <= threshold) {
      histogram[bin] = 0;
      continue;
    }
    if (palette == nullptr) {
      range.take(bin, skipExtremes);
    } else {
      for (int c = 0; c < 3; c++) range.take(palette[3 * bin + c], skipExtremes);
    }
  }
  return range;
}

// Each output level takes the next bins while that brings the running sum
// closer to its share of all counts.
void equalise(const SpiffHistogram& histogram, SpiffMap& map) {
  uint64_t total = 0;
  for (uint64_t count : histogram) total += count;
  std::fill(std::begin(map.value), std::end(map.value), uint8_t{255});
  int bin = 0;
  int64_t sum = 0;
  for (int level = 0; level < 256 && bin < 256; level++) {
    const int64_t target = static_cast<int64_t>((static_cast<uint64_t>(level) + 1) * total / 256);
    while (bin < 256) {
      const int64_t count = static_cast<int64_t>(histogram[bin]);
      if (std::llabs(sum - target) < std::llabs(sum + count - target)) break;
      map.value[bin] = static_cast<uint8_t>(level);
      sum += count;
      bin++;
    }
  }
}

// Maps lo to 0 and hi to 255 with rounding: for the range 50..150, value 100 gives (50 + 50 * 255)
// / 100 = 128. It needs lo < hi, or it would divide by zero; build_spiff_map refuses other ranges
// first.
void stretch(const ValueRange& range, SpiffMap& map) {
  const int lo = range.lo, hi = range.hi;
  for (int v = 0; v < 256; v++) {
    if (v < lo) {
      map.value[v] = 0;
    } else if (v > hi) {
      map.value[v] = 255;
    } else {
      map.value[v] = static_cast<uint8_t>(((hi - lo) / 2 + (v - lo) * 255) / (hi - lo));
    }
  }
}

// ---- The copy ----------------------------------------------------------------------

struct CopyForm {
  bool paletted = false;
  bool cmyk = false;
  bool alpha = false;
  int bytes = 1;  // a pixel in the rows written
};

CopyForm copy_form() {
  CopyForm form;
  form.paletted = !inputTrueColour;
  form.cmyk = inputTrueColour && cmykInput;
  form.bytes = form.paletted ? 1 : form.cmyk ? 4 : 3;
  form.alpha = alphaInUse || alphaOption;
  return form;
}

const uint8_t* rows_written(const CopyForm& form) {
  return form.paletted ? inputRowBuffer : form.cmyk ? cmykRowBuffer : rgbRowBuffer;
}

void open_copy(const CopyForm& form) {
  if (!make_temp_file_name(prepassFileName)) exit_if_pending();
  inputFromPrepass = 1;
  raw_set_output_type(0);
  const int32_t colours = form.paletted ? inputColours : form.cmyk ? -32 : -24;
  const int opened = raw_open_write(prepassFileName, inputWidth, inputHeight, colours, inputPalette,
                                    static_cast<int32_t>(xDpi + 0.5),
                                    static_cast<int32_t>(yDpi + 0.5), 100, form.alpha ? 1 : 0, 1, 0);
  exit_if_pending();
  if (opened && !quiet) print_message(MsgOpeningTempRawFile, prepassFileName);
}

void announce(bool spiff) {
  const bool interlaced = inputInterlaced != 0, flip = flipOutput != 0;
  if (progressDisplay) {
    progress_begin(spiff        ? "Building spiff table"
                   : interlaced ? "De-interleaving input file"
                                : "Flipping output file");
  }
  if (quiet) return;
  if (spiff) std::fputs(interlaced || flip ? "Building spiff table and\n" : "Building spiff table", stderr);
  if (interlaced) std::fputs(flip ? "De-interleaving input file and\n" : "De-interleaving input file", stderr);
  if (flip) std::fputs("Flipping output file", stderr);
}

// A reader of rows out of order says where its band belongs; a band that
// would not lie inside the image is a fault of the file.
void check_band_position(int32_t position, int32_t rows) {
  // Comparing with inputHeight - rows avoids adding to a position from the file, which could
  // overflow. With 100 rows and a band of 8, the last valid position is 92.
  if (position < 0 || position > inputHeight - rows) {
    set_io_error(inputFormat, IoReadError);
    exit_if_pending();
  }
}

void write_band(const CopyForm& form, int32_t position, int32_t rows) {
  const uint8_t* pixels = rows_written(form);
  const uint8_t* alpha = form.alpha ? alphaRowBuffer : nullptr;
  if (!flipOutput) {
    raw_write_rows(pixels, alpha, position, inputWidth, rows, inputWidth);
    return;
  }
  // Flipping reverses the rows inside a band too, so they are written one at a time: in an image
  // of 100 rows, row 0 of a band at position 8 goes to row 91. Alpha advances by one byte a pixel,
  // whatever the pixel format.
  const int64_t rowBytes = int64_t{inputWidth} * form.bytes;
  for (int32_t r = 0; r < rows; r++) {
    raw_write_rows(pixels + r * rowBytes, alpha ? alpha + int64_t{r} * inputWidth : nullptr,
                   inputHeight - (position + r) - 1, inputWidth, 1, inputWidth);
  }
}

void copy_rows(const CopyForm& form, SpiffHistogram* histogram) {
  const int32_t band = std::max<int32_t>(bandRows, 1);
  progress_pass_start(inputHeight, false);
  for (int32_t done = 0; done < inputHeight; done += band) {
    const int32_t rows = std::min(band, inputHeight - done);
    progress_band(rows, done);
    // `done` only counts the rows asked for; the returned position says where they belong, and it
    // must be checked before the band is written.
    const int32_t position = format_read_rows(rows);
    exit_if_pending();
    check_band_position(position, rows);
    if (histogram) {
      // For CMYK input the counts come from the RGB rows, although the CMYK rows are what gets
      // written.
      const uint8_t* counted = form.paletted ? inputRowBuffer : rgbRowBuffer;
      spiff_count_pixels(*histogram, counted, int64_t{inputWidth} * rows, form.paletted);
    }
    write_band(form, position, rows);
    exit_if_pending();
  }
}

void reopen_copy_as_input() {
  rowsRead = 0;
  blankInput = 0;
  // These locals only receive what the raw header says and are then discarded, so inputColours and
  // the resolution keep the values of the original input.
  int32_t colours = 0, xres = 0, yres = 0, gamma = 0, cmyk = 0;
  if (!raw_open_read(prepassFileName, &inputWidth, &inputHeight, &colours, inputPalette, &xres,
                     &yres, &gamma, &alphaInInput, alphaOption, 0, &cmyk)) {
    if (!silent) std::fprintf(stderr, "Can't open %s\n", prepassFileName);
    fatal_exit();
  }
}

void apply_map_to_palettes(const SpiffMap& map) {
  const int32_t count = std::min<int32_t>(inputColours, 256);
  for (int32_t i = 0; i < 3 * count; i++) {
    outputPalette[i] = map.value[outputPalette[i]];
    inputPalette[i] = map.value[inputPalette[i]];
  }
}

}  // namespace

void release_spiff_map() {
  delete spiffMap;
  spiffMap = nullptr;
}

// The three components of true colour share one histogram, so one map serves all channels;
// paletted pixels are counted by index.
void spiff_count_pixels(SpiffHistogram& histogram, const uint8_t* pixels, int64_t pixelCount,
                        int paletted) {
  const int64_t bytes = paletted ? pixelCount : 3 * pixelCount;
  for (int64_t i = 0; i < bytes; i++) histogram[pixels[i]]++;
}

// Gives 1 with the map filled, or fails before touching it when fewer than two distinct values
// remain. The histogram is altered either way.
int build_spiff_map(int kind, uint64_t threshold, SpiffHistogram& histogram,
                    const uint8_t* palette, int32_t colours, int quiet, SpiffMap& map) {
  const int32_t bins = palette ? std::clamp<int32_t>(colours, 0, 256) : 256;
  const ValueRange range = scan_range(histogram, threshold, palette, bins, kind == SpiffStretchInner);
  if (range.lo >= range.hi) return set_error_msg(MsgSpiffOneColour);
  if (kind == SpiffEqualise) {
    if (palette) {
      // Counts of indices become counts of the values their colours hold.
      SpiffHistogram values = {};
      // Done after the threshold, which therefore applies to the counts of palette indices and not
      // to those of colour values.
      for (int32_t bin = 0; bin < bins; bin++) {
        for (int c = 0; c < 3; c++) values[palette[3 * bin + c]] += histogram[bin];
      }
      std::copy(std::begin(values), std::end(values), std::begin(histogram));
    }
    equalise(histogram, map);
    return 1;
  }
  // Stretching 0..255 leaves each value as it is, since (127 + 255 * v) / 255 = v.
  if (range.lo == 0 && range.hi == 255 && !quiet) print_message(MsgSpiffNoEffect);
  stretch(range, map);
  return 1;
}

void prepass_through_temp_raw() {
  const bool spiff = spiffKind != 0;
  const CopyForm form = copy_form();
  SpiffHistogram histogram = {};
  open_copy(form);
  announce(spiff);
  copy_rows(form, spiff ? &histogram : nullptr);

  // Both files must be closed before the copy is opened for reading, and a failed close must stop
  // the run before inputFormat changes.
  format_close_read(inputFormat);
  raw_close_write();
  exit_if_pending();
  inputFormat = FormatRaw;
  if (!quiet) std::fputs("\n", stderr);
  // The copy already holds the rows in order and flipped; leaving these set would apply the same
  // steps again.
  flipOutput = 0;
  inputInterlaced = 0;
  readerRows = 1;
  reopen_copy_as_input();
  if (!spiff) return;

  release_spiff_map();
  spiffMap = new SpiffMap;
  if (!build_spiff_map(spiffKind, static_cast<uint64_t>(std::max<int32_t>(spiffThreshold, 0)),
                       histogram, form.paletted ? outputPalette : nullptr, inputColours, quiet,
                       *spiffMap)) {
    release_spiff_map();
    exit_if_pending_plain();
  }
  // Changing the colours is enough for paletted input, as the pixels are only indices. Clearing
  // spiffKind marks the work as done; for true colour both it and the map stay set.
  if (form.paletted) {
    apply_map_to_palettes(*spiffMap);
    release_spiff_map();
    spiffKind = 0;
  }
}
