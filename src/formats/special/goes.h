// GOES satellite area files: a directory of 64 32-bit words (lines,
// elements a line, bytes an element, line prefix ...) and the image data,
// either in the binary form (little-endian directory, data at 768) or in
// the blocked form of 7704-byte blocks, each opened by a 24-byte area with
// an EBCDIC tag ("HDR ", "DIR ", "WORD") and big-endian numbers.  Only the
// first byte of an element is read: the images are grey.
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kGoesBlockBytes = 7704;
constexpr int kGoesTagBytes = 24;
constexpr int kGoesRecordBytes = kGoesBlockBytes - kGoesTagBytes;  // the data bytes of a block
constexpr int kGoesDirectoryWords = 64;
constexpr int kGoesDirectoryBytes = 4 * kGoesDirectoryWords;
constexpr int kGoesBinaryDataStart = 768;
constexpr int32_t kGoesMostSide = 31999;  // lines and elements

// Directory words used, numbered from 1 as the format counts them.
enum GoesWord : int {
  GoesWordFirst = 1,          // 0
  GoesWordSecond = 2,         // 4
  GoesWordLines = 9,
  GoesWordElements = 10,
  GoesWordElementBytes = 11,
  GoesWordPrefix = 15,
  GoesWordSource = 53,        // "RAW " as written
};

// The tags in EBCDIC.
constexpr uint8_t kGoesTagHdr[4] = {0xC8, 0xC4, 0xD9, 0x40};   // "HDR "
constexpr uint8_t kGoesTagCom[4] = {0xC3, 0xD6, 0xD4, 0x40};   // "COM "
constexpr uint8_t kGoesTagArea[4] = {0xC1, 0xD9, 0xC5, 0xC1};  // "AREA"
constexpr uint8_t kGoesTagDir[4] = {0xC4, 0xC9, 0xD9, 0x40};   // "DIR "
constexpr uint8_t kGoesTagWord[4] = {0xE6, 0xD6, 0xD9, 0xC4};  // "WORD"
constexpr uint8_t kGoesRawEbcdic[4] = {0xD9, 0xC1, 0xE6, 0x40};  // "RAW "

int goes_identify(const char* name);
int goes_open_read(OpenReadArgs& args);
int goes_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void goes_close_read(int closeStream);

int goes_open_write(const OpenWriteArgs& args);
int goes_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int goes_close_write();

extern const FormatModule goesModule;
