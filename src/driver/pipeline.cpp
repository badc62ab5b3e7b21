// The passes over the image.  Rows move in bands: read, expanded, scaled and
// filtered, converted to the writer's form and written.  When the whole
// image must be seen first (a palette chosen from all its pixels, rows that
// arrive out of order, bottom-up output) a first pass copies it into a
// spool, which the second pass then reads as its input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert_row.h"
#include "convolver.h"
#include "driver/palette.h"
#include "format.h"
#include "gamma.h"
#include "inverse_palette.h"
#include "median_cut.h"
#include "pending.h"
#include "pipeline.h"
#include "prepass.h"
#include "raw_format.h"
#include "scaler.h"
#include "settings.h"
#include "temp_files.h"

int32_t bandRows = 8;
int32_t outputBandRows = 8;
int32_t rowGranularity = 1;
// Image row at which the current band starts. For interlaced input it is what format_read_rows
// returned; otherwise fill_band replaces that with the count of finished output rows, because
// scaling makes input and output row numbers differ.
int32_t rowPosition = 0;

uint8_t* rgbOutputBuffer = nullptr;
uint8_t* cmykOutputBuffer = nullptr;
uint8_t* convolveRowBuffer = nullptr;
uint8_t* alphaConvolveRowBuffer = nullptr;
uint8_t* mirrorRowBuffer = nullptr;

int32_t spoolImage = 0;
// Holds the name of a temporary file only while spoolImage is set. When pass 1 needs no spool,
// run_pass1 stores the input's own file name here so that pass 2 can reopen it.
char spoolFileName[kNameSize] = "";

