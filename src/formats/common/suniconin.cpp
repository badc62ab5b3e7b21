// Sun Icon reader.
#include <cstring>
#include <memory>

#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "sunicon.h"
#include "xtext.h"

namespace {

// Opening makes two passes over the same stream: the first finds the sizes, the second starts
// again and stops after the line that ends the comment, so that the hexadecimal words come next.
// Row reads then go through the shared hex bitmap routine, which works on the `HexBitmap` set up
// at open. `reader` holds the single open image and receives it only after the header has been
// accepted.
constexpr int kFormat = FormatSunIcon;
constexpr int kLineSize = 80;
constexpr int kHeaderLines = 50;

struct SunIconReadState {
  HexBitmap bitmap;  // sixteen pixels a word, first pixel in bit 15
};

ModuleState<SunIconReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

// The first header line that holds each of the two sizes decides it, in
// whichever order they stand.
bool read_sizes(HexBitmap& b) {
  char line[kLineSize];
  bool haveWidth = false, haveHeight = false;
  // Fifty lines at most are searched. The two tests do not exclude each other, so one line such as
  // `Width=64, Height=48` settles both sizes.
  for (int n = 0; n < kHeaderLines && !(haveWidth && haveHeight); ++n) {
    if (read_text_line(line, kLineSize, b.stream) == nullptr) break;
    if (!haveWidth && std::strstr(line, "Width=") != nullptr) {
      haveWidth = true;
      b.width = number_after(line, "Width=");
    }
    if (!haveHeight && std::strstr(line, "Height=") != nullptr) {
      haveHeight = true;
      b.height = number_after(line, "Height=");
    }
  }
  return b.width > 0 && b.height > 0 && b.width <= kXTextMaxSide && b.height <= kXTextMaxSide;
}

// The data begins after the line that closes the header comment, which
// comes within the first lines.
bool skip_header(FILE* in) {
  std::rewind(in);
  char line[kLineSize];
  for (int n = 0; n < kHeaderLines; ++n) {
    if (read_text_line(line, kLineSize, in) == nullptr) return !std::ferror(in);
    if (std::strstr(line, "*/") != nullptr) return !std::ferror(in);
  }
  return false;
}

}  // namespace

int sunicon_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "r")) return 0;
  char line[kLineSize];
  const bool found = find_line_holding(in, kHeaderLines, line, kLineSize, "Format_version", nullptr) >= 0;
  return found ? 1 : 0;
}

int sunicon_open_read(OpenReadArgs& args) {
  // The earlier image is given up first, even when this open then fails.
  sunicon_close_read(1);
  auto state = std::make_unique<SunIconReadState>();
  HexBitmap& b = state->bitmap;
  b.bitsPerValue = 16;
  b.firstPixelHigh = true;
  b.xMustFollow = true;
  b.stream.open(args.name, "r");
  // The order counts: `skip_header` must come last, since it leaves the stream where the row reads
  // begin.
  if (b.stream == nullptr || !read_sizes(b) || !skip_header(b.stream)) return fail_read();
  describe_bilevel(args, b);
  reader.adopt(std::move(state));
  return 1;
}

int sunicon_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  return hex_bitmap_read_rows(reader->bitmap, rows, width, count, stride) ? 1 : fail_read();
}

void sunicon_close_read(int) { reader.close(); }

const FormatModule suniconModule = {
    sunicon_identify,   sunicon_open_read,  sunicon_read_rows, sunicon_close_read, nullptr,
    sunicon_open_write, sunicon_write_rows, sunicon_close_write, ReadOneByteOnly,
};
