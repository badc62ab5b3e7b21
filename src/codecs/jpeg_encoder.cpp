// The JPEG encoder's steps: the record, its block buffers and output,
// coding bands of rows (one sequential scan, or four spectral-selection
// scans whose AC parts wait in temporary files), and the end of the stream
// with the second pass of optimum Huffman coding.
#include <cstring>
#include <new>

#include "jpeg.h"
#include "module_io.h"
#include "module_settings.h"
#include "pending.h"
#include "stream_io.h"

// An encoder record is filled in by its creator, given block buffers and an output, then fed bands
// of rows and finally finished, which also frees it. Rows become samples in the component planes,
// the planes are transformed in place, and the blocks are then coded directly or stored in a
// coefficient file for a second pass. The row writer works on the record this pointer names, while
// the other steps take theirs as an argument. Buffers must be set up before rows arrive, and the
// output must be attached before anything is coded to it.
JpegEncoder* currentJpegEncoder = nullptr;

namespace {

constexpr int kJpegFormat = 2;

// Rounds up for positive operands; the 64-bit sum keeps a width near the 32-bit limit from
// overflowing. A width of 17 with 16-pixel MCUs gives 32 / 16 = 2.
int32_t ceil_div(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

int bytes_per_pixel(const JpegEncoder* e) {
  return e->paletted || e->componentCount == 1 ? 1 : e->componentCount == 4 ? 4 : 3;
}

// The block of component c at block row v and block column bx of the
// MCU row.
HuffmanBlock block_at(const JpegEncoder* e, int c, int v, int32_t bx) {
  // The result points into the plane and copies nothing, so it sees whatever the plane holds when
  // it is used: samples before the transform, coefficients after it.
  return HuffmanBlock{e->planes[c] + int64_t(v) * 8 * e->planeWidth[c] + int64_t(bx) * 8,
                      e->planeWidth[c], c};
}

// Codes the AC scans' blocks of one MCU row (non-interleaved: only blocks
// that cover the component), block row by block row.
void encode_ac_scans(JpegEncoder* e, int32_t top, int32_t mcus) {
  constexpr int32_t kChunk = 64;
  HuffmanBlock chunk[kChunk];
  for (int s = 1; s < e->scanCount; ++s) {
    for (int c = 0; c < e->componentCount; ++c) {
      JpegByteSink* out = e->outputs[s][c];
      HuffmanBitWriter* coder = e->coders[s][c];
      if (!out || !coder) continue;
      // One block spans 8 samples, each standing for as many pixels as the replication factor. For
      // a 17-pixel width with two-to-one chroma, luma has ceil(17 / 8) = 3 blocks although its two
      // MCUs hold 4, and chroma has ceil(17 / 16) = 2.
      int64_t pixelsPerBlock = 8 * e->horizontalReplication[c];
      int32_t across = int32_t((e->imageWidth + pixelsPerBlock - 1) / pixelsPerBlock);
      if (across > mcus * e->h[c]) across = mcus * e->h[c];
      for (int v = 0; v < e->v[c]; ++v) {
        // Block rows that start below the image are padding and are left out of these scans. With
        // height 20 and top 16, the second luma block row would start at 24, so the loop stops.
        if (top + v * 8 * e->verticalReplication[c] >= e->imageHeight) break;
        for (int32_t first = 0; first < across; first += kChunk) {
          int32_t count = across - first < kChunk ? across - first : kChunk;
          for (int32_t i = 0; i < count; ++i) chunk[i] = block_at(e, c, v, first + i);
          huffman_encode_blocks(chunk, count, e->dcCodes, e->acCodes, out, coder,
                                e->spectralStart[s], e->spectralEnd[s]);
        }
      }
    }
  }
}

// Optimum pass 1: blocks into the coefficient file.
void store_blocks(JpegEncoder* e, const HuffmanBlock* blocks, int32_t count) {
  // The coefficient file takes 64 contiguous values, but a block's rows lie a plane stride apart,
  // so eight rows of 16 bytes are gathered first.
  int16_t block[64];
  for (int32_t i = 0; i < count; ++i) {
    const HuffmanBlock& b = blocks[i];
    for (int row = 0; row < 8; ++row)
      std::memcpy(block + row * 8, b.coefficients + int64_t(row) * b.stride, 16);
    jpeg_store_block(block, b.component, e->coefficientStream, e->coders[0][0]);
  }
}

// Second optimum pass: the tables from the statistics, the DHT and the scan
// header, then every stored block coded again.
void code_stored_blocks(JpegEncoder* e) {
  // The same object serves both passes: storing the blocks gathered its statistics, and below it
  // writes the bits of the final scan.
  HuffmanBitWriter* statistics = e->coders[0][0];
  HuffmanCodeEntry* dc[4];
  HuffmanCodeEntry* ac[4];
  int sets = jpeg_build_optimum_tables(dc, ac, statistics);
  if (sets == 0) return;  // the message is pending
  for (int c = 0; c < 4; ++c) {
    e->dcCodes[c] = dc[c];
    e->acCodes[c] = ac[c];
  }
  jpeg_write_dht(e->componentCount == 1 ? 1 : 2, e);
  jpeg_write_sos(e);
  long header = e->componentCount == 1 ? 152 : 280;
  // The stream was last written to, and C streams need a reposition before they can be read. If
  // the seek fails, the coding is skipped but the bit flush and the release of the tables still
  // happen.
  if (std::fseek(e->coefficientStream, header, SEEK_SET) != 0) {
    set_io_error(kJpegFormat, IoWriteError);
  } else {
    const ProgressDots dots((e->mcuCount + 10) / 20);  // a small image shows no dots
    for (int64_t mcu = 1; mcu <= e->mcuCount && !pendingState; ++mcu) {
      // Blocks are read back in sequence, so this nesting of component, block row and block column
      // must match the one that fills blockOrder.
      for (int c = 0; c < e->componentCount; ++c)
        for (int v = 0; v < e->v[c]; ++v)
          for (int h = 0; h < e->h[c]; ++h)
            jpeg_encode_stored_block(c, e->dcCodes[c], e->acCodes[c], e->coefficientStream,
                                     e->outputs[0][0], statistics);
      dots.at(mcu - 1);
    }
  }
  huffman_flush_bits(e->outputs[0][0], statistics);
  // The record only borrowed these tables, so its pointers are cleared before the tables go.
  for (int c = 0; c < 4; ++c) e->dcCodes[c] = e->acCodes[c] = nullptr;
  free_optimum_huffman_tables(dc, ac);
}

// A second call does nothing, because the stream pointer is cleared. The file is deleted only on
// request and only if it has a name.
void close_coefficient_file(JpegEncoder* e, bool remove) {
  if (!e->coefficientStream) return;
  if (!close_output_stream(e->coefficientStream, nullptr)) set_io_error(kJpegFormat, IoWriteError);
  e->coefficientStream = nullptr;
  if (remove && e->coefficientFileName[0]) delete_temp_file(e->coefficientFileName);
  e->coefficientFileName[0] = 0;
}

// Appends each AC scan's temporary file to the output.
void append_scan_files(JpegEncoder* e) {
  uint8_t copy[2000];
  for (int s = 1; s < 4; ++s) {
    for (int c = 0; c < 4; ++c) {
      FILE* stream = e->streams[s][c];
      if (!stream) continue;
      // The order matters: the last bits go to the sink, the sink to the file, and only then is
      // the file rewound and copied. Otherwise the end of the scan would be lost.
      if (e->coders[s][c]) huffman_flush_bits(e->outputs[s][c], e->coders[s][c]);
      jpeg_sink_flush(e->outputs[s][c]);
      std::rewind(stream);
      size_t got;
      while ((got = std::fread(copy, 1, sizeof copy, stream)) > 0)
        jpeg_put_bytes(copy, int64_t(got), e->outputs[0][0]);
      if (std::ferror(stream)) set_io_error(kJpegFormat, IoWriteError);
      std::fclose(stream);
      // Clearing the pointer keeps release_encoder from closing the stream and deleting the file a
      // second time.
      e->streams[s][c] = nullptr;
      delete_temp_file(e->scanFileNames[s - 1][c]);
      e->scanFileNames[s - 1][c][0] = 0;
    }
  }
}

void release_encoder(JpegEncoder* e) {
  for (int s = 0; s < 4; ++s) {
    for (int c = 0; c < 4; ++c) {
      free_huffman_bit_writer(e->coders[s][c]);
      delete e->outputs[s][c];
      // Scan files still open here were not appended, so they are closed and deleted. Stream
      // [0][0] is left out because it may belong to the caller; ownsOutputStream decides that
      // below.
      if (s > 0 && e->streams[s][c]) {
        std::fclose(e->streams[s][c]);
        delete_temp_file(e->scanFileNames[s - 1][c]);
      }
    }
  }
  // Still open only when the writing failed: thrown away.
  if (e->ownsOutputStream) discard_output_stream(e->streams[0][0]);
  discard_output_stream(e->coefficientStream);
  for (HuffmanCodeEntry* codes : e->ownedCodes) delete[] codes;
  delete[] e->rgbTables;
  delete[] e->sampleStorage;
  delete[] e->blockOrder;
  if (currentJpegEncoder == e) currentJpegEncoder = nullptr;
  delete e;
}

}  // namespace

JpegEncoder* jpeg_new_encoder() {
  auto* e = new (std::nothrow) JpegEncoder{};
  if (e) currentJpegEncoder = e;
  return e;
}

// Needs componentCount and the sampling factors. For width 17 and factors 2x2, 1x1, 1x1, the MCU
// is 16x16, two MCUs lie across, the planes are 32, 16 and 16 samples wide, and an MCU has 4 + 1 +
// 1 = 6 blocks.
int jpeg_setup_encoder_blocks(JpegEncoder* e, int32_t width) {
  e->mcuWidth = e->mcuHeight = 8;
  for (int c = 0; c < e->componentCount; ++c) {
    if (e->h[c] < 1 || e->h[c] > 4 || e->v[c] < 1 || e->v[c] > 4)
      return set_internal_error(763);
    if (8 * e->h[c] > e->mcuWidth) e->mcuWidth = 8 * e->h[c];
    if (8 * e->v[c] > e->mcuHeight) e->mcuHeight = 8 * e->v[c];
  }
  e->mcusAcross = ceil_div(width, e->mcuWidth);
  int64_t padded = int64_t(e->mcusAcross) * e->mcuWidth;
  int64_t total = 0;
  e->blocksPerMcu = 0;
  for (int c = 0; c < e->componentCount; ++c) {
    // Replication must be a whole number, so this waits until the largest factors are known.
    // Horizontal factors 3 and 2 fail: 24 is not a multiple of 16.
    if (e->mcuWidth % (8 * e->h[c]) || e->mcuHeight % (8 * e->v[c])) return set_internal_error(763);
    e->horizontalReplication[c] = uint8_t(e->mcuWidth / (8 * e->h[c]));
    e->verticalReplication[c] = uint8_t(e->mcuHeight / (8 * e->v[c]));
    e->planeWidth[c] = e->mcusAcross * 8 * e->h[c];
    total += int64_t(e->planeWidth[c]) * 8 * e->v[c] + padded;
    e->blocksPerMcu += e->h[c] * e->v[c];
  }
  // Freeing first lets the setup run again for another width. If one of the two allocations fails,
  // the other stays in the record for release_encoder.
  delete[] e->sampleStorage;
  delete[] e->blockOrder;
  e->sampleStorage = new (std::nothrow) int16_t[size_t(total)]();
  e->blockOrder = new (std::nothrow) HuffmanBlock[size_t(e->mcusAcross) * size_t(e->blocksPerMcu)];
  if (!e->sampleStorage || !e->blockOrder) return set_io_error(kJpegFormat, IoNoMemoryWriting);
  int16_t* next = e->sampleStorage;
  for (int c = 0; c < e->componentCount; ++c) {
    // Each component gets its plane followed by one full-width row, the same layout that total was
    // summed from.
    e->planes[c] = next;
    next += int64_t(e->planeWidth[c]) * 8 * e->v[c];
    e->fullRows[c] = next;
    next += padded;
  }
  // The entries point into sampleStorage, so the list has to be rebuilt whenever the storage is.
  HuffmanBlock* order = e->blockOrder;
  for (int32_t x = 0; x < e->mcusAcross; ++x)
    for (int c = 0; c < e->componentCount; ++c)
      for (int v = 0; v < e->v[c]; ++v)
        for (int h = 0; h < e->h[c]; ++h) *order++ = block_at(e, c, v, x * e->h[c] + h);
  // Grey rows that are not palette indices are their own luma.
  if (!e->paletted)
    for (int i = 0; i < 256; ++i) e->paletteLuma[i] = int8_t(i - 128);
  return 1;
}

// May be called again to switch outputs: the existing sink object and bit writer are kept. A
// stream takes precedence over a ByteStream, and ownership of the stream is not changed here.
int jpeg_attach_encoder_output(JpegEncoder* e, FILE* stream, ByteStream* sink) {
  e->streams[0][0] = stream;
  e->sink = sink;
  if (!e->outputs[0][0]) e->outputs[0][0] = new (std::nothrow) JpegByteSink{};
  if (!e->outputs[0][0]) return set_io_error(kJpegFormat, IoNoMemoryWriting);
  e->outputs[0][0]->stream = stream;
  e->outputs[0][0]->sink = stream ? nullptr : sink;
  if (e->compressionType == 0 && !e->coders[0][0]) {
    e->coders[0][0] = new_huffman_bit_writer();
    if (!e->coders[0][0]) return 0;
  }
  return 1;
}

void jpeg_code_mcu_row(JpegEncoder* e, int32_t mcus) {
  for (int c = 0; c < e->componentCount; ++c) {
    // Reciprocals are cached by table address, so new values written into the same table would go
    // unnoticed.
    if (e->reciprocalsOf[c] != e->quantisers[c]) {
      jpeg_quantiser_reciprocals(e->quantisers[c], &e->reciprocals[c]);
      e->reciprocalsOf[c] = e->quantisers[c];
    }
  }
  // A few MCUs at a time, so that the coder finds their coefficients still
  // in the first-level cache.
  constexpr int32_t kMcusTogether = 16;
  for (int32_t first = 0; first < mcus; first += kMcusTogether) {
    int32_t count = mcus - first < kMcusTogether ? mcus - first : kMcusTogether;
    for (int c = 0; c < e->componentCount; ++c)
      for (int v = 0; v < e->v[c]; ++v)
        jpeg_forward_dct_row(e->planes[c] + int64_t(v) * 8 * e->planeWidth[c] +
                                 int64_t(first) * 8 * e->h[c],
                             e->planeWidth[c], count * e->h[c], e->quantisers[c],
                             &e->reciprocals[c]);
    // The list runs MCU by MCU, so a group starts at first * blocksPerMcu: MCU 16 with 6 blocks
    // each is entry 96.
    const HuffmanBlock* blocks = e->blockOrder + int64_t(first) * e->blocksPerMcu;
    if (e->compressionType == 1)
      store_blocks(e, blocks, count * e->blocksPerMcu);
    else
      huffman_encode_blocks(blocks, count * e->blocksPerMcu, e->dcCodes, e->acCodes,
                            e->outputs[0][0], e->coders[0][0], e->spectralStart[0],
                            e->spectralEnd[0]);
  }
  // These scans walk whole block rows, so they wait until the full MCU row is transformed.
  // rowsWritten still holds the top of this row, since the caller advances it afterwards.
  if (e->scanCount > 1) encode_ac_scans(e, e->rowsWritten, mcus);
}

int jpeg_write_rows(const uint8_t* pixels, int32_t width, int32_t rows, int32_t stride) {
  JpegEncoder* e = currentJpegEncoder;
  if (!e || !e->sampleStorage) return set_internal_error(6);
  // The row buffers of the four-scan coder hold exactly the open width; a
  // wider band would also code MCUs the frame does not have.
  if (width > e->imageWidth || (e->scanCount > 1 && width != e->imageWidth) || width < 1)
    return set_error("JPEG writer: rows are not as wide as the image\n");
  // The stride is given in pixels, not bytes.
  int64_t strideBytes = int64_t(stride) * bytes_per_pixel(e);
  int32_t mcus = ceil_div(width, e->mcuWidth);
  for (int32_t r0 = 0; r0 < rows; r0 += e->mcuHeight) {
    // A short band is still coded as a full MCU row, so only the last call for an image may pass a
    // row count that is not a multiple of mcuHeight. Twenty rows with 16-row MCUs give bands of 16
    // and 4.
    int32_t n = rows - r0 < e->mcuHeight ? rows - r0 : e->mcuHeight;
    jpeg_convert_mcu_row(pixels + r0 * strideBytes, strideBytes, width, n, e);
    jpeg_code_mcu_row(e, mcus);
    e->rowsWritten += n;
  }
  return 1;
}

// The record is freed here, so the caller's pointer is dead afterwards. The first scan is
// completed before the AC scans are appended, and the end marker follows them.
void jpeg_finish_encoder(JpegEncoder* e) {
  if (!e) return;
  JpegByteSink* out = e->outputs[0][0];
  if (e->compressionType == 1) {
    // When the coefficient file is itself the output, there is no second pass and no end marker,
    // and the file is kept.
    if (!e->coefficientFileIsOutput && out) code_stored_blocks(e);
    close_coefficient_file(e, !e->coefficientFileIsOutput);
  } else if (out && e->coders[0][0]) {
    huffman_flush_bits(out, e->coders[0][0]);
  }
  if (out && e->scanCount > 1) append_scan_files(e);
  if (out && !e->coefficientFileIsOutput) {
    jpeg_write_eoi(e);
    jpeg_sink_flush(out);
    if (e->ownsOutputStream && e->streams[0][0]) {
      if (out->failed) set_io_error(kJpegFormat, IoWriteError);
      if (!close_output_stream(e->streams[0][0], nullptr)) set_io_error(kJpegFormat, IoWriteError);
      // Without this, release_encoder would discard the finished output.
      e->streams[0][0] = nullptr;
    }
  }
  release_encoder(e);
}
