// Small steps that every format module takes alike: handing a header's
// image description to the caller of open_read, and closing an output file
// with its write errors noticed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format.h"

// Fills the out-parameters of `args` that are not null: the size, the
// colours code, the 768-byte palette (when `palette` is not null) and, as
// not stated, resolution and gamma.
void describe_input(OpenReadArgs& args, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette);

// Closes `stream` (null: nothing to do).  A stream error before or during
// the close records a write error of `format`; returns 1 or 0.
int close_output_file(FILE* stream, int format);
