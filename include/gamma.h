// Gamma tables: 256-entry byte tables for runs of bytes, palette correction,
// and quantisation ramps with gamma folded in for the dither engine.
// Gamma values travel as gamma x 100 (100 = 1.0, 0 = not stated).
#pragma once

#include <cstdint>

// Null when no correction is wanted on that side.
extern uint8_t* inputGammaTable;
extern uint8_t* outputGammaTable;

// A gamma x 100 read from a file is usable only when positive; anything
// else counts as not stated.
inline bool gamma_is_stated(int32_t gammaTimes100) { return gammaTimes100 > 0; }

// Release the table, then (unless x is 0 or unusable) fill it with
// 255 * (i / 255)^(1/x); complemented works on ink values (0 = white).
// Returns 1, or 0 with out-of-memory condition 573 pending.
int build_input_gamma_table(double x, int complemented);
int build_output_gamma_table(double x, int complemented);

// Corrects the three components of `count` entries (RGB triples) in place.
void gamma_correct_palette(uint8_t* palette, int count, double x);

// Fills `count` entries of a quantisation table for `levels` levels (2 to
// 256) with gamma folded in: values 1 gives output bytes 0..255, values 0
// level indices 0..levels - 1.
void build_gamma_level_ramp(uint8_t* table, int count, int levels, double x, int values);

// table[b] for each of `count` bytes: which 0 the input table, 1 the output
// table; nothing when that table is absent.
void apply_gamma_table(uint8_t* bytes, int count, int which);
