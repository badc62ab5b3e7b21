// Erdas LAN writer: 8-bit samples, one grey band for a grey palette, else
// three band lines a row (red, green, blue); output type 0 with the
// 128-byte "HEAD74" header, 10 the rows alone.
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "erdas.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

// Keeps at most one output image open, in the file-wide writer. Opening builds the state in a
// local pointer and hands it over once the header is out, so a failed open leaves no writer
// behind. Rows are then appended in the order they arrive, and closing takes the state back out.
constexpr int kFormat = 19;  // Erdas LAN/GIS/IMG

struct ErdasWriteState {
  OwnedStream stream;
  BandOutput output;
  int32_t width = 0, height = 0;
  int32_t line = 0;
  std::vector<uint8_t> samples;
};

ModuleState<ErdasWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// Fields not stored here stay zero from the initialiser. A short write gives false, which the open
// reports as a write error.
bool write_header(const ErdasWriteState& w) {
  uint8_t header[kErdasHeaderBytes] = {};
  std::memcpy(header, "HEAD74", 6);
  store_le16(header + 6, ErdasPack8);
  store_le16(header + 8, uint32_t(w.output.bands));
  store_le32(header + 16, uint32_t(w.width));
  store_le32(header + 20, uint32_t(w.height));
  return std::fwrite(header, 1, sizeof header, w.stream) == sizeof header;
}

}  // namespace

int erdas_open_write(const OpenWriteArgs& args) {
  erdas_close_write();
  // Checked before the stream is opened, so a refused type creates no file.
  if (erdasOutputType != ErdasWithHeader && erdasOutputType != ErdasRowsOnly) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (args.width < 1 || args.height < 1 || args.colours > 256) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<ErdasWriteState>();
  ErdasWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.samples.resize(size_t(w.width));
  choose_band_output(args, w.output);
  w.stream = OwnedStream(open_output_stream(args.name, "wb", nullptr));
  if (w.stream == nullptr) return fail_write();
  if (erdasOutputType == ErdasWithHeader && !write_header(w)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int erdas_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  ErdasWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.line} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (!write_band_lines(w.output, rows, w.width, count, stride, w.samples, w.stream)) return fail_write();
  w.line += count;
  return 1;
}

// Gives 1 when nothing is open, so erdas_open_write can call it first unconditionally.
int erdas_close_write() {
  const std::unique_ptr<ErdasWriteState> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}
