// The image data of a PDF page: rows prepared for the colour mode, coded
// (none, run-length, LZW with or without the horizontal predictor, CCITT
// Group 3 or 4, or DCT through the JPEG writer) and carried as ASCII85 text
// or as raw bytes.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "ascii85.h"
#include "jpeg.h"
#include "packbits.h"
#include "pdf.h"
#include "pending.h"

namespace pdf {

// ---- The counted output ----------------------------------------------------------

void PdfOutput::write(const void* bytes, size_t count) {
  // An empty write returns before the file is touched. Otherwise the position moves by what fwrite
  // took, not by what was asked; a short write leaves the stream's error flag set, so callers can
  // write many pieces and test good() once afterwards.
  if (count == 0) return;
  position_ += static_cast<int64_t>(std::fwrite(bytes, 1, count, file_));
}

void PdfOutput::print(const char* templ, ...) {
  char text[256];
  std::va_list values;
  va_start(values, templ);
  // vsnprintf returns the length the whole text would need, so the count is capped at the 255
  // characters the buffer can hold. Anything longer, such as the cross-reference table, has to go
  // through write().
  const int length = std::vsnprintf(text, sizeof text, templ, values);
  va_end(values);
  if (length > 0) write(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

// ---- ASCII85 ------------------------------------------------------------------------

namespace {

constexpr int kLongestLine = 62;  // a line break follows the group that passes it
// put() sends its text on once this much has gathered. The buffer has 16 bytes to spare because
// the group that passes the mark can add five characters and a line break.
constexpr size_t kTextChunk = 8192;

}  // namespace

void PdfStreamData::start(PdfOutput* out, bool binary) {
  out_ = out;
  binary_ = binary;
  pending_ = 0;
  column_ = 0;
}

size_t PdfStreamData::put_group(char* text, int count) {
  // The column lives in the object, so lines run on across rows. With groups of five characters
  // the twelfth ends at 60 and the thirteenth at 65, which passes 62 and breaks the line.
  size_t length = static_cast<size_t>(ascii85_group(group_, count, text));
  column_ += static_cast<int>(length);
  if (column_ > kLongestLine) {
    text[length++] = '\r';
    text[length++] = '\n';
    column_ = 0;
  }
  return length;
}

void PdfStreamData::put(const uint8_t* bytes, size_t count) {
  if (binary_) {
    out_->write(bytes, count);
    return;
  }
  char text[kTextChunk + 16];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    // A group left incomplete stays in group_ for the next call, so rows need not be a multiple of
    // four bytes: a row of 10 leaves 2 pending, and the first 2 of the next row complete them.
    group_[pending_++] = bytes[i];
    if (pending_ < 4) continue;
    used += put_group(text + used, 4);
    pending_ = 0;
    if (used >= kTextChunk) {
      out_->write(text, used);
      used = 0;
    }
  }
  out_->write(text, used);
}

void PdfStreamData::finish() {
  if (binary_) return;
  char text[16];
  // One to three bytes may be left over; they are coded as a short group. Raw data has returned
  // already, as it needs neither this nor an end mark.
  size_t used = pending_ > 0 ? put_group(text, pending_) : 0;
  pending_ = 0;
  std::memcpy(text + used, "~>\r\n", 4);
  out_->write(text, used + 4);
}

// ---- Coders ------------------------------------------------------------------------------

namespace {

// The sink's flush: the coded bytes go on as stream data.  Without an owner
// (a coder released after a failure) they are dropped.
void flush_sink(ByteStream* sink) {
  // With 112 bytes left, 400 are used, and stepping back 400 from next gives the start of the
  // buffer, which is then refilled from there.
  const size_t used = static_cast<size_t>(kSinkBytes - sink->left);
  uint8_t* start = sink->next - used;
  if (auto* w = static_cast<PdfWriterState*>(sink->owner)) w->data.put(start, used);
  sink->next = start;
  sink->left = kSinkBytes;
}

void open_sink(PdfWriterState& w) {
  // The sink keeps the address of the state, which therefore must stay where it is while a coder
  // runs; the state cannot be copied and is held on the heap.
  w.sink.owner = &w;
  w.sink.next = w.sinkBuffer;
  w.sink.left = kSinkBytes;
  w.sink.callback = flush_sink;
}

int begin_dct(PdfWriterState& w, const uint8_t* palette, int32_t colours) {
  static constexpr int32_t kQuality[] = {10, 32, 100};
  if (!jpeg_set_encoder_options(kQuality[w.compression - DctLow], 2, 1, 2, 1, 0, 1)) return 0;
  // The JPEG writer works on a temporary file of its own, which end_image_data copies into the
  // stream once it is complete.
  if (!make_temp_part(w.jpegPart, kFormat, true)) return 0;
  // Set before the open is tried, so that release_image_coders also closes a JPEG writer whose
  // opening failed.
  w.jpegOpen = true;
  const int granularity = jpeg_open_write(w.jpegPart.stream, w.width, w.height, colours, palette, 0, 0);
  return granularity > 0 && pendingState == PendingNone ? granularity : 0;
}

int32_t row_bytes(const PdfWriterState& w) {
  return w.colourMode == BilevelMode ? (w.width + 7) / 8 : w.width * w.bytesPerPixel;
}

// The row as it is coded: packed bits, grey levels, or the pixels as given
// (differenced for the predictor).
const uint8_t* prepare_row(PdfWriterState& w, const uint8_t* pixels) {
  uint8_t* row = w.row.data();
  if (w.colourMode == BilevelMode) {
    // A pixel gives a 1 bit when its index equals the polarity. The flags are first stored one a
    // byte, then packed within the same buffer, which is why it holds a full byte for each pixel.
    for (int32_t x = 0; x < w.width; ++x) row[x] = pixels[x] == w.polarity;
    pack_pixels(row, row, static_cast<uint32_t>(w.width), 1);
    return row;
  }
  const int32_t length = row_bytes(w);
  if (w.colourMode == GreyMode) {
    for (int32_t i = 0; i < length; ++i) row[i] = w.greyMap[pixels[i]];
  } else if (w.predictor) {
    std::memcpy(row, pixels, static_cast<size_t>(length));
  } else {
    return pixels;
  }
  // Each sample less the same sample of the pixel before, from the right so
  // that the one subtracted is still the original.
  if (w.predictor) {
    // RGB pixels 10 20 30 and 13 20 25 become 10 20 30 and 3 0 251: differences wrap modulo 256,
    // and the first pixel stays whole.
    for (int32_t i = length - 1; i >= w.bytesPerPixel; --i)
      row[i] = static_cast<uint8_t>(row[i] - row[i - w.bytesPerPixel]);
  }
  return row;
}

int code_row(PdfWriterState& w, const uint8_t* pixels) {
  const uint8_t* row = prepare_row(w, pixels);
  const int32_t length = row_bytes(w);
  switch (w.compression) {
    case RunLength: {
      const int coded = packbits_encode(row, w.code.data(), length, 1);
      w.data.put(w.code.data(), static_cast<size_t>(coded));
      return 1;
    }
    case Lzw:
      return lzw_encode_bytes(row, length, &w.sink, w.lzw);
    case CcittGroup3:
    case CcittGroup4:
      return fax_encode_rows(row, w.width, 1, length, nullptr, &w.sink, w.fax);
    default:
      w.data.put(row, static_cast<size_t>(length));
      return 1;
  }
}

// The JPEG file goes into the stream as it is, or as ASCII85 text.
int copy_jpeg_part(PdfWriterState& w) {
  FILE* part = w.jpegPart.stream;
  if (part == nullptr || std::fflush(part) != 0) return set_io_error(kFormat, IoWriteError);
  if (fseeko(part, 0, SEEK_SET) != 0) return set_internal_error(1501);
  std::vector<uint8_t> block(64 * 1024);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), part);
    w.data.put(block.data(), got);
    if (got < block.size()) break;
  }
  // A short read ends the loop at the end of the file and on an error alike, so the error flag
  // tells them apart; it is read before the part is discarded.
  const bool readFailed = std::ferror(part) != 0;
  discard_temp_part(w.jpegPart);
  return readFailed ? set_internal_error(1501) : 1;
}

}  // namespace

