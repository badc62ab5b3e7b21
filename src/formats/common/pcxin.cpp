// PCX reader: 1-bit, 2-bit and 4-bit packed pixels, 1-bit planes (two to
// four of them), 8-bit pixels with a 256-colour palette trailer (or a
// ".p13" side file for version 3) and three 8-bit planes of true colour;
// any page of a DCX file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pcx.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace pcx;

namespace {

constexpr int kFormat = FormatPcx;

// The 16 colours of a version 3 file that has no palette of its own.
constexpr uint8_t kDefaultSixteen[48] = {
    0,   0,   0,   0,   0,   128, 0,   128, 0,   0,   128, 128, 128, 0,   0,   128,
    0,   128, 128, 128, 0,   130, 130, 130, 192, 192, 192, 0,   0,   255, 0,   255,
    0,   0,   255, 255, 255, 0,   0,   255, 0,   255, 255, 255, 0,   255, 255, 255};

enum Layout {
  Bilevel,     // 1 bit, 1 plane
  PackedTwo,   // 2 bits, 1 plane
  PackedFour,  // 4 bits, 1 plane
  Planar,      // 1 bit, 2 to 4 planes
  EightBit,    // 8 bits, 1 plane
  TrueColour,  // 8 bits, 3 planes
};

struct PcxHeader {
  uint8_t bytes[kHeaderSize] = {};
  int version() const { return bytes[kVersionAt]; }
  int bits() const { return bytes[kBitsAt]; }
  int planes() const { return bytes[kPlanesAt]; }
  int field(int at) const { return bytes[at] | bytes[at + 1] << 8; }
  int32_t width() const { return field(kXminAt + 4) - field(kXminAt) + 1; }
  int32_t height() const { return field(kXminAt + 6) - field(kXminAt + 2) + 1; }
  int32_t bytes_per_line() const { return field(kBytesPerLineAt); }
};

struct PcxReadState {
  OwnedStream stream;
  PcxHeader header;
  Layout layout = Bilevel;
  int32_t width = 0, height = 0, colours = 0;
  int32_t bytesPerLine = 0;
  int64_t pageOffset = 0;
  int64_t pageEnd = 0;  // where the next page (or the file) begins
  int64_t dataLeft = 0;  // bytes of coded lines before the palette trailer or page end
  bool isDcx = false;
  std::vector<uint8_t> line;  // the bytes of one line, every plane
  int32_t runCount = 0;
  int32_t runValue = 0;
  int32_t rowsDone = 0;
};

ModuleState<PcxReadState> reader;

int fail_read(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int64_t file_size(FILE* in) {
  if (std::fseek(in, 0, SEEK_END) != 0) return -1;
  return std::ftell(in);
}

bool seek_to(FILE* in, int64_t offset) { return std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0; }

int page_past_end(int pages) {
  if (pendingState != PendingNone) return 0;
  set_error_msg_str_int(MsgOnlyPages, formatTable[kFormat].longName, pages);
  pendingState = PendingPagePastEnd;
  return 0;
}

// The DCX page table up to its terminating 0 (or the end of the file).
std::vector<int64_t> read_page_table(FILE* in) {
  std::vector<int64_t> table;
  if (!seek_to(in, 4)) return table;
  for (;;) {
    const uint32_t offset = static_cast<uint32_t>(read_u32_le(in));
    if (std::feof(in) || std::ferror(in) || offset == 0) return table;
    table.push_back(offset);
  }
}

// Finds the requested page and reads its header.  0 when the page is not
// there or the file is damaged (a message is then pending).
int locate_page(PcxReadState& r, int32_t page, int64_t size) {
  if (!read_exactly(r.stream, r.header.bytes, 4)) return fail_read();
  uint32_t magic = 0;
  for (int i = 3; i >= 0; --i) magic = magic << 8 | r.header.bytes[i];
  r.pageEnd = size;
  if (magic != kDcxMagic) {
    if (page > 1) return page_past_end(1);
    r.pageOffset = 0;
  } else {
    r.isDcx = true;
    const std::vector<int64_t> table = read_page_table(r.stream);
    if (static_cast<int64_t>(table.size()) < page) return page_past_end(static_cast<int>(table.size()));
    r.pageOffset = table[static_cast<size_t>(page - 1)];
    for (int64_t offset : table) {
      if (offset > r.pageOffset) r.pageEnd = std::min(r.pageEnd, offset);
    }
  }
  if (r.pageOffset + kHeaderSize > r.pageEnd || !seek_to(r.stream, r.pageOffset)) return fail_read();
  return read_exactly(r.stream, r.header.bytes, kHeaderSize) ? 1 : fail_read();
}

bool choose_layout(PcxReadState& r) {
  const int bits = r.header.bits(), planes = r.header.planes();
  if (bits == 1 && planes == 1) {
    r.layout = Bilevel;
    r.colours = 2;
  } else if (bits == 2 && planes == 1) {
    r.layout = PackedTwo;
    r.colours = 4;
  } else if (bits == 4 && planes == 1) {
    r.layout = PackedFour;
    r.colours = 16;
  } else if (bits == 1 && planes >= 2 && planes <= 4) {
    r.layout = Planar;
    r.colours = 1 << planes;
  } else if (bits == 8 && planes == 1) {
    r.layout = EightBit;
    r.colours = 256;
  } else if (bits == 8 && planes == 3) {
    r.layout = TrueColour;
    r.colours = -24;
  } else {
    return false;
  }
  return true;
}

// Every plane line must hold the width's pixels.
bool line_fits_width(const PcxReadState& r) {
  const int64_t needed = (int64_t{r.width} * r.header.bits() + 7) / 8;
  return r.bytesPerLine >= 1 && r.bytesPerLine >= needed;
}

// Two coded bytes give at most 63 bytes of a line; the last two rows may
// be missing (see decode_bilevel_line).
bool data_may_fit(PcxReadState& r) {
  const int64_t lineBytes = int64_t{r.bytesPerLine} * r.header.planes();
  const int64_t rows = std::max<int64_t>(r.height - 2, 0);
  const int64_t trailer = r.layout == EightBit && r.header.version() != 3 ? 1 + kPaletteBytes : 0;
  r.dataLeft = r.pageEnd - trailer - (r.pageOffset + kHeaderSize);
  return r.dataLeft >= rows * lineBytes / kLongestRun * 2;
}

void set_resolution(const PcxReadState& r, OpenReadArgs& args) {
  const int32_t across = r.header.field(kHresAt), down = r.header.field(kHresAt + 2);
  const bool screenSize = across == r.width || across == r.width - 1 || across == 640 || across == 320;
  if (args.xres != nullptr) *args.xres = screenSize ? 0 : across;
  if (args.yres != nullptr) *args.yres = screenSize ? 0 : down;
}

// 6-bit palette values (0 to 63) widened to 8 bits.
uint8_t widen_six_bits(int v) { return static_cast<uint8_t>(((v << 2) & 0xFF) | (v >> 6)); }

int read_side_palette(const char* name, uint8_t* palette) {
  const std::string sideName = pcx_palette_file_name(name);
  if (!quiet) print_message(MsgLookingForPalette, sideName.c_str());
  OwnedStream side;
  if (!side.open(sideName.c_str(), "rb")) return set_error_msg(MsgPaletteSideFileNotFound);
  for (int i = 0; i < kPaletteBytes; ++i) {
    const int v = std::getc(side);
    palette[i] = widen_six_bits(v == EOF ? 255 : v);
  }
  return 1;
}

int read_palette_trailer(PcxReadState& r, uint8_t* palette) {
  if (!seek_to(r.stream, r.pageEnd - kPaletteBytes)) return fail_read();
  if (!read_exactly(r.stream, palette, kPaletteBytes)) return fail_read(std::ferror(r.stream) != 0);
  return 1;
}

void small_palette(const PcxReadState& r, uint8_t* palette) {
  if (r.header.version() == 3) {
    if (r.colours <= 4) {
      make_standard_palette(r.colours == 2 ? 0 : 1, r.colours, palette);
    } else {
      std::memcpy(palette, kDefaultSixteen, 3 * static_cast<size_t>(r.colours));
    }
    return;
  }
  std::memcpy(palette, r.header.bytes + kHeaderPaletteAt, 48);
  if (r.colours != 2) return;
  // Two-colour files often carry junk in the header palette: only white
  // then black is taken as meant.
  static const uint8_t whiteThenBlack[6] = {255, 255, 255, 0, 0, 0};
  if (std::memcmp(palette, whiteThenBlack, 6) != 0) make_standard_palette(0, 2, palette);
}

int read_palette(PcxReadState& r, const char* name, uint8_t* palette) {
  std::memset(palette, 0, 768);
  if (r.layout == TrueColour) return 1;
  if (r.layout != EightBit) {
    small_palette(r, palette);
    return 1;
  }
  if (r.header.version() == 3) return read_side_palette(name, palette);
  return read_palette_trailer(r, palette);
}

// The next coded byte; EOF past the image data, so that a short image
// never takes a palette trailer or the next DCX page for its rows.
int next_byte(PcxReadState& r) {
  if (r.dataLeft <= 0) return EOF;
  --r.dataLeft;
  return std::getc(r.stream);
}

// The byte-oriented decoder: `count` bytes of lines, a run carrying over
// into the next line when the line fills in its middle.
bool decode_rle_planes(PcxReadState& r, uint8_t* out, int32_t count) {
  for (int32_t filled = 0; filled < count;) {
    if (r.runCount > 0) {
      const int32_t n = std::min(r.runCount, count - filled);
      std::memset(out + filled, r.runValue, static_cast<size_t>(n));
      r.runCount -= n;
      filled += n;
      continue;
    }
    const int c = next_byte(r);
    if (c == EOF) return false;
    if ((c & kRunFlags) != kRunFlags) {
      out[filled++] = static_cast<uint8_t>(c);
      continue;
    }
    r.runValue = next_byte(r);
    if (r.runValue == EOF) return false;
    r.runCount = c & kLongestRun;
  }
  return true;
}

// Two-colour lines: a run never continues into the next line; the bytes of
// a run past the line's end are dropped.
bool decode_bilevel_line(PcxReadState& r) {
  uint8_t* out = r.line.data();
  const int32_t length = r.bytesPerLine;
  std::memset(out, 0, static_cast<size_t>(length));
  for (int32_t got = 0; got < length;) {
    const int c = next_byte(r);
    if (c == EOF) return false;
    if ((c & kRunFlags) != kRunFlags) {
      out[got++] = static_cast<uint8_t>(c);
      continue;
    }
    const int value = next_byte(r);
    if (value == EOF) return false;
    const int32_t n = std::min(c & kLongestRun, length - got);
    std::memset(out + got, value, static_cast<size_t>(n));
    got += n;
  }
  return true;
}

// Index = bit 0 from the first plane up to bit 3 from the fourth.
void combine_planes(const PcxReadState& r, uint8_t* out, int32_t width) {
  const int planes = r.header.planes();
  const uint8_t* line = r.line.data();
  for (int32_t x = 0; x < width; ++x) {
    const int shift = 7 - (x & 7);
    int index = 0;
    for (int p = 0; p < planes; ++p) index |= ((line[p * r.bytesPerLine + (x >> 3)] >> shift) & 1) << p;
    out[x] = static_cast<uint8_t>(index);
  }
}

void expand_line(const PcxReadState& r, uint8_t* out, int32_t width) {
  const uint8_t* line = r.line.data();
  switch (r.layout) {
    case Bilevel:
      unpack_pixels(line, out, static_cast<uint32_t>(width), 1);
      return;
    case PackedTwo:
      unpack_pixels(line, out, static_cast<uint32_t>(width), 2);
      return;
    case PackedFour:
      unpack_pixels(line, out, static_cast<uint32_t>(width), 4);
      return;
    case Planar:
      combine_planes(r, out, width);
      return;
    case EightBit:
      std::memcpy(out, line, static_cast<size_t>(width));
      return;
    case TrueColour:
      for (int32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) out[3 * x + c] = line[c * r.bytesPerLine + x];
      }
      return;
  }
}

bool decode_line(PcxReadState& r) {
  if (r.layout != Bilevel) return decode_rle_planes(r, r.line.data(), static_cast<int32_t>(r.line.size()));
  // Damage in the last two rows of a two-colour image is forgiven.
  return decode_bilevel_line(r) || r.rowsDone >= r.height - 2;
}

}  // namespace

