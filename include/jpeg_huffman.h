// Huffman entropy coding of quantised 8 x 8 blocks: the standard code
// tables, the byte sink and source the coders use, the bit writer with byte
// stuffing, the bit reader with marker detection, block coding for
// sequential and progressive scans, and optimum table generation in two
// passes over a coefficient file ("ZOV DCT0").
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "byte_stream.h"

// A symbol's code; length 0 means the symbol has no code.
struct HuffmanCodeEntry {
  uint16_t code;
  uint8_t length;
};

// The typical tables of the JPEG standard, expanded per symbol: 12 DC
// categories, 256 AC symbols (run << 4 | size).
extern const HuffmanCodeEntry* const jpegStdDcLuminanceCodes;
extern const HuffmanCodeEntry* const jpegStdDcChrominanceCodes;
extern const HuffmanCodeEntry* const jpegStdAcLuminanceCodes;
extern const HuffmanCodeEntry* const jpegStdAcChrominanceCodes;

// The same tables in their stored form (code counts of lengths 1 to 16,
// then the symbols by increasing code).
struct HuffmanStoredTable {
  uint8_t counts[16];
  const uint8_t* symbols;
  int32_t symbolCount;
};
extern const HuffmanStoredTable jpegStdDcLuminanceStored, jpegStdDcChrominanceStored;
extern const HuffmanStoredTable jpegStdAcLuminanceStored, jpegStdAcChrominanceStored;

// ---- Byte output -----------------------------------------------------------

// Where the bytes of one coded stream go: a stdio stream (buffered here) or
// a ByteStream sink.  A byte the destination does not take is a write error.
struct JpegByteSink {
  FILE* stream = nullptr;
  ByteStream* sink = nullptr;
  int32_t used = 0;
  int32_t failed = 0;
  uint8_t buffer[65536];   // written out in pieces this large
};

// The byte, or -1 when it was lost (the write error is recorded).
int jpeg_put_byte(int byte, JpegByteSink* out);
void jpeg_put_u16(int value, JpegByteSink* out);
void jpeg_put_string(const char* text, JpegByteSink* out);
void jpeg_put_bytes(const uint8_t* bytes, int64_t count, JpegByteSink* out);
// Hands buffered bytes to the stdio stream; 0 after a write error.
int jpeg_sink_flush(JpegByteSink* out);

// ---- Byte input --------------------------------------------------------------

// A window of input bytes refilled from one of: positioned reads on a file
// descriptor (each scan of a file has its own offset), sequential reads on a
// stdio stream, or a ByteStream source.
struct JpegByteSource {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  int fd = -1;              // pread at `offset`
  int64_t offset = 0;       // file offset just past `end` (fd and stream)
  int64_t limit = -1;       // fd: offset where this source stops, -1 none
  FILE* stream = nullptr;   // fread
  ByteStream* source = nullptr;
  int32_t bufferSize = 65536;
  int32_t ended = 0;
  std::vector<uint8_t> buffer;
};

// Refills an empty window; 0 at the end of the data.
int jpeg_source_fill(JpegByteSource* in);
inline int jpeg_read_byte(JpegByteSource* in) {
  if (in->next == in->end && !jpeg_source_fill(in)) return -1;
  return *in->next++;
}
int jpeg_read_u16(JpegByteSource* in);  // -1 at the end
// Skips count bytes; 0 when the data ended first.
int jpeg_skip_bytes(JpegByteSource* in, int64_t count);
// Offset of the next unread byte (fd and stream sources).
int64_t jpeg_source_position(const JpegByteSource* in);
// Tells a ByteStream source how far it was read.
void jpeg_source_sync(JpegByteSource* in);

// ---- Encoding --------------------------------------------------------------

// Bit writer of one scan (and component); also the statistics coder of the
// optimum-table pass when tableSetCount is 1 or 2.
struct HuffmanBitWriter {
  int16_t dcPredictions[4];
  uint64_t accumulator;     // pending bits in its low end
  int32_t bitCount;
  int32_t tableSetCount;
  int64_t dcCounts[2][13];  // symbol 12 and 256 are reserved (count 1)
  int64_t acCounts[2][257];
  // The tables of each component already found to have every code a block
  // of positions checkedRange (64 ss + se) can need; tables do not change
  // while a coder codes with them (a reset forgets them).
  const HuffmanCodeEntry* checkedDc[4];
  const HuffmanCodeEntry* checkedAc[4];
  int32_t checkedRange;
  uint32_t checkedComponents;  // bit c: checkedDc[c] and checkedAc[c] hold
};

HuffmanBitWriter* new_huffman_bit_writer();
HuffmanBitWriter* new_huffman_statistics(int tableSets);
void huffman_bit_writer_reset(HuffmanBitWriter* coder);
void free_huffman_bit_writer(HuffmanBitWriter* coder);

void huffman_put_bits(uint32_t code, int length, JpegByteSink* out, HuffmanBitWriter* coder);
void huffman_flush_bits(JpegByteSink* out, HuffmanBitWriter* coder);

