// Variable-width LZW compression, codes most significant bit first, with
// the early change of code width that the PostScript and PDF LZWDecode
// filters expect by default (and TIFF compression 5 uses).
#pragma once

#include <cstdint>

#include "byte_stream.h"

struct LzwEncoder;

// Widths from 9 up to 15 bits; the clear and end codes fit the initial
// width and the first free code lies above the 256 single bytes.  Writes the
// clear code at once.  Returns null when a value is out of range or memory
// runs out (without a pending message; the caller reports it), and after
// setting the pending message when the sink makes no room.
LzwEncoder* new_lzw_encoder(int initialBits, int maxBits, int clearCode, int endCode,
                            int firstFreeCode, ByteStream* sink);
// The form the PostScript and PDF writers call, with a sixth value that the
// encoder ignores (they pass 0).
inline LzwEncoder* new_lzw_encoder(int initialBits, int maxBits, int clearCode, int endCode,
                                   int firstFreeCode, int /*unused*/, ByteStream* sink) {
  return new_lzw_encoder(initialBits, maxBits, clearCode, endCode, firstFreeCode, sink);
}
// Compresses `count` bytes, continuing the string matched by the previous
// call.  Returns 1, or 0 after setting the pending message when the sink's
// callback made no room (nothing is written past the sink's buffer).
int lzw_encode_bytes(const uint8_t* data, int32_t count, ByteStream* sink, LzwEncoder* encoder);
// Writes the pending code, the end code and the last partial byte, then
// releases the encoder (null allowed).  The final flush of the sink is the
// caller's.  Returns 1, or 0 as lzw_encode_bytes does.
int lzw_finish_encoder(ByteStream* sink, LzwEncoder* encoder);
