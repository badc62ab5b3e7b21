// Small steps that every format module takes alike: handing a header's
// image description to the caller of open_read, closing an output file with
// its write errors noticed, and the progress dots of a long step.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

// Fills the out-parameters of `args` that are not null: the size, the
// colours code, the 768-byte palette (when `palette` is not null) and, as
// not stated, resolution and gamma.
void describe_input(OpenReadArgs& args, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette);

// Closes `stream` (null: nothing to do).  A stream error before or during
// the close records a write error of `format`; returns 1 or 0.
int close_output_file(FILE* stream, int format);

// The dots a module prints on standard error through a long step of its own
// (a spool replayed, an image de-interlaced, a second coding pass), while a
// conversion runs and unless quiet: one each time the units done reach a
// multiple of `perDot` (none when perDot is below 1).
class ProgressDots {
 public:
  explicit ProgressDots(int64_t perDot);
  bool shown() const { return shown_; }
  // `unitsDone` units are done; a dot when that is a multiple of perDot.
  void at(int64_t unitsDone) const;

 private:
  int64_t perDot_;
  bool shown_;
};
