// Median-cut colour selection: a histogram of 5 bits a channel counted over
// the whole image (or over every input of a multi-image palette), cut into
// boxes until there is one box per wanted colour.  Selection writes an
// initial backwardTable that build_inverse_palette then refines.
#pragma once

#include <cstdint>

constexpr int kHistogramCells = 32769;  // the last count is never used

// Counts are 64-bit so that huge images and long -L batches cannot wrap.
extern uint64_t* colourHistogram;
// Per cell the sums of red, green and blue (interleaved) of the pixels
// counted there, so that a box's colour is the true mean of its pixels.
extern uint64_t* colourSums;

// A box of colour cells with inclusive bounds 0..31 on each axis.
struct HeckbertBox {
  HeckbertBox* next = nullptr;
  HeckbertBox* previous = nullptr;
  int32_t redMin = 0, redMax = 31;
  int32_t greenMin = 0, greenMax = 31;
  int32_t blueMin = 0, blueMax = 31;
  uint64_t count = 0;
};

// Allocates the histogram.  Returns 1, or 0 with
// "Out of memory during Heckbert quantization.\n" pending.
int heckbert_alloc_histogram();

// Makes `colours` boxes (1 to 256), the first spanning the whole cube, clears
// the histogram and records the coarse (four levels a channel) flag.
// Returns 1, or 0 with a message pending.
int heckbert_init_boxes(int colours, int coarse);

// Counts `rows` rows of `width` RGB pixels, rows `stride` pixels apart.
void heckbert_add_pixels(const uint8_t* rgbRows, int width, int rows, int stride);

// Cuts the boxes and chooses one colour each.  splitCriterion: 0 automatic,
// bit 0 cut in the middle (else at the median), bit 1 cut the fullest box
// (else the largest), 4 as 0 ... see the criteria in median_cut.cpp.
// sortCriterion 0..4, swapCriterion 0..3, selectionCriterion 0 mean,
// 1 centre, 2 corner.  The colours are numbered from `offset`; at most
// 256 - offset are chosen.  Builds the initial backwardTable.  Returns 1, or
// 0 with a message pending.
int heckbert_select_palette(int splitCriterion, int sortCriterion, int swapCriterion,
                            int selectionCriterion, int freeHistogram, int offset);

// Writes the selected colours to `palette` (entry = palette position) and
// sets *countOut.  `palette` is the output palette from the selection's
// offset on.  Returns 1, or 0 with a message pending.
int heckbert_copy_palette(int32_t* countOut, uint8_t* palette);

// Releases the histogram (and any boxes of an unfinished selection).
void heckbert_free_histogram();

// Reorders `order` so that keys[order[0]] >= keys[order[1]] >= ...; equal
// keys keep their relative order as a gap-insertion sort leaves it.
void sort_by_key_desc(int count, const uint64_t* keys, int32_t* order);
