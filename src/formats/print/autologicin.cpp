// Autologic reader: black-and-white bands decoded column by column, or
// grey bytes (run coded at 128 levels), taken block by block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "autologic.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace autologic;

namespace {

// Decodes typesetter rasters into rows of palette indices, where 0 is white. Opening reads the
// header, peeks at the first block marker to choose between bands and grey bytes, and goes back to
// that marker. Both row decoders then draw their data through next_byte, which hides the block
// boundaries. Position lives entirely in this state, with the rows left in the band or the copies
// left in a run, so rows can only be taken in order.
struct AutologicReaderState {
  OwnedStream stream;
  int32_t width = 0, colours = 2;
  // Fixed at opening; a later block with another marker ends the data with an error.
  int marker = BandMarker;
  int64_t blockLeft = 0;       // data bytes left in the current block
  // Set for maxima below 128, where byte values from 0x80 up are free to serve as run counts.
  bool halfRange = false;
  int32_t run = 0;             // copies of `last` still due (grey)
  uint8_t last = 0;
  int32_t bandRowsLeft = 0, whiteRowsLeft = 0;
  std::vector<uint16_t> band;  // one word a column
};

ModuleState<AutologicReaderState> reader;

int read_error(FILE* stream) { return stream_read_error(kFormat, stream); }

bool is_marker(int word) {
  return word == BandMarker || word == GreyMarker || word == ByteBandMarker || word == OtherBandMarker;
}

// The next data byte; a used-up block is followed by another of the same
// kind.
bool next_byte(AutologicReaderState& r, int& value) {
  FILE* in = r.stream;
  // A loop and not a single test, because a block of length 0 is legal here and is passed over.
  while (r.blockLeft == 0) {
    const int marker = read_u16_be(in);
    const int length = read_u16_be(in);
    if (std::feof(in) || marker != r.marker) return false;
    // The length counts words: 3 means 6 data bytes.
    r.blockLeft = 2 * int64_t{length};
  }
  value = std::getc(in);
  --r.blockLeft;
  return value != EOF;
}

bool next_word(AutologicReaderState& r, int& value) {
  int high = 0, low = 0;
  if (!next_byte(r, high) || !next_byte(r, low)) return false;
  value = (high << 8) | low;
  return true;
}

// One band's columns, then the rows it stands for.
bool decode_band(AutologicReaderState& r) {
  int32_t column = 0;
  uint16_t pattern = 0;
  // Cuts a run at the image's right edge, so that the band is not overrun: at column 95 of 100, a
  // run of 10 stores 5.
  auto fill = [&r, &column](uint16_t word, int count) {
    const int32_t stored = std::min(count, r.width - column);
    std::fill_n(r.band.begin() + column, stored, word);
    column += stored;
  };
  for (;;) {
    int code = 0;
    if (!next_word(r, code)) return false;
    if (code < RepeatCode) {
      // Below 0x8000 the word is a column itself, one bit for each of the 15 rows.
      pattern = static_cast<uint16_t>(code);
      fill(pattern, 1);
    } else if (code < WhiteCode) {
      // 0x8005 repeats the last pattern five times more. White runs do not alter the pattern, so a
      // repeat after one still uses the column before it; at the start of a band the pattern is
      // white.
      fill(pattern, code - RepeatCode);
    } else if (code < BandEndCode) {
      fill(0, code - WhiteCode);
    } else {
      const int rows = code - BandEndCode;
      // A band stands for at least its 15 stored rows: 0xC00F is exactly that, and 0xC014 adds 5
      // white rows after them.
      if (code >= BadBandCode || rows < kBandRows) return false;
      // Columns the codes did not reach are white, which also clears what the previous band left
      // there.
      fill(0, r.width);
      r.bandRowsLeft = kBandRows;
      r.whiteRowsLeft = rows - kBandRows;
      return true;
    }
  }
}

bool band_row(AutologicReaderState& r, uint8_t* out, int32_t delivered) {
  // The order matters: stored rows go first, then the white ones, and only when both are used up
  // is another band decoded.
  if (r.bandRowsLeft == 0 && r.whiteRowsLeft > 0) {
    --r.whiteRowsLeft;
    std::memset(out, 0, static_cast<size_t>(delivered));
    return true;
  }
  if (r.bandRowsLeft == 0 && !decode_band(r)) return false;
  const int shift = r.bandRowsLeft - 1;  // bit 14 is the band's first row
  for (int32_t j = 0; j < delivered; ++j) out[j] = static_cast<uint8_t>((r.band[j] >> shift) & 1);
  --r.bandRowsLeft;
  return true;
}

// A grey value above the maximum is no entry of the palette.
uint8_t grey_index(const AutologicReaderState& r, int value) { return value < r.colours ? uint8_t(value) : 0; }

bool grey_row(AutologicReaderState& r, uint8_t* out, int32_t delivered) {
  // Runs over the full width even when fewer pixels are wanted, so that the next row starts at the
  // right byte.
  for (int32_t x = 0; x < r.width; ++x) {
    int value = 0;
    if (!r.halfRange) {
      if (!next_byte(r, value)) return false;
      r.last = grey_index(r, value);
    } else {
      // `run` survives the end of a row, so a run may continue into the next one. The loop is
      // needed since 0x80 means no copies and another byte must be fetched.
      while (r.run == 0) {
        if (!next_byte(r, value)) return false;
        if (value >= 0x80) {
          // 0x83 asks for three more of the last value; a plain byte is treated as a run of one.
          r.run = value - 0x80;
        } else {
          r.last = grey_index(r, value);
          r.run = 1;
        }
      }
      --r.run;
    }
    if (x < delivered) out[x] = r.last;
  }
  return true;
}

struct Header {
  int words = 0, width = 0, height = 0, dpi = 0, maximum = 1;
};

bool read_header(FILE* in, Header& h) {
  if (read_u16_be(in) != HeaderMarker) return false;
  h.words = read_u16_be(in);
  if (h.words != kBilevelHeaderWords && h.words != kGreyHeaderWords) return false;
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  read_u16_be(in);
  read_u16_be(in);
  // The short header lacks these words, so a black-and-white image keeps a resolution of 0 and a
  // maximum of 1.
  if (h.words == kGreyHeaderWords) {
    h.dpi = read_u16_be(in);
    read_u16_be(in);
    h.maximum = read_u16_be(in);
  }
  return !std::feof(in) && !std::ferror(in);
}

}  // namespace

