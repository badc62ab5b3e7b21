// PCL writer: one bilevel page of raster graphics a call of open/close.
// The first page may begin with a PJL header and the reset; every page
// chooses a raster resolution that fits the image on the printable page (or
// meets the one asked for), places the cursor and sends the rows in the
// compression mode of the mode word.  A later page of a multi-page output
// is appended to the same stream, which may be a printer device or a FIFO:
// nothing here seeks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pcl.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace pcl;

namespace {

// Amounts of the mode word's flags, taken from the top down.
constexpr int32_t kNoPositioning = 4000;
constexpr int32_t kCaption = 2000;
constexpr int32_t kNoReset = 1000;
constexpr int32_t kPjl = 100;
constexpr int32_t kZeroMargins = 50;
constexpr int32_t kLandscape = 10;

constexpr double kDefaultPrintableWidth = 8.0;
constexpr double kDefaultPrintableHeight = 11.0;

struct PageSize {
  int32_t code;
  int32_t pclCode;  // the value of ESC "&l#A"
  double width, height;  // printable inches
};
constexpr PageSize kPageSizes[] = {
    {1, 2, 8.0, 11.0},           // letter
    {2, 3, 8.0, 14.0},           // legal
    {3, 6, 10.5, 17.0},          // ledger
    {11, 26, 7.79333, 11.69},    // A4
    {13, 27, 11.21666, 16.53333},  // A3
};

// The printable page of the current output: set by its first page's size
// code (the default without one) and kept for the later pages.
double printableWidth = kDefaultPrintableWidth;
double printableHeight = kDefaultPrintableHeight;

struct ModeWord {
  bool noPositioning = false, caption = false, noReset = false;
  bool pjl = false, zeroMargins = false, landscape = false;
  int32_t compression = Unpacked;
};

ModeWord decompose(int32_t word) {
  ModeWord m;
  auto take = [&word](int32_t amount) {
    if (word < amount) return false;
    word -= amount;
    return true;
  };
  m.noPositioning = take(kNoPositioning);
  m.caption = take(kCaption);
  m.noReset = take(kNoReset);
  m.pjl = take(kPjl);
  m.zeroMargins = take(kZeroMargins);
  m.landscape = take(kLandscape);
  m.compression = word;
  return m;
}

struct PclWriterState {
  OwnedStream out;  // a file, or a printer device or FIFO
  ModeWord mode;
  bool multiPage = false;
  int32_t width = 0;
  int32_t rowBytes = 0;
  int32_t rowsWritten = 0;
  int32_t blank = 0;          // the pixel value that is not ink
  int32_t currentRowMode = -1;  // mode 3: the mode the last row command named
  int32_t previousLength = 0;   // mode 3: significant bytes of the last row
  std::vector<uint8_t> pixels;  // the row as 0 and 1 before packing
  std::vector<uint8_t> row;     // the packed row
  std::vector<uint8_t> code;    // the coded row
  std::vector<uint8_t> delta;   // mode 3: the delta coding of the row
  std::vector<uint8_t> previous;  // mode 3: the row as the printer holds it
};

ModuleState<PclWriterState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

const PageSize* find_page_size(int32_t code) {
  for (const PageSize& size : kPageSizes) {
    if (size.code == code) return &size;
  }
  return nullptr;
}

void write_command(FILE* out, const char* text) {
  std::fputc(kEscape, out);
  std::fputs(text, out);
}

void write_value_command(FILE* out, const char* group, int32_t value, char terminator) {
  std::fprintf(out, "%c%s%d%c", kEscape, group, value, terminator);
}

void write_job_header(FILE* out, const ModeWord& m, int32_t paperSource, const PageSize* size) {
  if (m.pjl && !m.noReset) {
    std::fprintf(out, "%c%%-12345X@PJL\r\n", kEscape);
    std::fputs("@PJL SET RESOLUTION=600\r\n", out);
    std::fputs("@PJL ENTER LANGUAGE=PCL\r\n", out);
  }
  if (!m.noReset) write_command(out, "E");
  if (paperSource != 0) write_value_command(out, "&l", paperSource, 'H');
  printableWidth = kDefaultPrintableWidth;
  printableHeight = kDefaultPrintableHeight;
  if (size != nullptr) {
    write_value_command(out, "&l", size->pclCode, 'A');
    printableWidth = size->width;
    printableHeight = size->height;
  }
  if (m.zeroMargins) {
    write_command(out, "&l0E");
    write_command(out, "&l-180U");
  }
  if (m.landscape) {
    write_command(out, "&l1O");
    write_command(out, "*r0F");
  }
}

// The resolution that fits the image on the printable page (turned for
// landscape), or the one asked for, among those the printer has.
int32_t choose_resolution(const ModeWord& m, int32_t width, int32_t height, int32_t xres) {
  const double across = m.landscape ? printableHeight : printableWidth;
  const double down = m.landscape ? printableWidth : printableHeight;
  const double wanted = xres >= 1 ? xres : std::floor(std::max(width / across, height / down) + 0.5);
  static constexpr int32_t kWithPjl[] = {75, 100, 150, 200, 300, 600};
  static constexpr int32_t kPlain[] = {75, 100, 150, 300};
  if (m.pjl) {
    for (int32_t r : kWithPjl) {
      if (r >= wanted) return r;
    }
    return 600;
  }
  for (int32_t r : kPlain) {
    if (r >= wanted) return r;
  }
  return 300;
}

void write_page_setup(PclWriterState& w, const OpenWriteArgs& args) {
  FILE* out = w.out;
  const ModeWord& m = w.mode;
  const int32_t resolution = choose_resolution(m, args.width, args.height, args.xres);
  if (m.pjl || resolution != 75) write_value_command(out, "*t", resolution, 'R');
  const int32_t multiplier = (m.pjl ? 600 : 300) / resolution;
  // A negative position would read as a move back from where the cursor is.
  const int64_t x = std::max(args.offsetX, 0), y = std::max(args.offsetY, 0);
  if (m.pjl && (x != 0 || y != 0)) write_command(out, "&u600D");
  if (!m.noPositioning) {
    std::fprintf(out, "%c*p%lldX%c*p%lldY", kEscape, static_cast<long long>(x * multiplier), kEscape,
                 static_cast<long long>(y * multiplier));
  }
  if (m.compression == RunLength) write_command(out, "*b1M");
  if (m.compression == PackBits) write_command(out, "*b2M");
}

bool palette_black_first(const uint8_t* palette) {
  if (palette == nullptr) return false;
  static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  return std::memcmp(palette, kBlackWhite, sizeof kBlackWhite) == 0;
}

void size_buffers(PclWriterState& w) {
  const size_t bytes = static_cast<size_t>(w.rowBytes);
  w.pixels.assign(static_cast<size_t>(w.rowBytes) * 8, 0);
  w.row.assign(bytes, 0);
  switch (w.mode.compression) {
    case RunLength:
      w.code.assign(2 * bytes, 0);
      break;
    case PackBits:
      w.code.assign(static_cast<size_t>(packbits_worst_case(w.rowBytes)), 0);
      break;
    case DeltaRow:
      w.code.assign(2 * bytes, 0);
      w.delta.assign(2 * bytes, 0);
      w.previous.assign(bytes, 0);
      break;
    default:
      break;
  }
}

// Packs the row (ink as 1 bits) and returns its significant length: the
// bytes up to the last one holding ink.
int32_t pack_row(PclWriterState& w, const uint8_t* pixels, int32_t width) {
  const int32_t count = std::min(width, w.width);
  for (int32_t x = 0; x < count; ++x) w.pixels[static_cast<size_t>(x)] = pixels[x] != w.blank;
  std::fill(w.pixels.begin() + count, w.pixels.end(), 0);
  pack_pixels(w.pixels.data(), w.row.data(), static_cast<uint32_t>(w.rowBytes) * 8, 1);
  int32_t length = w.rowBytes;
  while (length > 0 && w.row[static_cast<size_t>(length - 1)] == 0) --length;
  return length;
}

struct RowData {
  int32_t mode;
  const uint8_t* bytes;
  int32_t length;
};

// Mode 3: raw, PackBits or delta, whichever costs least counting the two
// bytes of naming a mode other than the current one.
RowData choose_adaptive(PclWriterState& w, int32_t length) {
  if (length == 0) {
    w.previousLength = 0;
    std::fill(w.previous.begin(), w.previous.end(), 0);
    return {Unpacked, nullptr, 0};
  }
  const int32_t packed = packbits_encode(w.row.data(), w.code.data(), length, 1);
  const int32_t span = std::max(length, w.previousLength);
  const int32_t delta = pcl_delta_encode(w.previous.data(), w.row.data(), w.delta.data(), span);
  w.previousLength = length;
  auto cost = [&w](int32_t mode, int32_t bytes) {
    return w.currentRowMode >= 0 && w.currentRowMode != mode ? bytes + 2 : bytes;
  };
  const int32_t rawCost = cost(Unpacked, length), packedCost = cost(PackBits, packed),
                deltaCost = cost(DeltaRow, delta);
  RowData data{DeltaRow, w.delta.data(), delta};
  if (rawCost < packedCost && rawCost < deltaCost) {
    data = {Unpacked, w.row.data(), length};
  } else if (packedCost < deltaCost) {
    data = {PackBits, w.code.data(), packed};
  }
  std::copy(w.row.begin(), w.row.end(), w.previous.begin());
  return data;
}

RowData code_row(PclWriterState& w, int32_t length) {
  switch (w.mode.compression) {
    case RunLength:
      return {RunLength, w.code.data(), length > 0 ? pcl_rle_encode(w.row.data(), length, w.code.data()) : 0};
    case PackBits:
      return {PackBits, w.code.data(), length > 0 ? packbits_encode(w.row.data(), w.code.data(), length, 1) : 0};
    case DeltaRow:
      return choose_adaptive(w, length);
    default:
      return {Unpacked, w.row.data(), length};
  }
}

int send_row(PclWriterState& w, const RowData& data) {
  if (w.mode.compression == DeltaRow && data.mode != w.currentRowMode) {
    std::fprintf(w.out, "%c*b%dm%dW", kEscape, data.mode, data.length);
    w.currentRowMode = data.mode;
  } else {
    std::fprintf(w.out, "%c*b%dW", kEscape, data.length);
  }
  if (data.length > 0 && std::fwrite(data.bytes, 1, static_cast<size_t>(data.length), w.out) !=
                             static_cast<size_t>(data.length)) {
    return fail_write();
  }
  return 1;
}

void write_caption(FILE* out) {
  write_command(out, "(8U");
  write_command(out, "(s1p12v0s0b4148T");
  std::fputc('\n', out);
  // The caption is text of the user's: written as it is, never as a format.
  std::fputs(pclCaptionName[0] != '\0' ? pclCaptionName : inputFileName, out);
}

void write_page_end(const PclWriterState& w) {
  FILE* out = w.out;
  const ModeWord& m = w.mode;
  write_command(out, "*rB");
  if (m.caption) write_caption(out);
  if (!m.noReset || w.multiPage) {
    std::fputc(kFormFeed, out);
    if (!w.multiPage) write_command(out, "E");
  }
  if (m.pjl && !m.noReset && !w.multiPage) std::fprintf(out, "%c%%-12345X", kEscape);
}

}  // namespace

