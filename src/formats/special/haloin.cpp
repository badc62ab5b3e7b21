// Dr. Halo CUT reader: the palette file when there is one (else the 16
// standard colours), then rows of run and literal codes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halo.h"
#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace halo;

namespace {

// Turns run-length coded rows into palette indices, with colours taken from the companion palette
// file or a standard set. Opening builds a HaloReadState and hands it to the one shared reader, so
// opening a second picture closes the first. Rows carry no index: each request decodes on from
// where the stream was left, top row first. The table at the end joins these functions with the
// writing ones.
struct HaloReadState {
  OwnedStream stream;
  int32_t width = 0, colours = 0;
};

ModuleState<HaloReadState> reader;

int read_error() { return file_read_error(kFormat); }

// The entries of an open palette file; 0 with the message pending.
int read_palette_file(FILE* in, uint8_t* palette, int32_t& colours) {
  if (fseeko(in, kHighestIndexAt, SEEK_SET) != 0) return read_error();
  const int highest = read_u16_le(in);
  if (highest < 0) return read_error();
  colours = highest + 1;
  // The caller's palette buffer has 768 bytes, room for 256 entries, so a highest index of 255 is
  // the last one accepted.
  if (colours > 256) {
    return set_error_fmt("Dr. Halo palette files of more than 256 colours are not supported (this one has %d).\n",
                         colours);
  }
  for (int32_t i = 0; i < colours; ++i) {
    // Entries are not evenly spaced: entry 77 ends at byte 508, but entry 78 begins at 512.
    if (fseeko(in, palette_entry_at(i), SEEK_SET) != 0) return read_error();
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = static_cast<uint8_t>(read_u16_le(in));
  }
  // One check is enough although each seek clears the end-of-file flag: offsets only grow, so when
  // any entry is cut short the last one is too.
  return std::feof(in) || std::ferror(in) ? read_error() : 1;
}

// Fills one row from its codes; pixels past the width are dropped.
bool read_codes(FILE* in, uint8_t* row, int32_t width) {
  read_u16_le(in);  // the row's byte count
  for (int32_t x = 0; x < width;) {
    const int code = std::getc(in);
    if (code == EOF) return false;
    // With width 10 and x at 8, code 0x85 gives n = 5 and stored = 2. For literals the other 3
    // bytes must still be skipped, or they would be taken for codes.
    const int32_t n = code & ~kRunFlag, stored = std::min(n, width - x);
    if (code & kRunFlag) {
      const int value = std::getc(in);
      if (value == EOF) return false;
      std::memset(row + x, value, size_t(stored));
    } else if (!read_exactly(in, row + x, size_t(stored)) || !skip_stream_bytes(in, n - stored)) {
      return false;
    }
    x += stored;
  }
  // Leaves the stream at the next row's byte count. The result is not checked, so a last row
  // without its 0 still succeeds.
  std::getc(in);  // the row's closing 0
  return true;
}

bool read_row(HaloReadState& r, uint8_t* row) {
  if (!read_codes(r.stream, row, r.width)) return false;
  legacy_io::drop_unknown_indices(row, r.width, r.colours);
  return true;
}

bool palette_file_looks_right(const std::string& name) {
  OwnedStream in;
  uint8_t head[kPaletteTypeAt + 1];
  return !name.empty() && in.open(name.c_str(), "rb") && read_exactly(in, head, sizeof head) && head[0] == 'A' &&
         head[1] == 'H' && head[kPaletteTypeAt] == kPaletteFileType;
}

}  // namespace

int halo_identify(const char* name) {
  if (!palette_file_looks_right(legacy_io::companion_to_identify(name, kPaletteExtension))) return 0;
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int width = read_u16_le(in), height = read_u16_le(in);
  return width > 0 && height > 0 ? 1 : 0;
}

int halo_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<HaloReadState>();
  uint8_t palette[768] = {};
  const std::string paletteName = companion_name(args.name, kPaletteExtension);
  if (paletteName.empty()) return 0;
  OwnedStream paletteFile;
  // Only a palette file that cannot be opened selects the standard colours; one that opens but
  // cannot be read fails the whole open.
  if (paletteFile.open(paletteName.c_str(), "rb")) {
    if (!read_palette_file(paletteFile, palette, state->colours)) return 0;
  } else {
    state->colours = kStandardColours;
    make_standard_palette(0, kStandardColours, palette);
  }
  if (!state->stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  const int32_t width = read_u16_le(state->stream), height = read_u16_le(state->stream);
  read_u16_le(state->stream);  // reserved
  if (width < 1 || height < 1) return read_error();
  state->width = width;
  describe_input(args, width, height, state->colours, palette);
  // Adopted last, so an earlier return destroys the state and leaves the reader closed.
  reader.adopt(std::move(state));
  return 1;
}

int halo_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, 1, read_row);
}

void halo_close_read(int) { reader.close(); }

const FormatModule haloModule = {
    halo_identify,   halo_open_read,  halo_read_rows,   halo_close_read, nullptr,
    halo_open_write, halo_write_rows, halo_close_write, ReadOneByteOnly,
};
