// The JPEG coder as the codec of TIFF compressions 6 and 7.
#include "codecs/tiff_jpeg_adapter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/tiff_codec_io.h"
#include "jpeg.h"

namespace {

// Carries image rows between libtiff's strips or tiles and the JPEG coder. To decode,
// tiff_jpeg_pre_decode makes the state on its first call and points the decoder at one strile's
// raw bytes on each call; tiff_jpeg_decode then takes rows in order, from the stream decoder for
// scheme 7 or from planes of one MCU row for scheme 6. To encode, rows gather in a band of eight,
// each band is coded into a memory sink, and the finished sink becomes one strip. The
// TiffJpegState lives between calls until tiff_jpeg_cleanup, which is due even after a failed
// start.
constexpr int kBlockSide = 8;
constexpr int kBlockValues = 64;
constexpr int kMaxComponents = 4;
// TIFF tags of the older JPEG form.
constexpr uint32_t kTagJpegProc = 512;
constexpr uint32_t kTagJpegRestartInterval = 515;
constexpr uint32_t kTagJpegQTables = 519;
constexpr uint32_t kTagJpegDcTables = 520;
constexpr uint32_t kTagJpegAcTables = 521;
constexpr int kBaselineProcess = 1;

// Scheme 6: the tables the directory names, per sample.
struct OldJpegTables {
  // Indexed by the image's sample number, not by the component within a strile, and held in
  // natural order rather than the file's zig-zag order.
  int16_t quantisers[kMaxComponents][kBlockValues];
  HuffmanDecodeTable dc[kMaxComponents];
  HuffmanDecodeTable ac[kMaxComponents];
  int32_t restartInterval = 0;  // MCUs
};

// Scheme 6: one MCU row of samples per component.
struct OldJpegRows {
  HuffmanDecoder huffman;
  JpegByteSource input;
  int32_t components = 0;
  int32_t sampleH = 1, sampleV = 1;  // luma blocks of an MCU
  int32_t mcusAcross = 0;
  std::vector<uint8_t> planes[kMaxComponents];
  int32_t planeStride[kMaxComponents] = {};
  int32_t rowsReady = 0;  // rows of the MCU row not yet delivered
  // Index of the next row to deliver. rowsReady stays at the full height of the MCU row while this
  // climbs; when they meet, the next MCU row is decoded.
  int32_t rowNext = 0;
};

}  // namespace

// The coders keep addresses of members such as source.stream, old.input and sink.stream, so a
// state must stay where it was allocated. It owns decoder and encoder as plain pointers: deleting
// it without tiff_jpeg_cleanup would leak them.
struct TiffJpegState {
  uint32_t compression = 0;
  TiffRawSource source;
  int32_t width = 0;       // pixels of a delivered row
  int32_t components = 0;  // samples of a delivered pixel
  // Scheme 7 decoding.
  std::vector<uint8_t> tables;  // the directory's JPEGTables
  JpegDecoder* decoder = nullptr;
  std::vector<uint8_t> frameRow;  // one row at the frame's width
  int32_t frameWidth = 0;
  // Scheme 6 decoding.
  std::unique_ptr<OldJpegTables> oldTables;
  OldJpegRows old;
  int32_t plane = 0;
  // Encoding.
  TiffStripSink sink;
  JpegEncoder* encoder = nullptr;
  int16_t quantisers[kBlockValues];
  int32_t height = 0;
  int32_t rowsPerStrip = 0;
  int32_t rowsLeft = 0;     // image rows not yet coded
  int32_t stripRows = 0;    // rows of the current strip
  int32_t stripRowsIn = 0;  // of which given so far
  uint32_t strip = 0;
  bool tablesInStrips = false;  // one strip: a complete stream
  std::vector<uint8_t> band;    // the rows of one MCU row
  int32_t bandRows = 0;
};