int begin_image_data(PdfWriterState& w, const uint8_t* palette, int32_t colours) {
  // Taken before any data is written: pdf_close_write subtracts it from the final position to get
  // /Length, which so counts the ASCII85 text and its end mark.
  w.dataStart = w.out.position();
  w.data.start(&w.out, w.binary);
  if (is_dct(w.compression)) return begin_dct(w, palette, colours);
  // Bilevel rows are packed in place from one byte a pixel.
  const int64_t rowSize = w.colourMode == BilevelMode ? w.width : int64_t{w.width} * w.bytesPerPixel;
  w.row.assign(static_cast<size_t>(rowSize), 0);
  if (w.compression == RunLength) w.code.assign(static_cast<size_t>(packbits_worst_case(row_bytes(w))), 0);
  if (w.compression == Lzw || is_ccitt(w.compression)) open_sink(w);
  if (w.compression == Lzw) {
    w.lzw = new_lzw_encoder(9, 12, 256, 257, 258, 0, &w.sink);
    if (w.lzw == nullptr) return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (is_ccitt(w.compression)) {
    const FaxMode mode = w.compression == CcittGroup4 ? FaxMode{FaxGroup4} : FaxMode{0};
    w.fax = new_fax_encoder(mode, w.width);
    if (w.fax == nullptr) return 0;
  }
  return 1;
}

int code_image_rows(PdfWriterState& w, const uint8_t* rows, int32_t count, int32_t stride) {
  if (is_dct(w.compression)) return jpeg_write_rows(rows, w.width, count, stride);
  // The stride counts pixels, so it is scaled to bytes, in 64 bits to keep large row offsets from
  // overflowing.
  const int64_t rowStep = int64_t{stride} * w.bytesPerPixel;
  for (int32_t k = 0; k < count; ++k) {
    if (!code_row(w, rows + k * rowStep)) return 0;
    if (!w.out.good()) return set_io_error(kFormat, IoWriteError);
  }
  return 1;
}

int end_image_data(PdfWriterState& w) {
  int ended = 1;
  switch (w.compression) {
    case RunLength: {
      static constexpr uint8_t kEndOfData = 128;
      w.data.put(&kEndOfData, 1);
      break;
    }
    case Lzw:
      ended = lzw_finish_encoder(&w.sink, w.lzw);
      // Cleared before the result is looked at, so the destructor cannot finish the same encoder
      // again after a failure.
      w.lzw = nullptr;
      // Less than a full buffer may still wait in the sink; it must reach the stream data before
      // finish() closes the text.
      flush_sink(&w.sink);
      break;
    case CcittGroup3:
    case CcittGroup4:
      ended = fax_finish_encoder(nullptr, &w.sink, w.fax);
      free_fax_encoder(nullptr, &w.sink, w.fax);
      w.fax = nullptr;
      flush_sink(&w.sink);
      break;
    default:
      if (is_dct(w.compression)) {
        // Cleared first, so a failing close is not repeated by release_image_coders.
        w.jpegOpen = false;
        ended = jpeg_close_write() && copy_jpeg_part(w);
      }
      break;
  }
  if (!ended) return 0;
  w.data.finish();
  return w.out.good() ? 1 : set_io_error(kFormat, IoWriteError);
}

void release_image_coders(PdfWriterState& w) {
  // Ending a coder may still flush the sink, so the owner goes first and those bytes are dropped
  // instead of reaching a failed page. After a normal end the pointers are already null and
  // nothing happens here.
  w.sink.owner = nullptr;
  if (w.lzw != nullptr) lzw_finish_encoder(&w.sink, w.lzw);
  if (w.fax != nullptr) free_fax_encoder(nullptr, &w.sink, w.fax);
  w.lzw = nullptr;
  w.fax = nullptr;
  if (w.jpegOpen) jpeg_close_write();
  w.jpegOpen = false;
}

}  // namespace pdf
