// The processing objects of one page: scalers and convolvers for each pass,
// the uniform or matched output palette, the true-colour depth, the dither
// state with the tables the driver fills in, reserved palette entries, the
// undercolour removal tables and the writer's output type.
#include <cstdio>
#include <cstring>

#include "convolver.h"
#include "dither.h"
#include "driver/palette.h"
#include "format.h"
#include "gamma.h"
#include "inverse_palette.h"
#include "pending.h"
#include "pipeline.h"
#include "scaler.h"
#include "settings.h"
#include "temp_files.h"
#include "undercolour.h"

// Sizes and builds the filters, palettes and lookup tables that turn input rows into output rows,
// working on globals shared with the rest of the program. create_pass1_scalers and
// create_convolvers serve the reading pass, while create_pass2_objects rebuilds the scalers and
// settles palette, depth, dither tables and output type in a fixed order, since each step reads
// globals the earlier ones changed. settle_after_output_open and create_pass2_convolvers complete
// the writing pass. release_pass2_objects drops the palette search, dither and undercolour data,
// but scalers and convolvers go only through their own destroy functions.
Scaler* imageScaler = nullptr;
Scaler* alphaScaler = nullptr;
Convolver* imageConvolver = nullptr;
Convolver* alphaConvolver = nullptr;
DitherState* ditherState = nullptr;

int32_t selectedColours = 0;
// Taken from outputPalette before make_matched_palette corrects that for paletteGamma; this copy
// is converted to outputGamma instead.
uint8_t outputPaletteCopy[768];
int32_t uniformLevels[3] = {7, 9, 4};

