// PCPaint/Pictor writer: the video mode of the output type sets the planes
// and the palette written; rows arrive bottom row first and go to plane 0
// in the output and to a temporary part for each further plane, plain or
// in run-coded blocks of about 10000 unpacked bytes, and the parts are
// joined on at the close.  A block is coded in memory and written whole, so
// the output is never gone back in.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "pictor.h"
#include "services.h"
#include "stream_io.h"

using namespace pictor;

namespace {

constexpr int kMostPlanes = 4;

struct WriteMode {
  int bits = 0;
  int planes = 0;  // 0: a mode the writer does not know
  int paletteType = 0;
};

// By video mode letter, 'A' to 'X'.
constexpr WriteMode kModes[24] = {
    {2, 1, PaletteCga},    {},                    {1, 1, PaletteCga},    {1, 4, PaletteEga},
    {1, 1, PaletteVga16},  {1, 2, PaletteCga},    {1, 4, PaletteEga},    {},
    {1, 4, PaletteVga16},  {1, 4, PaletteEga},    {},                    {8, 1, PaletteVga256},
    {1, 4, PaletteVga16},  {},                    {1, 1, PaletteVga16},  {1, 1, PaletteVga16},
    {1, 4, PaletteVga16},  {8, 1, PaletteVga256}, {8, 1, PaletteVga256}, {8, 1, PaletteVga256},
    {1, 1, PaletteVga16},  {1, 4, PaletteVga16},  {8, 1, PaletteVga256}, {8, 1, PaletteVga256},
};

// One plane's stream and, when run-coded, its open block and pending run.
struct PlaneOut {
  FILE* stream = nullptr;  // the output for plane 0, else `part`
  TempPart part;
  std::vector<uint8_t> block;  // coded bytes of the open block
  int64_t blockUnpacked = 0;   // 0 while no block is open
  uint8_t runValue = 0;
  int64_t runCount = 0;
};

struct PictorWriteState {
  OwnedStream output;
  std::array<PlaneOut, kMostPlanes> planes;
  int planeCount = 1, bits = 8;
  bool compressed = true;
  int32_t width = 0, height = 0, rowsWritten = 0;
  int64_t rowBytes = 0;
  int32_t rowsPerBlock = 1;
  std::vector<uint8_t> packed;  // one row of one plane
};

ModuleState<PictorWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

const WriteMode* mode_of(char letter) {
  const int index = letter - 'A';
  if (index < 0 || index >= 24 || kModes[index].planes == 0) return nullptr;
  return &kModes[index];
}

// The refusals a mode and an image can meet before anything is written.
int check_request(const OpenWriteArgs& args, const WriteMode* mode) {
  if (args.colours <= 0) return set_error("true colour Grasp/Pictor output not yet supported\n");
  if (args.width < 1 || args.height < 1 || args.colours > 256 || args.palette == nullptr)
    return set_io_error(kFormat, IoInternalError);
  if (mode == nullptr) return set_error("unknown Grasp/Pictor video mode\n");
  if (args.colours > 1 << (mode->planes * mode->bits))
    return set_error("too many colours for specified Grasp/Pictor video mode\n");
  if (mode->paletteType == PaletteCga) return set_error("I don't remember how CGA palettes work\n");
  if (args.width > kMaxSide || args.height > kMaxSide)
    return set_error_fmt("PCPaint/Pictor images are at most %d pixels wide and high.\n", kMaxSide);
  return 1;
}

uint8_t vga_component(uint8_t v, bool sixBit) {
  return static_cast<uint8_t>(sixBit ? v / 4 : (v >> 2 | (v & 3) << 6));
}

// The top two bits of each component, red in bits 2 and 5, green in 1 and
// 4, blue in 0 and 3.
uint8_t ega_entry(const uint8_t* rgb) {
  int e = 0;
  for (int c = 0; c < 3; ++c) {
    const int bit = 2 - c;
    e |= (rgb[c] >> 7 & 1) << bit | (rgb[c] >> 6 & 1) << (bit + 3);
  }
  return static_cast<uint8_t>(e);
}

void write_palette(int type, int32_t colours, const uint8_t* palette, bool sixBit, FILE* out) {
  write_u16_le(type, out);
  if (type == PaletteEga) {
    write_u16_le(16, out);
    for (int i = 0; i < 16; ++i) std::putc(i < colours ? ega_entry(palette + 3 * i) : 0, out);
    return;
  }
  const int entries = type == PaletteVga256 ? 256 : 16;
  write_u16_le(3 * entries, out);
  for (int i = 0; i < 3 * entries; ++i) std::putc(i < 3 * colours ? vga_component(palette[i], sixBit) : 0, out);
}

void write_header(const PictorWriteState& w, char letter, int paletteType, const OpenWriteArgs& args,
                  FILE* out) {
  for (int value : {kMagic, w.width, w.height, 0, 0}) write_u16_le(value, out);
  std::putc((w.planeCount - 1) * 16 + w.bits, out);
  std::putc(kModeByteFollows, out);
  std::putc(letter, out);
  write_palette(paletteType, args.colours, args.palette, pictorOutput.sixBitPalette != 0, out);
}

int64_t block_count(const PictorWriteState& w) {
  if (!w.compressed) return 0;
  return (int64_t{w.height} + w.rowsPerBlock - 1) / w.rowsPerBlock * w.planeCount;
}

int open_parts(PictorWriteState& w) {
  w.planes[0].stream = w.output;
  for (int p = 1; p < w.planeCount; ++p) {
    if (!make_temp_part(w.planes[p].part, kFormat, false)) return 0;
    w.planes[p].stream = w.planes[p].part.stream;
  }
  return 1;
}

// The run coder: the marker byte always goes as a run (1, 1, 1 for a
// single 1), other values as runs only beyond two copies.
void flush_run(PlaneOut& plane) {
  const int64_t n = plane.runCount;
  const uint8_t v = plane.runValue;
  plane.runCount = 0;
  if (n == 0) return;
  std::vector<uint8_t>& out = plane.block;
  if (v != kRunMarker && n <= 2) {
    out.insert(out.end(), static_cast<size_t>(n), v);
    return;
  }
  out.push_back(kRunMarker);
  if (n <= 255) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  }
  out.push_back(v);
}