namespace {

// Memory conditions of the passes.
enum Condition : int {
  // These numbers are shown to the user: fail_condition hands them to set_io_error, which for
  // number 4 composes "Out of memory condition #4." Renumbering therefore changes the messages.
  ConditionPass1Rows = 4,
  ConditionPass1Rgb = 5,
  ConditionPass2Rgb = 9,
  ConditionPass2Rows = 10,
  ConditionCmyk = 11,
  ConditionMirror = 12,
  ConditionPass1Alpha = 41,
  ConditionOneRow = 67,
  ConditionAlphaOneRow = 367,
  ConditionPass2Alpha = 410,
};

// ---- Buffers ----------------------------------------------------------------------

// The row buffers this file owns.  An output buffer that is only another
// name for its input buffer is not owned twice.
struct OwnedBuffers {
  uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  uint8_t* rgb = nullptr;
  uint8_t* rgbOutput = nullptr;
  uint8_t* alpha = nullptr;
  uint8_t* alphaOutput = nullptr;
  uint8_t* cmyk = nullptr;
  uint8_t* cmykOutput = nullptr;
  uint8_t* convolveRow = nullptr;
  uint8_t* alphaConvolveRow = nullptr;
  uint8_t* mirror = nullptr;
};
OwnedBuffers owned;

// Returns zeroed memory. A request below 1 byte becomes 1, so a null result means that the size
// was over the limit or the allocation failed, and not that an image had no pixels.
uint8_t* take_buffer(int64_t bytes) {
  if (bytes < 1) bytes = 1;
  if (bytes > kMaxRowBufferBytes) return nullptr;
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
}

// Clears the public name together with the owned one, so no pass can reach freed rows through it.
// Releasing a pair that was not taken does nothing harmful, which lets the passes release whole
// groups without asking what was allocated.
void release(uint8_t*& block, uint8_t*& alias) {
  std::free(block);
  block = nullptr;
  alias = nullptr;
}

// Buffer sizing goes by these kinds, whereas the band loops ask scaling() and convolving(), which
// test the objects. The two must agree: an active scaler with all kinds 0 would write its rows
// into the buffer it is reading from.
bool resized_or_convolved() {
  return horizontalFilterKind != 0 || verticalFilterKind != 0 || convolveKind != 0;
}

bool cmyk_input_rows() { return cmykInput || inkPaletteInput; }
bool cmyk_output_rows() { return cmykRows || cmykOutput; }

// Widened to 64 bits before multiplying: 40000 pixels of 3 bytes in 20000 rows give 2400000000,
// more than an int32_t holds. Passing a row number as the count gives the offset at which that row
// starts.
int64_t bytes_of(int32_t width, int64_t pixelBytes, int32_t rows) {
  return static_cast<int64_t>(width) * pixelBytes * rows;
}

void release_index_buffers() {
  release(owned.input, inputRowBuffer);
  release(owned.output, outputRowBuffer);
}
void release_rgb_buffers() {
  release(owned.rgb, rgbRowBuffer);
  release(owned.rgbOutput, rgbOutputBuffer);
}
void release_alpha_buffers() {
  release(owned.alpha, alphaRowBuffer);
  release(owned.alphaOutput, outputAlphaRowBuffer);
}
void release_cmyk_buffers() {
  release(owned.cmyk, cmykRowBuffer);
  release(owned.cmykOutput, cmykOutputBuffer);
}
void release_one_row_buffers() {
  release(owned.convolveRow, convolveRowBuffer);
  release(owned.alphaConvolveRow, alphaConvolveRowBuffer);
}
void release_pass_buffers() {
  release_index_buffers();
  release_rgb_buffers();
  release_alpha_buffers();
}

// An input buffer and, when the rows change size, its own output buffer.
bool take_pair(uint8_t*& ownIn, uint8_t*& in, uint8_t*& ownOut, uint8_t*& out, int64_t pixelBytes) {
  // The slots are overwritten without being freed, so callers release them before taking again.
  // Input rows are sized by inputWidth and bandRows, output rows by outputWidth and
  // outputBandRows.
  ownIn = take_buffer(bytes_of(inputWidth, pixelBytes, bandRows));
  in = ownIn;
  if (resized_or_convolved()) {
    ownOut = take_buffer(bytes_of(outputWidth, pixelBytes, outputBandRows));
    out = ownOut;
  } else {
    // Rows that keep their size are converted where they were read. ownOut is left alone here, so
    // the shared block has one owner and is freed once.
    out = in;
  }
  return in && out;
}

bool take_index_buffers() {
  return take_pair(owned.input, inputRowBuffer, owned.output, outputRowBuffer, 1);
}
bool take_rgb_buffers() {
  return take_pair(owned.rgb, rgbRowBuffer, owned.rgbOutput, rgbOutputBuffer, 3);
}

// Callers go on to use the buffer they asked for, so this must not return to them. If another
// message was pending already, that earlier one is printed, as set_io_error keeps the first.
void fail_condition(int condition) {
  set_io_error(condition, IoNoMemoryCondition);
  exit_if_pending_plain();
}

bool take_alpha_buffers() {
  if (!take_pair(owned.alpha, alphaRowBuffer, owned.alphaOutput, outputAlphaRowBuffer, 1))
    return false;
  // An input without an alpha channel is opaque: rows that no reader fills
  // must not turn into a fully transparent output, whatever the format.
  std::memset(alphaRowBuffer, 255, static_cast<size_t>(bytes_of(inputWidth, 1, bandRows)));
  return true;
}

// Called before pass 1 and again for pass 2, when sizes and forms may have changed, hence the
// release at the start. Unlike the other pairs, CMYK input and output rows are separate blocks
// even without scaling, so fill_unscaled_band has to copy them.
void take_cmyk_buffers() {
  release_cmyk_buffers();
  if (cmyk_output_rows()) {
    owned.cmykOutput = cmykOutputBuffer = take_buffer(bytes_of(outputWidth, 4, outputBandRows));
    if (!cmykOutputBuffer) fail_condition(ConditionCmyk);
  }
  if (cmyk_input_rows()) {
    owned.cmyk = cmykRowBuffer = take_buffer(bytes_of(inputWidth, 4, bandRows));
    if (!cmykRowBuffer) fail_condition(ConditionCmyk);
  }
}

// Pass 1 first retries with the reader's own band before giving up.
void take_pass1_buffers() {
  if (!take_index_buffers()) {
    release_index_buffers();
    bandRows = readerRows;
    if (!take_index_buffers()) fail_condition(ConditionPass1Rows);
  }
  if (alpha_wanted() && !take_alpha_buffers()) fail_condition(ConditionPass1Alpha);
  if (!take_rgb_buffers()) {
    // The index rows were obtained, but they go as well: they have to match the new band size, and
    // their memory may let the second attempt succeed.
    release_index_buffers();
    release_rgb_buffers();
    bandRows = outputBandRows = readerRows;
    if (!take_index_buffers() || !take_rgb_buffers()) fail_condition(ConditionPass1Rgb);
  }
}

// Has no retry with a smaller band as pass 1 does, because round_bands_for_writer has already
// fitted the band to what the writer accepts.
void take_pass2_buffers() {
  take_cmyk_buffers();
  if (!take_rgb_buffers()) fail_condition(ConditionPass2Rgb);
  if (!take_index_buffers()) fail_condition(ConditionPass2Rows);
  if (alpha_wanted() && !take_alpha_buffers()) fail_condition(ConditionPass2Alpha);
  if (mirrorOutput) {
    // One row in the pixel form that will be written. mirror_row uses the same block for alpha
    // rows, which need 1 byte a pixel and so fit in it.
    const int pixelBytes = cmykRows ? 4 : outputTrueColour ? 3 : 1;
    owned.mirror = mirrorRowBuffer = take_buffer(bytes_of(outputWidth, pixelBytes, 1));
    if (!mirrorRowBuffer) fail_condition(ConditionMirror);
  }
}

// ---- Decisions ----------------------------------------------------------------------

bool interlaced_input_scaled() {
  // Vertical scaling and convolving combine neighbouring rows, so they need them in image order. A
  // horizontal filter works within one row and can take interlaced rows as they come, which is why
  // it is not asked about.
  return inputInterlaced && (verticalFilterKind != 0 || convolveKind != 0);
}

// Raw output of type 0 can take rows by position, as the out-of-order spool of open_spool does, so
// interlaced input may go straight to it without a pass that sorts the rows.
bool uncompressed_raw_output() { return outputFormat == FormatRaw && outputType == 0; }

// A palette has to be chosen from the image itself.
bool palette_from_image() {
  // Asked again at several points of pass 1: when the histogram is allocated, when a band is
  // counted and when the palette is chosen. The settings read here must stay the same in between,
  // or colours would be counted with no histogram set up.
  return remapToPalette && !uniformPalette && !matchPalette && outputFormat != 22 && !cmykOutput;
}

// Wider than needs_pass1: interlaced input that is scaled vertically or convolved, and a spiff
// map, call for the pre-pass, which runs after these buffers are taken even when pass 1 itself is
// not needed.
bool needs_pass1_buffers() {
  return interlaced_input_scaled() || spiffKind != 0 || palette_from_image() ||
         (inputInterlaced && outputFormat != FormatNone && !uncompressed_raw_output()) ||
         (inputInterlaced && matchPalette) || flipOutput;
}

bool needs_pass1() {
  return palette_from_image() ||
         (inputInterlaced && outputFormat != FormatNone && !uncompressed_raw_output() &&
          outputFormat != FormatMultiPalette) ||
         (inputInterlaced && matchPalette) || flipOutput;
}

bool needs_spool() {
  const bool rereadable = inputFormat == FormatRaw || outputFormat == FormatMultiPalette;
  // A raw input can simply be read a second time, and a multi-image palette ends after pass 1.
  // That saves the spool unless pass 1 changes the rows or their order, since pass 2 would then
  // read rows without that work. An unscaled raw image whose palette is chosen from its pixels is
  // such a case: it is read twice and not copied.
  return !(rereadable && !resized_or_convolved() && !(inputInterlaced && matchPalette) && !flipOutput);
}

bool scaling() { return imageScaler != nullptr; }
bool convolving() { return imageConvolver != nullptr; }

// Rows of the first pass are RGB (or CMYK) rather than index or grey.
bool pass1_rows_rgb() { return inputTrueColour || (image_filtered() && !blackAndWhite); }

// ---- Progress of a pass --------------------------------------------------------------

void announce(const char* text) {
  if (!quiet) std::fputs(text, stderr);
}

// ---- Filling a band -------------------------------------------------------------------

struct BandState {
  int pass = 1;
  int32_t rowsIn = 0;        // input rows read so far
  int32_t inIndex = 0;       // next input row within the input buffers
  int32_t preparedIndex = -1;  // input row already expanded in place
  int32_t rowsMade = 0;      // scaled rows made in the whole image
  int32_t rowsDone = 0;      // output rows of the bands before this one
  bool waits = false;        // a scaled row waits for the convolver
};

// The band in which a forgiven read error struck holds whatever the reader
// got to; it is blanked like every band after it.
void blank_failed_band(int32_t count) {
  const auto clear = [count](uint8_t* buffer, int pixelBytes) {
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(bytes_of(inputWidth, pixelBytes, count)));
  };
  clear(inputRowBuffer, 1);
  clear(rgbRowBuffer, 3);
  clear(cmykRowBuffer, 4);
  clear(alphaRowBuffer, 1);
}

