// What each option letter reads and sets.  The syntax around the letters
// (levels, packing, value readers) is in command_line.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "pending.h"
#include "run_loop.h"
#include "convolver.h"
#include "scaler.h"
#include "settings.h"

namespace {

// Stands in for "to the end" when a page range has no last page or gives it as 0.
constexpr int32_t kLastPage = 32767;
constexpr const char* kViewingMessage =
    "korv386 does not support image viewing;  use korvane instead.\n";

// The handlers write straight into these shared settings and into other globals such as xSize and
// ditherType, so where two options touch the same setting, their order on the command line decides
// the result.
OptionRecord& o = options;

// Relies on option_unsigned_value leaving its target unchanged when no number follows; the
// fallback then survives as the result.
int32_t read_unsigned_or(ParseCursor& c, int32_t fallback) {
  int32_t value = fallback;
  option_unsigned_value(c, &value);
  return value;
}

// A letter from 'a' to `last` at the cursor, as its number (a = 1), or 0.
int32_t read_kind_letter(ParseCursor& c, char last) {
  // The cursor moves only on a match, so a character outside the range stays for the next reader.
  char ch = c.peek();
  if (ch < 'a' || ch > last) return 0;
  ++c.chr;
  return ch - 'a' + 1;
}

// A kind letter that must name something this build implements: the option
// accepts more letters than there are filters, and an unknown one is refused
// here rather than failing obscurely when the conversion starts.
int32_t read_supported_kind_letter(ParseCursor& c, char last, int (*supported)(char),
                                   const char* option) {
  // The letter is kept before read_kind_letter steps past it, since both the support check and the
  // message need it. An unsupported letter still returns its number; the refusal is made through
  // set_error alone.
  char ch = c.peek();
  int32_t kind = read_kind_letter(c, last);
  if (kind != 0 && !supported(ch)) {
    set_error_fmt_str("Filter type '%s' is not supported.\n", (std::string(option) + ch).c_str());
  }
  return kind;
}

// A real with an optional unit letter; unit 0 when none follows.
bool read_real_with_unit(ParseCursor& c, const char* units, double* value, int32_t* unit) {
  // Without a number the unit is left as the caller had it; it is reset to 0 only once a value has
  // been read.
  if (!option_real_value(c, value, units)) return false;
  *unit = 0;
  option_letter_index(c, units, unit);
  return true;
}

// x [unit], [y [unit]]
void read_size_pair(ParseCursor& c, const char* units, double* x, int32_t* xUnit, double* y,
                    int32_t* yUnit) {
  // The second number is looked for only after a first one. If it is missing, y and its unit keep
  // their earlier values.
  if (read_real_with_unit(c, units, x, xUnit)) read_real_with_unit(c, units, y, yUnit);
}

void read_size_pair(ParseCursor& c, const char* units, SizePair& pair) {
  read_size_pair(c, units, &pair.x, &pair.xUnit, &pair.y, &pair.yUnit);
}

// Clearing palettedOutput lets a true-colour option override an earlier -8 or -E. Those set
// palettedOutput again, so the last one given wins.
void set_true_colour_bits(int32_t bits) {
  o.trueColourBits = bits;
  o.palettedOutput = 0;
  o.depthGiven = 1;
}

void option_one(ParseCursor& c) {
  char ch = c.peek();
  if (ch != '5' && ch != '6') {
    set_error("Option -1 must be followed by a 5 or a 6\n");
    return;
  }
  ++c.chr;
  set_true_colour_bits(ch == '5' ? 15 : 16);
}

void option_depth(ParseCursor& c, char follower, int32_t bits) {
  // The second digit is optional: -2 and -24 both give 24 bits, and -3 and -32 both give 32.
  if (c.peek() == follower) ++c.chr;
  set_true_colour_bits(bits);
}

void option_forced_format(ParseCursor& c) {
  // The setting becomes -1 before anything is read, and stays so when the number is missing or
  // forced_input_format_allowed turns it down. An earlier choice therefore never outlives a new -=
  // option.
  o.forcedInputFormat = -1;
  int32_t format = 0;
  if (!option_unsigned_value(c, &format)) return;
  if (forced_input_format_allowed(format)) o.forcedInputFormat = format;
}

void option_resolution(ParseCursor& c) {
  double value = 0;
  int32_t unit = 0;
  if (!read_real_with_unit(c, "ic", &value, &unit)) return;
  if (unit == 1) value *= 2.54;
  // A negative first entry means that none has been given yet. "-D 300 150" fills both entries,
  // while "-D 300" fills only the first and returns, leaving the second for a later -D. Once the
  // first is set, each further -D replaces only the second.
  if (resolutionOption[0] < 0) {
    resolutionOption[0] = value;
    if (!read_real_with_unit(c, "ic", &value, &unit)) return;
    if (unit == 1) value *= 2.54;
  }
  resolutionOption[1] = value;
}

void option_gamma(ParseCursor& c) {
  char ch = c.peek();
  char which = 'o';
  if (ch == 'i' || ch == 'I' || ch == 'o' || ch == 'O' || ch == 'p' || ch == 'P') {
    // Setting bit 0x20 folds the letter to lower case, so the comparisons below need only one
    // form. Without a letter the value goes to the output gamma.
    which = static_cast<char>(ch | 0x20);
    ++c.chr;
  }
  o.gammaGiven = 1;
  double value = 0;
  if (!option_real_value(c, &value)) return;
  // Anything beyond 0 to 4.0 is refused when the input is prepared.
  int32_t times100 = value >= 0 && value <= 100 ? static_cast<int32_t>(value * 100 + 0.5) : -1;
  // Gamma is kept in hundredths, rounded to nearest: 2.2 becomes 220. Values below 0 or above 100
  // become -1 instead, which also keeps the conversion to an integer in range.
  if (which == 'i') o.inputGammaOption = times100;
  if (which == 'o') o.outputGammaOption = times100;
  if (which == 'p') o.paletteGammaOption = times100;
}

// n [a [b]]: the output type and the two extra numbers of -g and -P.
void read_output_type_and_extras(ParseCursor& c) {
  o.outputType = read_unsigned_or(c, 0);
  o.outputTypeExtra[0] = read_unsigned_or(c, 0);
  o.outputTypeExtra[1] = read_unsigned_or(c, 0);
}

// A missing letter means the same as 'a', kind 1. A missing threshold and an explicit 0 both
// become 10.
void option_spiff(ParseCursor& c) {
  o.spiffKind = 1;
  char ch = c.peek();
  if (ch >= 'a' && ch <= 'z') {
    o.spiffKind = ch - 'a' + 1;
    ++c.chr;
  }
  int32_t threshold = 0;
  option_unsigned_value(c, &threshold);
  o.spiffThreshold = threshold != 0 ? threshold : 10;
}

void option_pages(ParseCursor& c) {
  o.multiPageInput = 1;
  // The defaults cover all pages: a bare -U gives 1 to 32767. One number selects a single page, so
  // 5 gives 5 to 5, while "5 0" runs from 5 to 32767 because a last page of 0 means no limit.
  int32_t first = 1, last = 0;
  if (option_unsigned_value(c, &first)) {
    last = first;
    option_unsigned_value(c, &last);
  }
  o.firstPage = first;
  o.lastPage = last == 0 ? kLastPage : last;
  // As with -Zp: a range that ends before it starts is its first page, not
  // an empty run reported as converted.
  if (o.lastPage < first) o.lastPage = first;
}

// -X and -Y: [letter a to w], [x], a real, [unit "icpx"].
void option_size(ParseCursor& c, char letter, int32_t* kind, double* size, int32_t* unit) {
  *unit = 2;
  // The 'x' may stand before or after the filter letter. The filter letters stop at 'w', so the
  // two cannot be confused.
  bool times = false;
  if (c.peek() == 'x') {
    times = true;
    ++c.chr;
  }
  // Builds "-X" or "-Y" for the error message, to which the refused filter letter is appended.
  const char option[] = {'-', letter, '\0'};
  int32_t filter = read_supported_kind_letter(c, 'w', scaler_letter_supported, option);
  *kind = filter != 0 ? filter : 1;
  if (c.peek() == 'x') {
    times = true;
    ++c.chr;
  }
  if (!option_real_value(c, size, nullptr)) {
    set_error_fmt("Option -%c must be followed by a number.\n", letter);
    return;
  }
  // An end of word after the number is accepted and keeps unit 2; any other character that is not
  // a unit letter is an error.
  int32_t given = 2;
  if (option_letter_index(c, "icpx", &given)) *unit = given;
  else if (c.peek() != '\0') set_error_fmt("Illegal units following -%c.\n", letter);
  // Applied last, so that an 'x' marker overrides whatever unit letter followed the number.
  if (times) *unit = 3;
}

// --X and --Y: a real and [unit "ic"].
void option_print_size(ParseCursor& c, char letter, double* size, int32_t* unit) {
  *size = 0;
  *unit = 0;
  if (!option_real_value(c, size, nullptr)) {
    set_error_fmt("Option --%c must be followed by a number.\n", letter);
    return;
  }
  if (!option_letter_index(c, "ic", unit) && c.peek() != '\0')
    set_error_fmt("Illegal units following --%c.\n", letter);
}

// Stops at the first missing number, so the entries after it keep their earlier values. The bound
// is the four entries of bandSelection.
void read_band_numbers(ParseCursor& c, int from) {
  for (int i = from; i < 4; ++i) {
    int32_t value = 0;
    if (!option_unsigned_value(c, &value)) return;
    bandSelection[i] = value;
  }
}

void option_page_range(ParseCursor& c) {
  PageLayoutSettings& p = pageLayoutSettings;
  int32_t first = 1, last = kLastPage;
  // A single number selects one page. A first page of 0 is raised to 1, "3 0" gives 3 to 32767,
  // and "5 2" gives 5 to 5.
  if (option_unsigned_value(c, &first)) {
    if (first < 1) first = 1;
    last = first;
    if (option_unsigned_value(c, &last) && last == 0) last = kLastPage;
    if (last < first) last = first;
  }
  p.firstPage = first;
  p.lastPage = last;
  // A range of several pages also turns on multi-page input, but does not disturb a range already
  // set by -U. A -U that comes later overwrites this one.
  if (first < last && !o.multiPageInput) {
    o.multiPageInput = 1;
    o.firstPage = first;
    o.lastPage = last;
  }
}

void option_band_selection(ParseCursor& c) {
  PageLayoutSettings& p = pageLayoutSettings;
  int32_t first = 0;
  // A number directly after the letter means a plain band selection, filling the entries from 0.
  // Otherwise a form letter is expected, and entry 0 is left alone.
  if (option_unsigned_value(c, &first)) {
    bandSelection[0] = first;
    read_band_numbers(c, 1);
    return;
  }
  char form = c.peek();
  // Only real capitals are folded: setting the same bit in '_' would turn it into another
  // character and its case would no longer match.
  if (form >= 'A' && form <= 'Z') form = static_cast<char>(form | 0x20);
  // The end of the word is not stepped over; it falls through to the default case and is reported
  // as an illegal option.
  if (form != '\0') ++c.chr;
  switch (form) {
    case '+': p.layoutOn = 1; break;
    case '_': read_size_pair(c, "icp", p.pageOffset); break;
    case 'a': antiAliasLevel = read_unsigned_or(c, 2); break;
    // Reads up to four box values, each with its own unit. The inner break leaves only the loop,
    // so a shorter list is accepted and the remaining values stay as they were.
    case 'b':
      for (int i = 0; i < 4; ++i)
        if (!read_real_with_unit(c, "icp", &p.box[i], &p.boxUnit[i])) break;
      break;
    case 'c': p.valueC = read_unsigned_or(c, 1); break;
    case 'e': p.valueE = read_unsigned_or(c, 1); break;
    case 'f': p.valueF = read_unsigned_or(c, 1); break;
    case 'd': read_size_pair(c, "ic", p.resolution); break;
    case 'i': read_size_pair(c, "icp", p.imageSize); break;
    case 'm': p.valueM = read_unsigned_or(c, -1); break;
    case 'o': read_size_pair(c, "icpx", p.outputSize); break;
    case 'p': option_page_range(c); break;
    case 'r': option_real_value(c, &p.valueR); break;
    default:
      set_error_fmt_str("Illegal option: '%s'\n", c.current());
      return;
  }
  // Numbers left over after the form's own values go to band entries 1 to 3.
  read_band_numbers(c, 1);
}

void option_colours(ParseCursor& c) {
  int32_t count = 0;
  bool first = o.colourOptionCount++ == 0;
  // The first -c gives the number of colours, which may not be 0. In a later -c the number is a
  // palette offset, where 0 is allowed.
  if (!option_unsigned_value(c, &count) || (first && count == 0)) {
    set_error("Option -c must be followed by a number\n");
    return;
  }
  int32_t offset = count;
  if (first) {
    o.requestedColours = count;
    // The offset may only stand in the next word.
    if (c.peek() != '\0' || !option_unsigned_value(c, &offset)) return;
  }
  // The offset is taken out of the colour count, so it must be smaller for at least one colour to
  // remain. With 256 colours and offset 16, paletteOffset becomes 16 and requestedColours 240; a
  // further offset is checked against those 240.
  if (offset >= o.requestedColours) {
    set_error("Option -c: the palette offset must be less than the number of colours\n");
    return;
  }
  o.paletteOffset = offset;
  o.requestedColours -= offset;
}

void option_dither(ParseCursor& c) {
  bool serpentine = c.peek() == 's';
  if (serpentine) ++c.chr;
  ditherSerpentine = serpentine ? 1 : 0;
  // Without a number, "-ds" selects type 1 and a plain "-d" type 0.
  int32_t type = serpentine ? 1 : 0;
  bool hadNumber = option_unsigned_value(c, &type);
  // Only the first -d sets the type and may go on to noise and threshold: "-d3 20 5" gives type 3,
  // noise 20 and threshold 5. In a later -d the number is the noise, and without one the noise is
  // kept.
  if (o.ditherOptionCount++ > 0) {
    if (hadNumber) ditherNoise = type;
    return;
  }
  ditherType = type;
  if (c.peek() != '\0') return;
  ditherNoise = read_unsigned_or(c, 0);
  ditherThreshold = read_unsigned_or(c, 0);
}

void option_palette_tuning(ParseCursor& c) {
  char ch = c.peek();
  // A letter names one criterion directly, whether or not it was set before. Digits, or the end of
  // the word, lead to the positional form below.
  if (ch != '\0' && !(ch >= '0' && ch <= '9')) {
    ++c.chr;
    int32_t* target = nullptr;
    switch (ch) {
      case 'h': target = &boxSplitCriterion; break;
      case 'o': target = &paletteSortCriterion; break;
      case 'p': target = &paletteSelectionCriterion; break;
      case 's': target = &paletteSwapCriterion; break;
      default:
        set_error_fmt("Illegal -z option: '%c'\n", ch);
        return;
    }
    option_unsigned_value(c, target);
    return;
  }
  int32_t value = 0;
  if (!option_unsigned_value(c, &value)) return;
  // The table's order is the order in which plain numbers are handed out. The follower counts keep
  // start + i within its four entries.
  int32_t* const order[] = {&paletteSortCriterion, &paletteSelectionCriterion,
                            &paletteSwapCriterion, &boxSplitCriterion};
  // The first unset criterion takes the number; numbers in the following
  // words go to the criteria after it (three after sort, one after selection).
  const int followers[] = {3, 1, 0};
  // The value -1 marks a criterion as unset. With all unset, "-z 2 3 1 4" gives sort 2, selection
  // 3, swap 1 and box split 4. If the first three are already set, the number is read and has no
  // effect.
  for (int start = 0; start < 3; ++start) {
    if (*order[start] != -1) continue;
    *order[start] = value;
    for (int i = 1; i <= followers[start]; ++i)
      if (!option_unsigned_value(c, order[start + i])) break;
    return;
  }
}

void option_convolution(ParseCursor& c) {
  int32_t kind = read_supported_kind_letter(c, 'z', convolver_letter_supported, "-y");
  o.convolveKind = kind != 0 ? kind : 1;
  // Filter 'f', number 6, takes a file name, which has to be read before the number that any kind
  // may carry.
  if (kind == 'f' - 'a' + 1) option_string_value(c, convolutionFileName);
  o.convolveValue = read_unsigned_or(c, 0);
}

void option_jpeg(ParseCursor& c) {
  o.jpegOutput = 1;
  // Folding to lower case turns the end of the word into a space, which matches neither letter, so
  // the cursor does not run past the end.
  char ch = static_cast<char>(c.peek() | 0x20);
  o.outputType = 0;
  if (ch == 'a' || ch == 'h') {
    o.outputType = ch == 'a' ? 2 : 1;
    ++c.chr;
  }
  o.jpegQuality = 32;
  o.jpegEncoderValue = 1;
  // The encoder value is looked for only after a quality; otherwise the defaults 32 and 1 stand.
  if (option_unsigned_value(c, &o.jpegQuality)) option_unsigned_value(c, &o.jpegEncoderValue);
}

void option_zov_jpeg(ParseCursor& c) {
  o.zovJpegOutput = 1;
  o.outputType = 0;
  if (c.peek() == 'a') {
    o.outputType = 2;
    ++c.chr;
  }
  o.jpegQuality = 0;
  option_unsigned_value(c, &o.jpegQuality);
}

void option_new_resolution(ParseCursor& c) {
  int32_t kind = read_supported_kind_letter(c, 'w', scaler_letter_supported, "--y");
  newResolutionFilterKind = kind != 0 ? kind : 1;
  double value = 0;
  if (!option_real_value(c, &value)) return;
  // On first use one number serves both directions: 400 gives 400 and 400, and "400 300" gives 400
  // and 300. Later uses change only the second entry, or take their second number for it.
  if (newResolution[0] < 0) newResolution[0] = value;
  newResolution[1] = value;
  if (option_real_value(c, &value)) newResolution[1] = value;
}

void option_transparency(ParseCursor& c) {
  int32_t values[3] = {0, 0, 0};
  int count = 0;
  while (count < 3 && option_signed_value(c, &values[count])) ++count;
  if (count == 0) {
    o.transparencyMode = 1;
    return;
  }
  // One number fills all three components. Two numbers replace only the middle one, so "10 20"
  // gives 10, 20, 10. Both cases use mode 2; only three numbers give mode 3.
  if (count < 3) {
    o.transparencyMode = 2;
    o.transparentColour[0] = o.transparentColour[1] = o.transparentColour[2] = values[0];
    if (count == 2) o.transparentColour[1] = values[1];
    return;
  }
  o.transparencyMode = 3;
  for (int i = 0; i < 3; ++i) o.transparentColour[i] = values[i];
}

// The number is consumed although nothing uses it, so that it is not left at the cursor for
// whatever is parsed next.
void option_ignored_number(ParseCursor& c) {
  double ignored = 0;
  option_real_value(c, &ignored);
}

void option_multi_palette(ParseCursor& c) {
  o.multiPaletteOutput = 1;
  o.outputType = read_unsigned_or(c, 0);
  option_string_value(c, paletteFileName);
}

// The result says whether the letter is known at this level, not whether its values were valid: a
// handler that reports an error through set_error still leads to 1.
int level_one(ParseCursor& c, char letter) {
  switch (letter) {
    case '$': o.conserveMemory = 1; break;
    case '+': o.keepAspectRatio = 1; break;
    case '.': o.keepOutputName = 1; break;
    case '1': option_one(c); break;
    case '2': option_depth(c, '4', 24); break;
    case '3': option_depth(c, '2', 32); break;
    case '8': o.palettedOutput = o.depthGiven = 1; break;
    case '=': option_forced_format(c); break;
    case 'C':
      o.undercolourRemoval = 1;
      option_string_value(c, ucrFileName);
      break;
    case 'D': option_resolution(c); break;
    case 'E':
      o.egaOptimise = 1;
      boxSplitCriterion = 2;
      o.palettedOutput = o.depthGiven = 1;
      // A smaller count already chosen is kept: 8 stays 8, while 0 or 256 becomes 16.
      if (o.requestedColours == 0 || o.requestedColours > 16) o.requestedColours = 16;
      break;
    case 'F':
      o.falseColour = 1;
      option_string_value(c, paletteFileName);
      break;
    case 'G': option_gamma(c); break;
    case 'I': o.alphaOption = 1; break;
    case 'L': option_multi_palette(c); break;
    case 'N': o.negateOutput = 1; break;
    case 'P':
      o.pclOutput = 1;
      read_output_type_and_extras(c);
      break;
    case 'Q': ++o.quietCount; break;
    case 'S': option_spiff(c); break;
    case 'U': option_pages(c); break;
    case 'V': case 'v': set_error(kViewingMessage); break;
    case 'X': option_size(c, 'X', &horizontalFilterKind, &xSize, &xSizeUnit); break;
    case 'Y': option_size(c, 'Y', &verticalFilterKind, &ySize, &ySizeUnit); break;
    case 'Z': option_band_selection(c); break;
    case '^': o.flipOption = 1; break;
    case '_': read_size_pair(c, "icp", &offsetX, &offsetXUnit, &offsetY, &offsetYUnit); break;
    case 'b': o.blackAndWhite = 1; break;
    case 'c': option_colours(c); break;
    case 'd': option_dither(c); break;
    case 'f':
      o.matchPalette = 1;
      option_string_value(c, paletteFileName);
      break;
    case 'g':
      o.gifOutput = 1;
      read_output_type_and_extras(c);
      break;
    case 'j': option_jpeg(c); break;
    case 'o': o.overwriteOutput = 1; break;
    case 'q': o.jpegReadOption = 1; break;
    case 'u': o.uniformPalette = 1; break;
    case 'x':
      o.showStatistics = 1;
      o.statisticsLevel = read_unsigned_or(c, 0);
      break;
    case 'y': option_convolution(c); break;
    case 'z': option_palette_tuning(c); break;
    case '~': option_ignored_number(c); break;
    default: return 0;
  }
  return 1;
}

// The model number and its optional 'a' are parsed only to move the cursor past them; no setting
// is changed.
void option_display_model(ParseCursor& c) {
  int32_t model = 0;
  if (option_unsigned_value(c, &model) && (c.peek() == 'a' || c.peek() == 'A')) ++c.chr;
}

int level_two(ParseCursor& c, char letter) {
  switch (letter) {
    case '&': o.progressDisplay = read_unsigned_or(c, 1); break;
    case '+': o.shrinkOnly = 1; break;
    case '.': o.outputBesideInput = 1; break;
    // Accepted without effect; returning 1 keeps it from counting as an unknown letter.
    case '3': break;
    case '8': option_display_model(c); break;
    case '=':
      o.sameFormatOutput = 1;
      o.outputType = read_unsigned_or(c, 0);
      break;
    case 'V': case 'v': set_error(kViewingMessage); break;
    case 'W': ++o.warningCount; break;
    case 'X': option_print_size(c, 'X', &printWidth, &printWidthUnit); break;
    case 'Y': option_print_size(c, 'Y', &printHeight, &printHeightUnit); break;
    case '^': o.mirrorOutput = 1; break;
    case '_':
      read_size_pair(c, "icp", &centreWidth, &centreWidthUnit, &centreHeight, &centreHeightUnit);
      break;
    case 'j': option_zov_jpeg(c); break;
    case 'n': o.swapRedBlue = 1; break;
    case 'o': o.replaceInput = 1; break;
    case 'y': option_new_resolution(c); break;
    case '~': option_ignored_number(c); break;
    default: return 0;
  }
  return 1;
}

int level_three(ParseCursor& c, char letter) {
  switch (letter) {
    case '.': o.keepExtension = 1; break;
    case 'B':
      option_string_value(c, bifDescriptionName);
      o.forcedInputFormat = 31;
      break;
    case 'C': option_string_value(c, pclCaptionName); break;
    case 'I': o.writeInverseTableCache = 1; break;
    case 'U':
      // Multi-page output also switches on wildcardMode, before the output name is read.
      o.multiPageOutput = o.wildcardMode = 1;
      option_string_value(c, multiPageOutputName);
      break;
    case 'f': o.keepPaletteWhileScaling = 1; break;
    case 'i': o.readInverseTableCache = 1; break;
    case 't': option_transparency(c); break;
    default: return 0;
  }
  return 1;
}

// Printed with the option level as the precision, so that level 2 shows "--". The string must be
// as long as the highest level, 3.
const char* const kDashes = "---";

}  // namespace

