// The fixed palettes that the driver and several modules install.
#pragma once

#include <cstdint>

// Fills `palette` (RGB triples) with a fixed palette:
// kind 0: black and white for count 0 to 2, else the first `count` entries
//         of the 256-colour display default;
// kind 1: four colours (black, cyan, magenta, white);
// kind 2: a grey ramp of `count` entries (1 entry: black);
// kind 3: the eight primaries for count 8, else the 16 of half and full
//         intensity;
// kind 4: count 8, 16 or 20 (the system colours, entries 0-9 and 246-255
//         only); other counts leave the palette alone.
void make_standard_palette(int32_t kind, int32_t count, uint8_t* palette);

// True when `colours` is positive and every one of its palette entries has
// equal red, green and blue.
bool palette_is_grey(int32_t colours, const uint8_t* palette);
