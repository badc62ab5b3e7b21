// PCL reader: the raster graphics of one page of a PCL job as a bilevel
// image.  Opening scans the job and records, for every raster row of the
// requested page, where its pieces lie in the file (raster data with its
// compression mode, or a rectangle fill); rows are decoded from the file
// when they are read, so the raster is never held in memory.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pcl.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace pcl;

namespace {

constexpr int kIdentifyBytes = 40;
constexpr int32_t kRowsAt300 = 5100;  // 17 inches of rows at each base resolution
constexpr int32_t kRowsAt600 = 10200;
constexpr int32_t kDefaultRasterResolution = 75;
constexpr int64_t kMostWidth = kMaxInputWidth - 1;
// Fills may repeat a piece on thousands of rows: the pieces of a page, and
// the pixels they set when the rows are read, are bounded so that a small
// file can claim neither unbounded memory nor unbounded time.  A full page
// at 600 dpi needs a small part of either.
constexpr int64_t kMostPieces = int64_t{1} << 21;
constexpr int64_t kMostPagePixels = int64_t{1} << 30;
// Cursor positions are kept within this, so that no sum of moves overflows.
constexpr int64_t kCursorBound = int64_t{1} << 40;
constexpr int kPjlLineMost = 100;
constexpr int32_t kFillWhitePattern = 1;

struct RowPiece {
  int64_t column = 0;    // first pixel column
  int64_t position = -1; // of the raster data in the file; -1 for a fill
  int32_t bytes = 0;     // raster data: bytes in the file; fill: width in pixels
  int32_t decoded = 0;   // raster data: bytes the data decode to
  int32_t kind = 0;      // raster data: compression mode; fill: its pattern
};

struct PclReaderState {
  OwnedStream in;
  int32_t width = 0;
  int32_t currentRow = 0;
  int32_t lastRow = -1;
  bool bottomUp = false;
  bool delta = false;
  std::vector<uint8_t> previous;  // with delta rows: the last composed row
  std::vector<std::vector<RowPiece>> rows;
};

ModuleState<PclReaderState> reader;

// A fault of the job itself names no system reason; a failed open or seek
// does.
int fail_read(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int64_t bounded(int64_t position) { return std::clamp(position, -kCursorBound, kCursorBound); }

bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
int upper(int c) { return is_lower(c) ? c - 'a' + 'A' : c; }

// The rest of an escape whose character `last` has been read: up to and
// including the next upper-case letter, or the end of the file.
void skip_escape_from(FILE* in, int last) {
  while (last != EOF && !is_upper(last)) last = std::getc(in);
}

// ---- PJL header and raster resolution -------------------------------------------

// The number that a "SET RESOLUTION=" line gives, from its first '3' or '6'
// after the '='; -1 when the line is not such a line.
int32_t pjl_resolution(const char* line) {
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr || std::strstr(line, "SET") == nullptr || std::strstr(line, "RESOLUTION") == nullptr) {
    return -1;
  }
  const char* digits = equals + std::strcspn(equals, "36");
  int32_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*digits)) && value < 100000; ++digits) {
    value = value * 10 + (*digits - '0');
  }
  return value;
}