namespace {

// Fit only for tags that libtiff returns through a single uint16_t; a wider type would be written
// past `value`. A tag with neither value nor default gives 0.
uint32_t field_u16(TIFF* tif, uint32_t tag) {
  uint16_t value = 0;
  TIFFGetFieldDefaulted(tif, tag, &value);
  return value;
}

bool depth_is_eight(TIFF* tif, const char* module) {
  if (field_u16(tif, TIFFTAG_BITSPERSAMPLE) == 8) return true;
  TIFFErrorExtR(tif, module, "Only 8 bit samples for JPEG supported");
  return false;
}

TiffJpegState* new_state(TIFF* tif, const char* module) {
  auto* state = new (std::nothrow) TiffJpegState;
  if (!state) TIFFErrorExtR(tif, module, "No space for JPEG state block");
  return state;
}

// Vertical and horizontal luma blocks of an MCU: the YCbCr subsampling of
// interleaved YCbCr, else one.
void sampling_of(TIFF* tif, int32_t* h, int32_t* v) {
  *h = *v = 1;
  if (field_u16(tif, TIFFTAG_PHOTOMETRIC) != PHOTOMETRIC_YCBCR ||
      field_u16(tif, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG)
    return;
  uint16_t sh = 2, sv = 2;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sh, &sv);
  if ((sh == 1 || sh == 2 || sh == 4) && (sv == 1 || sv == 2 || sv == 4)) {
    *h = sh;
    *v = sv;
  }
}

// ---- Scheme 7 ----------------------------------------------------------------

void copy_tables(TiffJpegState* s, TIFF* tif) {
  uint32_t count = 0;
  void* bytes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &bytes) && bytes && count > 0) {
    const auto* first = static_cast<const uint8_t*>(bytes);
    s->tables.assign(first, first + count);
  }
}

int start_stream(TiffJpegState* s, TIFF* tif, uint32_t strile) {
  free_jpeg_decoder(s->decoder);
  s->decoder = new_jpeg_decoder();
  if (!s->decoder) {
    TIFFErrorExtR(tif, "JPEGPreDecode", "No space for JPEG state block");
    return 0;
  }
  JpegFrameInfo info{};
  info.fileName = TIFFFileName(tif);
  // The shared tables must reach the new decoder before the strile's own markers: an abbreviated
  // stream refers to tables it does not contain.
  if (!s->tables.empty()) {
    ByteStream tables;
    tables.next = s->tables.data();
    tables.left = static_cast<int32_t>(s->tables.size());
    if (!jpeg_read_markers_from(&tables, s->decoder, &info)) return 0;
  }
  tiff_raw_source_start(&s->source, tif, strile);
  if (!jpeg_read_markers_from(&s->source.stream, s->decoder, &info)) return 0;
  // A frame is as wide as its strip or tile (an encoder may round it up to
  // whole MCUs); a wider one would only size the decoder's rows.
  if (s->decoder->imageWidth > (s->width + 31) / 32 * 32) {
    TIFFErrorExtR(tif, "JPEGPreDecode", "JPEG frame of %d pixels in rows of %d", s->decoder->imageWidth, s->width);
    return 0;
  }
  if (!jpeg_prepare_decoder(s->decoder)) return 0;
  // frameRow is sized with the image's sample count, so a stream with more components would not
  // fit in it.
  if (s->decoder->componentCount != s->components) {
    TIFFErrorExtR(tif, "JPEGPreDecode", "JPEG stream has %d components where the image has %d",
                  s->decoder->componentCount, s->components);
    return 0;
  }
  s->frameWidth = s->decoder->imageWidth;
  s->frameRow.assign(static_cast<size_t>(s->frameWidth) * static_cast<size_t>(s->components), 0);
  return 1;
}