// One block to code: its quantised coefficients in natural order, 8 rows
// of 8 values `stride` apart, and its component.
struct HuffmanBlock {
  const int16_t* coefficients;
  int32_t stride;
  int32_t component;
};

// Codes the blocks in turn over zig-zag positions ss to se, each with the
// tables of its component; the DC difference is coded when ss is 0.
// Every block ends with its own EOB.
void huffman_encode_blocks(const HuffmanBlock* blocks, int32_t count,
                           const HuffmanCodeEntry* const* dcCodes,
                           const HuffmanCodeEntry* const* acCodes, JpegByteSink* out,
                           HuffmanBitWriter* coder, int ss, int se);

// Optimum pass 1: store the block (natural order, contiguous) in the
// coefficient file and count its symbols; pass 2: read one back and code
// it.
void jpeg_store_block(const int16_t* block, int component, FILE* coefficients,
                      HuffmanBitWriter* statistics);
int jpeg_encode_stored_block(int component, const HuffmanCodeEntry* dcCodes,
                             const HuffmanCodeEntry* acCodes, FILE* coefficients,
                             JpegByteSink* out, HuffmanBitWriter* coder);

// Builds the optimum tables of each counted set into dc[k]/ac[k] (k = 0 to
// 3, later slots repeat the last set); with no statistics the standard tables
// are used.  The tables are allocated (freed by free_optimum_huffman_tables).
int jpeg_build_optimum_tables(HuffmanCodeEntry* dc[4], HuffmanCodeEntry* ac[4],
                              HuffmanBitWriter* statistics);
void free_optimum_huffman_tables(HuffmanCodeEntry* dc[4], HuffmanCodeEntry* ac[4]);

// The stored form of a code table: counts per length and the symbols by
// increasing length and code.  0 when its codes are not the canonical codes
// of those counts (such a table cannot be carried by a DHT segment).
int huffman_codes_to_stored(const HuffmanCodeEntry* codes, int symbolCount, uint8_t counts[16],
                          uint8_t symbols[256], int32_t* total);
// The codes of a stored table; 0 when it is over-full.
int huffman_stored_to_codes(const uint8_t counts[16], const uint8_t* symbols, int count,
                          HuffmanCodeEntry* codes, int symbolCount);

// ---- Decoding --------------------------------------------------------------

constexpr int kHuffmanLookaheadBits = 9;

// Decoding form of one table.
struct HuffmanDecodeTable {
  uint8_t counts[17];        // codes of each length 1 to 16
  uint8_t symbols[256];      // by increasing length, then code
  int32_t symbolCount;
  int32_t maxCode[18];       // largest code of each length, -1 none; [17] sentinel
  int32_t valueOffset[17];   // symbols index = code + valueOffset[length]
  // Indexed by the next kHuffmanLookaheadBits bits: length << 8 | symbol,
  // 0 when the code is longer.
  uint16_t fast[1 << kHuffmanLookaheadBits];
  // AC tables: codes whose value bits fit in the look-ahead too:
  // value << 8 | run << 4 | bits used, 0 otherwise.
  int32_t fastAc[1 << kHuffmanLookaheadBits];
};

// Builds a decoding table from its stored form; 0 when the counts are
// over-full (codes that do not fit their length).
int huffman_build_decode_table(HuffmanDecodeTable* table, const uint8_t counts[16],
                               const uint8_t* symbols, int symbolCount);

// Entropy decoder of one scan.
struct HuffmanDecoder {
  const HuffmanDecodeTable* dcTables[4];
  const HuffmanDecodeTable* acTables[4];
  JpegByteSource* input;
  uint64_t bits;             // unread bits, most significant first
  int32_t bitCount;
  int32_t padBits;           // bits appended after the data ended
  int32_t pendingMarker;     // marker met while reading, 0x100 end of data, 0 none
  int32_t eobRun;
  int16_t dcPredictions[4];
  int32_t restartInterval;   // blocks between restart markers, 0 for none
  int32_t blocksSinceRestart;
  int64_t blocksToSkip;
  int32_t expectedRestart;
  int32_t dataEnded;         // the rest of the scan decodes as zeros
};

void init_huffman_decoder(HuffmanDecoder* decoder, JpegByteSource* input,
                          int32_t restartInterval);
void set_huffman_decode_tables(const HuffmanDecodeTable* dc, const HuffmanDecodeTable* ac,
                               int scanComponent, HuffmanDecoder* decoder);
// Restarts the bit reader: DC predictions, bits and end-of-band run cleared.
void jpeg_reset_bit_reader(HuffmanDecoder* decoder);

// Decodes one block (natural order) of scan component j into the block,
// over ss to se with successive approximation ah/al.  Sequential data is
// ss 0, se 63, ah 0, al 0.  Faults zero what they lose and are recorded
// (see jpeg_huffman_decode.cpp).
void huffman_decode_block(int16_t* block, int scanComponent, HuffmanDecoder* decoder, int ss,
                          int se, int ah, int al);
