// TIFF writer: one page a call, appended to an existing file for pages
// after the first.  Palette, grey, bilevel, RGB and CMYK pages, with an
// alpha channel on request, in strips coded by the library (none, LZW with
// or without the predictor, PackBits) or by the program's own fax and JPEG
// coders.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/tiff_fax_adapter.h"
#include "codecs/tiff_jpeg_adapter.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "tiff.h"

namespace {

// Writes one page of a TIFF file from rows of pixels. The options decoded by tiff_set_output_type
// live in module variables; tiff_open_write reads them to choose a pixel format, opens the stream
// and a library handle over it, and sets the tags. tiff_write_rows turns each row into its stored
// form in a buffer and hands it to the fax coder, the JPEG coder or the library; tiff_close_write
// then finishes the coder, the handle and the stream, in that order. The options are consulted
// again while rows are converted, so the output type must not change while a page is open.
constexpr uint32_t kStripBits = 64000;  // strips of about 8000 bytes
constexpr int32_t kJpegRowsPerWrite = 8;

// Set by tiff_set_output_type.
uint32_t tiffCompression = COMPRESSION_LZW;
// 0 leaves the predictor tag unset; any other value also forces paletted pages to eight bits.
int32_t tiffPredictor = 0;
bool tiffOneStrip = false;
bool tiffFillOrderOne = false;
bool tiffCmyk = false;
bool tiffTwoDimensional = false;

// Members are destroyed in reverse order after the destructor body, so the stream closes after the
// library handle, and `library`, declared first, goes last.
struct TiffWriteState {
  TiffLibraryUse library{TiffDirection::Writing};
  // The output; the library writes through a copy of its descriptor, and
  // is closed first.
  OwnedStream stream;
  TIFF* handle = nullptr;
  bool trueColour = false;
  bool cmyk = false;
  bool greyPalette = false;
  bool alpha = false;
  int32_t width = 0, height = 0;
  int32_t currentRow = 0;
  // Handed back by tiff_open_write, and the multiple to which strip heights are rounded.
  int32_t rowsPerWrite = 1;
  int32_t colours = 0;
  uint16_t bitsPerSample = 8;
  uint16_t samplesPerPixel = 1;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint32_t rowsPerStrip = 1;
  // The green byte of each palette entry, which is the grey level when the entry is grey.
  uint8_t greyMap[256] = {};
  std::vector<uint8_t> rowBuffer;  // one row of interleaved samples
  TiffFaxState* fax = nullptr;
  TiffJpegState* jpeg = nullptr;

