// PCX writer: two colours as one bit plane, up to 16 as four bit planes,
// up to 256 as bytes with the palette trailer, true colour as three byte
// planes.  DCX files are built page by page: the first page creates the
// file, later pages are appended and their offsets entered in the table,
// which grows (through a temporary copy of the file) when it is full.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pcx.h"
#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"

using namespace pcx;

namespace {

constexpr int kFormat = FormatPcx;

int32_t chosenOutputType = OutputPcx;  // kept from one conversion to the next

enum LayoutColours : int32_t { TwoColours = 2, SixteenColours = 16, AllColours = 256, RgbPlanes = -24 };

struct PcxWriteState {
  OwnedStream stream;
  uint8_t palette[kPaletteBytes] = {};  // as written
  int32_t width = 0, height = 0;
  int32_t bytesPerLine = 0;
  int32_t colours = AllColours;  // the layout chosen
  int32_t outputType = OutputPcx;
  bool blackFirst = false;
  std::vector<uint8_t> line;     // one row rearranged for coding
  std::vector<uint8_t> encoded;  // the coded row
};

ModuleState<PcxWriteState> writer;

int fail_write(bool keepReason = true) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoWriteError);
}

int32_t even(int64_t n) { return static_cast<int32_t>((n + 1) & ~int64_t{1}); }

bool has_entries(const uint8_t* palette, int first, int second) {
  return std::all_of(palette, palette + 3, [&](uint8_t v) { return v == first; }) &&
         std::all_of(palette + 3, palette + 6, [&](uint8_t v) { return v == second; });
}

// Runs of equal bytes (at most 63) as a count byte and the byte; a lone
// byte that would read as a count goes as a run of one.  The line is
// padded with zero bytes to `length`.
void encode_rle_line(std::vector<uint8_t>& out, const uint8_t* bytes, int32_t count, int32_t length) {
  for (int32_t i = 0; i < count;) {
    int32_t run = 1;
    while (i + run < count && run < kLongestRun && bytes[i + run] == bytes[i]) ++run;
    if (run > 1 || bytes[i] >= kRunFlags) out.push_back(static_cast<uint8_t>(kRunFlags + run));
    out.push_back(bytes[i]);
    i += run;
  }
  for (int32_t i = count; i < length; ++i) out.push_back(0);
}

void encode_bilevel(PcxWriteState& w, const uint8_t* row) {
  const int32_t packed = (w.width + 7) / 8;
  for (int32_t x = 0; x < w.width; ++x) {
    w.line[static_cast<size_t>(x)] = w.blackFirst ? row[x] != 0 : row[x] == 0;
  }
  pack_pixels(w.line.data(), w.line.data(), static_cast<uint32_t>(w.width), 1);
  encode_rle_line(w.encoded, w.line.data(), packed, w.bytesPerLine);
}

// Plane k holds bit k of each index, the leftmost pixel in the top bit.
void encode_planar16(PcxWriteState& w, const uint8_t* row) {
  const int32_t bpl = w.bytesPerLine;
  std::fill(w.line.begin(), w.line.end(), 0);
  for (int32_t x = 0; x < w.width; ++x) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    for (int plane = 0; plane < 4; ++plane) {
      if ((row[x] >> plane) & 1) w.line[static_cast<size_t>(plane * bpl + (x >> 3))] |= bit;
    }
  }
  for (int plane = 0; plane < 4; ++plane) encode_rle_line(w.encoded, w.line.data() + plane * bpl, bpl, bpl);
}

// The three planes are coded as one sequence: a run may pass from one
// plane into the next.
void encode_rgb_planes(PcxWriteState& w, const uint8_t* row) {
  const int32_t bpl = w.bytesPerLine;
  std::fill(w.line.begin(), w.line.end(), 0);
  for (int32_t x = 0; x < w.width; ++x) {
    for (int c = 0; c < 3; ++c) w.line[static_cast<size_t>(c * bpl + x)] = row[3 * x + c];
  }
  encode_rle_line(w.encoded, w.line.data(), 3 * bpl, 3 * bpl);
}

void encode_row(PcxWriteState& w, const uint8_t* row) {
  w.encoded.clear();
  switch (w.colours) {
    case TwoColours:
      encode_bilevel(w, row);
      return;
    case SixteenColours:
      encode_planar16(w, row);
      return;
    case AllColours:
      encode_rle_line(w.encoded, row, w.width, w.bytesPerLine);
      return;
    default:
      encode_rgb_planes(w, row);
      return;
  }
}