void read_input_band(int32_t count) {
  // Comparing the flag before and after the read finds the one band during which it was raised.
  // Bands that begin with the flag set are left as the reader delivers them.
  const bool wasBlank = blankInput != 0;
  rowPosition = format_read_rows(count);
  if (blankInput && !wasBlank) blank_failed_band(count);
  const int64_t pixels = static_cast<int64_t>(inputWidth) * count;
  if (inkPaletteInput && cmyk_output_rows()) expand_cmyk_bits(inputRowBuffer, cmykRowBuffer, inputWidth, count);
  // True-colour samples are corrected here, before scaling. CMYK rows are in use only if both
  // input and output are CMYK; in other cases the reader's pixels are in the RGB rows, with 3
  // bytes each instead of 4.
  if (gammaGiven && inputTrueColour) {
    if (cmyk_input_rows() && cmyk_output_rows())
      apply_gamma_table(cmykRowBuffer, static_cast<int>(pixels * 4), 0);
    else
      apply_gamma_table(rgbRowBuffer, static_cast<int>(pixels * 3), 0);
  }
}

// Without a scaler the rows read are already in place as output rows, apart from the CMYK copy. A
// read starts at the top of the input buffer again, so one read should cover the band: a second
// would overwrite the rows of the first.
void fill_unscaled_band(BandState& state, int32_t rows) {
  int32_t filled = 0;
  while (filled < rows) {
    const int32_t count = std::min(bandRows, inputHeight - state.rowsIn);
    if (count <= 0) break;
    read_input_band(count);
    if (cmyk_input_rows() && cmyk_output_rows())
      std::memcpy(cmykOutputBuffer, cmykRowBuffer, static_cast<size_t>(bytes_of(inputWidth, 4, count)));
    // Counts a full band even when the last read was short. With 20 rows in bands of 8 the reads
    // take 8, 8 and 4 rows and rowsIn ends at 24, so the next count is negative and the loop
    // stops.
    state.rowsIn += bandRows;
    // In pass 1 true-colour rows stay RGB even for black and white output; the spool stores them
    // so, and the grey is made here in pass 2. It goes to the input index rows, which are also the
    // output rows when nothing is scaled.
    if (state.pass == 2 && inputTrueColour && blackAndWhite) {
      for (int32_t r = 0; r < count; r++)
        rgb_row_to_grey(rgbRowBuffer + bytes_of(inputWidth, 3, r), inputRowBuffer + bytes_of(inputWidth, 1, r),
                        inputWidth);
    }
    filled += bandRows;
  }
}

uint8_t* input_index_row(int32_t r) { return inputRowBuffer + bytes_of(inputWidth, 1, r); }
uint8_t* input_rgb_row(int32_t r) { return rgbRowBuffer + bytes_of(inputWidth, 3, r); }
uint8_t* input_cmyk_row(int32_t r) { return cmykRowBuffer + bytes_of(inputWidth, 4, r); }

// Expands input row `r` in place into the form the scaler or convolver takes.
void prepare_input_row(const BandState& state, int32_t r) {
  const bool paletted = !inputTrueColour;
  if (paletted && blackAndWhite && image_filtered()) {
    index_row_to_grey(input_index_row(r), inputWidth, inputPalette);
  } else if (state.pass == 2 && inputTrueColour && blackAndWhite) {
    rgb_row_to_grey(input_rgb_row(r), input_index_row(r), inputWidth);
  } else if (paletted && !blackAndWhite && image_filtered()) {
    convert_row(input_index_row(r), input_rgb_row(r), 1, 0, 0, 0, 1, 0, 0, spiffKind, 0, inputWidth,
                cmykRowBuffer ? input_cmyk_row(r) : nullptr, cmyk_input_rows());
  }
}

enum class RowForm { Index, Rgb, Cmyk };

// Must match what prepare_input_row left behind, as the result selects both the buffer the scaler
// reads and the one it writes. True colour that will end as grey is Rgb or Cmyk in pass 1 and
// Index in pass 2.
RowForm scaled_row_form(const BandState& state) {
  const bool rgb = (image_filtered() && !blackAndWhite) ||
                   (inputTrueColour && (state.pass == 1 || !blackAndWhite));
  if (!rgb) return RowForm::Index;
  return rgb_pixel_bytes() == 4 ? RowForm::Cmyk : RowForm::Rgb;
}

// When both stages run, the scaled row reaches the convolver through convolveRowBuffer, which
// carries no record of its form. This answer has to agree with scaled_row_form, or grey bytes
// would be taken for RGB pixels.
RowForm convolved_row_form(const BandState& state) {
  const bool grey = blackAndWhite && (state.pass == 2 || !inputTrueColour);
  if (grey) return RowForm::Index;
  return rgb_pixel_bytes() == 4 ? RowForm::Cmyk : RowForm::Rgb;
}

uint8_t* input_row_of(RowForm form, int32_t r) {
  switch (form) {
    case RowForm::Index: return input_index_row(r);
    case RowForm::Rgb: return input_rgb_row(r);
    case RowForm::Cmyk: return input_cmyk_row(r);
  }
  return nullptr;
}

uint8_t* output_row_of(RowForm form, int32_t r) {
  switch (form) {
    case RowForm::Index: return outputRowBuffer + bytes_of(outputWidth, 1, r);
    case RowForm::Rgb: return rgbOutputBuffer + bytes_of(outputWidth, 3, r);
    case RowForm::Cmyk: return cmykOutputBuffer + bytes_of(outputWidth, 4, r);
  }
  return nullptr;
}

