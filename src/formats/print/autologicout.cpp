// Autologic writer: the header, then black-and-white bands or grey bytes
// in blocks that end on the 16384-byte records; each block's length is
// patched when it ends, so the output must be a file.
#include <algorithm>
#include <memory>
#include <vector>

#include "autologic.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace autologic;

namespace {

constexpr char kCannotOpen[] = "can't open Autologic output file\n";
constexpr char kTooLarge[] = "Autologic files hold at most 65535 pixels a side.\n";
constexpr int kBlockHead = 4;  // marker and length words

struct AutologicWriterState {
  OwnedStream stream;
  std::vector<uint16_t> band;  // one word a column (black and white)
  std::vector<uint8_t> map;    // grey of each palette entry, 0 white
  int32_t bandRows = 0;
  bool grey = false;
  bool rgb = false;            // grey computed from RGB rows
  bool halfRange = false;      // grey maximum 127, run coded
  int32_t width = 0;
  int marker = BandMarker;
  bool blockOpen = false, firstBlock = true;
  int64_t lengthAt = 0;        // the open block's length word
  int64_t bytesLeft = 0;       // room before the block's record ends
};

ModuleState<AutologicWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void begin_block(AutologicWriterState& w) {
  write_u16_be(w.marker, w.stream);
  w.lengthAt = ftello(w.stream);
  write_u16_be(0, w.stream);
  w.bytesLeft = w.firstBlock ? kRecordBytes - ftello(w.stream) : kRecordBytes - kBlockHead;
  w.firstBlock = false;
  w.blockOpen = true;
}

// Pads the block to whole words and writes its length in words.
bool end_block(AutologicWriterState& w) {
  FILE* out = w.stream;
  w.blockOpen = false;
  int64_t end = ftello(out);
  if (end < 0) return false;
  if ((end - w.lengthAt) % 2 != 0) {
    std::putc(0, out);
    ++end;
  }
  if (fseeko(out, w.lengthAt, SEEK_SET) != 0) return false;
  write_u16_be(static_cast<int>((end - w.lengthAt - 2) / 2), out);
  return fseeko(out, end, SEEK_SET) == 0;
}

// A block begins when data comes and ends when its record is full.
bool put_data(AutologicWriterState& w, int value, int bytes) {
  if (!w.blockOpen) begin_block(w);
  if (bytes == 2) {
    write_u16_be(value, w.stream);
  } else {
    std::putc(value, w.stream);
  }
  w.bytesLeft -= bytes;
  return w.bytesLeft > 0 || end_block(w);
}

bool put_word(AutologicWriterState& w, int value) { return put_data(w, value, 2); }
bool put_byte(AutologicWriterState& w, int value) { return put_data(w, value, 1); }

// `n` more copies of a pattern, or `n` white columns; codes of at most
// 8191 each.
bool put_run(AutologicWriterState& w, uint16_t pattern, int64_t n) {
  const int code = pattern != 0 ? RepeatCode : WhiteCode;
  bool ok = true;
  for (; ok && n > kMostRun; n -= kMostRun) ok = put_word(w, code + kMostRun);
  if (!ok || n == 0) return ok;
  if (pattern == 0 && n == 1) return put_word(w, 0);
  return put_word(w, code + static_cast<int>(n));
}

// The band's columns left to right; white columns at its end are left to
// the reader.
bool encode_band(AutologicWriterState& w) {
  uint16_t previous = w.band[0];
  int64_t n = previous == 0 ? 1 : 0;  // white columns, or copies after a literal
  bool ok = previous == 0 || put_word(w, previous);
  for (int32_t j = 1; ok && j < w.width; ++j) {
    const uint16_t word = w.band[j];
    if (word == previous) {
      ++n;
      continue;
    }
    ok = put_run(w, previous, n) && (word == 0 || put_word(w, word));
    n = word == 0 ? 1 : 0;
    previous = word;
  }
  if (ok && previous != 0) ok = put_run(w, previous, n);
  return ok && put_word(w, BandEnd);
}

bool add_band_row(AutologicWriterState& w, const uint8_t* indices) {
  if (w.bandRows == 0) std::fill(w.band.begin(), w.band.end(), 0);
  const uint16_t bit = static_cast<uint16_t>(1u << (kBandRows - 1 - w.bandRows));
  for (int32_t j = 0; j < w.width; ++j) {
    if (w.map[indices[j]] != 0) w.band[j] |= bit;
  }
  if (++w.bandRows < kBandRows) return true;
  w.bandRows = 0;
  return encode_band(w);
}

uint8_t grey_of_rgb(const uint8_t* p) {
  return static_cast<uint8_t>(((150 * p[1] + 77 * p[0] + 29 * p[2] + 127) >> 8) ^ 0xFF);
}

bool put_grey_row(AutologicWriterState& w, const uint8_t* pixels) {
  auto value_at = [&](int32_t x) { return w.rgb ? grey_of_rgb(pixels + 3 * int64_t{x}) : w.map[pixels[x]]; };
  bool ok = true;
  if (!w.halfRange) {
    for (int32_t x = 0; ok && x < w.width; ++x) ok = put_byte(w, value_at(x));
    return ok;
  }
  // A byte 0x80 + n repeats the value before it n more times, within a row.
  auto put_repeats = [&w](int32_t n) {
    for (; n >= 128; n -= 127) {
      if (!put_byte(w, 0xFF)) return false;
    }
    return n == 0 || put_byte(w, 0x80 + n);
  };
  uint8_t previous = value_at(0);
  int32_t n = 0;
  ok = put_byte(w, previous);
  for (int32_t x = 1; ok && x < w.width; ++x) {
    const uint8_t value = value_at(x);
    if (value == previous) {
      ++n;
      continue;
    }
    ok = put_repeats(n) && put_byte(w, value);
    n = 0;
    previous = value;
  }
  return ok && put_repeats(n);
}

// 0 white up to the maximum black; a palette of more than 128 entries
// takes the full range.
void build_map(AutologicWriterState& w, int32_t colours, const uint8_t* palette) {
  w.halfRange = colours <= 128;
  w.map.assign(256, 0);
  for (int32_t i = 0; i < colours; ++i) {
    const int sum = 77 * palette[3 * i] + 150 * palette[3 * i + 1] + 29 * palette[3 * i + 2] + 255;
    w.map[i] = static_cast<uint8_t>(w.halfRange ? kHalfGreyMaximum - (sum >> 9) : (sum >> 8) ^ 0xFF);
  }
  const uint8_t most = w.halfRange ? kHalfGreyMaximum : kFullGreyMaximum;
  w.grey = std::any_of(w.map.begin(), w.map.begin() + colours, [most](uint8_t v) { return v != 0 && v != most; });
}

void write_header(AutologicWriterState& w, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  write_u16_be(HeaderMarker, out);
  write_u16_be(w.grey ? kGreyHeaderWords : kBilevelHeaderWords, out);
  write_u16_be(args.width, out);
  write_u16_be(args.height, out);
  write_u16_be(kSize8192, out);
  write_u16_be(kSize8192, out);
  if (!w.grey) return;
  write_u16_be(args.xres > 0 ? std::min(args.xres, kMaxField) : kDefaultDpi, out);
  write_u16_be(kGreyWord, out);
  write_u16_be(w.halfRange ? kHalfGreyMaximum : kFullGreyMaximum, out);
}

}  // namespace

