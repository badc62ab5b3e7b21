// PCPaint/Pictor reader: the header, palette and block index at open, then
// one row a call, bottom row first, each plane read from its own place in
// the file (plain, or unpacked from its run-coded blocks).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "pictor.h"
#include "services.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace pictor;

namespace {

// Where a plane's next unread byte is, and the block and run being
// unpacked there.
struct PlaneCursor {
  int64_t position = 0;
  bool compressed = false;
  uint8_t marker = 0;
  int64_t packedLeft = 0;  // bytes of the current block not read yet
  uint8_t runValue = 0;
  int64_t runLeft = 0;     // copies of runValue still to deliver
};

struct PictorReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int bits = 0, planes = 0;
  int32_t rowsLeft = 0;
  std::vector<PlaneCursor> cursors;
};

ModuleState<PictorReadState> reader;

// A file that breaks the format's rules: the message names no library
// error left over from an earlier call.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

struct Density {
  const char* modes;
  int32_t x, y;
};
constexpr Density kDensities[] = {
    {"ABJL", 36, 30}, {"CD", 72, 30},  {"EFGI", 72, 53},   {"HN", 81, 52}, {"KR", 72, 60},
    {"MOS", 72, 72},  {"PQT", 90, 90}, {"UVX", 115, 115}, {"W", 40, 72},
};

void set_densities(int mode, OpenReadArgs& args) {
  int32_t x = 0, y = 0;
  for (const Density& d : kDensities) {
    if (mode > 0 && mode < 256 && std::strchr(d.modes, mode) != nullptr) {
      x = d.x;
      y = d.y;
    }
  }
  if (args.xres != nullptr) *args.xres = x;
  if (args.yres != nullptr) *args.yres = y;
}

// Planes of 1, 2, 4 or 8 bits whose pixel fits a byte (the palette has
// 256 entries).
bool layout_supported(int bits, int planes) {
  return (bits == 1 || bits == 2 || bits == 4 || bits == 8) && bits * planes <= 8;
}

int refuse_layout(int bits, int planes) {
  char text[128];
  std::snprintf(text, sizeof text, "unsupported PICTOR plane layout: %d plane(s) of %d bits\n", planes, bits);
  return set_error(text);
}

bool standard_mode(int mode) { return (mode >= 'B' && mode <= 'E') || (mode >= 'G' && mode <= 'X'); }

// The colours of a file without a palette.
int default_palette(int mode, int32_t colours, uint8_t* palette) {
  if (mode == 'A' || mode == 'F') {
    make_standard_palette(1, 4, palette);
    return 1;
  }
  if (!standard_mode(mode))
    return set_error("default palettes for unknown display types in PICTOR files not supported\n");
  make_standard_palette(0, colours, palette);
  std::memset(palette + 3 * colours, 0, static_cast<size_t>(3 * (256 - colours)));
  return 1;
}

void decode_ega_palette(const uint8_t* data, uint8_t* palette) {
  for (int i = 0; i < 16; ++i) {
    const int e = data[i];
    palette[3 * i] = static_cast<uint8_t>(170 * (e >> 2 & 1) + 85 * (e >> 5 & 1));
    palette[3 * i + 1] = static_cast<uint8_t>(170 * (e >> 1 & 1) + 85 * (e >> 4 & 1));
    palette[3 * i + 2] = static_cast<uint8_t>(170 * (e & 1) + 85 * (e >> 3 & 1));
  }
}

// A palette with any byte of 64 or more holds 8-bit values rotated right by
// two bits; otherwise every byte is a 6-bit value.
void decode_vga_palette(const uint8_t* data, int bytes, uint8_t* palette) {
  bool eightBit = false;
  for (int i = 0; i < bytes; ++i) eightBit = eightBit || data[i] >= 64;
  for (int i = 0; i < bytes; ++i) {
    const int v = data[i];
    palette[i] = static_cast<uint8_t>(eightBit ? (v << 2 | v >> 6) : (v << 2 | v >> 4));
  }
}

int palette_data_bytes(int type) {
  switch (type) {
    case PaletteEga: return 16;
    case PaletteVga256: return 768;
    case PaletteVga16: return 48;
    default: return 0;
  }
}

int read_palette(PictorReadState& r, int type, int length, int mode, int32_t colours, uint8_t* palette) {
  if (type == PaletteNone && !default_palette(mode, colours, palette)) return 0;
  if (type == PaletteCga) return set_error("CGA palettes in PICTOR files not yet supported\n");
  if (type == PalettePcJr) return set_error("type 2 palettes in PICTOR files not yet supported\n");
  // Types this reader does not know keep the standard colours.
  if (type > PaletteVga16) make_standard_palette(0, colours, palette);
  const int bytes = palette_data_bytes(type);
  if (length < bytes) return set_error("invalid palette in GRASP/PICTOR file\n");
  uint8_t data[768];
  if (!read_exactly(r.stream, data, static_cast<size_t>(bytes))) return read_error();
  if (type == PaletteEga) decode_ega_palette(data, palette);
  if (type == PaletteVga256 || type == PaletteVga16) decode_vga_palette(data, bytes, palette);
  return fseeko(r.stream, length - bytes, SEEK_CUR) == 0 ? 1 : read_error();
}

// Each plane of a run-coded file starts with a block of its own: the walk
// over the block headers finds where every plane begins.  It stops at the
// end of the file and at a block that could not advance it.
int walk_blocks(PictorReadState& r, int64_t planeBytes, int64_t& position) {
  FILE* in = r.stream;
  for (int64_t left = planeBytes; left > 0;) {
    if (fseeko(in, position, SEEK_SET) != 0) return read_error();
    const int size = read_u16_le(in);
    const int unpacked = read_u16_le(in);
    if (std::feof(in) || std::ferror(in) || size < kBlockHeaderBytes || unpacked == 0) return read_error();
    position += size;
    left -= unpacked;
  }
  return 1;
}