int decode_stream_rows(TiffJpegState* s, uint8_t* rows, int32_t count, int32_t rowBytes) {
  // A frame of 104 pixels in rows of 100 with 3 samples keeps 300 of its 312 bytes; a narrower
  // frame leaves the right of the row at zero.
  const size_t kept = static_cast<size_t>(std::min(s->width, s->frameWidth)) * static_cast<size_t>(s->components);
  for (int32_t r = 0; r < count; ++r) {
    uint8_t* row = rows + static_cast<int64_t>(r) * rowBytes;
    std::memset(row, 0, static_cast<size_t>(s->width) * static_cast<size_t>(s->components));
    // frameRow serves every row; a row the decoder leaves unwritten would otherwise repeat the one
    // before.
    std::fill(s->frameRow.begin(), s->frameRow.end(), uint8_t(0));
    jpeg_decode_rows(s->decoder, s->frameRow.data(), s->frameWidth, 1, s->frameWidth);
    std::memcpy(row, s->frameRow.data(), kept);
  }
  return 1;
}

// ---- Scheme 6 ----------------------------------------------------------------

bool read_exact(int fd, uint64_t offset, uint8_t* into, size_t count) {
  while (count > 0) {
    // pread leaves the descriptor's file position alone, which libtiff also uses for its own
    // reads.
    ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

// The file offsets a table tag holds, one per sample.
bool table_offsets(TIFF* tif, uint32_t tag, int32_t samples, uint64_t* offsets) {
  uint32_t count = 0;
  void* values = nullptr;
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  // The loop below reads `samples` entries, so a shorter array is refused before it is touched.
  if (!field || !TIFFGetField(tif, tag, &count, &values) || !values || count < uint32_t(samples))
    return false;
  const TIFFDataType type = TIFFFieldDataType(field);
  for (int32_t i = 0; i < samples; ++i) {
    if (type == TIFF_LONG8 || type == TIFF_IFD8)
      offsets[i] = static_cast<const uint64_t*>(values)[i];
    else if (type == TIFF_LONG || type == TIFF_IFD)
      offsets[i] = static_cast<const uint32_t*>(values)[i];
    else
      return false;
  }
  return true;
}

// A Huffman table as the older form stores it: 16 code counts, then the
// values.
bool read_huffman_table(int fd, uint64_t offset, HuffmanDecodeTable* table) {
  uint8_t counts[16];
  uint8_t values[256];
  if (!read_exact(fd, offset, counts, sizeof counts)) return false;
  int total = 0;
  for (uint8_t c : counts) total += c;
  // Sixteen counts of up to 255 can add up to 4080, so the sum is checked before that many bytes
  // are read into the 256 of `values`. The values directly follow the 16 counts.
  if (total < 1 || total > 256 || !read_exact(fd, offset + 16, values, size_t(total))) return false;
  return huffman_build_decode_table(table, counts, values, total) != 0;
}

// The quantisers are stored in zig-zag order, as a DQT segment holds them.
bool read_quantisers(int fd, uint64_t offset, int16_t* natural) {
  uint8_t zigzag[kBlockValues];
  if (!read_exact(fd, offset, zigzag, sizeof zigzag)) return false;
  // Moves entry k to its place in the block, and turns a step of 0 into 1, since a zero step would
  // wipe out its coefficient.
  for (int k = 0; k < kBlockValues; ++k) natural[jpegZigzag[k]] = zigzag[k] ? zigzag[k] : 1;
  return true;
}

int load_old_tables(TiffJpegState* s, TIFF* tif, int32_t samples) {
  const char* module = "JPEGOldPreDecode";
  uint16_t process = 0;
  if (!TIFFGetField(tif, kTagJpegProc, &process) || process != kBaselineProcess) {
    TIFFErrorExtR(tif, module, "Only JPEG Baseline sequential process supported");
    return 0;
  }
  s->oldTables.reset(new (std::nothrow) OldJpegTables);
  if (!s->oldTables) {
    TIFFErrorExtR(tif, module, "No space for JPEG quantization tables");
    return 0;
  }
  uint64_t q[kMaxComponents], dc[kMaxComponents], ac[kMaxComponents];
  // All three lists are looked up before any table is read; each must have an entry for each
  // sample.
  if (!table_offsets(tif, kTagJpegQTables, samples, q) || !table_offsets(tif, kTagJpegDcTables, samples, dc) ||
      !table_offsets(tif, kTagJpegAcTables, samples, ac)) {
    TIFFErrorExtR(tif, module, "JPEG tables are missing");
    return 0;
  }
  const int fd = TIFFFileno(tif);
  OldJpegTables& t = *s->oldTables;
  for (int32_t i = 0; i < samples; ++i) {
    if (!read_quantisers(fd, q[i], t.quantisers[i]) || !read_huffman_table(fd, dc[i], &t.dc[i]) ||
        !read_huffman_table(fd, ac[i], &t.ac[i])) {
      TIFFErrorExtR(tif, module, "Bad JPEG tables");
      return 0;
    }
  }
  uint16_t interval = 0;
  if (TIFFGetField(tif, kTagJpegRestartInterval, &interval)) t.restartInterval = interval;
  return 1;
}

void start_old_rows(TiffJpegState* s, TIFF* tif, uint32_t strile) {
  OldJpegRows& o = s->old;
  OldJpegTables& t = *s->oldTables;
  tiff_raw_source_start(&s->source, tif, strile);
  o.input = JpegByteSource{};
  o.input.source = &s->source.stream;
  // The decoder is given the interval in blocks, while the tag counts MCUs. With 2 x 2 luma blocks
  // and 3 components an MCU has 4 + 3 - 1 = 6 blocks, so an interval of 10 becomes 60.
  int32_t blocksPerMcu = o.sampleH * o.sampleV + o.components - 1;
  init_huffman_decoder(&o.huffman, &o.input, t.restartInterval * blocksPerMcu);
  for (int c = 0; c < o.components; ++c) {
    // A strile of one component takes the tables of its sample number; an interleaved one uses the
    // component number directly.
    const int table = o.components == 1 ? s->plane : c;
    set_huffman_decode_tables(&t.dc[table], &t.ac[table], c, &o.huffman);
  }
  // Both at zero make the next decode_old_rows start a new MCU row, instead of delivering rows
  // left from the previous strile.
  o.rowsReady = o.rowNext = 0;
}

int prepare_old_rows(TiffJpegState* s, TIFF* tif) {
  OldJpegRows& o = s->old;
  o.components = s->components;
  if (o.components > 1) sampling_of(tif, &o.sampleH, &o.sampleV);
  if (o.components != 3) o.sampleH = o.sampleV = 1;
  const int32_t mcuWidth = kBlockSide * o.sampleH;
  // Rounded up to whole MCUs: 100 pixels with two luma blocks across give (100 + 15) / 16 = 7
  // MCUs, a luma stride of 112 and a chroma stride of 56.
  o.mcusAcross = (s->width + mcuWidth - 1) / mcuWidth;
  for (int c = 0; c < o.components; ++c) {
    const int32_t h = c == 0 ? o.sampleH : 1, v = c == 0 ? o.sampleV : 1;
    o.planeStride[c] = o.mcusAcross * h * kBlockSide;
    o.planes[c].assign(size_t(o.planeStride[c]) * size_t(v * kBlockSide), 0);
  }
  return 1;
}

// Decodes one MCU row into the planes. Blocks come in stream order (component, then block row,
// then block column), and each depends on the decoder state the last one left, so the loops cannot
// be reordered.
void decode_old_mcu_row(TiffJpegState* s) {
  OldJpegRows& o = s->old;
  int16_t block[kBlockValues];
  for (int32_t m = 0; m < o.mcusAcross; ++m) {
    for (int c = 0; c < o.components; ++c) {
      const int32_t h = c == 0 ? o.sampleH : 1, v = c == 0 ? o.sampleV : 1;
      const int table = o.components == 1 ? s->plane : c;
      for (int32_t by = 0; by < v; ++by) {
        for (int32_t bx = 0; bx < h; ++bx) {
          std::memset(block, 0, sizeof block);
          huffman_decode_block(block, c, &o.huffman, 0, 63, 0, 0);
          uint8_t* out = o.planes[c].data() + int64_t(by) * kBlockSide * o.planeStride[c] +
                         (int64_t(m) * h + bx) * kBlockSide;
          jpeg_idct_to_bytes(block, s->oldTables->quantisers[table], out, o.planeStride[c]);
        }
      }
    }
  }
  o.rowsReady = kBlockSide * o.sampleV;
  o.rowNext = 0;
}

int decode_old_rows(TiffJpegState* s, uint8_t* rows, int32_t count, int32_t rowBytes) {
  OldJpegRows& o = s->old;
  for (int32_t r = 0; r < count; ++r) {
    // The place in the MCU row lasts between calls, so `count` need not be a multiple of its
    // height.
    if (o.rowNext >= o.rowsReady) decode_old_mcu_row(s);
    uint8_t* out = rows + int64_t(r) * rowBytes;
    const int32_t y = o.rowNext++;
    for (int c = 0; c < o.components; ++c) {
      const bool luma = c == 0;
      const int32_t repH = luma ? 1 : o.sampleH;
      // With 2 x 2 subsampling, row 5 and pixel 7 take chroma from plane row 2, column 3; the
      // division repeats each chroma sample over two rows and two pixels.
      const uint8_t* plane = o.planes[c].data() + int64_t(luma ? y : y / o.sampleV) * o.planeStride[c];
      for (int32_t x = 0; x < s->width; ++x) out[int64_t(x) * o.components + c] = plane[x / repH];
    }
  }
  return 1;
}

// ---- Encoding ------------------------------------------------------------------

void fill_encoder(JpegEncoder* e, TiffJpegState* s) {
  e->componentCount = s->components;
  e->grey = s->components == 1;
  e->scanCount = 1;
  e->spectralStart[0] = 0;
  e->spectralEnd[0] = 63;
  e->singleTableSet = 1;
  e->imageWidth = s->width;
  for (int c = 0; c < s->components; ++c) {
    // One block per component makes an MCU eight rows high, which is why `band` holds eight rows.
    // All components share one set of tables.
    e->h[c] = e->v[c] = 1;
    // The encoder points at the state's quantisers, so the state must outlive it.
    e->quantisers[c] = s->quantisers;
    e->dcCodes[c] = jpegStdDcLuminanceCodes;
    e->acCodes[c] = jpegStdAcLuminanceCodes;
  }
}

JpegEncoder* new_encoder(TiffJpegState* s, TIFF* tif, int32_t height) {
  JpegEncoder* e = jpeg_new_encoder();
  if (!e) {
    TIFFErrorExtR(tif, "JPEGPreEncode", "No space for JPEG state block");
    return nullptr;
  }
  fill_encoder(e, s);
  e->imageHeight = height;
  if (!jpeg_setup_encoder_blocks(e, s->width) || !jpeg_attach_encoder_output(e, nullptr, &s->sink.stream)) {
    jpeg_finish_encoder(e);
    return nullptr;
  }
  return e;
}

// The tables-only stream that JPEGTables holds: SOI, DQT, DHT, EOI.
int set_table_field(TiffJpegState* s, TIFF* tif) {
  tiff_strip_sink_reset(&s->sink);
  JpegEncoder* e = new_encoder(s, tif, 0);
  if (!e) return 0;
  jpeg_write_soi(e);
  jpeg_write_dqt(1, e);
  jpeg_write_dht(1, e);
  jpeg_finish_encoder(e);  // ends with EOI
  // Flushed before size and data are read, so that the field holds the stream to its end.
  tiff_strip_sink_flush(&s->sink);
  return TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(s->sink.bytes.size()), s->sink.bytes.data());
}

int begin_strip(TiffJpegState* s, TIFF* tif) {
  // The last strip may be shorter: 250 rows in strips of 100 give 100, 100 and 50.
  s->stripRows = std::min(s->rowsPerStrip, s->rowsLeft);
  s->stripRowsIn = 0;
  tiff_strip_sink_reset(&s->sink);
  s->encoder = new_encoder(s, tif, s->stripRows);
  if (!s->encoder) return 0;
  jpeg_write_soi(s->encoder);
  // A single strip carries its tables itself; with more strips, JPEGTables already holds them, and
  // each strip is an abbreviated stream.
  if (s->tablesInStrips) {
    jpeg_write_dqt(1, s->encoder);
    jpeg_write_dht(1, s->encoder);
  }
  jpeg_write_sof(s->width, s->stripRows, s->encoder);
  jpeg_write_sos(s->encoder);
  return 1;
}

// Codes the rows held as one MCU row; the last column and row stand in for
// the pixels past the edge.
void code_band(TiffJpegState* s) {
  JpegEncoder* e = s->encoder;
  const int32_t n = s->components;
  const int64_t stride = int64_t(s->width) * n;
  const int32_t mcus = (s->width + kBlockSide - 1) / kBlockSide;
  for (int c = 0; c < n; ++c) {
    for (int y = 0; y < kBlockSide; ++y) {
      // With 3 rows in the band, rows 3 to 7 repeat row 2. There must be at least one row, or the
      // index would be -1.
      const uint8_t* row = s->band.data() + std::min(y, s->bandRows - 1) * stride;
      int16_t* samples = e->planes[c] + int64_t(y) * e->planeWidth[c];
      // At a width of 10 the row is filled to 16 samples, x from 10 on reading pixel 9. Taking off
      // 128 centres the samples on zero, from -128 to 127, as the JPEG transform expects.
      for (int32_t x = 0; x < mcus * kBlockSide; ++x)
        samples[x] = int16_t(row[int64_t(std::min(x, s->width - 1)) * n + c] - 128);
    }
  }
  jpeg_code_mcu_row(e, mcus);
  s->bandRows = 0;
}

int end_strip(TiffJpegState* s, TIFF* tif) {
  if (s->bandRows > 0) code_band(s);
  jpeg_finish_encoder(s->encoder);
  // Null tells tiff_jpeg_encode to begin a strip with the next row, and keeps cleanup from
  // finishing this encoder twice.
  s->encoder = nullptr;
  if (!tiff_strip_sink_write(&s->sink, tif, s->strip)) return 0;
  ++s->strip;
  s->stripRows = 0;
  return 1;
}

}  // namespace

