// The dispatch through which the driver reaches every format module by
// number: the registry of modules, the open, row and close steps, input
// identification, and what this build can read and write.
#pragma once

#include <cstdint>

#include "format_module.h"

// Operations of each format number, null where no module exists yet (rows
// are only ever replaced by tests).
extern const FormatModule* formatModules[kFormatCount];

// Every module is reached through these, by format number.  A number without
// the operation (or outside 0 to 80) records internal error 3 (open read),
// 4 (close read), 5 (open write), 6 (write rows) or 8 (close write).

// Opens the input.  The caller fills the record's name, selections and
// out-parameters; the dispatcher sets firstOpen, pageLayout, xres and yres
// itself and stores the resolution as doubles through xDpiOut and yDpiOut
// (either may be null).  Returns the reader's rows a band (1 but for JPEG,
// TIFF and ZOV JPEG); failures leave a message pending.  With
// errorTolerance a failure becomes a blank 100 x 100 RGB image (blankInput
// set).
int format_open_read(int format, OpenReadArgs& args, double* xDpiOut, double* yDpiOut);
// The next `count` rows of inputFormat into inputRowBuffer, or rgbRowBuffer
// for true colour (CMYK readers' rows pass through cmykRowBuffer and are
// converted); alpha rows into alphaRowBuffer.  Returns the image row of the
// band: rowsRead before the band, or the reader's position.
int format_read_rows(int32_t count);
void format_close_read(int format);
// The module's set_output_type (or the format's hook in services.h); 1 when
// the format has none.
int format_set_output_type(int format, int32_t type, int32_t* extra);
// Opens the output; the row granularity for JPEG, TIFF, EPS, ZOV JPEG and
// PDF, else 1 (the pending message tells of a failure).
int format_open_write(int format, const OpenWriteArgs& args);
// Writes `count` rows of `width` pixels to outputFormat.
int format_write_rows(int32_t rowPosition, const uint8_t* rows, const uint8_t* alphaRows,
                      int32_t width, int32_t count);
void format_close_write(int format);
// 1 when `name` (a buffer of kNameSize) is of `format`; a name without extension is
// also tried with the format's extensions, and the one found is copied back.
int identify_as_format(char* name, int format);
// The previous format, then raw, then 1 to 80; -1 when nothing matches.
int detect_input_format(char* name, int previousFormat);

// -= n: 1 when format n can be read by this build; otherwise records a
// message saying why not and returns 0.
int forced_input_format_allowed(int format);
// 1 when this build can write `format`; otherwise records a message and
// returns 0.
int output_format_available(int format);
// 1 for the formats whose input stays open from page to page (the run loop
// closes them when their page loop ends).
int format_keeps_input_open(int format);
