// GIF reader: GIF87a and GIF89a, any image of a multi-image file, plain or
// interlaced rows, decoded from the variable-width LZW data.
//
// The stream is only ever read forward (single bytes up to the image data,
// then raw blocks of kRawBlockSize bytes), so that a caller lending its own
// stream can interleave it with other readers by restoring the position.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "gif.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr int32_t kRawBlockSize = 10000;
// A code of up to 12 bits at any bit offset spans at most three bytes.
constexpr uint32_t kCodeSpan = 3;
// Unpacked code bytes: the tail of the previous raw block's data plus one
// raw block's worth, and room for the bytes a code near the end may touch.
constexpr size_t kUnpackedSize = 2 * kRawBlockSize + kCodeSpan;
constexpr int kMinCodeSizeLow = 1;
constexpr int kMinCodeSizeHigh = kGifMaxCodeWidth - 1;

// One string of the code table: its last pixel, the code of the string
// without it, and what writing the string out needs to know in advance.
struct LzwEntry {
  uint16_t prefix = 0;
  uint16_t length = 1;
  uint8_t suffix = 0;
  uint8_t first = 0;
};

struct GifReadState {
  OwnedStream owned;       // the file when the reader opened it by name
  FILE* stream = nullptr;  // owned, or the stream the caller lent
  int32_t width = 0, height = 0;
  int32_t colours = 0;
  bool interlaced = false;

  // Code data: raw blocks in, sub-block lengths taken out.
  std::vector<uint8_t> raw = std::vector<uint8_t>(kRawBlockSize);
  std::vector<uint8_t> data = std::vector<uint8_t>(kUnpackedSize);
  uint32_t bitPosition = 0;  // next unread bit of `data`
  uint32_t held = 0;         // valid bytes of `data`
  int32_t subBlockLeft = 0;  // bytes of a sub-block that a raw block cut off
  bool streamDone = false;   // the last raw read came short
  bool dataDone = false;     // the zero-length block that ends the data was met

  // The decoder.
  int32_t clearCode = 0, endCode = 0, firstFree = 0, nextFree = 0;
  int32_t initialWidth = 0, codeWidth = 0, codeLimit = 0;
  uint32_t codeMask = 0;
  int32_t previous = -1;  // -1: no string since the last clear
  bool ended = false;     // the end code came
  std::vector<LzwEntry> table = std::vector<LzwEntry>(kGifMaxCodes);
  // A string longer than the rest of a band waits here for the next band.
  std::vector<uint8_t> stack = std::vector<uint8_t>(kGifMaxCodes + 1);
  uint32_t pendingFrom = 0, pendingTo = 0;

  // Rows.
  int64_t pixelsLeft = 0;
  int32_t nextRow = 0;  // of the current interlace pass, or of the image
  int32_t pass = 0;
};

ModuleState<GifReadState> reader;

int read_error() {
  errno = 0;  // the file's content is at fault, not the system
  return set_io_error(kGifFormat, IoReadError);
}

bool stream_failed(FILE* in) { return std::feof(in) || std::ferror(in); }

// Sub-blocks up to the zero-length block that ends them.
bool skip_sub_blocks(FILE* in) {
  for (;;) {
    const int length = std::getc(in);
    if (length == EOF) return false;
    if (length == 0) return true;
    if (!skip_stream_bytes(in, length)) return false;
  }
}

// Entered after the introducer; returns the byte after the extension, or
// -2 when the extension is cut short.
int skip_extension(FILE* in) {
  if (std::getc(in) == EOF || !skip_sub_blocks(in)) return -2;
  return std::getc(in);
}

// Entered after the image separator.
bool skip_image(FILE* in) {
  if (!skip_stream_bytes(in, 8)) return false;
  const int flags = std::getc(in);
  if (flags == EOF) return false;
  const size_t table = (flags & kGifColourTableFlag) ? 3 * static_cast<size_t>(gif_table_entries(flags)) : 0;
  return skip_stream_bytes(in, table + 1) && skip_sub_blocks(in);
}

bool read_colour_table(FILE* in, int32_t entries, uint8_t* palette) {
  const size_t bytes = 3 * static_cast<size_t>(entries);
  return std::fread(palette, 1, bytes, in) == bytes;
}

void grey_ramp(int32_t entries, uint8_t* palette) {
  for (int32_t i = 0; i < entries; ++i) {
    std::memset(palette + 3 * i, static_cast<int>(i * 255 / (entries - 1)), 3);
  }
}

constexpr int64_t kMostPadding = int64_t{1} << 16;

