// Stork writer: the data file as the rows come, the palette file once the
// first row is written (the undercolour tables are loaded by then), and
// the index with the longest stored row at the end.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "file_clock.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stork.h"
#include "stream_io.h"
#include "undercolour.h"

using namespace stork;

namespace {

// Codes each incoming row into one reused buffer and appends it to the data file, noting the
// longest row as it goes. The index block is filled at opening but written at closing, because
// that longest length is known only then. The palette file gets its header at opening and its
// entries from the first call that needs them, either a row call or the close. A palette copy that
// is not empty marks those entries as still owed.
constexpr int kCmykBytes = 4;
// The count field holds 16 bits. As kMaxSide is the same number, a row of one colour at the
// greatest width still fits in a single run.
constexpr uint32_t kMaxRun = 0xFFFF;

struct StorkWriteState {
  OwnedStream data, index, palette;
  bool runs = false, paletted = false;
  int32_t width = 0;
  int32_t entries = 0;
  std::vector<uint8_t> rgbPalette;  // until the palette file is written
  // Starts as zeros, so offsets that no field covers go out as 0.
  uint8_t indexBlock[kIndexSize] = {};
  // Kept wider than its 16-bit field, since a raw CMYK row of 65535 pixels takes 262140 bytes.
  int64_t longestRow = 0;
  std::vector<uint8_t> code;  // one stored row
};

ModuleState<StorkWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void fill_index(StorkWriteState& w, const OpenWriteArgs& args, uint32_t type) {
  uint8_t* h = w.indexBlock;
  store_le16(h, kIndexMagic);
  const std::tm now = file_clock_local();
  const int fields[9] = {now.tm_sec, now.tm_min,  now.tm_hour, now.tm_mday, now.tm_mon,
                         now.tm_year, now.tm_wday, now.tm_yday, now.tm_isdst};
  // Nine 2-byte fields from offset 152 end at 170, just where the row length begins. The values
  // stay as std::tm counts them, months from 0 and years from 1900.
  for (int i = 0; i < 9; ++i) store_le16(h + kTimeAt + 2 * i, static_cast<uint32_t>(fields[i]));
  // The height is stored twice; the reader takes its rows from kHeightAt.
  store_le16(h + kRowsAt, static_cast<uint32_t>(args.height));
  store_le16(h + kOneAt, 1);
  store_le16(h + kTypeAt, type);
  store_le16(h + kHeightAt, static_cast<uint32_t>(args.height));
  store_le16(h + kWidthAt, static_cast<uint32_t>(args.width));
}

int open_palette(StorkWriteState& w, const OpenWriteArgs& args) {
  const std::string name = companion_name(args.name, ".tab");
  if (name.empty()) return 0;
  w.palette = OwnedStream(open_companion_output(name, kFormat, "can't open Stork palette file for writing\n"));
  if (!w.palette) return 0;
  uint8_t header[kPaletteHeaderSize] = {};
  store_le16(header, kPaletteMagic);
  store_le16(header + 2, static_cast<uint32_t>(args.colours));
  store_le16(header + 4, 4);
  if (std::fwrite(header, 1, sizeof header, w.palette) != sizeof header) return write_error();
  w.entries = args.colours;
  // Copied because the conversion happens in a later call, after `args` has gone.
  w.rgbPalette.assign(args.palette, args.palette + 3 * args.colours);
  return 1;
}

// The entries as black, cyan, magenta, yellow, then the palette file is
// complete.
int write_palette(StorkWriteState& w) {
  // Empty means a CMYK image or entries already written, so every row call and the close can call
  // this freely.
  if (w.rgbPalette.empty()) return 1;
  std::vector<uint8_t> cmyk(static_cast<size_t>(kCmykBytes) * w.entries), stored(cmyk.size());
  rgb_to_cmyk_line(w.rgbPalette.data(), cmyk.data(), w.entries);
  for (size_t i = 0; i < cmyk.size(); i += kCmykBytes) {
    // Black moves to the front: 10, 20, 30, 40 becomes 40, 10, 20, 30.
    stored[i] = cmyk[i + 3];
    std::memcpy(&stored[i + 1], &cmyk[i], 3);
  }
  w.rgbPalette.clear();
  if (std::fwrite(stored.data(), 1, stored.size(), w.palette) != stored.size()) return write_error();
  return w.palette.close_output(kFormat);
}

void put_inks(const uint8_t* cmyk, std::vector<uint8_t>& code) {
  code.push_back(cmyk[3]);
  code.insert(code.end(), cmyk, cmyk + 3);
}

// Widens the 8-bit index to the file's 16-bit little-endian form, so the high byte is 0.
void put_index(uint8_t index, std::vector<uint8_t>& code) {
  code.push_back(index);
  code.push_back(0);
}

// Runs of equal pixels of `bytes` bytes, each as a 16-bit count and the
// pixel.
template <typename PutPixel>
void code_runs(const uint8_t* row, int32_t width, int bytes, std::vector<uint8_t>& code, PutPixel put_pixel) {
  for (int32_t x = 0; x < width;) {
    const uint8_t* pixel = row + int64_t{x} * bytes;
    int32_t end = x + 1;
    // The width test must come first, as it keeps memcmp from reading past the row.
    while (end < width && uint32_t(end - x) < kMaxRun && std::memcmp(row + int64_t{end} * bytes, pixel, bytes) == 0) {
      ++end;
    }
    // Low byte first: a run of 300 (0x012C) is stored as 0x2C, 0x01. For indices, the row 7 7 7 9
    // becomes 3 0 7 0, then 1 0 9 0.
    code.push_back(static_cast<uint8_t>(end - x));
    code.push_back(static_cast<uint8_t>((end - x) >> 8));
    put_pixel(pixel, code);
    x = end;
  }
}

void code_row(StorkWriteState& w, const uint8_t* row) {
  std::vector<uint8_t>& code = w.code;
  code.clear();
  const auto put_indexed = [](const uint8_t* index, std::vector<uint8_t>& out) { put_index(*index, out); };
  if (!w.paletted && !w.runs) {
    for (int32_t x = 0; x < w.width; ++x) put_inks(row + int64_t{kCmykBytes} * x, code);
  } else if (!w.paletted) {
    code_runs(row, w.width, kCmykBytes, code, put_inks);
  } else if (!w.runs) {
    // Raw index rows are stored from the last pixel to the first, and the reader turns them round
    // again; the run form keeps the normal order.
    for (int32_t x = w.width - 1; x >= 0; --x) put_index(row[x], code);
  } else {
    code_runs(row, w.width, 1, code, put_indexed);
    // Count 0 and index 0, two bytes each. The reader stops once a row is full, so it meets these
    // bytes at the start of the next row, where a count of 0 adds no pixels.
    code.insert(code.end(), 4, 0);  // the empty run that ends the row
  }
}

}  // namespace

