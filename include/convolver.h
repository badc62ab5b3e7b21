// Row convolution: a kernel applied to the image rows as they stream
// through, after scaling.  A ring of as many rows as the kernel is high is
// kept, and each output row comes out once the rows below it have arrived,
// so output lags input by half the kernel height.  Edge rows and pixels are
// repeated outwards.
#pragma once

#include <cstdint>
#include <vector>

// Convolution kinds: the letter of -y minus 96 for the built-in kernels; the
// descriptor file (-yf) makes kind 6 or 7.
enum ConvolverKind : int {
  ConvolveSharpen = 1,    // -y, -ya
  ConvolveSmooth = 2,     // -yb
  ConvolveEdges = 3,      // -yc
  ConvolveFile = 6,       // -yf: read from the descriptor file
  ConvolveSeparable = 6,  // "linear-separable" from a file
  ConvolveLinear = 7,     // "linear" from a file
};

// Kernel sides accepted from a descriptor file.
constexpr int32_t kConvolverMaxSide = 63;

// 1 when the -y letter (0 for none) selects a convolver: none, a, b, c, f.
int convolver_letter_supported(char letter);

struct Convolver {
  int32_t direct = 1;
  int32_t separable = 0;
  std::vector<int16_t> kernel;          // row-major, top row first
  std::vector<int16_t> verticalKernel;  // separable only
  int32_t kernelWidth = 0, kernelHeight = 0;
  int32_t rowWidth = 0, channels = 0, imageHeight = 0;
  int32_t shift = 0;
  std::vector<uint8_t> ring;  // kernelHeight rows of rowWidth * channels
  int32_t rowsReceived = 0, writeIndex = 0;
  int32_t position = 0;
  int32_t bias = 0, bias2 = 0;
  std::vector<int64_t> work;  // scratch sums of one row
};

// kind 1, 2, 3: built-in 3 x 3 kernels (the other size arguments are not
// used); 6: separable, kernelWidth numbers in `kernel` and kernelHeight in
// `verticalKernel`; 7: kernelWidth x kernelHeight numbers in `kernel`.
// File kernels are 8.8 fixed point; an offset u adds 256 u to every result.
// Returns null with the failure in the pending message.
Convolver* create_convolver(int kind, double offset, double secondOffset, int32_t rowWidth,
                            int32_t imageHeight, int32_t channels, int32_t kernelWidth,
                            int32_t kernelHeight, const float* kernel,
                            const float* verticalKernel);

// Reads a convolution descriptor file and makes its convolver.  Returns null
// with MsgBadConvolutionFile (or an out-of-memory condition) pending on any fault.
Convolver* load_convolution_file(int32_t rowWidth, int32_t imageHeight, int32_t channels,
                                 const char* fileName);
// As load_convolution_file, but a fault is printed and ends the run.
Convolver* read_convolution_file(int32_t rowWidth, int32_t imageHeight, int32_t channels,
                                 const char* fileName);

// Offers one input row; 1 when an output row was written, 0 while the ring
// is still filling.  After the image height in input rows, keep calling
// (with any row) until the image height in output rows has come out.
int convolve_row(const uint8_t* input, uint8_t* output, Convolver* convolver);

// Accepts null.
void destroy_convolver(Convolver* convolver);
