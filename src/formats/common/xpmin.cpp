// X PixMap reader: XPM1, XPM2 and XPM3, one or two characters a pixel, up
// to 256 colours given in hexadecimal or by name.
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "xpm.h"
#include "xtext.h"

namespace {

constexpr int kFormat = FormatXpm;
constexpr int kScanLineSize = 80;     // lines searched for the form
constexpr int kIdentifyLineSize = 40;
constexpr int kIdentifyLines = 40;
constexpr int kHeaderLineSize = 256;
constexpr int kHeaderLines = 100;
constexpr size_t kColourLineLimit = 4096;
// The colour-name file is read whole up to this size; X11's is about 17 KB.
constexpr int64_t kColourNameFileLimit = int64_t{1} << 20;
constexpr int32_t kMaxColours = 256;
// The most read in search of the next string or past one comment: an
// endless input is refused instead of scanned for ever.
constexpr int64_t kMaxSkip = int64_t{1} << 20;
constexpr int32_t kKeySpace = 1 << 16;  // every one- and two-character key

struct ColourName {
  uint8_t rgb[3];
  std::string name;
};

struct XpmReadState {
  OwnedStream stream;
  int32_t form = XpmForm1;
  int32_t charsPerPixel = 1;
  int32_t width = 0, height = 0, colours = 0;
  int32_t nextRow = 0;
  bool inString = false;           // between the quotes of a row string
  std::vector<int16_t> keyTable;   // palette index of each key, -1 for none
  uint8_t palette[768] = {};
  std::string inputName;
  std::vector<ColourName> colourNames;  // loaded at the first name, open only
  bool namesLoaded = false;
};

ModuleState<XpmReadState> reader;
bool lineInComment = false;  // xpm_read_line_skip_comments across lines

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

// A failure whose message is already recorded.
int fail_recorded() {
  return 0;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && starts_with_nocase(a.c_str(), b.c_str());
}

void blank_comments(char* line, bool& inComment) {
  for (char* p = line; *p != 0; ++p) {
    if (!inComment && p[0] == '/' && p[1] == '*') {
      inComment = true;
      *p++ = ' ';
      *p = ' ';
    } else if (inComment && p[0] == '*' && p[1] == '/') {
      inComment = false;
      *p++ = ' ';
      *p = ' ';
    } else if (inComment && *p != '\n') {
      *p = ' ';
    }
  }
}

// Reads characters (comments passed over) until `wanted`; false at the end
// or after kMaxSkip characters.
bool skip_to(FILE* in, int wanted) {
  int64_t read = 0;
  for (int c = xpm_getc_skip_comments(in); c != wanted; c = xpm_getc_skip_comments(in)) {
    if (c == EOF || ++read > kMaxSkip) return false;
  }
  return true;
}

// The rest of the current line without its line end (and no longer than
// kColourLineLimit); false at the end of the file or once `budget`
// characters have been read.
bool read_line_within(FILE* in, std::string& out, int64_t& budget) {
  out.clear();
  if (budget <= 0) return false;
  int c = std::getc(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(in)) {
    if (--budget == 0) return false;
    if (c != '\r' && out.size() < kColourLineLimit) out.push_back(static_cast<char>(c));
  }
  --budget;
  return true;
}

bool read_rest_of_line(FILE* in, std::string& out) {
  int64_t budget = kMaxSkip;
  return read_line_within(in, out, budget);
}

// ---- The form and the four values -------------------------------------------

int32_t detect_form(FILE* in) {
  char line[kScanLineSize];
  int32_t form = XpmForm1;
  for (int n = 0; n < kHeaderLines && read_text_line(line, kScanLineSize, in) != nullptr; ++n) {
    if (std::strstr(line, "! XPM2") != nullptr) {
      form = XpmForm2;
      break;
    }
    if (std::strstr(line, "XPM") != nullptr) {
      form = XpmForm3;
      break;
    }
  }
  std::rewind(in);
  return form;
}

bool scan_values(const char* text, XpmReadState& r) {
  return std::sscanf(text, "%d %d %d %d", &r.width, &r.height, &r.colours, &r.charsPerPixel) == 4;
}

// A line cut at the buffer's size leaves the rest of it unread.
void finish_line(const char* line, FILE* in) {
  if (std::strchr(line, '\n') != nullptr) return;
  int64_t read = 0;
  for (int c = std::getc(in); c != EOF && c != '\n' && ++read <= kMaxSkip; c = std::getc(in)) {
  }
}

bool read_values_xpm3(XpmReadState& r) {
  char line[kHeaderLineSize];
  int n = 0;
  for (; n < kHeaderLines; ++n) {
    if (xpm_read_line_skip_comments(line, kHeaderLineSize, r.stream) == nullptr) return false;
    if (std::strstr(line, "static") != nullptr && std::strstr(line, "char") != nullptr) break;
  }
  if (n == kHeaderLines) return false;
  // The values string usually has a line of its own, after a comment line
  // that names the values.
  const char* quote = std::strchr(line, '"');
  if (quote == nullptr) {
    finish_line(line, r.stream);
    if (xpm_read_line_skip_comments(line, kHeaderLineSize, r.stream) == nullptr) return false;
    quote = std::strchr(line, '"');
    if (quote == nullptr) return false;
  }
  finish_line(line, r.stream);
  return scan_values(quote + 1, r);
}

bool read_values_xpm2(XpmReadState& r) {
  char line[kHeaderLineSize];
  for (int n = 0; n < kHeaderLines; ++n) {
    if (read_text_line(line, kHeaderLineSize, r.stream) == nullptr) return false;
    if (line[0] == '!') {
      finish_line(line, r.stream);
      continue;
    }
    finish_line(line, r.stream);
    return scan_values(line, r);
  }
  return false;
}

// The number after `suffix` on a define line within the next lines; a
// define that is not found leaves the stream where the search began.
bool read_define(FILE* in, const char* suffix, int32_t& value) {
  const long start = std::ftell(in);
  char line[kHeaderLineSize];
  for (int n = 0; n < kHeaderLines; ++n) {
    if (xpm_read_line_skip_comments(line, kHeaderLineSize, in) == nullptr) break;
    finish_line(line, in);
    if (std::strstr(line, "define") != nullptr && std::strstr(line, suffix) != nullptr) {
      value = number_after(line, suffix);
      return true;
    }
  }
  std::clearerr(in);
  if (start >= 0) std::fseek(in, start, SEEK_SET);
  lineInComment = false;
  return false;
}

bool read_values_xpm1(XpmReadState& r) {
  if (!read_define(r.stream, "_width", r.width) || !read_define(r.stream, "_height", r.height) ||
      !read_define(r.stream, "_ncolors", r.colours)) {
    return false;
  }
  r.charsPerPixel = 1;  // unless the file says otherwise
  read_define(r.stream, "_chars_per_pixel", r.charsPerPixel);
  return true;
}

bool read_values(XpmReadState& r) {
  switch (r.form) {
    case XpmForm3:
      return read_values_xpm3(r);
    case XpmForm2:
      return read_values_xpm2(r);
    default:
      return read_values_xpm1(r);
  }
}

// Zero characters a pixel serve only a single colour.
bool values_valid(const XpmReadState& r) {
  return r.width >= 1 && r.height >= 1 && r.width <= kXTextMaxSide && r.height <= kXTextMaxSide &&
         r.colours >= 1 && r.colours <= kMaxColours && r.charsPerPixel >= 0 && r.charsPerPixel <= 2 &&
         (r.charsPerPixel > 0 || r.colours == 1);
}

// ---- Colours ---------------------------------------------------------------

// A file of that name that can be read as one: a folder, a device or a
// FIFO named rgb.txt is passed over.
FILE* open_colour_name_file(const std::string& path) {
  struct stat about;
  if (stat(path.c_str(), &about) != 0 || !S_ISREG(about.st_mode)) return nullptr;
  return std::fopen(path.c_str(), "r");
}

FILE* find_colour_name_file(const XpmReadState& r) {
  std::vector<char> folder(r.inputName.begin(), r.inputName.end());
  folder.push_back(0);
  strip_file_name(folder.data());
  std::vector<std::string> places = {"rgb.txt", std::string(folder.data()) + "rgb.txt"};
  places.insert(places.end(), xpmSystemColourFiles.begin(), xpmSystemColourFiles.end());
  for (const std::string& place : places) {
    if (FILE* in = open_colour_name_file(place)) return in;
  }
  return nullptr;
}

// One entry a line: three numbers, then the name from the line's first
// letter to its end.
void add_colour_name(XpmReadState& r, const std::string& line) {
  int red, green, blue;
  if (std::sscanf(line.c_str(), "%d %d %d", &red, &green, &blue) != 3) return;
  const char* name = line.c_str();
  while (*name != 0 && !std::isalpha(static_cast<unsigned char>(*name))) ++name;
  std::string text(name);
  while (!text.empty() && is_blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  r.colourNames.push_back(
      {{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)}, text});
}

bool load_colour_names(XpmReadState& r) {
  r.namesLoaded = true;
  const OwnedStream in(find_colour_name_file(r));
  if (in == nullptr) return set_error_msg_str(MsgRgbTxtNotFound, "XPM") != 0;
  int64_t budget = kColourNameFileLimit;
  std::string line;
  while (read_line_within(in, line, budget)) add_colour_name(r, line);
  return true;
}

bool hex_colour(const std::string& digits, uint8_t* rgb) {
  const size_t count = digits.size();
  bool allHex = count >= 3 && count <= 12 && count % 3 == 0;
  for (size_t i = 0; allHex && i < count; ++i) allHex = hex_digit_value(digits[i]) >= 0;
  if (!allHex) {
    // Only a value that reads as the decimal number 0 is black.
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || value != 0) return false;
    std::memset(rgb, 0, 3);
    return true;
  }
  const size_t group = count / 3;
  for (int k = 0; k < 3; ++k) {
    const char* at = digits.c_str() + k * group;
    const int high = hex_digit_value(at[0]);
    rgb[k] = static_cast<uint8_t>(group == 1 ? high * 16 : high * 16 + hex_digit_value(at[1]));
  }
  return true;
}

