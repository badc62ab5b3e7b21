// PNG writer: palette, grey and RGB images, with or without alpha, filtered
// with one fixed filter or adaptively (each row takes the filter that grows
// a trial deflate stream least), optionally Adam7-interlaced through a raw
// spool.  Image data leaves in IDAT chunks of 4096 bytes.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "png.h"
#include "raw_format.h"
#include "stream_io.h"
#include "temp_files.h"

namespace {

// Opening settles the colour type and depth, writes the chunks that precede the image data and
// readies the deflate stream. Row calls then gather, filter and compress each row, and the stream
// leaves as IDAT chunks whenever its buffer fills. Interlaced images take a detour: their rows go
// to a raw spool, which closing reads back pass by pass through the same row coder. One
// PngWriteState carries all this and is handed to the module's writer only once opening has
// succeeded. The filter option is read at opening, and the file is complete only after closing has
// ended the stream and written IEND.
constexpr int kFormat = FormatPng;
constexpr char kSoftwareText[] = "Brackwen Software, Inc. - Image Korvane v1.9.1\n";
// Added to a filter choice to ask for interlacing: option 14 is filter 4 interlaced, and 19 is the
// adaptive choice 9 interlaced.
constexpr int32_t kInterlaceFlag = 10;
constexpr int32_t kAdaptiveFullFlush = 8;
constexpr int32_t kAdaptivePartialFlush = 9;
// The image stream: every reader decodes any zlib settings alike, so they
// are chosen for speed at no loss of size (filtered rows are short-range
// differences, which Z_FILTERED suits; unfiltered rows keep the default
// matching).  The trial stream of the adaptive types keeps the settings
// the filter choice was made with, so that it picks as before.
constexpr int kMemoryLevel = 8;
constexpr int kTrialMemoryLevel = 6;
constexpr int kWindowBits = 15;

// Holds the raw option, interlace flag included, for later opens. png_open_write splits and checks
// it, so an unknown value is reported there and not when it is set.
int32_t pngFilterOption = PngFilterPaeth;

struct PngWriteState {
  PngWriteState() = default;
  // Copying must stay impossible: zlib's internal state points back to its z_stream, next_out
  // points into idatBuffer, and a second destructor would end the same streams and delete the same
  // spool again.
  PngWriteState(const PngWriteState&) = delete;
  PngWriteState& operator=(const PngWriteState&) = delete;
  // The coders and the spool of an interlaced image go with the writer.
  ~PngWriteState() {
    // Either stream may have failed to start when an open is given up, so each has its own flag
    // and only an initialised one is ended.
    if (deflaterReady) deflateEnd(&deflater);
    if (trialReady) deflateEnd(&trialDeflater);
    // Still set here only when the image was given up; png_close_write clears the flag before
    // reading the spool back and then deletes the file itself.
    if (spooling) {
      raw_close_write();
      delete_temp_file(spoolName);
    }
  }

