// Spaceward reader: paletted rows as indices, 24-bit rows as RGB, and, when
// alpha is asked for, one alpha row a row from the companion.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "spaceward.h"
#include "stream_io.h"

using namespace spaceward;

namespace {

constexpr char kBadDepth[] = "Internal error in spacein trying to determine bitdepth...\n";
constexpr char kUnsupportedType[] = "Internal error in spacein; unsupported input type...\n";
constexpr char kBadAlphaType[] = "bad alpha compression type\n";

struct SpacewardReadState {
  OwnedStream stream;
  OwnedStream alphaStream;  // open only when alpha rows are delivered
  bool rgb = false, runs = false, alphaRuns = false;
  int32_t width = 0, height = 0, rowsDone = 0;
  std::vector<uint8_t> plane;  // one plane of a 24-bit row
};

ModuleState<SpacewardReadState> reader;

// The end of the file inside a row says nothing in errno.
int read_error(FILE* in) {
  if (in == nullptr || std::feof(in)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

bool is_type(uint32_t type) {
  for (uint32_t known : {kPalettedRaw, kPalettedRawToo, kPalettedRuns, kPalettedRunsToo, kPalettedRawLate,
                         kPalettedRawLateToo, kRgbRaw, kRgbRuns, kRgbRawLate, kRgbRunsLate}) {
    if (type == known) return true;
  }
  return false;
}

bool is_run_type(uint32_t type) {
  return type == kPalettedRuns || type == kPalettedRunsToo || type == kRgbRuns || type == kRgbRunsLate;
}

// Where the rows begin: after the header, or for the late types at a
// place set by the height.  A height of exactly 288 is taken with the
// heights below it.
int64_t data_offset(uint32_t type, int32_t height) {
  const bool late = type == kPalettedRawLate || type == kPalettedRawLateToo || type == kRgbRawLate ||
                    type == kRgbRunsLate;
  if (!late) return kHeaderSize;
  return height <= 216 ? 4096 : height <= 288 ? 8192 : 12288;
}

// (value, count) pairs until `width` samples are filled; counts past the
// width are cut.
bool read_pairs(FILE* in, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width;) {
    const int value = std::getc(in), count = std::getc(in);
    if (count == EOF) return false;
    const int32_t end = std::min(x + count, width);
    std::memset(out + x, value, static_cast<size_t>(end - x));
    x = end;
  }
  return true;
}

bool read_samples(FILE* in, uint8_t* out, int32_t width, bool runs) {
  return runs ? read_pairs(in, out, width) : read_exactly(in, out, static_cast<size_t>(width));
}

// A 24-bit row: the green plane, then red, then blue.
bool read_rgb_row(SpacewardReadState& r, uint8_t* row) {
  for (int channel : {1, 0, 2}) {
    if (!read_samples(r.stream, r.plane.data(), r.width, r.runs)) return false;
    for (int32_t x = 0; x < r.width; ++x) row[3 * x + channel] = r.plane[static_cast<size_t>(x)];
  }
  return true;
}

// The companion of `name` when alpha rows are to come from it: its type
// must be one whose rows can be read.  1, or 0 with a message pending.
int open_alpha(SpacewardReadState& r, const std::string& companion) {
  uint8_t start[2];
  errno = 0;
  if (!r.alphaStream.open(companion.c_str(), "rb", true) || !read_exactly(r.alphaStream, start, sizeof start)) {
    return read_error(r.alphaStream);
  }
  const uint32_t type = start[kTypeAt];
  if (type < kPalettedRaw || type > kPalettedRawLateToo) return set_error(kBadAlphaType);
  r.alphaRuns = type == kPalettedRuns || type == kPalettedRunsToo;
  return fseeko(r.alphaStream, kHeaderSize, SEEK_SET) == 0 ? 1 : read_error(r.alphaStream);
}

void describe(OpenReadArgs& args, const SpacewardReadState& r, const uint8_t* header, bool hasAlpha) {
  uint8_t palette[768] = {};
  for (int i = 0; i < 256 && !r.rgb; ++i) {
    const uint8_t* entry = header + kPaletteAt + 3 * i;  // green, blue, red
    palette[3 * i] = entry[2];
    palette[3 * i + 1] = entry[0];
    palette[3 * i + 2] = entry[1];
  }
  describe_input(args, r.width, r.height, r.rgb ? -24 : 256, palette);
  if (args.alpha != nullptr) *args.alpha = hasAlpha ? 1 : 0;
}

}  // namespace

int spaceward_identify(const char* name) {
  OwnedStream in;
  uint8_t header[kVersionAt + kVersionSize];
  if (!in.open(name, "rb") || !read_exactly(in, header, sizeof header)) return 0;
  return is_type(header[kTypeAt]) && std::memcmp(header + kVersionAt, kVersion, kVersionSize) == 0 ? 1 : 0;
}

int spaceward_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<SpacewardReadState>();
  SpacewardReadState& r = *state;
  uint8_t header[kHeaderSize];
  errno = 0;
  if (!r.stream.open(args.name, "rb", true) || !read_exactly(r.stream, header, sizeof header)) {
    return read_error(r.stream);
  }
  const std::string companion = find_companion(args.name, {".s", ".S"});
  if (pendingState != PendingNone) return 0;
  const uint32_t type = header[kTypeAt];
  if (type >> 4 != kPalettedDepth && type >> 4 != kRgbDepth) return set_error(kBadDepth);
  if (!is_type(type)) return set_error(kUnsupportedType);
  r.rgb = type >> 4 == kRgbDepth;
  r.runs = is_run_type(type);
  r.width = static_cast<int32_t>(load_le16(header + kWidthAt));
  r.height = static_cast<int32_t>(load_le16(header + kHeightAt));
  if (r.width < 1 || r.height < 1) return read_error(nullptr);
  if (fseeko(r.stream, data_offset(type, r.height), SEEK_SET) != 0) return read_error(r.stream);
  r.plane.assign(static_cast<size_t>(r.width), 0);
  // Only a 24-bit image has alpha rows in its companion.
  if (!companion.empty() && r.rgb && args.alphaOption != 0 && !open_alpha(r, companion)) return 0;
  describe(args, r, header, !companion.empty());
  reader.adopt(std::move(state));
  return 1;
}

int spaceward_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  SpacewardReadState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (width != r->width || count < 0 || stride < width || int64_t{r->rowsDone} + count > r->height) {
    return read_error(nullptr);
  }
  for (int32_t k = 0; k < count; ++k, ++r->rowsDone) {
    const bool read = r->rgb ? read_rgb_row(*r, rows + int64_t{k} * stride * 3)
                             : read_samples(r->stream, rows + int64_t{k} * stride, width, r->runs);
    if (!read) return read_error(r->stream);
    if (r->alphaStream && alpha != nullptr &&
        !read_samples(r->alphaStream, alpha + int64_t{k} * stride, width, r->alphaRuns)) {
      return read_error(r->alphaStream);
    }
  }
  return 1;
}

void spaceward_close_read(int) { reader.close(); }

const FormatModule spacewardModule = {
    spaceward_identify,   spaceward_open_read,  spaceward_read_rows,
    spaceward_close_read, spaceward_set_output_type, spaceward_open_write,
    spaceward_write_rows, spaceward_close_write, ReadAlpha | WriteAlpha,
};
