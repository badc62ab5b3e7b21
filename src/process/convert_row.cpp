// The row colour pipeline.  The steps run in a fixed order and each one
// reads the ready flags as the steps before it left them.
#include "convert_row.h"

#include "dither.h"
#include "format.h"
#include "inverse_palette.h"
#include "pending.h"
#include "pipeline.h"
#include "prepass.h"
#include "settings.h"
#include "undercolour.h"

namespace {

// The sum wraps modulo 256, so the caller must have made sure that the highest index plus the
// offset still fits a byte.
void add_palette_offset(uint8_t* row, int32_t count) {
  for (int32_t i = 0; i < count; i++) row[i] = static_cast<uint8_t>(row[i] + paletteOffset);
}

// Every caller has made the dither state before the first row; a missing
// one is a fault of the set-up, not something to dither around silently.
bool have_dither_state() {
  if (ditherState) return true;
  set_internal_error(12);
  return false;
}

// Without a dither state the destination row is left as it was and only the internal error tells
// of it.
void dither_plane_rows(int ditherKind, const uint8_t* source, uint8_t* destination) {
  if (have_dither_state()) dither_line_per_channel(ditherKind, source, destination, ditherState);
}

const uint8_t* current_spiff_map() {
  if (spiffMap) return spiffMap->value;
  return nullptr;
}

}  // namespace

// indexReady and rgbReady say which of the two rows holds the pixel on entry. They are local
// copies, updated as a step fills or invalidates a row, so a step moved to another place would see
// different flags and could read a stale row.
void convert_row(uint8_t* indexRow, uint8_t* rgbRow, int wantRgb, int mapToIndex,
                 int ditherKind, int greyOutput, int indexReady, int rgbReady, int toCmyk,
                 int spiffOn, int reducedTrueColour, int32_t width, uint8_t* cmykRow,
                 int cmykIn) {
  const bool reduced = reducedTrueColour || ditherGreenSixBits;
  const bool inkOutput = toCmyk && cmykOutput;

  // The map works on colour samples, so it comes before anything is derived from the RGB row:
  // grey, CMYK and dithered output all see mapped values.
  if (spiffOn) {
    if (!rgbReady) set_internal_error(11);
    apply_spiff_map(rgbRow, width, 3);
  }

  if (greyOutput) {
    if (!indexReady) {
      rgb_row_to_grey(rgbRow, indexRow, width);
      // The RGB row still holds the colours from before the grey conversion. Clearing the flag
      // makes a later step that needs RGB build it again from the grey in the index row.
      rgbReady = 0;
      indexReady = 1;
    }
    // On the way to CMYK the grey values stay undithered and without offset, because the CMYK row
    // is made from them further down.
    if (!toCmyk) {
      if (!reduced) dither_plane_rows(ditherKind, indexRow, indexRow);
      if (paletteOffset != 0) add_palette_offset(indexRow, width);
      if (wantRgb) {
        index_row_to_grey_triples(indexRow, rgbRow, width);
        rgbReady = 1;
      }
    }
  }

  // A kept palette moved up past reserved entries.  Grey output has had its
  // offset added above already.
  if (!greyOutput && inputColours + paletteOffset <= outputColours && !remapToPalette &&
      paletteOffset != 0)
    add_palette_offset(indexRow, width);

  if (!rgbReady && ((!greyOutput && wantRgb) || (ditherKind != 0 && !greyOutput) ||
                    remapToPalette || reduced || toCmyk))
    index_row_to_rgb(indexRow, rgbRow, width);

  if (indexReady && greyOutput && image_filtered() && (toCmyk || wantRgb || reduced))
    grey_row_to_rgb(indexRow, rgbRow, width);

  if (toCmyk) {
    // CMYK input in colour keeps its own four inks and has the map applied to them directly;
    // otherwise the inks are computed from the RGB row.
    if (cmykIn && !greyOutput) {
      if (spiffOn) apply_spiff_map(cmykRow, width, 4);
    } else {
      rgb_to_cmyk_line(rgbRow, cmykRow, width);
    }
  }

  // This dithers the RGB row in place, so it has to follow the CMYK step, which reads that row at
  // full depth.
  if (reduced) dither_plane_rows(ditherKind, rgbRow, rgbRow);

  if (inkOutput) {
    dither_plane_rows(ditherKind, cmykRow, indexRow);
    spread_cmyk_ink(indexRow, width);
  }

  // At most one of these last steps picks the final index: ink output has filled the index row
  // already, and the nearest-colour lookup below runs only when no dithering was asked for.
  if (ditherKind != 0 && !greyOutput && !inkOutput && !reduced) {
    if (have_dither_state()) dither_line_to_palette(ditherKind, rgbRow, indexRow, ditherState);
  }

  if (mapToIndex && ditherKind == 0 && !greyOutput && !inkOutput &&
      (!indexReady || remapToPalette || uniformPalette))
    rgb_row_to_index(rgbRow, indexRow, width);
}

