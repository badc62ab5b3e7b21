// The raw intermediate format ("kobret" files) and the in-memory raw image.
// Besides being an ordinary input and output format it is the spool of the
// two-pass pipeline and of the writers that need their rows twice, so the
// pipeline and those writers call these operations directly rather than
// through the format dispatch.
#pragma once

#include <cstdint>

#include "temp_files.h"  // kNameSize

// The in-memory raw image: one block standing under the name of the
// temporary file that reserved it.  Deleting that temporary name releases it.
extern uint8_t* memoryImage;        // null when none
extern int32_t memoryImageInUse;    // a second raw output then goes to disk
extern char memoryImageName[kNameSize];  // empty when none

// Frees the in-memory image (if any) and clears the name and the flag.
// Safe to call when there is none.
void release_memory_image();

// 1 when the file starts with "kobret" and a version from 2 to 5.
int raw_identify(const char* name);

// Opens a raw file, or the in-memory image when `name` is memoryImageName.
// Any out-pointer may be null.  Colours come back as the colours code (-24
// for RGB, -32 with *cmykInput = 1 for CMYK, 1 to 256 paletted); alpha rows
// are delivered when the file has them and `alphaOption` is set.
// `windowFlag` is accepted for callers and must be 0.  1 when open, 0 after
// recording a read error.
int raw_open_read(const char* name, int32_t* width, int32_t* height, int32_t* colours,
                  uint8_t* palette, int32_t* xres, int32_t* yres, int32_t* gamma,
                  int32_t* alphaInInput, int32_t alphaOption, int32_t windowFlag,
                  int32_t* cmykInput);
// Delivers the next `count` rows of `width` pixels, `stride` pixels apart
// (three bytes a pixel for RGB, four for CMYK, one for palette indexes);
// alpha rows go to `alpha` (stride bytes apart) when they are delivered.
// 1, or 0 after recording a read error.
int raw_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void raw_close_read();

// 0 uncompressed, 1 PackBits; in force until the next raw_close_write.
// Any other value is refused (0 returned, message pending).
int raw_set_output_type(int32_t type);

// Creates a raw output.  `alpha` 1: an alpha row follows each row.
// `randomAccess` 1: rows may arrive in any order, placed by row position
// (forces uncompressed).  `diskOnly` 0 lets the image go to memory.
// Returns 1 when a disk file was opened, 0 when the image went to memory or
// the open failed (then a message is pending).
int raw_open_write(const char* name, int32_t width, int32_t height, int32_t colours,
                   const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma,
                   int32_t alpha, int32_t randomAccess, int32_t diskOnly);
// The same for a picture a writer makes under the output's name (the
// histogram): always a file on disk, opened through open_output_stream, so
// it is renamed into place with the run's other outputs and thrown away
// when the run fails.  1 when open, 0 with a message pending.
int raw_open_output(const char* name, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma);
// Writes `count` rows; with random access they go to rows `rowPosition`
// onward, otherwise after the rows written before.  1, or 0 after recording
// a write error.
int raw_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
// Finishes the output; 1, or 0 after recording a write error.
int raw_close_write();