// A name ends at the string's closing quote, at the end of the line or
// where the line's next colour key begins.
std::string colour_name(const char* text) {
  std::string name(text, std::strcspn(text, "\""));
  for (const char* key : {" c ", " g ", " g4 ", " m ", " s "}) {
    const size_t at = name.find(key);
    if (at != std::string::npos) name.resize(at);
  }
  while (!name.empty() && is_blank(static_cast<unsigned char>(name.back()))) name.pop_back();
  return name;
}

// False after recording a failure.  Black and white need no colour-name
// file; they are whole names, since "white smoke" is a colour of its own.
bool named_colour(XpmReadState& r, const std::string& name, uint8_t* rgb) {
  std::memset(rgb, 0, 3);
  const char* text = name.c_str();
  if (name.empty() || starts_with_nocase(text, "Transparent") || starts_with_nocase(text, "None") ||
      equal_nocase(name, "black")) {
    return true;
  }
  if (equal_nocase(name, "white")) {
    std::memset(rgb, 255, 3);
    return true;
  }
  if (!r.namesLoaded && !load_colour_names(r)) return false;
  for (const ColourName& entry : r.colourNames) {
    if (equal_nocase(entry.name, name)) {
      std::memcpy(rgb, entry.rgb, 3);
      break;
    }
  }
  return true;
}