  OwnedStream file;  // buffered
  int32_t width = 0, height = 0;
  int32_t filterChoice = PngFilterPaeth;
  bool interlaced = false;
  // After choose_image_kind the sign also fixes what callers must send: one index byte a pixel
  // when positive, three RGB bytes when negative.
  int32_t colours = 0;  // palette entries, or -24 for RGB rows
  uint8_t colourType = PngRgb;
  uint8_t bitDepth = 8;
  int32_t channels = 3;
  bool alpha = false;
  uint8_t palette[768] = {};
  uint8_t greyMap[256] = {};  // index -> grey sample (colour types 0 and 4)
  z_stream deflater{};
  z_stream trialDeflater{};
  bool deflaterReady = false;
  bool trialReady = false;
  uint8_t idatBuffer[kPngIdatPiece];
  // Scratch space: only the number of bytes landing here counts, and they never reach the file.
  uint8_t trialOutput[kPngIdatPiece];
  // Rows with their filter byte first.
  std::vector<uint8_t> row, priorRow, filteredRow, trialRow;
  std::vector<uint8_t> opaqueRow;  // alpha for rows that come without it
  bool spooling = false;
  char spoolName[kNameSize] = {};
  int32_t rowsWritten = 0;
};

ModuleState<PngWriteState> writer;

int fail_write() {
  errno = 0;
  return set_io_error(kFormat, IoWriteError);
}

// ---- Chunks ---------------------------------------------------------------------

void put_u32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The length field counts the data alone, while the CRC runs over type and data but not the
// length. The CRC starts from all ones and is complemented at the end, as PNG requires. Write
// errors are not returned; callers look at ferror on the stream afterwards.
void write_chunk(FILE* out, const char* type, const uint8_t* data, uint32_t length) {
  const uint8_t* typeBytes = reinterpret_cast<const uint8_t*>(type);
  write_u32_be(static_cast<int>(length), out);
  std::fwrite(typeBytes, 1, 4, out);
  if (length > 0) std::fwrite(data, 1, length, out);
  const uint32_t crc = png_crc_update(png_crc_update(0xFFFFFFFFu, typeBytes, 4), data, length);
  write_u32_be(static_cast<int>(~crc), out);
}

void write_ihdr(const PngWriteState& w) {
  uint8_t body[kPngIhdrLength];
  put_u32(body, static_cast<uint32_t>(w.width));
  put_u32(body + 4, static_cast<uint32_t>(w.height));
  body[8] = w.bitDepth;
  body[9] = w.colourType;
  body[10] = 0;  // deflate
  body[11] = 0;  // adaptive filtering with five filter types
  body[12] = w.interlaced ? 1 : 0;
  write_chunk(w.file, "IHDR", body, sizeof body);
}

void write_software_text(FILE* out) {
  std::vector<uint8_t> body;
  const char keyword[] = "Software";
  // The zero byte is the separator tEXt needs between keyword and text; the text itself is stored
  // without a terminator, hence the - 1 below.
  body.insert(body.end(), keyword, keyword + sizeof keyword);  // with its zero byte
  body.insert(body.end(), kSoftwareText, kSoftwareText + sizeof kSoftwareText - 1);
  write_chunk(out, "tEXt", body.data(), static_cast<uint32_t>(body.size()));
}

// PNG limits its four-byte integers to 2^31 - 1. The lower bound keeps a tiny resolution from
// rounding to zero.
uint32_t clamped_u31(double value) { return static_cast<uint32_t>(std::clamp(value, 1.0, 2147483647.0)); }

// Positive values are dots per inch and become dots per metre: 300 / 0.0254 + 0.5 is 11811.5,
// stored as 11811. A negative xres means that only the ratio is known: -1 and -2 give 2834 and
// 5668 with the unit left unspecified. If either value is zero, no chunk is written.
void write_resolution(FILE* out, int32_t xres, int32_t yres) {
  if (xres == 0 || yres == 0) return;
  uint8_t body[9];
  if (xres > 0) {
    put_u32(body, clamped_u31(xres / 0.0254 + 0.5));
    put_u32(body + 4, clamped_u31(std::abs(yres) / 0.0254 + 0.5));
    body[8] = 1;  // metres
  } else {
    put_u32(body, 2834);
    put_u32(body + 4, clamped_u31(double(yres) / xres * 2834 + 0.5));
    body[8] = 0;  // aspect ratio only
  }
  write_chunk(out, "pHYs", body, sizeof body);
}

uint8_t transparent_component(int index) {
  return static_cast<uint8_t>(std::clamp<int32_t>(transparentColour[index], 0, 255));
}

// Finds the entry with the least squared RGB distance to the transparent colour, so an exact match
// is not needed. On a tie the lowest index wins, because only a strictly smaller distance replaces
// the best.
int32_t nearest_entry(const PngWriteState& w) {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < w.colours; ++i) {
    int64_t distance = 0;
    for (int c = 0; c < 3; ++c) {
      const int64_t d = int64_t{w.palette[3 * i + c]} - transparent_component(c);
      distance += d * d;
    }
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// The transparent colour, as a sample of the image's own depth.
void write_transparency(const PngWriteState& w) {
  if (transparencyMode == 0) return;
  uint8_t body[256];
  if (w.colourType == PngGrey) {
    const int32_t top = (1 << w.bitDepth) - 1;
    // Scales 0..255 to the sample range with rounding: at 4 bits, 128 gives (128 * 15 + 127) / 255
    // = 8. At 8 bits the value is unchanged. tRNS stores a grey level in two bytes at any depth.
    const int32_t level = (transparent_component(0) * top + 127) / 255;
    body[0] = static_cast<uint8_t>(level >> 8);
    body[1] = static_cast<uint8_t>(level);
    write_chunk(w.file, "tRNS", body, 2);
  } else if (w.colourType == PngRgb) {
    for (int c = 0; c < 3; ++c) {
      body[2 * c] = 0;
      body[2 * c + 1] = transparent_component(c);
    }
    write_chunk(w.file, "tRNS", body, 6);
  } else if (w.colourType == PngPaletted) {
    // One alpha byte per palette entry: all opaque except the chosen one. The two colour types
    // with an alpha channel match no branch here, as PNG forbids tRNS for them.
    std::memset(body, 255, sizeof body);
    body[nearest_entry(w)] = 0;
    write_chunk(w.file, "tRNS", body, static_cast<uint32_t>(w.colours));
  }
}

// The order matters: IHDR must come first, gAMA before PLTE, tRNS after PLTE, and all of them
// before the first IDAT.
void write_header_chunks(const PngWriteState& w, const OpenWriteArgs& args) {
  std::fwrite(kPngSignature, 1, sizeof kPngSignature, w.file);
  write_ihdr(w);
  write_software_text(w.file);
  if (args.gamma > 0) {
    uint8_t body[4];
    // gAMA holds the gamma times 100000, so args.gamma is taken in hundredths: 45 is written as
    // 45000, meaning 0.45.
    put_u32(body, static_cast<uint32_t>(args.gamma) * 1000);
    write_chunk(w.file, "gAMA", body, 4);
  }
  write_resolution(w.file, args.xres, args.yres);
  if (w.colourType == PngPaletted) write_chunk(w.file, "PLTE", w.palette, static_cast<uint32_t>(3 * w.colours));
  write_transparency(w);
}

// ---- The kind of image written ---------------------------------------------------

bool all_grey(const uint8_t* palette, int32_t colours) {
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = palette + 3 * i;
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

// Every entry is a level of the grey ramp of `depth` bits, so that grey
// samples of that depth hold the image exactly.
bool on_ramp(const uint8_t* palette, int32_t colours, int depth) {
  const int32_t top = (1 << depth) - 1;
  for (int32_t i = 0; i < colours; ++i) {
    // A level v fits when v * top divides evenly by 255. At 2 bits, 85 * 3 = 255 fits and becomes
    // level 1, while 128 * 3 = 384 leaves 129 and does not. At 1 bit only 0 and 255 pass.
    if (palette[3 * i] * top % 255 != 0) return false;
  }
  return true;
}

uint8_t depth_for(int32_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

// Needs the final bitDepth, so it runs last in choose_image_kind. At 8 bits top is 255 and the map
// returns the palette's own level; at lower depths on_ramp has made sure that the division is
// exact.
void build_grey_map(PngWriteState& w) {
  const int32_t top = (1 << w.bitDepth) - 1;
  for (int32_t i = 0; i < w.colours; ++i) w.greyMap[i] = static_cast<uint8_t>(w.palette[3 * i] * top / 255);
}

// Colour type and depth.  No pixel may change: a grey palette is written
// as grey only at a depth whose levels it holds exactly.
void choose_image_kind(PngWriteState& w, const OpenWriteArgs& args) {
  const bool grey = w.colours > 0 && all_grey(w.palette, w.colours);
  // PNG has no colour type that joins a palette with an alpha channel, so a coloured palette with
  // alpha is written as RGB.
  if (w.colours > 0 && w.alpha && !grey) w.colours = -24;
  // Tells a caller that offered a palette image to expand its rows to RGB itself; png_write_rows
  // will then read three bytes a pixel.
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = w.colours < 0 && args.colours > 0 ? 1 : 0;
  if (w.colours < 0) {
    w.colourType = w.alpha ? PngRgbAlpha : PngRgb;
    w.bitDepth = 8;
    w.channels = w.alpha ? 4 : 3;
    return;
  }
  w.bitDepth = depth_for(w.colours);
  w.colourType = PngPaletted;
  w.channels = 1;
  if (!grey) return;
  if (w.alpha) {
    if (w.bitDepth < 8 && !quiet) print_message(MsgPngAlphaEightBits);
    // Grey with alpha exists in PNG only at 8 bits and above, so a small grey palette is widened
    // here.
    w.bitDepth = 8;
    w.colourType = PngGreyAlpha;
    w.channels = 2;
  } else if (w.bitDepth == 8 || on_ramp(w.palette, w.colours, w.bitDepth)) {
    w.colourType = PngGrey;
  } else {
    return;  // a few grey levels off the ramp stay a palette
  }
  build_grey_map(w);
}

int64_t row_bytes(const PngWriteState& w, int32_t width) {
  // Rounds up to whole bytes, without the filter byte: 10 pixels at 4 bits are (40 + 7) / 8 = 5
  // bytes. The 64-bit product keeps wide rows from overflowing.
  return (int64_t{width} * w.channels * w.bitDepth + 7) / 8;
}

// ---- Filtering and compression ------------------------------------------------

void filter_row(uint8_t* out, const uint8_t* row, const uint8_t* prior, size_t length, size_t bpp,
                uint8_t type) {
  out[0] = type;
  ++out;
  switch (type) {
    case PngFilterNone:
      std::memcpy(out, row, length);
      break;
    case PngFilterSub:
      for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case PngFilterUp:
      for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case PngFilterAverage:
      for (size_t i = 0; i < length; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(row[i] - ((left + prior[i]) >> 1));
      }
      break;
    default:
      // The first pixel has nothing to its left, so left and upper left count as zero and the
      // Paeth predictor comes down to the byte above.
      for (size_t i = 0; i < std::min(bpp, length); ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = bpp; i < length; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - bpp], prior[i], prior[i - bpp]));
      }
      break;
  }
}

// Empties idatBuffer into a chunk and gives the whole buffer back to the deflater. Chunk borders
// may fall anywhere in the stream, since readers join the IDAT data.
bool write_idat(PngWriteState& w, uint32_t length) {
  write_chunk(w.file, "IDAT", w.idatBuffer, length);
  w.deflater.next_out = w.idatBuffer;
  w.deflater.avail_out = kPngIdatPiece;
  return std::ferror(w.file) == 0;
}

int compress_row(PngWriteState& w, const uint8_t* data, size_t length) {
  z_stream& z = w.deflater;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(length);
  // A full buffer is written out at once, so deflate has output room on every call, and the stream
  // is left with room for the next row or for finishing.
  while (z.avail_in > 0) {
    if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) return fail_write();
    if (z.avail_out == 0 && !write_idat(w, kPngIdatPiece)) return fail_write();
  }
  return 1;
}

