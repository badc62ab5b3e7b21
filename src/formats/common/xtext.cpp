// Text scanning shared by the XBM, XPM and Sun Icon modules.
#include "xtext.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pending.h"
#include "stream_io.h"

// Holds the scanning, raster and output steps that text image formats share. For reading,
// read_hex_value picks numbers out of the stream, read_hex_row spreads their bits over pixels, and
// hex_bitmap_read_rows counts the rows taken. For writing, open_text_output fixes the size,
// write_text_rows checks each band against it and passes rows to the format's callback, and
// close_text_output ends the file. Both directions move forward through one stream, so rows have
// to be handled in order. A digit value of -1 also covers the end of the stream, which lets
// callers test for both at once.
int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On success the stream stands after the matching text, so a caller can go on reading from there.
// After -1 the lines are used up and a caller that wants them again has to rewind.
int find_line_holding(FILE* stream, int lines, char* buffer, int size, const char* first,
                      const char* second) {
  for (int n = 0; n < lines && read_text_line(buffer, size, stream) != nullptr; ++n) {
    if (std::strstr(buffer, first) != nullptr &&
        (second == nullptr || std::strstr(buffer, second) != nullptr)) {
      return n;
    }
  }
  return -1;
}

int32_t number_after(const char* line, const char* key) {
  const char* at = std::strstr(line, key);
  if (at == nullptr) return 0;
  // The number is parsed in a wider type and then clamped, so 9999999999 gives 2147483647 instead
  // of wrapping.
  const long long value = std::strtoll(at + std::strlen(key), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

namespace {

// Only separators come between two values: an endless input is refused
// after this many characters.
constexpr int64_t kMostSkipped = int64_t{1} << 16;

bool skip_to(FILE* stream, int wanted) {
  int64_t skipped = 0;
  for (int c = std::getc(stream); c != wanted; c = std::getc(stream)) {
    if (c == EOF || ++skipped > kMostSkipped) return false;
  }
  return true;
}

}  // namespace

int32_t read_hex_value(FILE* stream, int maxDigits, bool xMustFollow) {
  if (!skip_to(stream, '0')) return -1;
  // Without xMustFollow, a plain 0 before the value does no harm: in "0, 0x1f" the search runs on
  // to the x and the result is 1 * 16 + 15 = 31.
  if (xMustFollow ? std::getc(stream) != 'x' : !skip_to(stream, 'x')) return -1;
  int32_t value = hex_digit_value(std::getc(stream));
  if (value < 0) return -1;
  for (int digits = 1; digits < maxDigits; ++digits) {
    const int digit = hex_digit_value(std::getc(stream));
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

std::string identifier_from_path(const char* path) {
  std::string name = base_name(path);
  const size_t dot = name.rfind('.');
  // A dot in first place is part of the name, not the start of an extension: ".xpm" becomes
  // "_xpm", while "2.tile-a.xpm" becomes "_2_tile_a".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  if (name.empty()) return "image";
  if (std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(0, 1, '_');
  return name;
}

namespace {

bool read_hex_row(HexBitmap& b, uint8_t* out, int32_t delivered) {
  const int digits = b.bitsPerValue / 4;
  // A row takes whole values: 10 pixels at 8 bits use two, and the last 6 bits of the second are
  // dropped. Values past the delivered width are still read, or the next row would start in the
  // middle of this one.
  for (int32_t x = 0; x < b.width; x += b.bitsPerValue) {
    const int32_t value = read_hex_value(b.stream, digits, b.xMustFollow);
    if (value < 0 || std::ferror(b.stream)) return false;
    for (int32_t bit = 0; bit < b.bitsPerValue && x + bit < delivered; ++bit) {
      // For 0x05 at 8 bits, low bit first gives 1 0 1 0 0 0 0 0 and high bit first gives 0 0 0 0 0
      // 1 0 1.
      const int32_t shift = b.firstPixelHigh ? b.bitsPerValue - 1 - bit : bit;
      out[x + bit] = static_cast<uint8_t>((value >> shift) & 1);
    }
  }
  return true;
}

}  // namespace

// Unlike the output helpers below, this records no error itself; the caller has to do so on false.
bool hex_bitmap_read_rows(HexBitmap& bitmap, uint8_t* rows, int32_t width, int32_t count,
                          int32_t stride) {
  if (bitmap.stream == nullptr || count < 0 || int64_t{bitmap.nextRow} + count > bitmap.height) {
    return false;
  }
  const int32_t delivered = width < bitmap.width ? width : bitmap.width;
  for (int32_t k = 0; k < count; ++k) {
    if (!read_hex_row(bitmap, rows + int64_t{k} * stride, delivered)) return false;
  }
  bitmap.nextRow += count;
  return true;
}

void describe_bilevel(OpenReadArgs& args, const HexBitmap& bitmap) {
  if (args.width != nullptr) *args.width = bitmap.width;
  if (args.height != nullptr) *args.height = bitmap.height;
  if (args.colours != nullptr) *args.colours = 2;
  if (args.palette != nullptr) {
    std::memset(args.palette, 255, 3);
    std::memset(args.palette + 3, 0, 3);
  }
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
}

bool open_text_output(TextOutput& out, const OpenWriteArgs& args, int format) {
  // The size is tested first, so a bad one fails before the output is opened.
  if (args.width < 1 || args.height < 1) return set_io_error(format, IoInternalError) != 0;
  out.width = args.width;
  out.height = args.height;
  out.nextRow = 0;
  return out.stream.open_output(args.name, "w") || set_io_error(format, IoWriteError) != 0;
}

int write_text_rows(TextOutput& out, int format, const uint8_t* rows, int32_t width, int32_t count,
                    int32_t stride, void (*write_row)(const uint8_t* pixels)) {
  // A band may be wider than the image but not narrower, since a callback may read the full image
  // width from each row. The sum is made in 64 bits so that a large count cannot overflow past the
  // height test.
  if (out.stream == nullptr || width < out.width || count < 0 ||
      int64_t{out.nextRow} + count > out.height) {
    return set_io_error(format, IoInternalError);
  }
  for (int32_t k = 0; k < count; ++k) {
    write_row(rows + int64_t{k} * stride);
    // The callback returns nothing, so the stream's error flag is the sign that a row failed.
    if (std::ferror(out.stream)) return set_io_error(format, IoWriteError);
  }
  out.nextRow += count;
  return 1;
}

int close_text_output(TextOutput& out, int format, const char* trailer) {
  if (out.stream == nullptr) return 1;
  std::fputs(trailer, out.stream);
  // Buffered text may reach the disk only at the close, so the result is taken from there.
  return out.stream.close_output(format);
}

bool palette_is_black_then_white(const uint8_t* palette) {
  static const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  // The match is exact and reads six bytes, so the palette needs at least two entries; a null
  // palette gives false.
  return palette != nullptr && std::memcmp(palette, kBlackWhite, 6) == 0;
}