void code_byte(PlaneOut& plane, uint8_t byte) {
  if (plane.runCount != 0 && byte == plane.runValue) {
    ++plane.runCount;
    return;
  }
  flush_run(plane);
  plane.runValue = byte;
  plane.runCount = 1;
}

// Writes the open block of a plane, its header first.
int finish_block(PlaneOut& plane) {
  if (plane.blockUnpacked == 0) return 1;
  flush_run(plane);
  const int64_t size = kBlockHeaderBytes + static_cast<int64_t>(plane.block.size());
  if (size > kMaxBlockBytes)
    return set_error("PCPaint/Pictor block too large for its 16-bit size: these rows do not compress; "
                     "write them plain (output type plus 100).\n");
  write_u16_le(static_cast<int>(size), plane.stream);
  write_u16_le(static_cast<int>(plane.blockUnpacked), plane.stream);
  std::putc(kRunMarker, plane.stream);
  std::fwrite(plane.block.data(), 1, plane.block.size(), plane.stream);
  plane.block.clear();
  plane.blockUnpacked = 0;
  return std::ferror(plane.stream) ? write_error() : 1;
}

void begin_block(PictorWriteState& w, PlaneOut& plane) {
  const int64_t rows = std::min<int64_t>(w.height - w.rowsWritten, w.rowsPerBlock);
  plane.blockUnpacked = rows * w.rowBytes;
}

// Plane p's fields of a row, packed most significant bits first.
void pack_plane_row(PictorWriteState& w, const uint8_t* pixels, int p) {
  std::fill(w.packed.begin(), w.packed.end(), 0);
  const int mask = (1 << w.bits) - 1, shift = p * w.bits;
  for (int32_t x = 0; x < w.width; ++x) {
    const int64_t bit = int64_t{x} * w.bits;
    const int field = pixels[x] >> shift & mask;
    w.packed[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(field << (8 - w.bits - bit % 8));
  }
}

int write_plane_row(PictorWriteState& w, const uint8_t* pixels, int p) {
  PlaneOut& plane = w.planes[static_cast<size_t>(p)];
  if (w.compressed && w.rowsWritten % w.rowsPerBlock == 0) {
    if (!finish_block(plane)) return 0;
    begin_block(w, plane);
  }
  pack_plane_row(w, pixels, p);
  if (w.compressed) {
    for (uint8_t byte : w.packed) code_byte(plane, byte);
  } else {
    std::fwrite(w.packed.data(), 1, w.packed.size(), plane.stream);
  }
  return std::ferror(plane.stream) ? write_error() : 1;
}

}  // namespace

int pictor_open_write(const OpenWriteArgs& args) {
  writer.close();
  const char letter = pictorOutput.videoMode;
  const WriteMode* mode = mode_of(letter);
  if (!check_request(args, mode)) return 0;
  auto state = std::make_unique<PictorWriteState>();
  PictorWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.bits = mode->bits;
  w.planeCount = mode->planes;
  w.compressed = pictorOutput.compressed != 0;
  w.rowBytes = (int64_t{w.width} * w.bits + 7) / 8;
  w.rowsPerBlock = static_cast<int32_t>(std::max<int64_t>(1, kBlockUnpackedTarget / w.rowBytes));
  const int64_t blocks = block_count(w);
  if (blocks > 0xFFFF)
    return set_error("PCPaint/Pictor block count too large for its 16-bit field: write the image plain "
                     "(output type plus 100).\n");
  try {
    w.packed.resize(static_cast<size_t>(w.rowBytes));
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.output.open_output(args.name, "wb", true)) return write_error();
  write_header(w, letter, mode->paletteType, args, w.output);
  write_u16_le(static_cast<int>(blocks), w.output);
  if (std::ferror(w.output)) return write_error();
  if (!open_parts(w)) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int pictor_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                      int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PictorWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height)
    return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* pixels = rows + int64_t{k} * stride;
    for (int p = 0; p < w.planeCount; ++p) {
      if (!write_plane_row(w, pixels, p)) return 0;
    }
    ++w.rowsWritten;
  }
  return 1;
}

int pictor_close_write() {
  const std::unique_ptr<PictorWriteState> state = writer.take();
  if (!state) return 1;
  PictorWriteState& w = *state;
  bool ok = true;
  for (int p = 0; p < w.planeCount && ok; ++p) ok = finish_block(w.planes[static_cast<size_t>(p)]) != 0;
  for (int p = 1; p < w.planeCount && ok; ++p)
    ok = join_temp_part(w.planes[static_cast<size_t>(p)].part, w.output, kFormat) != 0;
  return w.output.close_output(kFormat, ok);
}
