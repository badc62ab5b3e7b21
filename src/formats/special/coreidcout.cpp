// Core IDC writer: one grey band for a grey palette, else three bands of
// red, green and blue; each row's lines are put in their bands, and the
// trailer follows the last band at close.
#include <memory>
#include <vector>

#include "band_raster.h"
#include "coreidc.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Spreads rows that arrive from the top over a band-sequential file by seeking. Opening records
// the size and band choice in a state that `writer` adopts only once every step has succeeded.
// Each write call then moves the state's line counter on, and closing takes the state out and
// finishes the file.
constexpr int kFormat = 66;  // Core IDC

struct CoreIdcWriteState {
  OwnedStream stream;
  BandOutput output;
  int32_t width = 0, height = 0;
  int32_t line = 0;  // the next row to write
  std::vector<uint8_t> samples;
};

ModuleState<CoreIdcWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

int64_t line_offset(const CoreIdcWriteState& w, int64_t y, int32_t band) {
  return int64_t{w.width} * (y + int64_t{w.height} * band);
}

bool write_row(CoreIdcWriteState& w, const uint8_t* row) {
  for (int32_t band = 0; band < w.output.bands; ++band) {
    if (fseeko(w.stream, line_offset(w, w.line, band), SEEK_SET) != 0) return false;
    band_line(w.output, row, w.width, band, w.samples.data());
    if (std::fwrite(w.samples.data(), 1, w.samples.size(), w.stream) != w.samples.size()) return false;
  }
  return !std::ferror(w.stream);
}

// The fields add up to 4 + 4 + 2 + 2 + 12 + 8 = 32 bytes, the size the reader steps back from the
// end.
void write_trailer(const CoreIdcWriteState& w) {
  write_u32_be(w.width, w.stream);
  write_u32_be(w.height, w.stream);
  write_u16_be(w.output.bands, w.stream);
  write_u16_be(8, w.stream);
  for (int i = 0; i < 3; ++i) write_u32_be(0, w.stream);
  std::fwrite(kCoreIdcMagic, 1, 8, w.stream);
}

}  // namespace

int coreidc_open_write(const OpenWriteArgs& args) {
  // Finishes an image still open, trailer included, before its state is replaced.
  coreidc_close_write();
  if (args.width < 1 || args.height < 1 || args.colours > 256) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<CoreIdcWriteState>();
  CoreIdcWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.samples.resize(static_cast<size_t>(w.width));
  w.stream = OwnedStream(open_output_stream(args.name, "wb", nullptr));
  if (w.stream == nullptr) return fail_write();
  // Each row goes into every band: the writer seeks in its output.
  if (!require_file_output(w.stream, kFormat)) return 0;
  choose_band_output(args, w.output);
  writer.adopt(std::move(state));
  return 1;
}

int coreidc_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  CoreIdcWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.line} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The stride counts pixels, so 100 means 300 bytes between RGB rows.
  const int64_t rowBytes = int64_t{stride} * (w.output.bands == 1 ? 1 : 3);
  for (int32_t k = 0; k < count; ++k, ++w.line) {
    if (!write_row(w, rows + k * rowBytes)) return fail_write();
  }
  return 1;
}

int coreidc_close_write() {
  const std::unique_ptr<CoreIdcWriteState> state = writer.take();
  if (!state) return 1;
  CoreIdcWriteState& w = *state;
  // Band `bands` is one past the last, so this offset is width * height * bands, whatever number
  // of rows came.
  if (fseeko(w.stream, line_offset(w, 0, w.output.bands), SEEK_SET) != 0) return fail_write();
  write_trailer(w);
  return w.stream.close_output(kFormat);
}
