// WordPerfect Graphic reader: walks the records to the last bitmap, with
// the colour map given before it, and decodes its rows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"
#include "wpg.h"

using namespace wpg;

namespace {

constexpr char kMagic[] = "\xFF" "WPC";
constexpr char kBadDepth[] = "Unsupported Word Perfect Graphic bits per pixel: %d\n";
constexpr int kBitmapFields = 10;  // width, height, bits, two resolutions
constexpr int kColourMapFields = 4;

struct WpgReaderState {
  OwnedStream stream;
  int32_t width = 0, height = 0, bits = 0;
  int64_t rowBytes = 0;
  std::vector<uint8_t> row;
  int32_t pending = 0;  // deliveries of the row buffer still due
};

ModuleState<WpgReaderState> reader;

int read_error(FILE* stream) { return stream_read_error(kFormat, stream); }

struct Bitmap {
  bool found = false;
  int32_t width = 0, height = 0, bits = 0, xres = 0, yres = 0;
  int64_t data = 0;  // file position of the coded rows
};

struct Walk {
  Bitmap bitmap;
  bool colourMap = false;
  uint8_t palette[768] = {};
};

bool read_bitmap(FILE* in, int type, int64_t length, Bitmap& b) {
  const int extra = type == RecordBitmap2 ? kBitmap2Extra : 0;
  if (length < extra + kBitmapFields) return false;
  for (int i = 0; i < extra; ++i) std::getc(in);
  b.width = read_u16_le(in);
  b.height = read_u16_le(in);
  b.bits = read_u16_le(in);
  b.xres = read_u16_le(in);
  b.yres = read_u16_le(in);
  b.data = ftello(in);
  b.found = true;
  return !std::feof(in) && !std::ferror(in);
}

// Entries from the start index on, as many as the second number counts and
// the record holds, none past entry 255; the entries after the range are
// black.
bool read_colour_map(FILE* in, int64_t length, Walk& walk) {
  if (length < kColourMapFields) return false;
  const int start = read_u16_le(in);
  const int count = read_u16_le(in);
  if (std::feof(in) || std::ferror(in)) return false;
  const int64_t held = (length - kColourMapFields) / 3;
  const int first = std::min(start, 256);
  const int end = static_cast<int>(std::min<int64_t>({int64_t{first} + count, 256, first + held}));
  if (end > first && !read_exactly(in, walk.palette + 3 * first, 3 * size_t(end - first))) return false;
  const int rangeEnd = std::min(start + count, 256);
  if (rangeEnd < 256) std::memset(walk.palette + 3 * rangeEnd, 0, 3 * size_t(256 - rangeEnd));
  walk.colourMap = true;
  return true;
}

// The records from the start record on, to the end record or the end of
// the file.
bool walk_records(FILE* in, Walk& walk) {
  int64_t length = 0;
  for (int type = 0; type != RecordStart;) {
    type = read_record_header(in, length);
    if (type < 0 || length < 0 || fseeko(in, length, SEEK_CUR) != 0) return false;
  }
  for (;;) {
    const int type = read_record_header(in, length);
    if (type < 0 || type == RecordEnd) return !std::ferror(in);
    if (length < 0 || std::ferror(in) || std::feof(in)) return false;
    const int64_t start = ftello(in);
    bool ok = true;
    if (type == RecordBitmap || type == RecordBitmap2) ok = read_bitmap(in, type, length, walk.bitmap);
    if (type == RecordColourMap) ok = read_colour_map(in, length, walk);
    if (!ok || fseeko(in, start + length, SEEK_SET) != 0) return false;
  }
}

// A one-bit bitmap takes its map only when that is white and black in
// that order; otherwise 0 is black and 1 white.
void settle_two_colours(Walk& walk) {
  static constexpr uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
  if (walk.colourMap && std::memcmp(walk.palette, kWhiteBlack, 6) == 0) return;
  make_standard_palette(0, 2, walk.palette);
}

// Decodes the next row into the buffer, or takes a repeat code: the buffer
// then keeps the previous row for that many deliveries.
bool decode_row(WpgReaderState& r) {
  FILE* in = r.stream;
  r.pending = 1;
  int64_t filled = 0;
  auto store = [&r, &filled](int value, int64_t count) {
    const int64_t stored = std::min(count, r.rowBytes - filled);
    std::memset(r.row.data() + filled, value, static_cast<size_t>(stored));
    filled += stored;
  };
  while (filled < r.rowBytes) {
    const int code = std::getc(in);
    if (code == EOF) return false;
    if (code == 0) {
      const int times = std::getc(in);
      if (times == EOF) return false;
      if (times == 0) continue;  // repeated no times: the row itself follows
      r.pending = times;
      return true;
    }
    if (code < 0x80) {
      const int64_t stored = std::min<int64_t>(code, r.rowBytes - filled);
      if (!read_exactly(in, r.row.data() + filled, static_cast<size_t>(stored))) return false;
      filled += stored;
      for (int64_t i = stored; i < code; ++i) std::getc(in);
    } else {
      const int count = code == 0x80 ? std::getc(in) : code & 0x7F;
      const int value = code == 0x80 ? 0xFF : std::getc(in);
      if (count == EOF || value == EOF) return false;
      store(value, count);
    }
    if (std::ferror(in)) return false;
  }
  return true;
}

}  // namespace