// The base resolution a PJL header states, 300 without one; 0 (a read
// error) for a resolution the reader has no row table for.
int32_t read_pjl_base(FILE* in) {
  static constexpr char kPjl[] = "@PJL";
  int matched = 0;
  for (int c; (c = std::getc(in)) != EOF && c != kFormFeed;) {
    matched = c == kPjl[matched] ? matched + 1 : c == kPjl[0] ? 1 : 0;
    if (matched < 4) continue;
    matched = 0;
    char line[kPjlLineMost + 1];
    int length = 0;
    while (length < kPjlLineMost && (c = std::getc(in)) != EOF) {
      line[length++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    line[length] = '\0';
    const int32_t value = pjl_resolution(line);
    if (value < 0) continue;
    return value == 300 || value == 600 ? value : 0;
  }
  return 300;
}

bool begins_with_universal_exit(FILE* in) {
  static constexpr char kExit[] = "\x1b%-12345X";
  char head[sizeof kExit - 1];
  return read_exactly(in, head, sizeof head) && std::memcmp(head, kExit, sizeof head) == 0;
}

// The first raster resolution of the job (75 without one), up to the first
// form feed; raster and font data are passed over.
int32_t read_raster_resolution(FILE* in) {
  for (int c; (c = std::getc(in)) != EOF && c != kFormFeed;) {
    if (c != kEscape) continue;
    c = std::getc(in);
    if (c != '*' && c != '(' && c != ')') {
      skip_escape_from(in, c);
      continue;
    }
    const int group = c;
    c = std::getc(in);
    if (group == '*' && c == 't') {
      int sign = 0, terminator = 0;
      return pcl_read_number(in, &sign, &terminator);
    }
    const bool hasData = (group == '*' && c == 'b') || (group != '*' && c == 's');
    if (!hasData) {
      skip_escape_from(in, c);
      continue;
    }
    int sign = 0, terminator = 0;
    do {
      const int32_t value = pcl_read_number(in, &sign, &terminator);
      if (upper(terminator) == 'W') skip_stream_bytes(in, value);
    } while (is_lower(terminator));
  }
  return kDefaultRasterResolution;
}

// ---- The scan of the job ----------------------------------------------------------

struct Scan {
  FILE* in = nullptr;
  PclReaderState* state = nullptr;
  int32_t tableRows = kRowsAt300;
  int32_t base = 300;
  int32_t resolution = kDefaultRasterResolution;
  int32_t divisor = 4;
  int32_t pageIndex = 0;
  int32_t pages = 0;
  int64_t cursorX = 0, cursorY = 0;
  int64_t rasterLeft = 0;
  int32_t compression = Unpacked;
  int64_t rectWidth = 0, rectHeight = 0;
  bool landscape = false, rotated = false, presentationZero = false;
  bool commandSeen = false;
  bool end = false;
  bool endedByFormFeed = false;
  // The page being collected.
  std::vector<int32_t> usedRows;
  int64_t right = 0;
  int32_t lastRow = -1;
  int64_t pieces = 0;
  int64_t deltaPieces = 0;  // each composes a whole row when read
  int64_t piecePixels = 0;  // the pixels the other pieces set
  bool delta = false;
};

void start_next_page(Scan& s) {
  for (int32_t row : s.usedRows) std::vector<RowPiece>().swap(s.state->rows[static_cast<size_t>(row)]);
  s.usedRows.clear();
  s.right = 0;
  s.lastRow = -1;
  s.pieces = s.deltaPieces = s.piecePixels = 0;
  s.delta = false;
  // A form feed takes the cursor to the top of the next page.
  s.cursorY = 0;
}

void form_feed(Scan& s) {
  ++s.pages;
  if (s.pages > s.pageIndex) {
    s.end = true;
    s.endedByFormFeed = true;
    return;
  }
  start_next_page(s);
}

int add_piece(Scan& s, int64_t row, const RowPiece& piece) {
  if (row < 0 || row >= s.tableRows) return fail_read();
  if (++s.pieces > kMostPieces) return set_io_error(kFormat, IoNoMemoryReading);
  std::vector<RowPiece>& pieces = s.state->rows[static_cast<size_t>(row)];
  if (pieces.empty()) s.usedRows.push_back(static_cast<int32_t>(row));
  pieces.push_back(piece);
  if (piece.position >= 0 && piece.kind == DeltaRow) {
    ++s.deltaPieces;
  } else {
    s.piecePixels += piece.position >= 0 ? 8 * int64_t{piece.decoded} : piece.bytes;
  }
  s.lastRow = std::max(s.lastRow, static_cast<int32_t>(row));
  return 1;
}

// Bytes that `count` bytes of raster data in `mode` decode to, read
// without storing them (a file that ends first fails when the row is read).
int64_t walk_raster_data(FILE* in, int32_t mode, int64_t count) {
  int64_t decoded = 0, read = 0;
  auto next = [&]() {
    if (read >= count) return EOF;
    const int c = std::getc(in);
    if (c != EOF) ++read;
    return c;
  };
  for (int c; (c = next()) != EOF;) {
    switch (mode) {
      case Unpacked:
        ++decoded;
        break;
      case RunLength:
        if (next() != EOF) decoded += c + 1;
        break;
      case PackBits:
        if (c < 128) {
          for (int i = 0; i <= c && next() != EOF; ++i) ++decoded;
        } else if (c > 128 && next() != EOF) {
          decoded += 257 - c;
        }
        break;
      default: {  // delta row
        int64_t offset = c & kDeltaOffsetMark;
        if (offset == kDeltaOffsetMark) {
          for (int e; (e = next()) != EOF;) {
            offset += e;
            if (e != 255) break;
          }
        }
        decoded += offset;
        for (int i = 0; i <= c >> 5 && next() != EOF; ++i) ++decoded;
        break;
      }
    }
  }
  return decoded;
}

int raster_row(Scan& s, int32_t count) {
  RowPiece piece;
  piece.position = ftello(s.in);
  piece.column = s.rasterLeft;
  piece.bytes = count;
  piece.kind = s.compression;
  const int64_t decoded = walk_raster_data(s.in, s.compression, count);
  // A row wider than any image the program takes cannot be read.
  if (piece.position < 0 || decoded * 8 > kMostWidth) return fail_read();
  piece.decoded = static_cast<int32_t>(decoded);
  if (s.compression == DeltaRow) s.delta = true;
  if (!add_piece(s, s.cursorY / s.divisor, piece)) return 0;
  s.right = std::max(s.right, s.rasterLeft + 8 * decoded);
  s.cursorY = bounded(s.cursorY + (s.rotated ? -s.divisor : s.divisor));
  return 1;
}

// Columns, width and rows of a fill all in raster pixels.
int fill_rectangle(Scan& s, int32_t pattern) {
  const int64_t left = s.cursorX / s.divisor;
  const int64_t rightEdge = bounded(s.cursorX + s.rectWidth) / s.divisor;
  const int64_t top = s.cursorY / s.divisor;
  const int64_t bottom = bounded(s.cursorY + s.rectHeight) / s.divisor;
  if (rightEdge - left > kMostWidth) return fail_read();
  RowPiece piece;
  piece.column = left;
  piece.bytes = static_cast<int32_t>(std::max<int64_t>(rightEdge - left, 0));
  piece.kind = pattern;
  for (int64_t row = top; row < bottom; ++row) {
    if (!add_piece(s, row, piece)) return 0;
  }
  if (bottom > top) s.right = std::max(s.right, rightEdge);
  return 1;
}

// Decipoints (1/720 inch) in PCL units.
int64_t from_decipoints(Scan& s, int64_t value) { return (value * s.base / 30 + 23) / 24; }

int orientation_command(Scan& s) {
  int sign = 0, terminator = 0;
  do {
    const int32_t value = pcl_read_number(s.in, &sign, &terminator);
    if (upper(terminator) == 'O') {
      s.landscape = value == 1 || value == 3;
      s.rotated = s.landscape && !s.presentationZero;
    }
  } while (is_lower(terminator));
  return 1;
}

int font_command(Scan& s) {
  int c = std::getc(s.in);
  if (c != 's') {
    skip_escape_from(s.in, c);
    return 1;
  }
  int sign = 0, terminator = 0;
  const int32_t value = pcl_read_number(s.in, &sign, &terminator);
  if (terminator == 'W') {
    skip_stream_bytes(s.in, value);
  } else {
    skip_escape_from(s.in, terminator);
  }
  return 1;
}

int raster_data_command(Scan& s) {
  int sign = 0, terminator = 0;
  do {
    const int32_t value = pcl_read_number(s.in, &sign, &terminator);
    if (terminator == EOF) return 1;
    switch (upper(terminator)) {
      case 'M':
        if (value > DeltaRow) return set_error_msg_int(MsgPclCompression, value);
        s.compression = value;
        break;
      case 'Y':
        s.cursorY = bounded(s.cursorY + int64_t{value} * s.divisor);
        break;
      case 'W':
        if (!raster_row(s, value)) return 0;
        break;
      default:
        return set_error_msg_int2(MsgPclUnexpectedCharacter, terminator, 2);
    }
  } while (is_lower(terminator));
  return 1;
}

int rectangle_command(Scan& s) {
  int sign = 0, terminator = 0;
  do {
    const int32_t value = pcl_read_number(s.in, &sign, &terminator);
    int key = upper(terminator);
    if (s.rotated) {
      static constexpr char kTurned[] = {'A', 'B', 'H', 'V'};
      static constexpr char kAs[] = {'B', 'A', 'V', 'H'};
      for (int i = 0; i < 4; ++i) {
        if (key == kTurned[i]) {
          key = kAs[i];
          break;
        }
      }
    }
    switch (key) {
      case 'A': s.rectWidth = value; break;
      case 'B': s.rectHeight = value; break;
      case 'H': s.rectWidth = from_decipoints(s, value); break;
      case 'V': s.rectHeight = from_decipoints(s, value); break;
      case 'P':
        if (!fill_rectangle(s, value)) return 0;
        break;
      default: break;
    }
  } while (is_lower(terminator));
  return 1;
}

void move_to(int64_t& position, int32_t value, int sign) {
  if (sign == SignForward) {
    position = bounded(position + value);
  } else if (sign == SignBackward) {
    position = bounded(position - value);
  } else {
    position = value;
  }
}

int position_command(Scan& s) {
  int sign = 0, terminator = 0;
  do {
    const int32_t value = pcl_read_number(s.in, &sign, &terminator);
    const int key = upper(terminator);
    if (key == 'X') move_to(s.rotated ? s.cursorY : s.cursorX, value, sign);
    if (key == 'Y') move_to(s.rotated ? s.cursorX : s.cursorY, value, sign);
  } while (is_lower(terminator));
  return 1;
}

int raster_control_command(Scan& s) {
  int sign = 0, terminator = 0;
  do {
    const int32_t value = pcl_read_number(s.in, &sign, &terminator);
    if (terminator == EOF) return 1;
    switch (upper(terminator)) {
      case 'A':
        s.rasterLeft = value != 0 ? s.cursorX / s.divisor : 0;
        break;
      case 'F':
        s.presentationZero = value == 0;
        s.rotated = value != 0 && s.landscape;
        break;
      case 'B': case 'C': case 'S': case 'T': case 'U':
        break;
      default:
        return set_error_msg_int2(MsgPclUnexpectedCharacter, terminator, 1);
    }
  } while (is_lower(terminator));
  return 1;
}

int resolution_command(Scan& s) {
  int sign = 0, terminator = 0;
  pcl_read_number(s.in, &sign, &terminator);
  if (terminator == EOF) return 1;
  // The first raster resolution holds for the whole job.
  return terminator == 'R' ? 1 : set_error_msg_int2(MsgPclUnexpectedCharacter, terminator, 3);
}

int graphics_command(Scan& s) {
  s.commandSeen = true;
  const int c = std::getc(s.in);
  switch (c) {
    case 'b': return raster_data_command(s);
    case 'c': return rectangle_command(s);
    case 'p': return position_command(s);
    case 'r': return raster_control_command(s);
    case 't': return resolution_command(s);
    default:
      skip_escape_from(s.in, c);
      return 1;
  }
}

int escape(Scan& s) {
  const int c = std::getc(s.in);
  switch (c) {
    case '&': {
      const int next = std::getc(s.in);
      if (next == 'l') return orientation_command(s);
      skip_escape_from(s.in, next);
      return 1;
    }
    case '(':
    case ')':
      return font_command(s);
    case '*':
      return graphics_command(s);
    case 'E':
      if (s.commandSeen) s.end = true;
      return 1;
    default:
      skip_escape_from(s.in, c);
      return 1;
  }
}

int scan_job(Scan& s) {
  for (int c; !s.end && (c = std::getc(s.in)) != EOF;) {
    if (c == kFormFeed) {
      form_feed(s);
    } else if (c == kEscape && !escape(s)) {
      return 0;
    }
  }
  // A last page that ends with a reset or the end of the file, not a form
  // feed, is a page all the same.
  if (!s.endedByFormFeed && s.pieces > 0) ++s.pages;
  return 1;
}

int page_past_end(int32_t pages) {
  if (pendingState != PendingNone) return 0;
  set_error_msg_str_int(MsgOnlyPages, formatTable[kFormat].longName, std::max(pages, 1));
  pendingState = PendingPagePastEnd;
  return 0;
}

// ---- Rows -----------------------------------------------------------------------

// The bytes of one piece's raster data, taken from the file in blocks.
struct PieceSource {
  ByteStream stream;
  FILE* in = nullptr;
  int64_t left = 0;
  bool failed = false;
  uint8_t block[4096];
};

void refill_piece_source(ByteStream* stream) {
  auto* source = static_cast<PieceSource*>(stream->owner);
  const size_t want = static_cast<size_t>(std::min<int64_t>(source->left, sizeof source->block));
  const size_t got = want > 0 ? std::fread(source->block, 1, want, source->in) : 0;
  if (got < want) source->failed = true;
  source->left -= static_cast<int64_t>(got);
  stream->next = source->block;
  stream->left = static_cast<int32_t>(got);
}

int next_byte(PieceSource& source) {
  if (source.stream.left <= 0) refill_piece_source(&source.stream);
  if (source.stream.left <= 0) return EOF;
  --source.stream.left;
  return *source.stream.next++;
}

// Sets the eight pixels of byte `at` from `column`: ink bits only, or
// every bit with `replace`.
void put_byte(uint8_t* row, int32_t width, int64_t column, int64_t at, int bits, bool replace) {
  const int64_t first = column + 8 * at;
  if (first >= width || first + 8 <= 0) return;
  for (int k = 0; k < 8; ++k) {
    const int64_t x = first + k;
    if (x < 0 || x >= width) continue;
    const bool ink = (bits >> (7 - k)) & 1;
    if (ink || replace) row[x] = ink ? 1 : 0;
  }
}

void decode_unpacked(PieceSource& source, const RowPiece& p, uint8_t* row, int32_t width) {
  int64_t at = 0;
  for (int c; (c = next_byte(source)) != EOF; ++at) put_byte(row, width, p.column, at, c, false);
}

void decode_run_length(PieceSource& source, const RowPiece& p, uint8_t* row, int32_t width) {
  int64_t at = 0;
  for (int repeat, value; (repeat = next_byte(source)) != EOF && (value = next_byte(source)) != EOF;) {
    for (int i = 0; i <= repeat; ++i) put_byte(row, width, p.column, at++, value, false);
  }
}

void decode_packbits(PieceSource& source, const RowPiece& p, uint8_t* row, int32_t width,
                     std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(p.decoded));
  const int32_t got = p.decoded > 0 ? packbits_decode(&source.stream, bytes.data(), p.decoded, 1, PackBitsSkip128) : 0;
  for (int32_t at = 0; at < got; ++at) put_byte(row, width, p.column, at, bytes[static_cast<size_t>(at)], false);
}

void decode_delta(PieceSource& source, const RowPiece& p, uint8_t* row, int32_t width, const uint8_t* previous) {
  std::copy(previous, previous + width, row);
  int64_t at = 0;
  for (int command; (command = next_byte(source)) != EOF;) {
    int64_t offset = command & kDeltaOffsetMark;
    if (offset == kDeltaOffsetMark) {
      for (int e; (e = next_byte(source)) != EOF;) {
        offset += e;
        if (e != 255) break;
      }
    }
    at += offset;
    for (int i = 0, value; i <= command >> 5 && (value = next_byte(source)) != EOF; ++i) {
      put_byte(row, width, p.column, at++, value, true);
    }
  }
}

void fill_piece(const RowPiece& p, uint8_t* row, int32_t width) {
  const int64_t from = std::max<int64_t>(p.column, 0);
  const int64_t to = std::min<int64_t>(p.column + p.bytes, width);
  if (from < to) std::memset(row + from, p.kind == kFillWhitePattern ? 0 : 1, static_cast<size_t>(to - from));
}

int decode_piece(PclReaderState& r, const RowPiece& p, uint8_t* row, std::vector<uint8_t>& bytes) {
  if (p.position < 0) {
    fill_piece(p, row, r.width);
    return 1;
  }
  if (fseeko(r.in, p.position, SEEK_SET) != 0) return fail_read(true);
  PieceSource source;
  source.stream.owner = &source;
  source.stream.callback = refill_piece_source;
  source.in = r.in;
  source.left = p.bytes;
  switch (p.kind) {
    case Unpacked: decode_unpacked(source, p, row, r.width); break;
    case RunLength: decode_run_length(source, p, row, r.width); break;
    case PackBits: decode_packbits(source, p, row, r.width, bytes); break;
    default: decode_delta(source, p, row, r.width, r.previous.data()); break;
  }
  return source.failed || std::ferror(r.in) ? fail_read() : 1;
}

}  // namespace

