// The dither engine: RGB rows to indices of the output palette (through
// backwardTable), and single planes (grey, reduced true colour, one-bit inks)
// to output codes.  Error diffusion with five kernels, ordered matrices,
// noise, an error threshold and limit, serpentine scanning, and an
// ink-spreading post-pass for one-bit CMYK.
#pragma once

#include <cstdint>

enum DitherType : int {
  DitherNone = 0,
  DitherFloydSteinberg = 1,
  DitherStucki = 2,
  DitherJarvis = 3,
  DitherStevensonArce = 4,
  DitherSierraLite = 5,
  DitherClustered = 20,
  DitherDispersed = 21,
  DitherBuiltIn16 = 22,
  DitherMatrixFromInput = 40,
};

constexpr int kDitherMaxPlanes = 4;
constexpr int kDitherNoiseSide = 13;
constexpr int kDitherMatrixMaxSide = 256;  // type 40 sizes are 1..256

struct DitherState {
  int32_t width = 0;
  int32_t threshold = 0;   // errors of smaller magnitude are dropped
  int16_t planes = 1;      // 1 to 4
  int16_t outputStep = 1;  // output bytes from one pixel to the next
  int16_t matrixWidth = 0, matrixHeight = 0;
  int32_t perPlane = 0;    // the per-plane tables are in use
  int32_t errorRowCount = 0;

  // Filled by the driver for per-plane work (identity until then).
  uint8_t codeOfValue[kDitherMaxPlanes][256] = {};   // value -> output code
  uint8_t valueOfCode[kDitherMaxPlanes][256] = {};   // output code -> value
  uint8_t valueOfInput[kDitherMaxPlanes][256] = {};  // input byte -> value
  int32_t errorLimit[kDitherMaxPlanes] = {256, 256, 256, 256};
  uint8_t outputMask[kDitherMaxPlanes] = {};  // bits of the old byte kept

  // Palette work measures errors against this palette (the output palette).
  const uint8_t* palette = nullptr;

  int8_t noise[kDitherMaxPlanes][kDitherNoiseSide * kDitherNoiseSide] = {};
  // matrixHeight rows of matrixWidth values per plane (ordered types only).
  int8_t* matrix[kDitherMaxPlanes] = {};

  // errorRows[p][r]: row r ahead of the current one (0 = current) of plane p;
  // (width + 6) entries per plane, or (width + 6) * 3 for palette work.
  // 32-bit accumulators: sums cannot wrap.
  int32_t* errorRows[kDitherMaxPlanes][4] = {};

  // The blocks that matrix and errorRows point into; destroy_dither frees them.
  int8_t* matrixStore = nullptr;
  int32_t* errorStore = nullptr;
};

// Rows dithered since the state was made, and the serpentine switch.
extern int32_t ditherLineNumber;
extern int32_t ditherSerpentineOn;
// Shift register of spread_cmyk_ink; runs on across rows, images and files.
extern uint32_t inkSpreadState;

// levels: four level counts, one per plane.  perPlane 1 for grey, one-bit
// CMYK and reduced true colour, 0 for palette work.  Type 40 reads its
// matrix from standard input.  Returns null with a message pending on
// failure.
DitherState* create_dither(int type, int planes, int width, int perPlane, int noise,
                           int serpentine, const int32_t* levels, int threshold);
void destroy_dither(DitherState* state);

// One RGB row to palette indices; rotates the error rows and counts the line.
void dither_line_to_palette(int type, const uint8_t* rgbRow, uint8_t* indexRow,
                            DitherState* state);

// Each plane of an interleaved source row (planes bytes a pixel) to codes
// merged into the destination row; counts the line once.
void dither_line_per_channel(int type, const uint8_t* sourceRow, uint8_t* destinationRow,
                             DitherState* state);

// Moves cyan, magenta and yellow off black pixels of a one-bit CMYK row
// (bit 0 cyan, 1 magenta, 2 yellow, 3 black) onto neighbours without black.
void spread_cmyk_ink(uint8_t* row, int width);

// a + (random number modulo (b - a + 1)).
int random_in_range(int a, int b);
