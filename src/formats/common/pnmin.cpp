// Portable bitmap reader: P1 to P6, any maxval up to 65535 (two-byte
// samples above 255), samples scaled to 0..255.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "module_state.h"
#include "pending.h"
#include "pnm.h"
#include "stream_io.h"

namespace {

// Decodes a portable bitmap, grey map or pixmap row by row into palette indices, grey levels or
// red-green-blue bytes. Opening parses the header into a fresh state, prepares the scale table and
// row buffers, and then hands that state to `reader`. The row decoders work through `reader`, so
// they need an opened file. Rows come in file order: a call goes on where the stream stands, and
// `nextRow` counts the rows delivered.
constexpr int kFormat = FormatPnm;
// Bounds the row buffers: the widest pixmap with two-byte samples takes 2^20 * 3 * 2 bytes, or 6
// MiB, a row.
constexpr int64_t kMaxSide = 1 << 20;
// A comment, or what comes between two numbers or bits, is never longer
// than this: an endless input is refused instead of scanned for ever.
constexpr int64_t kMaxSkip = int64_t{1} << 20;

struct PnmReadState {
  OwnedStream stream;  // buffered
  int32_t form = 0;  // 1 to 6
  int32_t width = 0, height = 0;
  int32_t maxval = 1;
  int32_t bytesPerSample = 1;  // binary greymaps and pixmaps
  int32_t nextRow = 0;
  std::vector<uint8_t> scale;  // sample -> 0..255, maxval + 1 entries
  std::vector<uint8_t> raw;    // one stored row of a binary form
  std::vector<uint8_t> row;    // one decoded row
};

ModuleState<PnmReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_bitmap(int form) { return form == 1 || form == 4; }
bool is_pixmap(int form) { return form == 3 || form == 6; }
int32_t samples_per_pixel(int form) { return is_pixmap(form) ? 3 : 1; }

// P4 rows are padded to whole bytes, so 10 pixels take 2 bytes; a P6 row of 10 pixels with maxval
// 1000 takes 10 * 3 * 2 = 60.
int64_t stored_row_bytes(const PnmReadState& r) {
  if (r.form == 4) return (int64_t{r.width} + 7) / 8;
  return int64_t{r.width} * samples_per_pixel(r.form) * r.bytesPerSample;
}

// Fewest raster bytes a file must hold to be opened: its first row (at
// least one character a text sample).  A file cut further on opens, and
// reading stops with an error at the first row it lacks, so that error
// tolerance can still give the rows it has.
int64_t least_raster_bytes(const PnmReadState& r) {
  if (r.form >= 4) return stored_row_bytes(r);
  return int64_t{r.width} * samples_per_pixel(r.form);
}

// Measures from the current position, so the header must already be consumed. Pipes and other
// non-regular inputs have no usable size and pass; a short one shows up when a row is read.
bool raster_fits(FILE* in, int64_t needed) {
  struct stat info;
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) return true;  // not measurable
  const off_t at = ftello(in);
  return at >= 0 && info.st_size - at >= needed;
}

// Adding half of maxval before dividing rounds to the nearest level: with maxval 15, sample 7
// gives (1785 + 7) / 15 = 119. The division relies on maxval being at least 1, which read_header
// checks.
void build_scale(PnmReadState& r) {
  r.scale.resize(static_cast<size_t>(r.maxval) + 1);
  for (int64_t v = 0; v <= r.maxval; ++v) {
    r.scale[static_cast<size_t>(v)] = static_cast<uint8_t>((v * 255 + r.maxval / 2) / r.maxval);
  }
}

bool read_header(PnmReadState& r) {
  FILE* in = r.stream;
  const int p = std::getc(in);
  const int digit = std::getc(in);
  if (p != 'P' || digit < '1' || digit > '6') return false;
  r.form = digit - '0';
  const int32_t width = pnm_read_number(in);
  const int32_t height = pnm_read_number(in);
  // P1 and P4 headers carry no maxval; reading one here would eat into the raster.
  const int32_t maxval = is_bitmap(r.form) ? 1 : pnm_read_number(in);
  // A number that could not be parsed arrives as -1 and is refused here too.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  if (maxval < 1 || maxval > 65535) return false;
  r.width = width;
  r.height = height;
  r.maxval = maxval;
  r.bytesPerSample = maxval > 255 ? 2 : 1;
  return !std::ferror(in) && raster_fits(in, least_raster_bytes(r));
}

// A sample above maxval counts as maxval, which keeps the index inside the table; negative values
// must be filtered out by the caller.
uint8_t scaled(int32_t sample) {
  return reader->scale[static_cast<size_t>(std::min(sample, reader->maxval))];
}

// Bits need no space between them, so "0110" is four pixels, which is why pnm_read_number cannot
// serve here. Other characters are skipped, and the skip count starts afresh for each pixel.
bool read_plain_bits(uint8_t* out) {
  for (int32_t x = 0; x < reader->width; ++x) {
    int c;
    int64_t skipped = 0;
    do {
      c = pnm_getc_skip_comments(reader->stream);
      if (c == EOF || ++skipped > kMaxSkip) return false;
    } while (c != '0' && c != '1');
    out[x] = static_cast<uint8_t>(c - '0');
  }
  return true;
}

bool read_plain_samples(uint8_t* out) {
  const int64_t samples = int64_t{reader->width} * samples_per_pixel(reader->form);
  for (int64_t i = 0; i < samples; ++i) {
    const int32_t v = pnm_read_number(reader->stream);
    if (v < 0) return false;
    out[i] = scaled(v);
  }
  return true;
}

