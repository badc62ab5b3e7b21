// RGB to CMYK with black generation and undercolour removal, from tables of
// an undercolour removal file (-C) or the default tables, with the optional
// density map and CMY mixing matrix of that file.  CMYK back to RGB is
// cmyk_to_rgb_line in cmyk.h.
#pragma once

#include <cstdint>

struct DitherState;

// 512 bytes: black generation for the smallest ink amount i (256 bytes),
// then the amount removed from cyan, magenta and yellow (256 bytes).
// Null until loaded.
extern uint8_t* undercolourTables;
extern int32_t cmyMatrixOn;

// Loads the tables from `fileName`, or makes the default tables
// (i * percentage / 100) when the name is null or empty.  A density map in
// the file replaces valueOfInput of a per-plane dither state.  Returns 1 when
// a matrix was loaded, else 0; failures leave a message pending.
int load_undercolour_removal(int percentage, const char* fileName, DitherState* state);

// Releases the tables and the matrix.
void free_undercolour_removal();

// `count` RGB pixels to CMYK (cyan, magenta, yellow, black; 255 full ink).
// Without loaded tables the removal is the identity (default tables).
void rgb_to_cmyk_line(const uint8_t* rgb, uint8_t* cmyk, int count);
