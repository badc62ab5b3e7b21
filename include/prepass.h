// The pre-pass: one copy of the whole input through a temporary raw file,
// for work that needs the whole image before its first row can be
// processed: rows delivered out of order (de-interleaving, flipping) and the
// contrast map ("Spiff", -S), which needs the histogram of the image.
#pragma once

#include <cstdint>

#include "temp_files.h"  // kNameSize

// New value of each old component value.
struct SpiffMap {
  uint8_t value[256];
};

// The map of the current image, null when none.  Applied to every row of a
// true-colour image by the colour pipeline; released after pass 1.
extern SpiffMap* spiffMap;
void release_spiff_map();

// Spiff kinds (-S letter): 1 stretch, 2 equalise, 3 stretch leaving 0 and
// 255 out of the range; higher kinds stretch as 1.
enum SpiffKind : int {
  SpiffStretch = 1,
  SpiffEqualise = 2,
  SpiffStretchInner = 3,
};

// Counts of the 256 bins: component values of a true-colour image, palette
// indices of a paletted one.
using SpiffHistogram = uint64_t[256];

// Adds `pixelCount` pixels to the histogram: three bytes each for true colour
// (`paletted` 0), one index each otherwise.
void spiff_count_pixels(SpiffHistogram& histogram, const uint8_t* pixels, int64_t pixelCount,
                        int paletted);

// Builds the map from the histogram (which it may change: ignored bins
// become 0).  `palette` (768 bytes) gives the colours of the `colours` bins
// of a paletted image; null for true colour.  Shows MsgSpiffNoEffect unless
// `quiet` when the stretch has no effect.  Returns 1, or 0 with MsgSpiffOneColour
// pending when the image is all one value.
int build_spiff_map(int kind, uint64_t threshold, SpiffHistogram& histogram,
                    const uint8_t* palette, int32_t colours, int quiet, SpiffMap& map);

// The pre-pass file of the current page: set when the input now comes from
// it; the driver deletes it at the end of the conversion.
extern int32_t inputFromPrepass;
extern char prepassFileName[kNameSize];

// Copies the input through a temporary raw file (rows in their places,
// flipped when flipOutput is set, counted for Spiff) and reopens that file
// as the input (format 5).  Clears inputInterlaced and flipOutput; builds
// the Spiff map when spiffKind is set (applied to the palette at once for a
// paletted image, which then clears spiffKind).  Every failure is printed
// and ends the run.
void prepass_through_temp_raw();
