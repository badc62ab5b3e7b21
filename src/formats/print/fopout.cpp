// Freedom of Press writer: plane 0 goes to the data file as the rows
// arrive, planes 1 to 3 to temporary parts that follow it at the close;
// the info file beside it is an output of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fop.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace fop;

namespace {

struct FopWriterState {
  OwnedStream output;  // plane 0, then the others
  OwnedStream info;
  TempPart parts[kMostPlanes];  // planes 1 to 3
  int32_t planeCount = 1;
  int32_t rowBytes = 0;
  uint8_t inversion = 0;  // 255 when index 0 is black: black is written as 1
  std::vector<uint8_t> row;
};

ModuleState<FopWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

FILE* plane_stream(const FopWriterState& w, int32_t plane) {
  return plane == 0 ? w.output.get() : w.parts[plane].stream;
}

// The resolution the info file states: 100 when none is known; an aspect
// ratio only as 100 across and the matching value down.
void info_resolution(int32_t xres, int32_t yres, double& x, double& y) {
  if (xres == 0) {
    x = y = kDefaultDpi;
  } else if (xres < 0) {
    y = int64_t{yres} * kDefaultDpi / xres;
    x = kDefaultDpi;
  } else {
    x = xres;
    y = yres;
  }
}

void write_info(const FopWriterState& w, const OpenWriteArgs& args, int32_t height) {
  FILE* out = w.info.get();
  double x = 0, y = 0;
  info_resolution(args.xres, args.yres, x, y);
  std::fprintf(out, "%s %s for device %s\n", kInfoMagic, args.name,
               w.planeCount == 1 ? kBilevelDevice : kColourDevice);
  std::fprintf(out, "%10.6f : X resolution\n", x);
  std::fprintf(out, "%10.6f : Y resolution\n", y);
  std::fprintf(out, "1 : bits per color\n%d : colors per pixel\n", w.planeCount);
  std::fprintf(out, "%04d : bytes per scan line\n", w.rowBytes);
  std::fprintf(out, "00001 : First scanline\n");
  std::fprintf(out, "%05d : Last scanline\n", height);
}

// Bit `plane` of each pixel, first pixel in the most significant bit.  The
// bits past the last pixel stay white.
void pack_plane_row(FopWriterState& w, const uint8_t* pixels, int32_t width, int32_t plane) {
  std::fill(w.row.begin(), w.row.end(), 0);
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t bit = (((pixels[x] >> plane) & 1) ^ (w.inversion & 1));
    if (bit) w.row[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

}  // namespace

int fop_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<FopWriterState>();
  FopWriterState& w = *state;
  if (args.colours == 2) {
    w.planeCount = 1;
    w.inversion = args.palette != nullptr && args.palette[0] == 0 ? 255 : 0;
  } else {
    w.planeCount = kMostPlanes;
  }
  w.rowBytes = (args.width + 7) / 8;
  try {
    w.row.assign(size_t(w.rowBytes), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  const std::string infoName = info_name(args.name);
  if (infoName.empty()) return set_error_msg(MsgFileNameTooLong);
  // Named like its own info file, the data file would be overwritten by it.
  if (infoName == args.name) {
    return set_error_fmt_str("%s cannot hold Freedom of Press data: that is the name of its info file.\n",
                             args.name);
  }
  if (!w.output.open_output(args.name, "wb", true)) return write_error();
  for (int32_t k = 1; k < w.planeCount; ++k) {
    if (!make_temp_part(w.parts[k], kFormat, false)) return 0;
  }
  w.info = OwnedStream(open_companion_output(infoName, kFormat));
  if (!w.info) return 0;
  write_info(w, args, args.height);
  if (std::ferror(w.info)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int fop_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  FopWriterState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  const int32_t pixels = std::min(width, w->rowBytes * 8);
  for (int32_t k = 0; k < w->planeCount; ++k) {
    FILE* out = plane_stream(*w, k);
    for (int32_t y = 0; y < count; ++y) {
      pack_plane_row(*w, rows + int64_t{y} * stride, pixels, k);
      std::fwrite(w->row.data(), 1, w->row.size(), out);
    }
    if (std::ferror(out)) return write_error();
  }
  return 1;
}

int fop_close_write() {
  std::unique_ptr<FopWriterState> state = writer.take();
  if (!state || pendingState != 0) return state ? 0 : 1;
  FopWriterState& w = *state;
  bool joined = true;
  for (int32_t k = 1; k < w.planeCount && joined; ++k) joined = join_temp_part(w.parts[k], w.output.get(), kFormat);
  const int data = w.output.close_output(kFormat, joined);
  const int info = w.info.close_output(kFormat, data != 0);
  return data && info;
}
