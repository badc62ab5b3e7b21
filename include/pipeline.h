// The conversion of one opened input page: the set-up decisions, the
// processing objects, the one- or two-pass band loops, the progress display
// and the clean-up.  The run loop calls these in the order listed, once per
// page, right after format_open_read succeeded.  Every step that can fail
// leaves a pending message and ends the run through the standard error exit
// (the text on standard error, then fatal_exit) itself, so the run loop only
// has to call them in order.
#pragma once

#include <cstdint>

// ---- Set-up decisions ------------------------------------------------------

// Sizes, -Za, --y, --+ and the output resolution (-D, --y).  After this the
// run loop may show the statistics (-x) and, without an output format, close
// the input and end the page.
void settle_sizes_and_resolution();

// Output kind, depth, colour count, palette method, gamma of bilevel output,
// aspect ratio, the pass-1 scalers and convolvers, print size, offsets and
// the flip.  Call after settle_sizes_and_resolution (and the statistics).
void settle_output_kind();

// Sizes and offsets with units: 0 inches, 1 centimetres, 2 pixels, 3 times
// baseSize.  Records message 173 or 174 and returns 0 when the unit cannot be
// converted.
int size_to_pixels(double value, int unit, int dpi, int baseSize);

// The rules of a bilevel or few-colour output such as GEM IMG: paletted
// output of 2, 8 or 16 colours with a standard palette.
void force_bilevel_output();

// ---- The conversion ----------------------------------------------------------

// Result of run_conversion.
enum ConversionResult : int {
  ConversionWritten = 1,      // pass 2 ran and the output is closed
  ConversionPaletteOnly = 2,  // -L: pass 1 counted the colours; nothing written
};

// Pre-pass, pass 1 (with the spool), the pass-2 objects, the output open,
// pass 2 and the release of every processing object and buffer of the pass.
// Input and output are closed when it returns.
int run_conversion();

// End of a converted page: deletes the spool (and the pre-pass file), and
// releases the Spiff map and the CMYK row buffers.  Safe to call twice.
void release_conversion_objects();

// ---- Palettes handed to a writer --------------------------------------------

// Complements every component of the first `count` entries.
void negate_palette(uint8_t* palette, int count);
// Exchanges red and blue of the first `count` entries.
void swap_palette_red_blue(uint8_t* palette, int count);

// ---- Spool --------------------------------------------------------------------

extern int32_t spoolImage;      // pass 1 writes the image to a spool
extern char spoolFileName[80];  // the spool, pre-pass file or the input itself

// ---- Progress display ---------------------------------------------------------

extern int32_t dotsPerPass;  // 40, or 112 with --& (set after the command line)

// The --& bar on the terminal (standard error, only when it is a terminal).
void progress_begin(const char* label);
void progress_step();
// The remaining-time field after the dots; moves the cursor back.
void show_time_left(uint32_t seconds);