// The side palette is an output too: one that is there already stays
// unless -o is given.
int write_side_palette(const char* name, const uint8_t* palette) {
  const std::string sideName = pcx_palette_file_name(name);
  if (sideName.empty()) return 0;
  FILE* side = open_companion_output(sideName, kFormat);
  if (side == nullptr) return 0;
  for (int i = 0; i < kPaletteBytes; ++i) std::putc(palette[i] >> 2, side);
  return close_output_file(side, kFormat);
}

// The table is full: the file is rewritten with `added` more free entries
// after the `used` offsets, each of which moves by 4 x added.  What follows
// the offsets moves through a scratch copy.
int grow_page_table(PcxWriteState& w, const std::vector<uint32_t>& offsets) {
  TempPart rest;
  if (!make_temp_part(rest, kFormat, true)) return 0;
  const long restAt = 4 + 4 * static_cast<long>(offsets.size());
  bool ok = std::fseek(w.stream, restAt, SEEK_SET) == 0 && copy_to_end(w.stream, rest.stream) &&
            std::fseek(w.stream, 0, SEEK_SET) == 0;
  const uint32_t added = offsets.size() == 1 ? 15 : 16;
  if (ok) {
    write_u32_le(static_cast<int>(kDcxMagic), w.stream);
    for (uint32_t offset : offsets) write_u32_le(static_cast<int>(offset + 4 * added), w.stream);
    for (uint32_t i = 0; i < added; ++i) write_u32_le(0, w.stream);
    ok = join_temp_part(rest, w.stream, kFormat);
  }
  if (!ok || std::fseek(w.stream, 0, SEEK_END) != 0) return fail_write();
  const long end = std::ftell(w.stream);
  if (std::fseek(w.stream, 4 + 4 * static_cast<long>(offsets.size()), SEEK_SET) != 0) return fail_write();
  write_u32_le(static_cast<int>(end), w.stream);
  return 1;
}

// Enters a new page at the end of an existing DCX file.
int add_dcx_page(PcxWriteState& w) {
  FILE* f = w.stream;
  if (std::fseek(f, 0, SEEK_END) != 0) return fail_write();
  const long end = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0 || static_cast<uint32_t>(read_u32_le(f)) != kDcxMagic || std::feof(f)) {
    return fail_write(false);
  }
  std::vector<uint32_t> offsets;
  for (;;) {
    const uint32_t offset = static_cast<uint32_t>(read_u32_le(f));
    if (std::feof(f) || std::ferror(f)) return fail_write(false);
    if (offset == 0) break;
    offsets.push_back(offset);
  }
  const uint32_t next = static_cast<uint32_t>(read_u32_le(f));
  if (std::feof(f) || next != 0) return grow_page_table(w, offsets);
  if (std::fseek(f, 4 + 4 * static_cast<long>(offsets.size()), SEEK_SET) != 0) return fail_write();
  write_u32_le(static_cast<int>(end), f);
  return 1;
}

void choose_palette(PcxWriteState& w, int32_t colours, const uint8_t* palette) {
  if (colours == 2 && (has_entries(palette, 0, 255) || has_entries(palette, 255, 0))) {
    w.colours = TwoColours;
    w.blackFirst = palette[0] == 0;
    std::memset(w.palette + 3, 255, 3);
    return;
  }
  w.colours = colours <= 16 ? SixteenColours : AllColours;
  std::memcpy(w.palette, palette, 3 * static_cast<size_t>(colours));
}

void write_header(PcxWriteState& w, int32_t xres, int32_t yres) {
  FILE* out = w.stream;
  int version = 5, bits = 8, planes = 1;
  if (w.outputType == OutputSixBitPalette) {
    version = 3;
    xres = w.width;
    yres = w.height;
  } else if (w.colours == TwoColours || w.colours == SixteenColours) {
    bits = 1;
    planes = w.colours == TwoColours ? 1 : 4;
    if (w.colours == TwoColours && w.outputType == OutputDcx) version = 2;
  } else if (w.colours < 0) {
    planes = 3;
  }
  std::putc(kManufacturer, out);
  std::putc(version, out);
  std::putc(kEncoding, out);
  std::putc(bits, out);
  write_u16_le(0, out);
  write_u16_le(0, out);
  write_u16_le(w.width - 1, out);
  write_u16_le(w.height - 1, out);
  write_u16_le(std::clamp(xres, 0, 65535), out);
  write_u16_le(std::clamp(yres, 0, 65535), out);
  if (w.colours < 0) {
    for (int i = 0; i < 48; ++i) std::putc(0, out);
  } else {
    std::fwrite(w.palette, 1, 48, out);
  }
  std::putc(0, out);
  std::putc(planes, out);
  write_u16_le(w.bytesPerLine, out);
  write_u16_le(1, out);
  for (int i = kPaletteInfoAt + 2; i < kHeaderSize; ++i) std::putc(0, out);
}