std::string pcx_palette_file_name(const char* name) { return companion_name(name, ".p13"); }

int pcx_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t h[kIdentifyBytes];
  const size_t got = std::fread(h, 1, sizeof h, in);
  if (got >= 4 && (h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24) == kDcxMagic) return 1;
  if (got < sizeof h || h[0] != kManufacturer || h[2] != kEncoding || h[kBitsAt] == 0) return 0;
  auto field = [&](int at) { return h[at] | h[at + 1] << 8; };
  return field(8) != 0 && field(10) != 0 && field(kBytesPerLineAt) != 0;
}

int pcx_open_read(OpenReadArgs& args) {
  pcx_close_read(1);
  if (args.gamma != nullptr) *args.gamma = 0;
  auto state = std::make_unique<PcxReadState>();
  PcxReadState& r = *state;
  if (!r.stream.open(args.name, "rb")) return fail_read(true);
  const int64_t size = file_size(r.stream);
  if (size < 0 || !seek_to(r.stream, 0)) return fail_read(true);
  if (!locate_page(r, std::max(args.sel1, 1), size)) return 0;

  const int version = r.header.version();
  if (version != 0 && version != 2 && version != 3 && version != 5) {
    return set_error_fmt("Can't handle version %d PCX files\n", version);
  }
  r.width = r.header.width();
  r.height = r.header.height();
  r.bytesPerLine = r.header.bytes_per_line();
  if (!choose_layout(r)) {
    return set_error_msg_int2(MsgPcxHeader, r.header.bits(), r.header.planes());
  }
  if (r.width < 1 || r.height < 1 || !line_fits_width(r) || !data_may_fit(r)) return fail_read();

  uint8_t palette[768];
  if (!read_palette(r, args.name, palette)) return 0;
  r.line.resize(static_cast<size_t>(r.bytesPerLine) * r.header.planes());
  if (!seek_to(r.stream, r.pageOffset + kHeaderSize)) return fail_read(true);

  set_resolution(r, args);
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = r.colours;
  if (args.palette != nullptr) std::memcpy(args.palette, palette, sizeof palette);
  reader.adopt(std::move(state));
  return 1;
}

int pcx_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PcxReadState& r = *reader;
  if (count < 0 || width < 0 || int64_t{r.rowsDone} + count > r.height) return fail_read();
  const int64_t pixelBytes = r.layout == TrueColour ? 3 : 1;
  const int32_t delivered = std::min(width, r.width);
  for (int32_t k = 0; k < count; ++k) {
    if (!decode_line(r)) return fail_read(std::ferror(r.stream) != 0);
    ++r.rowsDone;
    expand_line(r, rows + k * stride * pixelBytes, delivered);
  }
  return 1;
}

void pcx_close_read(int) { reader.close(); }

const FormatModule pcxModule = {
    pcx_identify,   pcx_open_read,  pcx_read_rows,   pcx_close_read, pcx_set_output_type,
    pcx_open_write, pcx_write_rows, pcx_close_write, KeepOpenAcrossPages,
};
