// Macintosh PICT reader.  The opening walks every opcode of the picture,
// passing over drawing commands by their data length and recording each
// bitmap and pixel map: its rectangles, colour table and where each of its
// rows lies in the file.  Rows are then painted one at a time from every
// pixel map whose destination covers them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "pict.h"
#include "stream_io.h"

namespace {

constexpr int64_t kMaxSide = 65535;
constexpr int kTableEntries = 256;
constexpr int kMaxLeadingZeroWords = 2048;  // before the version opcode

struct Rect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
};

// Where one row of a pixel map lies: after its byte count for packed rows.
struct RowSpan {
  int64_t at = 0;
  int32_t length = 0;
};

struct PictPixmap {
  int32_t rowBytes = 0;
  Rect bounds, source, destination;
  int32_t packType = 0, pixelSize = 1, componentCount = 1, componentSize = 1, pixelType = 0;
  int32_t mode = 0;
  bool hasTable = false;  // direct pixels have none
  uint8_t colours[3 * kTableEntries] = {};
  bool present[kTableEntries] = {};
  std::vector<RowSpan> rows;  // one a bounds row, as far as the file holds them whole
};

struct PictReadState {
  OwnedStream stream;
  int64_t fileSize = 0;
  int version = 0;
  bool trueColour = false;
  bool hasAlpha = false;
  bool alphaWanted = false;
  bool truncated = false;  // the file ends inside opcode data other than pixel rows
  Rect frame;
  bool frameInPoints = true;  // until a pixel map's destination shows the scale
  int32_t currentRow = 0;
  int32_t xres = -1, yres = -1;
  int32_t colours = 0;
  uint8_t palette[3 * kTableEntries] = {};
  std::vector<PictPixmap> pixmaps;
  // One row while it is painted.
  std::vector<uint8_t> stored, unpacked, values;
};

ModuleState<PictReadState> reader;

// ---- Reading the stream ---------------------------------------------------

int64_t position(const PictReadState& r) { return ftello(r.stream); }

void skip(PictReadState& r, int64_t count) {
  if (count > 0) fseeko(r.stream, count, SEEK_CUR);
}

int32_t u8(PictReadState& r) { return std::getc(r.stream) & 0xFF; }
int32_t u16(PictReadState& r) { return read_u16_be(r.stream); }
int32_t s16(PictReadState& r) { return read_s16_be(r.stream); }
uint32_t u32(PictReadState& r) { return static_cast<uint32_t>(read_u32_be(r.stream)); }

Rect read_rect(PictReadState& r) {
  Rect rect;
  rect.top = s16(r);
  rect.left = s16(r);
  rect.bottom = s16(r);
  rect.right = s16(r);
  return rect;
}

// -1 at the end of the file.  Version 2 opcodes are words at even offsets.
int next_opcode(PictReadState& r) {
  if (r.version == 1) {
    const int c = std::getc(r.stream);
    return c == EOF ? -1 : c;
  }
  if (position(r) & 1) std::getc(r.stream);
  const int high = std::getc(r.stream);
  const int low = std::getc(r.stream);
  return low == EOF ? -1 : (high << 8) | low;
}

// The first non-zero word from the stream's position; -1 at the end or
// after more zero words (no-operation opcodes) than a picture starts with.
int first_word(FILE* in) {
  for (int zeros = 0; zeros <= kMaxLeadingZeroWords; ++zeros) {
    const int high = std::getc(in);
    const int low = std::getc(in);
    if (low == EOF) return -1;
    if (high != 0 || low != 0) return (high << 8) | low;
  }
  return -1;
}

// Also the error for a picture whose file ends early.
int bad_picture() {
  errno = 0;  // a fault of the data, not of the system
  return set_io_error(kPictFormat, IoReadError);
}

bool ran_off_end(const PictReadState& r) { return std::feof(r.stream) || position(r) > r.fileSize; }

// ---- The opcode table -----------------------------------------------------

enum class OpData : uint8_t {
  None,
  Fixed,        // `bytes` bytes
  VersionByte,  // one byte, a word in version 2
  Region,       // a 16-bit size that counts itself
  Length16,     // a 16-bit length, then that many bytes
  Length32,     // a 32-bit length, then that many bytes
  LongComment,  // a kind word, a 16-bit length, the data
  Text,         // `bytes` bytes, a count byte, the text
  Pattern,
  Header,
  Pixmap,
  End,
};