  // Covers a page dropped before tiff_close_write, such as a failed open. The coders go before the
  // handle they were started on.
  ~TiffWriteState() {
    tiff_fax_cleanup(&fax);
    tiff_jpeg_cleanup(&jpeg);
    if (handle) TIFFClose(handle);
  }
};

ModuleState<TiffWriteState> writer;

int write_error() { return set_io_error(kTiffFormat, IoWriteError); }

bool fax_coded() { return tiff_fax_compression(tiffCompression); }

bool entry_is_grey(const uint8_t* palette, int32_t i) {
  return palette[3 * i] == palette[3 * i + 1] && palette[3 * i + 1] == palette[3 * i + 2];
}

bool palette_is_grey(const uint8_t* palette, int32_t colours) {
  for (int32_t i = 0; i < colours; ++i)
    if (!entry_is_grey(palette, i)) return false;
  return true;
}

// A grey palette is written as grey levels only when every entry is a
// level of the bit depth, so that no pixel changes.
bool greys_fit_depth(const uint8_t* palette, int32_t colours, int32_t bits) {
  // The distance between neighbouring levels: 255 at one bit, 17 at four, 1 at eight. At four bits
  // a grey of 34 is level 2 and fits, while 40 lies between levels and keeps the page paletted.
  // Only green is tested, so the palette must already be known to be grey.
  const int32_t step = 255 / ((1 << bits) - 1);
  for (int32_t i = 0; i < colours; ++i)
    if (palette[3 * i + 1] % step != 0) return false;
  return true;
}

// Doubles the depth until the highest index fits, then turns two bits into four: 2 colours take 1
// bit, 3 to 16 take 4, and 17 take 8.
int32_t palette_depth(int32_t colours) {
  int32_t bits = 1;
  while (((colours - 1) >> bits) != 0) bits *= 2;
  // The library's predictor and the JPEG coder take whole bytes.
  if (tiffCompression == COMPRESSION_JPEG || tiffPredictor) bits = 8;
  return bits == 2 ? 4 : bits;
}

// A library handle on the output stream, which stays open when the handle
// is closed.
TIFF* open_handle(FILE* stream, const char* name, const char* mode) {
  // The duplicate shares its file offset with the stream, so the seek to the start moves both.
  // Closing the handle closes only the duplicate; when no handle results, it must be closed here.
  const int fd = dup(fileno(stream));
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  TIFFOpenOptions* options = tiff_open_options(TiffDirection::Writing);
  TIFF* handle = TIFFFdOpenExt(fd, name, mode, options);
  TIFFOpenOptionsFree(options);
  if (handle == nullptr) close(fd);
  return handle;
}

// Pages after the first go after the pages the file has: page -1 after the
// last, page n only after n - 1 pages.  The page number the file gets, 0
// when it cannot.
int32_t placed_page(FILE* stream, const char* name, int32_t page) {
  // Remembered so that only a message raised by this probe is cleared, and an earlier one
  // survives. With three pages in the file, -1 and 4 both give 4, while 3 or 5 gives 0.
  const int32_t pending = pendingState;
  TIFF* existing = open_handle(stream, name, "r");
  int32_t pages = 0;
  if (existing) {
    pages = int32_t(TIFFNumberOfDirectories(existing));
    TIFFClose(existing);
  }
  // The library's view of an unusable file gives way to the writer's own.
  if (pending == PendingNone) clear_pending_message();
  if (!existing) return 0;
  if (page == -1) return pages + 1;
  return pages == page - 1 ? page : 0;
}

uint32_t rows_per_strip(const TiffWriteState& w) {
  if (tiffOneStrip) return uint32_t(w.height);
  const uint32_t colourSamples = w.cmyk ? 4 : w.trueColour ? 3 : 1;
  const uint32_t bitsPerRow = uint32_t(w.width) * colourSamples * w.bitsPerSample;
  // At least one row, however wide the page. RGB 1000 pixels wide takes 24000 bits a row, so 2
  // rows; for JPEG the next line rounds that up to 8, since JPEG strips other than the last must
  // hold whole blocks.
  uint32_t rows = std::max<uint32_t>(1, kStripBits / bitsPerRow);
  rows = (rows + uint32_t(w.rowsPerWrite) - 1) / uint32_t(w.rowsPerWrite) * uint32_t(w.rowsPerWrite);
  return std::min(rows, uint32_t(w.height));
}

void set_resolution(TIFF* tif, int32_t xres, int32_t yres) {
  // Zero writes no resolution at all. A negative value means a ratio without a unit: -2 and -1 are
  // stored as 2 by 1. A zero yres repeats xres.
  if (xres == 0) return;
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, xres < 0 ? RESUNIT_NONE : RESUNIT_INCH);
  // Widened before negating, as the lowest 32-bit value has no positive counterpart.
  const float x = float(xres < 0 ? -int64_t(xres) : xres);
  const float y = yres == 0 ? x : float(yres < 0 ? -int64_t(yres) : yres);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, x);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
}

