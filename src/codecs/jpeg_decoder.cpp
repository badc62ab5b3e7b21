// The JPEG band decoder.  It never holds the whole image's coefficients:
// every scan of the file reads its own position of the input, and all scans
// are decoded in lockstep one MCU row at a time, so that a progressive file
// is decoded in one pass with memory for one MCU row (two in the
// AC-prediction mode, which also needs the row below).
#include <algorithm>
#include <cstring>
#include <new>

#include "jpeg.h"
#include "pending.h"

namespace {

constexpr int kJpegFormat = 2;

int32_t ceil_div(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

// Blocks of one block row of a component in the coefficient rows.
int32_t row_blocks(const JpegDecoder* d, const JpegFrameComponent& comp) {
  return d->mcusAcross * comp.h;
}

void decide_colour_space(JpegDecoder* d) {
  const JpegFrameComponent* c = d->components;
  if (d->componentCount == 1) {
    d->colourSpace = JpegGrey;
  } else if (d->componentCount == 3) {
    bool rgbIds = c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B';
    if (d->adobeTransform == 0 || (d->adobeTransform < 0 && rgbIds))
      d->colourSpace = JpegRgb;
    else if (d->adobeTransform < 0 && c[0].id == 72)
      d->colourSpace = JpegRgbInverted;
    else
      d->colourSpace = JpegYCbCr;
  } else if (d->componentCount == 4) {
    d->colourSpace = d->adobeTransform == 0   ? JpegCmykInverted
                     : d->adobeTransform < 0 ? JpegCmyk
                                              : JpegYcck;
  } else {
    d->colourSpace = JpegYCbCr;
  }
}

// ---- Coefficient rows ----------------------------------------------------------------

// Decodes one scan's blocks of MCU row `m`, `mcus` MCUs wide, into `rows`
// (one coefficient row per component).
void decode_scan_row(JpegDecoder* d, JpegScan* scan, int32_t m, int32_t mcus, int32_t width,
                     std::vector<int16_t>* rows[4]) {
  HuffmanDecoder* hd = &scan->decoder;
  if (scan->componentCount > 1) {
    for (int32_t x = 0; x < mcus; ++x) {
      for (int i = 0; i < scan->componentCount; ++i) {
        int c = scan->componentIndexes[i];
        const JpegFrameComponent& comp = d->components[c];
        int16_t* base = rows[c]->data();
        int32_t stride = row_blocks(d, comp);
        for (int v = 0; v < comp.v; ++v)
          for (int h = 0; h < comp.h; ++h)
            huffman_decode_block(base + (int64_t(v) * stride + x * comp.h + h) * 64, i, hd,
                                 scan->ss, scan->se, scan->ah, scan->al);
      }
    }
    return;
  }
  // One component: its blocks in raster order, only those covering it.
  int c = scan->componentIndexes[0];
  const JpegFrameComponent& comp = d->components[c];
  int32_t stride = row_blocks(d, comp);
  int32_t wide = std::min(comp.blocksWide, ceil_div(ceil_div(int64_t(width) * comp.h, d->maxH), 8));
  int16_t* base = rows[c]->data();
  for (int v = 0; v < comp.v; ++v) {
    if (int64_t(m) * comp.v + v >= comp.blocksHigh) break;
    for (int32_t bx = 0; bx < wide; ++bx)
      huffman_decode_block(base + (int64_t(v) * stride + bx) * 64, 0, hd, scan->ss, scan->se,
                           scan->ah, scan->al);
  }
}

void decode_mcu_row(JpegDecoder* d, int32_t mcus, int32_t width, bool intoLookahead) {
  std::vector<int16_t>* rows[4] = {};
  for (int c = 0; c < d->componentCount; ++c) {
    JpegFrameComponent& comp = d->components[c];
    rows[c] = intoLookahead ? &comp.lookahead : &comp.current;
    // Bands no scan codes stay zero.  Only the blocks of these MCUs: a tile
    // is a small part of the row.
    const int64_t stride = row_blocks(d, comp), used = int64_t(mcus) * comp.h;
    for (int v = 0; v < comp.v; ++v) {
      auto first = rows[c]->begin() + v * stride * 64;
      std::fill(first, first + used * 64, int16_t(0));
    }
  }
  for (auto& scan : d->scans) decode_scan_row(d, scan.get(), d->mcuRowsDecoded, mcus, width, rows);
  ++d->mcuRowsDecoded;
}

void dequantize_row(JpegFrameComponent& comp, std::vector<int16_t>& row) {
  for (size_t b = 0; b < row.size(); b += 64) dequantize_block(comp.quant->data(), &row[b]);
}

// ---- AC prediction ------------------------------------------------------------------------

// Predicts the five lowest AC coefficients of every block of the current
// row from the DC values around it (rows above and below, the image edges
// replicating the block itself); a prediction replaces a coefficient only
// where it lies within half a quantisation step.
void predict_ac(JpegDecoder* d, JpegFrameComponent& comp, bool lastRow) {
  int32_t stride = row_blocks(d, comp);
  const int16_t* q = comp.quant->data();
  std::vector<int16_t> above = comp.dcRow;
  std::vector<int16_t> centre(static_cast<size_t>(stride)), below(static_cast<size_t>(stride));
  for (int v = 0; v < comp.v; ++v) {
    int16_t* blocks = comp.current.data() + int64_t(v) * stride * 64;
    for (int32_t bx = 0; bx < stride; ++bx) centre[size_t(bx)] = blocks[bx * 64];
    const int16_t* next = v + 1 < comp.v ? blocks + int64_t(stride) * 64
                          : lastRow      ? nullptr
                                         : comp.lookahead.data();
    for (int32_t bx = 0; bx < stride; ++bx)
      below[size_t(bx)] = next ? next[bx * 64] : centre[size_t(bx)];
    for (int32_t bx = 0; bx < stride; ++bx) {
      int32_t l = bx > 0 ? bx - 1 : bx, r = bx + 1 < stride ? bx + 1 : bx;
      int32_t dc2 = above[size_t(bx)], dc8 = below[size_t(bx)];
      int32_t dc4 = centre[size_t(l)], dc6 = centre[size_t(r)], dc5 = centre[size_t(bx)];
      int32_t dc1 = above[size_t(l)], dc3 = above[size_t(r)];
      int32_t dc7 = below[size_t(l)], dc9 = below[size_t(r)];
      int32_t predictions[5][2] = {
          {1, (9329 * (dc4 - dc6) + 0x8000) >> 16},
          {8, (9329 * (dc2 - dc8) + 0x8000) >> 16},
          {16, (2284 * (dc2 + dc8 - 2 * dc5) + 0x8000) >> 16},
          {2, (2284 * (dc4 + dc6 - 2 * dc5) + 0x8000) >> 16},
          {9, (1328 * ((dc1 - dc3) - (dc7 - dc9)) + 0x8000) >> 16}};
      int16_t* block = blocks + int64_t(bx) * 64;
      for (auto& p : predictions) {
        int32_t c = block[p[0]];
        int32_t distance = c > p[1] ? c - p[1] : p[1] - c;
        if (2 * distance <= q[p[0]]) block[p[0]] = int16_t(p[1]);
      }
    }
    above = centre;
  }
  comp.dcRow = above;  // the last block row is the one above the next MCU row
}

// ---- Samples and pixels ------------------------------------------------------------------------

const int16_t kUnitQuantisers[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Inverse-transforms the blocks of the current row that cover pixels.
void transform_row(JpegDecoder* d, int32_t width, bool dequantised) {
  int32_t top = (d->mcuRowsDecoded - 1) * d->mcuHeight;
  for (int c = 0; c < d->componentCount; ++c) {
    JpegFrameComponent& comp = d->components[c];
    const int16_t* q = dequantised ? kUnitQuantisers : comp.quant->data();
    int32_t stride = row_blocks(d, comp);
    int32_t wide = std::min(stride, ceil_div(width, 8 * comp.horizontalReplication));
    for (int v = 0; v < comp.v; ++v) {
      if (top + v * 8 * comp.verticalReplication >= d->imageHeight && d->planeWidth == d->imageWidth)
        break;
      const int16_t* blocks = comp.current.data() + int64_t(v) * stride * 64;
      uint8_t* out = comp.plane.data() + int64_t(v) * 8 * comp.planeStride;
      for (int32_t bx = 0; bx < wide; ++bx)
        jpeg_idct_to_bytes(blocks + int64_t(bx) * 64, q, out + bx * 8, comp.planeStride);
    }
  }
}

// The samplings that one pass converts: full-resolution luma, chroma at
// full or half width.  False leaves the row to the general path.
bool ycc_row(const JpegDecoder* d, const uint8_t* yRow, const uint8_t* cbRow,
             const uint8_t* crRow, uint8_t* out, int32_t width) {
  int yRep = d->components[0].horizontalReplication;
  int cbRep = d->components[1].horizontalReplication;
  int crRep = d->components[2].horizontalReplication;
  if (yRep != 1 || cbRep != crRep || cbRep > 2) return false;
  jpeg_ycc_row_to_rgb(&d->colourTables, yRow, cbRow, crRow, out, width, cbRep);
  return true;
}

bool converts(const JpegDecoder* d) {
  return d->outputConversion != 0 && d->outputConversion != d->colourSpace;
}

void output_row(JpegDecoder* d, uint8_t* out, int32_t width, int32_t planeRow) {
  int n = d->componentCount;
  const uint8_t* rows[4];
  for (int c = 0; c < n; ++c) {
    const JpegFrameComponent& comp = d->components[c];
    rows[c] = comp.plane.data() + int64_t(planeRow / comp.verticalReplication) * comp.planeStride;
  }
  if (n == 1) {
    std::memcpy(out, rows[0], size_t(width));
    return;
  }
  if (n == 3 && d->colourSpace == JpegYCbCr && converts(d) &&
      ycc_row(d, rows[0], rows[1], rows[2], out, width))
    return;
  for (int c = 0; c < n; ++c) {
    int rep = d->components[c].horizontalReplication;
    const uint8_t* row = rows[c];
    uint8_t* o = out + c;
    if (rep == 1)
      for (int32_t x = 0; x < width; ++x, o += n) *o = row[x];
    else
      for (int32_t x = 0; x < width; ++x, o += n) *o = row[x / rep];
  }
  if (!converts(d)) return;
  switch (d->colourSpace) {
    case JpegRgbInverted:
    case JpegCmykInverted:
      for (int32_t i = 0; i < width * n; ++i) out[i] = uint8_t(255 - out[i]);
      break;
    case JpegYcck:
      jpeg_ycc_to_rgb(&d->colourTables, out, width, 4);
      for (int32_t x = 0; x < width; ++x) out[x * 4 + 3] = uint8_t(255 - out[x * 4 + 3]);
      break;
    case JpegYCbCr:
      jpeg_ycc_to_rgb(&d->colourTables, out, width, n);
      break;
    default:
      break;
  }
}

// Brings the next MCU row into the planes.
void next_mcu_row(JpegDecoder* d, int32_t width) {
  int32_t mcus = ceil_div(width, d->mcuWidth);
  if (!d->mode) {
    decode_mcu_row(d, mcus, width, false);
    transform_row(d, width, false);
    return;
  }
  if (!d->lookaheadValid) {
    decode_mcu_row(d, mcus, width, true);
    for (int c = 0; c < d->componentCount; ++c) {
      JpegFrameComponent& comp = d->components[c];
      dequantize_row(comp, comp.lookahead);
      for (int32_t bx = 0; bx < row_blocks(d, comp); ++bx)
        comp.dcRow[size_t(bx)] = comp.lookahead[size_t(bx) * 64];
    }
    d->lookaheadValid = 1;
  }
  for (int c = 0; c < d->componentCount; ++c)
    d->components[c].current.swap(d->components[c].lookahead);
  int32_t currentRow = d->mcuRowsDecoded;  // the row now in `current`, counting from 1
  bool lastRow = currentRow >= d->mcuRows;
  if (!lastRow) {
    decode_mcu_row(d, mcus, width, true);
    for (int c = 0; c < d->componentCount; ++c)
      dequantize_row(d->components[c], d->components[c].lookahead);
  }
  for (int c = 0; c < d->componentCount; ++c) predict_ac(d, d->components[c], lastRow);
  // transform_row places the row by mcuRowsDecoded; the current row is one behind.
  int32_t saved = d->mcuRowsDecoded;
  d->mcuRowsDecoded = currentRow;
  transform_row(d, width, true);
  d->mcuRowsDecoded = saved;
}

// A tile: fresh MCUs of the tile's width for each MCU height of its rows,
// the rows of the last MCU that the tile leaves unused thrown away, and no
// look-ahead, since the MCUs that follow in the stream belong to the next
// tile, not to the rows below.  Each MCU is decoded as the frame's top row,
// so that all its block rows are coded.
int decode_tile(JpegDecoder* d, uint8_t* band, int32_t width, int32_t rows, int32_t stride,
                int bytesPerPixel) {
  d->planeWidth = width;
  for (int32_t top = 0; top < rows; top += d->mcuHeight) {
    d->mcuRowsDecoded = 0;
    decode_mcu_row(d, ceil_div(width, d->mcuWidth), width, false);
    transform_row(d, width, false);
    const int32_t count = std::min(d->mcuHeight, rows - top);
    for (int32_t r = 0; r < count; ++r)
      output_row(d, band + int64_t(top + r) * stride * bytesPerPixel, width, r);
  }
  d->planeRowNext = d->planeRowsValid = 0;
  return 1;
}

}  // namespace

JpegDecoder* new_jpeg_decoder() {
  auto* d = new (std::nothrow) JpegDecoder{};
  if (!d) return nullptr;
  d->adobeTransform = -1;
  for (int i = 0; i < 4; ++i) {
    d->dcConditioning[i] = 16;
    d->acConditioning[i] = 5;
  }
  return d;
}

void free_jpeg_decoder(JpegDecoder* d) {
  if (!d) return;
  if (d->file && d->ownsFile) fclose(d->file);
  delete d;
}

int jpeg_prepare_decoder(JpegDecoder* d) {
  if (!d->frameSeen || d->scans.empty() || d->imageHeight <= 0 || d->imageWidth <= 0)
    return set_io_error(kJpegFormat, IoReadError);
  d->maxH = d->maxV = 1;
  for (int c = 0; c < d->componentCount; ++c) {
    d->maxH = std::max(d->maxH, d->components[c].h);
    d->maxV = std::max(d->maxV, d->components[c].v);
  }
  d->mcuWidth = 8 * d->maxH;
  d->mcuHeight = 8 * d->maxV;
  d->mcusAcross = ceil_div(d->imageWidth, d->mcuWidth);
  d->mcuRows = ceil_div(d->imageHeight, d->mcuHeight);
  for (int c = 0; c < d->componentCount; ++c) {
    JpegFrameComponent& comp = d->components[c];
    if (d->maxH % comp.h || d->maxV % comp.v) return set_io_error(kJpegFormat, IoReadError);
    if (!comp.quant) return set_io_error(kJpegFormat, IoReadError);  // in no scan
    comp.horizontalReplication = d->maxH / comp.h;
    comp.verticalReplication = d->maxV / comp.v;
    comp.blocksWide = ceil_div(ceil_div(int64_t(d->imageWidth) * comp.h, d->maxH), 8);
    comp.blocksHigh = ceil_div(ceil_div(int64_t(d->imageHeight) * comp.v, d->maxV), 8);
    size_t blocks = size_t(row_blocks(d, comp)) * size_t(comp.v);
    comp.current.assign(blocks * 64, 0);
    if (d->mode) {
      comp.lookahead.assign(blocks * 64, 0);
      comp.dcRow.assign(size_t(row_blocks(d, comp)), 0);
    }
    comp.planeStride = row_blocks(d, comp) * 8;
    comp.plane.assign(size_t(comp.planeStride) * size_t(comp.v) * 8, 0);
  }
  decide_colour_space(d);
  jpeg_build_colour_tables(&d->colourTables);
  d->planeWidth = d->imageWidth;
  return 1;
}

int jpeg_decode_rows(JpegDecoder* d, uint8_t* band, int32_t width, int32_t rows,
                     int32_t stride) {
  if (width > d->imageWidth) width = d->imageWidth;
  if (width < 1) return 1;
  int bytesPerPixel = d->componentCount == 1 ? 1 : d->componentCount;
  if (d->tiles || width < d->imageWidth) return decode_tile(d, band, width, rows, stride, bytesPerPixel);
  if (d->planeWidth != d->imageWidth) {
    d->planeWidth = d->imageWidth;
    d->planeRowNext = d->planeRowsValid = 0;
  }
  for (int32_t r = 0; r < rows; ++r) {
    if (d->rowsDelivered >= d->imageHeight) break;
    if (d->planeRowNext >= d->planeRowsValid) {
      if (d->mcuRowsDecoded >= d->mcuRows && !d->mode) break;
      next_mcu_row(d, width);
      d->planeRowNext = 0;
      d->planeRowsValid = std::min(d->mcuHeight, d->imageHeight - d->rowsDelivered);
    }
    output_row(d, band + int64_t(r) * stride * bytesPerPixel, width, d->planeRowNext);
    ++d->planeRowNext;
    ++d->rowsDelivered;
  }
  return 1;
}
