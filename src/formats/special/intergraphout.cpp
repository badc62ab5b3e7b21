// Intergraph writer: the header, then the rows as run lengths (type 9),
// Group 4 (type 24) or channel runs of RGB rows (type 27).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/print/fax_page.h"
#include "intergraph.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace intergraph;

namespace {

constexpr uint32_t kMaxRunWord = 0xFFFF;

// The buffers are sized or reused so that rows need no fresh state: type 9 uses `ink` and `code`,
// type 24 `ink` and `packed`, type 27 `code` alone. `encoder` is set for type 24 only, and closing
// relies on that.
struct IntergraphWriteState {
  OwnedStream stream;
  uint32_t type = 0;
  int32_t width = 0;
  bool zeroIsBlack = false;       // palette entry 0 is black
  std::vector<uint8_t> ink;       // one byte a pixel, 1 = black
  std::vector<uint8_t> packed;    // (width + 7) / 8 bytes
  std::vector<uint8_t> code;      // one row's words or items
  fax_page::EncoderPtr encoder;
};

ModuleState<IntergraphWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool write_header(FILE* out, const OpenWriteArgs& args, uint32_t type) {
  uint8_t h[kHeaderSize] = {};
  store_le16(h, kMagic);
  // The reader seeks to 2 x 510 + 4 = 1024, the size of this header, so the two constants must
  // change together. Identification also checks the low byte of 510, 0xFE.
  store_le16(h + kWordsAt, kWordsToFollow);
  store_le16(h + kTypeAt, type);
  store_le32(h + kWidthAt, static_cast<uint32_t>(args.width));
  store_le32(h + kHeightAt, static_cast<uint32_t>(args.height));
  // The resolution is stored negated in 16 bits: 300 dpi becomes 0xFED4. The cap keeps the
  // negative value within a signed word, and an unknown resolution is stored as 0. The row-header
  // byte stays 0 as well, so the reader skips nothing before a row.
  const int32_t dpi = std::min(args.xres, int32_t{INT16_MAX});
  store_le16(h + kResolutionAt, dpi > 0 ? static_cast<uint32_t>(-dpi) : 0);
  h[kScanlineByteAt] = 4;
  h[kLastFlagAt] = 3;
  return std::fwrite(h, 1, sizeof h, out) == sizeof h;
}

void put_word(std::vector<uint8_t>& code, uint32_t word) {
  code.push_back(static_cast<uint8_t>(word));
  code.push_back(static_cast<uint8_t>(word >> 8));
}

// A run longer than a word holds goes out in pieces joined by empty runs
// of the other colour.
void put_run(std::vector<uint8_t>& code, int64_t length) {
  // A run of 70000 becomes 65535, 0, 4465; one of exactly 65535 still fits a single word.
  for (; length > kMaxRunWord; length -= kMaxRunWord) {
    put_word(code, kMaxRunWord);
    put_word(code, 0);
  }
  put_word(code, static_cast<uint32_t>(length));
}

// Type 9: runs from white, alternating, the last one white (of length 0
// after a black one), as the reader expects.
void code_run_row(const uint8_t* ink, int32_t width, std::vector<uint8_t>& code) {
  code.clear();
  uint8_t colour = 0;
  // The colour flips after each run, so a row starting with black first yields a white run of 0.
  // Ink 1 1 0 0 0 1 1 1 gives the words 0 2 3 3 and then a closing 0.
  for (int32_t x = 0; x < width; colour ^= 1) {
    int32_t end = x;
    while (end < width && ink[end] == colour) ++end;
    put_run(code, end - x);
    x = end;
  }
  // `colour` has already flipped past the last run, so 0 here means that run was black. Without
  // the closing word the reader would take the next row's first word for it.
  if (colour == 0) put_run(code, 0);
}

// Splits the samples into items of at most 127, each led by its count: 300 samples go out as 127,
// 127 and 46. An empty literal writes nothing, and the buffer is emptied for reuse.
void put_literal(std::vector<uint8_t>& literal, std::vector<uint8_t>& code) {
  for (size_t at = 0; at < literal.size(); at += kMaxLiteral) {
    const size_t n = std::min(literal.size() - at, size_t{kMaxLiteral});
    code.push_back(static_cast<uint8_t>(n));
    code.insert(code.end(), literal.begin() + static_cast<std::ptrdiff_t>(at),
                literal.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  literal.clear();
}

// The count is stored as a negative signed byte, so 3 becomes 0xFD and 128 becomes 0x80. `n` must
// lie between 1 and 128.
void put_repeat(std::vector<uint8_t>& code, int64_t n, uint8_t value) {
  code.push_back(static_cast<uint8_t>(-n));
  code.push_back(value);
}

// Type 27: one channel (every third byte from `samples`) as items.  A
// repeat item holds up to 128 samples; a run that would leave a repeat of
// one inside the row gives that sample to the literal that follows.
void code_channel(const uint8_t* samples, int32_t width, std::vector<uint8_t>& code) {
  std::vector<uint8_t> literal;
  for (int32_t x = 0; x < width;) {
    const uint8_t value = samples[3 * x];
    int32_t end = x + 1;
    while (end < width && samples[3 * end] == value) ++end;
    int64_t run = end - x;
    x = end;
    const bool endsRow = x == width;
    // A pair joins a literal already begun, where it costs two bytes just as a repeat would,
    // without breaking the literal. With no literal open, a repeat is shorter. The row 5 9 9 7
    // thus becomes one item: 4, 5, 9, 9, 7.
    if (run == 1 || (run == 2 && !literal.empty())) {
      literal.insert(literal.end(), static_cast<size_t>(run), value);
      if (!endsRow) continue;
      // These samples are already in the literal, so only the flush below is left to do at the end
      // of the row.
      run = 0;
    }
    // The pending literal precedes this run in the row and must go out before it.
    put_literal(literal, code);
    // Inside the row the loop stops at 129 to leave the split below: a run of 257 gives two
    // repeats of 128 and one literal sample. At the end of the row no literal follows, so the same
    // run ends in a repeat of 1.
    for (; run > kMaxRepeat + (endsRow ? 0 : 1); run -= kMaxRepeat) put_repeat(code, kMaxRepeat, value);
    if (run == kMaxRepeat + 1) {
      put_repeat(code, kMaxRepeat, value);
      literal.push_back(value);
    } else if (run > 0) {
      put_repeat(code, run, value);
    }
  }
  put_literal(literal, code);
}

// Group 4 codes each row against the one before it, so the same encoder must see the rows in
// order, from the top.
int write_group4_row(IntergraphWriteState& w, const uint8_t* row) {
  fax_page::ink_row(row, w.ink.data(), w.width, w.zeroIsBlack);
  pack_pixels(w.ink.data(), w.packed.data(), static_cast<uint32_t>(w.width), 1);
  return fax_encode_rows(w.packed.data(), w.width, 1, 0, w.stream, nullptr, w.encoder.get());
}

int write_coded_row(IntergraphWriteState& w, const uint8_t* row) {
  if (w.type == kRunLengths) {
    fax_page::ink_row(row, w.ink.data(), w.width, w.zeroIsBlack);
    code_run_row(w.ink.data(), w.width, w.code);
  } else {
    // `code_channel` appends, so that red, green and blue follow one another in the buffer; the
    // clearing is therefore done here, whereas `code_run_row` does its own.
    w.code.clear();
    for (int channel = 0; channel < 3; ++channel) code_channel(row + channel, w.width, w.code);
  }
  return std::fwrite(w.code.data(), 1, w.code.size(), w.stream) == w.code.size();
}

}  // namespace

int intergraph_open_write(const OpenWriteArgs& args) {
  writer.close();
  const auto type = static_cast<uint32_t>(intergraphOutputType);
  // Type 27 coding steps three bytes a pixel, so for a paletted image the caller is asked for RGB
  // rows.
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = args.colours > 0 && type == kChannelRuns ? 1 : 0;
  if (type != kRunLengths && type != kGroup4 && type != kChannelRuns) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (args.width < 1 || args.height < 1 || args.width > fax_page::kMaxSide) return write_error();
  auto state = std::make_unique<IntergraphWriteState>();
  IntergraphWriteState& w = *state;
  w.type = type;
  w.width = args.width;
  // Green, as the palette's bilevel entries are told apart here.
  w.zeroIsBlack = fax_page::entry_zero_black(args.palette, 1);
  w.ink.assign(static_cast<size_t>(w.width), 0);
  w.packed.assign((static_cast<size_t>(w.width) + 7) / 8, 0);
  if (type == kGroup4) {
    // Made before the output is opened, so a failure here leaves no half-written file.
    w.encoder.reset(new_fax_encoder(fax_page::kGroup4LsbFirst, w.width));
    if (!w.encoder) return 0;
  }
  if (!w.stream.open_output(args.name, "wb", true) || !write_header(w.stream, args, type)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int intergraph_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                          int32_t stride) {
  IntergraphWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  // The row coders run over the width given at opening, so a different width is refused instead of
  // being clamped or padded.
  if (width != w->width) return set_io_error(kFormat, IoInternalError);
  const int64_t rowBytes = int64_t{stride} * (w->type == kChannelRuns ? 3 : 1);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* row = rows + k * rowBytes;
    const int ok = w->type == kGroup4 ? write_group4_row(*w, row) : write_coded_row(*w, row);
    if (!ok || std::ferror(w->stream)) return write_error();
  }
  return 1;
}

int intergraph_close_write() {
  std::unique_ptr<IntergraphWriteState> w = writer.take();
  if (!w) return 1;
  // The encoder is finished while the stream it is given is still open. Types 9 and 27 have no
  // encoder and count as ended; the stream is closed whether or not the finish succeeds.
  const bool ended = !w->encoder || fax_finish_encoder(w->stream, nullptr, w->encoder.get()) != 0;
  w->encoder.reset();
  return w->stream.close_output(kFormat, ended);
}
