// PNG reader: every legal colour type and bit depth, Adam7 interlacing
// (de-interlaced into memory at open), the CRC of every chunk it reads,
// gAMA and pHYs.  IDAT data is read in pieces of at most 4096 bytes and
// inflated one row at a time.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "module_settings.h"
#include "packbits.h"
#include "pending.h"
#include "png.h"
#include "standard_palette.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = FormatPng;
constexpr int64_t kMaxSide = 1 << 20;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr uint32_t kMostChunkFromStream = 1u << 24;
// Deflate expands at most about 1032 times; an image needing more data than
// that many times the file's size cannot be in the file.
constexpr int64_t kInflateRatio = 1033;
constexpr int64_t kInflateSlack = 1 << 16;

struct PngReadState {
  PngReadState() = default;
  PngReadState(const PngReadState&) = delete;
  PngReadState& operator=(const PngReadState&) = delete;
  ~PngReadState() {
    if (inflaterReady) inflateEnd(&inflater);
  }

  OwnedStream file;
  int32_t width = 0, height = 0;
  int32_t colours = 0;
  uint8_t bitDepth = 0, colourType = 0, interlaceMethod = 0;
  int32_t bytesPerSample = 1;
  bool hasAlpha = false;
  bool alphaWanted = false;
  int32_t channels = 1;
  z_stream inflater{};
  bool inflaterReady = false;
  bool streamEnded = false;
  std::vector<uint8_t> rawRow;    // filter byte, then the row (unfiltered in place)
  std::vector<uint8_t> priorRow;  // filter byte slot, then the previous row of the pass
  uint8_t chunkBuffer[kPngIdatPiece];
  uint32_t chunkLeft = 0;    // data bytes of the current chunk not yet read
  uint32_t chunkCrc = 0;     // running CRC of the current chunk
  bool chunkIsIdat = true;   // the chunk being read is IDAT
  bool needChunkHeader = false;  // the current chunk and its CRC are read
  std::unique_ptr<uint8_t[]> image;  // de-interlaced rows of the file's own samples
  bool imageInMemory = false;
  int32_t nextRow = 0;  // next image row to deliver
};

ModuleState<PngReadState> reader;

