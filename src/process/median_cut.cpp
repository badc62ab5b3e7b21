#include "median_cut.h"

#include "pending.h"

uint64_t* colourHistogram = nullptr;

int heckbert_alloc_histogram() { return set_error("Median cut not available yet\n"); }
int heckbert_init_boxes(int, int) { return set_error("Median cut not available yet\n"); }
void heckbert_add_pixels(const uint8_t*, int, int, int) {}
int heckbert_select_palette(int, int, int, int, int, int) {
  return set_error("Median cut not available yet\n");
}
int heckbert_copy_palette(int32_t* countOut, uint8_t*) {
  *countOut = 0;
  return set_error("Median cut not available yet\n");
}
void heckbert_free_histogram() {}
void sort_by_key_desc(int, const uint64_t*, int32_t*) {}