uint8_t* output_alpha_row(int32_t r) {
  return outputAlphaRowBuffer ? outputAlphaRowBuffer + bytes_of(outputWidth, 1, r) : nullptr;
}

// Offers input row inIndex to the scalers; true when an output row came.
bool scale_input_row(BandState& state, int32_t filled) {
  const RowForm form = scaled_row_form(state);
  // The alpha row is offered exactly as often as its colour row, and the result of this call is
  // not looked at. The two scalers must therefore keep step, with the colour scaler deciding when
  // an input row is used up.
  if (alphaScaler && alphaRowBuffer) {
    uint8_t* alphaTarget = convolving() ? alphaConvolveRowBuffer : output_alpha_row(filled);
    scale_line(alphaRowBuffer + bytes_of(inputWidth, 1, state.inIndex), alphaTarget, alphaScaler);
  }
  uint8_t* target = convolving() ? convolveRowBuffer : output_row_of(form, filled);
  const int result = scale_line(input_row_of(form, state.inIndex), target, imageScaler);
  // Result 0 means the input row was absorbed and no output row came, 2 that an output row came
  // and the input row is used up. With other results an output row came and the same input row is
  // offered again, as enlarging requires.
  if (result == 0 || result == 2) state.inIndex++;
  if (result == 0) return false;
  state.rowsMade++;
  if (convolving()) {
    // The scaled row sits in the one-row buffer and is not output yet. Returning false keeps the
    // caller from counting it; convolve_input_row reports the row once the convolver yields one.
    state.waits = true;
    return false;
  }
  if (inkPaletteInput && cmykRows && form == RowForm::Index)
    expand_cmyk_bits(output_row_of(RowForm::Index, filled), output_row_of(RowForm::Cmyk, filled),
                     outputWidth, 1);
  return true;
}

bool convolve_input_row(BandState& state, int32_t filled) {
  const RowForm form = convolved_row_form(state);
  if (alphaConvolver) {
    const uint8_t* alphaSource = scaling() ? alphaConvolveRowBuffer
                                           : alphaRowBuffer + bytes_of(inputWidth, 1, state.inIndex);
    if (alphaSource) convolve_row(alphaSource, output_alpha_row(filled), alphaConvolver);
  }
  const uint8_t* source = scaling() ? convolveRowBuffer : input_row_of(form, state.inIndex);
  // A result of 0 means that no output row came for this input. The input counts as used all the
  // same, so a following call brings the next row while filled stays where it is.
  const int produced = convolve_row(source, output_row_of(form, filled), imageConvolver);
  if (scaling())
    state.waits = false;
  else
    state.inIndex++;
  return produced != 0;
}

// Each turn offers one input row to the scaler, if there is one, and then a waiting or unscaled
// row to the convolver. The state outlives the band: input rows left over when the output band is
// full are used at the start of the next.
void fill_filtered_band(BandState& state, int32_t rows) {
  int32_t filled = 0;
  while (filled < rows) {
    const bool imageComplete = scaling() && state.rowsMade >= outputHeight;
    if (imageComplete) {
      if (!convolving()) break;
      // All scaled rows have been made but the convolver still owes output rows. Since
      // convolveRowBuffer keeps the last scaled row, marking it as waiting feeds that row again
      // until the band is full.
      state.waits = true;
    } else {
      if (state.inIndex >= bandRows && state.rowsIn < inputHeight) {
        const int32_t count = std::min(bandRows, inputHeight - state.rowsIn);
        read_input_band(count);
        state.rowsIn += count;
        state.inIndex = 0;
        state.preparedIndex = -1;
      }
      if (state.inIndex >= bandRows) state.inIndex = (inputHeight - 1) % bandRows;
      // An input row can be offered several times when the image is enlarged. Preparing it twice
      // would be wrong, because the grey levels written over its indexes would be looked up in the
      // palette as if they were indexes.
      if (state.inIndex != state.preparedIndex) {
        prepare_input_row(state, state.inIndex);
        state.preparedIndex = state.inIndex;
      }
      if (scaling() && scale_input_row(state, filled)) filled++;
    }
    if (convolving() && (state.waits || !scaling()) && convolve_input_row(state, filled)) filled++;
    // After an error the stages may yield no more rows, and the loop could run on without end.
    // fill_band reports the message right after.
    if (pendingState != PendingNone) break;
  }
}

void fill_band(BandState& state, int32_t rows) {
  if (scaling() || convolving())
    fill_filtered_band(state, rows);
  else
    fill_unscaled_band(state, rows);
  exit_if_pending();
  if (!inputInterlaced) rowPosition = state.rowsDone;
}

// ---- Pass 1 ---------------------------------------------------------------------------

bool blankListed = false;

// Called at the end of both passes, with blankListed keeping the input from being listed twice. In
// pass 1 it has to come before reopen_spool_as_input, which clears blankInput for the spool.
void list_blank_input() {
  if (!blankInput || blankListed) return;
  add_problem_file(macbinaryInput || copiedInput ? inputName : inputFileName, &unreadableFiles, warningsOn);
  blankListed = true;
}

// A positive value is the number of palette entries. Negative ones give the bits of a pixel
// without a palette: -24 for three bytes, -32 for the four of CMYK.
int32_t spool_colours_code() {
  if (!pass1_rows_rgb()) return inputColours;
  return rgb_pixel_bytes() == 4 ? -32 : -24;
}

// A paletted image turned grey before scaling is spooled as grey levels,
// so that the spool's palette matches the values its rows hold.
bool spool_holds_grey() { return !inputTrueColour && blackAndWhite && image_filtered(); }

