// X window dumps (file version 7): Z pixmaps of 1 to 32 bits a pixel and XY
// pixmaps of up to 8 or of 12 planes read in either byte order; Z or XY
// pixmaps of depth 1, 8 or 24 written big-endian.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

constexpr uint32_t kXwdVersion = 7;
constexpr uint32_t kXwdFieldCount = 25;
constexpr uint32_t kXwdHeaderBytes = 4 * kXwdFieldCount;
constexpr uint32_t kXwdLargestHeader = 512;  // what identification accepts
constexpr int kXwdColourEntryBytes = 12;
constexpr int kXwdMaxPlaneStreams = 12;

// The header's fields, in file order.
enum XwdField : int {
  XwdHeaderSize = 0,
  XwdFileVersion,
  XwdPixmapFormat,
  XwdPixmapDepth,
  XwdPixmapWidth,
  XwdPixmapHeight,
  XwdXOffset,
  XwdByteOrder,
  XwdBitmapUnit,
  XwdBitmapBitOrder,
  XwdBitmapPad,
  XwdBitsPerPixel,
  XwdBytesPerLine,
  XwdVisualClass,
  XwdRedMask,
  XwdGreenMask,
  XwdBlueMask,
  XwdBitsPerRgb,
  XwdColourMapEntries,
  XwdColourCount,
  XwdWindowWidth,
  XwdWindowHeight,
  XwdWindowX,
  XwdWindowY,
  XwdWindowBorderWidth,
};

enum XwdPixmapFormat : uint32_t {
  XwdXyPixmap = 1,
  XwdZPixmap = 2,
};

enum XwdVisualClass : uint32_t {
  XwdStaticGray = 0,
  XwdPseudoColor = 3,
  XwdTrueColor = 4,
};

int xwd_identify(const char* name);
int xwd_open_read(OpenReadArgs& args);
int xwd_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void xwd_close_read(int closeStream);

// Output types: 0 Z pixmap, 1 XY pixmap; checked when the output is opened.
int xwd_set_output_type(int32_t type, int32_t* extra);
int xwd_open_write(const OpenWriteArgs& args);
int xwd_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int xwd_close_write();

extern const FormatModule xwdModule;
