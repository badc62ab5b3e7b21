// Coded bytes of TIFF strips and tiles for the fax and JPEG adapters.
#include "codecs/tiff_codec_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int32_t kSinkWindow = 16384;

// Reads the next window; leaving `left` at 0 ends the data.
void refill_window(ByteStream* stream) {
  auto* source = static_cast<TiffRawSource*>(stream->owner);
  stream->next = source->window.data();
  stream->left = 0;
  if (source->left == 0 || source->fd < 0) return;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(source->left, kTiffRawWindow));
  ssize_t got;
  do {
    // pread takes its own offset and leaves the descriptor's file position alone, so other readers
    // of the descriptor are not disturbed. A call interrupted by a signal is repeated.
    got = pread(source->fd, source->window.data(), want, static_cast<off_t>(source->offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // A failed read or an early end of file ends the strile, so later calls stop at the check
    // above instead of trying again.
    source->left = 0;
    return;
  }
  source->offset += static_cast<uint64_t>(got);
  source->left -= static_cast<uint64_t>(got);
  stream->left = static_cast<int32_t>(got);
}

void flush_window(ByteStream* stream) { tiff_strip_sink_flush(static_cast<TiffStripSink*>(stream->owner)); }

}  // namespace

void tiff_raw_source_start(TiffRawSource* source, TIFF* tif, uint32_t strile) {
  source->window.resize(kTiffRawWindow);
  source->fd = TIFFFileno(tif);
  source->offset = TIFFGetStrileOffset(tif, strile);
  source->left = TIFFGetStrileByteCount(tif, strile);
  struct stat info;
  // If fstat fails the size counts as 0 and the strile is empty. With size 1000, offset 900 and
  // 500 coded bytes, 100 are kept. The inner min gives 0 for an offset past the end, where a plain
  // unsigned subtraction would wrap.
  const uint64_t size = fstat(source->fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  // Nothing of the strile past the end of the file is read.
  source->left = std::min(source->left, size - std::min(size, source->offset));
  source->stream.owner = source;
  source->stream.callback = refill_window;
  refill_window(&source->stream);
}

void tiff_strip_sink_reset(TiffStripSink* sink) {
  sink->window.resize(kSinkWindow);
  sink->bytes.clear();
  sink->stream.owner = sink;
  sink->stream.callback = flush_window;
  sink->stream.next = sink->window.data();
  sink->stream.left = kSinkWindow;
}

void tiff_strip_sink_flush(TiffStripSink* sink) {
  // The used part is whatever left no longer counts, and a negative left means a full window. A
  // second flush in a row adds nothing, since left is then the whole window.
  const size_t used = kSinkWindow - static_cast<size_t>(std::max(sink->stream.left, 0));
  sink->bytes.insert(sink->bytes.end(), sink->window.begin(), sink->window.begin() + static_cast<std::ptrdiff_t>(used));
  sink->stream.next = sink->window.data();
  sink->stream.left = kSinkWindow;
}

int tiff_strip_sink_write(TiffStripSink* sink, TIFF* tif, uint32_t strip) {
  tiff_strip_sink_flush(sink);
  // Gives TIFFWriteRawStrip a valid pointer for a strip of no bytes, where data() may be null.
  uint8_t empty = 0;
  uint8_t* data = sink->bytes.empty() ? &empty : sink->bytes.data();
  return TIFFWriteRawStrip(tif, strip, data, static_cast<tmsize_t>(sink->bytes.size())) >= 0;
}
