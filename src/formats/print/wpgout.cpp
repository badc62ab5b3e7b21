// WordPerfect Graphic writer: one bitmap of 1 bit (two colours) or 8 bits
// a pixel with its colour map; the bitmap record's length is patched at
// the close, so the output must be a file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"
#include "wpg.h"

using namespace wpg;

namespace {

constexpr char kTooLarge[] = "Word Perfect Graphic files hold at most 65535 pixels a side.\n";
constexpr int64_t kMostContent = 0x7FFFFFFF;  // what the long form of a length holds
constexpr int kBitmapHead = 10;                // the bitmap fields before the rows
constexpr int kMostRepeat = 255;

struct WpgWriterState {
  OwnedStream stream;
  int32_t width = 0, bits = 8;
  bool invert = false;
  bool firstRow = true;
  int64_t lengthAt = 0;  // the bitmap record's length field
  int64_t content = kBitmapHead;
  int64_t repeats = 0;   // copies of the previous row not yet written
  int32_t rowBytes = 0;
  std::vector<uint8_t> pixels, packed, previous, code;
};

ModuleState<WpgWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void put_u16(int32_t value, FILE* out) { write_u16_le(std::clamp(value, 0, kMaxField), out); }

void write_file_header(FILE* out) {
  std::fwrite("\xFF" "WPC", 1, 4, out);
  write_u32_le(kHeaderSize, out);
  const uint8_t rest[] = {1, 0x16, 1, 0, 0, 0, 0, 0};  // product, file type, version 1.0, no key
  std::fwrite(rest, 1, sizeof rest, out);
}

// A record's type and length, the length in its short or 16-bit form.
void write_record_head(FILE* out, int type, int32_t length) {
  std::putc(type, out);
  if (length <= 254) {
    std::putc(length, out);
  } else {
    std::putc(0xFF, out);
    write_u16_le(length, out);
  }
}

struct Resolution {
  int32_t x = kDefaultDpi, y = kDefaultDpi;
};

// None stated: 300 dpi.  An aspect ratio only: 300 across and the ratio
// down, at least 1 so that it can divide.
Resolution resolution_of(int32_t xres, int32_t yres) {
  Resolution r;
  if (xres > 0 && yres > 0) {
    r.x = xres;
    r.y = yres;
  } else if (xres != 0 && yres != 0) {
    r.y = static_cast<int32_t>(std::max<int64_t>(1, std::llabs(int64_t{yres}) * kDefaultDpi / std::llabs(int64_t{xres})));
  }
  return r;
}

void write_picture_head(WpgWriterState& w, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  write_file_header(out);
  const Resolution dpi = resolution_of(args.xres, args.yres);
  write_record_head(out, RecordStart, 6);
  std::putc(1, out);  // version
  std::putc(0, out);  // flags
  put_u16(static_cast<int32_t>(std::min<int64_t>(kMaxField, int64_t{args.width} * kStartRecordUnits / dpi.x)), out);
  put_u16(static_cast<int32_t>(std::min<int64_t>(kMaxField, int64_t{args.height} * kStartRecordUnits / dpi.y)), out);
  if (w.bits == 8) {
    write_record_head(out, RecordColourMap, 3 * args.colours + 4);
    write_u16_le(0, out);
    write_u16_le(args.colours, out);
    std::fwrite(args.palette, 3, static_cast<size_t>(args.colours), out);
  }
  std::putc(RecordBitmap, out);
  std::putc(0xFF, out);
  w.lengthAt = ftello(out);
  write_u32_le(0, out);  // patched at the close
  put_u16(args.width, out);
  put_u16(args.height, out);
  put_u16(w.bits, out);
  put_u16(dpi.x, out);
  put_u16(dpi.y, out);
}

bool write_repeats(WpgWriterState& w) {
  for (; w.repeats > 0; w.repeats -= std::min<int64_t>(w.repeats, kMostRepeat)) {
    std::putc(0, w.stream);
    std::putc(static_cast<int>(std::min<int64_t>(w.repeats, kMostRepeat)), w.stream);
    w.content += 2;
  }
  return !std::ferror(w.stream);
}

bool write_row(WpgWriterState& w, const uint8_t* indices) {
  if (w.bits == 1) {
    const uint8_t flip = w.invert ? 1 : 0;
    for (int32_t x = 0; x < w.width; ++x) w.pixels[x] = (indices[x] ^ flip) & 1;
    indices = w.pixels.data();
  }
  pack_pixels(indices, w.packed.data(), static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.bits));
  if (!w.firstRow && w.packed == w.previous) {
    ++w.repeats;
    return true;
  }
  w.firstRow = false;
  w.previous = w.packed;
  if (!write_repeats(w)) return false;
  const int n = encode_row(w.packed.data(), w.code.data(), w.rowBytes);
  w.content += n;
  return std::fwrite(w.code.data(), 1, static_cast<size_t>(n), w.stream) == static_cast<size_t>(n);
}

