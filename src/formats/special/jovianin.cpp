// Jovian VI reader.  Types it does not know, and maps that would not fit
// 256 entries, are refused when the file is opened.
#include <cstring>
#include <memory>
#include <vector>

#include "jovian.h"
#include "legacy_io.h"
#include "module_io.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace jovian;

namespace {

// Reads Jovian VI pictures row by row into palette indices or RGB bytes. Opening parses the
// header, settles the bits per pixel, builds a palette for indexed and grey types, and seeks to
// the rows; only then does the state become the open reader. Each later row call reads one stored
// row into a shared buffer and unpacks or converts it by type. The sign of the colour count
// carries the layout from open to read: negative means three bytes a pixel, positive means one
// index. Rows come in file order, so the stream position must stay where the last call left it.
struct JovianReadState {
  OwnedStream stream;
  int type = 0;
  int32_t width = 0, colours = 0;
  std::vector<uint8_t> stored;  // one row as stored
};

ModuleState<JovianReadState> reader;

int read_error() { return file_read_error(kFormat); }

struct ViHeader {
  int type = 0, width = 0, height = 0;
  int precision = 0, first = 0, entries = 0;
  int mapAt = 0, rowsAt = 0;
};

// Takes the 16 header bytes in file order, so each read depends on those before it. Nothing is
// checked here: a short file yields EOF values, and jovian_open_read tests the stream's end
// afterwards.
ViHeader read_header(FILE* in) {
  ViHeader h;
  std::getc(in);
  std::getc(in);
  h.type = std::getc(in);
  h.width = read_u16_le(in);
  h.height = read_u16_le(in);
  // Offsets 7 and 8 are not used, but must be consumed so that the precision comes from offset 9.
  read_u16_le(in);
  h.precision = std::getc(in);
  h.first = std::getc(in);
  h.entries = std::getc(in);
  h.mapAt = read_u16_le(in);
  h.rowsAt = read_u16_le(in);
  return h;
}

// Bits a pixel of a stored row; 0 for a type not in the table.
int pixel_bits(int type) {
  switch (type) {
    case Colour16:
      return 16;
    case Colour24:
      return 24;
    case Grey16:
    case Mapped4:
      return 4;
    case Bilevel:
      return 1;
    case Grey64:
    case Grey256:
    case Mapped8:
      return 8;
    default:
      return 0;
  }
}

// Precision 0 marks 6-bit map values, which are widened so that 63 becomes 255; with any other
// precision the byte is taken as it is.
uint8_t map_value(int value, int precision) {
  return precision != 0 ? static_cast<uint8_t>(value) : legacy_io::expand_six_bits(value);
}

// The grey levels of a grey or bilevel type.
int32_t grey_ramp(int type, uint8_t* palette) {
  const int32_t colours = type == Grey16 ? 16 : type == Grey64 ? 64 : type == Grey256 ? 256 : 2;
  for (int32_t i = 0; i < colours; ++i) {
    // Dividing by colours - 1 makes the last level full white: 16 greys step by 17, from 0 to 255,
    // and bilevel gives 0 and 255. The 64-grey ramp uses the same widening as 6-bit map values, so
    // level 32 becomes 130.
    const uint8_t grey = type == Grey64 ? legacy_io::expand_six_bits(i) : static_cast<uint8_t>(255 * i / (colours - 1));
    std::memset(palette + 3 * i, grey, 3);
  }
  return colours;
}

// The colours of a colour-mapped type; 0 with the message pending.
int32_t mapped_colours(const ViHeader& h) {
  int32_t colours = h.first + h.entries;
  // The entry count is one byte and cannot hold 256, so a zero count with a map present stands for
  // a full map.
  if (colours == 0 && h.mapAt != 0) colours = 256;
  // A first index of 200 with 100 entries would make 300 colours and run past the 768-byte
  // palette.
  if (colours > 256) {
    return set_error_fmt("Jovian VI colour maps of more than 256 entries are not supported (this one has %d).\n",
                         colours);
  }
  return colours > 0 ? colours : set_error("Jovian VI colour-mapped file without colours\n");
}

// The palette of `h`: the colour map's entries from the first index on
// (those before it black), or a grey type's ramp, replaced by its grey map when it
// has one.  The colours, or 0 with the message pending.
int32_t read_palette(FILE* in, const ViHeader& h, uint8_t* palette) {
  const bool mapped = h.type == Mapped8 || h.type == Mapped4;
  const int32_t colours = mapped ? mapped_colours(h) : grey_ramp(h.type, palette);
  // Without a map offset a grey type keeps its ramp, and a mapped type keeps the palette as the
  // caller cleared it.
  if (colours == 0 || h.mapAt == 0) return colours;
  if (fseeko(in, h.mapAt, SEEK_SET) != 0) return read_error();
  if (mapped) {
    // Entry i of the file lands at its own index: with first 16 and 4 entries, colours is 20 and
    // bytes 48 to 59 are filled.
    for (int32_t i = h.first * 3; i < colours * 3; ++i) palette[i] = map_value(std::getc(in), h.precision);
  } else {
    // A grey map has one byte a level, copied to red, green and blue.
    for (int32_t i = 0; i < colours; ++i) std::memset(palette + 3 * i, map_value(std::getc(in), h.precision), 3);
  }
  // The loops do not test each byte, so this one check after them catches a map cut short.
  return std::feof(in) ? read_error() : colours;
}

void expand_16_bit(const uint8_t* stored, uint8_t* rgb, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    // The low byte comes first; red has the top 5 bits, green the middle 6 and blue the low 5. The
    // word 0xF800 gives 255, 0, 0.
    const int word = stored[2 * x] | (stored[2 * x + 1] << 8);
    const int red = word >> 11, green = (word >> 5) & 0x3F, blue = word & 0x1F;
    // Adding the top bits again stretches the range to its end: 31 gives 248 + 7 = 255, and for
    // green 63 gives 252 + 3 = 255.
    rgb[3 * x] = static_cast<uint8_t>(red * 8 + red / 4);
    rgb[3 * x + 1] = static_cast<uint8_t>(green * 4 + green / 16);
    rgb[3 * x + 2] = static_cast<uint8_t>(blue * 8 + blue / 4);
  }
}

