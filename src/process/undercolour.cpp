#include "undercolour.h"

#include "pending.h"

uint8_t* undercolourTables = nullptr;
int32_t cmyMatrixOn = 0;

int load_undercolour_removal(int, const char*, DitherState*) {
  return set_error("Undercolour removal not available yet\n");
}
void free_undercolour_removal() {}
void rgb_to_cmyk_line(const uint8_t*, uint8_t*, int) {
  set_error("Undercolour removal not available yet\n");
}