int autologic_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kMaxField || args.height > kMaxField) return set_error(kTooLarge);
  if (!require_file_output_name(args.name, kFormat)) return 0;
  auto state = std::make_unique<AutologicWriterState>();
  AutologicWriterState& w = *state;
  w.width = args.width;
  if (args.colours <= 0) {
    w.grey = w.rgb = true;
  } else {
    build_map(w, args.colours, args.palette);
  }
  w.marker = w.grey ? GreyMarker : BandMarker;
  if (!w.grey) w.band.resize(static_cast<size_t>(args.width));
  if (!w.stream.open_output(args.name, "wb", true)) return set_error(kCannotOpen);
  if (!require_file_output(w.stream, kFormat)) return 0;
  write_header(w, args);
  begin_block(w);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int autologic_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                         int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  AutologicWriterState& w = *writer;
  if (width < w.width) return set_io_error(kFormat, IoInternalError);
  const int64_t step = int64_t{stride} * (w.rgb ? 3 : 1);
  bool ok = true;
  for (int32_t k = 0; ok && k < count; ++k) {
    const uint8_t* row = rows + k * step;
    ok = w.grey ? put_grey_row(w, row) : add_band_row(w, row);
  }
  return ok && !std::ferror(w.stream) ? 1 : write_error();
}

int autologic_close_write() {
  const std::unique_ptr<AutologicWriterState> state = writer.take();
  if (!state) return 1;
  AutologicWriterState& w = *state;
  bool ok = true;
  if (!w.grey && w.bandRows > 0) ok = encode_band(w);  // the rows it lacks are white
  if (ok && w.blockOpen) ok = end_block(w);
  write_u16_be(EndMarker, w.stream);
  write_u16_be(0, w.stream);
  return w.stream.close_output(kFormat, ok);
}