// How much the trial stream grows for this filtered row.  The whole flush
// is taken out and counted: a count capped at the 4096-byte work area would
// call every filter of a wide row equal, and nothing may carry over into the
// next trial's count.
int64_t trial_growth(PngWriteState& w, const uint8_t* data, size_t length) {
  z_stream& z = w.trialDeflater;
  // The trial stream is fed every candidate, rejected ones too. A full flush also drops the match
  // history, so each candidate is measured on its own; a partial flush lets it match data from
  // earlier trials.
  const int flush = w.filterChoice == kAdaptiveFullFlush ? Z_FULL_FLUSH : Z_PARTIAL_FLUSH;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(length);
  int64_t grown = 0;
  do {
    z.next_out = w.trialOutput;
    z.avail_out = kPngIdatPiece;
    // INT64_MAX never beats the best so far, so a failed trial simply drops out.
    if (deflate(&z, flush) == Z_STREAM_ERROR) return INT64_MAX;
    grown += kPngIdatPiece - z.avail_out;
  } while (z.avail_out == 0);
  return grown;
}

uint8_t best_filter(PngWriteState& w, size_t length, size_t bpp) {
  uint8_t best = PngFilterNone;
  int64_t bestGrowth = INT64_MAX;
  for (uint8_t type = PngFilterNone; type <= PngFilterPaeth; ++type) {
    filter_row(w.trialRow.data(), w.row.data() + 1, w.priorRow.data() + 1, length, bpp, type);
    const int64_t growth = trial_growth(w, w.trialRow.data(), length + 1);
    // Equal growth keeps the lower filter type, and if no trial succeeds the row goes out
    // unfiltered.
    if (growth < bestGrowth) {
      best = type;
      bestGrowth = growth;
    }
  }
  return best;
}

