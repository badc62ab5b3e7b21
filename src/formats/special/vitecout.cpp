// VITec writer: the file header and the image block, then one grey plane,
// or three planes of red, green and blue whose rows are each put in place
// in their plane, so that the planes grow side by side.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "vitec.h"

namespace {

constexpr int kFormat = 64;  // VITec
constexpr int kHeaderBytes = 48;
constexpr int64_t kDataStart = kHeaderBytes + kVitecBlockLength;

struct VitecWriteState {
  OwnedStream stream;
  BandOutput output;  // one grey plane, or three
  int32_t width = 0, height = 0;
  int64_t rowBytes = 0;
  int32_t row = 0;
  std::vector<uint8_t> line;  // one plane row, padded with zeros
};

ModuleState<VitecWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

bool write_front(const VitecWriteState& w) {
  uint8_t front[kDataStart] = {};
  store_be32(front, kVitecMagic);
  store_be32(front + 4, kVitecHeaderLength);
  uint8_t* block = front + kHeaderBytes;
  const bool grey = w.output.bands == 1;
  store_be32(block, kVitecBlockLength);
  store_be32(block + VitecNextBlock, static_cast<uint32_t>(w.rowBytes * w.height * w.output.bands));
  store_be32(block + VitecBlockType, kVitecImageBlock);
  store_be32(block + VitecWidth, static_cast<uint32_t>(w.width));
  store_be32(block + VitecHeight, static_cast<uint32_t>(w.height));
  store_be32(block + VitecGreyFlag, grey ? 1 : 0);
  store_be32(block + VitecPlanes, static_cast<uint32_t>(w.output.bands));
  return std::fwrite(front, 1, sizeof front, w.stream) == sizeof front;
}

bool write_row(VitecWriteState& w, const uint8_t* row) {
  for (int32_t plane = 0; plane < w.output.bands; ++plane) {
    const int64_t at = kDataStart + w.rowBytes * (w.row + int64_t{plane} * w.height);
    band_line(w.output, row, w.width, plane, w.line.data());
    if (fseeko(w.stream, at, SEEK_SET) != 0 || std::fwrite(w.line.data(), 1, w.line.size(), w.stream) != w.line.size()) {
      return false;
    }
  }
  return !std::ferror(w.stream);
}

}  // namespace

int vitec_open_write(const OpenWriteArgs& args) {
  vitec_close_write();
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<VitecWriteState>();
  VitecWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.rowBytes = vitec_row_bytes(w.width);
  w.line.assign(static_cast<size_t>(w.rowBytes), 0);
  if (!w.stream.open_output(args.name, "wb", true)) return fail_write();
  // Each plane row is put in its place: the writer seeks in its output.
  if (!require_file_output(w.stream, kFormat)) return 0;
  choose_band_output(args, w.output);
  if (!write_front(w)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int vitec_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  VitecWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.row} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t rowBytes = int64_t{stride} * (w.output.bands == 1 ? 1 : 3);
  for (int32_t k = 0; k < count; ++k, ++w.row) {
    if (!write_row(w, rows + k * rowBytes)) return fail_write();
  }
  return 1;
}

int vitec_close_write() {
  const std::unique_ptr<VitecWriteState> state = writer.take();
  if (!state) return 1;
  return state->stream.close_output(kFormat);
}
