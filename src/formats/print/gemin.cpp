// GEM IMG reader: the header words, the palette the header implies, and
// the lines decoded plane by plane with their scan-line repeats.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gem.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace gem;

namespace {

constexpr char kTooManyPlanes[] = "Unsupported Gem VDI Image number of planes: %d\n";

// The field flags stays 0 unless the header has 9 words, so a test of it needs a test of words as
// well.
struct Header {
  int version = 0, words = 0, planes = 0, patternLength = 0;
  int pixelWidth = 0, pixelHeight = 0, width = 0, height = 0, flags = 0;
};

// What must last from one call of gem_read_rows to the next: the stream stands at the next
// undecoded line, while line and pending carry a repeated line over the end of a call. Each plane
// line takes lineBytes bytes; pattern has the length the header states and may be empty.
struct GemReaderState {
  OwnedStream stream;
  int32_t width = 0, planes = 0;
  int64_t lineBytes = 0;
  std::vector<uint8_t> line;     // the pixels of the line being delivered
  std::vector<uint8_t> plane;    // one decoded plane line
  std::vector<uint8_t> pattern;  // the bytes of a pattern run
  int32_t pending = 0;           // repeats of `line` still to deliver
};

ModuleState<GemReaderState> reader;

int read_error(FILE* stream) { return stream_read_error(kFormat, stream); }

// The ninth word is read only when the header counts nine, so with 8 or 9 words the stream ends up
// on the first code byte without a seek. A short file is noticed once, after the last word.
bool read_header(FILE* in, Header& h) {
  h.version = read_u16_be(in);
  h.words = read_u16_be(in);
  h.planes = read_u16_be(in);
  h.patternLength = read_u16_be(in);
  h.pixelWidth = read_u16_be(in);
  h.pixelHeight = read_u16_be(in);
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  if (h.words == kColourHeaderWords) h.flags = read_u16_be(in);
  return !std::feof(in) && !std::ferror(in);
}

// Stores `count` copies of `value` from `filled` on, cut at the line's end.
void fill(GemReaderState& r, int64_t& filled, uint8_t value, int64_t count) {
  // A run of 100 with 30 bytes left stores 30; uncut, the memset would run past plane.
  const int64_t stored = std::min(count, r.lineBytes - filled);
  std::memset(r.plane.data() + filled, value, static_cast<size_t>(stored));
  filled += stored;
}

// The pattern is read once, however many repeats fit. With a 2-byte pattern, 3 times and 5 bytes
// left, it stores 2, 2 and 1 bytes. An empty pattern stores nothing, and decode_plane goes on with
// the next code.
bool pattern_run(GemReaderState& r, int64_t& filled, int times) {
  FILE* in = r.stream;
  if (!r.pattern.empty() && !read_exactly(in, r.pattern.data(), r.pattern.size())) return false;
  for (int t = 0; t < times && filled < r.lineBytes && !r.pattern.empty(); ++t) {
    const int64_t stored = std::min<int64_t>(static_cast<int64_t>(r.pattern.size()), r.lineBytes - filled);
    std::memcpy(r.plane.data() + filled, r.pattern.data(), static_cast<size_t>(stored));
    filled += stored;
  }
  return true;
}

bool bit_string(GemReaderState& r, int64_t& filled) {
  FILE* in = r.stream;
  const int count = std::getc(in);
  if (count == EOF) return false;
  const int64_t stored = std::min<int64_t>(count, r.lineBytes - filled);
  if (!read_exactly(in, r.plane.data() + filled, static_cast<size_t>(stored))) return false;
  filled += stored;
  // Bytes past the line's end are read and dropped so that the next code is taken from the right
  // place: count 10 with 4 bytes left stores 4 and skips 6.
  for (int64_t i = stored; i < count; ++i) std::getc(in);
  return !std::feof(in);
}

// Decodes one plane line; a scan-line repeat met on the way sets `repeat`.
bool decode_plane(GemReaderState& r, int& repeat) {
  FILE* in = r.stream;
  int64_t filled = 0;
  while (filled < r.lineBytes) {
    const int code = std::getc(in);
    if (code == EOF) return false;
    // After a zero byte, a count of 1 to 255 makes a pattern run and another 0 starts a scan-line
    // repeat. The repeat stores no pixels, so the loop goes on to decode the line it applies to.
    if (code == 0) {
      const int times = std::getc(in);
      if (times == EOF) return false;
      if (times != 0) {
        if (!pattern_run(r, filled, times)) return false;
        continue;
      }
      if (std::getc(in) != 0xFF) return false;  // a scan-line repeat is 00 00 FF n
      repeat = std::getc(in);
      if (repeat == EOF) return false;
    } else if (code == 0x80) {
      if (!bit_string(r, filled)) return false;
    } else if (code < 0x80) {
      fill(r, filled, 0x00, code);
    } else {
      // 0x80 itself was taken above, so the count is 1 to 127: 0x85 stores five bytes.
      fill(r, filled, 0xFF, code - 0x80);
    }
  }
  return !std::ferror(in);
}

// The next line: each plane adds 2^j where its bit is clear.
bool decode_line(GemReaderState& r) {
  std::fill(r.line.begin(), r.line.end(), 0);
  int repeat = 1;
  for (int j = 0; j < r.planes; ++j) {
    if (!decode_plane(r, repeat)) return false;
    for (int32_t x = 0; x < r.width; ++x) {
      // A pixel whose bits are clear in planes 0 and 2 alone becomes 1 + 4 = 5. Eight planes add
      // up to at most 255, which still fits the byte.
      if ((r.plane[x >> 3] & (0x80 >> (x & 7))) == 0) r.line[x] = static_cast<uint8_t>(r.line[x] + (1 << j));
    }
  }
  // The count includes the line just decoded: 5 leaves 4 more deliveries, 0 and 1 leave none.
  r.pending = repeat > 1 ? repeat - 1 : 0;
  return true;
}

}  // namespace

