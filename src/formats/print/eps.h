// Encapsulated PostScript (.epsi): a one-page document that draws one
// raster image, with its data as hexadecimal text, raw bytes, LZW, CCITT
// Group 4 or DCT (ASCII85 or raw), and an optional screen preview.
//
// PostScript and PDF are output formats; as inputs they are recognised
// (so that the user is told what the file is) and refused.  Both formats
// share the read operations below: the open refuses every file, so no
// reader is ever open (a read reports that; a close has nothing to do).
#pragma once

#include <cstdint>

#include "format_module.h"

// 1 for a PostScript file: "%!" or the DOS binary header C5 D0 D3 C6 at the
// start, or "%!PS", "%%BoundingBox:" or "%%Title:" beginning within its
// first 80 bytes.
int eps_identify(const char* name);
// 1 for a file beginning "%PDF"; the refusal is recorded at once, as a file
// recognised but not convertible, so that a batch run skips it.
int pdf_identify(const char* name);
// The read operations of both formats.
int eps_open_read(OpenReadArgs& args);
int eps_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void eps_close_read(int closeStream);
// The clean-up the fatal exit calls (declared in services.h as well).
void eps_input_cleanup();

int eps_open_write(const OpenWriteArgs& args);
int eps_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
int eps_close_write();

extern const FormatModule epsModule;