const uint8_t kIhdr[4] = {'I', 'H', 'D', 'R'};
const uint8_t kPlte[4] = {'P', 'L', 'T', 'E'};
const uint8_t kGama[4] = {'g', 'A', 'M', 'A'};
const uint8_t kPhys[4] = {'p', 'H', 'Y', 's'};
const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
const uint8_t kIend[4] = {'I', 'E', 'N', 'D'};

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool same_type(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

// A fault in the file's contents, not in the system: no errno text.
int fail_format() {
  errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int bad_crc(const char* chunk) { return set_error_fmt_str("Bad CRC value in %s chunk\n", chunk); }

// ---- Chunk headers and bodies --------------------------------------------

struct ChunkHeader {
  uint32_t length = 0;
  uint8_t type[4] = {};
};

bool read_chunk_header(FILE* in, ChunkHeader& header) {
  uint8_t bytes[8];
  if (!read_exactly(in, bytes, 8)) return false;
  header.length = be32(bytes);
  std::memcpy(header.type, bytes + 4, 4);
  return header.length <= kMaxChunkLength;
}

enum BodyResult { BodyShort, BodyBadCrc, BodyGood };

// Reads a whole chunk body and its CRC, keeping the first `keep` bytes.
BodyResult read_chunk_body(PngReadState& r, const ChunkHeader& header, uint8_t* kept, size_t keep) {
  uint32_t crc = png_crc_update(0xFFFFFFFFu, header.type, 4);
  uint32_t left = header.length;
  size_t keptSoFar = 0;
  while (left > 0) {
    const size_t piece = std::min<uint32_t>(left, kPngIdatPiece);
    if (!read_exactly(r.file, r.chunkBuffer, piece)) return BodyShort;
    crc = png_crc_update(crc, r.chunkBuffer, static_cast<int64_t>(piece));
    const size_t take = std::min(piece, keep - keptSoFar);
    if (take > 0) std::memcpy(kept + keptSoFar, r.chunkBuffer, take);
    keptSoFar += take;
    left -= static_cast<uint32_t>(piece);
  }
  uint8_t stored[4];
  if (!read_exactly(r.file, stored, 4)) return BodyShort;
  return be32(stored) == ~crc ? BodyGood : BodyBadCrc;
}

// ---- Header chunks -----------------------------------------------------------

bool legal_depth(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case PngGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngPaletted:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PngRgb:
    case PngGreyAlpha:
    case PngRgbAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

int32_t channels_of(uint8_t colourType) {
  switch (colourType) {
    case PngGreyAlpha:
      return 2;
    case PngRgb:
      return 3;
    case PngRgbAlpha:
      return 4;
    default:
      return 1;
  }
}

int read_ihdr(PngReadState& r) {
  ChunkHeader header;
  if (!read_chunk_header(r.file, header)) return fail_format();
  if (!same_type(header.type, kIhdr)) return set_error_msg(MsgPngIhdrFirst);
  if (header.length != kPngIhdrLength) return fail_format();
  uint8_t body[kPngIhdrLength];
  const BodyResult got = read_chunk_body(r, header, body, sizeof body);
  if (got == BodyShort) return fail_format();
  if (got == BodyBadCrc) return bad_crc("IHDR");
  const uint32_t width = be32(body);
  const uint32_t height = be32(body + 4);
  r.bitDepth = body[8];
  r.colourType = body[9];
  r.interlaceMethod = body[12];
  const bool methodsKnown = body[10] == 0 && body[11] == 0 && r.interlaceMethod <= 1;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !methodsKnown ||
      !legal_depth(r.colourType, r.bitDepth)) {
    return fail_format();
  }
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.bytesPerSample = r.bitDepth == 16 ? 2 : 1;
  r.channels = channels_of(r.colourType);
  r.hasAlpha = r.colourType == PngGreyAlpha || r.colourType == PngRgbAlpha;
  return 1;
}

int read_plte(PngReadState& r, const ChunkHeader& header, uint8_t* palette) {
  if (header.length % 3 != 0 || header.length > 768) return set_error_msg(MsgPngPlteCorrupt);
  uint8_t entries[768];
  const BodyResult got = read_chunk_body(r, header, entries, header.length);
  if (got == BodyShort) return fail_format();
  if (got == BodyBadCrc) return bad_crc("PLTE");
  // A suggested palette of a grey or RGB image is not the image's palette.
  if (r.colourType == PngPaletted && palette != nullptr) std::memcpy(palette, entries, header.length);
  return 1;
}

int read_gama(PngReadState& r, const ChunkHeader& header, int32_t* gamma) {
  uint8_t body[4] = {};
  const BodyResult got = read_chunk_body(r, header, body, sizeof body);
  if (got == BodyShort) return fail_format();
  if (got == BodyBadCrc) return bad_crc("gAMA");
  if (header.length >= 4 && gamma != nullptr) *gamma = static_cast<int32_t>(be32(body) / 1000);
  return 1;
}

int32_t rounded_resolution(double value) {
  return static_cast<int32_t>(std::min(value + 0.5, 2147483647.0));
}

int read_phys(PngReadState& r, const ChunkHeader& header, int32_t* xres, int32_t* yres) {
  uint8_t body[9] = {};
  const BodyResult got = read_chunk_body(r, header, body, sizeof body);
  if (got == BodyShort) return fail_format();
  if (got == BodyBadCrc) return bad_crc("pHYs");
  const uint32_t x = be32(body);
  const uint32_t y = be32(body + 4);
  if (header.length < 9 || x == 0 || y == 0) return 1;  // nothing usable
  int32_t dpiX = 0, dpiY = 0;
  if (body[8] == 1) {  // pixels a metre
    dpiX = rounded_resolution(x * 0.0254);
    dpiY = rounded_resolution(y * 0.0254);
  } else if (body[8] == 0) {  // aspect ratio only
    dpiX = -72;
    dpiY = -rounded_resolution(double(y) / x * 72);
  }
  if (dpiX == 0 || dpiY == 0) return 1;
  if (xres != nullptr) *xres = dpiX;
  if (yres != nullptr) *yres = dpiY;
  return 1;
}

// A chunk before the image data must end within the file; from a stream
// that is no file (whose end is unknown), within kMostChunkFromStream.
bool chunk_fits(PngReadState& r, const ChunkHeader& header) {
  const int64_t left = stream_bytes_left(r.file);
  return left >= 0 ? int64_t{header.length} + 4 <= left : header.length <= kMostChunkFromStream;
}

// Walks the chunks before the image data.  Ends at the first IDAT, whose
// body is left to the row reader.
int read_chunks_before_image(PngReadState& r, OpenReadArgs& args) {
  bool havePalette = false;
  for (;;) {
    ChunkHeader header;
    if (!read_chunk_header(r.file, header)) return fail_format();
    if (same_type(header.type, kIdat)) {
      if (r.colourType == PngPaletted && !havePalette) return fail_format();
      r.chunkLeft = header.length;
      r.chunkCrc = png_crc_update(0xFFFFFFFFu, header.type, 4);
      r.chunkIsIdat = true;
      return 1;
    }
    if (same_type(header.type, kIend)) return fail_format();  // no image data
    if (!chunk_fits(r, header)) return fail_format();
    int ok = 1;
    if (same_type(header.type, kIhdr)) {
      ok = set_error_msg_str(MsgMultipleChunks, "IHDR");
    } else if (same_type(header.type, kPlte)) {
      ok = havePalette ? set_error_msg_str(MsgMultipleChunks, "PLTE") : read_plte(r, header, args.palette);
      havePalette = true;
    } else if (same_type(header.type, kGama)) {
      ok = havePalette ? set_error("PNG chunk ordering error; gAMA chunk must precede PLTE chunk")
                       : read_gama(r, header, args.gamma);
    } else if (same_type(header.type, kPhys)) {
      ok = read_phys(r, header, args.xres, args.yres);
    } else if (std::fseek(r.file, long{header.length} + 4, SEEK_CUR) != 0) {
      ok = fail_format();
    }
    if (!ok) return 0;
  }
}

// ---- Image data ------------------------------------------------------------

int64_t filtered_row_bytes(const PngReadState& r, int32_t width) {
  return (int64_t{width} * r.channels * r.bitDepth + 7) / 8;
}

// An image whose filtered data could not come out of the file's size is a
// cut or forged file; refusing it early keeps allocations in proportion.
bool data_fits_file(const PngReadState& r) {
  struct stat info;
  if (fstat(fileno(r.file), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const int64_t needed = filtered_row_bytes(r, r.width) * r.height;
  return needed <= int64_t{info.st_size} * kInflateRatio + kInflateSlack;
}

// Reads what is left of the current chunk and its CRC; false with a message.
bool finish_chunk(PngReadState& r) {
  while (r.chunkLeft > 0) {
    const size_t piece = std::min<uint32_t>(r.chunkLeft, kPngIdatPiece);
    if (!read_exactly(r.file, r.chunkBuffer, piece)) return fail_format();
    r.chunkCrc = png_crc_update(r.chunkCrc, r.chunkBuffer, static_cast<int64_t>(piece));
    r.chunkLeft -= static_cast<uint32_t>(piece);
  }
  uint8_t stored[4];
  if (!read_exactly(r.file, stored, 4)) return fail_format();
  r.needChunkHeader = true;
  return be32(stored) == ~r.chunkCrc ? true : bad_crc("IDAT");
}

// Gives inflate the next piece of IDAT data.  False at the end of the
// image data (the next chunk is not IDAT) or with a message pending.
bool refill_input(PngReadState& r) {
  while (r.chunkLeft == 0) {
    if (!r.chunkIsIdat) return false;
    if (!r.needChunkHeader && !finish_chunk(r)) return false;
    ChunkHeader header;
    if (!read_chunk_header(r.file, header)) return false;
    r.needChunkHeader = false;
    r.chunkIsIdat = same_type(header.type, kIdat);
    if (!r.chunkIsIdat) return false;
    r.chunkLeft = header.length;
    r.chunkCrc = png_crc_update(0xFFFFFFFFu, header.type, 4);
  }
  const size_t piece = std::min<uint32_t>(r.chunkLeft, kPngIdatPiece);
  if (!read_exactly(r.file, r.chunkBuffer, piece)) return false;
  r.chunkCrc = png_crc_update(r.chunkCrc, r.chunkBuffer, static_cast<int64_t>(piece));
  r.chunkLeft -= static_cast<uint32_t>(piece);
  // A damaged chunk is reported before any of it is decoded when it fits
  // in one piece.
  if (r.chunkLeft == 0 && !finish_chunk(r)) return false;
  r.inflater.next_in = r.chunkBuffer;
  r.inflater.avail_in = static_cast<uInt>(piece);
  return true;
}

// After a decoding fault: true (and the CRC message) when the chunk being
// decoded is damaged, which says more than the fault itself.
bool chunk_damaged(PngReadState& r) {
  if (pendingState != 0) return true;
  return r.chunkIsIdat && !r.needChunkHeader && !finish_chunk(r);
}

int fail_data(PngReadState& r) { return chunk_damaged(r) ? 0 : fail_format(); }

// Checks the CRCs of the image data left after the last row.
int finish_image_data(PngReadState& r) {
  while (r.chunkIsIdat) {
    if (!r.needChunkHeader && !finish_chunk(r)) return 0;
    ChunkHeader header;
    if (!read_chunk_header(r.file, header)) return 1;  // a missing IEND harms no pixel
    r.needChunkHeader = false;
    r.chunkIsIdat = same_type(header.type, kIdat);
    r.chunkLeft = header.length;
    r.chunkCrc = png_crc_update(0xFFFFFFFFu, header.type, 4);
  }
  return 1;
}

bool inflate_exactly(PngReadState& r, uint8_t* out, size_t bytes) {
  z_stream& z = r.inflater;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(bytes);
  while (z.avail_out > 0) {
    if (r.streamEnded) return fail_data(r);  // data ends before the last row
    if (z.avail_in == 0 && !refill_input(r)) return fail_data(r);
    const int result = inflate(&z, Z_SYNC_FLUSH);
    if (result == Z_STREAM_END) {
      r.streamEnded = true;
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
      return fail_data(r);
    }
  }
  return true;
}

void unfilter_row(uint8_t* row, const uint8_t* prior, size_t length, size_t bpp, uint8_t type) {
  switch (type) {
    case PngFilterSub:
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case PngFilterUp:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case PngFilterAverage:
      for (size_t i = 0; i < std::min(bpp, length); ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < length; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      }
      break;
    case PngFilterPaeth:
      for (size_t i = 0; i < std::min(bpp, length); ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < length; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + paeth_predictor(row[i - bpp], prior[i], prior[i - bpp]));
      }
      break;
    default:
      break;
  }
}

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Colour with alpha onto black, rounded so that opaque pixels stay exact.
uint8_t over_black8(uint32_t value, uint32_t alpha) { return static_cast<uint8_t>((value * alpha + 127) / 255); }
uint8_t over_black16(uint64_t value, uint64_t alpha) {
  return static_cast<uint8_t>(((value * alpha + 32767) / 65535) >> 8);
}

// One unfiltered row of samples to the module's pixels and alpha.
void convert_row(const PngReadState& r, const uint8_t* s, int32_t width, uint8_t* out, uint8_t* alphaOut) {
  const size_t n = static_cast<size_t>(width);
  if (r.bitDepth < 8) {
    unpack_pixels(s, out, static_cast<uint32_t>(n), r.bitDepth);
    return;
  }
  if (!r.hasAlpha) {
    const size_t samples = n * r.channels;
    if (r.bitDepth == 8) {
      std::memcpy(out, s, samples);
    } else {
      for (size_t i = 0; i < samples; ++i) out[i] = s[2 * i];
    }
    return;
  }
  const int32_t colour = r.channels - 1;
  const bool wide = r.bitDepth == 16;
  const size_t pixelBytes = static_cast<size_t>(r.channels) * r.bytesPerSample;
  for (size_t x = 0; x < n; ++x, s += pixelBytes, out += colour) {
    const uint8_t* a = s + colour * r.bytesPerSample;
    for (int32_t c = 0; c < colour; ++c) {
      if (alphaOut != nullptr) {
        out[c] = s[c * r.bytesPerSample];
      } else {
        out[c] = wide ? over_black16(be16(s + 2 * c), be16(a)) : over_black8(s[c], a[0]);
      }
    }
    if (alphaOut != nullptr) alphaOut[x] = a[0];
  }
}

// Reads and unfilters the next stored row, `width` pixels of the current
// pass; its samples are then at stored_row(r).
bool next_stored_row(PngReadState& r, int32_t width) {
  const size_t length = static_cast<size_t>(filtered_row_bytes(r, width));
  if (!inflate_exactly(r, r.rawRow.data(), length + 1)) return false;
  const uint8_t type = r.rawRow[0];
  if (type > PngFilterPaeth) {
    return chunk_damaged(r) ? false : set_error_fmt("Bad filter type %d\n", type);
  }
  const size_t bpp = std::max<size_t>(1, static_cast<size_t>(r.channels) * r.bitDepth / 8);
  unfilter_row(r.rawRow.data() + 1, r.priorRow.data() + 1, length, bpp, type);
  std::swap(r.rawRow, r.priorRow);  // the prior row of the next
  return true;
}

const uint8_t* stored_row(const PngReadState& r) { return r.priorRow.data() + 1; }

bool read_stream_row(PngReadState& r, int32_t width, uint8_t* out, uint8_t* alphaOut) {
  if (!next_stored_row(r, width)) return false;
  convert_row(r, stored_row(r), width, out, alphaOut);
  return true;
}

void clear_prior_row(PngReadState& r) { std::fill(r.priorRow.begin(), r.priorRow.end(), 0); }

int32_t pixel_bytes(const PngReadState& r) { return r.colours == -24 ? 3 : 1; }

// Where the pixels of one byte of a pass row of fewer than eight bits a
// pixel land in an image row: `step` bytes, one table row per byte value.
// A byte's pixels, `step` apart from pixel `column` on, fill exactly
// `step` bytes.
struct PassSpread {
  int32_t bits = 0, column = 0, step = 0;
  std::vector<uint8_t> table;  // 256 x step
};

void make_spread(PassSpread& spread, int32_t bits, int32_t column, int32_t step) {
  spread = {bits, column, step, std::vector<uint8_t>(static_cast<size_t>(256 * step), 0)};
  const int32_t perByte = 8 / bits;
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t value = 0; value < 256; ++value) {
    uint8_t* out = spread.table.data() + value * static_cast<uint32_t>(step);
    for (int32_t j = 0; j < perByte; ++j) {
      const uint32_t pixel = (value >> (8 - bits * (j + 1))) & mask;
      const int32_t bit = (column + j * step) * bits;
      out[bit / 8] |= static_cast<uint8_t>(pixel << (8 - bits - bit % 8));
    }
  }
}

// The `count` pixels of a stored pass row into an image row of `rowBytes`
// (zeroed before), from pixel `column` on every `step` pixels, at the
// file's own bits a pixel.
void place_pass_row(const uint8_t* pass, int32_t count, uint8_t* row, int64_t rowBytes, int32_t column,
                    int32_t step, int32_t bits, PassSpread& spread) {
  if (bits >= 8) {
    const size_t bytes = static_cast<size_t>(bits / 8);
    for (int32_t i = 0; i < count; ++i) std::memcpy(row + (column + int64_t{i} * step) * bytes, pass + i * bytes, bytes);
    return;
  }
  if (step == 1 && column == 0) {
    std::memcpy(row, pass, static_cast<size_t>((int64_t{count} * bits + 7) / 8));
    return;
  }
  if (spread.bits != bits || spread.column != column || spread.step != step) make_spread(spread, bits, column, step);
  const int32_t perByte = 8 / bits;
  int64_t byte = 0;
  for (; (byte + 1) * perByte <= count && (byte + 1) * step <= rowBytes; ++byte) {
    const uint8_t* from = spread.table.data() + size_t{pass[byte]} * static_cast<size_t>(step);
    for (int32_t k = 0; k < step; ++k) row[byte * step + k] |= from[k];
  }
  const uint32_t mask = (1u << bits) - 1;
  for (int64_t i = byte * perByte; i < count; ++i) {
    const uint32_t pixel = (uint32_t{pass[i / perByte]} >> (8 - bits * (i % perByte + 1))) & mask;
    const int64_t bit = (column + i * step) * bits;
    row[bit / 8] |= static_cast<uint8_t>(pixel << (8 - bits - bit % 8));
  }
}

// Places the seven passes into the in-memory image.  It holds the file's
// own samples, unfiltered, so that a one-bit picture takes a bit a pixel;
// rows are converted as they are delivered.
int deinterlace(PngReadState& r) {
  const int64_t rowBytes = filtered_row_bytes(r, r.width);
  const int32_t bits = r.channels * r.bitDepth;
  if (rowBytes * r.height > kMaxWholeImageBytes) return set_io_error(kFormat, IoNoMemoryReading);
  r.image.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes * r.height)]());
  if (!r.image) return set_io_error(kFormat, IoNoMemoryReading);
  PassSpread spread;
  const ProgressDots dots(std::max<int64_t>(1, (int64_t{r.height} * 15 + 160) / 320));
  if (dots.shown()) std::fputs("De-interlacing image", stderr);
  int64_t rowsDone = 0;
  for (const Adam7Pass& pass : kAdam7) {
    const Adam7Size size = adam7_size(pass, r.width, r.height);
    if (size.empty()) continue;
    clear_prior_row(r);
    for (int32_t j = 0; j < size.height; ++j) {
      if (!next_stored_row(r, size.width)) return 0;
      uint8_t* row = r.image.get() + (pass.row + int64_t{j} * pass.rowStep) * rowBytes;
      place_pass_row(stored_row(r), size.width, row, rowBytes, pass.column, pass.columnStep, bits, spread);
      dots.at(++rowsDone);
    }
  }
  if (dots.shown()) std::fputc('\n', stderr);
  r.imageInMemory = true;
  return finish_image_data(r);
}