namespace gem {

// 85 is caught first because the division would make 299 of it. Other sizes are rounded to the
// nearest: 352 gives (176 + 25400) / 352 = 72.
int32_t dpi_of_pixel_size(int32_t microns) {
  if (microns == 85) return 300;
  if (microns == 169) return 150;
  if (microns <= 0) return 0;
  return (microns / 2 + kMicronsPerInch) / microns;
}

}  // namespace gem

// Files of 9 to 24 planes are accepted here although gem_open_read refuses them; its message can
// then name their number of planes.
int gem_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int version = read_u16_be(in);
  const int words = read_u16_be(in);
  const int planes = read_u16_be(in);
  return !std::feof(in) && version == kVersion && (words == kGreyHeaderWords || words == kColourHeaderWords) &&
         planes >= 1 && planes <= kMostPlanesKnown;
}

int gem_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<GemReaderState>();
  GemReaderState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error(nullptr);
  Header h;
  if (!read_header(r.stream, h)) return read_error(r.stream);
  if (h.words != kGreyHeaderWords && h.words != kColourHeaderWords) return read_error(r.stream);
  // Tested before the other limits so that the message can give the number; it also keeps 1 <<
  // planes within the 256 palette entries.
  if (h.planes > kMostPlanes) return set_error_fmt(kTooManyPlanes, h.planes);
  if (h.planes < 1 || h.width < 1 || h.height < 1 || h.width >= kMaxInputWidth) return read_error(r.stream);
  r.width = h.width;
  r.planes = h.planes;
  r.lineBytes = (int64_t{h.width} + 7) / 8;
  r.line.resize(static_cast<size_t>(h.width));
  r.plane.resize(static_cast<size_t>(r.lineBytes));
  r.pattern.resize(static_cast<size_t>(h.patternLength));

  const int32_t colours = 1 << h.planes;
  const bool standardColours = h.words == kColourHeaderWords && (h.flags & 1) == 0 && (h.planes == 3 || h.planes == 4);
  uint8_t palette[768] = {};
  make_standard_palette(standardColours ? 3 : 2, colours, palette);
  describe_input(args, h.width, h.height, colours, palette);
  if (args.xres != nullptr) *args.xres = dpi_of_pixel_size(h.pixelWidth);
  if (args.yres != nullptr) *args.yres = dpi_of_pixel_size(h.pixelHeight);
  // The state is handed over only now, so each earlier return drops it and leaves reader closed.
  reader.adopt(std::move(state));
  return 1;
}

int gem_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  GemReaderState& r = *reader;
  // A narrower caller gets the left part of the line; in a wider row the bytes past r.width are
  // left untouched.
  const size_t delivered = static_cast<size_t>(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k) {
    if (r.pending > 0) {
      --r.pending;
    } else if (!decode_line(r)) {
      return read_error(r.stream);
    }
    std::memcpy(rows + int64_t{k} * stride, r.line.data(), delivered);
  }
  return 1;
}

void gem_close_read(int) { reader.close(); }

const FormatModule gemModule = {
    gem_identify,   gem_open_read,  gem_read_rows,   gem_close_read, nullptr,
    gem_open_write, gem_write_rows, gem_close_write, 0,
};
