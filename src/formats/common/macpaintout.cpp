// MacPaint writer: bilevel images up to 576 x 720, padded with white to the
// full page, optionally behind a MacBinary header.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "macbinary.h"
#include "macpaint.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

// Writes a MacPaint page from the top down: opening emits the headers, each row is reduced to one
// bit a pixel and PackBits coded as it arrives, and closing fills what is left of the 720 rows
// with white. The state sits in `writer` from a successful open until close takes it out, and rows
// are refused at other times. Mode 0 gives a bare file and mode 1 puts a MacBinary header in
// front; the value is checked at open, not when it is set.
int32_t macpaintOutputMode = 0;

namespace {

constexpr char kTypeCreator[] = "PNTGMPNT";
constexpr uint32_t kHeaderVersion = 2;
constexpr int kHeaderPatternWords = 2;  // the first pattern, all black

struct MacPaintWriteState {
  OwnedStream stream;
  int32_t height = 0;
  int32_t rowsWritten = 0;
  bool entryZeroBlack = false;
  bool macBinary = false;
  std::array<uint8_t, kMacBinaryHeaderSize> macBinaryHeader{};
  std::array<uint8_t, kMacPaintWidth> pixels{};
  std::array<uint8_t, kMacPaintRowBytes> row{};
  // Sized for the worst case because a row without repeats grows under PackBits.
  std::vector<uint8_t> packed = std::vector<uint8_t>(static_cast<size_t>(packbits_worst_case(kMacPaintRowBytes)));
};

ModuleState<MacPaintWriteState> writer;

int write_error() { return set_io_error(kMacPaintFormat, IoWriteError); }

bool write_header(MacPaintWriteState& w) {
  if (w.macBinary &&
      std::fwrite(w.macBinaryHeader.data(), 1, w.macBinaryHeader.size(), w.stream) != w.macBinaryHeader.size()) {
    return false;
  }
  write_u32_be(static_cast<int>(kHeaderVersion), w.stream);
  for (int i = 0; i < kHeaderPatternWords; ++i) write_u32_be(-1, w.stream);
  // Version and pattern take 4 + 4 * 2 = 12 bytes; zeros fill the rest of the fixed-size header.
  for (int i = 4 + 4 * kHeaderPatternWords; i < kMacPaintHeaderSize; ++i) std::putc(0, w.stream);
  return !std::ferror(w.stream);
}

// Packs the 72 bytes of `row` and writes them.
bool put_row(MacPaintWriteState& w) {
  const int n = packbits_encode(w.row.data(), w.packed.data(), kMacPaintRowBytes, 1);
  return std::fwrite(w.packed.data(), 1, static_cast<size_t>(n), w.stream) == static_cast<size_t>(n);
}

bool put_pixels(MacPaintWriteState& w, const uint8_t* pixels, int32_t width) {
  // With black as entry 0, index 0 goes out as 0 ^ 1 = 1 and index 1 as 0; otherwise indices go
  // out unchanged.
  const uint8_t flip = w.entryZeroBlack ? 1 : 0;  // black must come out as 1
  for (int32_t x = 0; x < width; ++x) w.pixels[x] = (pixels[x] ^ flip) & 1;
  // Makes the right margin white and clears what a wider earlier row may have left in the buffer.
  std::fill(w.pixels.begin() + width, w.pixels.end(), 0);
  pack_pixels(w.pixels.data(), w.row.data(), kMacPaintWidth, 1);
  return put_row(w);
}

}  // namespace

int macpaint_set_output_type(int32_t type, int32_t*) {
  macpaintOutputMode = type;
  return 1;
}

int macpaint_open_write(const OpenWriteArgs& args) {
  macpaint_close_write();
  if (args.width > kMacPaintWidth || args.height > kMacPaintHeight) return set_error_msg(MsgMacPaintSize);
  if (macpaintOutputMode != 0 && macpaintOutputMode != 1) {
    return set_io_error(kMacPaintFormat, IoUnknownCompression);
  }
  auto state = std::make_unique<MacPaintWriteState>();
  MacPaintWriteState& w = *state;
  w.height = args.height;
  w.macBinary = macpaintOutputMode == 1;
  w.entryZeroBlack = args.palette != nullptr && args.palette[0] == 0 && args.palette[1] == 0 && args.palette[2] == 0;
  if (w.macBinary) macbinary_make_header(w.macBinaryHeader.data(), args.name, kTypeCreator);
  if (!w.stream.open_output(args.name, "wb") || !write_header(w)) return write_error();
  // Only an output whose headers are written becomes current; on the earlier returns the local
  // pointer frees the state.
  writer.adopt(std::move(state));
  return 1;
}

int macpaint_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  if (!writer.require(kMacPaintFormat, IoWriteError)) return 0;
  MacPaintWriteState& w = *writer;
  const int32_t used = std::clamp(width, 0, kMacPaintWidth);
  // Rows past the 720th are dropped without an error, since the page has no room for them.
  for (int32_t k = 0; k < count && w.rowsWritten < kMacPaintHeight; ++k, ++w.rowsWritten) {
    if (!put_pixels(w, rows + int64_t{k} * stride, used)) return write_error();
  }
  return 1;
}

int macpaint_close_write() {
  const std::unique_ptr<MacPaintWriteState> state = writer.take();
  if (!state) return 1;
  MacPaintWriteState& w = *state;
  // Zero bits are white, so one cleared row serves for all the padding: after 100 written rows it
  // goes out 620 times.
  w.row.fill(0);
  bool ok = true;
  for (; ok && w.rowsWritten < kMacPaintHeight; ++w.rowsWritten) ok = put_row(w);
  if (ok && w.macBinary) ok = macbinary_finish_output(w.stream, w.macBinaryHeader.data());
  if (!ok) write_error();
  return w.stream.close_output(kMacPaintFormat, ok);
}