namespace wpg {

int read_record_header(FILE* in, int64_t& length) {
  const int type = std::getc(in);
  const int first = std::getc(in);
  if (type == EOF || first == EOF) {
    length = -1;
    return -1;
  }
  length = first;
  if (first == 0xFF) {
    const int word = read_u16_le(in);
    length = word;
    if (word > 0x7FFF) length = (int64_t{word & 0x7FFF} << 16) + read_u16_le(in);
  }
  if (std::feof(in)) length = -1;
  return type;
}

}  // namespace wpg

int wpg_identify(const char* name) {
  OwnedStream in;
  char magic[4];
  return in.open(name, "rb") && read_exactly(in, magic, sizeof magic) && std::memcmp(magic, kMagic, 4) == 0;
}

int wpg_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<WpgReaderState>();
  WpgReaderState& r = *state;
  if (!r.stream.open(args.name, "rb")) return read_error(nullptr);
  Walk walk;
  make_standard_palette(0, 256, walk.palette);
  // The records are walked and the rows found again by seeking: only a
  // regular file ends where its records must.
  char magic[4];
  if (stream_bytes_left(r.stream) < 0 || !read_exactly(r.stream, magic, sizeof magic) ||
      std::memcmp(magic, kMagic, 4) != 0) {
    return read_error(r.stream);
  }
  const int64_t first = static_cast<uint32_t>(read_u32_le(r.stream));
  if (std::feof(r.stream) || fseeko(r.stream, first, SEEK_SET) != 0 || !walk_records(r.stream, walk)) {
    return read_error(r.stream);
  }
  const Bitmap& b = walk.bitmap;
  if (!b.found) return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName);
  if (b.bits != 1 && b.bits != 2 && b.bits != 4 && b.bits != 8) return set_error_fmt(kBadDepth, b.bits);
  if (b.width < 1 || b.height < 1 || b.width >= kMaxInputWidth) return read_error(r.stream);
  if (b.bits == 1) settle_two_colours(walk);
  r.width = b.width;
  r.height = b.height;
  r.bits = b.bits;
  r.rowBytes = (int64_t{b.width} * b.bits + 7) / 8;
  r.row.assign(static_cast<size_t>(r.rowBytes), 0);
  if (fseeko(r.stream, b.data, SEEK_SET) != 0) return read_error(r.stream);
  describe_input(args, b.width, b.height, 1 << b.bits, walk.palette);
  if (args.xres != nullptr) *args.xres = b.xres;
  if (args.yres != nullptr) *args.yres = b.yres;
  reader.adopt(std::move(state));
  return 1;
}

int wpg_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  WpgReaderState& r = *reader;
  const auto delivered = static_cast<uint32_t>(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k) {
    if (r.pending <= 0 && !decode_row(r)) return read_error(r.stream);
    unpack_pixels(r.row.data(), rows + int64_t{k} * stride, delivered, static_cast<uint32_t>(r.bits));
    --r.pending;
  }
  return 1;
}

void wpg_close_read(int) { reader.close(); }

const FormatModule wpgModule = {
    wpg_identify,   wpg_open_read,  wpg_read_rows,   wpg_close_read, nullptr,
    wpg_open_write, wpg_write_rows, wpg_close_write, ReadOneByteOnly,
};
