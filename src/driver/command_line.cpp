// The command-line step: the KORVANE variable, the words of the command line
// and of response files, the value readers, the input names, the banner and
// the checks of the whole combination.
#include <glob.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "format.h"
#include "pending.h"
#include "run_loop.h"
#include "settings.h"
#include "stream_io.h"
#include "temp_files.h"

namespace {

// Turns the KORVANE variable, the argument words and any response files into options, file names
// and an output format. process_command_line runs it all: parse_options walks the words,
// parse_option_word the letters within one, and a response file feeds each of its lines back into
// parse_options. The value readers share a ParseCursor and move it past what they take. Two
// signals stop the work: a return of 1 says that help was shown and the run is over, a nonzero
// pendingState that a message waits. Names and format are settled only when neither has occurred.
constexpr int kMaxResponseDepth = 16;
constexpr size_t kMaxResponseLine = 32768;

// Counts the response files being read. A file may name another or itself, so without the limit
// this would recurse until the stack is spent.
int responseDepth = 0;

// -h n: pages 0 to 5; any other number shows the list of sections.
MessageId help_page(int32_t page) {
  constexpr MessageId kPages[] = {MsgHelpIndex,       MsgHelpGeneral, MsgHelpFormatsAToL,
                                  MsgHelpFormatsMToZ, MsgHelpColour,  MsgHelpScaling};
  return page >= 0 && page <= 5 ? kPages[page] : MsgHelpIndex;
}

// ---- Numbers ------------------------------------------------------------------

size_t digit_run(const char* s) {
  // Stops at the terminator, which is no digit. The cast keeps bytes above 127 from reaching
  // isdigit as negative numbers, where it is undefined.
  size_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

size_t unsigned_length(const char* s) { return digit_run(s); }

size_t signed_length(const char* s) {
  if (s[0] == '-') {
    size_t n = digit_run(s + 1);
    return n ? n + 1 : 0;
  }
  return digit_run(s);
}

// A decimal real without exponent: [-]digits[.digits] or [-].digits.
size_t real_length(const char* s) {
  size_t n = s[0] == '-' ? 1 : 0;
  size_t whole = digit_run(s + n);
  n += whole;
  size_t fraction = 0;
  if (s[n] == '.') {
    fraction = digit_run(s + n + 1);
    ++n;
    n += fraction;
  }
  // At least one digit is needed: "-.5" has length 3 and "3." length 2, while "-." gives 0.
  return whole + fraction > 0 ? n : 0;
}

// Whether the next word is a value for a reader: wholly a number, or a
// number and one unit letter; any word that starts with a number when
// unitLetters is null (the value is required, so whatever follows the
// number is the caller's to refuse).
bool word_is_value(const char* word, size_t (*length)(const char*), const char* unitLetters) {
  size_t n = length(word);
  if (n == 0) return false;
  const char* rest = word + n;
  if (*rest == '\0' || unitLetters == nullptr) return true;
  // Keeps file names apart from numbers: with "c" as the only unit, "12c" is a value, but "12.tif"
  // and "12cm" are left alone as words of their own.
  return rest[1] == '\0' && std::strchr(unitLetters, *rest) != nullptr;
}

// Finds the text of a value at the cursor and takes it; `text` receives it.
bool take_value(ParseCursor& c, size_t (*length)(const char*), const char* unitLetters,
                std::string& text) {
  const char* here = c.current() + c.chr;
  // Text left in the current word has precedence: if it is not a number the reader fails and the
  // next word is not tried. What follows the number stays for the next letter.
  if (*here != '\0') {
    size_t n = length(here);
    if (n == 0) return false;
    text.assign(here, n);
    c.chr += static_cast<int>(n);
    return true;
  }
  if (c.word + 1 >= c.count) return false;
  const char* next = c.words[c.word + 1];
  if (!word_is_value(next, length, unitLetters)) return false;
  size_t n = length(next);
  text.assign(next, n);
  ++c.word;
  // The cursor stops behind the number, not at the word's end: after "12c" it stands at 2, where
  // the caller finds the unit letter.
  c.chr = static_cast<int>(n);
  return true;
}

int32_t clamp_to_int32(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// ---- KORVANE --------------------------------------------------------------

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Length of the longest of `choices` that `s` begins with, 0 when none.
size_t longest_prefix(const char* s, std::initializer_list<const char*> choices) {
  // The longest match counts because the choices begin alike: after the 1 of "1024", stopping at
  // "0" would leave "24" to be refused.
  size_t best = 0;
  for (const char* choice : choices)
    if (starts_with(s, choice) && std::strlen(choice) > best) best = std::strlen(choice);
  return best;
}

void read_environment_options() {
  const char* value = std::getenv("KORVANE");
  if (value == nullptr) value = std::getenv("korvane");
  if (value == nullptr) value = std::getenv("Korvane");
  if (value == nullptr) return;
  for (const char* p = value; *p != '\0'; ++p) {
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    size_t skip = 0;
    switch (letter) {
      case ' ': case ';': case 'k': case 'q': case 'x': case '3':
        continue;
      case 'c': case 'p':
        options.noTimeLeft = 1;
        continue;
      case '8':
        p += longest_prefix(p + 1, {"0", "00"});
        continue;
      case '1':
        skip = longest_prefix(p + 1, {"0", "02", "024", "2", "28", "280"});
        break;
      case '6':
        skip = longest_prefix(p + 1, {"4", "40"});
        break;
      default:
        break;
    }
    // The loop's own ++p steps over the first digit, so p moves by the ending alone. A 1 or 6
    // without a known ending has a skip of 0 and is reported as illegal.
    if (skip > 0) {
      p += skip;
      continue;
    }
    set_error_fmt_str("Illegal option in KORVANE environment variable: '%s'\n", p);
  }
}

// ---- Words --------------------------------------------------------------------

bool is_word_character(unsigned char ch) { return ch >= 0x80 || std::isgraph(ch); }

// Words are split at white space and control characters alone; quotes mean nothing, so a name with
// a space cannot be given. The line "-o a#b #c" yields "-o" and "a#b".
std::vector<std::string> split_response_line(const std::string& line) {
  std::vector<std::string> words;
  if (!line.empty() && line[0] == '#') return words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && !is_word_character(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    // A '#' after white space (or at the start) begins a comment.
    if (line[i] == '#') break;
    size_t start = i;
    while (i < line.size() && is_word_character(static_cast<unsigned char>(line[i]))) ++i;
    words.emplace_back(line, start, i - start);
  }
  return words;
}

// One line of any length, without its line end; false at end of file.
// A line beyond kMaxResponseLine records an error.
bool read_response_line(FILE* file, std::string& line, const char* name) {
  line.clear();
  char piece[256];
  bool any = false;
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    any = true;
    line += piece;
    // Checked after each piece of at most 255 characters, so a file without line ends cannot fill
    // the memory.
    if (line.size() > kMaxResponseLine) {
      set_error_fmt_str("A line of response file %s is too long\n", name);
      return false;
    }
    if (!line.empty() && line.back() == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return any;
}

int parse_response_file(const char* name) {
  if (*name == '\0') return set_error_msg(MsgResponseNameMissing);
  if (responseDepth >= kMaxResponseDepth) {
    set_error_fmt_str("Response files nested too deeply (at %s)\n", name);
    return 0;
  }
  FILE* file = std::fopen(name, "r");
  if (file == nullptr) return set_error_msg_str(MsgFileNotFound, name);
  ++responseDepth;
  int ended = 0;
  std::string line;
  while (!ended && pendingState == 0 && read_response_line(file, line, name)) {
    std::vector<std::string> words = split_response_line(line);
    if (words.empty()) continue;
    std::vector<char*> pointers;
    // Each line is parsed alone, so an option and its value must stand on the same line. The
    // pointers lead into `words` and are void after it.
    for (std::string& word : words) pointers.push_back(word.data());
    ended = parse_options(static_cast<int>(pointers.size()), pointers.data());
  }
  --responseDepth;
  std::fclose(file);
  return ended;
}

void reopen_standard_output(const char* name) {
  if (*name == '\0') {
    set_error("A filename must immediately follow the > symbol.\n");
    return;
  }
  if (std::freopen(name, "w", stdout) == nullptr)
    set_error_fmt_str("Cannot open %s for standard output\n", name);
}

void add_file_name_word(const char* word) {
  if (std::strlen(word) >= static_cast<size_t>(kNameSize)) {
    set_error_msg(MsgFileNameTooLong);
    return;
  }
  // Set by the pattern itself, however many files match, so that the names are not taken as an
  // input and output pair.
  if (std::strpbrk(word, "*?") != nullptr) options.wildcardMode = 1;
  add_input_name(word);
}

// The letters of one option word, from the character after its first '-'.
int parse_option_word(ParseCursor& c) {
  // A message left by the environment variable still lets this word count.
  const bool pendingBefore = pendingState != 0;
  while (pendingBefore || pendingState == 0) {
    // Fetched anew on each turn, since a value reader may have moved the cursor to the next word.
    const char* word = c.current();
    char ch = word[c.chr];
    if (ch == '\0') return 0;
    int level = 1;
    ++c.chr;
    // Dashes before a letter give its level, also inside a word: "-a-b" has a at level 1 and b at
    // level 2.
    if (ch == '-') {
      level = 2;
      ch = c.current()[c.chr];
      if (ch == '-') {
        level = 3;
        ++c.chr;
        ch = c.current()[c.chr];
      }
      if (ch == '\0') {
        // Only the bare word "--" gets here with chr at 2; "-a-" ends with chr at 3 and is
        // illegal.
        if (level == 2 && c.chr == 2) {
          options.wildcardMode = 1;  // a lone "--"
          return 0;
        }
        set_error_fmt_str("Illegal option: '%s'\n", c.current());
        return 0;
      }
      ++c.chr;
    }
    if (ch == 'h' && level == 1) {
      int32_t page = 0;
      option_unsigned_value(c, &page);
      print_message_always(MsgBanner, kProgramVersion);
      print_message(help_page(page));
      print_message_always(MsgLineFeed);
      set_error("");
      return 1;
    }
    if (ch == '?' && level == 1) {
      print_message_always(MsgBanner, kProgramVersion);
      print_message_always(std::rand() % 2 == 1 ? MsgCreditProgram : MsgCreditDesign);
      set_error("");
      return 1;
    }
    // handle_option has the first claim to a letter; only one it does not take is looked up as a
    // format.
    if (handle_option(c, level, ch)) continue;
    int format = format_by_letter(level, ch);
    if (format == 0) {
      set_error_fmt_str("Illegal option: '%s'\n", c.current());
      return 0;
    }
    choose_format_by_letter(c, level, ch, format);
  }
  return 0;
}

// ---- After parsing ------------------------------------------------------------

void check_palette_options() {
  int named = (options.matchPalette ? 1 : 0) + (options.falseColour ? 1 : 0) +
              (options.multiPaletteOutput ? 1 : 0);
  if (named > 0 && paletteFileName[0] == '\0') set_error_msg(MsgPaletteNameMissing);
  if (named > 1) set_error_msg(MsgPaletteOptionsExclusive);
  // Colours and offset share 256 palette entries: from offset 16 on, 240 colours fit and 241 do
  // not.
  if (options.paletteOffset > 0 && options.requestedColours + options.paletteOffset > 256)
    set_error_msg(MsgTooManyColours);
}

// --o puts one output in the place of its input: the pages of a multi-page
// run (-U, -Zp, ---U) would each replace it in turn, leaving only one page.
void check_replace_input() {
  if (replaceInput && (multiPageInput || multiPageOutput)) set_error_msg(MsgIllegalOptionCombination);
}

void choose_output_format() {
  // Later lines overrule earlier ones, so their order is the precedence: multi-palette output wins
  // over all others, and the letter's format yields to each.
  outputFormat = options.letterOutputFormat;
  if (options.gifOutput) outputFormat = FormatGif;
  if (options.jpegOutput) outputFormat = FormatJpeg;
  if (options.pclOutput) outputFormat = FormatPcl;
  if (options.zovJpegOutput) outputFormat = FormatZovJpeg;
  if (options.multiPaletteOutput) outputFormat = FormatMultiPalette;
}

// The output folder taken from an output name, when none was named.
void take_output_folder_from(const char* name) {
  if (outputDirectory[0] != '\0') return;
  std::snprintf(outputDirectory, kNameSize, "%s", name);
  strip_file_name(outputDirectory);
}

void prepare_derived_name(char* name, int32_t* derived) {
  if (keepOutputName) return;
  *derived = 1;
  if (!keepExtension) strip_extension(name);
}

void take_single_file_names() {
  if (inputNameCount > 2) {
    set_error_msg(MsgTooManyFiles);
    return;
  }
  next_input_name(inputFileName);
  if (inputNameCount == 1) {
    std::snprintf(outputName, kNameSize, "%s", inputFileName);
    prepare_derived_name(outputName, &outputNameDerived);
    // Counted as 2, so that one name leaves the same count as an input and output pair.
    inputNameCount = 2;
    return;
  }
  next_input_name(outputName);
  take_output_folder_from(outputName);
}

}  // namespace

// ---- Value readers ------------------------------------------------------------

int option_unsigned_value(ParseCursor& c, int32_t* value, const char* unitLetters) {
  // On failure *value is untouched, so the caller's preset serves as the default, as `page` does
  // for -h.
  std::string text;
  if (!take_value(c, unsigned_length, unitLetters, text)) return 0;
  *value = clamp_to_int32(std::strtoll(text.c_str(), nullptr, 10));
  return 1;
}

int option_signed_value(ParseCursor& c, int32_t* value, const char* unitLetters) {
  std::string text;
  if (!take_value(c, signed_length, unitLetters, text)) return 0;
  *value = clamp_to_int32(std::strtoll(text.c_str(), nullptr, 10));
  return 1;
}

int option_real_value(ParseCursor& c, double* value, const char* unitLetters) {
  std::string text;
  // Only the characters that real_length accepts get to strtod, so it never meets an exponent, a
  // hexadecimal number or "inf".
  if (!take_value(c, real_length, unitLetters, text)) return 0;
  *value = std::strtod(text.c_str(), nullptr);
  return 1;
}

int option_letter_index(ParseCursor& c, const char* letters, int32_t* index) {
  char ch = c.peek();
  // strchr would find the terminator of `letters` for a zero character, so the end of the word is
  // tested first.
  const char* at = ch != '\0' ? std::strchr(letters, ch) : nullptr;
  if (at == nullptr) return 0;
  *index = static_cast<int32_t>(at - letters);
  ++c.chr;
  return 1;
}

void option_string_value(ParseCursor& c, char* value) {
  const char* text = "";
  const char* here = c.current() + c.chr;
  // Takes the whole rest of the word, else the next word unless it starts with '-', else an empty
  // name. `value` must have room for kNameSize characters.
  if (*here != '\0') {
    text = here;
    c.chr += static_cast<int>(std::strlen(here));
  } else if (c.word + 1 < c.count && c.words[c.word + 1][0] != '-') {
    ++c.word;
    text = c.current();
    c.chr = static_cast<int>(std::strlen(text));
  }
  if (std::strlen(text) >= static_cast<size_t>(kNameSize)) {
    value[0] = '\0';
    set_error_msg(MsgFileNameTooLong);
    return;
  }
  std::strcpy(value, text);
}

// ---- Input names --------------------------------------------------------------

int check_directory_name(const char* name) {
  struct stat info;
  if (stat(name, &info) == 0 && S_ISDIR(info.st_mode)) return 1;
  size_t length = std::strlen(name);
  // A closing slash can only mean a folder, so a missing one is an error; without the slash the
  // name passes on as a file.
  if (length > 0 && name[length - 1] == '/') set_error_msg_str(MsgFolderNotFound, name);
  return 0;
}

void add_input_name(const char* name) {
  if (*name == '\0') return;
  if (std::strpbrk(name, "*?") != nullptr) {
    glob_t found;
    if (glob(name, 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc && pendingState == 0; ++i) {
        if (std::strlen(found.gl_pathv[i]) >= static_cast<size_t>(kNameSize))
          set_error_msg(MsgFileNameTooLong);
        else
          append_input_file(found.gl_pathv[i]);
      }
    }
    globfree(&found);
    return;
  }
  if (check_directory_name(name)) {
    size_t length = std::strlen(name);
    // An existing folder sets the output folder instead of counting as input. The name is not
    // empty here, so its last character can be read.
    join_name(outputDirectory, kNameSize, name, name[length - 1] == '/' ? "" : "/");
    return;
  }
  if (pendingState == 0) append_input_file(name);
}

// ---- Parsing ------------------------------------------------------------------

int parse_options(int count, char** words) {
  ParseCursor c{count, words, 0, 0};
  // Value readers move c.word onto the words they take, so the loop's step goes past the option's
  // last value.
  for (; c.word < count; ++c.word) {
    const char* word = c.current();
    int ended = 0;
    switch (word[0]) {
      case '-':
        c.chr = 1;
        ended = parse_option_word(c);
        break;
      case '@':
        ended = parse_response_file(word + 1);
        break;
      case '>':
        reopen_standard_output(word + 1);
        break;
      case ':':
        break;
      default:
        add_file_name_word(word);
        break;
    }
    if (ended) return 1;
    if (pendingState != 0) return 0;
  }
  return 0;
}

void process_command_line(int argc, char** argv) {
  // An error in the variable does not end the run here: the first word is still parsed, so a -h in
  // it still shows the help.
  read_environment_options();
  int ended = argc > 1 ? parse_options(argc - 1, argv + 1) : 0;
  // -Q -Q silences the message of a failed command line too.
  quiet = options.quietCount >= 1;
  silent = options.quietCount >= 2;
  if (!ended && options.quietCount == 0) print_message_always(MsgBanner, kProgramVersion);
  if (ended) return;
  if (argc <= 0) {
    set_internal_error(2);
    return;
  }
  if (argc == 1) {
    set_error_msg(MsgUsage);
    return;
  }
  if (inputNameCount == 0) set_error_msg(MsgNoInputName);
  check_palette_options();
  if (pendingState != 0) return;

  // check_replace_input reads the settings, not the options, so it must come after the copy.
  copy_options_to_settings();
  check_replace_input();
  if (pendingState != 0) return;
  choose_output_format();
  // sameFormatOutput and showStatistics do without an output format; any other run without one
  // gets the list of output options and stops.
  if (outputFormat == FormatNone && !sameFormatOutput && !showStatistics) {
    print_message(MsgOutputOptionList);
    print_message_always(MsgLineFeed);
    set_error("");
    return;
  }
  if (!wildcardMode) take_single_file_names();
  if (multiPageOutput && multiPageOutputName[0] != '\0') {
    take_output_folder_from(multiPageOutputName);
    prepare_derived_name(multiPageOutputName, &multiPageOutputNameDerived);
  }
  // The Multi-Image Palette is written through the palette text module.
  if (outputFormat != FormatNone && outputFormat != FormatMultiPalette)
    output_format_available(outputFormat);
}
