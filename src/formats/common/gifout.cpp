// GIF writer: GIF87a or GIF89a, plain or interlaced, one image a page
// appended to the same file, with transparency, frame delay and looping,
// and an LZW coder of its own.
//
// Interlaced rows are spooled in the order of the interlace passes through a
// raw file (or the in-memory raw image) and compressed at close, so the
// image is never held in memory by this module.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "gif.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "raw_format.h"
#include "stream_io.h"
#include "temp_files.h"

int32_t gifOutputType = 0;
int32_t gifFrameDelay = 0;
int32_t gifLoopCount = 0;

namespace {

constexpr int32_t kMaxOutputType = 11;
constexpr int32_t kInterlacedTypes = 10;  // types from 10 on are interlaced
constexpr size_t kDataBlockSize = 254;
// Open addressing over four times the codes keeps probes short.
constexpr uint32_t kHashBits = 14;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr int kProgressDots = 40;

constexpr uint8_t kLoopingBlockHead[] = {kGifExtension, kGifApplicationLabel, 11, 'N', 'E', 'T', 'S', 'C',
                                         'A',           'P',                  'E', '2', '.', '0', 3, 1};

struct GifWriteState {
  GifWriteState() = default;
  GifWriteState(const GifWriteState&) = delete;
  GifWriteState& operator=(const GifWriteState&) = delete;
  // The spool of an interlaced image goes with the writer.
  ~GifWriteState() {
    if (spoolName[0] == '\0') return;
    if (interlaced) raw_close_write();
    delete_temp_file(spoolName);
  }

  OwnedStream owned;       // the file when the writer made it by name
  FILE* stream = nullptr;  // owned, or the stream the caller lent (tile mode)
  int32_t width = 0, height = 0;
  int32_t colourBits = 1;
  int32_t tableEntries = 2;
  uint8_t palette[768] = {};  // padded to tableEntries with black
  uint8_t literal[256] = {};  // pixel -> code; pixels beyond the table become 0
  int32_t xres = 0, yres = 0;
  bool version89a = false;
  bool interlaced = false;  // rows go to the spool
  bool transparent = false;
  bool multiPage = false;
  bool localTable = false;
  int32_t page = 1;
  int32_t rowsTaken = 0;
  // Tile mode: rows of any width up to the image's, counted by pixels; the
  // image is whole when the caller says so, nothing is padded.
  bool tiles = false;
  int64_t pixelsTaken = 0;
  char spoolName[kNameSize] = "";

  // The coder.
  std::vector<uint32_t> keys = std::vector<uint32_t>(kHashSize, kEmptySlot);  // prefix << 8 | pixel
  std::vector<uint16_t> codes = std::vector<uint16_t>(kHashSize);
  int32_t clearCode = 0, endCode = 0, firstFree = 0, nextFree = 0;
  int32_t initialWidth = 0, codeWidth = 0, codeLimit = 0;
  int32_t current = -1;  // code of the string matched so far; -1 before the first pixel
  uint64_t bitBuffer = 0;
  int32_t bitCount = 0;
  uint8_t block[kDataBlockSize] = {};
  size_t blockCount = 0;
};

ModuleState<GifWriteState> writer;

int write_error() { return set_io_error(kGifFormat, IoWriteError); }

// The file to append to is not one this writer can join.
int not_joinable() {
  errno = 0;
  return write_error();
}

// ---- The coder --------------------------------------------------------------

bool put_block_byte(GifWriteState& w, uint8_t byte) {
  w.block[w.blockCount++] = byte;
  if (w.blockCount < kDataBlockSize) return true;
  w.blockCount = 0;
  return std::putc(static_cast<int>(kDataBlockSize), w.stream) != EOF &&
         std::fwrite(w.block, 1, kDataBlockSize, w.stream) == kDataBlockSize;
}

// Codes are packed least significant bit first.
bool put_code(GifWriteState& w, int32_t code) {
  w.bitBuffer |= uint64_t(code) << w.bitCount;
  w.bitCount += w.codeWidth;
  bool ok = true;
  while (w.bitCount >= 8) {
    ok = put_block_byte(w, static_cast<uint8_t>(w.bitBuffer)) && ok;
    w.bitBuffer >>= 8;
    w.bitCount -= 8;
  }
  return ok || write_error();
}

bool clear_code_table(GifWriteState& w) {
  std::fill(w.keys.begin(), w.keys.end(), kEmptySlot);
  const bool ok = put_code(w, w.clearCode);
  w.nextFree = w.firstFree;
  w.codeWidth = w.initialWidth;
  w.codeLimit = 1 << w.codeWidth;
  return ok;
}

bool start_coder(GifWriteState& w, int minCodeSize) {
  w.clearCode = 1 << minCodeSize;
  w.endCode = w.clearCode + 1;
  w.firstFree = w.clearCode + 2;
  w.initialWidth = minCodeSize + 1;
  w.codeWidth = w.initialWidth;
  w.current = -1;
  std::putc(minCodeSize, w.stream);
  return clear_code_table(w);
}

inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }

// A full table starts again with a clear code; the decoder's table fills at
// the same code, so both stay in step.
bool add_string(GifWriteState& w, uint32_t key, uint32_t slot) {
  if (w.nextFree == w.codeLimit) {
    if (w.codeWidth == kGifMaxCodeWidth) return clear_code_table(w);
    ++w.codeWidth;
    w.codeLimit <<= 1;
  }
  w.keys[slot] = key;
  w.codes[slot] = static_cast<uint16_t>(w.nextFree++);
  return true;
}

bool compress_pixels(GifWriteState& w, const uint8_t* pixels, int64_t count) {
  int64_t x = 0;
  if (w.current < 0 && count > 0) w.current = w.literal[pixels[x++]];
  for (; x < count; ++x) {
    const uint32_t pixel = w.literal[pixels[x]];
    const uint32_t key = (static_cast<uint32_t>(w.current) << 8) | pixel;
    uint32_t slot = slot_of(key);
    while (w.keys[slot] != key && w.keys[slot] != kEmptySlot) slot = (slot + 1) & (kHashSize - 1);
    if (w.keys[slot] == key) {
      w.current = w.codes[slot];
      continue;
    }
    if (!put_code(w, w.current) || !add_string(w, key, slot)) return false;
    w.current = static_cast<int32_t>(pixel);
  }
  return true;
}

// The last string, the end code, the last bits and block, the block
// terminator and the trailer.
bool finish_coder(GifWriteState& w) {
  bool ok = w.current < 0 || put_code(w, w.current);
  // The decoder adds an entry for the last string before it reads the end
  // code, so its width may have grown by then.
  if (w.nextFree == w.codeLimit && w.codeWidth < kGifMaxCodeWidth) ++w.codeWidth;
  ok = ok && put_code(w, w.endCode);
  if (ok && w.bitCount > 0) ok = put_block_byte(w, static_cast<uint8_t>(w.bitBuffer));
  w.bitCount = 0;
  if (ok && w.blockCount > 0) {
    ok = std::putc(static_cast<int>(w.blockCount), w.stream) != EOF &&
         std::fwrite(w.block, 1, w.blockCount, w.stream) == w.blockCount;
  }
  ok = ok && std::putc(0, w.stream) != EOF && std::putc(kGifTrailer, w.stream) != EOF;
  return ok || write_error();
}

// ---- Header -----------------------------------------------------------------

int32_t colour_bits_for(int32_t colours) {
  int32_t bits = 1;
  while (((colours - 1) >> bits) != 0) ++bits;
  return bits;
}

void pad_palette(GifWriteState& w, const uint8_t* palette, int32_t colours) {
  w.colourBits = colour_bits_for(colours);
  w.tableEntries = 1 << w.colourBits;
  std::memcpy(w.palette, palette, 3 * static_cast<size_t>(colours));
  for (int32_t i = 0; i < 256; ++i) w.literal[i] = i < w.tableEntries ? static_cast<uint8_t>(i) : 0;
}

int32_t entry_sum(const GifWriteState& w, int32_t i) {
  return w.palette[3 * i] + w.palette[3 * i + 1] + w.palette[3 * i + 2];
}

int32_t darkest_entry(const GifWriteState& w) {
  int32_t best = 0;
  for (int32_t i = 0; i < w.tableEntries && entry_sum(w, best) > 0; ++i) {
    if (entry_sum(w, i) < entry_sum(w, best)) best = i;
  }
  return best;
}