int32_t bytes_per_line(const PcxWriteState& w) {
  if (w.colours == TwoColours || w.colours == SixteenColours) return even((int64_t{w.width} + 7) / 8);
  return even(w.width);
}

}  // namespace

int pcx_set_output_type(int32_t type, int32_t*) {
  chosenOutputType = type;
  return 1;
}

int pcx_open_write(const OpenWriteArgs& args) {
  pcx_close_write();
  const int32_t page = args.page == 0 ? 1 : args.page;
  const int32_t type = chosenOutputType;
  if (type != OutputPcx && type != OutputDcx && type != OutputSixBitPalette) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide ||
      args.colours > 256 || (args.colours > 0 && args.palette == nullptr) || args.name == nullptr) {
    errno = 0;
    return set_io_error(kFormat, IoWriteError);
  }
  if (type == OutputSixBitPalette && args.colours <= 0) return set_error_msg(MsgPcjNeedsPalette);
  auto state = std::make_unique<PcxWriteState>();
  PcxWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.outputType = type;
  const bool addingPage = page > 1 || page == -1;
  if (!w.stream.open_output(args.name, addingPage ? "r+b" : "wb")) return fail_write();
  if (type == OutputSixBitPalette && !write_side_palette(args.name, args.palette)) return fail_write();

  int32_t xres = args.xres, yres = args.yres;
  if (xres < 0) {  // an aspect ratio only
    yres = static_cast<int32_t>(300 * int64_t{yres} / xres);
    xres = 300;
  }
  if (type == OutputSixBitPalette) {
    w.colours = AllColours;
    std::memcpy(w.palette, args.palette, 3 * static_cast<size_t>(args.colours));
  } else if (args.colours > 0) {
    choose_palette(w, args.colours, args.palette);
  } else {
    w.colours = RgbPlanes;
  }
  w.bytesPerLine = bytes_per_line(w);
  const int planes = w.colours == SixteenColours ? 4 : w.colours < 0 ? 3 : 1;
  // Two-colour rows are packed in place from one byte a pixel.
  const int64_t lineBytes = std::max<int64_t>(int64_t{w.bytesPerLine} * planes, w.width);
  w.line.assign(static_cast<size_t>(lineBytes), 0);
  w.encoded.reserve(w.line.size() * 2);

  if (addingPage && !add_dcx_page(w)) return 0;
  if (addingPage && std::fseek(w.stream, 0, SEEK_END) != 0) return fail_write();
  if (!addingPage && type == OutputDcx) {
    write_u32_le(static_cast<int>(kDcxMagic), w.stream);
    write_u32_le(kFirstDcxPage, w.stream);
    write_u32_le(0, w.stream);
  }
  write_header(w, xres, yres);
  if (std::ferror(w.stream)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int pcx_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PcxWriteState& w = *writer;
  if (width < w.width || count < 0) return set_io_error(kFormat, IoInternalError);
  const int64_t rowBytes = int64_t{stride} * (w.colours < 0 ? 3 : 1);
  for (int32_t k = 0; k < count; ++k) {
    encode_row(w, rows + k * rowBytes);
    if (std::fwrite(w.encoded.data(), 1, w.encoded.size(), w.stream) != w.encoded.size()) return fail_write();
  }
  return 1;
}

int pcx_close_write() {
  const std::unique_ptr<PcxWriteState> state = writer.take();
  if (!state) return 1;
  PcxWriteState& w = *state;
  if (w.colours == AllColours && w.outputType != OutputSixBitPalette) {
    std::putc(kPaletteMarker, w.stream);
    std::fwrite(w.palette, 1, kPaletteBytes, w.stream);
  }
  if (!w.stream.close_output(kFormat)) return 0;
  return 1;
}
