// Dr. Halo CUT writer: the whole palette file first, then the rows, each
// a byte count, its codes and a 0 byte.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halo.h"
#include "legacy_io.h"
#include "module_io.h"
#include "module_settings.h"
#include "pending.h"
#include "stream_io.h"

using namespace halo;

namespace {

// Writes a picture as run and literal codes, together with its palette file. Opening checks the
// size, opens the picture, writes the complete palette file and then the picture's header, and
// only then hands the state to the shared writer. Each row is coded into one reused buffer, and
// its length goes out ahead of it, so rows are written in sequence without seeking back. Closing
// ends the output state.
struct HaloWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0, rowsWritten = 0;
  std::vector<uint8_t> coded;
};

ModuleState<HaloWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Adds up to kPaletteEntriesAt: 12 fixed bytes, 2 for the highest index, 6 for the three maxima
// and 20 for the name make 40.
void write_palette_header(int32_t colours, FILE* out) {
  static const uint8_t kHead[kHighestIndexAt] = {'A', 'H', 0xE3, 0x00, 0, 0, kPaletteFileType, 0, 0x5C, 0x00,
                                                 0x9E, 0x8A};
  std::fwrite(kHead, 1, sizeof kHead, out);
  write_u16_le(colours - 1, out);
  for (int c = 0; c < 3; ++c) write_u16_le(255, out);  // the largest component values
  // One byte longer than the field, so a full 20 characters fit beside the terminator, which is
  // not written; a shorter name is padded with zeros.
  char name[kPaletteNameBytes + 1] = {};
  std::snprintf(name, sizeof name, "Image Korvane v%s", kProgramVersion);
  std::fwrite(name, 1, kPaletteNameBytes, out);
}

int write_palette_file(const std::string& name, const uint8_t* palette, int32_t colours) {
  if (name.empty()) return 0;
  FILE* out = open_companion_output(name, kFormat);
  if (out == nullptr) return 0;
  write_palette_header(colours, out);
  int64_t at = kPaletteEntriesAt;
  for (int32_t i = 0; i < colours; ++i) {
    // Fills the gap where an entry would cross a block: before entry 78 this is 512 - 508 = 4
    // zeros, within a block it is none.
    legacy_io::write_zeros(palette_entry_at(i) - at, out);
    for (int c = 0; c < 3; ++c) write_u16_le(palette[3 * i + c], out);
    at = palette_entry_at(i) + kPaletteEntryBytes;
  }
  // Completes the last block: 16 colours end at byte 136, so 376 zeros follow.
  legacy_io::write_zeros((kPaletteBlockBytes - at % kPaletteBlockBytes) % kPaletteBlockBytes, out);
  return close_output_file(out, kFormat);
}

// Codes written into a row's buffer.
struct CodeWriter {
  const uint8_t* row;
  uint8_t* out;
  int32_t made = 0;

  // Splits long stretches: 300 bytes become pieces of 127, 127 and 46. A count of 0 writes
  // nothing.
  void literals(int32_t from, int32_t count) {
    for (; count > 0; count -= kLongestCode, from += kLongestCode) {
      const int32_t piece = count < kLongestCode ? count : kLongestCode;
      out[made++] = static_cast<uint8_t>(piece);
      std::memcpy(out + made, row + from, size_t(piece));
      made += piece;
    }
  }
  // The count must be 1 to 127, as 0x80 + 127 already fills the byte.
  void run(uint8_t value, int32_t count) {
    out[made++] = static_cast<uint8_t>(kRunFlag + count);
    out[made++] = value;
  }
};

bool write_row(HaloWriteState& w, const uint8_t* row) {
  const int32_t made = halo_encode_row(row, w.coded.data(), w.width);
  write_u16_le(made + 1, w.stream);  // the closing 0 counts
  const bool written = std::fwrite(w.coded.data(), 1, size_t(made), w.stream) == size_t(made);
  // The closing 0 is put out even after a short write; either failure makes the row fail.
  return std::putc(0, w.stream) != EOF && written;
}

}  // namespace

int64_t halo_coded_row_bound(int64_t width) { return width + (width + kLongestCode - 1) / kLongestCode + 1; }

// A run ends when the next byte differs: two equal bytes join the literals;
// mid-row a remainder of 128 leaves its last byte to the literals that
// follow, at the end of the row it is written as 127 and 1.
int32_t halo_encode_row(const uint8_t* row, uint8_t* out, int32_t width) {
  CodeWriter codes{row, out};
  int32_t literalStart = 0, literals = 0, run = 1;
  auto end_run = [&](int32_t next, bool rowEnd) {
    if (run <= 2) {
      literals += run;
      return;
    }
    codes.literals(literalStart, literals);
    literals = 0;
    const uint8_t value = row[next - 1];
    for (; run > kLongestCode; run -= kLongestCode) {
      if (run == kLongestCode + 1 && !rowEnd) {
        codes.run(value, kLongestCode);
        literals = 1;
        run = 0;
        break;
      }
      codes.run(value, kLongestCode);
    }
    // Zero only when the branch above has left the last byte to the literals.
    if (run > 0) codes.run(value, run);
    // Steps back over that byte: after a run of 128 from column 0, next is 128 and the literals
    // start at 127.
    literalStart = next - literals;
  };
  for (int32_t i = 1; i < width; ++i) {
    if (row[i] == row[i - 1]) {
      ++run;
      continue;
    }
    end_run(i, false);
    run = 1;
  }
  // An empty row has no run to end; the initial run of 1 would otherwise count a byte that is not
  // there.
  if (width > 0) end_run(width, true);
  codes.literals(literalStart, literals);
  return codes.made;
}

int halo_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (!legacy_io::check_output(args, kFormat, 65535, true)) return 0;
  // The added 1 is the closing 0, which the 16-bit count includes. The widest row accepted is
  // 65021 pixels: 65021 + 512 + 1 + 1 = 65535.
  if (halo_coded_row_bound(args.width) + 1 > kMostRowCount) {
    return set_error_fmt("Dr. Halo CUT rows are at most 65535 bytes; a row %d pixels wide may not fit.\n",
                         args.width);
  }
  auto state = std::make_unique<HaloWriteState>();
  HaloWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  // Sized once for the worst row, since the encoder does not check the space left in its output.
  w.coded.resize(size_t(halo_coded_row_bound(args.width)));
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  // Comes after the picture has opened, so a picture that cannot be created leaves no new palette
  // file behind.
  if (!write_palette_file(companion_name(args.name, kPaletteExtension), args.palette, args.colours)) return 0;
  write_u16_le(args.width, w.stream);
  write_u16_le(args.height, w.stream);
  write_u16_le(0, w.stream);
  writer.adopt(std::move(state));
  return 1;
}

int halo_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_each_row(writer, kFormat, rows, width, count, stride, 1, write_row);
}

int halo_close_write() { return legacy_io::close_output_state(writer, kFormat); }
