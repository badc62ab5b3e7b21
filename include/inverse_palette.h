// The RGB-to-index table: one palette index for every colour cell of 5 bits
// a channel, so that mapping a pixel to its nearest palette entry is a single
// look-up.  Row mapping, the palette dithers and median-cut selection read it.
#pragma once

#include <cstdint>

constexpr int kInverseTableCells = 32768;

// The table, or null until one of the builders below has made it.
extern uint8_t* backwardTable;

// Name of the cache file that ---I writes and ---i reads (current folder).
extern const char* const kInverseTableCacheName;

// Cell of a colour: (red >> 3) * 1024 + (green >> 3) * 32 + (blue >> 3).
inline int inverse_table_cell(int red, int green, int blue) {
  return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

// Mean colour of the pixels counted in each cell (red, green, blue, and 1
// when the cell holds pixels), left by median-cut selection for the next
// build_inverse_palette, which matches occupied cells by their real colour
// rather than by the cell's level values; that build releases it, and so do
// the other builders and free_inverse_palette.  Null when there is none.
extern uint8_t* cellMeanColours;  // kInverseTableCells * 4 bytes
void free_cell_mean_colours();

// Makes the table (when absent) and sets every cell to `index`.
// Returns 1, or 0 with out-of-memory condition 5332 pending.
int fill_inverse_palette(int index);

// Makes the table for a uniform cube whose entries are numbered
// offset + (r * greenLevels + g) * blueLevels + b (modulo 256).  Returns
// offset + the product of the level counts, or 0 when no table can be made.
int build_uniform_inverse_palette(int redLevels, int greenLevels, int blueLevels, int offset);

// Refines the existing table: each cell receives the candidate entry of
// `palette` (count entries, RGB triples) nearest by weighted squared
// distance.  Candidates are the entries first .. count - 1; with entryFlags,
// flagged entries and later duplicates of a colour are left out.  The
// previous contents of the table act as a first guess.  Reads or writes the
// cache file when the settings ask.  quiet leaves only a dot every fourth
// green level; quietDots silences it completely.  Returns 1, or 0 with a
// message pending.
int build_inverse_palette(int count, const uint8_t* palette, const int32_t* entryFlags,
                          int quiet, int quietDots, int first, int redWeight, int greenWeight,
                          int blueWeight);

// Releases the table and clears backwardTable.
void free_inverse_palette();
