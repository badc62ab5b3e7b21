#include "module_io.h"

#include <cstring>

#include "image_description.h"
#include "module_settings.h"
#include "pending.h"

void describe_input(OpenReadArgs& args, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette) {
  if (args.palette != nullptr && palette != nullptr) std::memcpy(args.palette, palette, 768);
  if (args.width != nullptr) *args.width = width;
  if (args.height != nullptr) *args.height = height;
  if (args.colours != nullptr) *args.colours = colours;
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
}

int close_output_file(FILE* stream, int format) {
  if (stream == nullptr) return 1;
  const bool failed = std::ferror(stream) != 0;
  return std::fclose(stream) != 0 || failed ? set_io_error(format, IoWriteError) : 1;
}

ProgressDots::ProgressDots(int64_t perDot)
    : perDot_(perDot), shown_(perDot > 0 && !quiet && outputFormat != FormatNone) {}

void ProgressDots::at(int64_t unitsDone) const {
  if (!shown_ || unitsDone <= 0 || unitsDone % perDot_ != 0) return;
  std::fputc('.', stderr);
  std::fflush(stderr);
}
