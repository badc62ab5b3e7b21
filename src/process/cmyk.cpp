// CMYK to RGB.
#include "cmyk.h"

namespace {

uint8_t component(int ink, int black) {
  int sum = ink + black;
  return static_cast<uint8_t>(sum <= 255 ? 255 - sum : 0);
}

}  // namespace

// Forward in place is safe: pixel i's three output bytes lie at or before
// its four input bytes.
void cmyk_to_rgb_line(const uint8_t* cmyk, uint8_t* rgb, int32_t count) {
  for (int32_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
    uint8_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    rgb[0] = component(c, k);
    rgb[1] = component(m, k);
    rgb[2] = component(y, k);
  }
}
