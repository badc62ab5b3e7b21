// AVHRR reader: the packed image's samples as grey (the palette of packings
// 0 to 2 runs from white down), with the quality flags laid over them in
// overlay colours when the first -Z value asks (1 data and flags, 2 flags
// alone).  Level 1b files open and then refuse their first row.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "avhrr.h"
#include "band_raster.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 43;  // AVHRR

// Level 1b: a 44-character text both in ASCII and in EBCDIC.
constexpr int kLevel1bAscii = 30, kLevel1bEbcdic = 162, kLevel1bTextBytes = 44;
constexpr int kLevel1bHeightOffset = 130;
constexpr int32_t kLevel1bWidth = 2048;
constexpr int64_t kLevel1bDataStart = 14922;
// The header bytes the tests look at; a packed header ends its words by 106.
constexpr size_t kHeadBytes = kLevel1bEbcdic + kLevel1bTextBytes;
constexpr size_t kPackedHeadBytes = 106;

struct AvhrrReadState {
  OwnedStream stream;
  OwnedStream flagStream;  // packings 1 and 2 with flags shown: the runs, read beside the data
  bool level1b = false;
  int32_t packing = 0;
  int32_t width = 0, height = 0;
  int32_t row = 0;
  bool showData = true, showFlags = false;
  int64_t running = 0;  // the delta packings' value, from row to row
  int32_t runLeft = 0;  // pixels the current flag run still covers
  uint8_t runFlags = 0;
  std::vector<uint8_t> bytes;  // packings 0 and 3: one row as stored
};

ModuleState<AvhrrReadState> reader;

// A file that cannot be opened says why; a fault of its content or its
// end does not, unless the stream failed.
int fail_open() { return set_io_error(kFormat, IoReadError); }
int fail_read(FILE* stream = nullptr) { return file_read_error(kFormat, stream); }

bool is_level1b(const uint8_t* head) {
  return std::memcmp(ebcdic_field_to_ascii(head + kLevel1bEbcdic, kLevel1bTextBytes), head + kLevel1bAscii,
                     kLevel1bTextBytes) == 0;
}

bool packed_header_plausible(const uint8_t* head) {
  const uint32_t second = load_be16(head + 2), third = load_be16(head + 4), fourth = load_be16(head + 6);
  if (head[0] == 213) return second <= 1 && third >= 1 && third <= 3 && fourth <= 3;
  return head[0] == 0 && (head[1] == 1 || head[1] == 7 || head[1] == 8) && second >= 1 && second <= 3 &&
         third <= 3;
}

struct PackedHeader {
  int32_t mapped = 0, width = 0, height = 0, packing = 0;
};

// The two variants keep the same words in different places.
PackedHeader packed_header(const uint8_t* head) {
  const bool written = head[0] != 0;
  PackedHeader h;
  h.mapped = static_cast<int32_t>(load_be16(head + (written ? 6 : 4)));
  h.width = static_cast<int32_t>(load_be16(head + (written ? AvhrrWidthOffset : 24)));
  h.height = static_cast<int32_t>(load_be16(head + (written ? AvhrrHeightOffset : 26)));
  h.packing = static_cast<int32_t>(load_be16(head + (written ? AvhrrPackingOffset : 104)));
  return h;
}

// A later flag wins: 1, 2, 4, 8 give 252 to 255.
uint8_t overlay(uint8_t pixel, unsigned flags) {
  for (int bit = 0; bit < 4; ++bit) {
    if (flags & (1u << bit)) pixel = static_cast<uint8_t>(252 + bit);
  }
  return pixel;
}

bool read_packing0_row(AvhrrReadState& r, uint8_t* row, int32_t delivered) {
  if (!read_exactly(r.stream, r.bytes.data(), r.bytes.size())) return false;
  for (int32_t x = 0; x < delivered; ++x) {
    const uint8_t first = r.bytes[2 * size_t(x)], second = r.bytes[2 * size_t(x) + 1];
    uint8_t pixel = r.showData ? static_cast<uint8_t>(first * 2 + (second >> 7)) : 0;
    if (r.showFlags) pixel = overlay(pixel, second & 0x0E);
    row[x] = pixel;
  }
  return true;
}

// The flag runs cover the row's pixels from where the last row left them;
// a run covers at least one pixel, and the end of the file ends the row
// with an error.
bool lay_flag_runs(AvhrrReadState& r, uint8_t* row, int32_t delivered) {
  for (int32_t x = 0; x < r.width; ++x) {
    if (r.runLeft == 0) {
      const int count = std::getc(r.flagStream), flags = std::getc(r.flagStream);
      if (count == EOF || flags == EOF) return false;
      r.runLeft = count + 1;
      r.runFlags = static_cast<uint8_t>(flags);
    }
    if (x < delivered) row[x] = overlay(row[x], r.runFlags);
    --r.runLeft;
  }
  return true;
}