bool read_row(JovianReadState& r, uint8_t* row) {
  if (!read_exactly(r.stream, r.stored.data(), r.stored.size())) return false;
  const uint32_t width = static_cast<uint32_t>(r.width);
  switch (r.type) {
    case Colour16:
      expand_16_bit(r.stored.data(), row, r.width);
      return true;
    case Colour24:
      std::memcpy(row, r.stored.data(), r.stored.size());
      return true;
    case Grey16:
    case Mapped4:
      unpack_pixels(r.stored.data(), row, width, 4);
      break;
    case Bilevel:
      unpack_pixels(r.stored.data(), row, width, 1);
      break;
    default:
      std::memcpy(row, r.stored.data(), r.stored.size());
      break;
  }
  // Only types with a palette get here. A 4-bit index of 12 in a file of 10 colours becomes 0, so
  // no pixel points past the palette.
  legacy_io::drop_unknown_indices(row, r.width, r.colours);
  return true;
}

}  // namespace

int jovian_identify(const char* name) {
  OwnedStream in;
  char head[2];
  return in.open(name, "rb") && read_exactly(in, head, sizeof head) && head[0] == 'V' && head[1] == 'I' ? 1 : 0;
}

int jovian_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<JovianReadState>();
  JovianReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  const ViHeader h = read_header(r.stream);
  // A header cut short is caught here, before any of its fields is used.
  if (std::feof(r.stream) || h.width < 1 || h.height < 1) return read_error();
  const int bits = pixel_bits(h.type);
  if (bits == 0) return set_error_fmt("Jovian VI files of type 0x%02X are not supported.\n", h.type);
  // Zeroed so that entries below the map's first index come out black.
  uint8_t palette[768] = {};
  r.colours = h.type == Colour16 ? -16 : h.type == Colour24 ? -24 : read_palette(r.stream, h, palette);
  // read_palette has already left the message pending.
  if (r.colours == 0) return 0;
  if (fseeko(r.stream, h.rowsAt, SEEK_SET) != 0) return read_error();
  r.type = h.type;
  r.width = h.width;
  // Rows are padded to whole bytes: 5 pixels of 4 bits are 20 bits, stored in 3 bytes.
  r.stored.resize(size_t((int64_t{h.width} * bits + 7) / 8));
  describe_input(args, h.width, h.height, r.colours, palette);
  reader.adopt(std::move(state));
  return 1;
}

int jovian_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  // The reader may be empty here, so it is tested before use; read_each_row then refuses the call,
  // whatever size was chosen.
  const int32_t pixelBytes = reader && reader->colours < 0 ? 3 : 1;
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, pixelBytes, read_row);
}

void jovian_close_read(int) { reader.close(); }

const FormatModule jovianModule = {
    jovian_identify,   jovian_open_read,  jovian_read_rows,   jovian_close_read, nullptr,
    jovian_open_write, jovian_write_rows, jovian_close_write, 0,
};
