// Core IDC reader: one band as grey or three as red, green and blue, chosen
// by -Z, each line sought in its band.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "coreidc.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 66;  // Core IDC

struct CoreIdcReadState {
  OwnedStream stream;
  BandSelection selection;
  int32_t width = 0, height = 0;
  int32_t line = 0;  // the next line to deliver
  std::vector<uint8_t> samples;  // one line of one band
};

ModuleState<CoreIdcReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// Where line `y` of band `band` (from 1) starts.
int64_t line_offset(const CoreIdcReadState& r, int64_t y, int32_t band) {
  return int64_t{r.width} * (y + int64_t{r.height} * (band - 1));
}

bool read_band_lines(CoreIdcReadState& r, int32_t k, uint8_t* rows, int32_t width, int32_t count,
                     int32_t stride) {
  if (fseeko(r.stream, line_offset(r, r.line, r.selection.bands[k]), SEEK_SET) != 0) return false;
  const int64_t rowBytes = int64_t{stride} * r.selection.count;
  for (int32_t y = 0; y < count; ++y) {
    if (!read_exactly(r.stream, r.samples.data(), r.samples.size())) return false;
    place_band_samples(r.samples.data(), width, r.selection, k, rows + y * rowBytes);
  }
  return true;
}

}  // namespace

int coreidc_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb") || fseeko(in, -8, SEEK_END) != 0) return 0;
  char tail[5];
  return read_exactly(in, tail, sizeof tail) && std::memcmp(tail, kCoreIdcMagic, 5) == 0;
}

int coreidc_open_read(OpenReadArgs& args) {
  coreidc_close_read(1);
  auto state = std::make_unique<CoreIdcReadState>();
  CoreIdcReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return fail_read();
  const int64_t size = stream_bytes_left(r.stream);  // from the start: the file's size
  if (size < kCoreIdcTrailerBytes || fseeko(r.stream, size - kCoreIdcTrailerBytes, SEEK_SET) != 0) {
    return fail_read();
  }
  const int64_t width = read_u32_be(r.stream);
  const int64_t height = read_u32_be(r.stream);
  const int32_t bands = read_u16_be(r.stream);
  read_u16_be(r.stream);  // 8, the bits of a sample
  if (std::ferror(r.stream) || std::feof(r.stream)) return fail_read();
  // The bands must lie in the bytes before the trailer.
  if (!band_raster_sides_fit(width, height) || bands < 1 ||
      width * height * bands > size - kCoreIdcTrailerBytes) {
    return fail_read();
  }
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  if (!select_bands(r.selection, args.sel1, args.sel2, args.sel3, bands, kFormat)) return 0;
  r.samples.resize(static_cast<size_t>(r.width));
  describe_band_selection(args, r.width, r.height, r.selection);
  reader.adopt(std::move(state));
  return 1;
}

int coreidc_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  CoreIdcReadState& r = *reader;
  if (count < 0 || int64_t{r.line} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  for (int32_t k = 0; k < r.selection.count; ++k) {
    if (!read_band_lines(r, k, rows, delivered, count, stride)) return fail_read();
  }
  r.line += count;
  return 1;
}

void coreidc_close_read(int) { reader.close(); }

const FormatModule coreidcModule = {
    coreidc_identify,  coreidc_open_read,  coreidc_read_rows,  coreidc_close_read, nullptr,
    coreidc_open_write, coreidc_write_rows, coreidc_close_write, 0,
};