int32_t nearest_entry(const GifWriteState& w, const int32_t* colour) {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < w.tableEntries; ++i) {
    int64_t distance = 0;
    for (int c = 0; c < 3; ++c) {
      const int64_t d = int64_t{w.palette[3 * i + c]} - colour[c];
      distance += d * d;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Pixel aspect from the resolution pair, (aspect + 15) / 64 being the
// pixel's width over its height.
int aspect_byte(const GifWriteState& w) {
  if (!w.version89a || w.xres == 0 || w.yres == 0) return 0;
  const int64_t aspect = (int64_t{w.yres} * 64 + w.xres / 2) / w.xres - 15;
  return aspect >= 0 && aspect <= 255 ? static_cast<int>(aspect) : 0;
}

void put_table(const GifWriteState& w) {
  std::fwrite(w.palette, 1, 3 * static_cast<size_t>(w.tableEntries), w.stream);
}

void put_looping_block(const GifWriteState& w) {
  const int32_t loops = std::clamp(gifLoopCount, 0, 65535);
  std::fwrite(kLoopingBlockHead, 1, sizeof kLoopingBlockHead, w.stream);
  write_u16_le(loops, w.stream);
  std::putc(0, w.stream);
}

void put_screen(const GifWriteState& w) {
  std::fwrite(kGifSignature, 1, 3, w.stream);
  std::fwrite(w.version89a ? kGifVersion89 : kGifVersion87, 1, 3, w.stream);
  write_u16_le(w.width, w.stream);
  write_u16_le(w.height, w.stream);
  if (w.localTable) {
    std::putc(kGifColourResolution8 | (w.colourBits - 1), w.stream);
    std::putc(0, w.stream);
  } else {
    std::putc(kGifColourTableFlag | kGifColourResolution8 | (w.colourBits - 1), w.stream);
    std::putc(darkest_entry(w), w.stream);
  }
  std::putc(aspect_byte(w), w.stream);
  if (!w.localTable) put_table(w);
  if (w.multiPage && gifLoopCount != 1) put_looping_block(w);
}

// A later page goes in place of the trailer.  The screen grows to hold the
// page, and a page whose palette differs from the file's global table
// brings its own.
int join_existing_file(GifWriteState& w) {
  FILE* f = w.stream;
  uint8_t head[kGifHeaderSize + kGifScreenDescriptorSize];
  if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, kGifSignature, 3) != 0) {
    return not_joinable();
  }
  const int32_t screenWidth = head[6] | (head[7] << 8);
  const int32_t screenHeight = head[8] | (head[9] << 8);
  const int flags = head[10];
  uint8_t global[768];
  const int32_t globalEntries = (flags & kGifColourTableFlag) ? gif_table_entries(flags) : 0;
  if (std::fread(global, 1, 3 * static_cast<size_t>(globalEntries), f) != 3 * static_cast<size_t>(globalEntries)) {
    return not_joinable();
  }
  if (globalEntries != w.tableEntries ||
      std::memcmp(global, w.palette, 3 * static_cast<size_t>(globalEntries)) != 0) {
    w.localTable = true;
  }
  if (w.width > screenWidth || w.height > screenHeight) {
    if (std::fseek(f, kGifHeaderSize, SEEK_SET) != 0) return write_error();
    write_u16_le(std::max(w.width, screenWidth), f);
    write_u16_le(std::max(w.height, screenHeight), f);
  }
  if (std::fseek(f, -1, SEEK_END) != 0 || std::getc(f) != kGifTrailer) return not_joinable();
  if (std::fseek(f, -1, SEEK_END) != 0) return write_error();
  return 1;
}

void put_graphic_control(const GifWriteState& w) {
  std::putc(kGifExtension, w.stream);
  std::putc(kGifGraphicControlLabel, w.stream);
  std::putc(4, w.stream);
  std::putc(w.transparent ? 1 : 0, w.stream);
  write_u16_le(w.multiPage ? std::clamp(gifFrameDelay, 0, 65535) : 0, w.stream);
  std::putc(w.transparent ? nearest_entry(w, transparentColour) : 0, w.stream);
  std::putc(0, w.stream);
}