struct OpRange {
  uint16_t first, last;
  OpData kind;
  uint16_t bytes;
};

constexpr OpRange kOpcodes[] = {
    {0x0000, 0x0000, OpData::None, 0},       {0x0001, 0x0001, OpData::Region, 0},
    {0x0002, 0x0002, OpData::Fixed, 8},      {0x0003, 0x0003, OpData::Fixed, 2},
    {0x0004, 0x0004, OpData::VersionByte, 1}, {0x0005, 0x0005, OpData::Fixed, 2},
    {0x0006, 0x0007, OpData::Fixed, 4},      {0x0008, 0x0008, OpData::Fixed, 2},
    {0x0009, 0x000A, OpData::Fixed, 8},      {0x000B, 0x000C, OpData::Fixed, 4},
    {0x000D, 0x000D, OpData::Fixed, 2},      {0x000E, 0x000F, OpData::Fixed, 4},
    {0x0010, 0x0010, OpData::Fixed, 8},      {0x0011, 0x0011, OpData::VersionByte, 1},
    {0x0012, 0x0014, OpData::Pattern, 0},    {0x0015, 0x0016, OpData::Fixed, 2},
    {0x0017, 0x0019, OpData::None, 0},       {0x001A, 0x001B, OpData::Fixed, 6},
    {0x001C, 0x001C, OpData::None, 0},       {0x001D, 0x001D, OpData::Fixed, 6},
    {0x001E, 0x001E, OpData::None, 0},       {0x001F, 0x001F, OpData::Fixed, 6},
    {0x0020, 0x0020, OpData::Fixed, 8},      {0x0021, 0x0021, OpData::Fixed, 4},
    {0x0022, 0x0022, OpData::Fixed, 6},      {0x0023, 0x0023, OpData::Fixed, 2},
    {0x0024, 0x0027, OpData::Length16, 0},   {0x0028, 0x0028, OpData::Text, 4},
    {0x0029, 0x002A, OpData::Text, 1},       {0x002B, 0x002B, OpData::Text, 2},
    {0x002C, 0x002C, OpData::Text, 4},       {0x002D, 0x002F, OpData::Length16, 0},
    {0x0030, 0x0037, OpData::Fixed, 8},      {0x0038, 0x003F, OpData::None, 0},
    {0x0040, 0x0047, OpData::Fixed, 8},      {0x0048, 0x004F, OpData::None, 0},
    {0x0050, 0x0057, OpData::Fixed, 8},      {0x0058, 0x005F, OpData::None, 0},
    {0x0060, 0x0067, OpData::Fixed, 12},     {0x0068, 0x006F, OpData::Fixed, 4},
    {0x0070, 0x0077, OpData::Region, 0},     {0x0078, 0x007F, OpData::None, 0},
    {0x0080, 0x0087, OpData::Region, 0},     {0x0088, 0x008F, OpData::None, 0},
    {0x0090, 0x0091, OpData::Pixmap, 0},     {0x0092, 0x0097, OpData::Length16, 0},
    {0x0098, 0x009B, OpData::Pixmap, 0},     {0x009C, 0x009F, OpData::Length16, 0},
    {0x00A0, 0x00A0, OpData::Fixed, 2},      {0x00A1, 0x00A1, OpData::LongComment, 0},
    {0x00A2, 0x00AF, OpData::Length16, 0},   {0x00B0, 0x00CF, OpData::None, 0},
    {0x00D0, 0x00FE, OpData::Length32, 0},   {0x00FF, 0x00FF, OpData::End, 0},
    {0x0100, 0x01FF, OpData::Fixed, 2},      {0x0200, 0x0BFF, OpData::Fixed, 4},
    {0x0C00, 0x0C00, OpData::Header, 0},     {0x0C01, 0x7EFF, OpData::Fixed, 24},
    {0x7F00, 0x7FFF, OpData::Fixed, 254},    {0x8000, 0x80FF, OpData::None, 0},
    {0x8100, 0xFFFF, OpData::Length32, 0},
};

const OpRange* find_opcode(int op) {
  for (const OpRange& range : kOpcodes) {
    if (op >= range.first && op <= range.last) return &range;
  }
  return nullptr;
}

// ---- Opcodes with data of their own ------------------------------------------

void read_header_opcode(PictReadState& r) {
  skip(r, 4);  // version, reserved
  r.xres = static_cast<int32_t>(pict_fixed_to_int(u32(r)));
  r.yres = static_cast<int32_t>(pict_fixed_to_int(u32(r)));
  skip(r, 12);
}