int32_t pcl_rle_encode(const uint8_t* row, int32_t count, uint8_t* out) {
  int32_t written = 0;
  for (int32_t i = 0; i < count;) {
    int32_t run = 1;
    while (i + run < count && run < 256 && row[i + run] == row[i]) ++run;
    out[written++] = static_cast<uint8_t>(run - 1);
    out[written++] = row[i];
    i += run;
  }
  return written;
}

int32_t pcl_delta_encode(const uint8_t* previous, const uint8_t* current, uint8_t* out, int32_t count) {
  int32_t written = 0;
  for (int32_t at = 0; at < count;) {
    int32_t offset = 0;
    while (at + offset < count && current[at + offset] == previous[at + offset]) ++offset;
    at += offset;
    int32_t changed = 0;
    while (at + changed < count && current[at + changed] != previous[at + changed]) ++changed;
    if (changed == 0) break;
    while (changed > 0) {
      const int32_t bytes = std::min(changed, kDeltaMostBytes);
      const int32_t mark = std::min(offset, kDeltaOffsetMark);
      out[written++] = static_cast<uint8_t>((bytes - 1) << 5 | mark);
      if (offset >= kDeltaOffsetMark) {
        int32_t rest = offset - kDeltaOffsetMark;
        for (; rest > 255; rest -= 255) out[written++] = 255;
        out[written++] = static_cast<uint8_t>(rest);
        if (rest == 255) out[written++] = 0;
      }
      std::memcpy(out + written, current + at, static_cast<size_t>(bytes));
      written += bytes;
      at += bytes;
      changed -= bytes;
      offset = 0;
    }
  }
  return written;
}

