#include "convolver.h"

#include "pending.h"
#include "temp_files.h"

#include <cstdio>

int convolver_letter_supported(char letter) {
  return letter == 0 || letter == 'a' || letter == 'b' || letter == 'c' || letter == 'f';
}

Convolver* create_convolver(int, double, double, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const float*, const float*) {
  set_error("Convolution not available yet\n");
  return nullptr;
}

Convolver* load_convolution_file(int32_t, int32_t, int32_t, const char*) {
  set_error("Convolution not available yet\n");
  return nullptr;
}

Convolver* read_convolution_file(int32_t rowWidth, int32_t imageHeight, int32_t channels,
                                 const char* fileName) {
  return load_convolution_file(rowWidth, imageHeight, channels, fileName);
}

int convolve_row(const uint8_t*, uint8_t*, Convolver*) { return 0; }

void destroy_convolver(Convolver* convolver) { delete convolver; }