namespace {

constexpr int kConditionNoDither = 2;
constexpr int kConditionConvolveRow = 87;
constexpr int kConditionAlphaConvolveRow = 367;

// Ordered by falling product, from 252 down to 8, so the first row that fits is the largest. Every
// count is at least 2, which keeps the divisors in make_uniform_palette above zero.
const int32_t kUniformLevelChoices[15][3] = {
    {7, 9, 4}, {6, 9, 4}, {6, 8, 4}, {6, 8, 3}, {5, 8, 3}, {4, 8, 3}, {4, 7, 3}, {4, 6, 3},
    {4, 6, 2}, {4, 5, 2}, {3, 5, 2}, {3, 4, 2}, {3, 3, 2}, {2, 3, 2}, {2, 2, 2}};

// Tells release_pass2_objects whether the undercolour tables were loaded here and so have to be
// freed there.
bool undercolourLoadedForOutput = false;

void notice(MessageId number) {
  if (!quiet) print_message(number);
}

// Overwrites the global pointers without freeing them, so existing scalers must be destroyed
// first. Alpha gets its own one-byte scaler, and only once the image scaler exists.
void make_scalers(int bytesPerPixel) {
  imageScaler = create_scaler(horizontalFilterKind, verticalFilterKind, bytesPerPixel, inputWidth,
                              outputWidth, inputHeight, outputHeight);
  if (imageScaler && alpha_wanted())
    alphaScaler = create_scaler(horizontalFilterKind, verticalFilterKind, 1, inputWidth,
                                outputWidth, inputHeight, outputHeight);
}

Convolver* make_convolver(int channels) {
  switch (convolveKind) {
    case 1:
    case 2:
    case 3:
      return create_convolver(convolveKind, 0.0, 0.0, outputWidth, outputHeight, channels, 0, 0,
                              nullptr, nullptr);
    case 6: return read_convolution_file(outputWidth, outputHeight, channels, convolutionFileName);
    default: return nullptr;
  }
}

void make_convolvers(int bytesPerPixel) {
  if (convolveKind != 1 && convolveKind != 2 && convolveKind != 3 && convolveKind != 6) {
    char feature[40];
    // The letter follows from the kind: kind 4 is reported as -yd.
    std::snprintf(feature, sizeof feature, "The convolution filter -y%c",
                  static_cast<char>('a' + convolveKind - 1));
    set_unavailable_error(feature);
    return;
  }
  imageConvolver = make_convolver(bytesPerPixel);
  if (imageConvolver && alpha_wanted()) alphaConvolver = make_convolver(1);
}

// ---- Palettes -------------------------------------------------------------------

void make_uniform_palette() {
  // Zero means no count was asked for, so the output's own colour count sets the limit. Below 8
  // not even the 2 x 2 x 2 row would fit.
  if (requestedColours == 0) requestedColours = outputColours;
  if (requestedColours < 8) {
    print_message(MsgUniformTooFew);
    fatal_exit();
  }
  paletteGamma = paletteGammaOption ? paletteGammaOption : 100;
  for (const auto& choice : kUniformLevelChoices) {
    // For example, 128 requested colours skip 252, 216, 192 and 144 and settle on 5 x 8 x 3 = 120.
    if (choice[0] * choice[1] * choice[2] <= requestedColours) {
      std::memcpy(uniformLevels, choice, sizeof uniformLevels);
      break;
    }
  }
  const int red = uniformLevels[0], green = uniformLevels[1], blue = uniformLevels[2];
  std::memset(outputPalette, 0, sizeof outputPalette);
  int entry = paletteOffset;
  for (int r = 0; r < red; r++)
    for (int g = 0; g < green; g++)
      for (int b = 0; b < blue && entry < 256; b++, entry++) {
        outputPalette[3 * entry] = static_cast<uint8_t>(r * 255 / (red - 1));
        outputPalette[3 * entry + 1] = static_cast<uint8_t>(g * 255 / (green - 1));
        outputPalette[3 * entry + 2] = static_cast<uint8_t>(b * 255 / (blue - 1));
      }
  outputColours = selectedColours = build_uniform_inverse_palette(red, green, blue, paletteOffset);
  exit_if_pending();
}

void make_matched_palette() {
  fill_inverse_palette(0);
  exit_if_pending();
  // Clamped to 0..256 because both palettes hold 768 bytes.
  const int count = selectedColours > 0 ? (selectedColours > 256 ? 256 : selectedColours) : 0;
  // The copy has to be made before the gamma step below, which changes outputPalette in place and
  // would otherwise be applied to both.
  std::memcpy(outputPaletteCopy, outputPalette, 3 * static_cast<size_t>(count));
  if (gammaGiven && paletteGamma != 0 && paletteGamma != 100)
    gamma_correct_palette(outputPalette, count, 100.0 / paletteGamma);
  if (gammaGiven && paletteGamma != 0 && outputGamma != 0 && paletteGamma != outputGamma)
    gamma_correct_palette(outputPaletteCopy, count, static_cast<double>(outputGamma) / paletteGamma);
  // The search tables are built from the palette after its gamma correction, so this must stay
  // last.
  build_inverse_palette(count, outputPalette, paletteEntryFlags, quiet, quiet, 0, 900, 3481, 121);
  exit_if_pending();
}

// ---- True-colour depth ------------------------------------------------------------

void depth_notice(MessageId number, int bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", bits);
  if (!quiet) print_message(number, text);
}

// Output colours code for the bits asked for; a format that cannot store
// them falls back with a notice.
int32_t colours_for_depth(int bits) {
  struct DepthRow {
    int format;
    int32_t codes[4];   // 15, 16, 24, 32 bits; 0 means MsgDepthNotSupported and -24
    int messages[4];    // a MessageId shown besides the code (0 none)
  };
  static const DepthRow kRows[] = {
      {6, {-15, -16, -24, -32}, {0, 0, 0, 0}},
      {8, {0, 0, -24, -32}, {0, 0, 0, 0}},
      {36, {0, -16, -24, 0}, {0, 0, 0, 0}},
      {5, {-15, 0, -24, 0}, {0, 0, 0, 0}},
      {62, {-15, -15, -32, -32}, {0, MsgFifteenBits, MsgThirtyTwoBits, 0}},
  };
  // A depth other than 15, 16, 24 or 32 gives column -1, and a format in the table then keeps its
  // current outputColours.
  const int column = bits == 15 ? 0 : bits == 16 ? 1 : bits == 24 ? 2 : bits == 32 ? 3 : -1;
  for (const DepthRow& row : kRows) {
    if (row.format != outputFormat) continue;
    if (column < 0) return outputColours;
    if (row.codes[column] == 0) {
      depth_notice(MsgDepthNotSupported, bits);
      return -24;
    }
    // A code can differ from the request: format 62 asked for 16 bits gives -15 with
    // MsgFifteenBits, and asked for 24 gives -32.
    if (row.messages[column]) depth_notice(static_cast<MessageId>(row.messages[column]), bits);
    return row.codes[column];
  }
  // Formats without a row get 24 bits whatever was asked, with a notice if that differs from the
  // request.
  if (bits != 24) depth_notice(MsgDepthNotSupported, bits);
  return -24;
}

// Must run before dither_needed, which reads ditherReducedTrueColour, and before
// make_dither_state, which takes its level counts from these flags.
void settle_true_colour_depth() {
  ditherReducedTrueColour = ditherGreenSixBits = ditherFourBits = 0;
  const bool reducedBits = trueColourBits == 15 || trueColourBits == 16;
  // Input that already has 15 or 16 bits has no finer values to spread, so it is not dithered
  // again.
  if (reducedBits && ditherType != 0 && inputColours != -15 && inputColours != -16 &&
      outputTrueColour) {
    ditherReducedTrueColour = 1;
    if (trueColourBits == 16 && outputFormat != FormatTarga) ditherGreenSixBits = 1;
  }
  // These output types use four bits in every plane whatever depth was asked for, so the six-bit
  // green set above is cleared again.
  if (outputFormat == 69 && (outputType == 10 || outputType == 110)) {
    ditherReducedTrueColour = ditherFourBits = 1;
    ditherGreenSixBits = 0;
  }
  if (depthGiven && outputTrueColour) outputColours = colours_for_depth(trueColourBits);
}

// ---- Dither state ------------------------------------------------------------------

bool dither_needed() {
  return remapToPalette || blackAndWhite || (cmykOutput && !cmykPassThrough) ||
         ditherReducedTrueColour;
}

// Corrects the input once and then sets inputGamma to 100, so a second call does nothing and
// settle_after_output_open works from the corrected value. Without that, a palette corrected in
// place would be corrected twice.
void correct_input_gamma() {
  if (!gammaGiven || inputGamma == 0 || inputGamma == 100) return;
  if (inputTrueColour)
    build_input_gamma_table(100.0 / inputGamma, (cmykInput || inkPaletteInput) && (cmykRows || cmykOutput));
  else
    gamma_correct_palette(inputPalette, inputColours, 100.0 / inputGamma);
  inputGamma = 100;
}

// Grey output with a single level would divide by zero in every level
// formula; it gets two levels.
int32_t grey_levels() {
  // True-colour codes such as -24 are negative, so they count as the full 256 levels, as does
  // zero.
  if (outputTrueColour || outputColours <= 0) return 256;
  return outputColours < 2 ? 2 : (outputColours > 256 ? 256 : outputColours);
}

void fill_reduced_true_colour_tables(DitherState* state) {
  state->outputStep = 3;
  for (int plane = 0; plane < 3; plane++) {
    state->errorLimit[plane] = 256;
    state->outputMask[plane] = 0;
    for (int v = 0; v < 256; v++) {
      state->valueOfInput[plane][v] = static_cast<uint8_t>(v);
      state->valueOfCode[plane][v] = static_cast<uint8_t>(v);
      int code;
      // The top bits are repeated in the low ones so that 0 stays 0 and 255 stays 255. Input 200
      // becomes 204 with four bits, 203 with six-bit green and 206 with five bits.
      if (ditherFourBits)
        code = (v & 0xF0) | (v >> 4);
      else if (plane == 1 && ditherGreenSixBits)
        code = (v & 0xFC) | (v >> 6);
      else
        code = (v & 0xF8) | (v >> 5);
      state->codeOfValue[plane][v] = static_cast<uint8_t>(code);
    }
    if (gammaGiven && inputGamma != 0 && outputGamma != 0 && outputGamma != 100)
      build_gamma_level_ramp(state->codeOfValue[plane], 256, 32, 100.0 / outputGamma, 1);
  }
}

void fill_grey_tables(DitherState* state) {
  if (inputTrueColour) {
    for (int i = 0; i < 256; i++) {
      inputPalette[3 * i] = inputPalette[3 * i + 1] = inputPalette[3 * i + 2] = static_cast<uint8_t>(i);
      state->valueOfInput[0][i] = static_cast<uint8_t>(i);
    }
  } else {
    for (int i = 0; i < inputColours && i < 256; i++) {
      uint8_t* entry = inputPalette + 3 * i;
      // The weights add up to 256, so white stays 255, and 128 rounds the shift. Pure red gives
      // (77 * 255 + 128) >> 8 = 77.
      const auto grey = static_cast<uint8_t>((77 * entry[0] + 150 * entry[1] + 29 * entry[2] + 128) >> 8);
      entry[0] = entry[1] = entry[2] = grey;
      state->valueOfInput[0][i] = grey;
    }
    // Filtered rows hold grey values instead of palette indices, so the index-to-grey table above
    // is replaced by an identity.
    if (image_filtered())
      for (int i = 0; i < 256; i++) state->valueOfInput[0][i] = static_cast<uint8_t>(i);
  }
  const int32_t levels = grey_levels();
  // Picks the nearest level: with 4 levels, 100 gives (300 + 128) / 255 = 1, which stands for grey
  // 85.
  for (int v = 0; v < 256; v++)
    state->codeOfValue[0][v] =
        static_cast<uint8_t>(outputTrueColour ? v : (v * (levels - 1) + 128) / 255);
  if (!outputTrueColour && gammaGiven && inputGamma != 0 && outputGamma != 0 && outputGamma != 100)
    build_gamma_level_ramp(state->codeOfValue[0], 256, levels, 100.0 / outputGamma, 0);
  if (outputTrueColour) {
    for (int i = 0; i < 256; i++) {
      outputPalette[3 * i] = outputPalette[3 * i + 1] = outputPalette[3 * i + 2] = static_cast<uint8_t>(i);
      state->valueOfCode[0][i] = static_cast<uint8_t>(i);
    }
  } else {
    // Stores the clamped count, so a single requested level becomes two here as well and the
    // divisions by levels - 1 hold.
    outputColours = levels;
    for (int i = 0; i < levels; i++) {
      const auto grey = static_cast<uint8_t>((i * 255 + (levels - 1) / 2) / (levels - 1));
      outputPalette[3 * i] = outputPalette[3 * i + 1] = outputPalette[3 * i + 2] = grey;
      state->valueOfCode[0][i] = static_cast<uint8_t>(i * 255 / (levels - 1));
    }
  }
}

// Each ink owns one bit of the output byte, and outputMask holds the other three. Plane 2 has bit
// 4 and mask 0x0B; a value of 128 or more sets the bit.
void fill_ink_tables(DitherState* state) {
  state->outputStep = 1;
  for (int plane = 0; plane < 4; plane++) {
    const int bit = 1 << plane;
    state->errorLimit[plane] = 256;
    state->outputMask[plane] = static_cast<uint8_t>(0x0F & ~bit);
    for (int v = 0; v < 256; v++) {
      state->valueOfInput[plane][v] = static_cast<uint8_t>(v);
      state->valueOfCode[plane][v] = (v & bit) ? 255 : 0;
      state->codeOfValue[plane][v] = static_cast<uint8_t>(v >= 128 ? bit : 0);
    }
  }
}

void make_dither_state() {
  correct_input_gamma();
  exit_if_pending();
  // Later lines override earlier ones: reduced true colour means 32 levels, four-bit output 16,
  // and ink output 2, for on or off.
  int32_t level = blackAndWhite && !ditherReducedTrueColour ? grey_levels() : outputColours;
  if (ditherReducedTrueColour) level = 32;
  if (ditherFourBits) level = 16;
  if (cmykOutput) level = 2;
  int32_t levels[4] = {level, level, level, level};
  if (ditherGreenSixBits) levels[1] = 64;
  const int planes = cmykOutput ? 4 : (blackAndWhite && !ditherReducedTrueColour) ? 1 : 3;
  const int perPlane = blackAndWhite || cmykOutput || ditherReducedTrueColour;
  ditherState = create_dither(ditherType, planes, outputWidth, perPlane, ditherNoise,
                              ditherSerpentine, levels, ditherThreshold);
  exit_if_pending();
  if (!ditherState) {
    // The lines below dereference ditherState, so they rely on the program leaving here when none
    // was created.
    set_io_error(kConditionNoDither, IoNoMemoryCondition);
    exit_if_pending_plain();
  }
  DitherState* state = ditherState;
  state->palette = outputPalette;
  state->outputStep = 1;
  state->errorLimit[0] = 256;
  state->outputMask[0] = 0;
  // Remapping to a colour palette fills no tables here; that state gets just the palette and the
  // defaults above.
  if (ditherReducedTrueColour)
    fill_reduced_true_colour_tables(state);
  else if (blackAndWhite)
    fill_grey_tables(state);
  if (cmykOutput && !cmykPassThrough) fill_ink_tables(state);
}

// ---- Reserved entries, undercolour removal, output type ----------------------------

void reserve_palette_entries() {
  if (paletteOffset <= 0) return;
  // Moves the colours up to make room at the front. With 16 colours and offset 8 they land in
  // entries 8 to 23 and outputColours becomes 24; 256 colours with offset 10 lose the last ten.
  // The ranges can overlap, hence memmove.
  if (blackAndWhite || (inputColours <= outputColours && !remapToPalette)) {
    int count = outputColours;
    if (count + paletteOffset > 256) count = 256 - paletteOffset;
    if (count > 0) std::memmove(outputPalette + 3 * paletteOffset, outputPalette, 3 * static_cast<size_t>(count));
    outputColours = count + paletteOffset;
  }
  if (paletteOffset == 8 || paletteOffset == 16) {
    make_standard_palette(4, paletteOffset, outputPalette);
  } else if (paletteOffset == 10 && (outputFormat == FormatBmp || outputFormat == FormatOs2Bmp) &&
             outputColours <= 246) {
    // At most 246 colours in use leaves the top ten entries free, and the palette is then declared
    // as a full 256.
    make_standard_palette(4, 20, outputPalette);
    outputColours = selectedColours = 256;
  } else {
    std::memset(outputPalette, 0, 3 * static_cast<size_t>(paletteOffset > 256 ? 256 : paletteOffset));
  }
}

void load_output_undercolour_removal() {
  free_undercolour_removal();
  undercolourLoadedForOutput = false;
  // A named file also loads the tables without ink output, provided a dither state exists, so
  // make_dither_state has to come first.
  if (((cmykRows || cmykOutput) && !cmykPassThrough) || (ucrFileName[0] && ditherState)) {
    load_undercolour_removal(100, ucrFileName, ditherState);
    undercolourLoadedForOutput = true;
    exit_if_pending();
  }
}

void give_output_type() {
  if (outputFormat == FormatNone || outputFormat == FormatMultiPalette) return;
  format_set_output_type(outputFormat, outputType, outputTypeExtra);
  exit_if_pending();
}

bool rgb_notice_format() {
  switch (outputFormat) {
    case 16:
    case 17:
    case 20:
    case 21:
    case 44:
    case 26: return true;
    // The remainder treats types 9 and 109 alike.
    case FormatTiff: return outputType % 100 != 9;
    case 69: return outputType == 10 || outputType == 110;
    default: return false;
  }
}

}  // namespace

