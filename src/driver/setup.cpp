// The set-up decisions of one page: output size, resolution, depth, colour
// count and palette method, settled in a fixed order once the input is open.
// Each adjustment that the user did not ask for explicitly is announced.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "driver/palette.h"
#include "format.h"
#include "pending.h"
#include "pipeline.h"
#include "settings.h"
#include "standard_palette.h"
#include "temp_files.h"

namespace {

void notice(MessageId number) {
  if (!quiet) print_message(number);
}
void notice(MessageId number, const char* argument) {
  if (!quiet) print_message(number, argument);
}

// Unlike notice, this prints even when quiet is set, and it does not return, so callers need no
// exit path after it.
[[noreturn]] void refuse(MessageId number) {
  print_message(number);
  fatal_exit();
}

// Negative means the option was not set, so an explicit 0 still counts as given.
bool given(double optionValue) { return optionValue >= 0.0; }

bool format_in(int format, std::initializer_list<int> list) {
  for (int entry : list)
    if (entry == format) return true;
  return false;
}

bool odd(int32_t value) { return (value & 1) != 0; }

// ---- Sizes and resolution ---------------------------------------------------

void apply_anti_aliasing() {
  // Levels 1 to 4 pick the factors 3, 4, 6 and 8, and higher levels stay at 8. A direction with
  // filter kind 0 has no size yet, so it starts at 1.0 in unit 3, a fraction of the input size.
  if (antiAliasLevel <= 0) return;
  static const int kFactors[4] = {3, 4, 6, 8};
  const int factor = kFactors[antiAliasLevel >= 4 ? 3 : antiAliasLevel - 1];
  if (horizontalFilterKind == 0) {
    xSize = 1.0;
    xSizeUnit = 3;
  }
  if (verticalFilterKind == 0) {
    ySize = 1.0;
    ySizeUnit = 3;
  }
  // Level 2 has factor 4, so a size of 1.0 becomes 0.5 and the output is half the input. Sizes in
  // other units are kept as given.
  if (xSizeUnit == 3) xSize = xSize * 2.0 / factor;
  if (ySizeUnit == 3) ySize = ySize * 2.0 / factor;
  // Raising both kinds to at least 2 also makes apply_size_options compute both directions, since
  // it skips kind 0.
  if (horizontalFilterKind < 2) horizontalFilterKind = 2;
  if (verticalFilterKind < 2) verticalFilterKind = 2;
}

void apply_size_options(double hres, double vres) {
  if (horizontalFilterKind != 0) {
    // The resolution matters just for inches and centimetres; inputWidth is the base for
    // fractional sizes. A size that comes out as 0 is recorded as an error, and
    // settle_sizes_and_resolution acts on it later through exit_if_pending.
    outputWidth = size_to_pixels(xSize, xSizeUnit, whole_plus_half(hres), inputWidth);
    if (outputWidth == 0) set_error_msg(MsgBadSize);
  }
  if (verticalFilterKind != 0) {
    outputHeight = size_to_pixels(ySize, ySizeUnit, whole_plus_half(vres), inputHeight);
    if (outputHeight == 0) set_error_msg(MsgBadSize);
  }
}

void apply_new_resolution(double hres, double vres) {
  if (!(newResolution[0] > 0)) return;
  // One value serves both directions. It is written back to the setting because
  // apply_output_resolution later copies both entries into xDpi and yDpi.
  if (!(newResolution[1] > 0)) newResolution[1] = newResolution[0];
  // Resampling needs a real starting resolution. Negative values express just an aspect ratio, so
  // they are turned down together with 0.
  if (hres <= 0 || vres <= 0) {
    set_error_msg(MsgNoDpi);
    return;
  }
  if (horizontalFilterKind < newResolutionFilterKind) horizontalFilterKind = newResolutionFilterKind;
  if (verticalFilterKind < newResolutionFilterKind) verticalFilterKind = newResolutionFilterKind;
  // A size already worked out by apply_size_options is scaled further; otherwise the input size is
  // the base. A width of 1000 going from 300 to 150 dpi becomes 1000 * 150 / 300 = 500.
  const double width = outputWidth ? outputWidth : inputWidth;
  const double height = outputHeight ? outputHeight : inputHeight;
  outputWidth = whole_plus_half(width * newResolution[0] / hres);
  outputHeight = whole_plus_half(height * newResolution[1] / vres);
}

void apply_shrink_only() {
  if (!shrinkOnly) return;
  const bool widthFits = inputWidth <= outputWidth;
  const bool heightFits = inputHeight <= outputHeight;
  // When both directions are scaled they are dropped together or not at all. For a 100 x 100
  // input, an output of 50 x 200 keeps both scalings, because the width does shrink.
  if (horizontalFilterKind != 0 && verticalFilterKind != 0) {
    if (widthFits && heightFits) {
      horizontalFilterKind = verticalFilterKind = 0;
      // Size 0 with filter kind 0 means unscaled; settle_output_kind later fills in the input
      // size.
      outputWidth = outputHeight = 0;
      notice(MsgScalingIgnored);
    }
  } else if (horizontalFilterKind != 0 && widthFits) {
    horizontalFilterKind = 0;
    outputWidth = 0;
    notice(MsgScalingIgnored);
  } else if (verticalFilterKind != 0 && heightFits) {
    verticalFilterKind = 0;
    outputHeight = 0;
    notice(MsgScalingIgnored);
  }
}

void apply_output_resolution() {
  if (given(resolutionOption[0])) {
    if (given(resolutionOption[1])) {
      xDpi = resolutionOption[0];
      yDpi = resolutionOption[1];
    } else {
      // A single value is an aspect ratio in percent, stored as negative numbers to tell it from a
      // real resolution. 200 gives -72 and -144, 50 gives -144 and -72, and 0 clears both.
      const double aspect = resolutionOption[0];
      if (aspect >= 100) {
        xDpi = -72;
        yDpi = -72 * aspect / 100;
      } else if (aspect > 0) {
        xDpi = -72 * 100 / aspect;
        yDpi = -72;
      } else {
        xDpi = yDpi = 0;
      }
    }
  }
  // The resolution that the image was resampled to overrides the option values set above.
  if (newResolution[0] > 0) {
    xDpi = newResolution[0];
    yDpi = newResolution[1];
  }
}

// ---- Output kind --------------------------------------------------------------

void settle_cmyk_output_type() {
  // For TIFF and Photoshop, types 400 to 799 give 1 when divided by 400, which is odd and marks
  // CMYK. EPS carries further digits above the hundreds, so these are cut off first: 12400 leaves
  // 400.
  const bool cmykType = format_in(outputFormat, {32, 53, 54}) ||
                        ((outputFormat == FormatTiff || outputFormat == FormatPhotoshop) &&
                         odd(outputType / 400)) ||
                        (outputFormat == FormatEps && odd((outputType % 1000) / 400));
  if (!cmykType) return;
  cmykRows = 1;
  // An explicit depth with palettedOutput at 0 makes settle_depth choose true colour for a
  // paletted input too, unless something there forces a palette. This therefore has to run before
  // settle_depth.
  depthGiven = 1;
  outputColours = -32;
  palettedOutput = 0;
  outputTrueColour = 1;
  trueColourBits = 24;
}

void refuse_impossible_requests() {
  if (inputWidth >= kMaxInputWidth) {
    if (!silent) std::fprintf(stderr, "Error:  image width must be less than %d\n", kMaxInputWidth);
    fatal_exit();
  }
  if (spiffThreshold != 0 && blackAndWhite && inputTrueColour) refuse(MsgSpiffWithBilevel);
  // The two palette options are dropped for this format before the false colour tests below, so
  // they cannot end the run here.
  if (outputFormat == 22) {
    if (falseColour) {
      notice(MsgOptionIgnoredGem, "-F");
      falseColour = 0;
    }
    if (matchPalette) {
      notice(MsgOptionIgnoredGem, "-f");
      matchPalette = 0;
    }
  }
  if (falseColour) {
    if (inputTrueColour) refuse(MsgFalseColourNeedsPalette);
    // At this point outputColours still holds the size of the false colour palette. It needs at
    // least one entry for each input colour; equal counts pass.
    if (inputColours > outputColours) {
      char text[80];
      std::snprintf(text, sizeof text, "false colour palette: %d, image depth: %d", outputColours,
                    inputColours);
      print_message(MsgFalseColourTooSmall, text);
      fatal_exit();
    }
  }
}

bool paletted_output_forced() {
  return format_in(outputFormat, {1, 3, 18, 24, 27, 30, 38, 45, 47, 48, 51}) ||
         (outputFormat == FormatPcx && outputType == 2) || matchPalette || falseColour ||
         uniformPalette;
}

void settle_depth() {
  // Black and white on a true colour input implies paletted output. Setting both flags here keeps
  // the next block from printing a second notice about the same decision.
  if (blackAndWhite && inputTrueColour && !depthGiven) {
    notice(MsgDepthImplied);
    palettedOutput = depthGiven = 1;
  }
  // A paletted input with no depth request needs no action, since its output follows the input and
  // is paletted anyway. The notice tells whether an option or the format forced the palette, and
  // whether a true colour request was overruled.
  if (paletted_output_forced() && (inputTrueColour || depthGiven)) {
    const bool byOption = matchPalette || falseColour || uniformPalette;
    if (!depthGiven)
      notice(byOption ? MsgDepthImplied : MsgPaletteAssumed);
    else if (!palettedOutput)
      notice(byOption ? MsgTrueColourWithPalette : MsgTrueColourIgnored);
    palettedOutput = depthGiven = 1;
  }
  // Without a depth request the output is the same kind as the input.
  outputTrueColour = depthGiven ? !palettedOutput : inputTrueColour;
}

void settle_colour_count() {
  // These options bring their own palette, so outputColours keeps that palette's count and a
  // requested count is not applied.
  if (matchPalette || falseColour) {
    if (options.colourOptionCount > 0) notice(MsgColoursIgnoredWithPalette);
  } else if (requestedColours == 0) {
    // A true colour input reduced to a palette gets 256 colours, while a paletted input keeps its
    // own count. For true colour output the count is a negative number of bits, -24 when the input
    // had a palette.
    if (!outputTrueColour)
      outputColours = inputTrueColour ? 256 : inputColours;
    else
      outputColours = inputTrueColour ? inputColours : -24;
  } else {
    // Asking for a number of colours implies a palette, so it switches true colour off even if
    // settle_depth chose it.
    outputColours = requestedColours;
    outputTrueColour = 0;
  }
  if (requestedColours > 256) refuse(MsgTooManyColours);
}

void classify_input_palette() {
  greyInputPalette = bilevelInputPalette = 0;
  // The grey flags are raised just when the input palette is going to be used as it is; a replaced
  // palette says nothing about the output.
  const bool kept = inputColours > 0 && !uniformPalette && !matchPalette && !falseColour &&
                    outputFormat != 22 && outputFormat != FormatMultiPalette;
  if (!kept || !palette_is_grey(inputColours, inputPalette)) return;
  greyInputPalette = 1;
  if (inputColours == 2) {
    // Elements 0 and 3 are the first components of the two entries. Comparing these is enough,
    // because the grey test has shown that the three components of an entry are equal. Either
    // order of black and white counts.
    const int first = inputPalette[0], second = inputPalette[3];
    bilevelInputPalette = (first == 0 && second == 255) || (first == 255 && second == 0);
  }
}

bool one_bit_ink_format() {
  switch (outputFormat) {
    case 26: return outputType < 13 || outputType > 16;
    case 25:
    case 50:
    case 72: return true;
    case 69: return outputType == 0 || outputType == 1 || outputType == 100 || outputType == 101;
    default: return false;
  }
}

void settle_ink_output() {
  // Grey input and black-and-white output stay out of ink mode. bilevel_only_format reads
  // cmykOutput, so this decision must come before force_bilevel_only_output.
  if (!greyInputPalette && !blackAndWhite && one_bit_ink_format()) {
    cmykOutput = 1;
    outputTrueColour = 0;
    if (uniformPalette) {
      uniformPalette = 0;
      notice(MsgUniformIgnoredInk);
    }
  }
  // Ink indexes go through unchanged just when the input already uses the ink palette and neither
  // a convolution nor a filter kind above 1 is in play.
  cmykPassThrough = inkPaletteInput && cmykOutput && convolveKind == 0 &&
                    horizontalFilterKind <= 1 && verticalFilterKind <= 1;
  if (cmykOutput && !inkPaletteInput) notice(MsgInkOutput);
}

bool bilevel_only_format() {
  const int type = outputType;
  switch (outputFormat) {
    case 65: return type == 3 || type == 4 || type == 13 || type == 14;
    case 31: return type == 3 || type == 4 || type == 5 || type == 104;
    case 41:
    case 15:
    case 46:
    case 63:
    case 35:
    case 49:
    case 70:
    case 73:
    case 52:
    case 60: return true;
    // The last two digits hold the encoding, and the hundreds are ignored: 403 and 3 both match.
    case FormatTiff: return format_in(type % 100, {3, 4, 5, 6, 8});
    case FormatPcx: return type == 1;
    case 77: return type == 9 || type == 24;
    case 50:
    case 25:
    case 72: return !cmykOutput;
    case 26: return !cmykOutput && (type < 13 || type > 16);
    // The ink types take one-bit CMYK rows; without them (-b, grey input)
    // they print black and white, never index bits as inks.
    case 69: return type == 2 || type == 102 || (!cmykOutput && one_bit_ink_format());
    // The CCITT encoding digit, also under the binary-data digit (12000).
    case FormatEps: return (type % 10000) / 1000 == 2;
    case 79: {
      // This format is forced to two colours just when the output is not already a two-colour one,
      // either by request or through a black-and-white input palette.
      const bool twoColours = (blackAndWhite && outputColours > 0 && outputColours <= 2) ||
                              (bilevelInputPalette && !outputTrueColour);
      return !twoColours;
    }
    default: return false;
  }
}

void force_bilevel_only_output() {
  if (!bilevel_only_format()) return;
  // A CMYK type is not turned into black and white. It becomes 401, which still counts as CMYK but
  // whose last two digits no longer match a bilevel encoding.
  if (outputFormat == FormatTiff && odd(outputType / 400)) {
    outputType = 401;
    notice(MsgCmykFax);
    return;
  }
  notice(MsgBilevelAssumed);
  palettedOutput = 1;
  outputTrueColour = 0;
  depthGiven = 1;
  outputColours = 2;
  blackAndWhite = 1;
}

void force_grey_only_output() {
  const bool greyOnly = format_in(outputFormat, {37, 40, 43, 80}) ||
                        (outputFormat == 69 && (outputType == 11 || outputType == 111));
  if (!greyOnly) return;
  // Output that is already paletted and grey needs no change and no notice.
  if ((blackAndWhite || greyInputPalette) && !outputTrueColour) return;
  notice(MsgGreyAssumed);
  palettedOutput = 1;
  outputTrueColour = 0;
  // A positive count that came with an explicit depth survives; otherwise the full 256 grey levels
  // are used.
  if (!depthGiven || outputColours <= 0) outputColours = 256;
  depthGiven = 1;
  blackAndWhite = 1;
  trueColourBits = 0;
}

// One-bit and bilevel output cannot show a gamma; fold it into the input.
void move_gamma_to_input() {
  // Gammas are held in hundredths, so 100 is 1.00 and means there is nothing to move. The tests
  // below read flags set by the forcing functions, so this runs after them.
  if (outputGammaOption == 0 || outputGamma == 100 || outputGamma <= 0) return;
  const bool bilevel = palettedOutput && !outputTrueColour && depthGiven && outputColours == 2 &&
                       blackAndWhite;
  const bool ink = !outputTrueColour && cmykOutput && !cmykPassThrough;
  if (!bilevel && !ink) return;
  if (inputGamma == 0) inputGamma = 100;
  // An unset input gamma counts as 100. With an output gamma of 220 the result is 10000 / 220 =
  // 45, announced as 0.45.
  inputGamma = inputGamma * 100 / outputGamma;
  outputGamma = 100;
  char text[16];
  std::snprintf(text, sizeof text, "%01d.%02d", inputGamma / 100, inputGamma % 100);
  notice(MsgBilevelGamma, text);
}

void settle_palette_method() {
  if ((cmykRows || cmykOutput) && !cmykPassThrough && ucrFileName[0] && !quiet)
    std::fprintf(stderr, "Using undercolour removal file %s\n", ucrFileName);

  // Remapping is needed when the output colours differ from the input's: true colour going to a
  // palette, fewer colours, a fixed palette, or filtering with paletted output. Black and white
  // takes no part, except for the multi-palette format set below.
  remapToPalette =
      !blackAndWhite &&
      ((inputTrueColour && !outputTrueColour) || (outputColours > 0 && outputColours < inputColours) ||
       uniformPalette || matchPalette || outputFormat == 22 ||
       (!outputTrueColour && image_filtered()));
  if (outputFormat == FormatMultiPalette) remapToPalette = 1;

  // In these three cases outputPalette already has its contents, for format 22 from
  // force_bilevel_output, and copying would destroy them.
  if (!matchPalette && !falseColour && outputFormat != 22)
    std::memcpy(outputPalette, inputPalette, sizeof outputPalette);
  // The ink palette must be installed after the copy above, or the input palette would overwrite
  // it. The rest of the table is cleared.
  if (cmykOutput && !outputTrueColour) {
    outputColours = 16;
    std::memset(outputPalette, 0, sizeof outputPalette);
    std::memcpy(outputPalette, inkPalette, sizeof inkPalette);
  }
  if (outputFormat == FormatJpeg && !outputTrueColour && outputColours < 64)
    notice(MsgJpegFewColours);
  selectedColours = outputColours;
}

// The input band: a multiple of 8 rows and of the reader's band, or the
// reader's band alone when memory is to be spared or rows come out of order.
void settle_band_sizes() {
  // common_multiple_of_eight divides by this count, so it must be at least 1.
  if (readerRows < 1) readerRows = 1;
  bandRows = common_multiple_of_eight(readerRows);
  if (conserveMemory || inputInterlaced) bandRows = readerRows;
  outputBandRows = bandRows;
}

int32_t scaled_size(int64_t size, int64_t numerator, int64_t denominator) {
  if (denominator <= 0) return 0;
  // Adding half the denominator rounds to the nearest whole: 100 * 3 / 8 becomes 304 / 8 = 38. The
  // product is formed in 64 bits, and results too large for 32 bits are capped.
  const int64_t result = (size * numerator + denominator / 2) / denominator;
  return result > INT32_MAX ? INT32_MAX : static_cast<int32_t>(result);
}

void keep_aspect_ratio() {
  if (!keepAspectRatio) return;
  const int64_t w = inputWidth, h = inputHeight;
  if (horizontalFilterKind != 0 && verticalFilterKind != 0) {
    // Cross-multiplying compares the two ratios without division, and the output shrinks to fit
    // inside the requested box. A 400 x 300 input with a 200 x 200 box gives 60000 < 80000, so the
    // height becomes 150.
    if (int64_t{outputWidth} * h < int64_t{outputHeight} * w)
      outputHeight = scaled_size(outputWidth, h, w);
    else
      outputWidth = scaled_size(outputHeight, w, h);
  } else if (horizontalFilterKind != 0) {
    // The derived direction needs a filter kind too, or settle_output_kind would reset its size to
    // that of the input.
    verticalFilterKind = horizontalFilterKind;
    outputHeight = scaled_size(outputWidth, h, w);
  } else if (verticalFilterKind != 0) {
    horizontalFilterKind = verticalFilterKind;
    outputWidth = scaled_size(outputHeight, w, h);
  } else if (!shrinkOnly) {
    notice(MsgAspectIgnored);
  }
}

void apply_print_size() {
  if (printWidth > 0.1)
    xDpi = outputWidth / (printWidthUnit == 1 ? printWidth / 2.54 : printWidth);
  if (printHeight > 0.1)
    yDpi = std::trunc(outputHeight / (printHeightUnit == 1 ? printHeight / 2.54 : printHeight));
  // The larger resolution, which gives the smaller print, is used in both directions to keep
  // pixels square.
  if (keepAspectRatio && printWidth > 0.1) xDpi = yDpi = (xDpi > yDpi ? xDpi : yDpi);
}

void apply_offsets() {
  const int xdpi = whole_plus_half(xDpi), ydpi = whole_plus_half(yDpi);
  offsetXPixels = size_to_pixels(offsetX, offsetXUnit, xdpi, 0);
  offsetYPixels = size_to_pixels(offsetY, offsetYUnit, ydpi, 0);
  const int centreW = size_to_pixels(centreWidth, centreWidthUnit, xdpi, 0);
  const int centreH = size_to_pixels(centreHeight, centreHeightUnit, ydpi, 0);
  // Centring adds to an explicit offset. A 2400-pixel area with a 2000-pixel image adds 200; an
  // image wider than the area moves the offset down.
  if (centreW != 0) offsetXPixels += (centreW - outputWidth) / 2;
  if (centreH != 0) offsetYPixels += (centreH - outputHeight) / 2;
}

void settle_flip() {
  flipOutput = format_in(outputFormat, {6, 12, 23, 24, 29, 55, 58, 62});
  // The option inverts the format's own default instead of setting a fixed direction.
  if (flipOption) flipOutput = !flipOutput;
}

}  // namespace

