// The program's own JPEG coder: the encoder record and its steps (also used
// directly by the PostScript writer and the TIFF JPEG adapter), the decoder
// record with its marker parser and band decoder, and the file module of
// format 2 with the settings the driver and other writers give it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "format_module.h"
#include "jpeg_huffman.h"
#include "jpeg_transform.h"
#include "temp_files.h"

// ---- Encoder ---------------------------------------------------------------

struct JpegEncoder {
  int32_t componentCount;        // 1 grey, 3 YCbCr, 4 YCCK (set by the caller)
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t rowsWritten;
  int8_t paletteLuma[256];       // per palette index: Y - 128, Cb, Cr
  int8_t paletteCb[256];
  int8_t paletteCr[256];
  int32_t grey;                  // every palette entry is grey
  // [scan][component]: [0][0] is the output; [s][c] for s >= 1 are the
  // temporary files of the progressive scans.
  FILE* streams[4][4];
  JpegByteSink* outputs[4][4];
  char scanFileNames[3][4][kNameSize];
  int32_t scanCount;             // 1 or 4
  int32_t spectralStart[4];
  int32_t spectralEnd[4];
  ByteStream* sink;              // output when streams[0][0] is none
  FILE* coefficientStream;       // the "ZOV DCT0" file of optimum coding
  char coefficientFileName[kNameSize];
  int32_t paletted;
  int32_t* rgbTables;            // 8 x 256 products (see jpeg_build_ycc_tables)
  int32_t mcuHeight, mcuWidth;
  int32_t singleTableSet;        // every component names table 0
  int64_t mcuCount;
  uint8_t horizontalReplication[4];
  uint8_t verticalReplication[4];
  // One MCU row per component: 8 v[c] rows of planeWidth[c] samples
  // (mcusAcross x 8 h[c]); the transform leaves each block's coefficients
  // in place of its samples.  fullRows[c] holds one pixel row of the
  // component at full resolution while it is averaged.
  int16_t* planes[4];
  int32_t planeWidth[4];
  int16_t* fullRows[4];
  int16_t* sampleStorage;
  HuffmanBlock* blockOrder;      // the blocks of one MCU row in coding order
  int32_t blocksPerMcu;
  const HuffmanCodeEntry* dcCodes[4];
  const HuffmanCodeEntry* acCodes[4];
  int32_t compressionType;       // 0 Huffman, 1 optimum Huffman, 2 arithmetic
  const int16_t* quantisers[4];  // per component, natural order
  const int16_t* reciprocalsOf[4];  // the table `reciprocals` was made for
  JpegReciprocals reciprocals[4];
  int32_t tablesFromStdin;
  int32_t coefficientFileIsOutput;
  int32_t h[4];
  int32_t v[4];
  HuffmanBitWriter* coders[4][4];
  HuffmanCodeEntry* ownedCodes[8];  // tables read from stdin or built optimum
  int32_t mcusAcross;            // MCUs of one row at the open width
  int32_t huffmanSets;           // table sets in the DHT segment (1 to 3)
  int32_t ownsOutputStream;      // jpeg_finish_encoder closes streams[0][0]
};

extern JpegEncoder* currentJpegEncoder;

// A cleared record, made current; none when memory is short (no message).
JpegEncoder* jpeg_new_encoder();
// Sets the MCU size and replication from the sampling factors and
// allocates the sample planes of one MCU row of `width` pixels; 0 after
// recording out of memory writing.
int jpeg_setup_encoder_blocks(JpegEncoder* encoder, int32_t width);
// Makes the coder of scan 0 and sinks the output in `sink` (when `stream`
// is none); the streams/sink become the encoder's output.  0 on failure.
int jpeg_attach_encoder_output(JpegEncoder* encoder, FILE* stream, ByteStream* sink);

int jpeg_open_write(const char* name, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xDpi, int32_t yDpi);
// The same into `stream` from its position: a temporary part of another
// writer, which copies the JPEG data into its own file.  The stream stays
// the caller's: jpeg_close_write ends the data and leaves it open.
int jpeg_open_write(FILE* stream, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xDpi, int32_t yDpi);
// Codes a band through the current encoder.
int jpeg_write_rows(const uint8_t* pixels, int32_t width, int32_t rows, int32_t stride);
void jpeg_finish_encoder(JpegEncoder* encoder);

