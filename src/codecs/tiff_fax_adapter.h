// The program's fax coder behind TIFF compressions 2 (CCITT run length),
// 32771 (the same, word aligned), 3 (Group 3) and 4 (Group 4).  The TIFF
// module hands each strip or tile to the decoder, and its rows to the
// encoder, which writes every finished strip as it stands: the coder reads
// and writes the bits in the order FillOrder gives, so the library never
// reverses them.
#pragma once

#include <tiffio.h>

#include <cstdint>

struct TiffFaxState;

// Compressions the adapter codes.
bool tiff_fax_compression(uint32_t compression);

// Before the first row of strip or tile `strile`: the first call makes the
// state and the decoder for the directory's compression, Group3Options,
// FillOrder and row width; later calls start the decoder on the new strile.
// 0 after a failure was reported (through the library for the directory's
// faults, the pending message for the coder's).
int tiff_fax_pre_decode(TiffFaxState** state, TIFF* tif, uint32_t strile);
// `count` rows, `rowBytes` apart.  A coding fault has set the pending
// message (the rows from it on are white).
int tiff_fax_decode(TiffFaxState* state, uint8_t* rows, int32_t count, int32_t rowBytes);

// Makes the encoder for the directory of `tif` (ImageWidth, RowsPerStrip,
// Compression, Group3Options, FillOrder must be set).
int tiff_fax_pre_encode(TiffFaxState** state, TIFF* tif);
// Codes rows from the next row of the image on; each strip is written when
// its last row is coded.
int tiff_fax_encode(TiffFaxState* state, TIFF* tif, const uint8_t* rows, int32_t count,
                    int32_t rowBytes);
// Writes a strip left unfinished (an image cut short).
int tiff_fax_post_encode(TiffFaxState* state, TIFF* tif);

// Releases the state (null allowed) and empties the pointer.
void tiff_fax_cleanup(TiffFaxState** state);
