// The encoder's forward transform and quantisation of one block in a
// single pass: forward_dct then jpeg_quantize_fast, without the
// coefficients leaving the registers in between.
#pragma once

#include <cstdint>

void jpeg_forward_dct_quantize(int16_t* block, const int16_t* quantisers,
                               const uint32_t* reciprocals);