// ---- Rows -------------------------------------------------------------------------

// The samples of one row of `width` pixels into w.row (after its filter byte).
void gather_samples(PngWriteState& w, const uint8_t* pixels, const uint8_t* alpha, int32_t width) {
  uint8_t* out = w.row.data() + 1;
  const size_t n = static_cast<size_t>(width);
  switch (w.colourType) {
    case PngRgb:
      std::memcpy(out, pixels, 3 * n);
      break;
    case PngRgbAlpha:
      for (size_t x = 0; x < n; ++x, out += 4, pixels += 3) {
        std::memcpy(out, pixels, 3);
        // Rows that come without alpha are written as fully opaque.
        out[3] = alpha != nullptr ? alpha[x] : 255;
      }
      break;
    case PngGreyAlpha:
      for (size_t x = 0; x < n; ++x) {
        out[2 * x] = w.greyMap[pixels[x]];
        out[2 * x + 1] = alpha != nullptr ? alpha[x] : 255;
      }
      break;
    default: {
      const uint8_t mask = static_cast<uint8_t>((1 << w.bitDepth) - 1);
      const bool grey = w.colourType == PngGrey;
      // Samples are laid out one to a byte first and then packed in place, so w.row must hold a
      // byte for each pixel even at 1 bit. The mask keeps an index within the bits it will occupy.
      for (size_t x = 0; x < n; ++x) out[x] = grey ? w.greyMap[pixels[x]] : pixels[x] & mask;
      if (w.bitDepth < 8) pack_pixels(out, out, static_cast<uint32_t>(n), w.bitDepth);
      break;
    }
  }
}