void set_colour_map(TIFF* tif, const TiffWriteState& w, const uint8_t* palette) {
  // The tag takes one entry for every value of the bit depth, so entries past the palette are
  // filled with black.
  const size_t entries = size_t(1) << w.bitsPerSample;
  std::vector<uint16_t> red(entries, 0), green(entries, 0), blue(entries, 0);
  for (int32_t i = 0; i < w.colours && size_t(i) < entries; ++i) {
    // Multiplying by 257 spreads 8 bits over 16 exactly: 255 becomes 65535.
    red[size_t(i)] = uint16_t(palette[3 * i] * 257);
    green[size_t(i)] = uint16_t(palette[3 * i + 1] * 257);
    blue[size_t(i)] = uint16_t(palette[3 * i + 2] * 257);
  }
  TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

uint16_t photometric_of(const TiffWriteState& w) {
  // Tested first because a CMYK page has trueColour set as well.
  if (w.cmyk) return PHOTOMETRIC_SEPARATED;
  if (w.trueColour) return PHOTOMETRIC_RGB;
  if (!w.greyPalette) return PHOTOMETRIC_PALETTE;
  return fax_coded() ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

int set_tags(TiffWriteState& w, const OpenWriteArgs& a, int32_t page) {
  TIFF* tif = w.handle;
  const uint16_t fillOrder = tiffFillOrderOne ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(w.height));
  // Must come before the predictor, Group 3 and fax mode tags, which the library knows only once
  // their codec is selected.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(tiffCompression));
  if (tiffPredictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(tiffPredictor));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.bitsPerSample);
  if (tiffCompression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                 uint32_t(GROUP3OPT_FILLBITS | (tiffTwoDimensional ? GROUP3OPT_2DENCODING : 0)));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    // The tag counts pages from zero, so page 3 is stored as 2; a total of 0 means unknown.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page < 1 ? 0 : page - 1), uint16_t(0));
  }
  w.rowsPerStrip = rows_per_strip(w);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, w.rowsPerStrip);
  if (tiffCompression == COMPRESSION_CCITTFAX4) TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
  if (tiffCompression == COMPRESSION_CCITTFAX3 || tiffCompression == COMPRESSION_CCITTFAX4)
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NORTC);
  set_resolution(tif, a.xres, a.yres);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, w.samplesPerPixel);
  if (w.alpha) {
    const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), kinds);
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, w.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (w.photometric == PHOTOMETRIC_PALETTE) set_colour_map(tif, w, a.palette);
  char software[64];
  std::snprintf(software, sizeof software, kTiffSoftware, kTiffVersion);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, software);
  // The results of the tag calls are not looked at one by one; a pending message stops the page
  // here, before a coder is started.
  if (pendingState != PendingNone) return 0;
  if (fax_coded()) return tiff_fax_pre_encode(&w.fax, tif);
  if (tiffCompression == COMPRESSION_JPEG) return tiff_jpeg_pre_encode(&w.jpeg, tif);
  return 1;
}

// The pixel format of the page from the colours code and the options.
int choose_pixels(TiffWriteState& w, const OpenWriteArgs& a, int32_t* sendRgb) {
  int32_t colours = a.colours;
  const bool jpeg = tiffCompression == COMPRESSION_JPEG;
  // JPEG has no palette, so a coloured one makes the caller send RGB rows instead, and the
  // negative count steers the code below to true colour. A grey palette stays as one sample a
  // pixel.
  if (jpeg && !tiffCmyk && colours > 0 && a.palette && !palette_is_grey(a.palette, colours)) {
    *sendRgb = 1;
    colours = -24;
  }
  const bool paletted = colours > 0 && a.palette && !tiffCmyk;
  w.colours = paletted ? std::min(colours, 256) : 0;
  if (!paletted) {
    *sendRgb = 1;
    w.trueColour = true;
    w.cmyk = tiffCmyk;
    w.bitsPerSample = 8;
  } else {
    for (int32_t i = 0; i < w.colours; ++i) w.greyMap[i] = a.palette[3 * i + 1];
    w.bitsPerSample = uint16_t(palette_depth(w.colours));
    // If either test fails, the page keeps its indices and gets a colour map.
    w.greyPalette = palette_is_grey(a.palette, w.colours) && greys_fit_depth(a.palette, w.colours, w.bitsPerSample);
  }
  // A fax page holds one bit a pixel and nothing else.
  w.alpha = a.alphaOption != 0 && !fax_coded();
  if (w.alpha && jpeg && w.cmyk)
    return set_error("TIFF JPEG pages can not hold CMYK with an alpha channel.\n");
  // For example, 2 for a palette page with alpha, 4 for RGB with alpha and 4 for plain CMYK.
  w.samplesPerPixel = uint16_t((w.cmyk ? 4 : w.trueColour ? 3 : 1) + (w.alpha ? 1 : 0));
  w.photometric = photometric_of(w);
  w.rowsPerWrite = jpeg ? kJpegRowsPerWrite : 1;
  // A whole byte for each sample even at lower depths, because stored_row packs only after filling
  // the row.
  w.rowBuffer.assign(size_t(w.width) * w.samplesPerPixel, 0);
  return 1;
}

