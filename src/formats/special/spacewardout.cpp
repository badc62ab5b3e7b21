// Spaceward writer: the header, then the rows raw or as (value, count)
// pairs; with alpha asked for, the companion ".s" beside the output.
#include <algorithm>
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

constexpr char kComment[] = "No Comment";
// Nothing reads the notice; it is padded with blanks up to the palette.
constexpr char kNotice[] = "Image data in Spaceward file format";
// This is 50 bytes; the notice takes 35 of them and blanks the other 15.
constexpr int kNoticeSize = kPaletteAt - kNoticeAt;

// The plane and code buffers are scratch space reused for each plane, raw or as pairs. An empty
// alphaStream means that no companion is written.
struct SpacewardWriteState {
  OwnedStream stream, alphaStream;
  bool runs = false, rgb = false;
  int32_t width = 0;
  std::vector<uint8_t> plane, code;
  std::vector<uint8_t> opaque;  // the alpha row when none is given
};

ModuleState<SpacewardWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// Fills 768 bytes. The three bytes of an entry are equal, so the file's green, blue, red order
// makes no difference here.
void put_grey_ramp(uint8_t* at) {
  for (int i = 0; i < 256; ++i) std::memset(at + 3 * i, i, 3);
}

// The fields both files share, with the type byte and the palette area
// left to the caller.
std::vector<uint8_t> common_header(const OpenWriteArgs& args) {
  // Zeros stand for whatever is not set later, including the type byte and palette of a paletted
  // image's companion.
  std::vector<uint8_t> h(kHeaderSize, 0);
  // Blanks go in first and the text over them without its terminator, leaving 30 blanks after its
  // 10 characters.
  std::memset(h.data() + kCommentAt, ' ', kCommentSize);
  std::memcpy(h.data() + kCommentAt, kComment, std::strlen(kComment));
  // Both sides fit 16 bits because spaceward_open_write has refused anything above 65535 before a
  // header is built.
  store_le16(h.data() + kWidthAt, static_cast<uint32_t>(args.width));
  store_le16(h.data() + kHeightAt, static_cast<uint32_t>(args.height));
  store_le16(h.data() + kOffsetXAt, static_cast<uint32_t>(args.offsetX));
  store_le16(h.data() + kOffsetYAt, static_cast<uint32_t>(args.offsetY));
  std::memset(h.data() + kNoticeAt, ' ', kNoticeSize);
  std::memcpy(h.data() + kNoticeAt, kNotice, std::strlen(kNotice));
  // The six characters are stored without a terminator; spaceward_identify compares exactly these.
  std::memcpy(h.data() + kVersionAt, kVersion, kVersionSize);
  return h;
}

std::vector<uint8_t> main_header(const OpenWriteArgs& args, bool rgb, bool runs) {
  std::vector<uint8_t> h = common_header(args);
  // None of the types chosen here is a late one, so the reader expects the rows directly after the
  // 2048-byte header, which is where they are written.
  h[kTypeAt] = static_cast<uint8_t>(rgb ? (runs ? kRgbRuns : kRgbRaw) : (runs ? kPalettedRunsToo : kPalettedRawToo));
  if (rgb) {
    // The two ramps fill bytes 128 to 895 and 896 to 1663, ending short of the version text at
    // 1671.
    put_grey_ramp(h.data() + kPaletteAt);
    put_grey_ramp(h.data() + kSecondRampAt);
    return h;
  }
  for (int i = 0; i < 256; ++i) {
    // The caller's palette must have all 256 entries, whatever its colour count. Pure red, given
    // as 255, 0, 0, is stored as 0, 0, 255.
    const uint8_t* rgbEntry = args.palette + 3 * i;
    uint8_t* entry = h.data() + kPaletteAt + 3 * i;  // green, blue, red
    entry[0] = rgbEntry[1];
    entry[1] = rgbEntry[2];
    entry[2] = rgbEntry[0];
  }
  return h;
}

// The companion of a paletted image holds only the header, with type 0.
std::vector<uint8_t> alpha_header(const OpenWriteArgs& args, bool rgb, bool runs) {
  std::vector<uint8_t> h = common_header(args);
  if (rgb) {
    // Alpha is a single plane, so it takes a paletted type even beside a 24-bit image; open_alpha
    // in the reader accepts only those types. The coding follows the main file's.
    h[kTypeAt] = static_cast<uint8_t>(runs ? kPalettedRunsToo : kPalettedRawToo);
    put_grey_ramp(h.data() + kPaletteAt);
  }
  return h;
}