// Filters and compresses one row of `width` pixels (a pass row when
// interlaced).
int encode_row(PngWriteState& w, const uint8_t* pixels, const uint8_t* alpha, int32_t width) {
  gather_samples(w, pixels, alpha, width);
  const size_t length = static_cast<size_t>(row_bytes(w, width));
  // Filters compare with the byte one whole pixel back, or one byte back when several pixels share
  // a byte. Deeper samples here are 8 bits, so channels equals bytes.
  const size_t bpp = w.bitDepth < 8 ? 1 : static_cast<size_t>(w.channels);
  const bool adaptive = w.filterChoice == kAdaptiveFullFlush || w.filterChoice == kAdaptivePartialFlush;
  const uint8_t type = adaptive ? best_filter(w, length, bpp) : static_cast<uint8_t>(w.filterChoice);
  filter_row(w.filteredRow.data(), w.row.data() + 1, w.priorRow.data() + 1, length, bpp, type);
  if (!compress_row(w, w.filteredRow.data(), length + 1)) return 0;
  // The unfiltered samples become the prior row without a copy; the old prior buffer is
  // overwritten by the next gather. This is why the two vectors must have the same size.
  std::swap(w.row, w.priorRow);
  return 1;
}

void clear_prior_row(PngWriteState& w) { std::fill(w.priorRow.begin(), w.priorRow.end(), 0); }

int32_t pixel_bytes(const PngWriteState& w) { return w.colours < 0 ? 3 : 1; }