bool tiff_jpeg_compression(uint32_t compression) {
  return compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG;
}

int tiff_jpeg_pre_decode(TiffJpegState** state, TIFF* tif, uint32_t strile, int32_t plane,
                         int32_t width, int32_t components) {
  const uint32_t compression = field_u16(tif, TIFFTAG_COMPRESSION);
  const bool old = compression == COMPRESSION_OJPEG;
  const char* module = old ? "JPEGOldPreDecode" : "JPEGPreDecode";
  // Width, components and plane are taken on the first call and kept, so one state fits only
  // striles that share them.
  if (!*state) {
    if (components < 1 || components > kMaxComponents || width < 1) {
      TIFFErrorExtR(tif, module, "Cannot decode %d samples a pixel", components);
      return 0;
    }
    if (!depth_is_eight(tif, module)) return 0;
    TiffJpegState* s = new_state(tif, module);
    if (!s) return 0;
    s->compression = compression;
    s->width = width;
    s->components = components;
    s->plane = plane;
    *state = s;
    if (old) {
      uint16_t samples = 1;
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
      // The table tags have an entry for each sample of the image, even when a strile holds one
      // plane, so the image's count is used here, not `components`.
      if (samples > kMaxComponents || !load_old_tables(s, tif, samples) || !prepare_old_rows(s, tif)) return 0;
    } else {
      copy_tables(s, tif);
    }
  }
  TiffJpegState* s = *state;
  if (s->compression == COMPRESSION_OJPEG) {
    if (!s->oldTables) return 0;
    start_old_rows(s, tif, strile);
    return 1;
  }
  return start_stream(s, tif, strile);
}