int stork_open_write(const OpenWriteArgs& args) {
  writer.close();
  // Both sides go into 16-bit index fields, which hold no more than kMaxSide.
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide) return write_error();
  auto state = std::make_unique<StorkWriteState>();
  StorkWriteState& w = *state;
  w.runs = storkOutputType == 1;
  w.paletted = args.colours > 0;
  w.width = args.width;
  const uint32_t type = w.paletted ? (w.runs ? kIndexRuns : kIndexRaw) : (w.runs ? kCmykRuns : kCmykRaw);
  fill_index(w, args, type);
  if (!w.data.open_output(args.name, "wb", true)) return set_error("can't open Stork data file for writing\n");
  const std::string indexName = companion_name(args.name, ".idx");
  if (indexName.empty()) return 0;
  w.index = OwnedStream(open_companion_output(indexName, kFormat, "can't open Stork index file for writing\n"));
  if (!w.index) return 0;
  if (w.paletted && !open_palette(w, args)) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int stork_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                     int32_t stride) {
  StorkWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  if (width != w->width) return set_io_error(kFormat, IoInternalError);
  // Does its work on the first call and returns at once afterwards.
  if (!write_palette(*w)) return 0;
  const int64_t rowBytes = int64_t{stride} * (w->paletted ? 1 : kCmykBytes);
  for (int32_t k = 0; k < count; ++k) {
    code_row(*w, rows + k * rowBytes);
    // The length is that of the coded row, including the empty run that ends a paletted one.
    w->longestRow = std::max<int64_t>(w->longestRow, static_cast<int64_t>(w->code.size()));
    if (std::fwrite(w->code.data(), 1, w->code.size(), w->data) != w->code.size()) return write_error();
  }
  return 1;
}

int stork_close_write() {
  std::unique_ptr<StorkWriteState> w = writer.take();
  if (!w) return 1;
  // An image closed before any row was written still gets its palette entries here.
  bool ok = write_palette(*w) != 0;
  // The field is 16 bits; nothing reads it back.
  store_le16(w->indexBlock + kRowBytesAt, static_cast<uint32_t>(std::min<int64_t>(w->longestRow, 0xFFFF)));
  ok = ok && std::fwrite(w->indexBlock, 1, kIndexSize, w->index) == size_t{kIndexSize};
  // The close stands to the left of `&&` so that it runs even after a failure; the other way
  // round, a false `ok` would skip it. Both closes are also told whether the work so far
  // succeeded.
  ok = w->index.close_output(kFormat, ok) && ok;
  return w->data.close_output(kFormat, ok);
}