void open_spool() {
  const bool outOfOrder = inputInterlaced || flipOutput;
  if (!make_temp_file_name(spoolFileName)) exit_if_pending();
  // Type 0 is chosen when rows arrive out of order, because spool_band then writes them at their
  // own positions. Rows that come in sequence use type 1.
  raw_set_output_type(outOfOrder ? 0 : 1);
  uint8_t greyRamp[768];
  const uint8_t* palette = inputPalette;
  int32_t colours = spool_colours_code();
  if (spool_holds_grey()) {
    make_standard_palette(2, 256, greyRamp);
    palette = greyRamp;
    colours = 256;
  }
  // The spool has the output size, since pass 1 already scales. Pass 2 takes that size as its
  // input size, and the filter kinds are cleared so that the image is not scaled twice.
  const int opened = raw_open_write(spoolFileName, outputWidth, outputHeight, colours, palette,
                                    whole_plus_half(xDpi), whole_plus_half(yDpi),
                                    100, alpha_wanted() ? 1 : 0, outOfOrder ? 1 : 0, 0);
  exit_if_pending();
  if (opened && !quiet) print_message(MsgOpeningTempRawFile, spoolFileName);
}

// Brings the colours to gamma 100 before they are counted, so the palette is chosen from corrected
// values. An input gamma of 200, for instance, gives the factor 0.5. The values 0 and 100 need no
// correction.
void correct_gamma_for_palette_choice() {
  if (!palette_from_image() || !gammaGiven || inputGamma == 0 || inputGamma == 100) return;
  if (inputTrueColour)
    build_input_gamma_table(100.0 / inputGamma, cmyk_input_rows() && cmyk_output_rows());
  else
    gamma_correct_palette(inputPalette, inputColours, 100.0 / inputGamma);
  paletteGamma = 100;
  // With a spool, pass 2 reads pixels that are already corrected. Without one it reads the
  // original file again, whose pixels still have the old gamma, so inputGamma must keep its value.
  if (spoolImage) inputGamma = 100;
}

// Does more than print: when a palette is to be chosen, the histogram is allocated and the boxes
// set up here, also in quiet mode. It must therefore run before the bands are counted.
void announce_pass1() {
  const bool countColours = palette_from_image();
  if (outputFormat == FormatMultiPalette) {
    announce("Reading image");
    if (progressDisplay) progress_begin("Reading image");
  } else {
    if (countColours) {
      announce("Doing Heckbert quantization");
      if (inputInterlaced || flipOutput) announce(" and\n");
      if (progressDisplay) progress_begin("Doing Heckbert quantization");
      if (heckbert_alloc_histogram()) heckbert_init_boxes(outputColours, egaOptimise);
    }
    if (inputInterlaced) {
      announce("De-interleaving input file");
      if (flipOutput) announce(" and\n");
      if (progressDisplay) progress_begin("De-interleaving input file");
    }
    if (flipOutput) {
      announce("Flipping output file");
      if (progressDisplay && !inputInterlaced) progress_begin("Flipping output file");
    }
  }
  exit_if_pending();
}

void spool_band(int32_t rows) {
  const uint8_t* source = outputRowBuffer;
  int64_t pixelBytes = 1;
  if (pass1_rows_rgb()) {
    const bool cmyk = rgb_pixel_bytes() == 4;
    source = cmyk ? cmykOutputBuffer : rgbOutputBuffer;
    pixelBytes = cmyk ? 4 : 3;
  }
  if (!flipOutput) {
    raw_write_rows(source, outputAlphaRowBuffer, rowPosition, outputWidth, rows, outputWidth);
    return;
  }
  // Flipping also reverses the order within a band, so rows are written singly. With 100 output
  // rows and a band at row 8, its first row goes to 100 - 1 - 8 = 91 and the next to 90.
  for (int32_t k = 0; k < rows; k++)
    raw_write_rows(source + bytes_of(outputWidth, pixelBytes, k), output_alpha_row(k),
                   outputHeight - 1 - (rowPosition + k), outputWidth, 1, outputWidth);
}

// The histogram takes RGB, so index and grey rows are first converted into the RGB output rows.
// Rows that a filter has already turned into colour are counted as they are.
void count_band_colours(int32_t rows) {
  const bool indexForm = (!inputTrueColour && !image_filtered()) || blackAndWhite;
  if (indexForm) {
    for (int32_t i = 0; i < rows; i++)
      convert_row(output_row_of(RowForm::Index, i), output_row_of(RowForm::Rgb, i), 1, 0, 0, 0,
                  !inputTrueColour, inputTrueColour, 0, spiffKind, 0, outputWidth,
                  cmykOutputBuffer ? output_row_of(RowForm::Cmyk, i) : nullptr, cmyk_input_rows());
  }
  heckbert_add_pixels(rgbOutputBuffer, outputWidth, rows, outputWidth);
}

void run_pass1_bands() {
  // A palette file needs no rows, unless they are spooled for pass 2.
  if (outputFormat == FormatPalette && !palette_from_image() && !spoolImage) return;
  BandState state;
  state.pass = 1;
  // Marks the input buffer as used up, which makes fill_filtered_band read a band before it
  // touches its first row.
  state.inIndex = bandRows;
  progress_pass_start(outputHeight, false);
  for (state.rowsDone = 0; state.rowsDone < outputHeight;) {
    const int32_t rows = std::min(outputBandRows, outputHeight - state.rowsDone);
    progress_band(outputBandRows, state.rowsDone);
    fill_band(state, rows);
    if (spoolImage) spool_band(rows);
    exit_if_pending();
    if (palette_from_image()) count_band_colours(rows);
    state.rowsDone += rows;
  }
}

// Negative criteria stand for "not given" and are replaced by defaults, which for swapping depend
// on the output format. It needs the finished histogram and so follows the last band of pass 1.
void choose_palette_from_image() {
  if (paletteSortCriterion < 0) paletteSortCriterion = 0;
  if (paletteSwapCriterion < 0)
    paletteSwapCriterion = outputFormat == FormatGif ? 1 : outputFormat == FormatSunRaster ? 3
                           : outputFormat == FormatPict ? 2 : 0;
  if (paletteSelectionCriterion < 0) paletteSelectionCriterion = egaOptimise ? 2 : 0;
  heckbert_select_palette(boxSplitCriterion, paletteSortCriterion, paletteSwapCriterion,
                          paletteSelectionCriterion, 1, paletteOffset);
  exit_if_pending();
  int32_t count = 0;
  const int offset = paletteOffset < 0 ? 0 : (paletteOffset > 255 ? 255 : paletteOffset);
  heckbert_copy_palette(&count, outputPalette + 3 * offset);
  exit_if_pending();
  // The chosen colours start at the offset and the entries below it are black, yet these count as
  // part of the palette. With offset 16 and 240 chosen colours selectedColours is 256.
  std::memset(outputPalette, 0, 3 * static_cast<size_t>(offset));
  selectedColours = count + offset;
  if (selectedColours > 256) selectedColours = 256;
  for (int i = selectedColours; i < outputColours && i < 256; i++)
    outputPalette[3 * i] = outputPalette[3 * i + 1] = outputPalette[3 * i + 2] = 0;
  // The inverse palette serves to map pixels to entries. For a palette file pass 2 converts no
  // rows, so it is not built.
  if (outputFormat != FormatPalette)
    build_inverse_palette(selectedColours, outputPalette, paletteEntryFlags, quiet, quiet, offset,
                          900, 3481, 121);
  exit_if_pending();
}