// Walks to the separator of image `page`.  1 there; 0 with the message for
// a file that ends first.
int find_image(FILE* in, int32_t page) {
  int c = std::getc(in);
  int32_t countdown = page;
  int64_t padding = 0;
  while (c != kGifTrailer && c != EOF) {
    if (c == kGifImageSeparator) {
      if (--countdown == 0) return 1;
      if (!skip_image(in)) return read_error();
      c = std::getc(in);
      padding = 0;
    } else if (c == 0) {
      // Stray padding between blocks, but not without end.
      if (++padding > kMostPadding) return read_error();
      c = std::getc(in);
    } else {
      c = skip_extension(in);
      if (c == -2) return read_error();
    }
  }
  // A file cut off where a block would begin, after images, has ended as
  // one with a trailer would: the images before are whole.
  const int32_t imagesPassed = page - countdown;
  if (std::ferror(in) || (c == EOF && imagesPassed == 0)) return read_error();
  if (page > 1) {
    if (pendingState != PendingNone) return 0;
    set_error_msg_str_int(MsgOnlyPages, formatTable[kGifFormat].longName, imagesPassed);
    pendingState = PendingPagePastEnd;
    return 0;
  }
  return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kGifFormat].longName);
}

// ---- Code data --------------------------------------------------------------

void unpack_sub_blocks(GifReadState& r, const uint8_t* in, size_t count) {
  size_t i = 0;
  while (i < count && !r.dataDone) {
    if (r.subBlockLeft == 0) {
      r.subBlockLeft = in[i++];
      r.dataDone = r.subBlockLeft == 0;
      continue;
    }
    const size_t take = std::min(static_cast<size_t>(r.subBlockLeft), count - i);
    std::memcpy(r.data.data() + r.held, in + i, take);
    r.held += static_cast<uint32_t>(take);
    r.subBlockLeft -= static_cast<int32_t>(take);
    i += take;
  }
}

bool read_raw_block(GifReadState& r) {
  const size_t got = std::fread(r.raw.data(), 1, kRawBlockSize, r.stream);
  if (got < static_cast<size_t>(kRawBlockSize)) {
    if (std::ferror(r.stream)) return false;
    r.streamDone = true;
  }
  unpack_sub_blocks(r, r.raw.data(), got);
  return true;
}

// Moves the unread bytes to the front and reads raw blocks behind them
// until a code's span is held or the data has ended.
bool refill(GifReadState& r) {
  const uint32_t consumed = r.bitPosition >> 3;
  std::memmove(r.data.data(), r.data.data() + consumed, r.held - consumed);
  r.held -= consumed;
  r.bitPosition &= 7;
  while (r.held < kCodeSpan && !r.streamDone && !r.dataDone) {
    if (!read_raw_block(r)) return false;
  }
  std::memset(r.data.data() + r.held, 0, kCodeSpan);
  return true;
}

// Codes are packed least significant bit first.
inline bool next_code(GifReadState& r, int32_t& code) {
  if (r.bitPosition + r.codeWidth > r.held * 8) {
    if (!refill(r)) return set_io_error(kGifFormat, IoReadError);
    if (r.bitPosition + r.codeWidth > r.held * 8) return read_error();  // the data ran out
  }
  const uint8_t* b = r.data.data() + (r.bitPosition >> 3);
  const uint32_t v = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
  code = static_cast<int32_t>((v >> (r.bitPosition & 7)) & r.codeMask);
  r.bitPosition += static_cast<uint32_t>(r.codeWidth);
  return true;
}

// ---- The decoder ------------------------------------------------------------

void reset_code_table(GifReadState& r) {
  r.nextFree = r.firstFree;
  r.codeWidth = r.initialWidth;
  r.codeLimit = 1 << r.codeWidth;
  r.codeMask = static_cast<uint32_t>(r.codeLimit) - 1;
  r.previous = -1;
}

void start_decoder(GifReadState& r, int minCodeSize) {
  r.clearCode = 1 << minCodeSize;
  r.endCode = r.clearCode + 1;
  r.firstFree = r.clearCode + 2;
  r.initialWidth = minCodeSize + 1;
  // Literal codes name palette entries; one beyond the table is taken as 0.
  for (int32_t code = 0; code < r.clearCode; ++code) {
    const uint8_t pixel = code < r.colours ? static_cast<uint8_t>(code) : 0;
    r.table[code].suffix = r.table[code].first = pixel;
    r.table[code].length = 1;
  }
  reset_code_table(r);
}

