// The one palette that writers of one-bit images recognise: two entries,
// pure white and pure black, in either order.
#pragma once

#include <cstdint>

enum class BlackWhiteOrder { Neither, WhiteFirst, BlackFirst };

// Which way round `palette` holds white and black; Neither unless it has
// exactly those two entries.
inline BlackWhiteOrder black_white_order(int32_t colours, const uint8_t* palette) {
  if (colours != 2 || palette == nullptr) return BlackWhiteOrder::Neither;
  auto is_grey = [palette](int index, uint8_t level) {
    const uint8_t* e = palette + 3 * index;
    return e[0] == level && e[1] == level && e[2] == level;
  };
  if (is_grey(0, 255) && is_grey(1, 0)) return BlackWhiteOrder::WhiteFirst;
  if (is_grey(0, 0) && is_grey(1, 255)) return BlackWhiteOrder::BlackFirst;
  return BlackWhiteOrder::Neither;
}