int32_t whole_plus_half(double value) {
  value += 0.5;
  // Casting an out-of-range double to int32_t is undefined, so values are capped first. The
  // negated comparison also catches NaN, which becomes 0. In range, 2.5 becomes 3.
  if (!(value > -2147483647.0)) return value != value ? 0 : -2147483647;
  if (value > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(value);
}

int32_t common_multiple_of_eight(int32_t rows) {
  // Finds the smallest multiple of 8 that rows divides: 6 gives 24 and 16 gives 16. rows must be
  // positive.
  int32_t band = 8;
  while (band % rows != 0) band += 8;
  return band;
}

int size_to_pixels(double value, int unit, int dpi, int baseSize) {
  // Zero returns before the unit checks, so an unset offset needs no resolution.
  if (value == 0) return 0;
  switch (unit) {
    case 0:
    case 1:
      if (dpi <= 0) return set_error_msg(MsgDpiNeeded);
      // Unit 0 is inches and unit 1 centimetres: 2.54 cm at 300 dpi is 300 pixels. Unit 2 is
      // pixels already, and unit 3 multiplies baseSize, so callers passing 0 there rule that unit
      // out.
      return whole_plus_half(unit == 0 ? value * dpi : value * dpi / 2.54);
    case 2: return whole_plus_half(value);
    case 3:
      if (baseSize == 0) return set_error_msg(MsgIllegalUnits);
      return whole_plus_half(baseSize * value);
    default: return set_error_msg(MsgIllegalUnits);
  }
}

void force_bilevel_output() {
  if (outputTrueColour && depthGiven) notice(MsgTrueColourIgnored);
  palettedOutput = 1;
  outputTrueColour = 0;
  depthGiven = 1;
  if (uniformPalette) {
    uniformPalette = 0;
    notice(MsgOptionIgnoredGem, "u");
  }
  if (outputColours != 8 && outputColours != 16 && outputColours != 2) {
    notice(MsgOptionAssumed, "c2");
    outputColours = 2;
  }
  // Two colours imply black and white. With 8 or 16 colours the flag stays as it was and selects
  // grey steps or primaries below.
  if (outputColours == 2 && !blackAndWhite) {
    blackAndWhite = 1;
    notice(MsgOptionAssumed, "b");
  }
  make_standard_palette(blackAndWhite ? 2 : 3, outputColours, outputPalette);
}

void settle_sizes_and_resolution() {
  inputTrueColour = inputColours <= 0;
  // A single value is an aspect ratio, so it cannot serve for converting sizes; then the
  // resolution already in xDpi and yDpi is used.
  const bool bothDpi = given(resolutionOption[0]) && given(resolutionOption[1]);
  const double hres = bothDpi ? resolutionOption[0] : xDpi;
  const double vres = bothDpi ? resolutionOption[1] : yDpi;
  apply_anti_aliasing();
  apply_size_options(hres, vres);
  apply_new_resolution(hres, vres);
  apply_shrink_only();
  exit_if_pending();
  // This comes last because it overwrites xDpi and yDpi, which the size steps need in their
  // earlier state.
  apply_output_resolution();
}

void settle_output_kind() {
  settle_cmyk_output_type();
  if (format_in(inputFormat, {32, 53, 54}) && inputTrueColour) cmykInput = 1;
  refuse_impossible_requests();
  settle_depth();
  settle_colour_count();
  // Runs after the colour count is settled, because it checks that count, and before the steps
  // that read blackAndWhite.
  if (outputFormat == 22) force_bilevel_output();
  classify_input_palette();
  settle_ink_output();
  force_bilevel_only_output();
  force_grey_only_output();
  // An output format that forces black and white meets Spiff on true
  // colour as -b does: the map works on RGB rows that such output never has.
  if (spiffKind != 0 && blackAndWhite && inputTrueColour) refuse(MsgSpiffWithBilevel);
  move_gamma_to_input();
  settle_palette_method();
  settle_band_sizes();
  keep_aspect_ratio();
  // A grey palette needs no colour matching; the image is handled as black and white instead.
  if (greyInputPalette && remapToPalette) {
    remapToPalette = 0;
    blackAndWhite = 1;
  }
  // Unscaled directions take the input size here, after keep_aspect_ratio may have switched one on
  // and before the scalers, print size and offsets use it.
  if (horizontalFilterKind == 0) outputWidth = inputWidth;
  if (verticalFilterKind == 0) outputHeight = inputHeight;
  create_pass1_scalers();
  apply_print_size();
  apply_offsets();
  create_convolvers();
  settle_flip();
  exit_if_pending();
}