// Checks a data code against the table and adds the entry it completes
// (the previous string and this one's first pixel).
bool take_data_code(GifReadState& r, int32_t code) {
  if (code >= r.firstFree && (r.previous < 0 || code > r.nextFree)) return read_error();
  if (r.previous >= 0 && r.nextFree < kGifMaxCodes) {
    const LzwEntry& before = r.table[r.previous];
    LzwEntry& added = r.table[r.nextFree];
    // A code one beyond the table is the previous string plus its own first pixel.
    const uint8_t firstPixel = code == r.nextFree ? before.first : r.table[code].first;
    added.prefix = static_cast<uint16_t>(r.previous);
    added.length = static_cast<uint16_t>(before.length + 1);
    added.first = before.first;
    added.suffix = firstPixel;
    // With code size 1 the first free code already needs the next width.
    if (++r.nextFree >= r.codeLimit && r.codeWidth < kGifMaxCodeWidth) {
      ++r.codeWidth;
      r.codeLimit <<= 1;
      r.codeMask = static_cast<uint32_t>(r.codeLimit) - 1;
    }
  }
  r.previous = code;
  return true;
}

// The string of `code`, written from its last pixel back to `out`.
void write_string(const GifReadState& r, int32_t code, uint8_t* out, uint32_t length) {
  uint8_t* p = out + length;
  const LzwEntry* table = r.table.data();
  while (code >= r.firstFree) {
    *--p = table[code].suffix;
    code = table[code].prefix;
  }
  *--p = table[code].suffix;
}

// Decodes the next `count` pixels into `out`.  After an early end code the
// rest of the image is 0.
bool decode_pixels(GifReadState& r, uint8_t* out, int64_t count) {
  while (count > 0) {
    if (r.pendingFrom < r.pendingTo) {
      const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(r.pendingTo - r.pendingFrom, count));
      std::memcpy(out, r.stack.data() + r.pendingFrom, take);
      r.pendingFrom += take;
      out += take;
      count -= take;
      continue;
    }
    if (r.ended) {
      std::memset(out, 0, static_cast<size_t>(count));
      return true;
    }
    int32_t code = 0;
    if (!next_code(r, code)) return false;
    if (code == r.clearCode) {
      reset_code_table(r);
      continue;
    }
    if (code == r.endCode) {
      r.ended = true;
      continue;
    }
    if (!take_data_code(r, code)) return false;
    const uint32_t length = r.table[code].length;
    if (length <= count) {
      write_string(r, code, out, length);
      out += length;
      count -= length;
    } else {
      write_string(r, code, r.stack.data(), length);
      r.pendingFrom = 0;
      r.pendingTo = length;
    }
  }
  return true;
}

// The image row of the next delivered row; interlaced rows walk the passes.
int32_t take_row_position(GifReadState& r, int32_t rows) {
  const int32_t position = r.nextRow;
  if (!r.interlaced) {
    r.nextRow += rows;
    return position;
  }
  for (int32_t k = 0; k < rows; ++k) {
    r.nextRow += kGifPassStep[r.pass];
    while (r.nextRow >= r.height && r.pass + 1 < kGifInterlacePasses) {
      r.nextRow = kGifPassStart[++r.pass];
    }
  }
  return position;
}

// ---- Opening ----------------------------------------------------------------

// Signature, screen descriptor and global table.  0 with a message pending.
int read_screen(GifReadState& r, uint8_t* palette, int32_t* xres, int32_t* yres, int& colourBits,
                bool& haveTable) {
  FILE* in = r.stream;
  char header[kGifHeaderSize];
  if (std::fread(header, 1, sizeof header, in) != sizeof header) return read_error();
  if (std::memcmp(header, kGifSignature, 3) != 0) return read_error();
  const bool is89a = std::memcmp(header + 3, kGifVersion89, 3) == 0;
  if (!is89a && std::memcmp(header + 3, kGifVersion87, 3) != 0) return read_error();

  read_u16_le(in);  // the logical screen's size is not needed
  read_u16_le(in);
  const int flags = std::getc(in);
  std::getc(in);  // background colour
  const int aspect = std::getc(in);
  if (stream_failed(in)) return read_error();
  colourBits = (flags & kGifTableSizeBits) + 1;
  if (is89a && aspect > 0) {
    *xres = -72;
    *yres = -((72 * (aspect + 15) + 32) / 64);
  }
  haveTable = (flags & kGifColourTableFlag) != 0;
  if (haveTable && !read_colour_table(in, 1 << colourBits, palette)) return read_error();
  return 1;
}