// One row of samples as the page stores them.
const uint8_t* stored_row(TiffWriteState& w, const uint8_t* pixels, const uint8_t* alpha) {
  // The result points into the state's buffer and lasts until the next row.
  uint8_t* out = w.rowBuffer.data();
  const int32_t n = w.width;
  if (w.trueColour) {
    const int32_t in = w.cmyk ? 4 : 3;
    // A copy even so: the library's predictor works on the row in place.
    if (!w.alpha) {
      std::memcpy(out, pixels, size_t(n) * size_t(in));
      return out;
    }
    for (int32_t x = 0; x < n; ++x) {
      std::memcpy(out + int64_t(x) * (in + 1), pixels + int64_t(x) * in, size_t(in));
      // Without an alpha row, pixels are written fully opaque.
      out[int64_t(x) * (in + 1) + in] = alpha ? alpha[x] : 255;
    }
    return out;
  }
  const int32_t bits = w.bitsPerSample, step = w.alpha ? 2 : 1;
  // Keeps the top bits of a level: at four bits 187 becomes 11, and since greys_fit_depth accepted
  // it, 11 * 17 gives 187 back.
  const int32_t drop = 8 - bits;
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t index = pixels[x];
    uint8_t value = index;
    // Fax pages are min-is-white, so black becomes 1. On a colour palette the index itself is
    // stored.
    if (w.greyPalette) value = fax_coded() ? (w.greyMap[index] == 0) : uint8_t(w.greyMap[index] >> drop);
    out[int64_t(x) * step] = value;
    if (w.alpha) out[int64_t(x) * step + 1] = uint8_t((alpha ? alpha[x] : 255) >> drop);
  }
  // Packs in place; with alpha, each pixel counts as two samples.
  if (bits < 8) pack_pixels(out, out, uint32_t(n * step), uint32_t(bits));
  return out;
}

int emit_row(TiffWriteState& w, const uint8_t* row) {
  const int32_t bytes = int32_t(w.rowBuffer.size());
  // The coder state set up by set_tags decides the route; with neither, the library codes the row
  // itself.
  if (w.fax) return tiff_fax_encode(w.fax, w.handle, row, 1, bytes);
  if (w.jpeg) return tiff_jpeg_encode(w.jpeg, w.handle, row, 1, bytes);
  return TIFFWriteScanline(w.handle, const_cast<uint8_t*>(row), uint32_t(w.currentRow), 0) >= 0;
}

}  // namespace

int tiff_set_output_type(int32_t code, int32_t*) {
  // Only codes 7 and 8 set these, so an earlier choice must be cleared.
  tiffPredictor = 0;
  tiffTwoDimensional = false;
  int32_t rest = code;
  // Options are added on top of a base code of 0 to 9 and peeled off largest first, so each
  // constant must exceed the sum of everything tested after it.
  tiffCmyk = rest >= kTiffCodeCmyk;
  if (tiffCmyk) rest -= kTiffCodeCmyk;
  tiffFillOrderOne = rest >= kTiffCodeFillOrderOne;
  if (tiffFillOrderOne) rest -= kTiffCodeFillOrderOne;
  tiffOneStrip = rest >= kTiffCodeOneStrip;
  if (tiffOneStrip) rest -= kTiffCodeOneStrip;
  switch (rest) {
    case 0: tiffCompression = COMPRESSION_NONE; break;
    case 1: tiffCompression = COMPRESSION_LZW; break;
    case 2: tiffCompression = COMPRESSION_PACKBITS; break;
    case 3: tiffCompression = COMPRESSION_CCITTFAX3; break;
    case 4: tiffCompression = COMPRESSION_CCITTFAX4; break;
    case 5: tiffCompression = COMPRESSION_CCITTRLE; break;
    case 6: tiffCompression = COMPRESSION_CCITTRLEW; break;
    case 7:
      tiffCompression = COMPRESSION_LZW;
      tiffPredictor = PREDICTOR_HORIZONTAL;
      break;
    case 8:
      tiffCompression = COMPRESSION_CCITTFAX3;
      tiffTwoDimensional = true;
      break;
    case 9: tiffCompression = COMPRESSION_JPEG; break;
    default: return set_internal_error(6873);
  }
  return 1;
}

