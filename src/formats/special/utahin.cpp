// Utah RLE reader: the header, colour map and gamma comments at open, then
// one scan line a call, bottom row first, each row placed by the index it
// returns.  Data for a channel the image lacks and columns past the width
// are read and dropped.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "utah.h"

using namespace utah;

namespace {

struct UtahReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0, planes = 0;
  int32_t delivered = 0;
  int32_t skipLines = 0;  // rows still background before the next opcode is read
  bool endOfImage = false;
  bool alphaWanted = false;
  uint8_t background[3] = {};
  bool backgroundEqual = true;
  uint8_t maps[3][kMapEntries] = {};
};

ModuleState<UtahReadState> reader;

// A file that breaks the format's rules: the message names no library
// error left over from an earlier call.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

struct Header {
  int32_t width = 0, height = 0;
  int flags = 0, planes = 0, pixelBits = 0, mapPlanes = 0, mapLength = 0;
};

Header parse_header(const uint8_t* h) {
  Header f;
  f.width = static_cast<int32_t>(load_le16(h + 6));
  f.height = static_cast<int32_t>(load_le16(h + 8));
  f.flags = h[10];
  f.planes = h[11];
  f.pixelBits = h[12];
  f.mapPlanes = h[13];
  f.mapLength = h[14];
  return f;
}

int check_header(const Header& f) {
  if (f.pixelBits != kPixelBits)
    return set_error_fmt("Error reading Utah RLE Header, pixelbits=%d (must be 8)\n", f.pixelBits);
  if (f.mapPlanes != 0 && f.mapLength != f.pixelBits)
    return set_error_fmt("Error reading Utah RLE Header, colour map pixelbits=%d (must be 8)\n", f.mapLength);
  if (f.planes != 1 && f.planes != 3)
    return set_error_fmt("Error reading Utah RLE Header, number of planes=%d (must be 1 or 3)\n", f.planes);
  return 1;
}

void set_identity(UtahReadState& r, uint8_t* palette) {
  for (int i = 0; i < kMapEntries; ++i) {
    std::memset(palette + 3 * i, i, 3);
    for (auto& map : r.maps) map[i] = static_cast<uint8_t>(i);
  }
}

int read_background(UtahReadState& r, int flags) {
  if (flags & kNoBackground) {
    std::getc(r.stream);  // a filler byte
    return 1;
  }
  return read_exactly(r.stream, r.background, static_cast<size_t>(r.planes)) ? 1 : read_error();
}

// One map plane gives grey (the palette, or all three maps); three give the
// red, green and blue components.
int read_colour_map(UtahReadState& r, int mapPlanes, uint8_t* palette) {
  if (mapPlanes == 0) return 1;
  if (mapPlanes != 1 && mapPlanes != 3)
    return set_error_fmt("Error reading Utah RLE Header, number of palette planes=%d (must be 1 or 3)\n",
                         mapPlanes);
  uint8_t entries[3 * kMapEntries * 2];
  if (!read_exactly(r.stream, entries, static_cast<size_t>(mapPlanes) * kMapEntries * 2)) return read_error();
  for (int plane = 0; plane < mapPlanes; ++plane) {
    for (int i = 0; i < kMapEntries; ++i) {
      const uint8_t v = entries[2 * (plane * kMapEntries + i) + 1];  // the high byte of the entry
      for (int component = 0; component < 3; ++component) {
        if (mapPlanes == 3 && component != plane) continue;
        if (r.planes == 1)
          palette[3 * i + component] = v;
        else
          r.maps[component][i] = v;
      }
    }
  }
  return 1;
}

void map_background(UtahReadState& r) {
  for (int p = 0; p < r.planes; ++p) r.background[p] = r.maps[p][r.background[p]];
  for (int p = 1; p < r.planes; ++p) r.backgroundEqual = r.backgroundEqual && r.background[p] == r.background[0];
}

// A gamma is taken only when it is above 0 (a value of 0 would divide by
// zero) and fits the gamma x 100 the image description holds.
bool usable_gamma(double gamma) { return gamma > 0 && gamma * 100 + 0.5 < INT32_MAX; }

