// Calcomp raster plot files (.crf): one to four bit planes of one bit a
// pixel, each plane whole after the one before.  Two layouts: the STX byte
// stream (escape-coded rows, planes parted by form feeds, EOT at the end)
// and the CCRF command stream behind a device-control text (commands are a
// zero byte and a number, rows a word-wise run-length code in words of 8,
// 16 or 32 bits).
//
// calcompout.cpp writes both layouts, calcomprows.cpp holds the row codes
// and the command emitters, calcompin.cpp reads both back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format_module.h"

namespace calcomp {

constexpr int kFormat = 50;

constexpr int kStx = 0x02;
constexpr int kEot = 0x04;
constexpr int kLineFeed = 0x0A;
constexpr int kFormFeed = 0x0C;
constexpr int kEscape = 0x1B;

// The device-control text in front of a CCRF command stream (50 bytes);
// "CCRF" stands at kCcrfMarkAt.
constexpr char kDeviceControl[] = "&&&&CALCOMP DEVICE CONTROL\nCCRF()\n^^^^END OF FILE\n";
constexpr int kCcrfMarkAt = 27;

// Commands of the CCRF stream (a zero byte, then the number).
enum Command : int {
  EndOfStream = 0,
  BeginPlane = 1,       // u16 (passed over), colour byte
  EndPlane = 2,
  EndOfPlot = 3,
  WordsPerRow = 4,      // u16
  BlankRows = 5,        // u16
  TransferMode = 6,     // byte: 8 (eight-bit) or 6
  WordWidth = 8,        // byte: 8, 16 or 32
  Alignment = 9,        // byte
  Orientation = 10,     // byte
  Extended = 11,        // u32 length, then a sub-command byte and its data
};

// Sub-commands of an extended command.
enum ExtendedCommand : int {
  ExtendedEndPlane = 0,
  ExtendedLiterals = 1,  // a block of literal words
  ExtendedResolution = 3,  // item byte (1 dots per inch, 2 per centimetre), u16 x, u16 y
  ExtendedPlaneMask = 5,   // mask byte: bit 8 black, 4 cyan, 2 magenta, 1 yellow
};

// The longest runs the codes hold: a short repeat or literal block, a long
// repeat, a blank-row command and an ESC L pair.
constexpr int32_t kMostShortRun = 127;
constexpr int32_t kMostLongRun = 32767;
constexpr int32_t kMostBlankRows = 65535;
constexpr int32_t kMostPairRun = 256;
// ESC K and ESC L rows count in 16 bits, as does command 4.
constexpr int64_t kMostRowCount = 65535;

// ---- Row codes and emitters (calcomprows.cpp) ----------------------------------
// The emitters and CCRF row coders return 1, or 0 with a write error
// recorded when the stream refuses a byte (the rest is not written).

int calcomp_put_bytes(FILE* stream, const uint8_t* bytes, size_t count);
int calcomp_put_small(FILE* stream, int value);     // the low 8 bits
int calcomp_put_opcode(FILE* stream, int command);  // 0x00, the command
int calcomp_put_number(FILE* stream, int value);    // 16 bits, big-endian
// Blank-row commands for `rows` rows, at most kMostBlankRows each.
int calcomp_put_blank_rows(FILE* stream, int64_t rows);

// A row of `words` words of 8, 16 or 32 bits as CCRF codes.
int calcomp_encode_row8(const uint8_t* row, int64_t words, FILE* stream);
int calcomp_encode_row16(const uint8_t* row, int64_t words, FILE* stream);
int calcomp_encode_row32(const uint8_t* row, int64_t words, FILE* stream);

// A row of `length` bytes with ink as an STX row in encoding 0 (ESC K, the
// whole row), 1 (ESC K without the trailing zero bytes) or 2 (the shorter
// of an ESC L run row and that ESC K row).  `code` is scratch room of at
// least 2 x length + 10 bytes.  The stream's error state tells failures.
void calcomp_put_stx_row(const uint8_t* row, int32_t length, int encoding, uint8_t* code, FILE* stream);

}  // namespace calcomp

// The first bytes of an STX file (0x02, then 'P', 'L', a line feed or a
// form feed, then a row) or a device-control text naming CCRF.
int calcomp_identify(const char* name);
int calcomp_open_read(OpenReadArgs& args);
int calcomp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void calcomp_close_read(int closeStream);
int calcomp_open_write(const OpenWriteArgs& args);
int calcomp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int calcomp_close_write();

extern const FormatModule calcompModule;