int autologic_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb") || read_u16_be(in) != HeaderMarker) return 0;
  const int words = read_u16_be(in);
  if (words != kBilevelHeaderWords && words != kGreyHeaderWords) return 0;
  // Steps over the header words to reach the first block marker, which must also be known.
  for (int i = 0; i < words; ++i) read_u16_be(in);
  return !std::feof(in) && is_marker(read_u16_be(in));
}

int autologic_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<AutologicReaderState>();
  AutologicReaderState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error(nullptr);
  Header h;
  if (!read_header(r.stream, h)) return read_error(r.stream);
  if (h.width < 1 || h.height < 1 || h.width >= kMaxInputWidth) return read_error(r.stream);
  const int64_t blockStart = ftello(r.stream);
  r.marker = read_u16_be(r.stream);
  if (r.marker == ByteBandMarker || r.marker == OtherBandMarker) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (r.marker == GreyMarker) {
    // The maximum is the darkest value, so it needs an entry of its own.
    if (h.maximum < 1 || h.maximum > kFullGreyMaximum) return read_error(r.stream);
    r.colours = h.maximum + 1;
    r.halfRange = h.maximum < 128;
  } else if (r.marker != BandMarker) {
    return read_error(r.stream);
  }
  r.width = h.width;
  if (r.marker == BandMarker) r.band.resize(static_cast<size_t>(h.width));
  // next_byte reads each marker and length itself, so the marker just examined has to be read
  // again.
  if (fseeko(r.stream, blockStart, SEEK_SET) != 0) return read_error(r.stream);

  uint8_t palette[768] = {};
  const int n = r.colours;
  // Spreads the greys evenly from white to black with rounding: of 128 levels, 0 gives 255, 64
  // gives 255 - 16383 / 127 = 126, and 127 gives 0.
  for (int i = 0; i < n; ++i) std::memset(palette + 3 * i, 255 - (i * 255 + (n - 1) / 2) / (n - 1), 3);
  describe_input(args, h.width, h.height, n, palette);
  if (args.xres != nullptr) *args.xres = h.dpi;
  if (args.yres != nullptr) *args.yres = h.dpi;
  reader.adopt(std::move(state));
  return 1;
}

int autologic_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  AutologicReaderState& r = *reader;
  // Columns beyond the image are left as the caller had them.
  const int32_t delivered = std::clamp(width, 0, r.width);
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* out = rows + int64_t{k} * stride;
    const bool ok = r.marker == BandMarker ? band_row(r, out, delivered) : grey_row(r, out, delivered);
    if (!ok) return read_error(r.stream);
  }
  return 1;
}

void autologic_close_read(int) { reader.close(); }

const FormatModule autologicModule = {
    autologic_identify,   autologic_open_read,  autologic_read_rows,   autologic_close_read, nullptr,
    autologic_open_write, autologic_write_rows, autologic_close_write, ReadOneByteOnly,
};