// False after recording a failure.
bool parse_colour(XpmReadState& r, const char* text, uint8_t* rgb) {
  while (*text == ' ') ++text;
  if (*text == '#') {
    const char* digits = text + 1;
    const std::string value(digits, std::strcspn(digits, "\" \t"));
    if (starts_with_nocase(digits, "Transparent") || starts_with_nocase(digits, "None")) {
      std::memset(rgb, 0, 3);
      return true;
    }
    return hex_colour(value, rgb) || set_io_error(kFormat, IoReadError);
  }
  return named_colour(r, colour_name(text), rgb);
}

// The colour text of an XPM2 or XPM3 colour line: after the first of the
// keys c, g, g4 and m.
const char* after_colour_key(std::string& rest) {
  for (char& c : rest) {
    if (c == '\t') c = ' ';
  }
  rest.push_back(' ');  // a key at the very end still has its space
  for (const char* key : {" c ", " g ", " g4 ", " m "}) {
    const size_t at = rest.find(key);
    if (at != std::string::npos) return rest.c_str() + at + std::strlen(key);
  }
  return nullptr;
}

void set_key(XpmReadState& r, int32_t key, int32_t index) {
  if (r.keyTable[key] < 0) r.keyTable[key] = static_cast<int16_t>(index);
}

// The key of a colour of a quoted form, read as it stands: inside the
// quotes every character is part of it.
bool read_quoted_key(XpmReadState& r, int32_t& key) {
  if (!skip_to(r.stream, '"')) return false;
  key = 0;
  for (int32_t k = 0; k < r.charsPerPixel; ++k) {
    const int c = std::getc(r.stream);
    if (c == EOF) return false;
    key = key * 256 + static_cast<unsigned char>(c);
  }
  return true;
}