int tiff_open_write(const OpenWriteArgs& a) {
  int32_t scratch = 0;
  int32_t* sendRgb = a.sendRgbRows ? a.sendRgbRows : &scratch;
  *sendRgb = 0;
  writer.close();
  // The page stays in this local state until every step has succeeded, so each early return also
  // releases what was opened.
  std::unique_ptr<TiffWriteState> state(new (std::nothrow) TiffWriteState);
  if (!state) return set_io_error(kTiffFormat, IoNoMemoryWriting);
  TiffWriteState& w = *state;
  if (a.width < 1 || a.height < 1) return write_error();
  w.width = a.width;
  w.height = a.height;
  if (!choose_pixels(w, a, sendRgb)) return 0;
  int32_t page = a.page;
  // Pages 0 and 1 start a new file.
  const bool addingPage = page == -1 || page > 1;
  const bool opened = w.stream.open_output(a.name, addingPage ? "r+b" : "w+b");
  if (addingPage) page = opened ? placed_page(w.stream, a.name, page) : 0;
  if (addingPage && page == 0) {
    errno = 0;  // the file's pages are at fault, not the system
    return write_error();
  }
  if (!opened) return write_error();
  w.handle = open_handle(w.stream, a.name, addingPage ? "a" : "w");
  if (!w.handle) return write_error();
  if (!set_tags(w, a, page)) return pendingState != PendingNone ? 0 : write_error();
  const int rows = w.rowsPerWrite;
  writer.adopt(std::move(state));
  return rows;
}

int tiff_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                    int32_t stride) {
  if (!writer.require(kTiffFormat, IoWriteError)) return 0;
  TiffWriteState& w = *writer;
  TiffLibraryUse::direct(TiffDirection::Writing);
  // The row buffer was sized for the page's width. The stride counts pixels, not bytes, and serves
  // the alpha rows too.
  if (width != w.width || stride < width) return set_internal_error(6875);
  const int32_t bytes = w.trueColour ? (w.cmyk ? 4 : 3) : 1;
  // Rows past the page's height are ignored without an error.
  for (int32_t i = 0; i < count && w.currentRow < w.height; ++i) {
    const uint8_t* pixels = rows + int64_t(i) * stride * bytes;
    const uint8_t* rowAlpha = alpha ? alpha + int64_t(i) * stride : nullptr;
    if (!emit_row(w, stored_row(w, pixels, rowAlpha))) return pendingState != PendingNone ? 0 : write_error();
    ++w.currentRow;
  }
  return 1;
}

int tiff_close_write() {
  // Taken out of the module first, so no page remains open whatever fails below. With none open,
  // closing succeeds.
  std::unique_ptr<TiffWriteState> state = writer.take();
  if (!state) return 1;
  TiffWriteState& w = *state;
  int ok = 1;
  if (w.fax) ok = tiff_fax_post_encode(w.fax, w.handle);
  if (w.jpeg) ok = tiff_jpeg_post_encode(w.jpeg, w.handle) && ok;
  // The call stands before `&& ok` so that it runs even after a coder has failed.
  ok = TIFFFlush(w.handle) && ok;
  TIFFClose(w.handle);  // before the message, which the library may set
  // Keeps the destructor from closing the handle again.
  w.handle = nullptr;
  if (!ok && pendingState == PendingNone) write_error();
  return w.stream.close_output(kTiffFormat, ok) && ok;
}
