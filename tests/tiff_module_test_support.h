// Shared by the TIFF module tests: pages built with libtiff for the layouts
// no outside tool writes, raw strips and tags of written files, and the
// TIFF reader's whole output with its CMYK or alpha bytes.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/common/tiff.h"
#include "raster_test_support.h"

namespace tiff_test {

using module_test::Bytes;

// Source images (commands for RasterTest::make): colour of few colours,
// smooth colour for the lossy cases, grey and bilevel ramps.
inline constexpr const char* kColour = "ppmpat -gingham3 -randomseed=4 67 45";
// Three grey ramps, left to right, top to bottom and diagonal, become the red, green and blue
// planes. The commands leave r.pgm, g.pgm and b.pgm in $D, so files of those names there are
// overwritten.
inline constexpr const char* kSmoothColour =
    "pgmramp -lr 67 45 > $D/r.pgm; pgmramp -tb 67 45 > $D/g.pgm; pgmramp -diag 67 45 > $D/b.pgm; "
    "rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm";
inline constexpr const char* kGrey = "pgmramp -diag 131 77";
inline constexpr const char* kBilevel = "pgmramp -diag 131 77 | pgmtopbm -fs";

// The defaults describe an uncompressed 8-bit page of one sample, so a test sets the size, the
// strips and whatever differs. Optional tags stay unwritten while their field is zero, empty or
// negative.
struct PageSpec {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  std::vector<uint16_t> extraSamples;  // kinds
  uint16_t subsampleH = 0, subsampleV = 0;
  std::vector<float> referenceBlackWhite;
  std::vector<uint16_t> colourMap;  // red, then green, then blue
  int32_t minSample = -1, maxSample = -1;
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint16_t fillOrder = 0;
  std::vector<Bytes> strips;  // each written as it stands with the page's codec
};

// Returns false when the file can't be created or libtiff refuses a strip. The tags are set before
// the first strip because libtiff derives the strip size and the codec's setup from them.
inline bool write_page(const std::string& path, const PageSpec& p) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : p.height);
  if (p.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
  if (!p.extraSamples.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
  if (p.subsampleH) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, p.subsampleH, p.subsampleV);
  if (!p.referenceBlackWhite.empty()) TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, p.referenceBlackWhite.data());
  if (!p.colourMap.empty()) {
    // The map holds the three colours one after another, so a 2-bit page has 12 entries: n is 4,
    // green starts at 4 and blue at 8.
    const size_t n = p.colourMap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + n, p.colourMap.data() + 2 * n);
  }
  if (p.minSample >= 0) TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, uint16_t(p.minSample));
  if (p.maxSample >= 0) TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t(p.maxSample));
  bool ok = true;
  for (size_t s = 0; s < p.strips.size(); ++s) {
    // libtiff takes a writable buffer and may reorder bytes or bits in place, so it gets a copy
    // and the caller's spec can be written again.
    Bytes data = p.strips[s];
    ok = ok && TIFFWriteEncodedStrip(tif, uint32_t(s), data.data(), tmsize_t(data.size())) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// The value of a numeric tag of the first directory, -1 when absent.
inline int64_t tag_value(const std::string& path, uint32_t tag) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // -2 tells a file that can't be opened from a tag that is absent.
  if (!tif) return -2;
  int64_t value = -1;
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (field) {
    // TIFFGetField stores through an untyped pointer, so the variable must have the tag's own
    // width. Tags of other types give -1.
    switch (TIFFFieldDataType(field)) {
      case TIFF_SHORT: {
        uint16_t v = 0;
        if (TIFFGetField(tif, tag, &v)) value = v;
        break;
      }
      case TIFF_LONG: {
        uint32_t v = 0;
        if (TIFFGetField(tif, tag, &v)) value = v;
        break;
      }
      default: break;
    }
  }
  TIFFClose(tif);
  return value;
}

// Everything the reader delivers, bands of `band` rows.
struct TiffRead {
  int ok = 0;
  int32_t width = 0, height = 0, colours = 0, alpha = 0, cmyk = 0, rowsPerRead = 0;
  int32_t xres = 0, yres = 0, gamma = 0;
  uint8_t palette[768] = {};
  Bytes pixels, alphaBytes;
  std::string message;
  int32_t state = 0;
};

// Opens one page, reads it band by band and closes the reader on both paths. A failed open returns
// ok 0 with the pending text and state; failed rows keep the bands read before them.
inline TiffRead read_tiff(const std::string& path, int32_t page = 1, int32_t alphaOption = 0, int32_t band = 5) {
  // A message left by an earlier read would otherwise make this one look failed.
  clear_pending_message();
  TiffRead r;
  OpenReadArgs a;
  a.name = path.c_str();
  a.sel1 = page;
  a.alphaOption = alphaOption;
  a.width = &r.width;
  a.height = &r.height;
  a.colours = &r.colours;
  a.palette = r.palette;
  a.xres = &r.xres;
  a.yres = &r.yres;
  a.gamma = &r.gamma;
  a.alpha = &r.alpha;
  a.cmyk = &r.cmyk;
  r.rowsPerRead = tiff_open_read(a);
  if (r.rowsPerRead <= 0 || pendingState != 0) {
    r.message = pendingText;
    r.state = pendingState;
    tiff_close_read(1);
    clear_pending_message();
    return r;
  }
  // CMYK has four bytes a pixel, a page with a palette one index, RGB three.
  const size_t bytes = r.cmyk ? 4 : r.colours > 0 ? 1 : 3;
  const size_t width = size_t(r.width);
  // The alpha buffer starts at zero, so the alpha bytes stay zero when the reader writes none.
  Bytes rows(width * bytes * size_t(band)), alpha(width * size_t(band), 0);
  r.ok = 1;
  for (int32_t y = 0; y < r.height; y += band) {
    // The last band may be shorter: 77 rows in bands of 5 are 15 full bands and one of 2, and just
    // those 2 rows are appended.
    const int32_t count = std::min(band, r.height - y);
    if (!tiff_read_rows(rows.data(), alpha.data(), r.width, count, r.width) || pendingState != 0) {
      r.ok = 0;
      r.message = pendingText;
      break;
    }
    r.pixels.insert(r.pixels.end(), rows.begin(), rows.begin() + long(width * bytes * size_t(count)));
    r.alphaBytes.insert(r.alphaBytes.end(), alpha.begin(), alpha.begin() + long(width * size_t(count)));
  }
  tiff_close_read(1);
  clear_pending_message();
  return r;
}

// Palette indices looked up; RGB as it stands.
inline Bytes rgb_of(const TiffRead& r) {
  if (r.colours <= 0) return r.pixels;
  Bytes out;
  for (uint8_t index : r.pixels) out.insert(out.end(), r.palette + 3 * index, r.palette + 3 * index + 3);
  return out;
}

}  // namespace tiff_test
