// X PixMap in its three text forms: XPM1 (defines and two string arrays),
// XPM2 (plain lines after "! XPM2") and XPM3 (one string array after
// "/* XPM */").  Always paletted; colour names are looked up in "rgb.txt".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format_module.h"

enum XpmForm : int32_t {
  XpmForm1 = 0,
  XpmForm3 = 1,
  XpmForm2 = 2,
};

// Output types 0, 1, 2 write XPM1, XPM3, XPM2; 10 more writes the colours
// with four hexadecimal digits a component.
constexpr int32_t kXpmSixteenBit = 10;

// The next character, comments from "/*" to "*/" passed over; a '/' not
// followed by '*' is returned with the character after it left unread.
// EOF at the end.
int xpm_getc_skip_comments(FILE* stream);
// 1 when `line` holds a character other than white space.
int xpm_line_has_text(const char* line);
// The next line (up to size - 1 characters, carriage returns dropped) that
// has text once its comments are blanked; a comment may continue over
// lines.  Null at the end of the file.
char* xpm_read_line_skip_comments(char* buffer, int size, FILE* stream);

int xpm_identify(const char* name);
int xpm_open_read(OpenReadArgs& args);
int xpm_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void xpm_close_read(int closeStream);
int xpm_set_output_type(int32_t type, int32_t* extra);
int xpm_open_write(const OpenWriteArgs& args);
int xpm_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride);
int xpm_close_write();

// The system's colour-name files, tried in order when neither the current
// folder nor the input's folder holds an "rgb.txt".
extern std::vector<std::string> xpmSystemColourFiles;

extern const FormatModule xpmModule;