// A pattern of pixels (pen, fill and background patterns): passed over.
void skip_pixel_pattern(PictReadState& r) {
  const int32_t type = u16(r);
  skip(r, 8);
  if (type == 2) {
    skip(r, 6);
    return;
  }
  skip(r, 4);
  const int32_t rowBytes = u16(r) & kPictRowBytesMask;
  const int32_t top = s16(r);
  skip(r, 2);
  const int32_t rows = std::max(0, s16(r) - top);
  skip(r, 44);
  skip(r, (int64_t{u16(r)} + 1) * 8);
  if (rowBytes < kPictUnpackedBelow) {
    skip(r, int64_t{rowBytes} * rows);
    return;
  }
  for (int32_t row = 0; row < rows && position(r) < r.fileSize; ++row) {
    skip(r, rowBytes > kPictLongCountAbove ? u16(r) : u8(r));
  }
}

// ---- Bitmaps and pixel maps ---------------------------------------------------

bool is_direct(int op) { return op == 0x009A || op == 0x009B; }
bool has_region(int op) { return op == 0x0091 || op == 0x0099 || op == 0x009B; }

void read_pixmap_fields(PictReadState& r, PictPixmap& p) {
  skip(r, 2);  // version
  p.packType = u16(r);
  skip(r, 4);  // pack size
  r.xres = static_cast<int32_t>(pict_fixed_to_int(u32(r)));
  r.yres = static_cast<int32_t>(pict_fixed_to_int(u32(r)));
  p.pixelType = u16(r);
  p.pixelSize = u16(r);
  p.componentCount = u16(r);
  p.componentSize = u16(r);
  skip(r, 12);  // plane bytes, table handle, reserved
}

void read_colour_table(PictReadState& r, PictPixmap& p, bool pixmap) {
  p.hasTable = true;
  if (!pixmap) {
    std::memset(p.colours, 255, 3);  // a bitmap draws black on white
    p.present[0] = p.present[1] = true;
    return;
  }
  skip(r, 6);  // seed, flags
  const int32_t entries = u16(r) + 1;
  for (int32_t k = 0; k < entries && position(r) < r.fileSize; ++k) {
    skip(r, 2);  // the stored index: entries are taken in order
    const int32_t red = u16(r) >> 8, green = u16(r) >> 8, blue = u16(r) >> 8;
    if (k >= kTableEntries) continue;
    p.present[k] = true;
    p.colours[3 * k] = static_cast<uint8_t>(red);
    p.colours[3 * k + 1] = static_cast<uint8_t>(green);
    p.colours[3 * k + 2] = static_cast<uint8_t>(blue);
  }
}

int32_t points_to_pixels(int32_t value, int32_t resolution) {
  return static_cast<int32_t>((int64_t{resolution} * value + 36) / 72);
}

// Destination coordinates are in points when a resolution is given; a
// destination that only differs from the source by the rounding to whole
// points keeps the source size.
// True when the span was rescaled.
bool rescale_span(int32_t& low, int32_t& high, int32_t sourceSize, int32_t resolution) {
  if (high - low == sourceSize || resolution <= 0) return false;
  low = points_to_pixels(low, resolution);
  high = points_to_pixels(high, resolution);
  if (std::abs(int64_t{high} - low - sourceSize) * 72 < resolution) high = low + sourceSize;
  return true;
}

// Keeps only the part of the source inside the bounds; the destination
// moves with a source clipped at its top or left.
void clip_source(PictPixmap& p) {
  if (p.source.left < p.bounds.left) {
    p.destination.left += p.bounds.left - p.source.left;
    p.source.left = p.bounds.left;
  }
  if (p.source.top < p.bounds.top) {
    p.destination.top += p.bounds.top - p.source.top;
    p.source.top = p.bounds.top;
  }
  p.source.right = std::min(p.source.right, p.bounds.right);
  p.source.bottom = std::min(p.source.bottom, p.bounds.bottom);
}

// The header's frame is in points as the destinations are: the first pixel
// map whose destination had to be rescaled brings the frame to pixels with
// the same resolution, so that a picture below 72 dpi keeps its size.  An
// edge within a point of the destination's is taken as that edge.
int32_t edge_in_pixels(int32_t points, int32_t destinationEdge, int32_t resolution) {
  const int32_t pixels = points_to_pixels(points, resolution);
  return std::abs(int64_t{pixels} - destinationEdge) * 72 < resolution ? destinationEdge : pixels;
}