bool alpha_wanted() { return alphaInUse || alphaOption; }

// Filter kind 1 still creates a scaler but does not count as filtering, so palette input can stay
// at one byte per pixel.
bool image_filtered() {
  return horizontalFilterKind > 1 || verticalFilterKind > 1 || convolveKind != 0;
}

// Ink input keeps four channels only while rows or output are still ink; otherwise pixels are
// three-byte RGB.
int rgb_pixel_bytes() {
  return (cmykInput || inkPaletteInput) && (cmykRows || cmykOutput) ? 4 : 3;
}

int set_unavailable_error(const char* feature) {
  char text[120];
  std::snprintf(text, sizeof text, "%s is not available in this build.\n", feature);
  return set_error(text);
}

void create_pass1_scalers() {
  if (horizontalFilterKind == 0 && verticalFilterKind == 0) return;
  // True-colour input is scaled as colour here even for grey output, whereas create_pass2_objects
  // uses one byte per pixel in that case.
  const bool rgbRows = (image_filtered() && !blackAndWhite) || inputTrueColour;
  make_scalers(rgbRows ? rgb_pixel_bytes() : 1);
}

void create_convolvers() {
  if (convolveKind == 0) return;
  make_convolvers(blackAndWhite && !inputTrueColour ? 1 : rgb_pixel_bytes());
}

