// Puzzle reader.
#include <memory>

#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "puzzle.h"
#include "stream_io.h"

using namespace puzzle;
using legacy_io::RowInput;

namespace {

// Reads uncompressed pictures of one byte a pixel through one shared state, so a single picture is
// open at a time. Opening drops the earlier picture, then takes sizes, palette count and palette
// in file order before legacy_io serves the rows. Identifying uses a stream of its own and leaves
// that state alone.
ModuleState<RowInput> reader;

struct PuzzleHeader {
  int32_t width = 0, height = 0, colours = 0;
};

// The sizes and the palette count, 0 standing for 256.
bool read_sizes(FILE* in, PuzzleHeader& h) {
  h.width = read_u32_be(in);
  h.height = read_u32_be(in);
  const int count = std::getc(in);
  h.colours = count == 0 ? 256 : count;
  // A file that ends within the sizes gives EOF for the count too, so this test covers the whole
  // header.
  return count != EOF && h.width >= 1 && h.height >= 1;
}

}  // namespace

int puzzle_identify(const char* name) {
  OwnedStream in;
  PuzzleHeader h;
  // Stricter than opening: a picture 40000 wide is not identified, yet its size passes in
  // puzzle_open_read.
  if (!in.open(name, "rb") || !read_sizes(in, h) || h.width > kMostIdentifiedSide ||
      h.height > kMostIdentifiedSide) {
    return 0;
  }
  // A 10 by 10 picture of 2 colours needs 9 + 6 + 100 = 115 bytes, so lengths 115 to 214 match.
  const int64_t exact = kHeaderBytes + 3 * int64_t{h.colours} + int64_t{h.width} * h.height;
  const int64_t extra = legacy_io::file_length(name) - exact;
  return extra >= 0 && extra < kMostExtraBytes ? 1 : 0;
}

int puzzle_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RowInput>();
  PuzzleHeader h;
  uint8_t palette[768] = {};
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_sizes(state->stream, h) || h.width > kMostSide || h.height > kMostSide ||
      !legacy_io::read_rgb_palette(state->stream, palette, h.colours)) {
    return file_read_error(kFormat);
  }
  return legacy_io::start_plain_input(reader, std::move(state), args, h.width, h.height, h.colours, palette);
}

int puzzle_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_plain_rows(reader, kFormat, rows, width, count, stride);
}

void puzzle_close_read(int) { reader.close(); }

const FormatModule puzzleModule = {
    puzzle_identify,   puzzle_open_read,  puzzle_read_rows,   puzzle_close_read, nullptr,
    puzzle_open_write, puzzle_write_rows, puzzle_close_write, ReadOneByteOnly,
};