// The bitmap record's length in the long form: the high 15 bits with bit
// 15 set, then the low 16 bits.
bool patch_length(WpgWriterState& w) {
  if (w.content > kMostContent) return false;
  const int64_t end = ftello(w.stream);
  if (end < 0 || fseeko(w.stream, w.lengthAt, SEEK_SET) != 0) return false;
  write_u16_le(static_cast<int>(0x8000 | (w.content >> 16)), w.stream);
  write_u16_le(static_cast<int>(w.content & 0xFFFF), w.stream);
  return fseeko(w.stream, end, SEEK_SET) == 0 && !std::ferror(w.stream);
}

}  // namespace

namespace wpg {

int encode_row(const uint8_t* row, uint8_t* code, int32_t n) {
  int out = 0;
  int32_t literals = 0;  // pending literals are row[literals, i)
  auto flush_literals = [&](int32_t end) {
    while (literals < end) {
      const int32_t count = std::min(127, end - literals);
      code[out++] = static_cast<uint8_t>(count);
      std::memcpy(code + out, row + literals, static_cast<size_t>(count));
      out += count;
      literals += count;
    }
  };
  auto put_run = [&](uint8_t value, int32_t count) {
    if (value == 0xFF) {
      code[out++] = 0x80;
      code[out++] = static_cast<uint8_t>(count);
    } else {
      code[out++] = static_cast<uint8_t>(0x80 | count);
      code[out++] = value;
    }
  };
  for (int32_t i = 0; i < n;) {
    int32_t end = i + 1;
    while (end < n && row[end] == row[i]) ++end;
    int32_t length = end - i;
    const bool last = end == n;
    if (length < (last ? 3 : 2)) {  // joins the literals
      i = end;
      continue;
    }
    const uint8_t value = row[i];
    const int32_t piece = value == 0xFF ? 255 : 127;
    flush_literals(i);
    for (; length > piece; length -= piece) put_run(value, piece);
    // A lone byte left inside the row is a literal; at its end it is a run.
    if (length >= 2 || last) put_run(value, length);
    literals = length >= 2 || last ? end : end - 1;
    i = end;
  }
  flush_literals(n);
  return out;
}

}  // namespace wpg

int wpg_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kMaxField || args.height > kMaxField) return set_error(kTooLarge);
  if (!require_file_output_name(args.name, kFormat)) return 0;
  auto state = std::make_unique<WpgWriterState>();
  WpgWriterState& w = *state;
  w.width = args.width;
  w.bits = args.colours == 2 ? 1 : 8;
  // The reader's own palette for one bit is 0 black, 1 white.
  w.invert = w.bits == 1 && (args.palette[0] != 0 || args.palette[1] != 0 || args.palette[2] != 0);
  w.rowBytes = w.bits == 1 ? (args.width + 7) / 8 : args.width;
  w.pixels.resize(static_cast<size_t>(args.width));
  w.packed.resize(static_cast<size_t>(w.rowBytes));
  w.previous.resize(static_cast<size_t>(w.rowBytes));
  w.code.resize(2 * static_cast<size_t>(w.rowBytes) + 3);
  if (!w.stream.open_output(args.name, "wb")) return write_error();
  if (!require_file_output(w.stream, kFormat)) return 0;
  write_picture_head(w, args);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int wpg_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  WpgWriterState& w = *writer;
  if (width < w.width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    if (!write_row(w, rows + int64_t{k} * stride)) return write_error();
  }
  return 1;
}

int wpg_close_write() {
  const std::unique_ptr<WpgWriterState> state = writer.take();
  if (!state) return 1;
  WpgWriterState& w = *state;
  bool ok = write_repeats(w);
  std::putc(RecordEnd, w.stream);
  std::putc(0, w.stream);
  ok = ok && patch_length(w);
  return w.stream.close_output(kFormat, ok);
}
