// Epson Stylus reader: the job is walked once, command by command, to
// find the page's size, colours and resolution; its rows are not decoded.
// A stream this walk does not know ends the open with the walk's own text.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "epson.h"
#include "fax_page.h"
#include "ink_table.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace epson;

namespace {

constexpr char kNotSupported[] = "Reading Epson Stylus files is not yet supported.\n";

// What the walk keeps between commands.
struct EpsonReaderState {
  bool haveOrigin = false;
  int32_t origin = 0;  // the first vertical position met
  int32_t lastColour = 0;
};

struct Walk {
  FILE* in = nullptr;
  EpsonReaderState state;
  int64_t width = 0, height = 0;
  int32_t colours = 2;
  int32_t resolution = 0;
};

ModuleState<EpsonReaderState> reader;

// A fault of the file itself names no system reason; a failed open does.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// The letter as the walk's messages show it: a byte that is no printable
// character would reach the terminal as a control code (or end the text).
char shown(int letter) { return letter >= 0x20 && letter < 0x7F ? static_cast<char>(letter) : '?'; }

int unexpected(const char* templ, int letter) {
  char text[64];
  std::snprintf(text, sizeof text, templ, shown(letter), letter);
  return set_error(text);
}

bool read_byte(FILE* in, int& value) {
  value = std::getc(in);
  return value != EOF;
}

bool read_u16(FILE* in, int& value) {
  value = read_u16_le(in);
  return !std::feof(in) && !std::ferror(in);
}

// ESC "(" and its letter.  1, or 0 with the message pending.
int walk_extended(Walk& w) {
  int letter = 0, value = 0;
  if (!read_byte(w.in, letter)) return read_error();
  switch (letter) {
    case 'C':
      return skip_stream_bytes(w.in, 2) && read_u16(w.in, value) ? 1 : read_error();
    case 'G':
      return skip_stream_bytes(w.in, 3) ? 1 : read_error();
    case 'U':
      if (!skip_stream_bytes(w.in, 2) || !read_byte(w.in, value)) return read_error();
      // A unit of 0 states no resolution.
      w.resolution = value > 0 ? kUnitBase / value : 0;
      return 1;
    case 'V':
      if (!skip_stream_bytes(w.in, 2) || !read_u16(w.in, value)) return read_error();
      if (!w.state.haveOrigin) {
        w.state.haveOrigin = true;
        w.state.origin = value;
      }
      if (value - w.state.origin > w.height) w.height = value - w.state.origin;
      return 1;
    case 'c':
      return skip_stream_bytes(w.in, 2) && read_u16(w.in, value) && read_u16(w.in, value) ? 1 : read_error();
    default:
      return unexpected("(%c : Unexpected command (%02x)\n", letter);
  }
}

// PackBits records standing for `count` bytes.
int skip_packbits(FILE* in, int64_t count) {
  for (int64_t done = 0; done < count;) {
    int control = 0;
    if (!read_byte(in, control)) return read_error();
    const int64_t stands = control < 128 ? control + 1 : 257 - control;
    if (done + stands > count) return set_error("oops\n");
    if (!skip_stream_bytes(in, control < 128 ? stands : 1)) return read_error();
    done += stands;
  }
  return 1;
}

// ESC "." and the raster data that follows it.
int walk_raster(Walk& w) {
  int compression = 0, dotRows = 0, dots = 0, end = 0;
  if (!read_byte(w.in, compression) || !skip_stream_bytes(w.in, 2) || !read_byte(w.in, dotRows) || !read_u16(w.in, dots)) {
    return read_error();
  }
  if (dots > w.width) w.width = dots;
  const int64_t bytes = int64_t{dotRows} * ((dots + 7) / 8);
  if (compression != 0) {
    if (!skip_packbits(w.in, bytes)) return 0;
  } else {
    const int64_t left = stream_bytes_left(w.in);
    if (left < bytes || fseeko(w.in, bytes, SEEK_CUR) != 0) return read_error();
  }
  if (!read_byte(w.in, end)) return read_error();
  if (end != kCarriageReturn) {
    char text[64];
    std::snprintf(text, sizeof text, "expected c/r not found (%02x)\n", end);
    return set_error(text);
  }
  return 1;
}

int walk_command(Walk& w) {
  int letter = 0, value = 0;
  if (!read_byte(w.in, letter)) return read_error();
  switch (letter) {
    case '(': return walk_extended(w);
    case '.': return walk_raster(w);
    case '@': return 1;
    case 'U': return skip_stream_bytes(w.in, 1) ? 1 : read_error();
    case '\\': return read_u16(w.in, value) ? 1 : read_error();
    case 'r':
      if (!read_byte(w.in, value)) return read_error();
      w.state.lastColour = value;
      if (value != 0) w.colours = 8;
      return 1;
    default:
      return unexpected("%c  : Unexpected command (%02x)\n", letter);
  }
}

// 1 when the whole stream was walked, else 0 with the message pending.
int walk(Walk& w) {
  for (int byte = std::getc(w.in); byte != EOF; byte = std::getc(w.in)) {
    if (byte == kFormFeed) continue;
    if (byte != kEscape) {
      char text[40];
      std::snprintf(text, sizeof text, "unexpected char (%02x)\n", byte);
      return set_error(text);
    }
    if (!walk_command(w)) return 0;
  }
  return std::ferror(w.in) ? read_error() : 1;
}

}  // namespace

int epson_identify(const char* name) { return fax_page::file_begins_with(name, "\x1b@"); }

int epson_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<EpsonReaderState>();
  OwnedStream in;
  // The walk measures what is left of the file: only a regular file will
  // do (the driver copies a device's input into one).
  if (!in.open(args.name, "rb", true)) return read_error(true);
  if (stream_bytes_left(in) < 0) return read_error();
  Walk w;
  w.in = in;
  if (!walk(w)) return 0;
  in.reset();
  if (!w.state.haveOrigin) return read_error();
  uint8_t palette[768];
  ink_table::make_page_palette(w.colours, palette);
  describe_input(args, static_cast<int32_t>(w.width), static_cast<int32_t>(w.height), w.colours, palette);
  if (args.xres != nullptr) *args.xres = w.resolution;
  if (args.yres != nullptr) *args.yres = w.resolution;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  *state = w.state;
  reader.adopt(std::move(state));
  return 1;
}

int epson_read_rows(uint8_t*, uint8_t*, int32_t, int32_t, int32_t) { return set_error(kNotSupported); }

void epson_close_read(int) { reader.close(); }

const FormatModule epsonModule = {
    epson_identify,    epson_open_read,  epson_read_rows,   epson_close_read, epson_set_output_type,
    epson_open_write,  epson_write_rows, epson_close_write, 0,
};
