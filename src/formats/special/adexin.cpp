// ADEX reader: one row a call, bottom row first, each returned with the
// image row it belongs to.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adex.h"
#include "legacy_io.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "small_formats.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace adex;

namespace {

// Opening parses the header, takes or makes a palette, skips the extra header and so leaves the
// stream at the first stored row; only then is the finished state handed to `reader`. Each row
// call reads stored words into `words`, unpacks them to a byte a pixel and counts `rowsLeft` down.
// Nothing seeks back, so rows come in file order only, and the state lasts until adex_close_read
// or the next open.
struct AdexReadState {
  OwnedStream stream;
  int compression = kRaw, bits = 8;
  int32_t width = 0, height = 0, colours = 0;
  int32_t rowsLeft = 0;
  std::vector<uint8_t> words;  // one row as stored, two bytes a word
};

ModuleState<AdexReadState> reader;

int read_error(FILE* stream = nullptr) { return stream_read_error(kFormat, stream); }

struct Header {
  char magic[kMagicBytes] = {};
  int compression = -1, bits = -1;
  int32_t width = 0, height = 0, paletteCount = 0;
};

bool read_header(FILE* in, Header& h) {
  if (!read_exactly(in, h.magic, sizeof h.magic)) return false;
  h.compression = std::getc(in);
  h.bits = std::getc(in);
  h.width = read_u16_le(in);
  h.height = read_u16_le(in);
  h.paletteCount = read_u16_le(in);
  // The end and error flags stay set after a failed read, so this one test covers all the fields
  // above.
  return !std::feof(in) && !std::ferror(in);
}

bool known_kind(const Header& h) {
  return (h.compression == kRaw || h.compression == kRunLength) && (h.bits == 4 || h.bits == 8);
}

// The palette and colour count the header gives; false when the file ends.
bool read_palette(FILE* in, const Header& h, int32_t& colours, uint8_t* palette) {
  // With a count of 0 or above 256 no entries are read and the bits decide: 16 colours for 4 bits,
  // 256 for 8. A stored count may be smaller than that, such as 10 colours with 4-bit pixels.
  if (h.paletteCount >= 1 && h.paletteCount <= 256) {
    colours = h.paletteCount;
    return read_exactly(in, palette, size_t(colours) * 3);
  }
  colours = 1 << h.bits;
  if (h.bits == 8) {
    adex_fixed_palette(palette);
  } else {
    make_standard_palette(2, colours, palette);  // a file without entries shows as greys
  }
  return true;
}

bool skip_extra_header(FILE* in) {
  // The length counts the bytes that follow it. They lie between the palette and the first row, so
  // this must run after read_palette.
  const int length = read_u16_le(in);
  return !std::feof(in) && !std::ferror(in) && small_formats::skip_bytes(in, length);
}

// The row's words from (count, word) pairs; a pair past the end of the row
// is cut there.  The two zero words after the pairs are read and dropped.
bool read_run_row(AdexReadState& r) {
  // `words` is a byte buffer, two bytes a word, while `at` and the run counts are in words.
  const int64_t words = int64_t(r.words.size()) / 2;
  int64_t pairs = 0;
  for (int64_t at = 0; at < words;) {
    const int count = read_u16_le(r.stream);
    const int word = read_u16_le(r.stream);
    // A pair of count 0 does not move `at`, so the pairs are counted as well; past the row's words
    // plus kEmptyPairsAllowed the row fails instead of looping on.
    if (std::feof(r.stream) || std::ferror(r.stream) || ++pairs > words + kEmptyPairsAllowed) return false;
    // In a row of 5 words, a count of 4 at word 3 ends at min(7, 5) = 5, so two words are stored
    // and the rest of the run is lost.
    for (const int64_t end = std::min<int64_t>(at + count, words); at < end; ++at) {
      r.words[size_t(at) * 2] = uint8_t(word);
      r.words[size_t(at) * 2 + 1] = uint8_t(word >> 8);
    }
  }
  // These words must be consumed or the next row would start on them. A file that ends before them
  // fails the row even when its pixels are complete.
  read_u16_le(r.stream);
  read_u16_le(r.stream);
  return !std::feof(r.stream) && !std::ferror(r.stream);
}

bool read_row(AdexReadState& r) {
  if (r.compression == kRunLength) return read_run_row(r);
  return read_exactly(r.stream, r.words.data(), r.words.size());
}

}  // namespace

