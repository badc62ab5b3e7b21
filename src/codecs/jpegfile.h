// The JPEG file module (format 2): the module table entry and what its
// reading and writing halves share.
#pragma once

#include "format_module.h"
#include "jpeg.h"

constexpr int kJpegFormat = 2;

// The output-type setter of the module: the encoder options from the
// driver's -j settings (quality, coder, scan count).
int jpeg_set_output_type(int32_t type, int32_t* extra);

extern const FormatModule jpegModule;
