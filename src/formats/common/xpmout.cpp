// X PixMap writer: XPM1, XPM3 or XPM2, keys 'a' to 'z' for up to 26
// colours, else two letters 'a' to 'p'.
#include <memory>
#include <string>

#include "module_state.h"
#include "pending.h"
#include "xpm.h"
#include "xtext.h"

namespace {

// Turns palette-indexed rows into XPM text. The output type set beforehand picks the form and the
// digits per colour when xpm_open_write starts a file; that call writes the complete header and
// colour list before it hands its state to writer. Bands then go through write_text_rows, which
// calls back write_row for each row, and xpm_close_write adds the ending and drops the state. The
// colour list and the rows must derive keys from an index in the same way, or the pixels would
// name the wrong colours.
constexpr int kFormat = FormatXpm;
constexpr int32_t kOneCharacterColours = 27;  // fewer colours take one character

int32_t outputType = 0;

struct XpmWriteState {
  TextOutput out;
  int32_t form = XpmForm1;
  int32_t charsPerPixel = 1;
  bool sixteenBit = false;
  int32_t colours = 0;
  // Nonzero until the first row string is out; write_row uses it to choose the separator.
  int32_t firstRow = 1;
};

ModuleState<XpmWriteState> writer;

// With one character, index 25 gives "z". With two, the index is split in base 16: 26 is 1 * 16 +
// 10 and gives "bk", and 255 gives "pp", the last key there is room for.
std::string key_of(const XpmWriteState& w, int32_t index) {
  if (w.charsPerPixel == 1) return std::string(1, static_cast<char>('a' + index));
  return {static_cast<char>('a' + index / 16), static_cast<char>('a' + index % 16)};
}

std::string colour_of(const XpmWriteState& w, const uint8_t* rgb) {
  char text[16];
  // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0xab becomes abab
  // and 255 becomes the full ffff.
  if (w.sixteenBit) {
    std::snprintf(text, sizeof text, "#%04x%04x%04x", rgb[0] * 257, rgb[1] * 257, rgb[2] * 257);
  } else {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  }
  return text;
}

void write_header_xpm1(const XpmWriteState& w, const char* name, const uint8_t* palette) {
  FILE* out = w.out.stream;
  std::fprintf(out, "#define %s_format %d\n#define %s_width %d\n#define %s_height %d\n", name, 1, name,
               w.out.width, name, w.out.height);
  std::fprintf(out, "#define %s_ncolors %d\n#define %s_chars_per_pixel %d\n", name, w.colours, name,
               w.charsPerPixel);
  std::fprintf(out, "static char *%s_colors[] = {\n", name);
  for (int32_t i = 0; i < w.colours; ++i) {
    std::fprintf(out, "\"%s\", \"%s\"%s", key_of(w, i).c_str(), colour_of(w, palette + 3 * i).c_str(),
                 i + 1 < w.colours ? ",\n" : "\n");
  }
  std::fprintf(out, "};\nstatic char *%s_pixels[] = {", name);
}

void write_header_xpm3(const XpmWriteState& w, const char* name, const uint8_t* palette) {
  FILE* out = w.out.stream;
  std::fprintf(out, "/* XPM */\nstatic char * %s[] = {\n\"%d %d %d %d\",\n", name, w.out.width, w.out.height,
               w.colours, w.charsPerPixel);
  // Every colour string is followed by a comma, the last one too, because the row strings continue
  // the same array. The last has no line end since write_row begins its first row with one.
  for (int32_t i = 0; i < w.colours; ++i) {
    std::fprintf(out, "\"%s c %s\",%s", key_of(w, i).c_str(), colour_of(w, palette + 3 * i).c_str(),
                 i + 1 < w.colours ? "\n" : "");
  }
}

void write_header_xpm2(const XpmWriteState& w, const uint8_t* palette) {
  FILE* out = w.out.stream;
  std::fprintf(out, "! XPM2\n%d %d %d %d\n", w.out.width, w.out.height, w.colours, w.charsPerPixel);
  for (int32_t i = 0; i < w.colours; ++i) {
    std::fprintf(out, "%s c %s\n", key_of(w, i).c_str(), colour_of(w, palette + 3 * i).c_str());
  }
}

void write_row(const uint8_t* pixels) {
  XpmWriteState& w = *writer;
  FILE* out = w.out.stream;
  const bool quoted = w.form != XpmForm2;
  if (quoted) {
    // The separator goes in front of a row, so no comma follows the last row and the closing brace
    // can come directly after it.
    std::fputs(w.firstRow ? "\n\"" : ",\n\"", out);
    w.firstRow = 0;
  }
  for (int32_t x = 0; x < w.out.width; ++x) {
    // An index beyond the colour list has no key in the header, so it is written as colour 0.
    const int index = pixels[x] < w.colours ? pixels[x] : 0;
    if (w.charsPerPixel == 1) {
      std::fputc('a' + index, out);
    } else {
      std::fputc('a' + index / 16, out);
      std::fputc('a' + index % 16, out);
    }
  }
  std::fputs(quoted ? "\"" : "\n", out);
}

}  // namespace

int xpm_set_output_type(int32_t type, int32_t*) {
  outputType = type;
  return 1;
}

int xpm_open_write(const OpenWriteArgs& args) {
  xpm_close_write();
  int32_t form = outputType;
  // The 16-bit choice is an offset added to the form number; it is taken off before the form is
  // checked.
  const bool sixteenBit = form >= kXpmSixteenBit;
  if (sixteenBit) form -= kXpmSixteenBit;
  if (form != XpmForm1 && form != XpmForm3 && form != XpmForm2) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The state stays local until the header is written without error, so a failed open leaves
  // writer empty and later row calls are refused.
  auto state = std::make_unique<XpmWriteState>();
  XpmWriteState& w = *state;
  w.form = form;
  w.sixteenBit = sixteenBit;
  w.colours = args.colours;
  w.charsPerPixel = args.colours < kOneCharacterColours ? 1 : 2;
  if (!open_text_output(w.out, args, kFormat)) return 0;
  const std::string name = identifier_from_path(args.name);
  if (form == XpmForm1) {
    write_header_xpm1(w, name.c_str(), args.palette);
  } else if (form == XpmForm3) {
    write_header_xpm3(w, name.c_str(), args.palette);
  } else {
    write_header_xpm2(w, args.palette);
  }
  // The stream's error flag stays set once raised, so one test covers all the header's prints.
  if (std::ferror(w.out.stream)) return set_io_error(kFormat, IoWriteError);
  writer.adopt(std::move(state));
  return 1;
}

int xpm_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  return write_text_rows(writer->out, kFormat, rows, width, count, stride, write_row);
}

int xpm_close_write() {
  // Closing with nothing open succeeds, which lets xpm_open_write call this first unconditionally.
  if (!writer) return 1;
  const int result = close_text_output(writer->out, kFormat, writer->form != XpmForm2 ? "\n};\n" : "");
  writer.close();
  return result;
}