void destroy_scalers() {
  destroy_scaler(imageScaler);
  destroy_scaler(alphaScaler);
  imageScaler = alphaScaler = nullptr;
}

void destroy_convolvers() {
  destroy_convolver(imageConvolver);
  destroy_convolver(alphaConvolver);
  imageConvolver = alphaConvolver = nullptr;
}

// Returns 0 for FormatMultiPalette, with only the scalers made, and 1 otherwise. Depth comes
// before the dither state because it sets the flags and outputColours; reserving entries comes
// after, because the grey tables write outputPalette from entry 0 and would overwrite the reserved
// colours.
int create_pass2_objects() {
  destroy_scalers();
  if (horizontalFilterKind != 0 || verticalFilterKind != 0) {
    const bool rgbRows = !blackAndWhite && (image_filtered() || inputTrueColour);
    make_scalers(rgbRows ? rgb_pixel_bytes() : 1);
    exit_if_pending();
  }
  if (outputFormat == FormatMultiPalette) return 0;
  if (uniformPalette) make_uniform_palette();
  if (matchPalette || outputFormat == 22) make_matched_palette();
  settle_true_colour_depth();
  if (dither_needed()) make_dither_state();
  reserve_palette_entries();
  load_output_undercolour_removal();
  give_output_type();
  return 1;
}