void put_image_descriptor(const GifWriteState& w, bool interlacedRows) {
  std::putc(kGifImageSeparator, w.stream);
  write_u16_le(0, w.stream);
  write_u16_le(0, w.stream);
  write_u16_le(w.width, w.stream);
  write_u16_le(w.height, w.stream);
  int flags = interlacedRows ? kGifInterlaceFlag : 0;
  if (w.localTable) flags |= kGifColourTableFlag | (w.colourBits - 1);
  std::putc(flags, w.stream);
}

// Everything before the image data, then the coder's start.
int write_header(GifWriteState& w, bool interlacedRows) {
  if (w.page == 1) {
    put_screen(w);
  } else if (!join_existing_file(w)) {
    return 0;
  }
  if (w.transparent || w.multiPage) put_graphic_control(w);
  put_image_descriptor(w, interlacedRows);
  if (std::ferror(w.stream)) return write_error();
  if (w.localTable) put_table(w);
  return start_coder(w, std::max(w.colourBits, 2)) ? 1 : 0;
}

// ---- Interlaced output ------------------------------------------------------

// Where row `row` of the image stands in the order of the interlace passes.
int32_t spool_position(int32_t row, int32_t height) {
  if (row % 8 == 0) return row / 8;
  if (row % 8 == 4) return (height + 7) / 8 + (row - 4) / 8;
  if (row % 4 == 2) return (height + 3) / 4 + (row - 2) / 4;
  return (height + 1) / 2 + (row - 1) / 2;
}

int open_spool(GifWriteState& w, int32_t colours, const uint8_t* palette) {
  if (!make_temp_file_name(w.spoolName)) return 0;
  const int onDisk = raw_open_write(w.spoolName, w.width, w.height, colours, palette, w.xres, w.yres,
                                    0, 0, 1, 0);
  if (pendingState != 0) return 0;
  if (onDisk && !quiet) print_message(MsgOpeningTempRawFile, w.spoolName);
  return 1;
}

bool spool_rows(GifWriteState& w, const uint8_t* rows, int32_t count, int32_t stride) {
  for (int32_t k = 0; k < count; ++k) {
    const int32_t position = spool_position(w.rowsTaken + k, w.height);
    if (!raw_write_rows(rows + int64_t{k} * stride, nullptr, position, w.width, 1, w.width)) return false;
  }
  return true;
}

// Compresses the spooled rows, which stand in pass order already.
int replay_spool(GifWriteState& w) {
  if (!raw_close_write()) return 0;
  if (!raw_open_read(w.spoolName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 0, 0, nullptr)) {
    return 0;
  }
  w.interlaced = false;
  int ok = write_header(w, true);
  std::vector<uint8_t> row(static_cast<size_t>(w.width));
  const ProgressDots dots(std::max(1, (w.height + kProgressDots / 2) / kProgressDots));
  for (int32_t y = 0; ok && y < w.height; ++y) {
    dots.at(y);
    ok = raw_read_rows(row.data(), nullptr, w.width, 1, w.width) &&
         compress_pixels(w, row.data(), w.width);
  }
  raw_close_read();
  return ok;
}

// The output type's parts: interlaced from 10 on, GIF89a from 1 on.  They
// are taken off the setting itself, so a writer opened later without a new
// type (the ZOV JPEG tiles) gets what is left.
void take_output_type(GifWriteState& w) {
  if (gifOutputType >= kInterlacedTypes) {
    w.interlaced = true;
    gifOutputType -= kInterlacedTypes;
  }
  w.version89a = gifOutputType >= 1;
  if (w.version89a) --gifOutputType;
}

}  // namespace

int gif_set_output_type(int32_t type, int32_t* extra) {
  if (type < 0 || type > kMaxOutputType) return set_io_error(kGifFormat, IoUnknownOutputType);
  gifOutputType = type;
  gifFrameDelay = extra != nullptr ? extra[0] : 0;
  gifLoopCount = extra != nullptr ? extra[1] : 0;
  return 1;
}