int tiff_jpeg_decode(TiffJpegState* s, uint8_t* rows, int32_t count, int32_t rowBytes) {
  if (s->compression == COMPRESSION_OJPEG) return s->oldTables ? decode_old_rows(s, rows, count, rowBytes) : 0;
  return s->decoder ? decode_stream_rows(s, rows, count, rowBytes) : 0;
}

int tiff_jpeg_pre_encode(TiffJpegState** state, TIFF* tif) {
  if (!depth_is_eight(tif, "JPEGPreEncode")) return 0;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const uint32_t samples = field_u16(tif, TIFFTAG_SAMPLESPERPIXEL);
  if (samples < 1 || samples > uint32_t(kMaxComponents) || width < 1 || width > 65535 || height < 1) {
    TIFFErrorExtR(tif, "JPEGPreEncode", "Cannot code %u samples a pixel in rows of %u", samples, width);
    return 0;
  }
  TiffJpegState* s = new_state(tif, "JPEGPreEncode");
  if (!s) return 0;
  *state = s;
  s->compression = COMPRESSION_JPEG;
  s->width = int32_t(width);
  s->height = s->rowsLeft = int32_t(height);
  s->components = int32_t(samples);
  // libtiff's default for an unset tag is a huge number, so it is cut to the image height, which
  // makes one strip.
  s->rowsPerStrip = int32_t(rowsPerStrip < 1 || rowsPerStrip > height ? height : rowsPerStrip);
  s->tablesInStrips = s->rowsPerStrip >= s->height;
  // Halves the table's steps, rounding up: 16 becomes 8, 11 becomes 6, and 1 stays 1 instead of
  // falling to zero.
  for (int i = 0; i < kBlockValues; ++i) s->quantisers[i] = int16_t((jpegLuminanceQuantTable[i] + 1) / 2);
  s->band.assign(size_t(kBlockSide) * width * samples, 0);
  return s->tablesInStrips ? 1 : set_table_field(s, tif);
}