// If a palette output is to receive RGB rows after all, it is switched to true colour, keeping the
// input's code or using -24. The gamma table comes second because it depends on the updated
// outputTrueColour.
void settle_after_output_open() {
  if (!outputTrueColour && sendRgbRows) {
    outputTrueColour = 1;
    outputColours = inputTrueColour ? inputColours : -24;
    if (rgb_notice_format())
      notice(MsgRgbAssumed);
    else if (outputFormat == FormatPng)
      notice(MsgPaletteAlphaRgb);
    else
      notice(MsgGreyOnlyEightBit);
  }
  if (gammaGiven && inputGamma != 0 && outputGamma != 0 && inputGamma != outputGamma &&
      outputTrueColour)
    build_output_gamma_table(static_cast<double>(outputGamma) / inputGamma, cmykRows);
}

void create_pass2_convolvers() {
  if (convolveKind == 0) return;
  // Convolvers from the reading pass may have another pixel size, so they are replaced, not
  // reused.
  destroy_convolvers();
  // The writing pass filters grey rows with -b, whatever the input was.
  const int bytes = blackAndWhite ? 1 : rgb_pixel_bytes();
  make_convolvers(bytes);
  exit_if_pending();
  // The extra row buffers are taken only when scaling and convolution are both active.
  if (horizontalFilterKind == 0 && verticalFilterKind == 0) return;
  take_convolve_row_buffers(bytes, kConditionConvolveRow, kConditionAlphaConvolveRow);
}

void release_pass2_objects() {
  if (undercolourLoadedForOutput) free_undercolour_removal();
  undercolourLoadedForOutput = false;
  if (remapToPalette || uniformPalette || matchPalette || outputFormat == 22) free_inverse_palette();
  destroy_dither(ditherState);
  // Cleared because load_output_undercolour_removal tests this pointer, and a later page that
  // needs no dithering would not replace it.
  ditherState = nullptr;
}