void take_gamma_comment(const std::string& text, double& gamma) {
  static constexpr char kDisplay[] = "display_gamma=", kImage[] = "image_gamma=";
  if (text.rfind(kDisplay, 0) == 0) {
    const double value = std::strtod(text.c_str() + sizeof kDisplay - 1, nullptr);
    if (usable_gamma(value)) gamma = value;
  } else if (text.rfind(kImage, 0) == 0) {
    const double value = std::strtod(text.c_str() + sizeof kImage - 1, nullptr);
    if (value > 0 && usable_gamma(1 / value)) gamma = 1 / value;
  }
}

// The strings of the comment block; the last gamma string wins.  A string
// longer than the reader looks at loses the character at the limit and
// goes on as a new string.
double gamma_of_comments(const std::vector<uint8_t>& block) {
  double gamma = 0;
  std::string text;
  for (uint8_t c : block) {
    if (c == 0 || text.size() == kCommentTextLimit) {
      take_gamma_comment(text, gamma);
      text.clear();
    } else {
      text += static_cast<char>(c);
    }
  }
  take_gamma_comment(text, gamma);
  return gamma;
}

int read_comments(UtahReadState& r, double& gamma) {
  const int length = read_u16_le(r.stream);
  if (length < 0) return read_error();
  const int64_t left = stream_bytes_left(r.stream);
  if (left >= 0 && length > left) return read_error();
  std::vector<uint8_t> block(static_cast<size_t>(length));
  if (!read_exactly(r.stream, block.data(), block.size())) return read_error();
  if (length & 1) std::getc(r.stream);  // the pad byte
  gamma = gamma_of_comments(block);
  return 1;
}

void fill_background(const UtahReadState& r, uint8_t* row, int32_t columns) {
  if (r.backgroundEqual) {
    std::memset(row, r.background[0], static_cast<size_t>(columns) * r.planes);
    return;
  }
  for (int32_t x = 0; x < columns; ++x) std::memcpy(row + int64_t{x} * r.planes, r.background, 3);
}

// Where the data of the current channel goes: a colour plane through its
// map, the alpha row as it is, or nowhere.
struct Target {
  uint8_t* row = nullptr;
  int step = 1;
  const uint8_t* map = nullptr;
  int32_t columns = 0;
  int64_t column = 0;

  bool stores() const { return row != nullptr; }
  void put(uint8_t value, int64_t count) {
    for (int64_t x = column; x < column + count && x < columns; ++x)
      row[x * step] = map != nullptr ? map[value] : value;
    column += count;
  }
};

Target select_channel(UtahReadState& r, int channel, uint8_t* row, uint8_t* alphaRow, int32_t columns) {
  Target t;
  t.columns = columns;
  if (channel < r.planes) {
    t.row = row + channel;
    t.step = r.planes;
    t.map = r.maps[channel];
  } else if (channel == kAlphaChannel && r.alphaWanted) {
    t.row = alphaRow;
  }
  return t;
}

// Byte data: one value a pixel, then a pad byte after an odd count.  Only
// a colour plane's data cut short is an error; other data ends the image
// at the next opcode.
int take_byte_data(UtahReadState& r, Target& t, bool colourPlane, int64_t count) {
  FILE* in = r.stream;
  for (int64_t i = 0; i < count; ++i) {
    const int c = std::getc(in);
    if (c == EOF) {
      if (colourPlane) return read_error();
      break;
    }
    if (t.stores()) t.put(static_cast<uint8_t>(c), 1);
  }
  if (!t.stores()) t.column += count;
  if (count & 1) std::getc(in);
  return 1;
}

int take_run_data(UtahReadState& r, Target& t, int64_t count) {
  const int value = std::getc(r.stream);
  std::getc(r.stream);  // the high byte of the word
  if (value == EOF || std::feof(r.stream) || std::ferror(r.stream)) return read_error();
  if (t.stores())
    t.put(static_cast<uint8_t>(value), count);
  else
    t.column += count;
  return 1;
}

