// The band helpers of the multi-band rasters.
#include "band_raster.h"

#include <cstring>

#include "module_io.h"

// Turns a selection of one or three bands into an image description and rows for reading, and
// splits image rows into one-band lines for writing. For writing, choose_band_output comes first:
// the BandOutput it fills tells write_band_lines, and band_line under it, how many bytes a pixel
// has and whether the map applies. No state is kept between calls; the buffers and the stream are
// the caller's.
void grey_palette(uint8_t* palette, int32_t entries, int32_t step) {
  std::memset(palette, 0, 768);
  for (int32_t i = 0; i < entries && i < 256; ++i) std::memset(palette + 3 * i, i * step, 3);
}

void describe_band_selection(OpenReadArgs& args, int32_t width, int32_t height, const BandSelection& selection) {
  uint8_t palette[768];
  grey_palette(palette, 256, 1);
  describe_input(args, width, height, selection_colours(selection), palette);
}

void place_band_samples(const uint8_t* samples, int32_t width, const BandSelection& selection, int32_t k,
                        uint8_t* row) {
  if (selection.count == 1) {
    std::memcpy(row, samples, static_cast<size_t>(width));
    return;
  }
  // Only byte k of each pixel is written, so a row is complete after calls with k 0, 1 and 2.
  uint8_t* out = row + k;
  for (int32_t x = 0; x < width; ++x, out += 3) *out = samples[x];
}

void choose_band_output(const OpenWriteArgs& args, BandOutput& out) {
  bool grey = args.colours > 0 && args.palette != nullptr;
  for (int32_t i = 0; grey && i < args.colours && i < 256; ++i) {
    const uint8_t* entry = args.palette + 3 * i;
    grey = entry[0] == entry[1] && entry[1] == entry[2];
  }
  out.bands = grey ? 1 : 3;
  // The identity goes in first, so indices from args.colours up still map to themselves when the
  // palette is grey.
  for (int i = 0; i < 256; ++i) out.map[i] = static_cast<uint8_t>(i);
  if (grey) {
    for (int32_t i = 0; i < args.colours && i < 256; ++i) out.map[i] = args.palette[3 * i];
  } else if (args.colours > 0 && args.sendRgbRows != nullptr) {
    *args.sendRgbRows = 1;
  }
}

void band_line(const BandOutput& out, const uint8_t* row, int32_t width, int32_t band, uint8_t* line) {
  if (out.bands == 1) {
    for (int32_t x = 0; x < width; ++x) line[x] = out.map[row[x]];
    return;
  }
  const uint8_t* in = row + band;
  for (int32_t x = 0; x < width; ++x, in += 3) line[x] = *in;
}

bool write_band_lines(const BandOutput& out, const uint8_t* rows, int32_t width, int32_t count, int32_t stride,
                      std::vector<uint8_t>& line, FILE* stream) {
  // The stride counts pixels: 100 is 100 bytes for grey but 300 for RGB.
  const int64_t rowBytes = int64_t{stride} * (out.bands == 1 ? 1 : 3);
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t band = 0; band < out.bands; ++band) {
      band_line(out, rows + k * rowBytes, width, band, line.data());
      if (std::fwrite(line.data(), 1, size_t(width), stream) != size_t(width)) return false;
    }
  }
  return !std::ferror(stream);
}
