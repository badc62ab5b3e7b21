// Calcomp reader: both layouts as a palette image in which every plane of
// the file gives one ink bit.  Opening measures the file (planes, width,
// height, resolution) and leaves one stream a plane, each opened on the
// file and placed at its plane's first row; the rows of a band are then
// decoded plane after plane from those streams.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "calcomp.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace calcomp {
namespace {

constexpr int kStxMostPlanes = 4;
// The CCRF layout may begin plane after plane; each plane holds a stream
// open, so the planes a file may claim are capped.
constexpr int kCcrfMostPlanes = 16;
constexpr int kMostSegments = 4;
constexpr int kMostWordBytes = 4;
constexpr int kEightBitTransfer = 8;
constexpr int kSixBitTransfer = 6;
constexpr int kMostColours = 256;
constexpr char kSixBitRefused[] = "six bit transfer mode not supported\n";

struct PlaneInput {
  OwnedStream stream;
  int64_t dataStart = -1;  // the first row, or -1: the plane has no data
  bool finished = false;
  int wordBits = 8;
  int64_t wordsPerRow = 0;    // of one segment
  int64_t wordsWholeRow = 0;  // of every segment of a row
  uint8_t mask = 0;           // bit 8 black, 4 cyan, 2 magenta, 1 yellow
  int segments = 1;
  uint8_t inks[kMostSegments] = {};  // the pixel bit of each segment
  // Row pass, CCRF: what the codes read so far still owe.
  int64_t blankRows = 0;
  int64_t repeats = 0;
  int64_t literals = 0;
  uint8_t repeatWord[kMostWordBytes] = {};
};

struct CalcompReaderState {
  std::vector<std::unique_ptr<PlaneInput>> planes;
  bool ccrf = false;
  int transferMode = kEightBitTransfer;
  bool cut = false;  // the file ends before its end of plot
  int32_t width = 0, height = 0;
  int64_t rowsDone = 0;
  std::vector<uint8_t> scratch;  // the bytes of one STX row
};

ModuleState<CalcompReaderState> reader;

// A fault of the file itself names no system reason; a failed open does.
int fail_read(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int word_bytes(const PlaneInput& p) { return p.wordBits / 8; }

// The pixel bit of a mask bit: black stays 8, cyan is 1, magenta 2,
// yellow 4.
uint8_t ink_of_mask_bit(uint8_t bit) {
  switch (bit) {
    case 8: return 8;
    case 4: return 1;
    case 2: return 2;
    case 1: return 4;
    default: return 0;
  }
}

// A 16-bit count, or -1 when the file ends first.
int read_count(FILE* in) {
  const int value = read_u16_be(in);
  return std::feof(in) ? -1 : value;
}

void skip_bytes(FILE* in, int64_t count) {
  if (count > 0) fseeko(in, count, SEEK_CUR);
}

// Sets `ink` on the pixels of the bits of `bytes` (most significant
// first) from pixel `first` on, within the width.
void paint_bits(uint8_t* row, int64_t width, int64_t first, const uint8_t* bytes, int64_t count, uint8_t ink) {
  for (int64_t i = 0; i < count && first + 8 * i < width; ++i) {
    const uint8_t byte = bytes[i];
    if (byte == 0) continue;
    for (int b = 0; b < 8; ++b) {
      const int64_t x = first + 8 * i + b;
      if (x < width && (byte & (0x80 >> b)) != 0) row[x] |= ink;
    }
  }
}

// ---- Measuring pass ------------------------------------------------------------

struct Measure {
  CalcompReaderState& r;
  const char* name;
  int64_t width = 0, height = 0;
  int32_t xDpi = 0, yDpi = 0;

  PlaneInput& current() const { return *r.planes.back(); }
  FILE* in() const { return current().stream.get(); }
  // The current plane's data begin `back` bytes before the stream's
  // position, unless they began earlier.
  void mark_data(int back) const {
    if (current().dataStart < 0) current().dataStart = ftello(in()) - back;
  }
  void end_rows(int64_t rows) { height = std::max(height, rows); }
};

// A plane beginning where the current one's stream stands, with its own
// stream; the CCRF layout carries the word width, row length and mask
// over.
int begin_plane(Measure& m, int mostPlanes) {
  if (static_cast<int>(m.r.planes.size()) >= mostPlanes) return fail_read();
  const int64_t at = ftello(m.in());
  auto plane = std::make_unique<PlaneInput>();
  if (!plane->stream.open(m.name, "rb", true) || at < 0 || fseeko(plane->stream, at, SEEK_SET) != 0) {
    return fail_read(true);
  }
  const PlaneInput& before = m.current();
  plane->wordBits = before.wordBits;
  plane->wordsPerRow = before.wordsPerRow;
  plane->mask = before.mask;
  m.r.planes.push_back(std::move(plane));
  return 1;
}

// The pixels the `pairs` pairs of an STX ESC L row cover.
int64_t stx_run_row_pixels(FILE* in, int pairs) {
  int64_t bytes = 0;
  for (int i = 0; i < pairs; ++i) {
    const int count = std::getc(in);
    if (count == EOF || std::getc(in) == EOF) break;
    bytes += count + 1;
  }
  return 8 * bytes;
}

int measure_stx(Measure& m) {
  int64_t rows = 0;
  for (;;) {
    FILE* in = m.in();
    const int c = std::getc(in);
    if (c == kEot) break;
    if (c == EOF) {
      m.r.cut = true;
      break;
    }
    if (c == kLineFeed) {
      m.mark_data(1);
      ++rows;
    } else if (c == kFormFeed) {
      m.end_rows(rows);
      rows = 0;
      if (!begin_plane(m, kStxMostPlanes)) return 0;
    } else if (c == kEscape) {
      const int e = std::getc(in);
      const int count = e == 'K' || e == 'L' ? read_count(in) : 0;
      if (e == EOF || count < 0) {
        m.r.cut = true;
        break;
      }
      if (e == 'K') {
        m.mark_data(4);
        m.width = std::max<int64_t>(m.width, 8 * int64_t{count});
        skip_bytes(in, count);
        ++rows;
      } else if (e == 'L') {
        m.mark_data(4);
        m.width = std::max(m.width, stx_run_row_pixels(in, count));
        ++rows;
      } else if (e == 'O') {
        skip_bytes(in, 4);
      } else {
        return fail_read();
      }
    } else if (c != 'L' && c != 'P') {
      return fail_read();
    }
  }
  m.end_rows(rows);
  for (size_t j = 0; j < m.r.planes.size(); ++j) m.r.planes[j]->mask = static_cast<uint8_t>(1u << j);
  return 1;
}

// The CCRF measuring pass counts rows from the words of the row codes: O
// words since the last count make (O + wpr - 1) / (wpr x P) rows, P being
// the planes in one coded row.
struct CcrfCount {
  int64_t words = 0;     // O
  int64_t planeRows = 0;  // the rows of the current plane
  int inRow = 1;          // P
  int planeIndex = 0;     // begin-plane commands met

  void count_rows(const PlaneInput& p) {
    const int64_t per = p.wordsPerRow * inRow;
    if (per > 0) planeRows += (words + p.wordsPerRow - 1) / per;
    words = 0;
  }
};

int begin_ccrf_plane(Measure& m, CcrfCount& n) {
  ++n.planeIndex;
  return n.planeIndex < 2 || begin_plane(m, kCcrfMostPlanes);
}

int measure_extended(Measure& m, CcrfCount& n) {
  FILE* in = m.in();
  const int64_t length = static_cast<uint32_t>(read_u32_be(in));
  const int sub = std::getc(in);
  PlaneInput& p = m.current();
  switch (sub) {
    case ExtendedEndPlane:
      n.count_rows(p);
      m.end_rows(n.planeRows);
      if (p.dataStart >= 0 && n.planeRows != 0) {
        if (n.planeIndex == 0) return fail_read();
        if (!begin_ccrf_plane(m, n)) return 0;
      }
      n.planeRows = 0;
      return 1;
    case ExtendedLiterals:
      n.words = std::max<int64_t>(0, length - 1) / word_bytes(p);
      skip_bytes(in, length - 1);
      return 1;
    case ExtendedResolution: {
      const int item = std::getc(in);
      const int x = read_count(in), y = read_count(in);
      if (y < 0) return 1;
      if (item == 1) {
        m.xDpi = x;
        m.yDpi = y;
      } else if (item == 2) {
        m.xDpi = static_cast<int32_t>(x * 2.54 + 0.5);
        m.yDpi = static_cast<int32_t>(y * 2.54 + 0.5);
      }
      return 1;
    }
    case ExtendedPlaneMask:
      // Four ink bits; the rest of the byte names no plane.
      p.mask = static_cast<uint8_t>(std::getc(in) & 0x0F);
      n.inRow = std::popcount(p.mask);
      return 1;
    default:
      skip_bytes(in, length - 1);
      return 1;
  }
}

// One command after its zero byte; 2 when it ends the pass.
int measure_command(Measure& m, CcrfCount& n, int command) {
  FILE* in = m.in();
  PlaneInput& p = m.current();
  switch (command) {
    case EndOfStream:
      n.count_rows(p);
      return 2;
    case BeginPlane: {
      read_u16_be(in);
      const int colour = std::getc(in);
      n.words = 0;
      m.end_rows(n.planeRows);
      n.planeRows = 0;
      if (!begin_ccrf_plane(m, n)) return 0;
      m.current().mask = static_cast<uint8_t>(8 >> (colour & 3));
      n.inRow = 1;
      return 1;
    }
    case EndPlane:
      n.count_rows(p);
      m.end_rows(n.planeRows);
      n.planeRows = 0;
      return 1;
    case EndOfPlot:
      n.count_rows(p);
      return 2;
    case WordsPerRow:
      p.wordsPerRow = std::max(0, read_count(in));
      m.width = std::max(m.width, p.wordsPerRow * p.wordBits);
      return 1;
    case BlankRows: {
      m.mark_data(2);
      n.count_rows(p);
      n.planeRows += std::max(0, read_count(in));
      return 1;
    }
    case TransferMode:
      if (std::getc(in) == kSixBitTransfer) m.r.transferMode = kSixBitTransfer;
      return 1;
    case WordWidth: {
      // Other widths would make no whole words of bytes.
      const int bits = std::getc(in);
      if (bits != 8 && bits != 16 && bits != 32) return fail_read();
      p.wordBits = bits;
      return 1;
    }
    case 7: case Alignment: case Orientation: case 12:
      std::getc(in);
      return 1;
    case Extended:
      return measure_extended(m, n);
    default:
      return 1;
  }
}

int measure_ccrf(Measure& m) {
  CcrfCount n;
  for (;;) {
    if (m.r.transferMode != kEightBitTransfer) return set_error(kSixBitRefused);
    FILE* in = m.in();
    const int c = std::getc(in);
    int result = 1;
    if (c == EOF) {
      m.r.cut = true;
      n.count_rows(m.current());
      result = 2;
    } else if (c >= 0x80) {
      m.mark_data(1);
      n.words += c & 0x7F;
      skip_bytes(in, int64_t{c & 0x7F} * word_bytes(m.current()));
    } else if (c > 0) {
      m.mark_data(1);
      n.words += c;
      skip_bytes(in, word_bytes(m.current()));
    } else {
      const int command = std::getc(in);
      if (command == EOF) {
        m.r.cut = true;
        n.count_rows(m.current());
        result = 2;
      } else if (command >= 0x80) {
        m.mark_data(2);
        const int low = std::getc(in);
        n.words += int64_t{command & 0x7F} * 256 + std::max(0, low);
        skip_bytes(in, word_bytes(m.current()));
      } else {
        result = measure_command(m, n, command);
      }
    }
    if (result == 0) return 0;
    if (result == 2) break;
  }
  m.end_rows(n.planeRows);
  return 1;
}

// Reads up to the STX byte; the device-control text before it names the
// CCRF layout.
int find_stream_start(CalcompReaderState& r) {
  FILE* in = r.planes[0]->stream.get();
  static constexpr char kMark[] = "CCRF";
  int matched = 0;
  for (int c; (c = std::getc(in)) != EOF;) {
    if (c == kStx) return 1;
    matched = c == kMark[matched] ? matched + 1 : c == kMark[0] ? 1 : 0;
    if (matched == 4) {
      r.ccrf = true;
      matched = 0;
    }
  }
  return fail_read();
}

// Segments of a row (one a mask bit, highest first; one without ink when
// the mask is empty), pixel bits, and the streams placed at the first rows.
int settle_planes(CalcompReaderState& r, bool bilevel) {
  for (auto& plane : r.planes) {
    PlaneInput& p = *plane;
    p.segments = 0;
    for (uint8_t bit = 8; bit != 0; bit >>= 1) {
      if ((p.mask & bit) != 0) p.inks[p.segments++] = bilevel ? 1 : ink_of_mask_bit(bit);
    }
    if (p.segments == 0) p.segments = 1;
    p.wordsWholeRow = p.wordsPerRow * p.segments;
    p.finished = p.dataStart < 0;
    if (!p.finished && fseeko(p.stream, p.dataStart, SEEK_SET) != 0) return fail_read();
  }
  return 1;
}

// One plane is a bilevel image, black at index 1, unless its mask names
// several inks (the one-row layout).  Otherwise the colours cover every
// sum of the planes' ink bits: 1, 2 and 4 are cyan, magenta and yellow
// ink, 8 and above black.
int32_t colours_of(const CalcompReaderState& r, bool& bilevel, uint8_t* palette) {
  bilevel = r.planes.size() == 1 && std::popcount(r.planes[0]->mask) <= 1;
  std::memset(palette, 0, 768);
  if (bilevel) {
    std::memset(palette, 255, 3);
    return 2;
  }
  int32_t colours = std::min<int32_t>(kMostColours, int32_t{1} << std::min<size_t>(r.planes.size(), 8));
  unsigned inks = 0;
  for (const auto& p : r.planes) {
    for (uint8_t bit = 8; bit != 0; bit >>= 1) {
      if ((p->mask & bit) != 0) inks |= ink_of_mask_bit(bit);
    }
  }
  if (r.ccrf && (inks & 7) != 0) colours = std::max(colours, 16);
  colours = std::max<int32_t>(colours, static_cast<int32_t>(std::bit_ceil(inks + 1)));
  for (int i = 0; i < 8; ++i) {
    palette[3 * i] = (i & 1) != 0 ? 0 : 255;
    palette[3 * i + 1] = (i & 2) != 0 ? 0 : 255;
    palette[3 * i + 2] = (i & 4) != 0 ? 0 : 255;
  }
  return colours;
}

// ---- Row pass -----------------------------------------------------------------

void read_stx_row(CalcompReaderState& r, PlaneInput& p, uint8_t* row, int64_t width) {
  FILE* in = p.stream.get();
  const uint8_t ink = p.inks[0];
  for (;;) {
    const int c = std::getc(in);
    if (c == EOF || c == kFormFeed || c == kEot) {
      p.finished = true;
      return;
    }
    if (c == 'L' || c == 'P') continue;  // no row, as when measured
    if (c != kEscape) return;
    const int e = std::getc(in);
    if (e == 'O') {
      skip_bytes(in, 4);
      continue;
    }
    if (e != 'K' && e != 'L') {
      if (e == EOF) p.finished = true;
      return;
    }
    const int count = read_count(in);
    const size_t bytes = e == 'K' ? size_t(std::max(0, count)) : 2 * size_t(std::max(0, count));
    r.scratch.resize(bytes);
    const size_t got = bytes > 0 ? std::fread(r.scratch.data(), 1, bytes, in) : 0;
    if (count < 0 || got < bytes) p.finished = true;
    if (e == 'K') {
      paint_bits(row, width, 0, r.scratch.data(), int64_t(got), ink);
      return;
    }
    int64_t x = 0;
    for (size_t i = 0; i + 1 < got && x < width; i += 2) {
      for (int k = 0; k <= r.scratch[i] && x < width; ++k, x += 8) paint_bits(row, width, x, &r.scratch[i + 1], 1, ink);
    }
    return;
  }
}

// The bytes that follow command `command` in the stream, as the measuring
// pass reads them.
int command_argument_bytes(int command) {
  switch (command) {
    case BeginPlane: return 3;
    case WordsPerRow: case BlankRows: return 2;
    case TransferMode: case 7: case WordWidth: case Alignment: case Orientation: case 12: return 1;
    default: return 0;
  }
}

// Reads the next code of a CCRF plane into its pending counts; false when
// the code ends the row (the plane finished, or blank rows begin after
// part of a row).
bool read_ccrf_code(PlaneInput& p, bool rowStarted) {
  FILE* in = p.stream.get();
  const int wordBytes = word_bytes(p);
  const int c = std::getc(in);
  if (c == EOF) {
    p.finished = true;
    return false;
  }
  if (c >= 0x80) {
    p.literals = c & 0x7F;
    return true;
  }
  if (c > 0) {
    p.repeats = c;
  } else {
    const int command = std::getc(in);
    if (command >= 0x80) {
      const int low = std::getc(in);
      p.repeats = int64_t{command & 0x7F} * 256 + std::max(0, low);
    } else if (command == EOF || command <= EndOfPlot) {
      p.finished = true;
      return false;
    } else if (command == BlankRows) {
      p.blankRows = std::max(0, read_count(in));
      return !rowStarted;
    } else if (command == Extended) {
      const int64_t length = static_cast<uint32_t>(read_u32_be(in));
      const int sub = std::getc(in);
      if (sub == ExtendedLiterals) {
        p.literals = std::max<int64_t>(0, length - 1) / wordBytes;
        return true;
      }
      skip_bytes(in, length - 1);
      if (sub == ExtendedEndPlane || sub == EOF) {
        p.finished = true;
        return false;
      }
      return true;
    } else {
      skip_bytes(in, command_argument_bytes(command));
      return true;
    }
  }
  if (!read_exactly(in, p.repeatWord, size_t(wordBytes))) {
    p.finished = true;
    p.repeats = 0;
    return false;
  }
  return true;
}

void read_ccrf_row(PlaneInput& p, uint8_t* row, int64_t width) {
  if (p.blankRows > 0) {
    --p.blankRows;
    return;
  }
  const int wordBytes = word_bytes(p);
  int64_t delivered = 0, inSegment = 0;
  int segment = 0;
  uint8_t word[kMostWordBytes];
  while (delivered < p.wordsWholeRow) {
    if (p.repeats == 0 && p.literals == 0) {
      if (!read_ccrf_code(p, delivered > 0)) return;
      if (p.blankRows > 0 && delivered == 0) {
        --p.blankRows;
        return;
      }
      continue;
    }
    const uint8_t* bits = p.repeatWord;
    if (p.repeats > 0) {
      --p.repeats;
    } else {
      --p.literals;
      if (!read_exactly(p.stream, word, size_t(wordBytes))) {
        p.finished = true;
        return;
      }
      bits = word;
    }
    paint_bits(row, width, inSegment * p.wordBits, bits, wordBytes, p.inks[segment]);
    ++delivered;
    if (++inSegment == p.wordsPerRow) {
      inSegment = 0;
      segment = (segment + 1) % p.segments;
    }
  }
}

}  // namespace
}  // namespace calcomp

