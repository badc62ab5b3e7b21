// CCITT fax coding of bilevel rows: Group 3 one- and two-dimensional, Group 4,
// and the run-length forms TIFF uses without EOL codes.
//
// Rows are one bit a pixel, 1 = black, the first pixel in the most
// significant bit of the first byte, ceil(width / 8) bytes; bits past the
// width are 0.  The coders read and write either a stdio stream or a
// ByteStream; exactly one of the two is given.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_stream.h"

// The mode word shared by both directions.
using FaxMode = uint32_t;

enum FaxModeBits : uint32_t {
  FaxEolEveryRow = 0x01,        // an EOL before every row
  FaxEolAfterFirstRow = 0x02,   // an EOL before every row but the first
  FaxTagBits = 0x04,            // a 1-D/2-D tag bit before every row (Group 3 2-D)
  FaxTagBitsAfterFirstRow = 0x08,
  FaxGroup4 = 0x10,             // every row 2-D, the first against white
  FaxAlignRowByte = 0x20,       // rows (or, with EOLs, the EOLs) end on a byte
  FaxAlignRowWord = 0x40,       // rows begin on a 16-bit boundary
  FaxLsbFirst = 0x80,           // least significant bit of each byte first
  FaxDetectBitOrder = 0x100,    // decoder: guess the bit order from the data
  FaxDetectLeadingEol = 0x200,  // decoder: find whether the data starts with an EOL
  FaxAlignEolTagByte = 0x400,   // encoder: EOL plus tag bit end on a byte
  FaxAlignEolTagWord = 0x800,   // encoder: EOL plus tag bit end on 16 bits
  FaxKFour = 0x1000,            // encoder: K = 4 (else 2)
};

// Widths the coders accept.
constexpr int32_t kFaxMaxWidth = 1 << 20;

struct FaxDecoder;
struct FaxEncoder;

// ---- Decoding ----------------------------------------------------------
// The detection bits look at the first bytes without consuming them: a
// source is read at `next` within `left`, a stream is read ahead.  Returns
// null after setting the pending message.
FaxDecoder* new_fax_decoder(FaxMode mode, int32_t width, FILE* file, ByteStream* source);
// A new strip or page of the same image: forget the bit position and the
// reference row, and detect a leading EOL again when the first strip had one.
void fax_decoder_restart(FILE* file, ByteStream* source, FaxDecoder* decoder);
// Decodes `count` rows, `stride` bytes apart; `width` must be the decoder's.
// Returns 1, or 0 after setting the pending message (a code error without
// EOLs to resynchronise on, or data that ends before the row is complete;
// such rows are white from the fault on).
int fax_decode_rows(uint8_t* rows, int32_t width, int32_t count, int32_t stride, FILE* file,
                    ByteStream* source, FaxDecoder* decoder);
void free_fax_decoder(FaxDecoder* decoder);

// ---- Encoding ----------------------------------------------------------
// Returns null after setting the pending message.
FaxEncoder* new_fax_encoder(FaxMode mode, int32_t width);
// Each returns 1, or 0 after setting the pending message (a sink whose
// callback made no room; nothing is written past its buffer).
int fax_encode_rows(const uint8_t* rows, int32_t width, int32_t count, int32_t stride, FILE* file,
                    ByteStream* sink, FaxEncoder* encoder);
// One EOL, with the fill the alignment bits ask for.
int fax_write_eol(FILE* file, ByteStream* sink, FaxEncoder* encoder);
// Ends a strip or page (EOL, end-of-block or final tag bit as the mode asks)
// and writes the last partial byte; the next row starts a fresh strip.
int fax_finish_encoder(FILE* file, ByteStream* sink, FaxEncoder* encoder);
// Writes the pending bits as one byte filled with zero bits.
int fax_flush_bits(FILE* file, ByteStream* sink, FaxEncoder* encoder);
// Flushes the pending bits (no EOL) and releases the encoder; null allowed.
void free_fax_encoder(FILE* file, ByteStream* sink, FaxEncoder* encoder);

// ---- Row scanning ------------------------------------------------------
// The first set (clear) bit at or after `position`, or `end` when none lies
// before it.
int32_t fax_next_set_bit(int32_t position, int32_t end, const uint8_t* row);
int32_t fax_next_clear_bit(int32_t position, int32_t end, const uint8_t* row);
