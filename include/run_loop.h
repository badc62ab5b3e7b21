// The program's driver: the command line, the options, the loops over input
// files and pages, and the image statistics.
#pragma once

#include <cstdint>

// ---- Run loop ----------------------------------------------------------------

// The whole run; returns the exit status of a run that did not end through
// fatal_exit (0, or 1 when a batch run listed problem files).
int run_korvos2(int argc, char** argv);

// The per-input steps before opening: identification, announcements, output
// name and place, the existing-output and same-file tests and the palette
// source file.  0 to convert this input, 1 to skip it.
int prepare_input_file(const char* programPath);

// The per-file settings that a conversion adjusts, saved once after the
// command line and restored before every page of every input.
void save_option_state();
void restore_option_state();

// ---- Command line ------------------------------------------------------------

// Environment variable, options, response files, input names, banner,
// argument checks, the copy into the working settings and the output name.
// Failures leave a pending message.
void process_command_line(int argc, char** argv);

// Parses `count` words.  1 when -h or -? ended the parsing, else 0; stops
// after the first word that leaves a message pending.
int parse_options(int count, char** words);

// The parser's place: the words, the current word and the current character.
struct ParseCursor {
  int count;
  char** words;
  int word;
  int chr;
  const char* current() const { return words[word]; }
  char peek() const { return words[word][chr]; }
};

// Value readers.  A value is taken from the rest of the current word, or,
// when the word has ended there, from the next word when that word is wholly
// such a value (`unitLetters`: it may also end in one of these letters;
// null: a required value, any next word that starts with one is taken).
// They return 1 and advance the cursor past what they took, else 0.
int option_unsigned_value(ParseCursor& c, int32_t* value, const char* unitLetters = "");
int option_signed_value(ParseCursor& c, int32_t* value, const char* unitLetters = "");
int option_real_value(ParseCursor& c, double* value, const char* unitLetters = "");
// The index of the current character in `letters` (taken), else 0.
int option_letter_index(ParseCursor& c, const char* letters, int32_t* index);
// The rest of the current word, else the next word unless it begins with
// '-'; the empty string when neither.  A value of kNameSize bytes or more
// records MsgFileNameTooLong.
void option_string_value(ParseCursor& c, char* value);

// Input names: wildcards expanded (sorted), folders become the output folder.
void add_input_name(const char* name);
// 1 when `name` is a folder; a name ending in '/' that is none records
// MsgFolderNotFound.
int check_directory_name(const char* name);

// Handles one option letter of `level` (1 to 3) at the cursor, the letter
// already taken.  0 when no option of that level has the letter.
int handle_option(ParseCursor& c, int level, char letter);

// The format-letter choice of the output format (format table letters).
void choose_format_by_letter(ParseCursor& c, int level, char letter, int format);
int format_by_letter(int level, char letter);

// ---- Statistics --------------------------------------------------------------

// -x: the facts of the current input on standard output; level 1 a keyed
// list, any other level a short summary.
void show_image_statistics(int level);

// The figures behind the statistics, for the current input.
struct ImageFigures {
  int32_t bitsPerPixel;
  int64_t colourCount;
  int64_t rawSize;
  int64_t fileSize;
  double compressionRatio;
};
ImageFigures image_figures();
// "3.2", "0.50", "2" ... : the ratio as the summary shows it before ":1".
void format_compression_ratio(double ratio, char* text, int size);