void frame_to_pixels(PictReadState& r, const Rect& destination, bool acrossInPoints, bool downInPoints) {
  if (!r.frameInPoints || (!acrossInPoints && !downInPoints)) return;
  r.frameInPoints = false;
  Rect& f = r.frame;
  if (acrossInPoints) {
    f.left = edge_in_pixels(f.left, destination.left, r.xres);
    f.right = edge_in_pixels(f.right, destination.right, r.xres);
  }
  if (downInPoints) {
    f.top = edge_in_pixels(f.top, destination.top, r.yres);
    f.bottom = edge_in_pixels(f.bottom, destination.bottom, r.yres);
  }
}

void grow_frame(Rect& frame, const Rect& rect) {
  if (rect.empty()) return;
  frame.top = std::min(frame.top, rect.top);
  frame.left = std::min(frame.left, rect.left);
  frame.bottom = std::max(frame.bottom, rect.bottom);
  frame.right = std::max(frame.right, rect.right);
}

bool raw_rows(const PictPixmap& p) { return p.rowBytes < kPictUnpackedBelow || p.packType == 1; }

// Bounds must be a real rectangle whose rows the row bytes can hold.
bool bounds_usable(const PictPixmap& p) {
  if (p.bounds.empty() || p.rowBytes <= 0) return false;
  const int64_t needed = (int64_t{p.bounds.width()} * p.pixelSize + 7) / 8;
  return needed <= p.rowBytes;
}

// Notes where each row lies and passes over the row data; false when the
// file ends before the last row is whole.
bool find_rows(PictReadState& r, PictPixmap& p) {
  const bool raw = raw_rows(p);
  const int32_t rawLength = p.packType == 2 && !raw ? p.rowBytes * 3 / 4 : p.rowBytes;
  const bool longCount = p.rowBytes > kPictLongCountAbove;
  for (int32_t row = 0; row < p.bounds.height(); ++row) {
    RowSpan span;
    if (raw || p.packType == 2) {
      span.length = rawLength;
    } else {
      span.length = longCount ? u16(r) : u8(r);
    }
    span.at = position(r);
    if (span.at < 0 || span.at + span.length > r.fileSize || std::feof(r.stream)) return false;
    p.rows.push_back(span);
    skip(r, span.length);
  }
  return true;
}

// False when the walk must end: a pixel map cut short still paints the
// rows the file holds.
bool read_pixmap(PictReadState& r, int op) {
  PictPixmap p;
  if (is_direct(op)) skip(r, 4);  // base address
  const int32_t rowBytesWord = u16(r);
  const bool pixmap = (rowBytesWord & kPictPixmapFlag) != 0;
  p.rowBytes = rowBytesWord & kPictRowBytesMask;
  p.bounds = read_rect(r);
  if (pixmap) read_pixmap_fields(r, p);
  if (!is_direct(op)) read_colour_table(r, p, pixmap);
  p.source = read_rect(r);
  p.destination = read_rect(r);
  const bool acrossInPoints = rescale_span(p.destination.left, p.destination.right, p.source.width(), r.xres);
  const bool downInPoints = rescale_span(p.destination.top, p.destination.bottom, p.source.height(), r.yres);
  frame_to_pixels(r, p.destination, acrossInPoints, downInPoints);
  grow_frame(r.frame, p.destination);
  clip_source(p);
  p.mode = u16(r);
  if (p.mode == 3) {
    std::fill(std::begin(p.present), std::end(p.present), false);
    std::fill(std::begin(p.colours), std::end(p.colours), 0);
  }
  if (has_region(op)) skip(r, u16(r) - 2);
  if (ran_off_end(r)) {
    r.truncated = true;
    return false;
  }
  if (!bounds_usable(p)) return bad_picture();
  const bool whole = find_rows(r, p);
  r.pixmaps.push_back(std::move(p));
  return whole;
}

// ---- The walk -------------------------------------------------------------------