// Whether the file pass 2 reads holds CMYK rows: a raw input read a second
// time keeps its own, whatever pass 1 made of them.
int32_t reopenedCmyk = 0;

// Replaces the description of the input: size, palette and alpha flag now come from the file being
// reopened. That file is the spool or, if none was needed, the raw image that pass 1 has read.
void reopen_spool_as_input() {
  rowsRead = 0;
  inputFormat = FormatRaw;
  readerRows = 1;
  blankInput = 0;
  int32_t colours = 0, xres = 0, yres = 0, gamma = 0;
  reopenedCmyk = 0;
  if (!raw_open_read(spoolFileName, &inputWidth, &inputHeight, &colours, inputPalette, &xres, &yres,
                     &gamma, &alphaInInput, alphaOption, 0, &reopenedCmyk)) {
    if (!silent) std::fprintf(stderr, "Can't open %s \n", spoolFileName);
    fatal_exit();
  }
}

void describe_spooled_input() {
  const bool greySpool = spool_holds_grey();
  // The rows in the file are in order and already flipped if that was wanted. With flipOutput
  // still set, later steps would take the work as yet to be done.
  inputInterlaced = 0;
  flipOutput = 0;
  if (!cmyk_output_rows()) {
    inkPaletteInput = 0;
    cmykInput = reopenedCmyk;
  }
  // Filtering turned paletted rows into colour, so the image goes on as true colour. The questions
  // here concern pass 1, and for that reason run_pass1 clears the filter kinds after this call.
  if (image_filtered() && !blackAndWhite) {
    if (!cmykInput) inputColours = -24;
    inputTrueColour = 1;
    inkPaletteInput = 0;
  }
  if (greySpool) {
    inputColours = 256;
    make_standard_palette(2, 256, inputPalette);
  }
}

// Returns 0 when the page ends after this pass (multi-image palette).
int run_pass1() {
  // Settled first, because correct_gamma_for_palette_choice needs to know whether pass 2 will read
  // corrected pixels.
  spoolImage = needs_spool();
  correct_gamma_for_palette_choice();
  exit_if_pending();
  if (spoolImage) {
    open_spool();
  } else {
    std::snprintf(spoolFileName, sizeof spoolFileName, "%s", inputFromPrepass ? prepassFileName : inputFileName);
  }
  announce_pass1();
  run_pass1_bands();

  list_blank_input();
  format_close_read(inputFormat);
  build_input_gamma_table(0, 0);
  // The spool must be complete before it is opened for reading. The check that follows stops the
  // program on a failed write, so pass 2 does not start on a truncated image.
  if (spoolImage) raw_close_write();
  exit_if_pending();
  announce("\n");
  release_spiff_map();
  spiffKind = 0;
  release_pass_buffers();
  release_one_row_buffers();

  if (palette_from_image() && outputFormat != FormatMultiPalette) choose_palette_from_image();
  outputColours = selectedColours;
  if (outputFormat == FormatMultiPalette) {
    horizontalFilterKind = verticalFilterKind = 0;
    destroy_convolvers();
    convolveKind = 0;
    return 0;
  }
  reopen_spool_as_input();
  describe_spooled_input();
  horizontalFilterKind = verticalFilterKind = 0;
  destroy_convolvers();
  convolveKind = 0;
  return 1;
}

// ---- Pre-pass ---------------------------------------------------------------------------

void run_prepass_when_needed() {
  if (!interlaced_input_scaled() && spiffKind == 0) return;
  if (inputInterlaced || flipOutput) bandRows = readerRows;
  // Noted before the call, so the test below does not depend on what the pre-pass leaves in
  // spiffKind.
  const bool spiff = spiffKind != 0;
  prepass_through_temp_raw();
  readerRows = 1;
  if (spiff) paletteGamma = inputGamma = 100;
}

// ---- Pass 2 ---------------------------------------------------------------------------

bool rgbForPalette = false;  // the writer asked for RGB rows of a paletted image

// matchPalette has its palette ready in the copy. Otherwise a gamma change is made on the copy
// too, because outputPalette is still needed to turn indexes into RGB rows. With paletteGamma 100
// and outputGamma 220 the factor is 2.2; if neither source gamma differs from the output's,
// outputPalette itself is used.
uint8_t* palette_for_writer() {
  if (matchPalette) return outputPaletteCopy;
  const int count = outputColours > 256 ? 256 : outputColours;
  if (gammaGiven && outputColours >= 1 && outputGamma != 0) {
    const int32_t from = paletteGamma != 0 && paletteGamma != outputGamma ? paletteGamma
                         : inputGamma != 0 && inputGamma != outputGamma   ? inputGamma
                                                                          : 0;
    if (from != 0) {
      std::memcpy(outputPaletteCopy, outputPalette, 3 * static_cast<size_t>(count));
      gamma_correct_palette(outputPaletteCopy, count, static_cast<double>(outputGamma) / from);
      return outputPaletteCopy;
    }
  }
  return outputPalette;
}

// Applying it twice restores the palette: 255 - (255 - v) is v, and a second swap undoes the
// first. open_output relies on this to lend the writer an altered palette, so the writer must have
// finished with it when format_open_write returns.
void adjust_writer_palette(uint8_t* palette) {
  if (outputColours < 1) return;
  const int count = outputColours > 256 ? 256 : outputColours;
  if (negateOutput) negate_palette(palette, count);
  if (swapRedBlue) swap_palette_red_blue(palette, count);
}