namespace {

// Opens the writer on the file `name`, or on `lent` (tile mode) when it is
// given.
int open_writer(const char* name, FILE* lent, int32_t page, int32_t width, int32_t height,
                int32_t colours, const uint8_t* palette, int32_t xres, int32_t yres) {
  writer.close();
  if (colours < 1 || colours > 256 || palette == nullptr || width < 1 || height < 1) {
    return set_io_error(kGifFormat, IoInternalError);
  }
  if (width > kGifMaxSide || height > kGifMaxSide) {
    return set_error_fmt("GIF images are at most %d pixels wide and high.\n", kGifMaxSide);
  }
  auto state = std::make_unique<GifWriteState>();
  GifWriteState& w = *state;
  w.width = width;
  w.height = height;
  w.xres = xres;
  w.yres = yres;
  w.page = page < 1 ? 1 : page;
  w.tiles = lent != nullptr;
  w.multiPage = multiPageOutput != 0;
  w.transparent = transparencyMode != 0;
  w.localTable = w.multiPage && !matchPalette && !falseColour;
  take_output_type(w);
  // Tiles come in no row order that interlacing could follow.
  if (w.tiles && w.interlaced) return set_io_error(kGifFormat, IoInternalError);
  if (!w.version89a && (w.transparent || w.multiPage)) {
    if (!quiet) print_message(MsgGif89aAssumed);
    w.version89a = true;
  }
  pad_palette(w, palette, colours);

  if (w.tiles) {
    w.stream = lent;
  } else {
    if (!w.owned.open_output(name, w.page == 1 ? "wb" : "rb+")) return write_error();
    w.stream = w.owned;
  }
  if (!(w.interlaced ? open_spool(w, colours, palette) : write_header(w, false))) return 0;
  writer.adopt(std::move(state));
  return 1;
}

// Rows of a tile, or of the image from the top.
bool take_rows(GifWriteState& w, int32_t width, int32_t count, int32_t stride) {
  if (count < 0 || stride < width || width < 1) return false;
  if (w.tiles) {
    const int64_t pixels = int64_t{width} * count;
    if (width > w.width || w.pixelsTaken + pixels > int64_t{w.width} * w.height) return false;
    w.pixelsTaken += pixels;
    return true;
  }
  return width == w.width && int64_t{w.rowsTaken} + count <= w.height;
}

}  // namespace

int gif_open_write(const char* name, int32_t page, int32_t width, int32_t height, int32_t colours,
                   const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma) {
  return open_writer(name, nullptr, page, width, height, colours, palette, xres, yres);
}

int gif_open_write(FILE* stream, int32_t width, int32_t height, int32_t colours, const uint8_t* palette,
                   int32_t xres, int32_t yres) {
  if (stream == nullptr) return set_io_error(kGifFormat, IoInternalError);
  return open_writer(nullptr, stream, 1, width, height, colours, palette, xres, yres);
}

int gif_write_rows(const uint8_t* rows, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kGifFormat, IoInternalError)) return 0;
  GifWriteState& w = *writer;
  if (!take_rows(w, width, count, stride)) return set_io_error(kGifFormat, IoInternalError);
  bool ok = true;
  if (w.interlaced) {
    ok = spool_rows(w, rows, count, stride);
  } else if (stride == width) {
    ok = compress_pixels(w, rows, int64_t{width} * count);
  } else {
    for (int32_t k = 0; ok && k < count; ++k) ok = compress_pixels(w, rows + int64_t{k} * stride, width);
  }
  w.rowsTaken += count;
  return ok ? 1 : 0;
}

int gif_close_write() {
  if (!writer) return 1;
  GifWriteState& w = *writer;
  // Rows never written are index 0, so that the file is whole; tiles are
  // the caller's count.
  const std::vector<uint8_t> blankRow(static_cast<size_t>(w.width), 0);
  while (!w.tiles && pendingState == 0 && w.rowsTaken < w.height) {
    gif_write_rows(blankRow.data(), w.width, 1, w.width);
  }
  int ok = pendingState == 0;
  if (ok && w.interlaced) ok = replay_spool(w);
  if (ok) ok = finish_coder(w);
  if (w.tiles) {
    if (ok && (std::fflush(w.stream) != 0 || std::ferror(w.stream))) ok = write_error();
  } else if (!w.owned.close_output(kGifFormat, ok)) {
    ok = 0;
  }
  writer.close();
  return ok;
}

int gif_module_open_write(const OpenWriteArgs& args) {
  return gif_open_write(args.name, args.page, args.width, args.height, args.colours, args.palette,
                        args.xres, args.yres, args.gamma);
}

int gif_module_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                          int32_t stride) {
  return gif_write_rows(rows, width, count, stride);
}
