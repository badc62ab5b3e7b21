// The program's JPEG coder behind TIFF compression 7 (a JPEG stream in
// each strip or tile, the tables shared through JPEGTables; read and
// written) and compression 6 (the older form: entropy-coded segments whose
// tables lie in JPEGQTables, JPEGDCTables and JPEGACTables; read only).
//
// Decoded rows hold the samples as the stream codes them, interleaved and
// at full resolution (subsampled chroma is replicated): YCbCr stays YCbCr,
// for the TIFF module's own conversion.
#pragma once

#include <tiffio.h>

#include <cstdint>

struct TiffJpegState;

bool tiff_jpeg_compression(uint32_t compression);

// Before the first row of strip or tile `strile`, whose rows hold `width`
// pixels of `components` samples (one for a separate plane, whose sample
// number is `plane`).  0 after a failure was reported.
int tiff_jpeg_pre_decode(TiffJpegState** state, TIFF* tif, uint32_t strile, int32_t plane,
                         int32_t width, int32_t components);
// The strile's next `count` rows, `rowBytes` apart (width x components
// bytes each); rows the stream does not have are zero.
int tiff_jpeg_decode(TiffJpegState* state, uint8_t* rows, int32_t count, int32_t rowBytes);

// Makes the encoder for the directory of `tif` (ImageWidth, ImageLength,
// RowsPerStrip, SamplesPerPixel and BitsPerSample must be set, data
// interleaved) and, for more than one strip, sets JPEGTables.  Must come
// before the first strip is written.
int tiff_jpeg_pre_encode(TiffJpegState** state, TIFF* tif);
// Codes rows (width x SamplesPerPixel bytes, `rowBytes` apart) from the
// next row of the image on; each strip is written when its last row is in.
int tiff_jpeg_encode(TiffJpegState* state, TIFF* tif, const uint8_t* rows, int32_t count,
                     int32_t rowBytes);
// Writes a strip left unfinished (an image cut short).
int tiff_jpeg_post_encode(TiffJpegState* state, TIFF* tif);

void tiff_jpeg_cleanup(TiffJpegState** state);