int pcl_open_write(const OpenWriteArgs& args) {
  writer.close();
  const int32_t page = args.page == 0 ? 1 : args.page;
  const ModeWord mode = decompose(pclOutput.modeWord);
  if (mode.compression < Unpacked || mode.compression > DeltaRow) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  // Checked before anything goes out: a printer must not be left inside an
  // escape sequence.
  const PageSize* size = nullptr;
  if (page == 1 && pclOutput.pageSize != 0) {
    size = find_page_size(pclOutput.pageSize);
    if (size == nullptr) return set_error_msg(MsgIllegalPaperSize);
  }
  if (args.name == nullptr || args.width < 1 || args.height < 1) return fail_write();

  auto state = std::make_unique<PclWriterState>();
  PclWriterState& w = *state;
  w.mode = mode;
  w.multiPage = multiPageOutput != 0;
  w.width = args.width;
  w.rowBytes = static_cast<int32_t>((int64_t{args.width} + 7) / 8);
  w.blank = palette_black_first(args.palette) ? 1 : 0;
  // A later page of a multi-page output goes after the pages before it.
  if (!w.out.open_output(args.name, page > 1 || page == -1 ? "ab" : "wb", true)) return fail_write();

  if (page == 1) write_job_header(w.out, mode, pclOutput.paperSource, size);
  write_page_setup(w, args);
  if (std::ferror(w.out) || std::feof(w.out)) return fail_write();
  size_buffers(w);
  write_command(w.out, "*r1A");
  writer.adopt(std::move(state));
  return 1;
}

int pcl_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  PclWriterState& w = *writer;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t length = pack_row(w, rows + int64_t{k} * stride, width);
    if (!send_row(w, code_row(w, length))) return 0;
  }
  w.rowsWritten += count;
  return std::ferror(w.out) ? fail_write() : 1;
}

int pcl_close_write() {
  if (!writer) return 1;
  std::unique_ptr<PclWriterState> state = writer.take();
  write_page_end(*state);
  return state->out.close_output(kFormat);
}