int locate_planes(PictorReadState& r, bool compressed) {
  const int64_t rowBytes = (int64_t{r.width} * r.bits + 7) / 8;
  const int64_t planeBytes = rowBytes * r.height;
  int64_t position = ftello(r.stream);
  if (position < 0) return read_error();
  r.cursors.assign(static_cast<size_t>(r.planes), PlaneCursor{});
  for (PlaneCursor& c : r.cursors) {
    c.position = position;
    c.compressed = compressed;
    if (!compressed) {
      position += planeBytes;
    } else if (!walk_blocks(r, planeBytes, position)) {
      return 0;
    }
  }
  return 1;
}

// The next unpacked byte of a plane; false at the end of the file or on a
// block header that cannot be right.
bool next_byte(PictorReadState& r, PlaneCursor& c, uint8_t& out) {
  FILE* in = r.stream;
  if (!c.compressed) {
    const int byte = std::getc(in);
    out = static_cast<uint8_t>(byte);
    return byte != EOF;
  }
  for (;;) {
    if (c.runLeft > 0) {
      --c.runLeft;
      out = c.runValue;
      return true;
    }
    if (c.packedLeft <= 0) {
      const int size = read_u16_le(in);
      const int unpacked = read_u16_le(in);
      const int marker = std::getc(in);
      if (marker == EOF || size < kBlockHeaderBytes || unpacked == 0) return false;
      c.packedLeft = size - kBlockHeaderBytes;
      c.marker = static_cast<uint8_t>(marker);
      continue;
    }
    const int byte = std::getc(in);
    --c.packedLeft;
    if (byte == EOF) return false;
    if (byte != c.marker) {
      out = static_cast<uint8_t>(byte);
      return true;
    }
    int64_t count = std::getc(in);
    --c.packedLeft;
    if (count == 0) {
      count = read_u16_le(in);
      c.packedLeft -= 2;
    }
    const int value = std::getc(in);
    --c.packedLeft;
    if (value == EOF || count < 0) return false;
    c.runValue = static_cast<uint8_t>(value);
    c.runLeft = count;  // a run of no copies delivers nothing
  }
}

// Adds plane p's fields of one row into the pixels (plane 0 the low bits).
int read_plane_row(PictorReadState& r, int p, uint8_t* row, int32_t width) {
  PlaneCursor& c = r.cursors[static_cast<size_t>(p)];
  if (fseeko(r.stream, c.position, SEEK_SET) != 0) return read_error();
  const int mask = (1 << r.bits) - 1, shift = p * r.bits;
  uint8_t byte = 0;
  int bitsLeft = 0;
  for (int32_t x = 0; x < r.width; ++x) {
    if (bitsLeft == 0) {
      if (!next_byte(r, c, byte)) return read_error();
      bitsLeft = 8;
    }
    bitsLeft -= r.bits;
    const int field = byte >> bitsLeft & mask;
    if (x >= width) continue;
    row[x] = static_cast<uint8_t>(p == 0 ? field : row[x] | field << shift);
  }
  c.position = ftello(r.stream);
  return 1;
}

}  // namespace

int pictor_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int magic = read_u16_le(in);
  return !std::feof(in) && !std::ferror(in) && magic == kMagic;
}

int pictor_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<PictorReadState>();
  PictorReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error(true);
  uint8_t h[kHeaderBytes];
  if (!read_exactly(r.stream, h, sizeof h)) return read_error();
  r.width = static_cast<int32_t>(load_le16(h + 2));
  r.height = static_cast<int32_t>(load_le16(h + 4));
  r.bits = h[10] & 15;
  r.planes = (h[10] >> 4) + 1;
  const int mode = h[11] == kModeByteFollows || h[11] == 0 ? h[12] : h[11] * 256 + h[12];
  if (mode >= '0' && mode <= '3') return set_error("text modes not supported\n");
  if (!layout_supported(r.bits, r.planes)) return refuse_layout(r.bits, r.planes);
  if (r.width < 1 || r.height < 1) return read_error();
  const int32_t colours = 1 << (r.bits * r.planes);

  uint8_t palette[768] = {};
  if (!read_palette(r, int(load_le16(h + 13)), int(load_le16(h + 15)), mode, colours, palette)) return 0;
  const int blocks = read_u16_le(r.stream);
  if (std::feof(r.stream) || std::ferror(r.stream)) return read_error();
  if (!locate_planes(r, blocks != 0)) return 0;
  r.rowsLeft = r.height;

  describe_input(args, r.width, r.height, colours, palette);
  set_densities(mode, args);
  if (args.gamma != nullptr) *args.gamma = 220;
  if (args.interlaced != nullptr) *args.interlaced = 1;
  reader.adopt(std::move(state));
  return 1;
}

int pictor_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t, int32_t) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PictorReadState& r = *reader;
  if (r.rowsLeft <= 0) return read_error();
  for (int p = 0; p < r.planes; ++p) {
    if (!read_plane_row(r, p, rows, width)) return 0;
  }
  return --r.rowsLeft;
}

void pictor_close_read(int) { reader.close(); }

const FormatModule pictorModule = {
    pictor_identify,   pictor_open_read,  pictor_read_rows,   pictor_close_read,
    pictor_set_output_type, pictor_open_write, pictor_write_rows, pictor_close_write,
    ReadPosition | ReadOneByteOnly,
};