int32_t pcl_read_number(FILE* in, int* sign, int* terminator) {
  int32_t value = 0;
  bool fraction = false;
  *sign = SignAbsolute;
  int c;
  while ((c = std::getc(in)) != EOF && (std::isdigit(c) || c == '+' || c == '-' || c == '.')) {
    if (c == '+') {
      *sign = SignForward;
    } else if (c == '-') {
      *sign = SignBackward;
    } else if (c == '.') {
      fraction = true;
    } else if (!fraction) {
      const int digit = c - '0';
      value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
  }
  *terminator = c;
  return value;
}

int pcl_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[kIdentifyBytes] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  auto starts = [&](const char* magic) {
    const size_t length = std::strlen(magic);
    return got >= length && std::memcmp(head, magic, length) == 0;
  };
  if (starts("\x1b" "E")) return !(head[2] == kEscape && head[3] == '%');
  if (starts("\x1b&f0S") || starts("\x1b*rB")) return 1;
  return starts("\x1b%-12345X") && std::memcmp(head + 29, "HPGL", 4) != 0;
}

int pcl_open_read(OpenReadArgs& args) {
  pcl_close_read(1);
  auto state = std::make_unique<PclReaderState>();
  PclReaderState& r = *state;
  if (!r.in.open(args.name, "rb", true)) return fail_read(true);
  // Rows are decoded by seeking back into the file: only a regular file
  // will do (the driver copies a device's input into one).
  if (stream_bytes_left(r.in) < 0) return fail_read();

  Scan s;
  s.in = r.in;
  s.state = &r;
  s.pageIndex = args.sel1 > 0 ? args.sel1 - 1 : 0;
  if (begins_with_universal_exit(r.in)) s.base = read_pjl_base(r.in);
  if (s.base == 0) return fail_read();
  std::rewind(r.in);
  s.resolution = read_raster_resolution(r.in);
  if (s.resolution == 600 && s.base == 300) s.base = 600;
  if (s.resolution <= 0 || s.resolution > s.base) return fail_read();
  s.divisor = s.base / s.resolution;
  s.tableRows = s.base == 600 ? kRowsAt600 : kRowsAt300;
  r.rows.resize(static_cast<size_t>(s.tableRows));

  std::rewind(r.in);
  if (!scan_job(s)) return 0;
  if (s.pageIndex >= s.pages && (s.pages > 0 || s.pageIndex > 0)) return page_past_end(s.pages);
  if (s.right <= 0 || s.lastRow < 0) {
    return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName);
  }
  if (s.right > kMostWidth || s.piecePixels + s.deltaPieces * s.right > kMostPagePixels) return fail_read();

  r.width = static_cast<int32_t>(s.right);
  r.lastRow = s.lastRow;
  r.bottomUp = s.rotated;
  r.delta = s.delta;
  if (r.delta) r.previous.assign(static_cast<size_t>(r.width), 0);

  uint8_t palette[768] = {};
  std::memset(palette, 255, 3);
  describe_input(args, r.width, r.lastRow + 1, 2, palette);
  if (args.xres != nullptr) *args.xres = s.resolution;
  if (args.yres != nullptr) *args.yres = s.resolution;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int pcl_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PclReaderState& r = *reader;
  if (count < 0 || int64_t{r.currentRow} + count > r.lastRow + 1) return fail_read();
  std::vector<uint8_t> composed(static_cast<size_t>(r.width));
  std::vector<uint8_t> bytes;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t image = r.currentRow + k;
    const std::vector<RowPiece>& pieces = r.rows[static_cast<size_t>(r.bottomUp ? r.lastRow - image : image)];
    std::fill(composed.begin(), composed.end(), 0);
    if (pieces.empty() && r.delta) std::fill(r.previous.begin(), r.previous.end(), 0);
    for (const RowPiece& piece : pieces) {
      if (!decode_piece(r, piece, composed.data(), bytes)) return 0;
    }
    if (r.delta) r.previous = composed;
    std::memcpy(rows + int64_t{k} * stride, composed.data(), static_cast<size_t>(std::min(width, r.width)));
  }
  r.currentRow += count;
  return 1;
}

void pcl_close_read(int) { reader.close(); }

const FormatModule pclModule = {
    pcl_identify,   pcl_open_read,  pcl_read_rows,   pcl_close_read, pcl_set_output_type,
    pcl_open_write, pcl_write_rows, pcl_close_write, KeepOpenAcrossPages,
};
