// The forward transform and quantisation two blocks at a time on 256-bit
// lanes.  This unit alone is built for AVX2; it runs only where the
// processor has it (jpeg_transform.cpp chooses).
#include "jpeg.h"
#include "jpeg_lanes.h"

#if KORVOS2_JPEG_VECTORS && defined(__AVX2__)

int32_t jpeg_forward_dct_pairs(int16_t* samples, int32_t stride, int32_t blocks,
                               const JpegReciprocals* reciprocals) {
  int32_t b = 0;
  for (; b + 2 <= blocks; b += 2)
    forward_quantise_lanes<Lanes256>(samples + int64_t(b) * 8, stride, reciprocals->half,
                                     reciprocals->high, reciprocals->low);
  return b;
}

#else

int32_t jpeg_forward_dct_pairs(int16_t*, int32_t, int32_t, const JpegReciprocals*) { return 0; }

#endif
