// MacBinary: files copied from a Macintosh with a 128-byte header in front of
// their data fork.  The driver asks is_macbinary before identifying an input
// and reads a copy of the data fork instead; the PICT and MacPaint writers
// can put such a header in front of their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int kMacBinaryHeaderSize = 128;
constexpr int kMacBinaryCrcSpan = 124;         // the CRC covers bytes 0 to 123
constexpr int kMacBinaryNameLengthAt = 1;
constexpr int kMacBinaryMaxName = 63;
constexpr int kMacBinaryTypeCreatorAt = 65;    // four-character type, then creator
constexpr int kMacBinaryDataLengthAt = 83;     // big-endian 32 bits
constexpr int kMacBinaryCrcAt = 124;           // big-endian 16 bits

// CRC-CCITT (polynomial 0x1021, initial value 0, most significant bit first,
// no final inversion), the CRC of MacBinary II headers.
uint32_t macbinary_crc(const uint8_t* bytes, size_t count);
// The CRC of the 124 bytes from the stream's position (bytes past the end
// of the file count as 0xFF).
uint32_t macbinary_header_crc(FILE* stream);

// 1 when the named file carries a MacBinary header: a MacPaint document
// ("PNTGMPNT" as type and creator) whatever its CRC, otherwise a header
// whose CRC matches and whose name length is 1 to 63.  0 otherwise, also
// when the file cannot be opened, is not a regular file (a pipe is never
// looked into) or is shorter than a header.
int is_macbinary(const char* name);

// Copies the data fork of `source` (the length the header gives, from byte
// `offset` on, no more than the file holds) into `destination`.  1, or 0
// after recording a failure.
int macbinary_copy_data_fork(const char* destination, const char* source, long offset);

// The header a writer puts in front of its output: the base name of
// `outputName` (cut to 63 characters), the type and creator (8
// characters), the version bytes; the data length and CRC are left 0 for
// macbinary_finish_output.
void macbinary_make_header(uint8_t* header, const char* outputName, const char* typeCreator);
// Writes `header` (as made above) to the start of `stream` with the data
// length (the file length less the header) and its CRC, and pads the file
// with zero bytes to a multiple of 128.  The stream is left at its end.
// 1, or 0 when the stream failed (nothing recorded).
int macbinary_finish_output(FILE* stream, uint8_t* header);
