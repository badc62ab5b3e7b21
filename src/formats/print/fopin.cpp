// Freedom of Press reader: the info file gives the size, the planes and
// the resolution; each plane is then read through a stream of its own on
// the data file, and the planes' bits make one byte a pixel.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fop.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"

using namespace fop;

namespace {

// An info line holds a name and a few words; longer lines are cut.
constexpr size_t kMostLineChars = size_t(kNameSize) + 128;

struct FopReaderState {
  OwnedStream planes[kMostPlanes];
  int32_t planeCount = 0;
  int32_t rowBytes = 0;
  std::vector<uint8_t> row;
};

ModuleState<FopReaderState> reader;

// A fault of the file itself names no system reason; a failed open does.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// 1 for a regular file; 0 for another kind (a FIFO would hold up its
// open), -1 when there is nothing of that name.
int regular_file(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return -1;
  return S_ISREG(info.st_mode) ? 1 : 0;
}

// One line without its end (a line feed, a carriage return or the end of
// the file); false at the end of the file.
bool read_line(FILE* in, std::string& line) {
  line.clear();
  int c = std::getc(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n' && c != '\r'; c = std::getc(in)) {
    if (line.size() < kMostLineChars) line += static_cast<char>(c);
  }
  return true;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool contains_nocase(const std::string& text, const std::string& part) {
  return lower_case(text).find(lower_case(part)) != std::string::npos;
}

// The fields an info file gives.
struct Info {
  double xDpi = 0, yDpi = 0;
  int64_t bitsPerColour = 1, planes = 0, rowBytes = 0, first = 0, last = 0;
  bool haveFirst = false, haveLast = false;
};

int64_t integer_at_start(const std::string& line) {
  const long long value = std::strtoll(line.c_str(), nullptr, 10);
  return std::clamp<long long>(value, -INT32_MAX, INT32_MAX);
}

// The resolution as the integer the program holds, 0 when the text gives
// none it can hold.
int32_t whole_dpi(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= double(INT32_MAX)) return 0;
  return static_cast<int32_t>(value);
}

// 1 when the lines were read (up to the last row's line), else 0 with the
// message pending.
int read_info(FILE* in, Info& info) {
  std::string line;
  while (read_line(in, line)) {
    const auto has = [&](const char* key) { return line.find(key) != std::string::npos; };
    if (has("X resolution")) {
      info.xDpi = std::strtod(line.c_str(), nullptr);
    } else if (has("Y resolution")) {
      info.yDpi = std::strtod(line.c_str(), nullptr);
    } else if (has("bits per color")) {
      info.bitsPerColour = integer_at_start(line);
      if (info.bitsPerColour != 1) return read_error();
    } else if (has("colors per pixel")) {
      info.planes = integer_at_start(line);
    } else if (has("bytes per scan line")) {
      info.rowBytes = integer_at_start(line);
    } else if (has("First scanline")) {
      info.first = integer_at_start(line);
      info.haveFirst = true;
    } else if (has("Last scanline")) {
      info.last = integer_at_start(line);
      info.haveLast = true;
      break;
    }
  }
  return std::ferror(in) ? read_error() : 1;
}

// Two colours: white, black.  Sixteen: red, green and blue off where the
// cyan, magenta and yellow bits are set; with the black bit, black.
void make_palette(int32_t planes, uint8_t* palette) {
  std::memset(palette, 0, 768);
  if (planes == 1) {
    palette[0] = palette[1] = palette[2] = 255;
    return;
  }
  for (int i = 0; i < 8; ++i) {
    palette[3 * i] = (i & 1) ? 0 : 255;
    palette[3 * i + 1] = (i & 2) ? 0 : 255;
    palette[3 * i + 2] = (i & 4) ? 0 : 255;
  }
}

}  // namespace

namespace fop {

std::string info_name(const char* name) {
  const char* base = base_name(name);
  std::string info(name, size_t(base - name));
  info += "info";
  info += has_extension(name) ? std::strrchr(base, '.') : ".001";
  if (info.size() >= size_t(kNameSize)) return {};
  return info;
}

}  // namespace fop

int fop_identify(const char* name) {
  const std::string info = info_name(name);
  if (info.empty() || regular_file(info) != 1) return 0;
  OwnedStream in;
  std::string line;
  if (!in.open(info.c_str(), "rb") || !read_line(in, line)) return 0;
  return line.rfind(kInfoMagic, 0) == 0 &&
         (line.find(kColourDevice) != std::string::npos || line.find(kBilevelDevice) != std::string::npos) &&
         contains_nocase(line, base_name(name));
}

int fop_open_read(OpenReadArgs& args) {
  reader.close();
  const std::string infoName = info_name(args.name);
  if (infoName.empty()) return set_error_msg(MsgFileNameTooLong);
  OwnedStream infoFile;
  const int regular = regular_file(infoName);
  if (regular != 1) return read_error(regular < 0);
  if (!infoFile.open(infoName.c_str(), "rb")) return read_error(true);
  Info info;
  if (!read_info(infoFile, info)) return 0;
  infoFile.reset();

  const int64_t width = info.rowBytes * 8, height = info.last - info.first + 1;
  if (!info.haveFirst || !info.haveLast || (info.planes != 1 && info.planes != kMostPlanes) || width <= 0 ||
      width >= kMaxInputWidth || height <= 0 || height > INT32_MAX) {
    return read_error();
  }
  auto state = std::make_unique<FopReaderState>();
  FopReaderState& r = *state;
  r.planeCount = static_cast<int32_t>(info.planes);
  r.rowBytes = static_cast<int32_t>(info.rowBytes);
  const int64_t planeSize = info.rowBytes * height;
  for (int32_t k = 0; k < r.planeCount; ++k) {
    OwnedStream& plane = r.planes[k];
    if (!plane.open(args.name, "rb", true)) return read_error(true);
    // The planes must all be there: the stream is a regular file of at
    // least their size.
    if (k == 0 && stream_bytes_left(plane) < planeSize * r.planeCount) return read_error();
    if (fseeko(plane, planeSize * k, SEEK_SET) != 0) return read_error(true);
  }
  try {
    r.row.assign(size_t(r.rowBytes), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }

  uint8_t palette[768];
  make_palette(r.planeCount, palette);
  describe_input(args, static_cast<int32_t>(width), static_cast<int32_t>(height), r.planeCount == 1 ? 2 : 16,
                 palette);
  if (args.xres != nullptr) *args.xres = whole_dpi(info.xDpi);
  if (args.yres != nullptr) *args.yres = whole_dpi(info.yDpi);
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int fop_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  FopReaderState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  const int32_t pixels = std::min(width, r->rowBytes * 8);
  for (int32_t y = 0; y < count; ++y) std::memset(rows + int64_t{y} * stride, 0, size_t(width));
  for (int32_t k = 0; k < r->planeCount; ++k) {
    const auto bit = static_cast<uint8_t>(1 << k);
    for (int32_t y = 0; y < count; ++y) {
      if (!read_exactly(r->planes[k], r->row.data(), r->row.size())) return read_error();
      uint8_t* out = rows + int64_t{y} * stride;
      for (int32_t x = 0; x < pixels; ++x) {
        if (r->row[size_t(x) >> 3] & (0x80 >> (x & 7))) out[x] |= bit;
      }
    }
  }
  return 1;
}

void fop_close_read(int) { reader.close(); }

const FormatModule fopModule = {
    fop_identify,   fop_open_read,  fop_read_rows,   fop_close_read, nullptr,
    fop_open_write, fop_write_rows, fop_close_write, ReadOneByteOnly,
};