// Any level other than 1 or 2 is treated as level 3.
int handle_option(ParseCursor& c, int level, char letter) {
  if (level == 1) return level_one(c, letter);
  if (level == 2) return level_two(c, letter);
  return level_three(c, letter);
}

int format_by_letter(int level, char letter) {
  // The search starts at 1 because 0 is the answer for no match. If two entries shared a letter
  // and level, the lower format number would win.
  for (int format = 1; format < kFormatCount; ++format)
    if (formatTable[format].optionDashes == level && formatTable[format].optionLetter == letter)
      return format;
  return 0;
}

void choose_format_by_letter(ParseCursor& c, int level, char letter, int format) {
  // A second format letter is reported as an error, yet still recorded below, so a third one would
  // be named together with the second.
  if (o.letterOutputFormat != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Specifying two output types is not allowed (%.*s%c and %.*s%c)\n",
                  static_cast<int>(o.letterOutputDashes), kDashes, o.letterOutputLetter, level,
                  kDashes, letter);
    set_error(text);
  }
  o.letterOutputFormat = format;
  o.letterOutputLetter = letter;
  o.letterOutputDashes = level;
  // A format that takes an output type gets the table's default when no number follows. For other
  // formats outputType is left untouched, and so is the cursor.
  if (formatTable[format].takesOutputType)
    o.outputType = read_unsigned_or(c, formatTable[format].defaultOutputType);
}
