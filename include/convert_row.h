// The per-row colour pipeline between reading and writing, and the small row
// mappers the driver calls around it.  Nothing here allocates or decides:
// every choice arrives as an argument or a driver setting.
#pragma once

#include <cstdint>

// Turns one row as read into the row the writer wants.  The three rows are
// in and out; the flags are those the driver settles per pass:
//   wantRgb            the RGB row must end up holding RGB pixels
//   mapToIndex         the index row must end up holding output-palette indices
//   ditherKind         dither type, 0 for none
//   greyOutput         grey or bilevel output (-b)
//   indexReady         the index row holds the pixels
//   rgbReady           the RGB row holds the pixels
//   toCmyk             the pixels become CMYK (not passed through)
//   spiffOn            apply the contrast map
//   reducedTrueColour  dither RGB down to fewer levels a channel
//   cmykIn             the CMYK row already holds the input pixels
void convert_row(uint8_t* indexRow, uint8_t* rgbRow, int wantRgb, int mapToIndex,
                 int ditherKind, int greyOutput, int indexReady, int rgbReady, int toCmyk,
                 int spiffOn, int reducedTrueColour, int32_t width, uint8_t* cmykRow,
                 int cmykIn);

// Grey level of a colour; the weights add up to 256, so white stays 255.
inline uint8_t grey_of(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
}

// Each index replaced in place by the grey of that entry of `palette`.
void index_row_to_grey(uint8_t* row, int32_t count, const uint8_t* palette);
// Grey level of each RGB pixel.
void rgb_row_to_grey(const uint8_t* rgbRow, uint8_t* indexRow, int32_t count);
// The inputPalette entry of each index.
void index_row_to_rgb(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count);
// The entry of `palette` for each index.
void palette_row_to_rgb(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count,
                        const uint8_t* palette);
// Index of each RGB pixel through the inverse palette table.
void rgb_row_to_index(const uint8_t* rgbRow, uint8_t* indexRow, int32_t count);
// Three copies of the red component of the outputPalette entry of each index.
void index_row_to_grey_triples(const uint8_t* indexRow, uint8_t* rgbRow, int32_t count);
// Three copies of each grey byte.  May work in place from the end.
void grey_row_to_rgb(const uint8_t* greyRow, uint8_t* rgbRow, int32_t count);
// The smallest positive multiple of a that b divides.
int32_t common_multiple(int32_t a, int32_t b);

// Contrast map over `count` pixels of `components` bytes.  CMYK (4) works on
// the ink complement, since the map was built for brightness.
void apply_spiff_map(uint8_t* pixels, int32_t count, int components);

// One-bit ink codes (bit 0 cyan, 1 magenta, 2 yellow, 3 black) to CMYK bytes.
void expand_cmyk_bits(const uint8_t* source, uint8_t* cmykRow, int32_t pixelsPerRow,
                      int32_t rows);