void adex::adex_fixed_palette(uint8_t* palette) {
  for (int i = 0; i < 256; ++i) {
    // Red changes fastest, then green, then blue. Index 100 has the steps 4, 2 and 2, which give
    // 170, 72 and 85.
    palette[3 * i] = uint8_t((i % 6) * 255 / 6);
    palette[3 * i + 1] = uint8_t(((i / 6) % 7) * 255 / 7);
    palette[3 * i + 2] = uint8_t((i / 42) * 255 / 6);
  }
}

int adex_identify(const char* name) {
  OwnedStream in;
  Header h;
  if (!in.open(name, "rb") || !read_header(in, h)) return 0;
  return std::memcmp(h.magic, kMagic, kMagicBytes) == 0 && known_kind(h);
}

int adex_open_read(OpenReadArgs& args) {
  // One image is read at a time. The old one goes first, and a failure below leaves `reader` empty
  // because the new state is adopted only at the end.
  reader.close();
  auto state = std::make_unique<AdexReadState>();
  AdexReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error();
  Header h;
  if (!read_header(r.stream, h)) return read_error(r.stream);
  // Rows of another kind could not be filled.
  if (h.compression != kRaw && h.compression != kRunLength) return set_io_error(kFormat, IoUnknownCompression);
  if (h.bits != 4 && h.bits != 8) return set_error_fmt("Unsupported ADEX bits per pixel: %d.\n", h.bits);
  if (h.width < 1 || h.height < 1) return read_error();
  uint8_t palette[768] = {};
  if (!read_palette(r.stream, h, r.colours, palette) || !skip_extra_header(r.stream)) return read_error(r.stream);
  r.compression = h.compression;
  r.bits = h.bits;
  r.width = h.width;
  r.height = r.rowsLeft = h.height;
  try {
    // The buffer has the size of a whole stored row; read_row relies on this to know how much to
    // read.
    r.words.assign(size_t(row_words(r.width, r.bits)) * 2, 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  describe_input(args, r.width, r.height, r.colours, palette);
  if (args.gamma != nullptr) *args.gamma = 220;
  if (args.interlaced != nullptr) *args.interlaced = 1;
  reader.adopt(std::move(state));
  return 1;
}

int adex_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  AdexReadState& r = *reader;
  if (count < 0 || count > r.rowsLeft) return read_error();
  // Only the pixels asked for are unpacked, at most the image's width, and a negative width
  // becomes 0. The full stored row is still read, which keeps the stream in step.
  const uint32_t columns = uint32_t(std::clamp(width, 0, r.width));
  for (int32_t k = 0; k < count; ++k) {
    --r.rowsLeft;
    if (!read_row(r)) return read_error(r.stream);
    uint8_t* row = rows + int64_t{k} * stride;
    unpack_pixels_lsb_first(r.words.data(), row, columns, uint32_t(r.bits));
    // Four or eight bits can hold indices that a shorter palette lacks, so the row is checked
    // against the colour count.
    legacy_io::drop_unknown_indices(row, columns, r.colours);
  }
  // This is the image row of the last row read: in a 10-row image read singly, the first call
  // returns 9 and the last 0.
  return r.rowsLeft;
}

void adex_close_read(int) { reader.close(); }

const FormatModule adexModule = {
    adex_identify,   adex_open_read,  adex_read_rows,   adex_close_read, adex_set_output_type,
    adex_open_write, adex_write_rows, adex_close_write, ReadPosition,
};
