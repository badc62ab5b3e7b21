// The GIF reader and writer as the other modules call them.  The format
// dispatch reaches them through gifModule; the ZOV JPEG module drives them
// directly, reading GIF tiles on a stream of its own and writing them into a
// temporary file.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Reader -----------------------------------------------------------------

// 1 when the file's first six bytes can be read and begin with "GIF".
int gif_identify(const char* name);

// Opens image `page` (1-based, below 1 counts as 1) of a GIF87a or GIF89a
// file.  With `stream` null the file `name` is opened; otherwise the stream
// is lent: it is read forward from where it stands, never sought and left
// open by gif_close_read(0).  The reader reads single bytes up to the image
// data and then blocks of 10000 bytes, so between calls the
// stream stands just after the last byte it read.
//
// Results (any pointer may be null): the image's size, colours = 2^bits of
// its colour table, the table in `palette` (768 bytes; a grey ramp when the
// file has none), the pixel aspect as a negative resolution pair (or 0, 0),
// gamma 0, and whether rows come interlaced.  1 when ready; 0 with a
// message pending (MsgOnlyPages in the page-past-end state for a page past
// the last image, MsgNoRasterData in the no-raster-data state for a file without
// an image).
int gif_open_read(const char* name, FILE* stream, int32_t page, int32_t* width, int32_t* height,
                  int32_t* colours, uint8_t* palette, int32_t* xres, int32_t* yres,
                  int32_t* gamma, int32_t* interlaced);
// Fills `count` rows of `width` palette indexes, `stride` bytes apart, and
// returns the image row at which the band belongs (interlaced images are
// read one row a call).  Pixels past an early end code are 0.  0 with a
// message pending when the data is damaged or runs out.
int gif_read_rows(uint8_t* rows, int32_t width, int32_t count, int32_t stride);
// Frees the reader.  The stream is closed when `closeStream` is non-zero or
// when the reader opened it itself.  Nothing happens while no input is open.
void gif_close_read(int closeStream);

// ---- Writer -----------------------------------------------------------------

// Output settings, kept from one output to the next.  The type is 0 (GIF87a)
// or 1 to 9 (GIF89a), plus 10 for interlaced rows; the delay is in
// hundredths of a second (written in multi-page output only) and the loop
// count goes into the looping block of multi-page output (1: no block).
// The ZOV JPEG writer sets what its GIF tiles need (type 0, multiPageOutput
// and transparencyMode 0) before each tile and puts the user's values back
// after it.
extern int32_t gifOutputType;
extern int32_t gifFrameDelay;
extern int32_t gifLoopCount;

// Takes the type and, when `extra` is not null, the delay and loop count
// from extra[0] and extra[1].  A type outside 0 to 11 is refused ("Unknown
// GIF output type.") and nothing changes.
int gif_set_output_type(int32_t type, int32_t* extra);

// Opens a GIF output of a paletted image (1 to 256 colours, 768-byte
// palette).  Page 1 (or 0) creates the file; a later page appends an image
// to the file the earlier pages wrote.  Reads the multi-page, transparency,
// palette-matching and quiet settings.  1 (rows may come in any number per
// call), or 0 with a message pending.
int gif_open_write(const char* name, int32_t page, int32_t width, int32_t height, int32_t colours,
                   const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma);
// Tile mode: the same image (page 1, not interlaced) into `stream` from its
// position, a temporary part of another writer.  The pixels then come as
// tiles in any order the caller keeps: rows of any width up to the image's,
// continuing one pixel stream, at most width x height pixels in all; the
// close pads nothing and leaves the stream open (the caller's), flushed.
int gif_open_write(FILE* stream, int32_t width, int32_t height, int32_t colours, const uint8_t* palette,
                   int32_t xres, int32_t yres);
// Writes `count` rows of `width` palette indexes, `stride` bytes apart, top
// row first.  Indexes beyond the colour table are written as 0.
int gif_write_rows(const uint8_t* rows, int32_t width, int32_t count, int32_t stride);
// Finishes the image and the file (rows never written are index 0, except
// in tile mode) and frees the writer; interlaced output is compressed here
// from its spool.  1, or 0 with a message pending.  Nothing happens while no
// output is open.
int gif_close_write();
