// ADEX writer: the header and palette, then rows of packed words, raw or
// as (count, word) runs, in the order given (the driver hands over the
// bottom row first).
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "adex.h"
#include "legacy_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace adex;

namespace {

// Opening checks the request, allocates both row buffers, writes the header and palette, and then
// hands the state to `writer`. Each row passes from the caller through `pixels`, where indices are
// masked, to `words`, where they are packed, and goes out raw or through put_runs. Stream errors
// are looked for after the header and after each row, not at each write. adex_close_write ends the
// file, and a new open calls it first.
struct AdexWriteState {
  OwnedStream stream;
  int compression = kRaw, bits = 8;
  std::vector<uint8_t> pixels;  // one row, indices cut to the bits
  std::vector<uint8_t> words;   // the row packed, two bytes a word
};

ModuleState<AdexWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void write_header(FILE* out, const OpenWriteArgs& args, int compression, int bits) {
  std::fwrite(kMagic, 1, kMagicBytes, out);
  std::putc(compression, out);
  std::putc(bits, out);
  write_u16_le(args.width, out);
  write_u16_le(args.height, out);
  write_u16_le(args.colours, out);
  std::fwrite(args.palette, 1, size_t(args.colours) * 3, out);
  write_u16_le(0, out);  // no extra header bytes
}

// The low byte comes first: the bytes 0x34, 0x12 give 0x1234. This matches the order in which
// read_run_row stores a word.
int word_at(const std::vector<uint8_t>& words, size_t i) { return words[2 * i] | words[2 * i + 1] << 8; }

// Equal neighbouring words as (count, word) pairs, then two zero words.
void put_runs(FILE* out, const std::vector<uint8_t>& words) {
  const size_t count = words.size() / 2;
  for (size_t i = 0; i < count;) {
    const int word = word_at(words, i);
    // A run holds at least its own word, so the loop moves on each time. The words 7 7 7 2 become
    // (3, 7), (1, 2) and then the closing zeros.
    size_t run = 1;
    while (i + run < count && word_at(words, i + run) == word) ++run;
    write_u16_le(int(run), out);
    write_u16_le(word, out);
    i += run;
  }
  write_u16_le(0, out);
  write_u16_le(0, out);
}

}  // namespace

int adex_open_write(const OpenWriteArgs& args) {
  adex_close_write();
  if (adexOutputType != kRaw && adexOutputType != kRunLength) return set_error("unknown compression type\n");
  if (!small_formats::check_sides(args, kFormat, kMostSide)) return 0;
  // write_header writes three palette bytes for each colour without a test of its own, so the
  // count and the pointer must be good here.
  if (args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_error("ADEX files hold palette images of 1 to 256 colours only.\n");
  }
  auto state = std::make_unique<AdexWriteState>();
  AdexWriteState& w = *state;
  w.compression = adexOutputType;
  // Sixteen colours still fit in 4 bits; 17 need 8. The mask and the row size both follow from
  // this choice.
  w.bits = args.colours <= 16 ? 4 : 8;
  try {
    // Both buffers are made before the output is opened, so running out of memory leaves no new
    // file behind.
    w.pixels.assign(size_t(args.width), 0);
    w.words.assign(size_t(row_words(args.width, w.bits)) * 2, 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w.stream, args, w.compression, w.bits);
  // The error flag stays set after a failed write, so one test covers the whole header.
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int adex_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  AdexWriteState& w = *writer;
  // With 4 bits the mask is 15, so an index of 19 is stored as 3 and cannot spill into its
  // neighbour.
  const uint8_t mask = uint8_t((1 << w.bits) - 1);
  // Extra pixels from a wider caller are ignored. With a narrower one the tail of `pixels` is left
  // alone, and the full width is still packed, so each stored row keeps the size the header
  // implies.
  const size_t columns = std::min(w.pixels.size(), size_t(std::max(width, 0)));
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* row = rows + int64_t{k} * stride;
    for (size_t x = 0; x < columns; ++x) w.pixels[x] = row[x] & mask;
    // Bits that the packing does not fill, such as padding in the last word, must be 0 and not
    // left from the row before.
    std::fill(w.words.begin(), w.words.end(), 0);
    pack_pixels_lsb_first(w.pixels.data(), w.words.data(), uint32_t(w.pixels.size()), uint32_t(w.bits));
    if (w.compression == kRunLength) {
      put_runs(w.stream, w.words);
    } else {
      std::fwrite(w.words.data(), 1, w.words.size(), w.stream);
    }
    if (std::ferror(w.stream)) return write_error();
  }
  return 1;
}

int adex_close_write() { return legacy_io::close_output_state(writer, kFormat); }