bool read_binary_row(uint8_t* out) {
  PnmReadState& r = *reader;
  // Full-range byte samples are the row as it stands.
  if (r.form != 4 && r.bytesPerSample == 1 && r.maxval == 255)
    return std::fread(out, 1, r.raw.size(), r.stream) == r.raw.size();
  if (std::fread(r.raw.data(), 1, r.raw.size(), r.stream) != r.raw.size()) return false;
  const uint8_t* in = r.raw.data();
  if (r.form == 4) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. Padding bits
    // at the end of the row are left unread.
    for (int32_t x = 0; x < r.width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    return true;
  }
  const int64_t samples = int64_t{r.width} * samples_per_pixel(r.form);
  const uint8_t* scale = r.scale.data();
  const int32_t maxval = r.maxval;
  for (int64_t i = 0; i < samples; ++i) {
    // Two-byte samples store the high byte first: 0x01 0x2C is 300.
    const int32_t v = r.bytesPerSample == 2 ? (in[2 * i] << 8) | in[2 * i + 1] : in[i];
    out[i] = scale[std::min(v, maxval)];
  }
  return true;
}

bool read_row(uint8_t* out) {
  switch (reader->form) {
    case 1:
      return read_plain_bits(out);
    case 2:
    case 3:
      return read_plain_samples(out);
    default:
      return read_binary_row(out);
  }
}

}  // namespace

// Swallows one comment per call; a further comment on the next line is met by the next call. A
// comment that passes kMaxSkip reads as EOF, which makes the callers fail.
int pnm_getc_skip_comments(FILE* stream) {
  int c = std::getc(stream);
  if (c != '#') return c;
  int64_t read = 0;
  do {
    c = std::getc(stream);
  } while (c != EOF && c != '\n' && c != '\r' && ++read <= kMaxSkip);
  return c == '\n' || c == '\r' ? '\n' : EOF;
}

// Consuming exactly one character after the digits matters for binary forms: after the last header
// number the stream stands on the first raster byte, whose value may itself look like white space
// or '#'.
int32_t pnm_read_number(FILE* stream) {
  int c;
  int64_t skipped = 0;
  do {
    c = pnm_getc_skip_comments(stream);
  } while (is_space(c) && ++skipped <= kMaxSkip);
  if (c < '0' || c > '9') return -1;
  int64_t value = 0;
  for (; c >= '0' && c <= '9'; c = pnm_getc_skip_comments(stream)) {
    // Capping at each step keeps the product far inside 64 bits however many digits follow.
    value = std::min<int64_t>(value * 10 + (c - '0'), kPnmNumberCap);
  }
  // The end of the stream may close a number, so the last text sample needs no white space after
  // it; "12x" gives -1.
  return c == EOF || is_space(c) ? static_cast<int32_t>(value) : -1;
}

int pnm_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int p = std::getc(in);
  const int digit = std::getc(in);
  return p == 'P' && digit >= '1' && digit <= '6';
}

// Closes any earlier input first. The new state stays local until everything has succeeded, so a
// failed open leaves no half-prepared reader behind.
int pnm_open_read(OpenReadArgs& args) {
  pnm_close_read(1);
  auto state = std::make_unique<PnmReadState>();
  PnmReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true) || !read_header(r)) return fail_read();
  build_scale(r);
  if (r.form >= 4) r.raw.resize(static_cast<size_t>(stored_row_bytes(r)));
  r.row.resize(static_cast<size_t>(r.width) * samples_per_pixel(r.form));

  // Pixmaps keep this value and deliver three bytes a pixel; the other forms deliver one byte a
  // pixel and may fill in a palette.
  int32_t colours = -24;
  if (is_bitmap(r.form)) {
    colours = 2;
    if (args.palette != nullptr) {
      std::memset(args.palette, 255, 3);  // entry 0 white, entry 1 black
      std::memset(args.palette + 3, 0, 3);
    }
  } else if (!is_pixmap(r.form)) {
    colours = 256;
    // Samples are already scaled to 0..255, so the palette is a plain ramp whatever the file's
    // maxval.
    for (int i = 0; args.palette != nullptr && i < 256; ++i) std::memset(args.palette + 3 * i, i, 3);
  }
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = colours;
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
  reader.adopt(std::move(state));
  return 1;
}

// Returns the index of the first row delivered: two successful calls for 16 rows each return 0 and
// then 16. `stride` is counted in pixels, not bytes.
int pnm_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PnmReadState& r = *reader;
  const int32_t first = r.nextRow;
  if (count < 0 || int64_t{first} + count > r.height) return fail_read();
  const int32_t spp = samples_per_pixel(r.form);
  // Decoding goes through `r.row` at full file width, so a narrower request still consumes whole
  // rows and the stream stays aligned; with a wider one, the bytes past the file's width are left
  // untouched.
  const size_t delivered = static_cast<size_t>(std::min(width, r.width)) * spp;
  for (int32_t k = 0; k < count; ++k) {
    if (!read_row(r.row.data())) return fail_read();
    std::memcpy(rows + int64_t{k} * stride * spp, r.row.data(), delivered);
  }
  r.nextRow += count;
  return first;
}

void pnm_close_read(int) { reader.close(); }

const FormatModule pnmModule = {
    pnm_identify,   pnm_open_read,  pnm_read_rows, pnm_close_read, nullptr,
    pnm_open_write, pnm_write_rows, pnm_close_write, ReadPosition,
};