int tiff_jpeg_encode(TiffJpegState* s, TIFF* tif, const uint8_t* rows, int32_t count, int32_t rowBytes) {
  const size_t bytes = size_t(s->width) * size_t(s->components);
  // Rows beyond the image's height are ignored without an error.
  for (int32_t r = 0; r < count && s->rowsLeft > 0; ++r) {
    if (!s->encoder && !begin_strip(s, tif)) return 0;
    std::memcpy(s->band.data() + size_t(s->bandRows) * bytes, rows + int64_t(r) * rowBytes, bytes);
    ++s->bandRows;
    ++s->stripRowsIn;
    --s->rowsLeft;
    // A full band is coded before the end of the strip is tested, so a strip of 20 rows codes two
    // full bands here and leaves its last 4 rows to end_strip.
    if (s->bandRows == kBlockSide) code_band(s);
    if (s->stripRowsIn == s->stripRows && !end_strip(s, tif)) return 0;
  }
  return 1;
}

int tiff_jpeg_post_encode(TiffJpegState* s, TIFF* tif) {
  // Without an encoder the last strip begun is already written and nothing is pending.
  if (!s || !s->encoder) return 1;
  return end_strip(s, tif);
}

void tiff_jpeg_cleanup(TiffJpegState** state) {
  TiffJpegState* s = *state;
  if (!s) return;
  free_jpeg_decoder(s->decoder);
  // Finished before the delete, as the encoder writes to the sink and reads the quantisers inside
  // the state.
  if (s->encoder) jpeg_finish_encoder(s->encoder);
  delete s;
  *state = nullptr;
}
