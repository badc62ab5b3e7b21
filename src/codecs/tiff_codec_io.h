// How the TIFF codec adapters exchange coded bytes with a TIFF file: a
// source that reads one strip or tile of the file in windows, and a sink
// that gathers one strip for the library's raw strip writer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "byte_stream.h"

// The largest piece of a strip or tile read at a time: a strip byte count
// from the file never sizes a buffer.
constexpr int32_t kTiffRawWindow = 10000;

struct TiffRawSource {
  ByteStream stream;  // owner: this record
  int fd = -1;
  uint64_t offset = 0;  // file offset of the next window
  uint64_t left = 0;    // coded bytes of the strile not yet read
  std::vector<uint8_t> window;
};

// Points the source at strip or tile `strile` of the current directory of
// `tif` (TIFFFileno must give the file) and fills the first window, so that
// a coder may look at the first bytes before it reads.  A strile that lies
// past the end of the file has no bytes.
void tiff_raw_source_start(TiffRawSource* source, TIFF* tif, uint32_t strile);

struct TiffStripSink {
  ByteStream stream;  // owner: this record
  std::vector<uint8_t> window;
  std::vector<uint8_t> bytes;  // the strip so far
};

// Empties the sink for a new strip.
void tiff_strip_sink_reset(TiffStripSink* sink);
// Moves what the coder wrote since the last flush into `bytes`.
void tiff_strip_sink_flush(TiffStripSink* sink);
// Flushes the sink and writes its bytes as strip `strip` of `tif`; 0 after
// the library reported a failure.
int tiff_strip_sink_write(TiffStripSink* sink, TIFF* tif, uint32_t strip);