void open_output() {
  uint8_t* palette = palette_for_writer();
  adjust_writer_palette(palette);
  // Taken before the writer is opened, since the writer may ask for RGB rows through sendRgbRows.
  // If outputTrueColour has become set afterwards, the paletted rows have to be expanded, which
  // rgbForPalette records.
  const bool wasPaletted = !outputTrueColour;
  OpenWriteArgs args;
  args.name = outputName;
  args.page = outputPage;
  args.width = outputWidth;
  args.height = outputHeight;
  args.colours = outputColours;
  args.palette = palette;
  args.xres = whole_plus_half(xDpi);
  args.yres = whole_plus_half(yDpi);
  args.gamma = outputGamma;
  args.interlaced = inputInterlaced;
  args.offsetX = offsetXPixels;
  args.offsetY = offsetYPixels;
  args.alphaOption = alphaOption;
  args.sendRgbRows = &sendRgbRows;
  const int granularity = format_open_write(outputFormat, args);
  adjust_writer_palette(palette);
  rowGranularity = pendingState != PendingNone || granularity < 1 ? 1 : granularity;
  exit_if_pending();
  settle_after_output_open();
  rgbForPalette = wasPaletted && outputTrueColour && !blackAndWhite && !cmykOutput;
  exit_if_pending();
}

// The output band is a multiple of both row counts, so whole reads and whole writes end at the
// same row. Vertical scaling breaks that tie between input and output rows, and the input band can
// then be as small as the reader allows.
void round_bands_for_writer() {
  outputBandRows = common_multiple(readerRows, rowGranularity);
  bandRows = verticalFilterKind != 0 ? readerRows : outputBandRows;
}

// Tells convert_output_rows whether the index rows hold the current pixels. Filtered paletted rows
// do so just in black and white; in colour prepare_input_row has moved them to RGB.
bool index_ready_for_output() {
  if (!image_filtered() || (inputTrueColour && !blackAndWhite)) return !inputTrueColour || blackAndWhite;
  return blackAndWhite;
}

// The exact opposite of index_ready_for_output in all cases, so one of the two forms is marked as
// the source and not both. A change to either function needs the matching change in the other.
bool rgb_ready_for_output() {
  if (!image_filtered() || (inputTrueColour && !blackAndWhite)) return inputTrueColour && !blackAndWhite;
  return !blackAndWhite;
}

void convert_output_rows(int32_t rows) {
  const bool toCmyk = cmyk_output_rows() && !cmykPassThrough;
  // Paletted input that gets a new palette passes through RGB as well, because its old indexes
  // mean nothing in the new palette.
  const int wantRgb = outputTrueColour || (!inputTrueColour && remapToPalette);
  const bool dithered = remapToPalette || blackAndWhite || (cmykOutput && !cmykPassThrough) ||
                        ditherReducedTrueColour;
  const int indexReady = index_ready_for_output();
  const int rgbReady = rgb_ready_for_output();
  for (int32_t i = 0; i < rows; i++) {
    uint8_t* indexRow = output_row_of(RowForm::Index, i);
    uint8_t* rgbRow = output_row_of(RowForm::Rgb, i);
    // Filtered grey rows bound for true colour need neither a palette nor dithering; the grey
    // level is spread over the three channels and convert_row is left out.
    if (blackAndWhite && image_filtered() && outputTrueColour) {
      grey_row_to_rgb(indexRow, rgbRow, outputWidth);
      continue;
    }
    convert_row(indexRow, rgbRow, wantRgb, remapToPalette, dithered ? ditherType : 0, blackAndWhite,
                indexReady, rgbReady, toCmyk, spiffKind, ditherReducedTrueColour, outputWidth,
                cmykOutputBuffer ? output_row_of(RowForm::Cmyk, i) : nullptr, cmyk_input_rows());
    // The indexes are final after convert_row, so they can be looked up in outputPalette to give
    // the writer the RGB rows it asked for.
    if (rgbForPalette) palette_row_to_rgb(indexRow, rgbRow, outputWidth, outputPalette);
  }
}

// Works from a copy, as writing in place would destroy pixels that are still to be moved. Whole
// pixels change places and keep their channel order: in a row of 4, pixel 0 receives pixel 3.
void mirror_row(uint8_t* row, int pixelBytes) {
  const size_t size = static_cast<size_t>(bytes_of(outputWidth, pixelBytes, 1));
  std::memcpy(mirrorRowBuffer, row, size);
  for (int32_t x = 0; x < outputWidth; x++)
    std::memcpy(row + bytes_of(x, pixelBytes, 1),
                mirrorRowBuffer + bytes_of(outputWidth - 1 - x, pixelBytes, 1), static_cast<size_t>(pixelBytes));
}

void mirror_rows(uint8_t* rows, int pixelBytes, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    mirror_row(rows + bytes_of(outputWidth, pixelBytes, i), pixelBytes);
    if (alpha_wanted() && outputAlphaRowBuffer) mirror_row(output_alpha_row(i), 1);
  }
}

void write_output_rows(int32_t rows) {
  if (outputFormat == FormatNone) return;
  // Paletted rows are written without gamma, negation or channel swap, since open_output gave the
  // writer a palette that already includes them. Mirroring moves pixels and must be done on the
  // rows.
  if (!outputTrueColour) {
    if (mirrorOutput) mirror_rows(outputRowBuffer, 1, rows);
    format_write_rows(rowPosition, outputRowBuffer, outputAlphaRowBuffer, outputWidth, rows);
    return;
  }
  uint8_t* pixels = cmykRows ? cmykOutputBuffer : rgbOutputBuffer;
  const int pixelBytes = cmykRows ? 4 : 3;
  const int64_t bytes = bytes_of(outputWidth, pixelBytes, rows);
  // Gamma comes before negation: correcting the inverted samples would give other values. Both run
  // over the complete rows of the band, four bytes a pixel for CMYK.
  if (gammaGiven) apply_gamma_table(pixels, static_cast<int>(bytes), 1);
  if (negateOutput)
    for (int64_t i = 0; i < bytes; i++) pixels[i] = static_cast<uint8_t>(~pixels[i]);
  if (swapRedBlue)
    for (int64_t i = 0; i + 2 < bytes; i += pixelBytes) std::swap(pixels[i], pixels[i + 2]);
  if (mirrorOutput) mirror_rows(pixels, pixelBytes, rows);
  format_write_rows(rowPosition, pixels, outputAlphaRowBuffer, outputWidth, rows);
}

