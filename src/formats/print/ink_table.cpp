/*
 * Stateless helpers that fill caller-owned buffers: a lookup table from pixel values to ink bits,
 * and a palette for printed pages.
 */
#include "ink_table.h"

#include <cstring>

#include "module_io.h"

namespace ink_table {

bool entry_is_dark(const uint8_t* entry) {
  uint8_t grey = 0;
  grey_of_palette(entry, 1, &grey);
  return grey < 128;
}

void make(int32_t colours, const uint8_t* palette, uint8_t table[256]) {
  for (int v = 0; v < 256; ++v) {
    if (colours == kInkColours || palette == nullptr) {
      table[v] = static_cast<uint8_t>(v & 15);
    } else {
      // All 256 entries are read, so a two-colour palette must still span 768 bytes.
      table[v] = entry_is_dark(palette + 3 * v) ? kBlack : 0;
    }
  }
}

void make_page_palette(int32_t colours, uint8_t* palette) {
  std::memset(palette, 0, 768);
  for (int i = 0; i < colours; ++i) {
    uint8_t* entry = palette + 3 * i;
    if (colours == 2) {
      entry[0] = entry[1] = entry[2] = i == 0 ? 255 : 0;
    } else {
      // Index 5 (4 + 1) clears red and blue, giving green.
      entry[0] = (i & 4) ? 0 : 255;
      entry[1] = (i & 2) ? 0 : 255;
      entry[2] = (i & 1) ? 0 : 255;
    }
  }
}

}  // namespace ink_table
