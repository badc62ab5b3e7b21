// Lumena CEL reader: the depth from the file size, then one row a call,
// bottom row first, each row placed by the index it returns.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "lumena.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace lumena;

namespace {

// Reads Lumena CEL pictures, whose depth is inferred by comparing the file's length with its width
// and height. Identification and opening share that calculation, and opening then sizes one row
// buffer. Row calls read stored rows in file order, bottom first, convert them to RGB with
// optional alpha, and count them. That count limits further calls and gives the row index returned
// to the caller.
struct LumenaReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int pixelBytes = 2;
  // Set only when the file has 32-bit pixels and the caller asked for alpha.
  bool alphaWanted = false;
  // Rows handed out so far, counted from the bottom of the picture.
  int32_t delivered = 0;
  std::vector<uint8_t> stored;  // one row as stored
};

ModuleState<LumenaReadState> reader;

// A file that breaks the format's rules: the message names no library
// error left over from an earlier call.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// Expects the size of all the pixels, not of one. A 10 x 10 picture of 32 bits needs 404 bytes, so
// a file of 450 leaves 46 and fits; a negative remainder means the pixels are cut short.
bool trailing_fits(int64_t fileBytes, int64_t pixelBytes) {
  const int64_t trailing = fileBytes - pixelBytes - kHeaderBytes;
  return trailing >= 0 && trailing <= kMostTrailingBytes;
}

bool read_size(FILE* in, int32_t& width, int32_t& height) {
  width = read_u16_le(in);
  height = read_u16_le(in);
  // Tested after both reads, so a file shorter than four bytes fails whichever field it ends in.
  return !std::feof(in) && !std::ferror(in);
}

// A 5-bit component at 8 bits: 31 gives 255.
uint8_t widen(int c) { return static_cast<uint8_t>(c * 8 + c / 4); }

void deliver_16(const LumenaReadState& r, uint8_t* rgb, int32_t count) {
  const uint8_t* in = r.stored.data();
  for (int32_t x = 0; x < count; ++x, in += 2, rgb += 3) {
    // Low byte first, with red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the top bit
    // is ignored. The word 0x7C00 gives 255, 0, 0.
    const int v = in[0] | in[1] << 8;
    rgb[0] = widen(v >> 10 & 31);
    rgb[1] = widen(v >> 5 & 31);
    rgb[2] = widen(v & 31);
  }
}

void deliver_32(const LumenaReadState& r, uint8_t* rgb, uint8_t* alpha, int32_t count) {
  const uint8_t* in = r.stored.data();
  for (int32_t x = 0; x < count; ++x, in += 4, rgb += 3) {
    rgb[0] = in[0];
    rgb[1] = in[1];
    rgb[2] = in[2];
    // The fourth byte is skipped when no alpha is wanted, but the input still advances by four.
    if (alpha != nullptr) alpha[x] = in[3];
  }
}

}  // namespace

int lumena::pixel_bytes_of_size(int64_t width, int64_t height, int64_t fileBytes) {
  const int64_t pixels = width * height;
  if (fileBytes == pixels * 2 + kHeaderBytes) return 2;
  if (fileBytes == pixels * 4 + kHeaderBytes) return 4;
  // A small picture can fit both depths, and the larger is tried first: 5 x 5 in 110 bytes leaves
  // 6 bytes after 32-bit pixels and 56 after 16-bit ones, and is read as 32-bit.
  if (trailing_fits(fileBytes, pixels * 4)) return 4;
  if (trailing_fits(fileBytes, pixels * 2)) return 2;
  return 0;
}

int lumena_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  int32_t width = 0, height = 0;
  // Measured before the header is read, because the calculation counts the header's four bytes
  // itself.
  const int64_t fileBytes = stream_bytes_left(in);
  if (!read_size(in, width, height)) return 0;
  // There is no signature to compare, so identification takes a narrower range of sides than
  // lumena_open_read, which accepts any the 16-bit fields can hold except 0.
  if (width < 1 || height < 1 || width > kMaxIdentifiedSide || height > kMaxIdentifiedSide) return 0;
  return pixel_bytes_of_size(width, height, fileBytes) != 0;
}

int lumena_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<LumenaReadState>();
  LumenaReadState& r = *state;
  // Only a failed open keeps errno, since there it gives the reason.
  if (!r.stream.open(args.name, "rb", true)) return read_error(true);
  const int64_t fileBytes = stream_bytes_left(r.stream);
  if (!read_size(r.stream, r.width, r.height) || r.width < 1 || r.height < 1) return read_error();
  // The size is all that tells the depth: one that fits neither (a file cut
  // short) would be read as pixels of the wrong size.
  r.pixelBytes = pixel_bytes_of_size(r.width, r.height, fileBytes);
  if (r.pixelBytes == 0) return read_error();
  r.alphaWanted = r.pixelBytes == 4 && args.alphaOption;
  try {
    r.stored.resize(static_cast<size_t>(r.width) * r.pixelBytes);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  describe_input(args, r.width, r.height, r.pixelBytes == 4 ? kColours32 : kColours15, nullptr);
  if (args.alpha != nullptr) *args.alpha = r.pixelBytes == 4;
  // Rows arrive bottom first, so the caller must place them by the index lumena_read_rows returns.
  if (args.interlaced != nullptr) *args.interlaced = 1;
  reader.adopt(std::move(state));
  return 1;
}

int lumena_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  LumenaReadState& r = *reader;
  // Asking for more rows than remain is refused before anything is read, so the count never passes
  // the height.
  if (count < 1 || int64_t{r.delivered} + count > r.height) return read_error();
  // A narrower caller gets only the left part of each row.
  const int32_t columns = width < r.width ? width : r.width;
  for (int32_t k = 0; k < count; ++k) {
    // The whole stored row is read whatever the caller's width, which keeps the stream at the
    // start of the next row.
    if (!read_exactly(r.stream, r.stored.data(), r.stored.size())) return read_error();
    uint8_t* rgb = rows + int64_t{k} * stride * 3;
    if (r.pixelBytes == 2) {
      deliver_16(r, rgb, columns);
    } else {
      deliver_32(r, rgb, r.alphaWanted && alpha != nullptr ? alpha + int64_t{k} * stride : nullptr, columns);
    }
  }
  r.delivered += count;
  // The index from the top of the last row delivered: with a height of 100 and one row a call, the
  // first call returns 99 and the last 0.
  return r.height - r.delivered;
}

void lumena_close_read(int) { reader.close(); }

const FormatModule lumenaModule = {
    lumena_identify,   lumena_open_read,  lumena_read_rows,   lumena_close_read,
    nullptr,           lumena_open_write, lumena_write_rows,  lumena_close_write,
    ReadPosition | ReadRgbOnly | ReadAlpha | WriteRgbByDispatcher | WriteAlpha,
};
