// The run: start-up, the loop over input files, the loop over the pages of
// one input, the preparation of each input, the replacement of the input
// (--o), the Multi-Image Palette (-L) and the batch reports.
#include "run_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/palette.h"
#include "format.h"
#include "gamma.h"
#include "inverse_palette.h"
#include "macbinary.h"
#include "median_cut.h"
#include "pending.h"
#include "pipeline.h"
#include "settings.h"
#include "stream_io.h"
#include "temp_files.h"
#include "undercolour.h"

namespace {

// Drives a whole run, from the command line to the exit status. After start_up, run_file_loop
// takes the inputs one by one through run_page_loop, which calls prepare_input_file for each page
// and then, unless the input is skipped, convert_page. The steps talk to each other through global
// settings, so batch and multi-page runs save the options once and put them back before each page.
// Many failures are only recorded as pending and act at the next exit_if_pending, so the places of
// those calls matter. Finished outputs are held until put_outputs_in_place commits them.
const char* programPath = "";
// The most a pipe or device input is copied: one that gives more (such as
// /dev/zero) is refused rather than filling the disk.
constexpr int64_t kMaxCopiedInputBytes = int64_t{1} << 30;
constexpr size_t kCopyBlock = 65536;
constexpr const char* kCopyFailed = "Cannot copy %s into a temporary file.\n";
// The format of a reader (GIF, TIFF, DCX ...) that holds its input open
// between the pages of a multi-page run, 0 when none does.
int heldInputFormat = 0;

// ---- Small helpers ----------------------------------------------------------

bool file_exists(const char* name) {
  // Opening asks for more than existence: a file that cannot be read counts as missing here,
  // unlike in name_taken.
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Anything under the name counts, even a file this run cannot read or a
// link to nowhere: writing there would replace or redirect it.
bool name_taken(const char* name) {
  struct stat info;
  return lstat(name, &info) == 0;
}

// The name the user knows the current input by.
const char* shown_input_name() { return macbinaryInput || copiedInput ? inputName : inputFileName; }

// The MacBinary data fork or the copy of a pipe goes when its input is done.
void delete_input_copy() {
  if (!macbinaryInput && !copiedInput) return;
  // The file is deleted while inputFileName still names it. The next line gives the variable the
  // user's name back.
  delete_temp_file(inputFileName);
  std::snprintf(inputFileName, kNameSize, "%s", inputName);
  macbinaryInput = copiedInput = 0;
}

void blank_line_unless_quiet() {
  if (!quiet) std::fputs("\n", stderr);
}

// When this is true, a bad input is put on a list and the batch goes on. Otherwise the same
// trouble ends the run.
bool batch_skips() { return wildcardMode && warningsOn; }

// The announcement stream: standard output while statistics are printed.
FILE* notice_stream() { return showStatistics ? stdout : stderr; }

bool may_deliver_cmyk(int format) {
  return format == 4 || format == 2 || format == 14 || format == 32 || format == 74 ||
         format == 53 || format == 54;
}

void close_held_input() {
  // A zero means there is nothing to close, so a second call does nothing. end_of_pages also sets
  // it after closing the reader itself.
  if (heldInputFormat == 0) return;
  format_close_read(heldInputFormat);
  heldInputFormat = 0;
}

void announce_pages_done(int32_t last) {
  if (quiet) return;
  char range[32];
  std::snprintf(range, sizeof range, "%d to %d", firstPage, last);
  print_message(MsgPagesConverted, range);
}

// ---- Option snapshot --------------------------------------------------------

int32_t* const kSnapshotSettings[] = {
    &uniformPalette, &blackAndWhite, &palettedOutput, &requestedColours, &ditherType,
    &paletteSortCriterion, &paletteSelectionCriterion, &paletteSwapCriterion,
    &spiffThreshold, &spiffKind, &depthGiven, &inputTrueColour, &outputTrueColour,
    &outputWidth, &outputHeight, &horizontalFilterKind, &verticalFilterKind,
    &inputInterlaced, &flipOutput, &sendRgbRows, &remapToPalette, &convolveKind,
    &alphaInInput, &alphaInUse,
};
// The count follows the table, so a setting added there is saved and restored without further
// changes.
constexpr int kSnapshotCount = sizeof kSnapshotSettings / sizeof kSnapshotSettings[0];
int32_t snapshot[kSnapshotCount];

// ---- Output names -----------------------------------------------------------

void append_default_extension() {
  if (keepOutputName || replaceInput || name_is_device(outputName)) return;
  // An input a.b.tif gives the derived name a.b, whose .b is not a format's extension. The derived
  // flag makes such a name get one all the same.
  if (!outputNameDerived && has_extension(outputName)) return;
  char extension[5];
  std::snprintf(extension, sizeof extension, "%s", formatTable[outputFormat].defaultExtension);
  join_name(outputName, kNameSize, outputName, extension);
}

// Replaces the extension that append_default_extension has just added, so it has to run after it.
void replace_extension_by_bif() {
  if (outputFormat != 31 || outputType != 1) return;
  strip_extension(outputName);
  join_name(outputName, kNameSize, outputName, ".bif");
}

void place_output_in_folder() {
  if (outputBesideInput || replaceInput) return;
  char base[kNameSize];
  // The base name is copied out first, because it may point into outputName, which join_name is
  // about to overwrite.
  std::snprintf(base, sizeof base, "%s", base_name(outputName));
  join_name(outputName, kNameSize, outputDirectory, base);
}

// Comparing device and inode catches other spellings of a path as well as hard and symbolic links.
// If either name does not exist, the two count as different.
bool same_file(const char* first, const char* second) {
  struct stat a, b;
  if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "x.tif" becomes "x.001" for page 1 and so on.
void name_page_output() {
  // Stripping also takes off the number of the page before, so x.001 becomes x.002 and not
  // x.001.002.
  strip_extension(outputName);
  char page[16];
  std::snprintf(page, sizeof page, ".%03d", inputPage);
  join_name(outputName, kNameSize, outputName, page);
  exit_if_pending();
}

// The outputs written so far go under their names together, once every
// writer has closed its files.  With --o that replaces the input.
void put_outputs_in_place(int format) {
  // Asked for before the commit, because the message below still needs the temporary name
  // afterwards.
  const std::string replaced = replaceInput ? output_temporary_name(outputName) : std::string();
  if (!commit_output_files()) set_io_error(format, IoWriteError);
  exit_if_pending();
  if (!replaced.empty() && !quiet)
    std::fprintf(stderr, "Removing %s and renaming %s to %s\n", inputName, replaced.c_str(), inputName);
}

// ---- Preparation --------------------------------------------------------------

// --o: the output is written under the input's own name, which only a
// regular file has to give.
void replace_the_input() {
  struct stat info;
  // The test is on inputName. For a copied pipe, inputFileName is a temporary regular file and
  // would pass.
  if (stat(inputName, &info) != 0 || !S_ISREG(info.st_mode)) {
    set_error_fmt_str("--o cannot replace %s: it is not a regular file.\n", inputName);
    exit_if_pending();
  }
  std::snprintf(outputName, kNameSize, "%s", inputName);
}

void check_gamma_options() {
  bool told = false;
  for (int32_t* option : {&outputGammaOption, &inputGammaOption, &paletteGammaOption}) {
    // Zero stands for an option not given, which is how set_default_output_gamma and
    // settle_palette_and_gamma read it. A value outside 0 to 400 thus falls back to the default,
    // with one message for all three options.
    if (*option >= 0 && *option <= 400) continue;
    *option = 0;
    if (!told && !quiet) print_message(MsgGammaIgnored);
    told = true;
  }
}

bool all_zero(const char* bytes, size_t count) {
  // Comparing the block with itself one byte further on shows that all bytes are equal, and the
  // first one is known to be 0. An empty block is answered first, since count - 1 would wrap.
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

// TooLong is kept apart from Failed because copy_input_stream gives it a message of its own.
enum class CopyResult { Done, TooLong, Failed };

// Blocks of zeros become holes, so that a device of zeros costs no disk.
CopyResult copy_descriptor(int from, int to) {
  std::vector<char> block(kCopyBlock);
  int64_t copied = 0;
  for (;;) {
    const ssize_t got = read(from, block.data(), block.size());
    // A read interrupted by a signal has taken no data and is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CopyResult::Failed;
    // Seeking over zeros does not lengthen a file. If the input ends in zeros, only this call
    // gives the copy its full length.
    if (got == 0) return ftruncate(to, copied) == 0 ? CopyResult::Done : CopyResult::Failed;
    // Checked before the block is stored, so the copy never grows past the limit.
    if (copied + got > kMaxCopiedInputBytes) return CopyResult::TooLong;
    const size_t count = static_cast<size_t>(got);
    if (all_zero(block.data(), count)) {
      if (lseek(to, got, SEEK_CUR) < 0) return CopyResult::Failed;
    } else if (write(to, block.data(), count) != got) {
      return CopyResult::Failed;
    }
    copied += got;
  }
}

// An input that is no regular file (a pipe, /dev/stdin, a device) can be
// read only once, and identification opens its input once for every
// format: it is copied into a temporary file, which is identified and read
// instead.
void copy_input_stream() {
  // On later pages inputFileName already names the copy made for the first page.
  if (multiPageInput && inputPage != firstPage) return;
  struct stat info;
  // stat follows links, so a link to a regular file is not copied. Missing names and directories
  // are left for identification to report.
  if (stat(inputFileName, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return;
  const int from = open(inputFileName, O_RDONLY | O_CLOEXEC);
  if (from < 0) return;  // identification tells what is wrong with it
  // The user's name and the flag are set before make_temp_file_name overwrites inputFileName,
  // since shown_input_name and delete_input_copy depend on both.
  std::snprintf(inputName, kNameSize, "%s", inputFileName);
  copiedInput = 1;
  const int to = make_temp_file_name(inputFileName) ? open(inputFileName, O_WRONLY | O_CLOEXEC) : -1;
  const CopyResult result = to >= 0 ? copy_descriptor(from, to) : CopyResult::Failed;
  close(from);
  // A close can report a write that failed late, which leaves the copy incomplete. If the copying
  // itself went wrong, the messages below cover it.
  if (to >= 0 && close(to) != 0 && result == CopyResult::Done) set_error_fmt_str(kCopyFailed, inputName);
  if (result == CopyResult::TooLong)
    set_error_fmt_str("%s is a pipe or device that gives more than 1 GiB: convert it from a file.\n", inputName);
  if (result == CopyResult::Failed) set_error_fmt_str(kCopyFailed, inputName);
  exit_if_pending();
}

void unwrap_macbinary() {
  if (multiPageInput && inputPage != firstPage) return;
  if (!is_macbinary(inputFileName)) {
    macbinaryInput = 0;
    return;
  }
  macbinaryInput = 1;
  // The data fork of a copied pipe replaces the copy.
  char wrapped[kNameSize];
  std::snprintf(wrapped, sizeof wrapped, "%s", inputFileName);
  // For a copied pipe inputName already holds the user's name, and inputFileName is only the first
  // temporary file.
  if (!copiedInput) std::snprintf(inputName, kNameSize, "%s", inputFileName);
  make_temp_file_name(inputFileName);
  exit_if_pending();
  if (!quiet) {
    std::fputs("\n", notice_stream());
    print_message(MsgMacBinaryTempFile, inputFileName);
  }
  macbinary_copy_data_fork(inputFileName, wrapped, 128);
  if (copiedInput) delete_temp_file(wrapped);
  // From here macbinaryInput alone marks the input as temporary, and delete_input_copy will remove
  // the data fork.
  copiedInput = 0;
  exit_if_pending();
}

// 1 when the input is skipped (a batch run with --W goes on).
int skip_unconvertible_input() {
  // Only this one state can become a skip. Other failures stay pending for the caller's
  // exit_if_pending.
  if (pendingState != PendingNotConvertible || !batch_skips()) return 0;
  clear_pending_message();
  add_problem_file(shown_input_name(), &unreadableFiles, warningsOn);
  exit_if_pending();
  print_message(MsgCannotConvertSkipping, shown_input_name());
  // Comes after the messages, because shown_input_name depends on the flags cleared here.
  delete_input_copy();
  blank_line_unless_quiet();
  inputFormat = -1;
  return 1;
}

int skip_unidentified_input() {
  const char* name = shown_input_name();
  // Tells a file of unknown format from one that is not there. It is settled before
  // delete_input_copy removes a temporary input.
  bool exists = file_exists(inputFileName);
  if (batch_skips()) {
    add_problem_file(name, exists ? &unidentifiedFiles : &missingFiles, warningsOn);
    exit_if_pending();
    print_message(exists ? MsgNotAnImageSkipping : MsgFileNotFoundSkipping, name);
  } else {
    print_message(exists ? MsgNotAnImage : MsgFileNotFound, name);
  }
  delete_input_copy();
  blank_line_unless_quiet();
  if (!batch_skips()) fatal_exit();
  return 1;
}

void identify_palette_source() {
  if (!matchPalette && !falseColour) return;
  if (is_macbinary(paletteFileName)) {
    print_message(MsgPaletteFileMacBinary);
    fatal_exit();
  }
  // Identification opens the source once for every format, which a pipe or
  // device cannot give: it would wait for a writer that never comes.
  struct stat info;
  if (stat(paletteFileName, &info) == 0 && !S_ISREG(info.st_mode)) {
    set_error_fmt_str("The palette file %s is not a regular file.\n", paletteFileName);
    exit_if_pending();
  }
  paletteSourceFormat = detect_input_format(paletteFileName, previousPaletteSourceFormat);
  previousPaletteSourceFormat = paletteSourceFormat;
  exit_if_pending();
  if (paletteSourceFormat == -1) {
    print_message(file_exists(paletteFileName) ? MsgNotAnImage : MsgFileNotFound, paletteFileName);
    fatal_exit();
  }
}

void print_output_details() {
  int type = outputType;
  switch (outputFormat) {
    case 1:
      // The type is a set of bits here, so both notes can appear: type 3 prints (GIF89A) and then
      // (Interleaved).
      if (type & 1) std::fputs(" (GIF89A)", stderr);
      if (type & 0xA) std::fputs(" (Interleaved)", stderr);
      return;
    case 2: {
      if (jpegQuality == 0)
        std::fputs(" (reading quantization coefficients from stdin)", stderr);
      else
        std::fprintf(stderr, " (quality=%d)", jpegQuality);
      static const char* const coders[] = {" (Huffman coder)", " (Optimum Huffman coder)",
                                           " (Arithmetic coder)"};
      if (type >= 0 && type <= 2) std::fputs(coders[type], stderr);
      return;
    }
    case 4: case 6: case 8: case 11: case 12: case 15: case 24: case 32: case 55: case 65:
      std::fprintf(stderr, " (compression type %d)", type);
      return;
    case 3: case 9: case 10: case 14: case 19: case 26: case 31: case 33: case 34: case 39:
    case 40: case 43: case 44: case 47: case 49: case 50: case 58: case 60: case 67: case 69:
    case 70: case 72: case 73: case 74: case 75: case 76: case 77:
      std::fprintf(stderr, " (output type %d)", type);
      return;
    case 29: {
      // The last two digits give the letter, and an odd number of hundreds drops the word
      // compressed: 103 prints output mode D, while 3 prints compressed, output mode D.
      char mode = static_cast<char>('A' + type % 100);
      if ((type / 100) % 2 == 1)
        std::fprintf(stderr, " (output mode %c)", mode);
      else
        std::fprintf(stderr, " (compressed, output mode %c)", mode);
      return;
    }
    default:
      return;
  }
}

// FormatNone writes nothing, and FormatMultiPalette writes its one file at the end of the run, so
// neither has an output to announce or protect for a single input.
bool writes_an_output() { return outputFormat != FormatNone && outputFormat != FormatMultiPalette; }

void announce_input_and_output() {
  if (quiet) return;
  // On the first page of a MacBinary input, unwrap_macbinary has already printed the blank line
  // ahead of its own notice.
  if (!macbinaryInput || (multiPageInput && inputPage > firstPage))
    std::fputs("\n", notice_stream());
  std::fprintf(stderr, "Reading %s file %s", formatTable[inputFormat].longName,
               bifDescriptionName[0] != '\0' ? bifDescriptionName : inputName);
  if (multiPageInput) std::fprintf(stderr, " (page %d)", inputPage);
  std::fputs("\n", stderr);
  if (writes_an_output()) {
    const char* form = outputIsDevice ? "Sending %s data to %s:" : "Writing %s file %s";
    std::fprintf(stderr, form, formatTable[outputFormat].longName, outputName);
    print_output_details();
    if (multiPageOutput) std::fprintf(stderr, " (page %d)", outputPage);
    std::fputs("\n", stderr);
  }
  if (matchPalette)
    std::fprintf(stderr, "Using palette from %s file %s\n",
                 formatTable[paletteSourceFormat].longName, paletteFileName);
  if (falseColour)
    std::fprintf(stderr, "Using false colour palette from %s file %s\n",
                 formatTable[paletteSourceFormat].longName, paletteFileName);
}

// 1 when the output exists and the input is skipped (batch run with --W).
int refuse_existing_output() {
  if (!writes_an_output() || outputIsDevice || overwriteOutput || replaceInput) return 0;
  // From page 2 on the output is this run's own, and its name was checked at page 1.
  if (multiPageOutput && outputPage > 1) return 0;
  if (!name_taken(outputName)) return 0;
  if (batch_skips()) {
    add_problem_file(outputName, &existingFiles, warningsOn);
    exit_if_pending();
    print_message(MsgOutputExistsSkipping, outputName);
  } else {
    print_message(MsgOutputExists, outputName);
  }
  delete_input_copy();
  if (!batch_skips()) fatal_exit();
  return 1;
}

void read_palette_source(const char* path) {
  if (!matchPalette && !falseColour) return;
  if (spiffKind) {
    print_message(MsgSpiffWithPalette);
    fatal_exit();
  }
  int32_t width = 0, height = 0, interlaced = 0, cmyk = 0, alpha = 0;
  OpenReadArgs args;
  args.name = paletteFileName;
  args.sel1 = args.sel2 = args.sel3 = args.sel4 = 0;
  args.programPath = path;
  args.width = &width;
  args.height = &height;
  // The colours go straight into the output palette. With falseColour, settle_palette_and_gamma
  // copies them over the input's palette later.
  args.colours = &outputColours;
  args.palette = outputPalette;
  args.entryFlags = paletteEntryFlags;
  args.gamma = &paletteGamma;
  args.interlaced = &interlaced;
  args.cmyk = &cmyk;
  args.alpha = &alpha;
  // The first-open mark belongs to the input, which is opened after this.
  const int32_t inputFirstOpen = firstPageOfFile;
  format_open_read(paletteSourceFormat, args, nullptr, nullptr);
  firstPageOfFile = inputFirstOpen;
  // The 48 bytes are 16 entries of three, so both the count and every colour have to match.
  if (falseColour)
    inkPaletteInput = outputColours == 16 && std::memcmp(outputPalette, inkPalette, 48) == 0;
  if (paletteGammaOption != 0) paletteGamma = paletteGammaOption;
  // No rows are read: opening the source has already delivered its palette.
  format_close_read(paletteSourceFormat);
  exit_if_pending();
  // Tested after exit_if_pending, so a source that failed to open is not reported as one without a
  // palette.
  if (outputColours <= 0) {
    print_message(MsgPaletteFileWithoutPalette);
    fatal_exit();
  }
  // A palette given for a true-colour input implies paletted output unless the user chose a depth.
  // Both flags set here are in the option snapshot, so in a batch or multi-page run the next page
  // starts without them.
  if (!depthGiven && inputTrueColour) {
    if (!quiet) print_message(MsgDepthImplied);
    palettedOutput = depthGiven = 1;
  }
}

// ---- Page conversion -----------------------------------------------------------

void set_default_output_gamma() {
  if (outputGammaOption != 0) return;
  if (outputFormat == 2 || outputFormat == 10) outputGammaOption = 100;
  if (outputFormat == 29) outputGammaOption = 220;
}

void open_input() {
  // Cleared so that an input without a description does not inherit the one before.
  imageDescription[0] = '\0';
  OpenReadArgs args;
  args.name = inputFileName;
  args.sel1 = bandSelection[0];
  args.sel2 = bandSelection[1];
  args.sel3 = bandSelection[2];
  args.sel4 = bandSelection[3];
  args.bifDescriptionName = bifDescriptionName;
  args.blackAndWhite = blackAndWhite;
  args.programPath = programPath;
  args.alphaOption = alphaOption;
  point_at_input_description(args);
  readerRows = format_open_read(inputFormat, args, &xDpi, &yDpi);
}

void note_input_facts() {
  // A code such as the raw reader's -32 becomes 0 here, and cmykInput alone carries the fact from
  // now on.
  if (cmykInput && inputColours < 0) inputColours = 0;
  if (!falseColour)
    inkPaletteInput = inputColours == 16 && std::memcmp(inputPalette, inkPalette, 48) == 0;
  // A resolution counts only as a pair: 300 by 0 becomes 0 by 0.
  if (xDpi == 0 || yDpi == 0) xDpi = yDpi = 0;
  if (keepPaletteWhileScaling) {
    // Sets things up as if the input's own palette had been given as the palette to match. An
    // input without one turns matching off.
    if (inputColours > 0) {
      outputColours = inputColours;
      matchPalette = 1;
      std::memcpy(outputPalette, inputPalette, 3 * static_cast<size_t>(inputColours));
    } else {
      matchPalette = 0;
    }
  }
}

void check_page_support() {
  // The complaint is only recorded here. It takes effect at the exit_if_pending in
  // settle_palette_and_gamma.
  if (multiPageInput && !format_keeps_input_open(inputFormat))
    set_error_msg_str(MsgMultiPageInputUnsupported, formatTable[inputFormat].longName);
  bool pagedOutput = outputFormat == 65 || outputFormat == 4 || outputFormat == 1 ||
                     outputFormat == 15 || (outputFormat == 9 && outputType == 1);
  if (multiPageOutput && !pagedOutput) set_error_msg_str(MsgMultiPageOutputUnsupported, formatTable[outputFormat].longName);
}

// 1 when the reader found no such page: the page loop ends.
int end_of_pages() {
  if (!multiPageInput || pendingState != PendingPagePastEnd) return 0;
  // A page past the end closes the loop and is no error, so the message is dropped before an
  // exit_if_pending can act on it.
  clear_pending_message();
  pageLoopDone = 1;
  // With a multi-page output, run_page_loop had already counted this page, which turned out not to
  // exist.
  --outputPage;
  if (format_keeps_input_open(inputFormat)) format_close_read(inputFormat);
  heldInputFormat = 0;
  if (!quiet) {
    // inputPage is the page not found. With firstPage 2 and page 5 missing, the notice reads 2 to
    // 4; if page 2 itself is missing, none was converted.
    if (inputPage - 1 < firstPage)
      print_message(MsgNoPagesConverted);
    else
      announce_pages_done(inputPage - 1);
  }
  return 1;
}

void settle_palette_and_gamma() {
  if (falseColour) std::memcpy(inputPalette, outputPalette, 3 * static_cast<size_t>(outputColours));
  // Each gamma falls back on the one before it, so the order counts. With inputGamma 220,
  // paletteGamma 0 and no options, all three end at 220.
  if (inputGammaOption != 0) inputGamma = inputGammaOption;
  if (paletteGamma == 0) paletteGamma = inputGamma;
  outputGamma = outputGammaOption != 0 ? outputGammaOption : paletteGamma;
  exit_if_pending();
}

void statistics_only() {
  if (may_deliver_cmyk(inputFormat)) free_undercolour_removal();
  // No conversion follows on this path, so the reader is closed here.
  format_close_read(inputFormat);
  exit_if_pending();
  show_image_statistics(statisticsLevel);
}

void end_converted_page(int result) {
  // A multi-page output is complete only at the end of the run.
  if (result == ConversionWritten && !multiPageOutput) put_outputs_in_place(outputFormat);
  build_input_gamma_table(0, 0);
  build_output_gamma_table(0, 0);
  release_conversion_objects();
  exit_if_pending();
}

void convert_page() {
  rowsRead = 0;
  // Has to come before settle_palette_and_gamma, which prefers outputGammaOption to the palette's
  // gamma.
  set_default_output_gamma();
  if (may_deliver_cmyk(inputFormat)) {
    load_undercolour_removal(100, ucrFileName, ditherState);
    exit_if_pending();
  }
  open_input();
  note_input_facts();
  check_page_support();
  alphaInUse = alphaInInput && alphaOption;
  // Must come before settle_palette_and_gamma, whose exit_if_pending would end the run over a page
  // past the end.
  if (end_of_pages()) return;
  settle_palette_and_gamma();

  settle_sizes_and_resolution();
  // Without an output format the statistics are all that is wanted. With one, they are printed and
  // the conversion goes on.
  if (showStatistics && outputFormat == FormatNone) {
    statistics_only();
    return;
  }
  if (showStatistics) show_image_statistics(statisticsLevel);
  settle_output_kind();
  int result = run_conversion();
  exit_if_pending();
  end_converted_page(result);
}

// ---- Loops -----------------------------------------------------------------------

// 1 when the requested page range is done.
int next_page() {
  // run_file_loop starts inputPage one below firstPage, so the first call arrives at firstPage.
  ++inputPage;
  if (inputPage > lastPage) {
    pageLoopDone = 1;
    --outputPage;
    close_held_input();
    announce_pages_done(lastPage);
    return 1;
  }
  // The page number reaches the reader this way: open_input passes bandSelection[0] on as sel1.
  bandSelection[0] = inputPage;
  pageLayoutSettings.firstPage = inputPage;
  pageLayoutSettings.lastPage = lastPage;
  if (!multiPageOutput) {
    name_page_output();
    // The page number now serves as the extension. Left as derived, x.001 would get the default
    // extension added behind it.
    outputNameDerived = 0;
  }
  return 0;
}

void run_page_loop() {
  do {
    if (multiPageInput && next_page()) return;
    if (multiPageOutput) {
      ++outputPage;
      // The first page has already given the name its extension. Left as derived, the name would
      // gain another one on each page.
      if (inputPage > firstPage) outputNameDerived = 0;
    }
    if (wildcardMode || multiPageInput) restore_option_state();
    // note_input_facts may have set this for the page before, and it is not in the option
    // snapshot. Left at 1, it would send prepare_input_file looking for a palette file.
    if (keepPaletteWhileScaling) matchPalette = 0;
    // A skipped input is skipped as a whole, not probed page by page.
    if (prepare_input_file(programPath)) {
      pageLoopDone = 1;
      close_held_input();
      return;
    }
    convert_page();
    // Until the page loop ends, the readers of paged files keep the input open.
    bool held = multiPageInput && !pageLoopDone && format_keeps_input_open(inputFormat);
    // When end_of_pages has finished the loop it has also closed the reader, so the format must
    // not be noted as held.
    heldInputFormat = held ? inputFormat : 0;
  } while (!pageLoopDone);
}

void take_next_batch_name() {
  // Taken from inputFileName before prepare_input_file can replace that by the name of a temporary
  // file.
  std::snprintf(outputName, kNameSize, "%s", inputFileName);
  outputNameDerived = 0;
  if (keepOutputName) return;
  if (!keepExtension) strip_extension(outputName);
  outputNameDerived = 1;
}

void run_file_loop() {
  outputPage = 0;
  do {
    if (wildcardMode) {
      if (!next_input_name(inputFileName)) return;
      take_next_batch_name();
    }
    // A multi-page output may collect the pages of several inputs, so its name is put back for
    // each one and outputPage is not reset. Without such an output, each input starts again from
    // 0.
    if (multiPageOutputName[0] != '\0') {
      std::snprintf(outputName, kNameSize, "%s", multiPageOutputName);
      outputNameDerived = multiPageOutputNameDerived;
    } else {
      outputPage = 0;
    }
    // Preset to 1 for an ordinary input, which makes the loop in run_page_loop run just once.
    pageLoopDone = multiPageInput ? 0 : 1;
    if (firstPage <= 0) firstPage = 1;
    firstPageOfFile = 1;
    inputPage = firstPage - 1;
    run_page_loop();
    delete_input_copy();
  } while (wildcardMode && inputNameQueue != nullptr);
}

// ---- Start and end of the run -----------------------------------------------------

void set_up_multi_image_palette() {
  if (spiffKind) {
    print_message(MsgSpiffWithPalette);
    fatal_exit();
  }
  if (!has_extension(paletteFileName))
    join_name(paletteFileName, kNameSize, paletteFileName, formatTable[FormatMultiPalette].defaultExtension);
  exit_if_pending();
  // The palette is written only when the inputs are done, so a name already taken is refused now
  // and not after all that work.
  if (!overwriteOutput && name_taken(paletteFileName)) {
    print_message(MsgOutputExists, paletteFileName);
    fatal_exit();
  }
  if (requestedColours == 0) requestedColours = 256;
  heckbert_alloc_histogram();
  // The boxes are set up only if allocating the histogram left no failure pending.
  if (pendingState == 0) heckbert_init_boxes(requestedColours, egaOptimise);
  exit_if_pending();
}

void install_reserved_palette_entries(int32_t& count) {
  if (paletteOffset == 8 || paletteOffset == 16) {
    make_standard_palette(4, paletteOffset, outputPalette);
  } else if (paletteOffset == 10 && count <= 246) {
    // With 10 entries reserved in front and at most 246 in use, at least 10 of the 256 are free at
    // the end. The palette then counts as full, and through the reference the caller writes 256
    // entries too.
    make_standard_palette(4, 20, outputPalette);
    count = 256;
  }
  outputColours = count;
}

void write_multi_image_palette() {
  // Criteria still at -1 were not chosen, and get their defaults before the selection below uses
  // them.
  if (paletteSortCriterion == -1) paletteSortCriterion = 0;
  if (paletteSwapCriterion == -1) paletteSwapCriterion = 0;
  if (paletteSelectionCriterion == -1) paletteSelectionCriterion = egaOptimise ? 2 : 0;
  heckbert_select_palette(boxSplitCriterion, paletteSortCriterion, paletteSwapCriterion,
                          paletteSelectionCriterion, 1, paletteOffset);
  exit_if_pending();
  free_inverse_palette();
  int32_t count = 0;
  // The colours go behind the reserved entries. With paletteOffset 16 and 240 colours they start
  // at byte 48, and count becomes 256.
  heckbert_copy_palette(&count, outputPalette + 3 * paletteOffset);
  exit_if_pending();
  // Cleared because install_reserved_palette_entries fills the reserved entries for certain
  // offsets only. Other offsets keep these zeros.
  std::memset(outputPalette, 0, 3 * static_cast<size_t>(paletteOffset));
  count += paletteOffset;
  outputColours = count;
  install_reserved_palette_entries(count);
  if (!quiet)
    std::fprintf(stderr, "Writing %s file %s", formatTable[FormatMultiPalette].longName,
                 paletteFileName);
  palette_set_output_type(outputType, nullptr);
  OpenWriteArgs args;
  args.name = paletteFileName;
  args.colours = count;
  args.palette = outputPalette;
  args.gamma = outputGamma;
  args.interlaced = inputInterlaced;
  args.alphaOption = alphaOption;
  args.sendRgbRows = &sendRgbRows;
  format_open_write(FormatPalette, args);
  format_close_write(FormatPalette);
  exit_if_pending();
  if (!quiet) {
    // No pass runs while a palette is written, so its dots come in one go: 20 when dotsPerPass is
    // 40.
    for (int i = 0; i < dotsPerPass / 2; ++i) std::fputc('.', stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
}

void print_problem_list(NameNode*& list, const char* heading) {
  if (list == nullptr) return;
  std::printf("\n%s", heading);
  for (const NameNode* node = list; node != nullptr; node = node->next)
    std::printf("%s\n", node->name.c_str());
  free_name_list(&list);
}

int finish_run() {
  if (outputFormat == FormatMultiPalette) write_multi_image_palette();
  // Multi-page outputs and the multi-image palette are committed here, as end_converted_page
  // leaves them out.
  put_outputs_in_place(outputFormat == FormatMultiPalette ? FormatPalette : outputFormat);
  // Settled before the lists are printed, because print_problem_list frees each one it prints.
  int status = missingFiles || unidentifiedFiles || existingFiles || unreadableFiles ? 1 : 0;
  if (batch_skips()) {
    print_problem_list(missingFiles, "These input files were missing and hence were not processed:\n");
    print_problem_list(unidentifiedFiles,
                       "These input files could not be identified and hence were not processed:\n");
    print_problem_list(existingFiles, "These files already existed and were not overwritten:\n");
    print_problem_list(unreadableFiles, "An error occured while reading these files:\n");
  }
  std::fflush(stdout);
  return status;
}

void start_up(int argc, char** argv) {
  install_signal_handlers();
  // From here on outputs wait for commit_output_files, which put_outputs_in_place calls.
  hold_output_files(1);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (int i = 0; i < 5; ++i) std::rand();
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  flipOutput = 0;
  for (char* name : {ucrFileName, outputName, inputFileName, outputDirectory, bifDescriptionName,
                     multiPageOutputName})
    name[0] = '\0';
  std::memset(paletteEntryFlags, 0, sizeof paletteEntryFlags);
  // The settings cleared above must be cleared before this call, which may fill them from the
  // options.
  process_command_line(argc, argv);
  // Depends on progressDisplay, so it has to follow the parsing of the options.
  dotsPerPass = progressDisplay ? 112 : 40;
  // An option error ends the run here, before an input is touched. silent suppresses only its
  // text.
  if (pendingState != 0) {
    if (!silent) std::fprintf(stderr, "%s", pendingText);
    fatal_exit();
  }
  // Taken after parsing and before the first input, so each page starts from the user's own
  // options and not from what the last page made of them.
  if (wildcardMode || multiPageInput) save_option_state();
  if (outputFormat == FormatMultiPalette) set_up_multi_image_palette();
}

}  // namespace

void save_option_state() {
  for (int i = 0; i < kSnapshotCount; ++i) snapshot[i] = *kSnapshotSettings[i];
}

void restore_option_state() {
  for (int i = 0; i < kSnapshotCount; ++i) *kSnapshotSettings[i] = snapshot[i];
}

void add_problem_file(const char* name, NameNode** list, int enabled) {
  if (enabled) append_name(list, name);
}

// Makes one page ready and returns 0, or returns 1 when the input is to be skipped. The order
// matters: the input is copied and unwrapped before it is identified, the output format is known
// before the extension is chosen, and the output name is complete before it is compared with
// existing files.
int prepare_input_file(const char* path) {
  build_input_gamma_table(0, 0);
  build_output_gamma_table(0, 0);
  check_gamma_options();
  copy_input_stream();
  unwrap_macbinary();

  if (forcedInputFormat >= 0)
    inputFormat = forcedInputFormat;
  else
    inputFormat = detect_input_format(inputFileName, previousInputFormat);
  // Has to come before exit_if_pending, which would end the whole batch over an input that can be
  // skipped.
  if (skip_unconvertible_input()) return 1;
  exit_if_pending();
  if (sameFormatOutput && inputFormat > 0) {
    outputFormat = inputFormat;
    output_format_available(outputFormat);
    exit_if_pending();
  }
  if (inputFormat > 0) previousInputFormat = inputFormat;
  if (inputFormat == -1) return skip_unidentified_input();
  identify_palette_source();
  // For a temporary input, inputName already holds the user's name and must not be overwritten.
  if (!macbinaryInput && !copiedInput) std::snprintf(inputName, kNameSize, "%s", inputFileName);
  if (replaceInput) replace_the_input();

  append_default_extension();
  replace_extension_by_bif();
  place_output_in_folder();
  exit_if_pending();
  outputIsDevice = name_is_device(outputName);

  announce_input_and_output();
  // Compares with the name the user gave, so a temporary copy cannot hide a clash.
  // refuse_existing_output would not catch this one when overwriteOutput is set.
  if (writes_an_output() && !replaceInput && same_file(inputName, outputName)) {
    print_message(MsgSameInputAndOutput);
    fatal_exit();
  }
  if (refuse_existing_output()) return 1;
  // Left until last, so the palette is not loaded for an input that is skipped.
  read_palette_source(path);
  return 0;
}

int run_korvos2(int argc, char** argv) {
  programPath = argc > 0 ? argv[0] : "";
  start_up(argc, argv);
  run_file_loop();
  return finish_run();
}