// False after recording a failure.
bool read_colour(XpmReadState& r, int32_t index) {
  std::string rest;
  int32_t key = 0;
  const char* text = nullptr;
  if (r.form == XpmForm2) {
    do {
      if (!read_rest_of_line(r.stream, rest)) return set_io_error(kFormat, IoReadError) != 0;
    } while (!rest.empty() && rest[0] == '!');
    if (rest.size() < static_cast<size_t>(r.charsPerPixel)) return set_io_error(kFormat, IoReadError) != 0;
    for (int32_t k = 0; k < r.charsPerPixel; ++k) key = key * 256 + static_cast<unsigned char>(rest[k]);
    rest.erase(0, static_cast<size_t>(r.charsPerPixel));
  } else if (!read_quoted_key(r, key)) {
    return set_io_error(kFormat, IoReadError) != 0;
  }
  if (r.form == XpmForm1) {
    if (!skip_to(r.stream, '"') || !skip_to(r.stream, '"') || !read_rest_of_line(r.stream, rest)) {
      return set_io_error(kFormat, IoReadError) != 0;
    }
    text = rest.c_str();
  } else {
    if (r.form == XpmForm3 && !read_rest_of_line(r.stream, rest)) return set_io_error(kFormat, IoReadError) != 0;
    std::vector<char> line(rest.begin(), rest.end());
    line.push_back(0);
    bool inComment = false;
    blank_comments(line.data(), inComment);
    rest = line.data();
    text = after_colour_key(rest);
    if (text == nullptr) return set_io_error(kFormat, IoReadError) != 0;
  }
  set_key(r, key, index);
  return parse_colour(r, text, r.palette + 3 * index);
}

// ---- Pixels ----------------------------------------------------------------

// The next character of the pixel data: row strings are read as they
// stand, and between them everything up to the next opening quote
// (comments included) is passed over.
int next_pixel_char(XpmReadState& r) {
  if (r.form == XpmForm2) {
    int c;
    do {
      c = std::getc(r.stream);
    } while (c == '\r' || c == '\n');
    return c;
  }
  for (;;) {
    if (!r.inString) {
      if (!skip_to(r.stream, '"')) return EOF;
      r.inString = true;
    }
    const int c = std::getc(r.stream);
    if (c != '"') return c;
    r.inString = false;
  }
}

// Rows of zero characters a pixel are empty strings (or empty lines).
bool pass_over_empty_row(XpmReadState& r) {
  if (r.form == XpmForm2) {
    std::string ignored;
    return read_rest_of_line(r.stream, ignored);
  }
  if (!r.inString && !skip_to(r.stream, '"')) return false;
  r.inString = false;
  for (int c = std::getc(r.stream); c != '"'; c = std::getc(r.stream)) {
    if (c == EOF) return false;
  }
  return true;
}

bool read_row(XpmReadState& r, uint8_t* out, int32_t delivered) {
  if (r.charsPerPixel == 0) {
    std::memset(out, 0, static_cast<size_t>(delivered));
    return pass_over_empty_row(r);
  }
  for (int32_t x = 0; x < r.width; ++x) {
    int32_t key = 0;
    for (int32_t k = 0; k < r.charsPerPixel; ++k) {
      const int c = next_pixel_char(r);
      if (c == EOF) return false;
      key = key * 256 + static_cast<unsigned char>(c);
    }
    const int16_t index = r.keyTable[key];
    if (x < delivered) out[x] = static_cast<uint8_t>(index < 0 ? 0 : index);
  }
  return true;
}