// Passes over the data of one opcode; false when the walk must end.
bool take_opcode(PictReadState& r, int op, const OpRange& range) {
  switch (range.kind) {
    case OpData::None:
      return true;
    case OpData::Fixed:
      skip(r, range.bytes);
      return true;
    case OpData::VersionByte:
      skip(r, r.version == 2 ? 2 : 1);
      return true;
    case OpData::Region:
      skip(r, u16(r) - 2);
      return true;
    case OpData::Length16:
      skip(r, u16(r));
      return true;
    case OpData::Length32:
      skip(r, u32(r));
      return true;
    case OpData::LongComment:
      skip(r, 2);
      skip(r, u16(r));
      return true;
    case OpData::Text:
      skip(r, range.bytes);
      skip(r, u8(r));
      return true;
    case OpData::Pattern:
      skip_pixel_pattern(r);
      return true;
    case OpData::Header:
      read_header_opcode(r);
      return true;
    case OpData::Pixmap:
      return read_pixmap(r, op);
    case OpData::End:
      return false;
  }
  return false;
}

void walk_opcodes(PictReadState& r) {
  for (;;) {
    const int op = next_opcode(r);
    if (op < 0) return;
    const OpRange* range = find_opcode(op);
    if (range == nullptr) {
      set_error_fmt("unknown PICT opcode: %04x\n", op);
      return;
    }
    if (!take_opcode(r, op, *range) || pendingState != 0) return;
    if (ran_off_end(r)) {
      r.truncated = true;
      return;
    }
  }
}

// ---- Checks after the walk ---------------------------------------------------------

bool decodable(const PictPixmap& p) {
  const int32_t size = p.pixelSize;
  const bool indexed = size == 1 || size == 2 || size == 4 || size == 8;
  switch (p.packType) {
    case 0:
      return indexed;
    case 1:
      return indexed || size == 16 || size == 32;
    case 2:
    case 4:
      return size == 32;
    case 3:
      return size == 16;
    default:
      return false;
  }
}

void check_pixmaps(PictReadState& r) {
  for (PictPixmap& p : r.pixmaps) {
    if (p.rowBytes < kPictUnpackedBelow && p.packType > 1) p.packType = 1;
    if (p.packType == 0 && p.pixelSize > 8) {
      set_error("packing type 0 must be <= 8 bits per pixel\n");
    } else if (p.packType == 2 && p.pixelSize != 32) {
      set_error("packing type 2 must be 32 bits per pixel\n");
    } else if (p.packType == 3 && p.pixelSize != 16) {
      set_error("packing type 3 must be 16 bits per pixel\n");
    } else if (p.packType == 4 && p.pixelSize != 32) {
      set_error("packing type 4 must be 32 bits per pixel\n");
    } else if (p.packType > 4) {
      set_error("only packing types 0-4 supported\n");
    }
    if (pendingState != 0) return;
    if (p.pixelSize > 8) r.trueColour = true;
    if (p.componentCount > 3) r.hasAlpha = true;
  }
}

// One palette for all pixel maps when their tables agree; true colour when
// they do not.
void merge_colour_tables(PictReadState& r) {
  bool present[kTableEntries] = {};
  int32_t highest = 0;
  for (const PictPixmap& p : r.pixmaps) {
    if (!p.hasTable) continue;
    for (int k = 0; k < kTableEntries && !r.trueColour; ++k) {
      if (!p.present[k]) continue;
      if (!present[k]) {
        present[k] = true;
        std::memcpy(r.palette + 3 * k, p.colours + 3 * k, 3);
        highest = std::max(highest, k);
      } else if (std::memcmp(r.palette + 3 * k, p.colours + 3 * k, 3) != 0) {
        r.trueColour = true;
      }
    }
  }
  r.colours = r.trueColour || r.pixmaps.empty() ? 0 : highest + 1;
}

bool frame_usable(const Rect& frame) {
  return !frame.empty() && frame.width() <= kMaxSide && frame.height() <= kMaxSide;
}

// ---- Painting ---------------------------------------------------------------------