// Runs opcodes until the scan line is complete.  A file that ends (or
// fails) where an opcode is due ends the image: the rest is background.
int decode_scan_line(UtahReadState& r, uint8_t* row, uint8_t* alphaRow, int32_t columns) {
  FILE* in = r.stream;
  int channel = 0;
  Target t = select_channel(r, channel, row, alphaRow, columns);
  for (;;) {
    int opcode = std::getc(in);
    int operand = 0;
    if (opcode != EOF && opcode >= kLongForm) {
      std::getc(in);
      operand = read_u16_le(in);
      opcode -= kLongForm;
    } else if (opcode != EOF) {
      operand = std::getc(in);
    }
    if (opcode == EOF || std::feof(in) || std::ferror(in)) opcode = OpEndOfImage;
    switch (opcode) {
      case OpSkipLines:
        // A count of 0 would never run down: it stands for this line only.
        r.skipLines = operand > 0 ? operand : 1;
        return 1;
      case OpSetColour:
        channel = operand;
        t = select_channel(r, channel, row, alphaRow, columns);
        break;
      case OpSkipPixels:
        t.column += operand;
        break;
      case OpByteData:
        if (!take_byte_data(r, t, channel < r.planes, int64_t{operand} + 1)) return 0;
        break;
      case OpRunData:
        if (!take_run_data(r, t, int64_t{operand} + 1)) return 0;
        break;
      case OpEndOfImage:
        r.endOfImage = true;
        return 1;
      default:
        return read_error();
    }
  }
}

}  // namespace

int utah_identify(const char* name) {
  OwnedStream in;
  uint8_t magic[2];
  return in.open(name, "rb") && read_exactly(in, magic, 2) && std::memcmp(magic, kMagic, 2) == 0;
}

int utah_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<UtahReadState>();
  UtahReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error(true);
  uint8_t bytes[kHeaderBytes];
  if (!read_exactly(r.stream, bytes, sizeof bytes)) return read_error();
  const Header h = parse_header(bytes);
  if (!check_header(h)) return 0;
  if (h.width < 1 || h.height < 1) return read_error();
  r.width = h.width;
  r.height = h.height;
  r.planes = h.planes;
  const bool hasAlpha = (h.flags & kAlphaPresent) != 0;
  r.alphaWanted = hasAlpha && args.alphaOption;

  uint8_t palette[768];
  set_identity(r, palette);
  if (!read_background(r, h.flags) || !read_colour_map(r, h.mapPlanes, palette)) return 0;
  map_background(r);
  double gamma = 0;
  if ((h.flags & kCommentsPresent) && !read_comments(r, gamma)) return 0;
  if (std::feof(r.stream) || std::ferror(r.stream)) return read_error();

  describe_input(args, r.width, r.height, r.planes == 1 ? 256 : -24, palette);
  if (args.gamma != nullptr) *args.gamma = gamma > 0 ? static_cast<int32_t>(gamma * 100 + 0.5) : 0;
  if (args.alpha != nullptr) *args.alpha = hasAlpha;
  if (args.interlaced != nullptr) *args.interlaced = 1;
  reader.adopt(std::move(state));
  return 1;
}

int utah_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  UtahReadState& r = *reader;
  if (count < 1 || int64_t{r.delivered} + count > r.height) return read_error();
  const int32_t columns = width < r.width ? width : r.width;
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* row = rows + int64_t{k} * stride * r.planes;
    uint8_t* alphaRow = r.alphaWanted && alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    fill_background(r, row, columns);
    if (alphaRow != nullptr) std::memset(alphaRow, 0, static_cast<size_t>(columns));
    if (r.skipLines == 0 && !r.endOfImage && !decode_scan_line(r, row, alphaRow, columns)) return 0;
    if (r.skipLines > 0) --r.skipLines;
  }
  r.delivered += count;
  return r.height - r.delivered;
}

void utah_close_read(int) { reader.close(); }

const FormatModule utahModule = {
    utah_identify,   utah_open_read,  utah_read_rows,   utah_close_read,
    nullptr,         utah_open_write, utah_write_rows,  utah_close_write,
    ReadPosition | ReadAlpha | WriteAlpha,
};