void run_pass2_bands() {
  // The entries were written when the output was opened, so no row is read or converted. The dots
  // that the band loop would have shown are printed at once.
  if (outputFormat == FormatPalette) {
    if (!quiet) {
      for (int i = 0; i < dotsPerPass; i++) std::fputc('.', stderr);
      std::fflush(stderr);
    }
    return;
  }
  BandState state;
  state.pass = 2;
  state.inIndex = bandRows;
  for (state.rowsDone = 0; state.rowsDone < outputHeight;) {
    const int32_t rows = std::min(outputBandRows, outputHeight - state.rowsDone);
    fill_band(state, rows);
    convert_output_rows(rows);
    write_output_rows(rows);
    exit_if_pending();
    progress_band(outputBandRows, rowPosition);
    state.rowsDone += rows;
  }
}

void close_output() {
  const char* notice = nullptr;
  // Holds for types with the bit 2 or 8 set, such as 3, since 3 & 0x0A is 2. The notices go out
  // before the close, so they are visible while it works.
  if (outputFormat == FormatGif && (outputType & 0x0A)) notice = "Interleaving image";
  if (outputFormat == FormatJpeg && outputType == 1) notice = "Coding image";
  if (outputFormat == FormatPng && outputType >= 10) notice = "Interlacing image";
  if (notice) announce(notice);
  format_close_write(outputFormat);
  if (notice) announce("\n");
}

void run_pass2() {
  if (!create_pass2_objects()) return;
  exit_if_pending();
  // The output is opened before the buffers are taken: the writer's row granularity and its wish
  // for RGB rows decide the band size and the pixel form.
  open_output();
  round_bands_for_writer();
  exit_if_pending();
  // Frees what an earlier stage left, with the old sizes. It has to come before
  // take_pass2_buffers, which overwrites most of these slots without freeing them.
  release_cmyk_buffers();
  release_pass_buffers();
  release_one_row_buffers();
  create_pass2_convolvers();
  // A direction without a filter keeps the size of the input. This must precede the allocation,
  // because unscaled images share one block for input and output rows and need equal widths.
  if (horizontalFilterKind == 0) outputWidth = inputWidth;
  if (verticalFilterKind == 0) outputHeight = inputHeight;
  take_pass2_buffers();
  if (progressDisplay) progress_begin("Saving image");
  announce("Saving image");
  progress_pass_start(outputHeight, true);
  run_pass2_bands();

  progress_pass_end();
  announce("\n");
  list_blank_input();
  format_close_read(inputFormat);
  close_output();
  exit_if_pending();
  release_pass2_objects();
  release(owned.mirror, mirrorRowBuffer);
  release_pass_buffers();
  horizontalFilterKind = verticalFilterKind = 0;
  destroy_scalers();
  if (convolveKind) {
    destroy_convolvers();
    convolveKind = 0;
  }
  release_one_row_buffers();
}

}  // namespace

// A row here is already scaled, hence outputWidth. Existing rows are freed first, so the call can
// be repeated with another pixel size; the caller supplies the condition numbers to report.
void take_convolve_row_buffers(int bytes, int condition, int alphaCondition) {
  release_one_row_buffers();
  owned.convolveRow = convolveRowBuffer = take_buffer(bytes_of(outputWidth, bytes, 1));
  if (!convolveRowBuffer) fail_condition(condition);
  if (alpha_wanted()) {
    owned.alphaConvolveRow = alphaConvolveRowBuffer = take_buffer(bytes_of(outputWidth, 1, 1));
    if (!alphaConvolveRowBuffer) fail_condition(alphaCondition);
  }
}

void exit_if_pending_plain() {
  if (pendingState == PendingNone) return;
  // Being silent suppresses the text, not the exit.
  if (!silent) std::fputs(pendingText, stderr);
  fatal_exit();
}

int run_conversion() {
  // These flags live as long as the program, so an earlier image's values must not reach this one.
  blankListed = false;
  rgbForPalette = false;
  if (needs_pass1_buffers()) take_pass1_buffers();
  take_cmyk_buffers();
  run_prepass_when_needed();
  // The first pass hands each scaled row to the convolver through one row.
  if (scaling() && convolving())
    take_convolve_row_buffers(blackAndWhite && !inputTrueColour ? 1 : rgb_pixel_bytes(), ConditionOneRow,
                              ConditionAlphaOneRow);
  if (needs_pass1()) {
    if (!run_pass1()) {
      release_cmyk_buffers();
      destroy_scalers();
      return ConversionPaletteOnly;
    }
  } else {
    // Clears what an earlier image may have left, so that release_conversion_objects does not take
    // spoolFileName for a file of this conversion.
    spoolImage = 0;
  }
  run_pass2();
  if (outputFormat == FormatMultiPalette) return ConversionPaletteOnly;
  return ConversionWritten;
}

void release_conversion_objects() {
  // Without the spoolImage test this could delete the user's own input, whose name is stored here
  // when pass 1 ran without a spool. Flags and names are cleared afterwards, so a second call
  // deletes nothing.
  if (spoolImage && spoolFileName[0]) delete_temp_file(spoolFileName);
  spoolImage = 0;
  spoolFileName[0] = '\0';
  if (inputFromPrepass && prepassFileName[0]) delete_temp_file(prepassFileName);
  inputFromPrepass = 0;
  prepassFileName[0] = '\0';
  release_spiff_map();
  release_cmyk_buffers();
}

// Must remain its own inverse, as must swap_palette_red_blue, because open_output calls both again
// to restore the palette.
void negate_palette(uint8_t* palette, int count) {
  for (int i = 0; i < 3 * count; i++) palette[i] = static_cast<uint8_t>(255 - palette[i]);
}

void swap_palette_red_blue(uint8_t* palette, int count) {
  for (int i = 0; i < count; i++) std::swap(palette[3 * i], palette[3 * i + 2]);
}