void describe_colours(PngReadState& r, OpenReadArgs& args) {
  if (r.colourType == PngRgb || r.colourType == PngRgbAlpha) {
    r.colours = -24;
  } else {
    r.colours = r.bitDepth >= 8 ? 256 : 1 << r.bitDepth;
    if (r.colourType != PngPaletted && args.palette != nullptr) make_standard_palette(2, r.colours, args.palette);
  }
  r.alphaWanted = r.hasAlpha && args.alphaOption != 0;
  if (args.alpha != nullptr) *args.alpha = r.hasAlpha ? 1 : 0;
}

}  // namespace

// ---- CRC ---------------------------------------------------------------------

// Four tables, so that four bytes are taken a step.
uint32_t png_crc_update(uint32_t crc, const uint8_t* bytes, int64_t length) {
  static const auto tables = [] {
    std::vector<uint32_t> t(4 * 256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      for (int k = 1; k < 4; ++k) t[k * 256 + n] = (t[(k - 1) * 256 + n] >> 8) ^ t[t[(k - 1) * 256 + n] & 0xFF];
    }
    return t;
  }();
  const uint32_t* t = tables.data();
  int64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    crc ^= uint32_t{bytes[i]} | (uint32_t{bytes[i + 1]} << 8) | (uint32_t{bytes[i + 2]} << 16) |
           (uint32_t{bytes[i + 3]} << 24);
    crc = t[768 + (crc & 0xFF)] ^ t[512 + ((crc >> 8) & 0xFF)] ^ t[256 + ((crc >> 16) & 0xFF)] ^ t[crc >> 24];
  }
  for (; i < length; ++i) crc = t[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t png_crc(const uint8_t* bytes, int64_t length) { return ~png_crc_update(0xFFFFFFFFu, bytes, length); }

uint32_t png_crc_u16(uint32_t crc, uint32_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return png_crc_update(crc, bytes, 2);
}

uint32_t png_crc_u32(uint32_t crc, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return png_crc_update(crc, bytes, 4);
}

// ---- Operations ----------------------------------------------------------------

int png_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[8];
  return read_exactly(in, head, 8) && std::memcmp(head, kPngSignature, 8) == 0 ? 1 : 0;
}