// Marker writers: into the encoder's output (stream [0][0] or sink).
void jpeg_write_soi(JpegEncoder* encoder);
void jpeg_write_app0(int32_t xDpi, int32_t yDpi, JpegEncoder* encoder);
void jpeg_write_comment(JpegEncoder* encoder);
void jpeg_write_dqt(int tableCount, JpegEncoder* encoder);
void jpeg_write_sof(int32_t width, int32_t height, JpegEncoder* encoder);
void jpeg_write_dht(int tableSetCount, JpegEncoder* encoder);
// Scan 0's header into the output and, with four scans, each further
// scan's header into its temporary stream.
void jpeg_write_sos(JpegEncoder* encoder);
// The Huffman table number the scan headers name for component c: 0 for
// luminance (and black), 1 for chrominance, 2 for component 2 when three
// table sets were written.
int jpeg_huffman_table_of(const JpegEncoder* encoder, int c);
void jpeg_write_eoi(JpegEncoder* encoder);
// One table of a DHT segment (without the segment header).
void jpeg_write_one_dht(int classAndId, const HuffmanCodeEntry* codes, int symbolCount,
                        JpegByteSink* out);

// Transforms, quantises and codes the first `mcus` MCUs of the MCU row the
// planes hold (stores them for the optimum pass); the row's top is image
// row rowsWritten.
void jpeg_code_mcu_row(JpegEncoder* encoder, int32_t mcus);

// ---- Decoder ---------------------------------------------------------------

// Colour space codes of a stream and output conversion codes.
enum JpegColourSpace : uint8_t {
  JpegGrey = 1,
  JpegYCbCr = 2,
  JpegRgbInverted = 3,
  JpegRgb = 4,
  JpegCmyk = 5,          // stored as ink amounts, no conversion
  JpegYcck = 6,
  JpegCmykInverted = 7,  // Adobe CMYK: stored as 255 - ink
};

using JpegQuantTable = std::vector<int16_t>;  // 64 quantisers, natural order

struct JpegFrameComponent {
  int32_t id;
  int32_t h, v;
  int32_t tq;
  int32_t horizontalReplication, verticalReplication;
  int32_t blocksWide, blocksHigh;     // blocks that cover the component
  std::shared_ptr<JpegQuantTable> quant;  // latched at the component's first scan
  std::vector<int16_t> current;       // one MCU row: V rows of MCUs across x H blocks
  std::vector<int16_t> lookahead;     // the next MCU row (AC prediction mode)
  std::vector<int16_t> dcRow;         // DC values of the block row above
  std::vector<uint8_t> plane;         // the MCU row's samples
  int32_t planeStride;
};

struct JpegScan {
  JpegByteSource input;               // own input (files with several scans)
  JpegByteSource* reader;             // the input the decoder reads
  int32_t al, ah, ss, se;
  int32_t restartInterval;            // the DRI value
  HuffmanDecoder decoder;
  int32_t componentCount;
  int32_t componentIndexes[4];
  int32_t dcSelectors[4], acSelectors[4];
  int64_t dataPosition;
  std::shared_ptr<HuffmanDecodeTable> dcTables[4], acTables[4];
};

struct JpegFrameInfo {
  const char* fileName;
  FILE* stream;
  int32_t width, height;
  float xDensity, yDensity;  // dots per inch; negative: aspect ratio only
  float gamma;               // 0 when not stated
};

