// CMYK rows back to RGB, for inputs that deliver CMYK when the output is not
// CMYK.  RGB to CMYK with undercolour removal is in undercolour.h.
#pragma once

#include <cstdint>

// `count` CMYK pixels (cyan, magenta, yellow, black; 255 full ink) to RGB:
// each component is 255 - (ink + black), 0 when that sum passes 255.  The
// two buffers may be the same.
void cmyk_to_rgb_line(const uint8_t* cmyk, uint8_t* rgb, int32_t count);
