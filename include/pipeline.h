// The conversion of one opened input page: the set-up decisions, the
// processing objects, the one- or two-pass band loops, the progress display
// and the clean-up.  The run loop calls these in the order listed, once per
// page, right after format_open_read succeeded.  Every step that can fail
// leaves a pending message and ends the run through the standard error exit
// (the text on standard error, then fatal_exit) itself, so the run loop only
// has to call them in order.
#pragma once

#include <cstdint>

#include "temp_files.h"  // kNameSize

struct DitherState;
struct Scaler;
struct Convolver;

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
// baseSize.  Records MsgDpiNeeded or MsgIllegalUnits and returns 0 when the unit cannot be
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

// ---- Band sizes and row buffers --------------------------------------------

extern int32_t bandRows;        // input rows read at a time
extern int32_t outputBandRows;  // output rows made at a time
extern int32_t rowGranularity;  // every output band is a multiple of it
extern int32_t rowPosition;     // image row of the band being written

// Buffers of the passes besides those of format.h.  The output buffers are
// the input buffers themselves when nothing resizes or convolves.
extern uint8_t* rgbOutputBuffer;
extern uint8_t* cmykOutputBuffer;
extern uint8_t* convolveRowBuffer;
extern uint8_t* alphaConvolveRowBuffer;
extern uint8_t* mirrorRowBuffer;

// No single row buffer is allowed beyond this many bytes.
constexpr int64_t kMaxRowBufferBytes = int64_t{1} << 30;

// ---- Processing objects of the page ------------------------------------------

extern Scaler* imageScaler;
extern Scaler* alphaScaler;
extern Convolver* imageConvolver;
extern Convolver* alphaConvolver;
extern DitherState* ditherState;

extern int32_t selectedColours;        // colours of the palette as chosen
extern uint8_t outputPaletteCopy[768]; // what the writer gets when it differs
extern int32_t uniformLevels[3];       // red, green, blue levels of -u

// The exit of the memory conditions of the passes: the pending text is shown
// as it is (no leading newline, unless silent) and the run ends.
void exit_if_pending_plain();
// The one-row buffers between scaler and convolver, `bytes` a pixel;
// records the conditions given when either cannot be had.
void take_convolve_row_buffers(int bytes, int condition, int alphaCondition);

// Steps of the set-up and the passes that live in separate files.
// The whole part (toward zero) of value + 0.5, held within the int range.
int32_t whole_plus_half(double value);
int32_t common_multiple_of_eight(int32_t rows);
bool image_filtered();  // a filter kind above 1 or a convolution
bool alpha_wanted();    // alpha rows are carried: the input has them or -I asks
int rgb_pixel_bytes();  // 4 when CMYK input becomes CMYK rows, else 3
void create_pass1_scalers();
void create_convolvers();
// The objects of the writing pass up to the output type; 0 when the page
// ends here (multi-image palette).
int create_pass2_objects();
// After format_open_write: RGB rows asked for, the output gamma table.
void settle_after_output_open();
// Rebuilds the convolvers for the writing pass and takes the one-row buffer
// between scaler and convolver.
void create_pass2_convolvers();
void destroy_scalers();
void destroy_convolvers();
void release_pass2_objects();

// Records "<feature> is not available in this build" and returns 0.
int set_unavailable_error(const char* feature);

// ---- Spool --------------------------------------------------------------------

extern int32_t spoolImage;      // pass 1 writes the image to a spool
extern char spoolFileName[kNameSize];  // the spool, pre-pass file or the input itself

// ---- Progress display ---------------------------------------------------------

extern int32_t dotsPerPass;  // 40, or 112 with --& (set after the command line)

// A pass over `height` output rows begins; the writing pass also estimates
// the time left.
void progress_pass_start(int32_t height, bool writingPass);
// A band of `rows` rows starting at image row `firstRow`: the dots it earns.
void progress_band(int32_t rows, int32_t firstRow);
// The end of the writing pass: the time field shows the time taken.
void progress_pass_end();

// The --& bar on the terminal (standard error, only when it is a terminal).
void progress_begin(const char* label);
void progress_step();
// The remaining-time field after the dots; moves the cursor back.
void show_time_left(uint32_t seconds);
