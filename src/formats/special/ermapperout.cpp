// ER Mapper writer: the header (its LastUpdated line in universal time from
// the file clock) under the given name, then the cells of one grey band or
// of red, green and blue bands, interleaved by line, in the data file.
#include <memory>
#include <string>
#include <vector>

#include "band_raster.h"
#include "ermapper.h"
#include "file_clock.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Writes the image as two files, one after the other. Opening writes and closes the whole header
// text before the data file is opened, so the state kept in writer owns the data stream alone. Row
// calls append band lines to that stream in the order they come, and closing ends it.
constexpr int kFormat = 59;  // ER Mapper Raster

struct ErMapperWriteState {
  OwnedStream data;
  BandOutput output;
  int32_t width = 0, height = 0;
  int32_t line = 0;
  std::vector<uint8_t> samples;
};

ModuleState<ErMapperWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// The order of the lines matters: ermapper_open_read searches forward for one keyword after
// another, so NrOfBands placed before NrOfLines would not be found. No HeaderOffset is written,
// which the reader takes as 0, so the cells must start at the first byte of the data file. Nothing
// is checked here; the caller goes by the result of close_output_file.
void write_header(FILE* out, int32_t width, int32_t height, int32_t bands) {
  const std::string now = calendar_text(file_clock_utc());
  std::fputs("DatasetHeader Begin\n", out);
  std::fputs("\tVersion\t\t= \"4.0\"\n", out);
  // Puts GMT between the time and the year by taking characters 0 to 18 and then 20 to 23. A text
  // laid out as "Thu Jan  1 00:00:00 1970" becomes "Thu Jan  1 00:00:00 GMT 1970". The text must
  // be at least 20 characters long, or the second pointer would lie past its end.
  std::fprintf(out, "\tLastUpdated\t= %.19s GMT %.4s\n", now.c_str(), now.c_str() + 20);
  std::fputs("\tDataSetType\t= ERStorage\n", out);
  std::fputs("\tDataType\t= Raster\n", out);
  std::fputs("\tByteOrder\t= MSBFirst\n", out);
  std::fputs("\tCoordinateSpace Begin\n", out);
  std::fputs("\t\tDatum\t\t= \"RAW\"\n", out);
  std::fputs("\t\tProjection\t= \"RAW\"\n", out);
  std::fputs("\t\tCoordinateType\t= RAW\n", out);
  std::fputs("\t\tRotation\t= 0:0:0.0\n", out);
  std::fputs("\tCoordinateSpace End\n", out);
  std::fputs("\tRasterInfo Begin\n", out);
  std::fputs("\t\tCellType\t= Unsigned8BitInteger\n", out);
  std::fprintf(out, "\t\tNrOfLines\t= %d\n", height);
  std::fprintf(out, "\t\tNrOfCellsPerLine\t= %d\n", width);
  std::fprintf(out, "\t\tNrOfBands\t= %d\n", bands);
  std::fputs("\tRasterInfo End\n", out);
  std::fputs("DatasetHeader End\n", out);
}

}  // namespace

int ermapper_open_write(const OpenWriteArgs& args) {
  ermapper_close_write();
  if (args.width < 1 || args.height < 1 || args.colours > 256) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<ErMapperWriteState>();
  ErMapperWriteState& w = *state;
  // Derived before anything is written, so a name without an extension leaves no header file
  // behind. The message is already pending then, hence the plain 0.
  const std::string dataName = ermapper_data_name(args.name);
  if (dataName.empty()) return 0;
  w.width = args.width;
  w.height = args.height;
  w.samples.resize(static_cast<size_t>(w.width));
  choose_band_output(args, w.output);

  FILE* header = open_output_stream(args.name, "wb", nullptr);
  if (header == nullptr) return fail_write();
  write_header(header, w.width, w.height, w.output.bands);
  if (!close_output_file(header, kFormat)) return 0;
  w.data = OwnedStream(open_companion_output(dataName, kFormat));
  if (w.data == nullptr) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int ermapper_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  ErMapperWriteState& w = *writer;
  // Wider rows are accepted and their excess ignored. The 64-bit sum keeps a large count from
  // wrapping past the height check.
  if (width < w.width || count < 0 || int64_t{w.line} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (!write_band_lines(w.output, rows, w.width, count, stride, w.samples, w.data)) return fail_write();
  w.line += count;
  return 1;
}

// Only the data file is left to close here. With no writer open it gives 1, as the call at the
// start of ermapper_open_write needs.
int ermapper_close_write() {
  const std::unique_ptr<ErMapperWriteState> state = writer.take();
  if (!state) return 1;
  return state->data.close_output(kFormat);
}
