#include "prepass.h"

#include "pending.h"

SpiffMap* spiffMap = nullptr;
int32_t inputFromPrepass = 0;
char prepassFileName[80] = "";

void release_spiff_map() {
  delete spiffMap;
  spiffMap = nullptr;
}

void spiff_count_pixels(SpiffHistogram&, const uint8_t*, int64_t, int) {}

int build_spiff_map(int, uint64_t, SpiffHistogram&, const uint8_t*, int32_t, int, SpiffMap&) {
  return set_error("Contrast stretching not available yet\n");
}

void prepass_through_temp_raw() { set_error("The pre-pass is not available yet\n"); }
