// The inks of the one-bit ink printer formats.  Their writers receive
// one-bit CMYK rows (bit value 1 cyan, 2 magenta, 4 yellow, 8 black) or,
// for black and white output, palette indices whose black entry may be
// either of the two; both become ink bits here.  Their readers describe
// the printed colours with one of two palettes.
#pragma once

#include <cstdint>

namespace ink_table {

constexpr uint8_t kCyan = 1, kMagenta = 2, kYellow = 4, kBlack = 8;
constexpr int32_t kInkColours = 16;  // the colours code of one-bit CMYK rows

// Whether a palette entry prints as black: its grey below half.
bool entry_is_dark(const uint8_t* entry);

// table[v] = the ink bits of pixel value v: the value's own four bits in
// one-bit CMYK rows (colours 16), else black for the dark entries of
// `palette` and nothing for the others.
void make(int32_t colours, const uint8_t* palette, uint8_t table[256]);

// The palette of a printed page: 2 colours, white then black; or 8, where
// index bit value 4 takes the red away (cyan ink), 2 the green (magenta)
// and 1 the blue (yellow), so that 7 is black.
void make_page_palette(int32_t colours, uint8_t* palette);

}  // namespace ink_table