// Works in place: each index is replaced by the grey of its palette entry, so the row no longer
// refers to the palette afterwards.
void index_row_to_grey(uint8_t* row, int32_t count, const uint8_t* palette) {
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* entry = palette + 3 * row[i];
    row[i] = grey_of(entry[0], entry[1], entry[2]);
  }
}

void rgb_row_to_grey(const uint8_t* rgbRow, uint8_t* indexRow, int32_t count) {
  for (int32_t i = 0; i < count; i++, rgbRow += 3)
    indexRow[i] = grey_of(rgbRow[0], rgbRow[1], rgbRow[2]);
}

void palette_row_to_rgb(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count,
                        const uint8_t* palette) {
  // From the end, so that an index row at the start of its RGB row survives.
  for (int32_t i = count - 1; i >= 0; i--) {
    const uint8_t* entry = palette + 3 * indexRow[i];
    rgbRow[3 * i] = entry[0];
    rgbRow[3 * i + 1] = entry[1];
    rgbRow[3 * i + 2] = entry[2];
  }
}

void index_row_to_rgb(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count) {
  palette_row_to_rgb(indexRow, rgbRow, count, inputPalette);
}

// The table has 32 x 32 x 32 entries, five bits a component with red highest. RGB (255, 128, 8)
// gives 31 * 1024 + 16 * 32 + 1 = 32257.
void rgb_row_to_index(const uint8_t* rgbRow, uint8_t* indexRow, int32_t count) {
  const uint8_t* table = backwardTable;
  if (!table) {
    set_internal_error(13);
    return;
  }
  for (int32_t i = 0; i < count; i++, rgbRow += 3)
    indexRow[i] = table[(rgbRow[0] >> 3) * 1024 + (rgbRow[1] >> 3) * 32 + (rgbRow[2] >> 3)];
}

// Goes through the output palette, so the triples show the final grey after dithering and offset.
// Only the first component of an entry is read. Running from the end lets both rows start at the
// same address.
void index_row_to_grey_triples(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count) {
  for (int32_t i = count - 1; i >= 0; i--) {
    const uint8_t grey = outputPalette[3 * indexRow[i]];
    rgbRow[3 * i] = rgbRow[3 * i + 1] = rgbRow[3 * i + 2] = grey;
  }
}

// Here the row holds grey values, not indices, so no palette is consulted. The backward order
// again allows expansion in place.
void grey_row_to_rgb(const uint8_t* greyRow, uint8_t* rgbRow, int32_t count) {
  for (int32_t i = count - 1; i >= 0; i--) {
    const uint8_t grey = greyRow[i];
    rgbRow[3 * i] = rgbRow[3 * i + 1] = rgbRow[3 * i + 2] = grey;
  }
}

// Least common multiple by repeated addition: for 6 and 4 it tries 6, then 12, and returns 12. If
// either number is not positive the result is a when that is positive, else 1.
int32_t common_multiple(int32_t a, int32_t b) {
  if (a <= 0 || b <= 0) return a > 0 ? a : 1;
  int32_t multiple = a;
  while (multiple % b != 0) multiple += a;
  return multiple;
}

void apply_spiff_map(uint8_t* pixels, int32_t count, int components) {
  const uint8_t* map = current_spiff_map();
  if (!map) {
    set_internal_error(14);
    return;
  }
  const int64_t bytes = static_cast<int64_t>(count) * components;
  if (components == 4) {
    // Inks run opposite to light, so a sample is inverted, mapped and inverted back. An ink of 55
    // is looked up as 200; if the map gives 180 there, the ink becomes 75.
    for (int64_t i = 0; i < bytes; i++) pixels[i] = static_cast<uint8_t>(255 - map[255 - pixels[i]]);
  } else {
    for (int64_t i = 0; i < bytes; i++) pixels[i] = map[pixels[i]];
  }
}

// Each source byte carries one pixel, its low four bits switching the four inks fully on or off: 9
// becomes 255, 0, 0, 255.
void expand_cmyk_bits(const uint8_t* source, uint8_t* cmykRow, int32_t pixelsPerRow,
                      int32_t rows) {
  const int64_t pixels = static_cast<int64_t>(pixelsPerRow) * rows;
  // From the end, so that the expansion may overwrite its own source.
  for (int64_t i = pixels - 1; i >= 0; i--) {
    const uint8_t bits = source[i];
    uint8_t* out = cmykRow + 4 * i;
    out[0] = (bits & 1) ? 255 : 0;
    out[1] = (bits & 2) ? 255 : 0;
    out[2] = (bits & 4) ? 255 : 0;
    out[3] = (bits & 8) ? 255 : 0;
  }
}