// Leaves the stream at the first pixel (inside the first row string for
// the quoted forms).
bool find_pixels(XpmReadState& r) {
  if (r.form == XpmForm2) return true;
  if (r.form == XpmForm1 && !skip_to(r.stream, '{')) return false;
  if (r.charsPerPixel == 0) return true;  // each empty row string is passed over whole
  if (!skip_to(r.stream, '"')) return false;
  r.inString = true;
  return true;
}

bool read_header(XpmReadState& r) {
  r.form = detect_form(r.stream);
  if (!read_values(r) || !values_valid(r)) return set_io_error(kFormat, IoReadError) != 0;
  if (r.form == XpmForm1 && !skip_to(r.stream, '=')) return set_io_error(kFormat, IoReadError) != 0;
  r.keyTable.assign(kKeySpace, -1);
  for (int32_t i = 0; i < r.colours; ++i) {
    if (!read_colour(r, i)) return false;
  }
  r.colourNames.clear();
  r.colourNames.shrink_to_fit();
  return find_pixels(r) || set_io_error(kFormat, IoReadError) != 0;
}

}  // namespace

std::vector<std::string> xpmSystemColourFiles = {"/etc/X11/rgb.txt", "/usr/share/X11/rgb.txt"};

int xpm_getc_skip_comments(FILE* stream) {
  for (;;) {
    const int c = std::getc(stream);
    if (c != '/') return c;
    const int next = std::getc(stream);
    if (next != '*') {
      if (next != EOF) std::ungetc(next, stream);
      return c;
    }
    int previous = 0;
    int64_t read = 0;
    for (int d = std::getc(stream); !(previous == '*' && d == '/'); d = std::getc(stream)) {
      if (d == EOF || ++read > kMaxSkip) return EOF;
      previous = d;
    }
  }
}

int xpm_line_has_text(const char* line) {
  for (; *line != 0; ++line) {
    if (!is_blank(static_cast<unsigned char>(*line))) return 1;
  }
  return 0;
}

char* xpm_read_line_skip_comments(char* buffer, int size, FILE* stream) {
  for (int64_t read = 0; read <= kMaxSkip && read_text_line(buffer, size, stream) != nullptr;
       read += size) {  // a piece is at most size - 1 characters
    blank_comments(buffer, lineInComment);
    if (xpm_line_has_text(buffer)) return buffer;
  }
  return nullptr;
}

int xpm_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "r")) return 0;
  char line[kIdentifyLineSize];
  int found = 0;
  if (find_line_holding(in, kIdentifyLines, line, kIdentifyLineSize, "define", "_width") >= 0) {
    for (int n = 0; !found && n < kIdentifyLines && read_text_line(line, kIdentifyLineSize, in); ++n) {
      found = std::strstr(line, "pixels") != nullptr || std::strstr(line, "colors") != nullptr;
    }
  } else {
    std::rewind(in);
    for (int n = 0; !found && n < kIdentifyLines && read_text_line(line, kIdentifyLineSize, in); ++n) {
      found = std::strcspn(line, "\n") < 20 && std::strstr(line, "XPM") != nullptr;
    }
  }
  return found;
}

int xpm_open_read(OpenReadArgs& args) {
  xpm_close_read(1);
  lineInComment = false;
  auto state = std::make_unique<XpmReadState>();
  XpmReadState& r = *state;
  r.inputName = args.name != nullptr ? args.name : "";
  r.stream.open(args.name, "r");
  if (r.stream == nullptr) return fail_read();
  if (!read_header(r)) return fail_recorded();

  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = r.colours;
  if (args.palette != nullptr) std::memcpy(args.palette, r.palette, sizeof r.palette);
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
  reader.adopt(std::move(state));
  return 1;
}

int xpm_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  XpmReadState& r = *reader;
  if (count < 0 || int64_t{r.nextRow} + count > r.height) return fail_read();
  const int32_t delivered = width < r.width ? width : r.width;
  for (int32_t k = 0; k < count; ++k) {
    if (!read_row(r, rows + int64_t{k} * stride, delivered)) return fail_read();
  }
  r.nextRow += count;
  return 1;
}

void xpm_close_read(int) { reader.close(); }

const FormatModule xpmModule = {
    xpm_identify,   xpm_open_read,  xpm_read_rows, xpm_close_read, xpm_set_output_type,
    xpm_open_write, xpm_write_rows, xpm_close_write, ReadOneByteOnly,
};