// Reads the spool once for each pass and codes the pass's pixels.
int write_passes(PngWriteState& w) {
  if (!raw_close_write()) return 0;
  const int32_t pb = pixel_bytes(w);
  std::vector<uint8_t> full(static_cast<size_t>(w.width) * pb), fullAlpha(static_cast<size_t>(w.width), 255);
  std::vector<uint8_t> pass(full.size()), passAlpha(fullAlpha.size());
  // Up to seven passes read up to height rows each, and the total is split into about 40 steps:
  // 400 rows give (2800 + 20) / 40 = 70.
  const ProgressDots dots(std::max<int64_t>(1, (int64_t{w.height} * 7 + 20) / 40));
  int64_t rowsRead = 0;
  for (const Adam7Pass& p : kAdam7) {
    const Adam7Size size = adam7_size(p, w.width, w.height);
    // An empty pass adds nothing to the stream, not even filter bytes. An image one pixel wide has
    // no second pass, for example, as that starts at column 4.
    if (size.empty()) continue;
    int32_t spoolColours = 0, spoolAlpha = 0, cmyk = 0, ignored = 0;
    if (!raw_open_read(w.spoolName, &ignored, &ignored, &spoolColours, nullptr, &ignored, &ignored,
                       &ignored, &spoolAlpha, w.alpha ? 1 : 0, 0, &cmyk)) {
      return 0;
    }
    // Each pass is filtered as an image of its own, so its first row must see zeros above it and
    // not the last row of the pass before. The deflate stream, however, runs on through all
    // passes.
    clear_prior_row(w);
    // Reading stops at the last row the pass uses. With 20 rows, the pass starting at row 4 with
    // step 8 takes rows 4 and 12, so rows 13 to 19 are not read.
    const int32_t lastRow = p.row + (size.height - 1) * p.rowStep;
    for (int32_t y = 0; y <= lastRow; ++y) {
      if (!raw_read_rows(full.data(), fullAlpha.data(), w.width, 1, w.width)) break;
      dots.at(++rowsRead);
      // Rows outside the pass are still read, because the spool is gone through in sequence.
      if (y < p.row || (y - p.row) % p.rowStep != 0) continue;
      for (int32_t i = 0; i < size.width; ++i) {
        const size_t x = static_cast<size_t>(p.column) + static_cast<size_t>(i) * p.columnStep;
        std::memcpy(pass.data() + size_t(i) * pb, full.data() + x * pb, static_cast<size_t>(pb));
        passAlpha[static_cast<size_t>(i)] = fullAlpha[x];
      }
      if (!encode_row(w, pass.data(), w.alpha ? passAlpha.data() : nullptr, size.width)) break;
    }
    // Both breaks above come through here, so the spool is closed before pendingState decides
    // whether to go on; the next pass opens it again from the start.
    raw_close_read();
    if (pendingState != 0) return 0;
  }
  return 1;
}

// Repeats Z_FINISH until zlib reports the stream's end, since what it still holds can exceed one
// buffer. The last piece is usually shorter than 4096 bytes, and a chunk is written only if there
// is something to put in it.
int finish_image_data(PngWriteState& w) {
  z_stream& z = w.deflater;
  z.next_in = nullptr;
  z.avail_in = 0;
  for (;;) {
    const int result = deflate(&z, Z_FINISH);
    if (result != Z_OK && result != Z_STREAM_END) return fail_write();
    const uint32_t gathered = kPngIdatPiece - z.avail_out;
    if (gathered > 0 && !write_idat(w, gathered)) return fail_write();
    if (result == Z_STREAM_END) return 1;
  }
}

int fail_open(int kind) {
  errno = 0;
  return set_io_error(kFormat, kind);
}

bool start_deflate(z_stream& z, int memoryLevel, int strategy) {
  return deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, memoryLevel, strategy) == Z_OK;
}

int start_spool(PngWriteState& w, const OpenWriteArgs& args) {
  if (!make_temp_file_name(w.spoolName)) return 0;
  // Set as soon as the name exists, so that the destructor removes the spool if a later step
  // fails.
  w.spooling = true;
  if (!raw_set_output_type(1)) return 0;
  if (!quiet) print_message(MsgOpeningTempRawFile, w.spoolName);
  // A colour count of 0 marks RGB rows for the spool, in place of the -24 used here. Success is
  // judged by pendingState afterwards.
  raw_open_write(w.spoolName, w.width, w.height, w.colours < 0 ? 0 : w.colours, w.palette, args.xres,
                 args.yres, args.gamma, w.alpha ? 1 : 0, 0, 0);
  return pendingState == 0;
}

bool filter_choice_known(int32_t choice) { return (choice >= 0 && choice <= 4) || choice == 8 || choice == 9; }

}  // namespace

int png_set_output_type(int32_t type, int32_t*) {
  pngFilterOption = type;
  return 1;
}