bool write_all(FILE* out, const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Runs of at most 255 equal samples (taken `step` bytes apart) as
// (value, count) pairs.
void code_pairs(const uint8_t* samples, int step, int32_t width, std::vector<uint8_t>& code) {
  // Coding starts afresh for each plane of a row, so no run crosses into the next, as the reader's
  // read_pairs expects. A run of 600 equal samples gives counts 255, 255 and 90, or 6 bytes; a row
  // without repeats doubles in size.
  code.clear();
  for (int32_t x = 0; x < width;) {
    const uint8_t value = samples[int64_t{x} * step];
    // A run starts at one sample, so a count is never 0, which would leave the reader's loop
    // standing still.
    int32_t end = x + 1;
    while (end < width && end - x < kMaxCount && samples[int64_t{end} * step] == value) ++end;
    code.push_back(value);
    code.push_back(static_cast<uint8_t>(end - x));
    x = end;
  }
}

// One plane of a row: raw bytes or pairs.
bool write_plane(SpacewardWriteState& w, FILE* out, const uint8_t* samples, int step) {
  if (w.runs) {
    code_pairs(samples, step, w.width, w.code);
    return write_all(out, w.code);
  }
  // Gathers the channel's samples into one block, since those of a 24-bit row lie three bytes
  // apart.
  for (int32_t x = 0; x < w.width; ++x) w.plane[static_cast<size_t>(x)] = samples[int64_t{x} * step];
  return write_all(out, w.plane);
}

bool write_row(SpacewardWriteState& w, const uint8_t* row, const uint8_t* alpha) {
  // A paletted row returns before the alpha step, which keeps its companion to the header alone.
  if (!w.rgb) return write_plane(w, w.stream, row, 1);
  // The file order is green, red, blue, and read_rgb_row puts the planes back in the same
  // sequence.
  for (int channel : {1, 0, 2}) {
    if (!write_plane(w, w.stream, row + channel, 3)) return false;
  }
  if (!w.alphaStream) return true;
  return write_plane(w, w.alphaStream, alpha != nullptr ? alpha : w.opaque.data(), 1);
}

}  // namespace

int spaceward_open_write(const OpenWriteArgs& args) {
  writer.close();
  // The settings and sides are checked before the output is opened, so a refusal here creates no
  // file.
  if (spacewardOutputType != 0 && spacewardOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide) return write_error();
  auto state = std::make_unique<SpacewardWriteState>();
  SpacewardWriteState& w = *state;
  w.runs = spacewardOutputType == 1;
  // A colour count of zero or less means 24-bit rows; a positive one means palette indices.
  w.rgb = args.colours <= 0;
  w.width = args.width;
  w.plane.assign(static_cast<size_t>(w.width), 0);
  if (!w.stream.open_output(args.name, "wb", true) || !write_all(w.stream, main_header(args, w.rgb, w.runs))) {
    return write_error();
  }
  if (args.alphaOption != 0) {
    const std::string companion = companion_name(args.name, ".s");
    if (companion.empty()) return 0;
    w.alphaStream = OwnedStream(open_companion_output(companion, kFormat));
    if (!w.alphaStream) return 0;
    if (!write_all(w.alphaStream, alpha_header(args, w.rgb, w.runs))) return write_error();
    // Only 24-bit rows reach the alpha step, so only they need this substitute row of 255s.
    if (w.rgb) w.opaque.assign(static_cast<size_t>(w.width), 255);
  }
  writer.adopt(std::move(state));
  return 1;
}

int spaceward_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                         int32_t stride) {
  SpacewardWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  // The width must match exactly, since write_plane takes w.width samples from each row regardless
  // of what the caller passed.
  if (width != w->width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    // The stride counts pixels: three bytes each in 24-bit rows, one in paletted and alpha rows.
    const uint8_t* row = rows + int64_t{k} * stride * (w->rgb ? 3 : 1);
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    if (!write_row(*w, row, alphaRow)) return write_error();
  }
  return 1;
}

int spaceward_close_write() {
  // Taking the state empties the holder, so a second close, or one without an open, returns 1.
  std::unique_ptr<SpacewardWriteState> w = writer.take();
  if (!w) return 1;
  // The companion is closed first so that its outcome can be handed to the main file's close,
  // which runs either way.
  const int alphaClosed = !w->alphaStream || w->alphaStream.close_output(kFormat);
  return w->stream.close_output(kFormat, alphaClosed != 0);
}
