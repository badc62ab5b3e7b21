#include "inverse_palette.h"

#include "pending.h"

uint8_t* backwardTable = nullptr;
const char* const kInverseTableCacheName = "backward.tmp";

int fill_inverse_palette(int) { return set_error("Inverse palette not available yet\n"); }
int build_uniform_inverse_palette(int, int, int, int) {
  return set_error("Inverse palette not available yet\n");
}
int build_inverse_palette(int, const uint8_t*, const int32_t*, int, int, int, int, int, int) {
  return set_error("Inverse palette not available yet\n");
}
void free_inverse_palette() {}
