// Helpers shared by the source-code text formats (XBM, XPM, Sun Icon):
// header lines searched for words, hexadecimal values and the C names the
// writers declare.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "format_module.h"
#include "module_state.h"

// Largest width or height the text readers accept.
constexpr int32_t kXTextMaxSide = 1 << 20;

// Value of a hexadecimal digit of either case, -1 for any other character.
int hex_digit_value(int c);

// Reads up to `lines` lines of up to size - 1 characters (carriage returns
// dropped) and stops at the first that holds `first` and, when not null,
// `second`; that line stays in `buffer`.  Returns its number from 0, or -1.
int find_line_holding(FILE* stream, int lines, char* buffer, int size, const char* first,
                      const char* second);

// The decimal number (white space and a sign allowed) right after the first
// `key` in `line`, clamped to the int32 range; 0 when there is none.
int32_t number_after(const char* line, const char* key);

// The next hexadecimal value of a bitmap's data: characters are skipped up
// to a '0', then up to an 'x' (with `xMustFollow` the 'x' must come next);
// then 1 to `maxDigits` digits.  A character that ends a shorter value is
// consumed.  -1 when the stream ends first or no digit follows the 'x'.
int32_t read_hex_value(FILE* stream, int maxDigits, bool xMustFollow);

// The raster of XBM and Sun Icon files: rows of hexadecimal values, each
// holding `bitsPerValue` pixels (a set bit is pixel value 1), a row
// starting with a new value.
struct HexBitmap {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t bitsPerValue = 8;
  bool firstPixelHigh = false;  // the first pixel in the most significant bit
  bool xMustFollow = false;     // see read_hex_value
  int32_t nextRow = 0;
};

// The next `count` rows, `stride` pixels apart; at most `width` pixels of
// each are stored.  False when a value is missing or the rows run past the
// height.
bool hex_bitmap_read_rows(HexBitmap& bitmap, uint8_t* rows, int32_t width, int32_t count,
                          int32_t stride);
// Fills the reader's out-parameters for a bilevel image of the bitmap's
// size: entry 0 white, entry 1 black, no resolution or gamma.
void describe_bilevel(OpenReadArgs& args, const HexBitmap& bitmap);

// What every text writer keeps: the stream, the image's size and the rows
// written so far.
struct TextOutput {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t nextRow = 0;
};

// Creates the output file for an image of the arguments' size; false after
// recording a failure of `format`.
bool open_text_output(TextOutput& out, const OpenWriteArgs& args, int format);
// Hands each row of a band to `write_row`; 0 after recording a write error
// of `format` when the stream fails, or an internal error when the band
// does not fit the image; else 1.
int write_text_rows(TextOutput& out, int format, const uint8_t* rows, int32_t width, int32_t count,
                    int32_t stride, void (*write_row)(const uint8_t* pixels));
// Writes `trailer` and closes the output; 0 after recording a write error
// of `format` when anything went wrong, else 1.  Nothing open gives 1.
int close_text_output(TextOutput& out, int format, const char* trailer);
// The bilevel palette with black first.
bool palette_is_black_then_white(const uint8_t* palette);

// The name a writer declares for `path`: its last component without the
// extension, with every character that cannot stand in a C identifier made
// '_' and a '_' before a leading digit ("image" when nothing is left).
std::string identifier_from_path(const char* path);