bool read_delta_row(AvhrrReadState& r, uint8_t* row, int32_t delivered) {
  for (int32_t x = 0; x < r.width; ++x) {
    const int first = std::getc(r.stream);
    if (first == EOF) return false;
    if (first & 0x80) {
      const int second = std::getc(r.stream);
      if (second == EOF) return false;
      r.running = second + (first & 0x0F) * 256;
    } else if (first & 0x40) {
      r.running -= first & 0x3F;
    } else {
      r.running += first;
    }
    if (x < delivered) row[x] = r.showData ? static_cast<uint8_t>(r.running >> 3) : 0;
  }
  return !r.showFlags || lay_flag_runs(r, row, delivered);
}

// A short row is taken (its missing bytes 0) when it is the last of a call.
bool read_raw_row(AvhrrReadState& r, uint8_t* row, int32_t delivered, bool lastOfCall) {
  const size_t got = std::fread(r.bytes.data(), 1, r.bytes.size(), r.stream);
  if (got < r.bytes.size()) {
    if (!lastOfCall || std::ferror(r.stream)) return false;
    std::fill(r.bytes.begin() + static_cast<ptrdiff_t>(got), r.bytes.end(), 0);
  }
  std::memcpy(row, r.bytes.data(), static_cast<size_t>(delivered));
  return true;
}

int open_packed(AvhrrReadState& r, const uint8_t* head, uint8_t* palette) {
  const PackedHeader h = packed_header(head);
  if (h.mapped == 0) return set_error_msg(MsgAvhrrUnmapped);
  if (h.packing > 3) return set_error_msg_int(MsgPackingType, h.packing);
  if (h.width < 1 || h.height < 1) return fail_read();
  r.packing = h.packing;
  r.width = h.width;
  r.height = h.height;
  if (fseeko(r.stream, r.packing == 3 ? kAvhrrRawDataStart : kAvhrrHeaderBytes, SEEK_SET) != 0) return fail_read(r.stream);
  r.bytes.resize(static_cast<size_t>(r.width) * (r.packing == 0 ? 2 : 1));
  for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, r.packing == 3 ? i : 255 - i, 3);
  return 1;
}

int open_flag_stream(AvhrrReadState& r, const char* name) {
  if (!r.showFlags || (r.packing != 1 && r.packing != 2)) return 1;
  if (!r.flagStream.open(name, "rb")) return fail_open();
  return fseeko(r.flagStream, kAvhrrFlagStream, SEEK_SET) == 0 ? 1 : fail_read(r.flagStream);
}

}  // namespace

int avhrr_identify(const char* name) {
  OwnedStream in;
  uint8_t head[kHeadBytes];
  if (!in.open(name, "rb") || stream_bytes_left(in) <= kAvhrrLeastFileBytes || !read_exactly(in, head, sizeof head)) {
    return 0;
  }
  return packed_header_plausible(head) || is_level1b(head);
}

int avhrr_open_read(OpenReadArgs& args) {
  avhrr_close_read(1);
  auto state = std::make_unique<AvhrrReadState>();
  AvhrrReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return fail_open();
  uint8_t head[kHeadBytes] = {};
  const size_t got = std::fread(head, 1, sizeof head, r.stream);
  if (std::ferror(r.stream)) return fail_read(r.stream);
  uint8_t palette[768];
  r.level1b = got == sizeof head && is_level1b(head);
  if (r.level1b) {
    r.width = kLevel1bWidth;
    r.height = static_cast<int32_t>(load_be16(head + kLevel1bHeightOffset));
    if (r.height < 1) return set_error_msg(MsgAvhrrLevel1b);  // no row would refuse it
    if (fseeko(r.stream, kLevel1bDataStart, SEEK_SET) != 0) return fail_read(r.stream);
    grey_palette(palette, 256, 1);
  } else if (got < kPackedHeadBytes) {
    return fail_read();
  } else if (!open_packed(r, head, palette)) {
    return 0;
  }
  const int32_t layer = args.sel1 < 0 ? 0 : args.sel1;
  r.showFlags = layer == 1 || layer == 2;
  r.showData = layer != 2;
  if (!open_flag_stream(r, args.name)) return 0;
  describe_input(args, r.width, r.height, 256, palette);
  reader.adopt(std::move(state));
  return 1;
}

int avhrr_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  AvhrrReadState& r = *reader;
  if (r.level1b) return set_error_msg(MsgAvhrrLevel1b);
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  for (int32_t y = 0; y < count; ++y, ++r.row) {
    uint8_t* row = rows + int64_t{y} * stride;
    bool ok = false;
    switch (r.packing) {
      case 0: ok = read_packing0_row(r, row, delivered); break;
      case 3: ok = read_raw_row(r, row, delivered, y == count - 1); break;
      default: ok = read_delta_row(r, row, delivered); break;
    }
    if (!ok) return fail_read(std::ferror(r.stream) ? r.stream.get() : r.flagStream.get());
  }
  return 1;
}

void avhrr_close_read(int) { reader.close(); }

const FormatModule avhrrModule = {
    avhrr_identify,   avhrr_open_read,  avhrr_read_rows,   avhrr_close_read, avhrr_set_output_type,
    avhrr_open_write, avhrr_write_rows, avhrr_close_write, ReadOneByteOnly,
};