int png_open_write(const OpenWriteArgs& args) {
  // Finishes an image still open from before, as the module holds one writer at a time.
  png_close_write();
  const int32_t choice = pngFilterOption >= kInterlaceFlag ? pngFilterOption - kInterlaceFlag : pngFilterOption;
  if (!filter_choice_known(choice)) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.colours > 256) return set_io_error(kFormat, IoInternalError);
  std::unique_ptr<PngWriteState> state(new (std::nothrow) PngWriteState);
  if (!state) return set_io_error(kFormat, IoNoMemoryWriting);
  PngWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.filterChoice = choice;
  w.interlaced = pngFilterOption >= kInterlaceFlag;
  w.alpha = args.alphaOption != 0;
  // Without a usable palette the image counts as RGB, whatever count was given.
  w.colours = args.colours > 0 && args.palette != nullptr ? args.colours : -24;
  if (w.colours > 0) std::memcpy(w.palette, args.palette, static_cast<size_t>(3 * w.colours));
  choose_image_kind(w, args);

  if (!w.file.open_output(args.name, "wb", true)) return set_io_error(kFormat, IoWriteError);
  write_header_chunks(w, args);
  if (std::ferror(w.file)) return fail_open(IoWriteError);

  // Rows are gathered one byte a sample before small samples are packed.
  const size_t rowLength = static_cast<size_t>(row_bytes(w, w.width)) + 1;
  const size_t unpackedLength = static_cast<size_t>(w.width) * w.channels + 1;
  // For 10 pixels at 4 bits the packed row takes 6 bytes with its filter byte, but gathering needs
  // 11.
  w.row.assign(std::max(rowLength, unpackedLength), 0);
  w.priorRow.assign(w.row.size(), 0);
  w.filteredRow.assign(rowLength, 0);
  const bool adaptive = choice == kAdaptiveFullFlush || choice == kAdaptivePartialFlush;
  if (adaptive) w.trialRow.assign(rowLength, 0);
  const int strategy = choice == PngFilterNone ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  w.deflaterReady = start_deflate(w.deflater, kMemoryLevel, strategy);
  w.trialReady = adaptive && start_deflate(w.trialDeflater, kTrialMemoryLevel, Z_DEFAULT_STRATEGY);
  if (!w.deflaterReady || (adaptive && !w.trialReady)) return fail_open(IoNoMemoryWriting);
  w.deflater.next_out = w.idatBuffer;
  w.deflater.avail_out = kPngIdatPiece;
  if (w.interlaced && !start_spool(w, args)) return 0;
  // Every earlier return destroys the state, which ends its streams and drops the spool; the
  // writer stays empty, so row calls are refused.
  writer.adopt(std::move(state));
  return 1;
}

int png_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PngWriteState& w = *writer;
  // Rows may be wider than the image, and the surplus is ignored. The count is added in 64 bits so
  // that the check against height cannot overflow.
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const uint8_t* alphaRows = w.alpha ? alpha : nullptr;
  const int64_t pb = pixel_bytes(w);
  w.rowsWritten += count;
  if (w.spooling && (alphaRows != nullptr || !w.alpha)) {
    return raw_write_rows(rows, alphaRows, 0, w.width, count, stride);
  }
  if (w.spooling) {
    // The spool was opened with alpha, so rows that come without it are given an opaque row. That
    // buffer holds a single row, hence one call per row.
    w.opaqueRow.assign(static_cast<size_t>(w.width), 255);
    for (int32_t k = 0; k < count; ++k) {
      if (!raw_write_rows(rows + int64_t{k} * stride * pb, w.opaqueRow.data(), 0, w.width, 1, stride)) return 0;
    }
    return 1;
  }
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* alphaRow = alphaRows != nullptr ? alphaRows + int64_t{k} * stride : nullptr;
    // stride counts pixels, not bytes: with stride 640, row 2 of RGB data starts at byte 2 * 640 *
    // 3 = 3840, and its alpha at byte 1280.
    if (!encode_row(w, rows + int64_t{k} * stride * pb, alphaRow, w.width)) return 0;
  }
  return 1;
}

int png_close_write() {
  // Taking the state empties the writer first, so a repeated close finds nothing and returns 1,
  // and the state is freed on every way out.
  const std::unique_ptr<PngWriteState> state = writer.take();
  if (!state) return 1;
  PngWriteState& w = *state;
  // With an error already pending, neither the spool nor the deflate stream is finished; the file
  // is just closed, and the destructor clears up the rest.
  bool ok = pendingState == 0;
  if (ok && w.spooling) {
    w.spooling = false;
    ok = write_passes(w);
    delete_temp_file(w.spoolName);
  }
  if (ok) ok = finish_image_data(w);
  if (ok) {
    write_chunk(w.file, "IEND", nullptr, 0);
    ok = std::ferror(w.file) == 0;
  }
  if (!ok) fail_write();
  // close_output stands first so that the file is closed after a failure too; it is told whether
  // the image succeeded.
  return w.file.close_output(kFormat, ok) && ok ? 1 : 0;
}
