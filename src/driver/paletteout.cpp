// Palette text file writer: the whole file is written at open.
#include <cstdio>

#include "module_state.h"
#include "palette.h"
#include "pending.h"

namespace {

constexpr int kFormat = FormatPalette;
int32_t outputType = 0;  // 0: three numbers an entry; 1: and a flag 0

const char* entry_form(int32_t type) { return type == 1 ? "%3d %3d %3d  0\n" : "%3d %3d %3d\n"; }

}  // namespace

// The type is kept for later calls: palette_open_write takes its line form from it. A refused type
// leaves the former one in force.
int palette_set_output_type(int32_t type, int32_t*) {
  if (type != 0 && type != 1) return set_io_error(kFormat, IoUnknownOutputType);
  outputType = type;
  return 1;
}

int palette_open_write(const OpenWriteArgs& args) {
  // Checked before the output is opened, so a refused call creates no file. The limit of 256
  // entries is also the one the palette reader accepts.
  if (args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  OwnedStream out;
  if (!out.open_output(args.name, "w")) return set_io_error(kFormat, IoWriteError);
  const char* form = entry_form(outputType);
  bool ok = std::fprintf(out, "PAL\n%d\n", args.colours) > 0;
  for (int32_t i = 0; ok && i < args.colours; ++i) {
    const uint8_t* e = args.palette + 3 * i;
    // The first failed print ends the loop, and ok carries that failure into close_output.
    ok = std::fprintf(out, form, e[0], e[1], e[2]) > 0;
  }
  return out.close_output(kFormat, ok);
}

int palette_write_rows(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  return 1;
}

int palette_close_write() { return 1; }