uint8_t expand5(int32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The unpacked bytes of one stored row in r.unpacked (zero past the data);
// false when the row cannot be read.
bool load_row(PictReadState& r, const PictPixmap& p, const RowSpan& span) {
  std::fill(r.unpacked.begin(), r.unpacked.end(), 0);
  r.stored.resize(static_cast<size_t>(span.length));
  if (fseeko(r.stream, span.at, SEEK_SET) != 0) return false;
  if (std::fread(r.stored.data(), 1, r.stored.size(), r.stream) != r.stored.size()) return false;
  if (raw_rows(p) || p.packType == 2) {
    std::memcpy(r.unpacked.data(), r.stored.data(), std::min(r.stored.size(), r.unpacked.size()));
    return true;
  }
  ByteStream source;
  byte_stream_over(&source, r.stored.data(), span.length);
  packbits_decode(&source, r.unpacked.data(), p.rowBytes, p.packType == 3 ? 2 : 1, PackBitsRun128);
  return true;
}

void put_rgb(uint8_t* out, uint8_t red, uint8_t green, uint8_t blue) {
  out[0] = red;
  out[1] = green;
  out[2] = blue;
}

void deliver_indexed(PictReadState& r, const PictPixmap& p, int32_t first, int32_t count, uint8_t* out) {
  unpack_pixels(r.unpacked.data(), r.values.data(), static_cast<uint32_t>(first + count),
                static_cast<uint32_t>(p.pixelSize));
  const uint8_t* values = r.values.data() + first;
  if (!r.trueColour) {
    const int32_t last = std::max(r.colours - 1, 0);
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(std::min<int32_t>(values[i], last));
    return;
  }
  for (int32_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, p.colours + 3 * values[i], 3);
}

// Direct pixels; the alpha output is null unless alpha was asked for.
void deliver_direct(PictReadState& r, const PictPixmap& p, int32_t first, int32_t count, uint8_t* out,
                    uint8_t* alpha) {
  const uint8_t* row = r.unpacked.data();
  const bool withAlpha = p.componentCount > 3;
  const int32_t plane = p.rowBytes / 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = first + i;
    if (p.pixelSize == 16) {
      const int32_t v = (row[2 * x] << 8) | row[2 * x + 1];
      put_rgb(out + 3 * i, expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31));
    } else if (p.packType == 1) {
      put_rgb(out + 3 * i, row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
      if (alpha != nullptr && withAlpha) alpha[i] = row[4 * x];
    } else if (p.packType == 2) {
      put_rgb(out + 3 * i, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    } else {
      const uint8_t* red = row + (withAlpha ? plane : 0);
      put_rgb(out + 3 * i, red[x], red[plane + x], red[2 * plane + x]);
      if (alpha != nullptr && withAlpha) alpha[i] = row[x];
    }
  }
}

// False when the row the pixel map paints here lies past the end of the file.
bool paint_row(PictReadState& r, const PictPixmap& p, int32_t y, uint8_t* out, uint8_t* alpha, int32_t width) {
  if (!decodable(p) || p.source.empty() || p.destination.empty()) return true;
  const int32_t rows = std::min(p.destination.height(), p.source.height());
  if (y < p.destination.top || y >= p.destination.top + rows) return true;
  const int64_t boundsRow = int64_t{p.source.top} - p.bounds.top + (y - p.destination.top);
  if (boundsRow < 0 || boundsRow >= p.bounds.height()) return true;
  if (boundsRow >= static_cast<int64_t>(p.rows.size())) return false;
  int64_t start = int64_t{p.destination.left} - r.frame.left;
  int64_t first = int64_t{p.source.left} - p.bounds.left;
  int64_t count = std::min(p.destination.width(), p.source.width());
  if (start < 0) {
    first -= start;
    count += start;
    start = 0;
  }
  count = std::min(count, width - start);
  if (count <= 0) return true;

  if (!load_row(r, p, p.rows[static_cast<size_t>(boundsRow)])) return false;
  const int32_t bytesPerPixel = r.trueColour ? 3 : 1;
  uint8_t* alphaAt = alpha != nullptr ? alpha + start : nullptr;
  if (alphaAt != nullptr) std::fill(alphaAt, alphaAt + count, 255);
  if (p.pixelSize <= 8) {
    deliver_indexed(r, p, static_cast<int32_t>(first), static_cast<int32_t>(count), out + start * bytesPerPixel);
  } else {
    deliver_direct(r, p, static_cast<int32_t>(first), static_cast<int32_t>(count), out + start * 3, alphaAt);
  }
  return true;
}

void size_row_buffers(PictReadState& r) {
  size_t rowBytes = 0, width = 0;
  for (const PictPixmap& p : r.pixmaps) {
    rowBytes = std::max(rowBytes, static_cast<size_t>(p.rowBytes));
    width = std::max(width, static_cast<size_t>(p.bounds.width()));
  }
  r.unpacked.resize(rowBytes);
  r.values.resize(width);
}

}  // namespace

