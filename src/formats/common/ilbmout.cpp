// ILBM writer: ByteRun1 bit planes, as many as the palette needs, or 24
// planes of red, green and blue.
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ilbm.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = kIlbmFormat;
constexpr int kTrueColourPlanes = 24;
constexpr int kMaxAspect = 255;  // the aspect fields are bytes

struct IlbmWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t planes = 0;
  bool trueColour = false;
  int32_t rowBytes = 0;  // of one plane row
  int32_t rowsWritten = 0;
  std::vector<uint8_t> planeRow;
  std::vector<uint8_t> packed;
  int64_t formLength = 0;  // so far, without the body
  int64_t bodyLength = 0;
  off_t bodyLengthAt = 0;
};

ModuleState<IlbmWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

int32_t planes_for(int32_t colours) {
  if (colours <= 0) return kTrueColourPlanes;
  int32_t planes = 1;
  while (((colours - 1) >> planes) != 0) ++planes;
  return planes;
}

void write_id(uint32_t id, FILE* out) { write_u32_be(static_cast<int>(id), out); }

// The aspect bytes: the pixel's width and height from the resolution.  A
// pair that does not reduce to bytes is scaled down to fit.
void aspect_bytes(int32_t xres, int32_t yres, int& xAspect, int& yAspect) {
  const int64_t x = std::abs(int64_t{xres}), y = std::abs(int64_t{yres});
  if (x == 0 || y == 0) {
    xAspect = yAspect = 1;
    return;
  }
  const int32_t u = ilbm_aspect_ratio(static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)),
                                      static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX)));
  int64_t xa = y / u, ya = x / u;
  const int64_t larger = std::max(xa, ya);
  if (larger > kMaxAspect) {
    xa = std::max<int64_t>(1, (xa * kMaxAspect + larger / 2) / larger);
    ya = std::max<int64_t>(1, (ya * kMaxAspect + larger / 2) / larger);
  }
  xAspect = static_cast<int>(xa);
  yAspect = static_cast<int>(ya);
}

void write_bmhd(const IlbmWriteState& w, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  write_id(kIffBmhd, out);
  write_u32_be(kIlbmBmhdSize, out);
  write_u16_be(w.width, out);
  write_u16_be(w.height, out);
  write_u16_be(0, out);
  write_u16_be(0, out);
  std::putc(w.planes, out);
  std::putc(0, out);  // no mask
  std::putc(kIlbmByteRun1, out);
  std::putc(0, out);
  write_u16_be(args.colours == 0 ? 0 : (1 << w.planes) - 1, out);  // transparent colour
  int xAspect = 1, yAspect = 1;
  aspect_bytes(args.xres, args.yres, xAspect, yAspect);
  std::putc(xAspect, out);
  std::putc(yAspect, out);
  write_u16_be(w.width, out);  // page size
  write_u16_be(w.height, out);
}

// Returns the bytes of the chunk with its header and pad.  As with every
// chunk, the pad after odd data is not part of its length.
int64_t write_cmap(FILE* out, int32_t colours, const uint8_t* palette) {
  const int32_t length = 3 * colours;
  write_id(kIffCmap, out);
  write_u32_be(length, out);
  std::fwrite(palette, 1, static_cast<size_t>(length), out);
  if (colours & 1) std::putc(0, out);
  return kIlbmChunkHeaderSize + length + (colours & 1);
}

// Plane j of a row: bit j of each index, or bit j & 7 of component j >> 3.
void fill_plane_row(IlbmWriteState& w, const uint8_t* pixels, int32_t j) {
  std::fill(w.planeRow.begin(), w.planeRow.end(), 0);
  const uint8_t* source = w.trueColour ? pixels + (j >> 3) : pixels;
  const int32_t step = w.trueColour ? 3 : 1;
  const int bit = w.trueColour ? (j & 7) : j;
  for (int32_t x = 0; x < w.width; ++x) {
    if ((source[static_cast<size_t>(x) * step] >> bit) & 1) {
      w.planeRow[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

bool write_row(IlbmWriteState& w, const uint8_t* pixels) {
  for (int32_t j = 0; j < w.planes; ++j) {
    fill_plane_row(w, pixels, j);
    const int n = packbits_encode(w.planeRow.data(), w.packed.data(), w.rowBytes, 1);
    if (std::fwrite(w.packed.data(), 1, static_cast<size_t>(n), w.stream) != static_cast<size_t>(n)) return false;
    w.bodyLength += n;
  }
  return true;
}

}  // namespace

int ilbm_open_write(const OpenWriteArgs& args) {
  ilbm_close_write();
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kIlbmMaxSide || args.height > kIlbmMaxSide) {
    return set_error_fmt("IFF/ILBM images are at most %d pixels wide and high.\n", kIlbmMaxSide);
  }
  auto state = std::make_unique<IlbmWriteState>();
  IlbmWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.planes = planes_for(args.colours);
  w.trueColour = args.colours <= 0;
  w.rowBytes = ilbm_plane_row_bytes(w.width);
  w.planeRow.resize(static_cast<size_t>(w.rowBytes));
  w.packed.resize(static_cast<size_t>(packbits_worst_case(w.rowBytes)));
  if (!w.stream.open_output(args.name, "wb")) return fail_write();

  write_id(kIffForm, w.stream);
  write_u32_be(0, w.stream);  // patched at close
  write_id(kIffIlbm, w.stream);
  write_bmhd(w, args);
  w.formLength = 4 + kIlbmChunkHeaderSize + kIlbmBmhdSize;
  if (!w.trueColour) w.formLength += write_cmap(w.stream, args.colours, args.palette);
  write_id(kIffBody, w.stream);
  w.bodyLengthAt = ftello(w.stream);
  write_u32_be(0, w.stream);  // patched at close
  w.formLength += kIlbmChunkHeaderSize;
  if (std::ferror(w.stream)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int ilbm_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  IlbmWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t rowStep = int64_t{stride} * (w.trueColour ? 3 : 1);
  for (int32_t k = 0; k < count; ++k) {
    if (!write_row(w, rows + k * rowStep)) return fail_write();
  }
  w.rowsWritten += count;
  return 1;
}

int ilbm_close_write() {
  const std::unique_ptr<IlbmWriteState> state = writer.take();
  if (!state) return 1;
  IlbmWriteState& w = *state;
  // The pad byte after an odd body belongs to the form, not to the chunk.
  const int64_t pad = w.bodyLength & 1;
  if (pad && std::putc(0, w.stream) == EOF) return fail_write();
  bool written = fseeko(w.stream, w.bodyLengthAt, SEEK_SET) == 0;
  write_u32_be(static_cast<int>(w.bodyLength), w.stream);
  written = written && fseeko(w.stream, 4, SEEK_SET) == 0;
  write_u32_be(static_cast<int>(w.formLength + w.bodyLength + pad), w.stream);
  return w.stream.close_output(kFormat, written);
}