using namespace calcomp;

int calcomp_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[kCcrfMarkAt + 4] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  if (got >= 3 && head[0] == kStx) {
    const auto one_of = [](uint8_t byte, const char* set) { return byte != 0 && std::strchr(set, byte) != nullptr; };
    if (one_of(head[1], "\n\fLP") && one_of(head[2], "\n\f\x1b")) return 1;
    if (head[1] == kEscape && one_of(head[2], "KLO")) return 1;
  }
  return got == sizeof head && head[0] == '&' && std::memcmp(head + kCcrfMarkAt, "CCRF", 4) == 0;
}

int calcomp_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<CalcompReaderState>();
  CalcompReaderState& r = *state;
  r.planes.push_back(std::make_unique<PlaneInput>());
  PlaneInput& first = *r.planes[0];
  if (!first.stream.open(args.name, "rb", true)) return fail_read(true);
  // Every plane is read through a stream of its own placed in the file:
  // only a regular file will do (the driver copies a device's input into
  // one).
  if (stream_bytes_left(first.stream) < 0) return fail_read();
  if (!find_stream_start(r)) return 0;
  Measure m{r, args.name};
  if (!(r.ccrf ? measure_ccrf(m) : measure_stx(m))) return 0;
  if (m.width < 1 || m.height < 1) {
    return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName);
  }
  if (m.width >= kMaxInputWidth || m.height > INT32_MAX) return fail_read();
  r.width = static_cast<int32_t>(m.width);
  r.height = static_cast<int32_t>(m.height);
  bool bilevel = false;
  uint8_t palette[768];
  const int32_t colours = colours_of(r, bilevel, palette);
  if (!settle_planes(r, bilevel)) return 0;
  describe_input(args, r.width, r.height, colours, palette);
  if (args.xres != nullptr) *args.xres = m.xDpi;
  if (args.yres != nullptr) *args.yres = m.yDpi;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int calcomp_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  CalcompReaderState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (count < 0 || stride < width) return fail_read();
  std::memset(rows, 0, size_t(count) * size_t(stride));
  const int64_t painted = std::min(width, r->width);
  for (auto& plane : r->planes) {
    PlaneInput& p = *plane;
    for (int32_t y = 0; y < count && !p.finished; ++y) {
      uint8_t* row = rows + int64_t{y} * stride;
      if (r->ccrf) {
        read_ccrf_row(p, row, painted);
      } else {
        read_stx_row(*r, p, row, painted);
      }
    }
  }
  r->rowsDone += count;
  // A plot cut short gives every row up to the cut, then a read error, so
  // that a part of a plot does not pass for the whole.
  if (r->cut && r->rowsDone >= r->height) return fail_read();
  return 1;
}

void calcomp_close_read(int) { reader.close(); }
