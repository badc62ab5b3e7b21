// Palette text file reader: a palette read like a 256 x 256 picture of
// 16 x 16 swatches, one for each entry.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "palette.h"
#include "module_state.h"
#include "pending.h"

namespace {

constexpr int kFormat = FormatPalette;
constexpr int kPictureSide = 256;
constexpr int kSwatch = 16;

struct PaletteReader {
  int32_t nextRow = 0;
  int32_t lastIndex = 0;
  int32_t darkest = 0;
};

ModuleState<PaletteReader> reader;

// No line of a palette file comes near it; a longer one (an endless input)
// is not read to its end.
constexpr size_t kMaxLineLength = 4096;

// One line without its end (LF or CR LF); false at end of file with nothing
// read, and for a line longer than kMaxLineLength.
bool read_line(FILE* in, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') {
    if (line.size() == kMaxLineLength) return false;
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
  return c != EOF || !line.empty();
}

// Up to `most` decimal integers at the start of `text`; returns how many.
int parse_integers(const char* text, long* values, int most) {
  int found = 0;
  while (found < most) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) break;
    values[found++] = value;
    text = end;
  }
  return found;
}

// The entry with the smallest luminance; the first of equals, and a black
// entry at once.
int32_t darkest_entry(const uint8_t* palette, int32_t count) {
  int32_t best = 0;
  long bestLevel = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = palette + 3 * i;
    const long level = 30L * e[0] + 59L * e[1] + 11L * e[2];
    if (i == 0 || level < bestLevel) {
      best = i;
      bestLevel = level;
    }
    if (level == 0) break;
  }
  return best;
}

bool read_entries(FILE* in, int32_t count, uint8_t* palette, int32_t* flags) {
  std::string line;
  for (int32_t i = 0; i < count; ++i) {
    long v[4] = {0, 0, 0, 0};
    if (!read_line(in, line)) return false;
    const int n = parse_integers(line.c_str(), v, 4);
    if (n < 3) return false;
    for (int c = 0; c < 3; ++c) {
      if (v[c] < 0 || v[c] > 255) return false;
      palette[3 * i + c] = static_cast<uint8_t>(v[c]);
    }
    if (flags != nullptr) flags[i] = static_cast<int32_t>(v[3]);
  }
  return true;
}

bool read_palette_file(FILE* in, int32_t& count, uint8_t* palette, int32_t* flags) {
  std::string line;
  if (!read_line(in, line) || !read_line(in, line)) return false;  // the "pal" line, the count
  long value = 0;
  if (parse_integers(line.c_str(), &value, 1) != 1 || value < 1 || value > 256) return false;
  count = static_cast<int32_t>(value);
  return read_entries(in, count, palette, flags);
}

}  // namespace

int palette_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "r")) return 0;
  char head[3];
  const bool whole = read_exactly(in, head, 3);
  return whole && std::tolower(static_cast<unsigned char>(head[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(head[1])) == 'a' &&
         std::tolower(static_cast<unsigned char>(head[2])) == 'l';
}

int palette_open_read(OpenReadArgs& args) {
  palette_close_read(1);
  OwnedStream in;
  if (!in.open(args.name, "rb")) return set_io_error(kFormat, IoReadError);
  uint8_t entries[768] = {};
  int32_t flags[256] = {};
  int32_t count = 0;
  if (!read_palette_file(in, count, entries, flags)) return set_io_error(kFormat, IoReadError);
  in.reset();

  auto state = std::make_unique<PaletteReader>();
  state->lastIndex = count - 1;
  state->darkest = darkest_entry(entries, count);
  if (args.palette != nullptr) std::memcpy(args.palette, entries, static_cast<size_t>(count) * 3);
  if (args.entryFlags != nullptr) std::memcpy(args.entryFlags, flags, sizeof(int32_t) * count);
  if (args.width != nullptr) *args.width = kPictureSide;
  if (args.height != nullptr) *args.height = kPictureSide;
  if (args.colours != nullptr) *args.colours = count;
  reader.adopt(std::move(state));
  return 1;
}

int palette_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* row = rows + int64_t{k} * stride;
    const int32_t rowBase = (reader->nextRow / kSwatch) * kSwatch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t index = rowBase + x / kSwatch;
      row[x] = static_cast<uint8_t>(index > reader->lastIndex ? reader->darkest : index);
    }
    ++reader->nextRow;
  }
  return 1;
}

void palette_close_read(int) { reader.close(); }

const FormatModule paletteModule = {
    palette_identify,        palette_open_read,       palette_read_rows,
    palette_close_read,      palette_set_output_type, palette_open_write,
    palette_write_rows,      palette_close_write,
    ReadOneByteOnly,
};