// Image descriptor, local table and the code size.  0 with a message pending.
int read_image_header(GifReadState& r, uint8_t* palette, int& colourBits, bool& haveTable) {
  FILE* in = r.stream;
  read_u16_le(in);  // the position on the screen is not needed
  read_u16_le(in);
  r.width = read_u16_le(in);
  r.height = read_u16_le(in);
  const int flags = std::getc(in);
  if (stream_failed(in) || r.width < 1 || r.height < 1) return read_error();
  r.interlaced = (flags & kGifInterlaceFlag) != 0;
  if (flags & kGifColourTableFlag) {
    colourBits = (flags & kGifTableSizeBits) + 1;
    haveTable = true;
    if (!read_colour_table(in, 1 << colourBits, palette)) return read_error();
  }
  const int minCodeSize = std::getc(in);
  if (minCodeSize < kMinCodeSizeLow || minCodeSize > kMinCodeSizeHigh) return read_error();
  r.colours = 1 << colourBits;
  if (!haveTable) grey_ramp(r.colours, palette);
  r.pixelsLeft = int64_t{r.width} * r.height;
  start_decoder(r, minCodeSize);
  return 1;
}

// A lent stream stays open unless `closeStream`; the reader's own closes
// with it.
void release_reader(bool closeStream) {
  if (reader && closeStream && reader->owned == nullptr && reader->stream != nullptr)
    std::fclose(reader->stream);
  reader.close();
}

template <typename T>
void put(T* place, T value) {
  if (place != nullptr) *place = value;
}

}  // namespace

int gif_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  char header[kGifHeaderSize];
  const bool whole = std::fread(header, 1, sizeof header, in) == sizeof header;
  return whole && std::memcmp(header, kGifSignature, 3) == 0;
}

int gif_open_read(const char* name, FILE* stream, int32_t page, int32_t* width, int32_t* height,
                  int32_t* colours, uint8_t* palette, int32_t* xres, int32_t* yres,
                  int32_t* gamma, int32_t* interlaced) {
  release_reader(false);
  auto state = std::make_unique<GifReadState>();
  GifReadState& r = *state;
  if (stream == nullptr && r.owned.open(name, "rb")) stream = r.owned;
  r.stream = stream;
  if (r.stream == nullptr) return set_io_error(kGifFormat, IoReadError);

  int32_t aspectX = 0, aspectY = 0;
  uint8_t table[768] = {};
  int colourBits = 1;
  bool haveTable = false;
  if (!read_screen(r, table, &aspectX, &aspectY, colourBits, haveTable)) return 0;
  if (!find_image(r.stream, page < 1 ? 1 : page)) return 0;
  if (!read_image_header(r, table, colourBits, haveTable)) return 0;
  if (!read_raw_block(r)) return set_io_error(kGifFormat, IoReadError);

  put(width, r.width);
  put(height, r.height);
  put(colours, r.colours);
  if (palette != nullptr) std::memcpy(palette, table, 3 * static_cast<size_t>(r.colours));
  put(xres, aspectX);
  put(yres, aspectY);
  put(gamma, 0);
  put(interlaced, static_cast<int32_t>(r.interlaced));
  reader.adopt(std::move(state));
  return 1;
}

int gif_read_rows(uint8_t* rows, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kGifFormat, IoReadError)) return 0;
  GifReadState& r = *reader;
  const int64_t pixels = int64_t{width} * count;
  if (width < 1 || count < 0 || stride < width || pixels > r.pixelsLeft) {
    return set_io_error(kGifFormat, IoInternalError);
  }
  const int32_t position = take_row_position(r, count);
  r.pixelsLeft -= pixels;
  bool ok = true;
  if (stride == width) {
    ok = decode_pixels(r, rows, pixels);
  } else {
    for (int32_t k = 0; ok && k < count; ++k) ok = decode_pixels(r, rows + int64_t{k} * stride, width);
  }
  return ok ? position : 0;
}

void gif_close_read(int closeStream) { release_reader(closeStream != 0); }

int gif_module_open_read(OpenReadArgs& args) {
  return gif_open_read(args.name, args.stream, args.sel1, args.width, args.height, args.colours,
                       args.palette, args.xres, args.yres, args.gamma, args.interlaced);
}

int gif_module_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return gif_read_rows(rows, width, count, stride);
}

const FormatModule gifModule = {
    gif_identify,          gif_module_open_read,  gif_module_read_rows, gif_close_read,
    gif_set_output_type,   gif_module_open_write, gif_module_write_rows, gif_close_write,
    ReadPosition | ReadOneByteOnly | KeepOpenAcrossPages,
};
