// OS/2 bitmaps: single bitmaps and bitmap arrays (one image a page), with
// the 12-byte OS/2 1.x and the OS/2 2.x info headers.  Rows, palettes and
// run-length codes are those of Windows bitmaps (bmp.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

// Bitmap array header: "BA", size of it and the file header after it,
// offset of the next array header (0 for the last), two display sizes.
constexpr int32_t kOs2ArrayHeaderSize = 14;

// Goes to the `selection`-th element (1 first; below 1 counts as 1) of a
// file that is either one element, starting with `first` and `second`, or
// a bitmap array of them, and leaves the stream at that element's own
// header.  Returns 1; 0 with a read error of `format` for a file that is
// neither, or MsgOnlyImages with the number of elements seen when the file
// ends first.
int os2_seek_element(FILE* in, int32_t selection, char first, char second, int32_t format);

int os2bmp_identify(const char* name);
int os2bmp_open_read(OpenReadArgs& args);
int os2bmp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void os2bmp_close_read(int closeStream);
int os2bmp_set_output_type(int32_t type, int32_t* extra);
int os2bmp_open_write(const OpenWriteArgs& args);
int os2bmp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                      int32_t count, int32_t stride);
int os2bmp_close_write();

// Run-length codes of the OS/2 writer: runs of at most `limit` + 1 items,
// absolute packets of at most `limit` items.
int os2bmp_rle_encode(const uint8_t* items, uint8_t* codes, int32_t count, int32_t limit,
                      int32_t pixelsPerItem);

extern const FormatModule os2bmpModule;
