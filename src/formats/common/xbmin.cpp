// X BitMap reader.
#include <memory>
#include <string>

#include "module_state.h"
#include "pending.h"
#include "xbm.h"
#include "xtext.h"

namespace {

// Reads a bitmap by searching its C source as text, without parsing the language. Opening takes
// the two sizes from their defines, moves to the '=' before the data and notes how wide each value
// is; the stream then stays in the module's state at that point, and rows are decoded from it in
// file order as they are asked for.
constexpr int kFormat = FormatXbm;
constexpr int kLineSize = 80;
constexpr int kIdentifyLines = 50;
constexpr int kHeaderLines = 100;

struct XbmReadState {
  HexBitmap bitmap;  // eight pixels a value, first pixel in bit 0
};

ModuleState<XbmReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

// 0 stands for a missing line as well, which the size check in xbm_open_read refuses.
int32_t read_define(FILE* in, const char* suffix) {
  char line[kLineSize];
  if (find_line_holding(in, kHeaderLines, line, kLineSize, "define", suffix) < 0) return 0;
  return number_after(line, suffix);
}

// Moves past the '=' that opens the data and tells from the declaration
// before it whether the values are X10 shorts.  The declaration follows
// the defines closely: an endless input is refused after kMostBeforeData.
bool find_data(HexBitmap& b) {
  constexpr int64_t kMostBeforeData = int64_t{1} << 16;
  std::string declaration;
  int64_t read = 0;
  for (int c = std::getc(b.stream); c != '='; c = std::getc(b.stream)) {
    if (c == EOF || ++read > kMostBeforeData) return false;
    // Only the declaration nearest the '=' counts, so a "short" in an earlier statement has no
    // effect.
    if (c == ';') declaration.clear();
    // Drops the older half, which bounds the memory used.
    if (declaration.size() >= 256) declaration.erase(0, 128);
    declaration.push_back(static_cast<char>(c));
  }
  if (declaration.find("short") != std::string::npos) b.bitsPerValue = 16;
  return true;
}

}  // namespace

int xbm_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "r")) return 0;
  char line[kLineSize];
  // The stream is not rewound between the two searches, so the width is looked for first.
  const bool found = find_line_holding(in, kIdentifyLines, line, kLineSize, "define", "_width") >= 0 &&
                     find_line_holding(in, kIdentifyLines, line, kLineSize, "bits", nullptr) >= 0;
  return found ? 1 : 0;
}

int xbm_open_read(OpenReadArgs& args) {
  xbm_close_read(1);
  auto state = std::make_unique<XbmReadState>();
  HexBitmap& b = state->bitmap;
  b.stream.open(args.name, "r");
  if (b.stream == nullptr) return fail_read();
  b.width = read_define(b.stream, "_width");
  // Not searched for when the width is already unusable.
  b.height = b.width > 0 ? read_define(b.stream, "_height") : 0;
  if (b.width < 1 || b.height < 1 || b.width > kXTextMaxSide || b.height > kXTextMaxSide) {
    return fail_read();
  }
  if (!find_data(b)) return fail_read();
  describe_bilevel(args, b);
  reader.adopt(std::move(state));
  return 1;
}

int xbm_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  return hex_bitmap_read_rows(reader->bitmap, rows, width, count, stride) ? 1 : fail_read();
}

void xbm_close_read(int) { reader.close(); }

const FormatModule xbmModule = {
    xbm_identify,   xbm_open_read,  xbm_read_rows, xbm_close_read, nullptr,
    xbm_open_write, xbm_write_rows, xbm_close_write, 0,
};
