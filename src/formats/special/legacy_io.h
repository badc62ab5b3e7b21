// What the small legacy PC and workstation formats share: rows stored
// uncompressed after a short header (MTV, QDV, Q0, Puzzle), identification
// by the file's size, palettes of red, green, blue bytes or 6-bit values,
// indices kept below the colour count, and the size checks of writers
// whose header fields are narrow.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format_module.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"

namespace legacy_io {

// ---- Rows one at a time ----------------------------------------------------

// Rows past the height, or narrower than the image: the caller's mistake.
bool rows_fit(int32_t rowsDone, int32_t height, int32_t width, int32_t givenWidth, int32_t count);

// read_rows of a reader whose state has a `width`: each of `count` rows,
// `stride` pixels of `pixelBytes` apart, by read_row(state, row), whose
// false is a read error of `format`.
template <typename State, typename ReadRow>
int read_each_row(const ModuleState<State>& reader, int format, uint8_t* rows, int32_t width, int32_t count,
                  int32_t stride, int32_t pixelBytes, ReadRow read_row) {
  State* r = reader.require(format, IoReadError);
  if (r == nullptr) return 0;
  if (width < r->width || count < 0) return set_io_error(format, IoInternalError);
  for (int32_t y = 0; y < count; ++y) {
    if (!read_row(*r, rows + size_t(y) * size_t(stride) * size_t(pixelBytes))) return file_read_error(format, r->stream);
  }
  return 1;
}

// write_rows of a writer whose state has `width`, `height` and
// `rowsWritten`: each row by write_row(state, row), whose false is a write
// error of `format`; rowsWritten counts the rows before the one written.
template <typename State, typename WriteRow>
int write_each_row(const ModuleState<State>& writer, int format, const uint8_t* rows, int32_t width,
                   int32_t count, int32_t stride, int32_t pixelBytes, WriteRow write_row) {
  State* w = writer.require(format, IoInternalError);
  if (w == nullptr) return 0;
  if (!rows_fit(w->rowsWritten, w->height, w->width, width, count)) return set_io_error(format, IoInternalError);
  for (int32_t y = 0; y < count; ++y, ++w->rowsWritten) {
    if (!write_row(*w, rows + size_t(y) * size_t(stride) * size_t(pixelBytes))) {
      return set_io_error(format, IoWriteError);
    }
  }
  return 1;
}

// close_write of a writer whose state holds its output as `stream`.
template <typename State>
int close_output_state(ModuleState<State>& writer, int format) {
  std::unique_ptr<State> w = writer.take();
  return w ? w->stream.close_output(format) : 1;
}

// ---- Uncompressed rows -------------------------------------------------------

// An input whose rows of `pixelBytes` bytes a pixel (1: palette index,
// 3: red, green, blue) follow each other from the stream's position on.
struct RowInput {
  OwnedStream stream;
  int32_t width = 0;
  int32_t pixelBytes = 1;
  int32_t colours = 0;          // indices at or above it are delivered as 0
  std::vector<uint8_t> stored;  // one row as stored, for a reader that rearranges it
};

// The last step of such an open_read: describes the input (colours below 1
// for RGB rows) and makes `state` the open one.
int start_plain_input(ModuleState<RowInput>& reader, std::unique_ptr<RowInput> state, OpenReadArgs& args,
                      int32_t width, int32_t height, int32_t colours, const uint8_t* palette);
// Reads `count` rows of the open input as they are stored.
int read_plain_rows(const ModuleState<RowInput>& reader, int format, uint8_t* rows, int32_t width,
                    int32_t count, int32_t stride);

// An output of such rows.
struct RowOutput {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t pixelBytes = 1;
  int32_t rowsWritten = 0;
  std::vector<uint8_t> stored;  // one row as stored, for a writer that rearranges it
};

// Creates the output `args` names for rows of `pixelBytes` bytes a pixel
// after check_output; null with a message pending.
std::unique_ptr<RowOutput> open_plain_output(const OpenWriteArgs& args, int format, int32_t mostSide,
                                             int32_t pixelBytes);
// Writes `count` rows as they are.
int write_plain_rows(const ModuleState<RowOutput>& writer, int format, const uint8_t* rows, int32_t width,
                     int32_t count, int32_t stride);

// ---- Identification by size -------------------------------------------------

// The length of the file `name`; -1 when it cannot be opened.
int64_t file_length(const char* name);
// The first two decimal numbers of `text` (white space before each, as
// "%d %d" scans them); false unless both are there.
bool scan_two_numbers(const char* text, int64_t& first, int64_t& second);
// The first line of a text into `line` (`size` characters), carriage
// returns dropped; false when it does not end within `size` - 1
// characters or the stream ends first.
bool read_whole_line(char* line, int size, FILE* stream);

// The name of the companion `extension` of `name` for identification:
// empty, with nothing left pending, when it would be too long.
std::string companion_to_identify(const char* name, const char* extension);

// ---- Palettes ----------------------------------------------------------------

// `count` entries of red, green, blue bytes; false when the stream ends.
bool read_rgb_palette(FILE* in, uint8_t* palette, int32_t count);
void write_rgb_palette(FILE* out, const uint8_t* palette, int32_t count);
// `count` zero bytes: fillers and reserved fields.
void write_zeros(int64_t count, FILE* out);
// A 6-bit component (0 to 63) at 8 bits: 63 becomes 255; larger values
// stay 255.
uint8_t expand_six_bits(int value);
// Palette indices of `count` pixels at or above `colours` become 0.
void drop_unknown_indices(uint8_t* pixels, int64_t count, int32_t colours);

// ---- Writers -------------------------------------------------------------------

// 1 when the output's sides fit `mostSide` and, for a paletted-only writer,
// the colours are a palette of 1 to 256 entries; else 0 with a message.
int check_output(const OpenWriteArgs& args, int format, int32_t mostSide, bool palettedOnly);

}  // namespace legacy_io