int pict_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  struct stat info;
  int found = 0;
  if (fstat(fileno(in), &info) == 0 && std::fseek(in, kPictOpcodesAt, SEEK_SET) == 0) {
    const int word = first_word(in);
    if (word == kPictVersion1) {
      if (std::fseek(in, kPictHeaderSize, SEEK_SET) != 0) return 0;
      const int64_t pictureSize = read_u16_be(in);
      const int64_t dataSize = static_cast<int64_t>(info.st_size) - kPictHeaderSize;
      if (std::fseek(in, 0, SEEK_SET) != 0) return 0;
      const bool bitmapFile = read_u16_be(in) == 0x424D;  // "BM"
      found = pictureSize <= dataSize && !(dataSize <= 0xFFFF && pictureSize == 0) && !bitmapFile;
    } else if (word == kPictVersionOp) {
      found = read_u16_be(in) == kPictVersion2 && read_u16_be(in) == kPictHeaderOp;
    }
  }
  return found;
}

int pict_open_read(OpenReadArgs& args) {
  pict_close_read(1);
  auto state = std::make_unique<PictReadState>();
  PictReadState& r = *state;
  r.alphaWanted = args.alphaOption != 0;
  r.stream.open(args.name, "rb");
  struct stat info;
  if (r.stream == nullptr || fstat(fileno(r.stream), &info) != 0 ||
      std::fseek(r.stream, kPictFrameAt, SEEK_SET) != 0) {
    return set_io_error(kPictFormat, IoReadError);
  }
  r.fileSize = info.st_size;
  r.frame = read_rect(r);
  if (std::feof(r.stream) || !frame_usable(r.frame)) return bad_picture();

  const int word = first_word(r.stream);
  if (word == kPictVersion1) {
    r.version = 1;
  } else if (word == kPictVersionOp && read_u16_be(r.stream) == kPictVersion2) {
    r.version = 2;
  } else {
    return set_error("unknown PICT version\n");
  }
  walk_opcodes(r);
  if (pendingState == 0 && r.truncated) bad_picture();
  if (pendingState == 0) check_pixmaps(r);
  if (pendingState == 0 && !frame_usable(r.frame)) bad_picture();
  if (pendingState != 0) return 0;
  merge_colour_tables(r);
  size_row_buffers(r);
  r.currentRow = r.frame.top;

  if (args.width != nullptr) *args.width = r.frame.width();
  if (args.height != nullptr) *args.height = r.frame.height();
  if (args.colours != nullptr) *args.colours = r.colours;
  if (args.palette != nullptr) std::memcpy(args.palette, r.palette, sizeof r.palette);
  if (args.xres != nullptr) *args.xres = r.xres;
  if (args.yres != nullptr) *args.yres = r.yres;
  if (args.gamma != nullptr) *args.gamma = 100;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  if (args.alpha != nullptr) *args.alpha = r.hasAlpha ? 1 : 0;
  reader.adopt(std::move(state));
  return 1;
}

int pict_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kPictFormat, IoReadError)) return 0;
  PictReadState& r = *reader;
  if (r.pixmaps.empty()) return set_error("no pixMaps found in PICT\n");
  if (count < 0 || int64_t{r.currentRow} + count > r.frame.bottom) return bad_picture();
  const int32_t bytesPerPixel = r.trueColour ? 3 : 1;
  const int32_t used = std::clamp(width, 0, r.frame.width());
  for (int32_t k = 0; k < count; ++k, ++r.currentRow) {
    uint8_t* out = rows + int64_t{k} * stride * bytesPerPixel;
    uint8_t* alphaOut = alpha != nullptr && r.alphaWanted ? alpha + int64_t{k} * stride : nullptr;
    std::memset(out, 0, static_cast<size_t>(used) * bytesPerPixel);
    if (alphaOut != nullptr) std::memset(alphaOut, 0, static_cast<size_t>(used));
    for (const PictPixmap& p : r.pixmaps) {
      if (!paint_row(r, p, r.currentRow, out, alphaOut, used))
        return std::ferror(r.stream) ? set_io_error(kPictFormat, IoReadError) : bad_picture();
    }
  }
  return stride * bytesPerPixel;
}

void pict_close_read(int) { reader.close(); }

const FormatModule pictModule = {
    pict_identify,        pict_open_read,  pict_read_rows,  pict_close_read,
    pict_set_output_type, pict_open_write, pict_write_rows, pict_close_write,
    ReadAlpha | WriteAlpha,
};