struct JpegDecoder {
  uint8_t progressive;
  int32_t arithmetic;
  uint8_t colourSpace;
  uint8_t outputConversion;
  int32_t componentCount;
  JpegFrameComponent components[4];
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t frameSeen;
  std::shared_ptr<JpegQuantTable> quantTables[4];
  std::shared_ptr<HuffmanDecodeTable> dcTables[4], acTables[4];
  uint8_t dcConditioning[4], acConditioning[4];
  JpegColourTables colourTables;
  int32_t mcuHeight, mcuWidth;
  int32_t maxH, maxV;
  int32_t mcusAcross;              // at the frame width
  int32_t mcuRows;
  int32_t mode;                    // AC prediction (look-ahead) mode
  int32_t restartInterval;         // last DRI
  int32_t adobeTransform;          // -1 without an Adobe segment
  int32_t vtCompress;
  int32_t sourceParse;             // parsing a ByteStream source
  std::vector<std::unique_ptr<JpegScan>> scans;
  int32_t scanCount;
  // Parsing and file state.
  JpegByteSource parseInput;
  FILE* file;                      // the file all scans read
  int32_t ownsFile;
  int32_t stopAtSequentialScan;
  // Band state.
  int32_t mcuRowsDecoded;
  int32_t rowsDelivered;           // image rows given to the caller
  int32_t planeRowsValid;          // rows of the current MCU row in the planes
  int32_t planeRowNext;
  int32_t planeWidth;              // pixels the planes hold
  int32_t lookaheadValid;
  int32_t tiles;                   // every band is a tile (jpeg_read_tiles)
};

JpegDecoder* new_jpeg_decoder();
void free_jpeg_decoder(JpegDecoder* decoder);
// Parses markers up to the first complete sequential scan, or through all
// scans to EOI.  1 on success, 0 with a message pending.
int jpeg_read_markers(JpegByteSource* in, JpegDecoder* decoder, JpegFrameInfo* info);
// The same over a ByteStream source (tables-only streams and TIFF strips).
int jpeg_read_markers_from(ByteStream* source, JpegDecoder* decoder, JpegFrameInfo* info);
// Sampling geometry and buffers after the parse; 0 with a message pending.
int jpeg_prepare_decoder(JpegDecoder* decoder);
// Decodes the next rows into pixel bytes (1, 3 or 4 a pixel by component
// count), with the output conversion of the decoder applied.  A band
// narrower than the image, or any band once `tiles` is set, is a tile of
// its own: the next MCUs of the stream at its width, rows of them it leaves
// unused dropped, without the look-ahead of the AC prediction mode.
int jpeg_decode_rows(JpegDecoder* decoder, uint8_t* band, int32_t width, int32_t rows,
                     int32_t stride);

// ---- File module (format 2) --------------------------------------------------

extern int32_t jpegDecoderMode;
extern int32_t jpegOutputConversion;
extern JpegDecoder* currentJpegDecoder;
extern int32_t jpegOptionsSet;
extern int32_t jpegCompressionType;
extern int32_t jpegScanCount;
extern int32_t jpegCoefficientFileOutput;
extern int32_t jpegStdinHuffman;
extern int16_t* jpegLuminanceQuantisers;
extern int16_t* jpegChrominanceQuantisers;
extern int32_t jpegHorizontalSampling[4];
extern int32_t jpegVerticalSampling[4];

int jpeg_identify(const char* name);
// Result: 0 on failure, else the MCU height (the band granularity).
int jpeg_open_read(const char* name, FILE* stream, int32_t* width, int32_t* height,
                   int32_t* colours, uint8_t* palette, int32_t* xDpi, int32_t* yDpi,
                   int32_t* gamma, int32_t* cmyk);
int jpeg_open_read(OpenReadArgs& args);
int jpeg_read_rows(uint8_t* buffer, int32_t width, int32_t rows, int32_t stride);
int jpeg_read_rows(uint8_t* buffer, uint8_t* alpha, int32_t width, int32_t rows, int32_t stride);
// closeStream 0 leaves a lent stream open.
void jpeg_close_read(int closeStream);
// Makes every later jpeg_read_rows of the open input a tile (see
// jpeg_decode_rows), also one as wide as the image.  0 when none is open.
int jpeg_read_tiles();
int jpeg_set_decoder_options(int32_t mode, int32_t conversion);

int jpeg_set_encoder_options(int32_t quality, int32_t cbHorizontal, int32_t cbVertical,
                             int32_t crHorizontal, int32_t crVertical, int32_t compressionType,
                             int32_t scanCount);
int jpeg_open_write(const OpenWriteArgs& args);
int jpeg_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                    int32_t width, int32_t count, int32_t stride);
int jpeg_close_write();
