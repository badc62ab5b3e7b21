// HP PCL (.pcl): raster jobs for laser printers.  The writer sends a
// bilevel image as one page of raster graphics (optionally behind a PJL job
// header) in compression mode 0, 1, 2 or 3; the reader follows the cursor,
// the orientation, the raster commands and the rectangle fills of one page
// of a job and ignores text, fonts and vector graphics.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

namespace pcl {

constexpr int kFormat = FormatPcl;
constexpr int kEscape = 27;
constexpr int kFormFeed = 12;

// How a value field moves a position: set it, or move it forward or back.
enum ValueSign : int { SignAbsolute = 0, SignForward = 1, SignBackward = 2 };

// Raster compression modes.
enum Compression : int { Unpacked = 0, RunLength = 1, PackBits = 2, DeltaRow = 3 };

// A delta-row command covers at most this many replacement bytes; its low
// five bits hold the offset, 31 meaning that extension bytes follow.
constexpr int kDeltaMostBytes = 8;
constexpr int kDeltaOffsetMark = 31;

}  // namespace pcl

// The stream begins like a PCL job (a reset not followed by a universal
// exit, a macro or raster end command, or a PJL header that does not enter
// HP-GL/2).
int pcl_identify(const char* name);
int pcl_open_read(OpenReadArgs& args);
int pcl_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pcl_close_read(int closeStream);
int pcl_open_write(const OpenWriteArgs& args);
int pcl_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int pcl_close_write();

// The value field of an escape sequence: digits, '+', '-' and '.' (the
// fraction is dropped).  The value saturates at INT32_MAX.  *sign becomes a
// ValueSign; *terminator the first other character, or EOF.
int32_t pcl_read_number(FILE* in, int* sign, int* terminator);

// Run-length pairs (count - 1, byte) of `count` bytes; returns the bytes
// written (at most 2 x count).
int32_t pcl_rle_encode(const uint8_t* row, int32_t count, uint8_t* out);
// Delta-row commands that turn `previous` into `current` over `count`
// bytes; returns the bytes written (at most 2 x count).
int32_t pcl_delta_encode(const uint8_t* previous, const uint8_t* current, uint8_t* out, int32_t count);

extern const FormatModule pclModule;