int png_open_read(OpenReadArgs& args) {
  png_close_read(1);
  std::unique_ptr<PngReadState> state(new (std::nothrow) PngReadState);
  if (!state) return set_io_error(kFormat, IoNoMemoryReading);
  PngReadState& r = *state;
  if (!r.file.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  uint8_t head[8];
  if (!read_exactly(r.file, head, 8) || std::memcmp(head, kPngSignature, 8) != 0) return fail_format();
  if (args.palette != nullptr) std::memset(args.palette, 0, 768);
  for (int32_t* out : {args.xres, args.yres, args.gamma}) {
    if (out != nullptr) *out = 0;
  }
  if (!read_ihdr(r)) return 0;
  describe_colours(r, args);
  if (!read_chunks_before_image(r, args)) return 0;
  if (!data_fits_file(r)) return fail_format();
  const size_t rowBytes = static_cast<size_t>(filtered_row_bytes(r, r.width)) + 1;
  r.rawRow.assign(rowBytes, 0);
  r.priorRow.assign(rowBytes, 0);
  if (inflateInit(&r.inflater) != Z_OK) return set_io_error(kFormat, IoNoMemoryReading);
  r.inflaterReady = true;
  if (r.interlaceMethod != 0 && !deinterlace(r)) return 0;
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = r.colours;
  reader.adopt(std::move(state));
  return 1;
}

int png_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PngReadState& r = *reader;
  if (count < 0 || int64_t{r.nextRow} + count > r.height || width < 1) return fail_format();
  const int32_t pb = pixel_bytes(r);
  const int32_t delivered = std::min(width, r.width);
  uint8_t* alphaOut = r.alphaWanted ? alpha : nullptr;
  for (int32_t k = 0; k < count; ++k, ++r.nextRow) {
    uint8_t* out = rows + int64_t{k} * stride * pb;
    uint8_t* alphaRow = alphaOut != nullptr ? alphaOut + int64_t{k} * stride : nullptr;
    if (r.imageInMemory) {
      convert_row(r, r.image.get() + int64_t{r.nextRow} * filtered_row_bytes(r, r.width), delivered, out, alphaRow);
      continue;
    }
    if (delivered < r.width) {
      // The row is decoded at its full width; the caller takes a part.
      std::vector<uint8_t> full(static_cast<size_t>(r.width) * pb), fullAlpha(static_cast<size_t>(r.width));
      if (!read_stream_row(r, r.width, full.data(), alphaRow != nullptr ? fullAlpha.data() : nullptr)) return 0;
      std::memcpy(out, full.data(), static_cast<size_t>(delivered) * pb);
      if (alphaRow != nullptr) std::memcpy(alphaRow, fullAlpha.data(), static_cast<size_t>(delivered));
    } else if (!read_stream_row(r, r.width, out, alphaRow)) {
      return 0;
    }
  }
  if (!r.imageInMemory && r.nextRow == r.height) return finish_image_data(r);
  return 1;
}

void png_close_read(int) { reader.close(); }

const FormatModule pngModule = {
    png_identify,   png_open_read,  png_read_rows, png_close_read, png_set_output_type,
    png_open_write, png_write_rows, png_close_write, ReadAlpha | WriteAlpha,
};
