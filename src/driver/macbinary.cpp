// MacBinary headers: recognising them on input, copying the data fork out,
// and the header the PICT and MacPaint writers put in front of their files.
#include "macbinary.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "pending.h"
#include "stream_io.h"

namespace {

// Recognises a MacBinary header by its type and creator or by its checksum, and copies the data
// that follows to a plain file. For output, macbinary_make_header fills what is known at the
// start, and macbinary_finish_output adds the data length and checksum once the file's size is
// known. Both directions share one table-driven CRC, so the stored and the tested value agree.
constexpr char kMacPaintTypeCreator[] = "PNTGMPNT";
constexpr size_t kCopyBlock = 32000;
constexpr uint8_t kVersionByte = 129;  // "MacBinary II", and the version needed to read it
constexpr int kVersionAt = 122;
constexpr int kMinimumVersionAt = 123;
constexpr int kFinderFlagsAt = 73;

std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    // Bits above the low 16 may pile up but are never tested, and the cast drops them. For byte 1,
    // seven shifts turn 0x0100 into 0x8000, and the eighth gives 0x11021, stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}

const std::array<uint16_t, 256> crcTable = make_crc_table();

uint32_t big_endian_32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void put_big_endian_32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

int64_t file_size(FILE* stream) {
  // fstat sees only what has reached the file, so a stream being written must be flushed first.
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return -1;
  return info.st_size;
}

// The header's data length, no more than the file holds after `offset`.
int64_t data_fork_length(FILE* in, long offset) {
  uint8_t header[kMacBinaryHeaderSize];
  const int64_t size = file_size(in);
  if (size < 0 || std::fread(header, 1, sizeof header, in) != sizeof header) return -1;
  const int64_t stored = big_endian_32(header + kMacBinaryDataLengthAt);
  // With 1000 bytes in the file and an offset of 128, a stored length of 5000 becomes 872, while
  // 300 stays 300. An offset past the end gives 0.
  return std::clamp<int64_t>(size - offset, 0, stored);
}

int copy_bytes(FILE* in, FILE* out, int64_t length) {
  std::array<uint8_t, kCopyBlock> block;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, kCopyBlock));
    if (std::fread(block.data(), 1, want, in) != want) return set_error("Error reading MacBinary file\n");
    if (std::fwrite(block.data(), 1, want, out) != want) return set_error("Disk full\n");
    length -= static_cast<int64_t>(want);
  }
  return 1;
}

}  // namespace

uint32_t macbinary_crc(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = ((crc << 8) ^ crcTable[((crc >> 8) ^ bytes[i]) & 0xFF]) & 0xFFFF;
  return crc;
}

uint32_t macbinary_header_crc(FILE* stream) {
  uint8_t bytes[kMacBinaryCrcSpan];
  // The bytes are taken from the current position, which moves on. Past the end of the file each
  // one counts as 0xFF.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(std::getc(stream));
  return macbinary_crc(bytes, sizeof bytes);
}

int is_macbinary(const char* name) {
  // Looking into a pipe or a device would take its data from the reader.
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return 0;
  uint8_t header[kMacBinaryHeaderSize];
  const bool whole = std::fread(header, 1, sizeof header, in) == sizeof header;
  std::fclose(in);
  if (!whole) return 0;
  // A MacPaint type and creator are enough without a checksum; other files must pass both the CRC
  // and the name length test.
  if (std::memcmp(header + kMacBinaryTypeCreatorAt, kMacPaintTypeCreator, 8) == 0) return 1;
  const uint32_t stored = (uint32_t{header[kMacBinaryCrcAt]} << 8) | header[kMacBinaryCrcAt + 1];
  if (macbinary_crc(header, kMacBinaryCrcSpan) != stored) return 0;
  const int nameLength = header[kMacBinaryNameLengthAt];
  return nameLength >= 1 && nameLength <= kMacBinaryMaxName;
}

int macbinary_copy_data_fork(const char* destination, const char* source, long offset) {
  FILE* in = std::fopen(source, "rb");
  // The destination is opened only after the source, so a missing source does not create or empty
  // a file.
  FILE* out = in != nullptr ? std::fopen(destination, "wb") : nullptr;
  if (out == nullptr) {
    if (in != nullptr) std::fclose(in);
    return set_error("Can't open file\n");
  }
  const int64_t length = data_fork_length(in, offset);
  int ok = 0;
  if (length < 0 || fseeko(in, offset, SEEK_SET) != 0) {
    set_error("Error reading MacBinary file\n");
  } else {
    ok = copy_bytes(in, out, length);
  }
  std::fclose(in);
  // The last buffered bytes may be written only at the close, so a full disk can first show here.
  // An earlier error keeps its own message.
  if (std::fclose(out) != 0 && ok) ok = set_error("Disk full\n");
  return ok;
}

void macbinary_make_header(uint8_t* header, const char* outputName, const char* typeCreator) {
  std::memset(header, 0, kMacBinaryHeaderSize);
  const char* name = base_name(outputName);
  // A longer name is cut, and no terminating zero is copied because the length byte gives its end.
  const size_t length = std::min<size_t>(std::strlen(name), kMacBinaryMaxName);
  header[kMacBinaryNameLengthAt] = static_cast<uint8_t>(length);
  std::memcpy(header + kMacBinaryNameLengthAt + 1, name, length);
  std::memcpy(header + kMacBinaryTypeCreatorAt, typeCreator, 8);
  header[kFinderFlagsAt] = 1;
  header[kVersionAt] = kVersionByte;
  header[kMinimumVersionAt] = kVersionByte;
}

int macbinary_finish_output(FILE* stream, uint8_t* header) {
  if (std::fflush(stream) != 0) return 0;
  const int64_t length = file_size(stream);
  // The length includes the header, so the writer must already have put a block of that size at
  // the start.
  if (length < kMacBinaryHeaderSize) return 0;
  put_big_endian_32(header + kMacBinaryDataLengthAt, static_cast<uint32_t>(length - kMacBinaryHeaderSize));
  // The CRC covers the data length stored just above, so it must be computed after it.
  const uint32_t crc = macbinary_crc(header, kMacBinaryCrcSpan);
  header[kMacBinaryCrcAt] = static_cast<uint8_t>(crc >> 8);
  header[kMacBinaryCrcAt + 1] = static_cast<uint8_t>(crc);
  if (fseeko(stream, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, kMacBinaryHeaderSize, stream) != size_t{kMacBinaryHeaderSize} ||
      fseeko(stream, 0, SEEK_END) != 0) {
    return 0;
  }
  // Zeros fill the last block, and the stored length leaves them out: with 128-byte blocks a
  // 1000-byte file gets 24 and ends at 1024.
  for (int64_t at = length; at % kMacBinaryHeaderSize != 0; ++at) {
    if (std::putc(0, stream) == EOF) return 0;
  }
  return std::fflush(stream) == 0;
}
