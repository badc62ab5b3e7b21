#include "dither.h"

#include "pending.h"

int32_t ditherLineNumber = 0;
int32_t ditherSerpentineOn = 0;
uint32_t inkSpreadState = 0xBB40E64Du;

DitherState* create_dither(int, int, int, int, int, int, const int32_t*, int) {
  set_error("Dithering not available yet\n");
  return nullptr;
}
void destroy_dither(DitherState* state) { delete state; }
void dither_line_to_palette(int, const uint8_t*, uint8_t*, DitherState*) {}
void dither_line_per_channel(int, const uint8_t*, uint8_t*, DitherState*) {}
void spread_cmyk_ink(uint8_t*, int) {}
int random_in_range(int a, int) { return a; }
