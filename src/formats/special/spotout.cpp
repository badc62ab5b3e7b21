// Spot Image writer: the GIS header under the given name and, for a
// paletted image, its ".clr" palette, both as 80-character records without
// line ends; then the data file, band-interleaved by line (".bil", output
// type 0) or by pixel (".bip", output type 1).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "band_raster.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "spot.h"
#include "stream_io.h"

namespace {

// Writes the whole header and, for one band, the whole palette while opening, so between calls the
// data stream is the one file still open. Opening builds its state privately and hands it to
// `writer` as its last step, which is why the row and close functions can tell an open image from
// none by asking `writer`. Rows have no position of their own in the file: they are appended in
// the order they come, and the count in the state keeps them within the height. Closing takes the
// state out of `writer` and finishes the data file.
constexpr int kFormat = 39;  // Spot Image

struct SpotWriteState {
  OwnedStream data;
  bool bip = false;
  BandOutput output;  // one band of palette indices, or three of red, green and blue
  int32_t width = 0, height = 0;
  int32_t row = 0;
  // For BIL this has room for one band of one row and goes to write_band_lines. For BIP only its
  // size matters: the bytes of a row to write straight from the caller's rows.
  std::vector<uint8_t> line;
};

ModuleState<SpotWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// The format pads but does not cut, and with no line ends a text over 80 characters would shift
// every record after it.
void put_text(FILE* out, const char* text) { std::fprintf(out, "%-80s", text); }
void put_number(FILE* out, const char* name, long value) { std::fprintf(out, "%-20s%-60ld", name, value); }
void put_word(FILE* out, const char* name, const char* word) { std::fprintf(out, "%-20s%-60s", name, word); }

void write_header(FILE* out, const SpotWriteState& w) {
  for (const char* text : {"!", "! GIS FORMAT HEADER FILE", "!", "! IMAGE INFORMATION BLOCK", "!"}) put_text(out, text);
  const bool grey = w.output.bands == 1;
  put_number(out, "NCOLS", w.width);
  put_number(out, "NROWS", w.height);
  put_number(out, "NBANDS", w.output.bands);
  put_number(out, "NBITS", 8);
  put_word(out, "LAYOUT", w.bip ? "BIP" : "BIL");
  put_word(out, "BYTEORDER", "I");
  put_number(out, "SKIPBYTES", 0);
  put_number(out, "BANDROWBYTES", w.width);
  put_number(out, "TOTALROWBYTES", long{w.width} * w.output.bands);
  put_number(out, "BAND_RGB", grey ? 111 : 123);
  put_text(out, "! END OF FILE");
}

void write_palette(FILE* out, const uint8_t* palette, int32_t colours) {
  put_text(out, "! Palette File for GIS Format");
  put_text(out, "!  Value     Red     Green     Blue");
  for (int32_t i = 0; i < colours && i < 256; ++i) {
    const uint8_t* e = palette + 3 * i;
    // The widths add up to one record: 7 + 3 * 9 + 46 = 80.
    std::fprintf(out, "%7d%9d%9d%9d%46s", i, e[0], e[1], e[2], "");
  }
}

// An output named like its own data or palette file would be replaced by
// that file: refused before anything is written.
int refuse_own_companion(const char* name, const char* which) {
  const std::string text = "The Spot Image output " + std::string(name) + " would be overwritten by its own " +
                           which + " file: give it another extension (such as .hdr).\n";
  return set_error(text.c_str());
}

}  // namespace

int spot_open_write(const OpenWriteArgs& args) {
  // Finishes an image still open from an earlier call, before its state is replaced.
  spot_close_write();
  if (spotOutputType < 0 || spotOutputType > 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<SpotWriteState>();
  SpotWriteState& w = *state;
  w.bip = spotOutputType == 1;
  w.width = args.width;
  w.height = args.height;
  w.output.bands = args.colours > 0 ? 1 : 3;
  // The identity map, so samples keep their values.
  for (int i = 0; i < 256; ++i) w.output.map[i] = static_cast<uint8_t>(i);
  // At width 100 with three bands this is 300 bytes for BIP and 100 for BIL.
  w.line.resize(static_cast<size_t>(w.width) * (w.bip ? w.output.bands : 1));

  const std::string dataName = companion_name(args.name, w.bip ? ".bip" : ".bil");
  if (dataName.empty()) return 0;
  std::string clrName;
  if (w.output.bands == 1 && (clrName = companion_name(args.name, ".clr")).empty()) return 0;
  // With output type 0 a name such as scene.bil is its own data file. The test must stay ahead of
  // open_output_stream, the first call that touches the disk.
  if (dataName == args.name) return refuse_own_companion(args.name, "data");
  if (clrName == args.name) return refuse_own_companion(args.name, "palette");

  FILE* header = open_output_stream(args.name, "wb", nullptr);
  if (header == nullptr) return fail_write();
  write_header(header, w);
  if (!close_output_file(header, kFormat)) return 0;
  if (w.output.bands == 1) {
    FILE* clr = open_companion_output(clrName, kFormat);
    if (clr == nullptr) return 0;
    write_palette(clr, args.palette, args.colours);
    if (!close_output_file(clr, kFormat)) return 0;
  }
  w.data = OwnedStream(open_companion_output(dataName, kFormat));
  if (w.data == nullptr) return 0;
  // Any earlier return destroys the state and leaves `writer` without one, so later row calls are
  // refused.
  writer.adopt(std::move(state));
  return 1;
}

int spot_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  SpotWriteState& w = *writer;
  // Rows wider than the image are accepted and their surplus pixels ignored. The sum is 64-bit so
  // that a huge count cannot wrap: with height 10 and 8 rows done, a count of 2 passes and 3 is
  // refused.
  if (width < w.width || count < 0 || int64_t{w.row} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (w.bip) {
    // The stride counts pixels, not bytes. With stride 104, width 100 and three bands, the source
    // moves on 312 bytes a row while 300 are written.
    const int64_t rowBytes = int64_t{stride} * w.output.bands;
    for (int32_t k = 0; k < count; ++k) {
      if (std::fwrite(rows + k * rowBytes, 1, w.line.size(), w.data) != w.line.size()) return fail_write();
    }
  } else if (!write_band_lines(w.output, rows, w.width, count, stride, w.line, w.data)) {
    return fail_write();
  }
  w.row += count;
  return 1;
}

int spot_close_write() {
  // Taking the state empties `writer`, so closing again, or with nothing open, just returns 1.
  const std::unique_ptr<SpotWriteState> state = writer.take();
  if (!state) return 1;
  return state->data.close_output(kFormat);
}
