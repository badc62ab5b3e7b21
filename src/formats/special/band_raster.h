// What the multi-band rasters (Erdas LAN and IMAGINE, ER Mapper, Core IDC)
// share: the grey palette of one selected band, one band's samples placed
// in rows of one or three bytes a pixel, and the writers' choice between
// one grey band and three colour bands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "band_selection.h"
#include "format_module.h"

// The largest side these readers take from a header.
constexpr int64_t kBandRasterMaxSide = int64_t{1} << 20;

// Sides read from a header that can size the rows: 1 to kBandRasterMaxSide.
inline bool band_raster_sides_fit(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kBandRasterMaxSide && height <= kBandRasterMaxSide;
}

// The first `entries` entries grey in steps of `step` (i x step), the rest black.
void grey_palette(uint8_t* palette, int32_t entries, int32_t step);

// The colours code of a selection: 256 (grey palette indices) for one band,
// -24 (red, green, blue) for three.
inline int32_t selection_colours(const BandSelection& selection) { return selection.count == 1 ? 256 : -24; }

// Hands the image description of a selection to the caller of open_read:
// one band as grey palette indices, three as red, green and blue.
void describe_band_selection(OpenReadArgs& args, int32_t width, int32_t height, const BandSelection& selection);

// Puts `width` samples of the selection's band k into `row`, a row of
// selection.count bytes a pixel.
void place_band_samples(const uint8_t* samples, int32_t width, const BandSelection& selection, int32_t k,
                        uint8_t* row);

// A writer's bands: one grey band when the palette is all grey, else the
// three bands of red, green and blue rows.
struct BandOutput {
  int32_t bands = 3;
  uint8_t map[256] = {};  // palette index to grey; the identity for three bands
};

// Settles `out` for the image that `args` describes, asking for RGB rows
// (args.sendRgbRows) when a palette is not grey.
void choose_band_output(const OpenWriteArgs& args, BandOutput& out);

// Line `band` (from 0) of a row of `width` pixels as the output holds it:
// grey through the map, or byte `band` of each RGB pixel.
void band_line(const BandOutput& out, const uint8_t* row, int32_t width, int32_t band, uint8_t* line);

// Writes `count` rows of `width` pixels (`stride` pixels apart) as their
// band lines one after another, through `line` (width bytes); false when
// a line did not go out.
bool write_band_lines(const BandOutput& out, const uint8_t* rows, int32_t width, int32_t count, int32_t stride,
                      std::vector<uint8_t>& line, FILE* stream);
