// GOES reader: the directory of either form, checked before it sizes
// anything, then the first byte of every element as a grey pixel; in the
// blocked form the elements run on from block to block regardless of lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "goes.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 40;  // GOES
// Real files have their data in the third block; a few comment blocks
// may come first.
constexpr int64_t kMostBlocksBeforeData = 1 << 12;

struct GoesReadState {
  OwnedStream stream;
  bool binary = false;
  int32_t width = 0, height = 0;
  int32_t elementBytes = 1;
  int64_t prefix = 0;        // bytes before each line
  int32_t row = 0;
  std::vector<uint8_t> data;  // blocked: the data bytes of the current block; binary: one line
  int64_t position = 0;       // blocked: in `data`, running on from row to row
};

ModuleState<GoesReadState> reader;

// A file that cannot be opened says why; a fault of its content or its
// end does not, unless the stream failed.
int fail_open() { return set_io_error(kFormat, IoReadError); }
int fail_read(FILE* stream = nullptr) { return file_read_error(kFormat, stream); }

struct GoesDirectory {
  int64_t lines = 0, elements = 0, elementBytes = 0, prefix = 0;
};

int64_t directory_word(const uint8_t* words, int number, bool littleEndian) {
  const uint8_t* p = words + 4 * (number - 1);
  return static_cast<int32_t>(littleEndian ? load_le32(p) : load_be32(p));
}

GoesDirectory directory_of(const uint8_t* words, bool littleEndian) {
  GoesDirectory d;
  d.lines = directory_word(words, GoesWordLines, littleEndian);
  d.elements = directory_word(words, GoesWordElements, littleEndian);
  d.elementBytes = directory_word(words, GoesWordElementBytes, littleEndian);
  d.prefix = directory_word(words, GoesWordPrefix, littleEndian);
  return d;
}

bool side_fits(int64_t side) { return side >= 1 && side <= kGoesMostSide; }
bool element_size_known(int64_t bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

// A prefix below 0 would index before the data, so it is refused with
// the sizes that would not fit.
bool directory_usable(const GoesDirectory& d) {
  return side_fits(d.lines) && side_fits(d.elements) && element_size_known(d.elementBytes) && d.prefix >= 0;
}

// How far a tag area read one or two bytes late lies from its block's
// start: "ORD" or "RD" where "WORD" belongs.
int tag_lateness(const uint8_t* tag) {
  const char* text = ebcdic_field_to_ascii(tag, 4);
  if (std::memcmp(text, "ORD", 3) == 0) return 1;
  if (std::memcmp(text, "RD", 2) == 0) return 2;
  return 0;
}

// The blocked form: the blocks from the start up to the first data block,
// with the directory taken from a "DIR " block met on the way; the stream
// is left at that block's data.  The search ends at the end of the file,
// or, on a device, after kMostBlocksBeforeData blocks.
int find_data_block(GoesReadState& r, uint8_t* directory) {
  const int64_t size = stream_bytes_left(r.stream);
  const int64_t end = size >= 0 ? size : kMostBlocksBeforeData * kGoesBlockBytes;
  for (int64_t at = 0;; at += kGoesBlockBytes) {
    if (at >= end) return fail_read();
    uint8_t tag[kGoesTagBytes];
    if (fseeko(r.stream, at, SEEK_SET) != 0 || !read_exactly(r.stream, tag, sizeof tag)) return fail_read(r.stream);
    const char* text = ebcdic_field_to_ascii(tag, 4);
    const bool data = std::memcmp(text, "WORD", 4) == 0, dir = std::memcmp(text, "DIR ", 4) == 0;
    if (data) return 1;
    if (tag_lateness(tag) == 1) return fseeko(r.stream, -1, SEEK_CUR) == 0 ? 1 : fail_read(r.stream);
    if (dir && !read_exactly(r.stream, directory, kGoesDirectoryBytes)) return fail_read(r.stream);
  }
}

bool next_block(GoesReadState& r) {
  uint8_t tag[kGoesTagBytes];
  if (!read_exactly(r.stream, tag, sizeof tag)) return false;
  const int late = tag_lateness(tag);
  if (late > 0 && fseeko(r.stream, -late, SEEK_CUR) != 0) return false;
  return read_exactly(r.stream, r.data.data(), kGoesRecordBytes);
}

// A position past the block (a long prefix, a wide element) steps through
// every block in between.
bool read_blocked_row(GoesReadState& r, uint8_t* row, int32_t delivered) {
  r.position += r.prefix;
  for (int32_t x = 0; x < r.width; ++x) {
    for (; r.position >= kGoesRecordBytes; r.position -= kGoesRecordBytes) {
      if (!next_block(r)) return false;
    }
    if (x < delivered) row[x] = r.data[static_cast<size_t>(r.position)];
    r.position += r.elementBytes;
  }
  return true;
}

// The line's elements up to the first byte of the last; the rest of the
// last element is passed over.
bool read_binary_row(GoesReadState& r, uint8_t* row, int32_t delivered) {
  if (r.prefix > 0 && fseeko(r.stream, r.prefix, SEEK_CUR) != 0) return false;
  if (!read_exactly(r.stream, r.data.data(), r.data.size())) return false;
  for (int32_t x = 0; x < delivered; ++x) row[x] = r.data[static_cast<size_t>(x) * r.elementBytes];
  return r.elementBytes == 1 || fseeko(r.stream, r.elementBytes - 1, SEEK_CUR) == 0;
}

bool binary_directory(const uint8_t* head) { return load_le32(head) == 0 && load_le32(head + 4) == 4; }

}  // namespace

int goes_identify(const char* name) {
  OwnedStream in;
  uint8_t head[kGoesDirectoryBytes] = {};
  // Up to the bytes per element at least.
  if (!in.open(name, "rb") || std::fread(head, 1, sizeof head, in) < 4 * GoesWordElementBytes) return 0;
  if (std::memcmp(head, kGoesTagHdr, 4) == 0 || std::memcmp(head, kGoesTagCom, 4) == 0) return 1;
  const GoesDirectory d = directory_of(head, true);
  return binary_directory(head) && side_fits(d.lines) && side_fits(d.elements) && element_size_known(d.elementBytes);
}

int goes_open_read(OpenReadArgs& args) {
  goes_close_read(1);
  auto state = std::make_unique<GoesReadState>();
  GoesReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return fail_open();
  uint8_t directory[kGoesDirectoryBytes] = {};
  uint8_t head[8];
  r.binary = read_exactly(r.stream, head, sizeof head) && binary_directory(head);
  if (r.binary) {
    if (fseeko(r.stream, 0, SEEK_SET) != 0 || !read_exactly(r.stream, directory, sizeof directory)) {
      return fail_read(r.stream);
    }
  } else if (!find_data_block(r, directory)) {
    return 0;
  }
  const GoesDirectory d = directory_of(directory, r.binary);
  if (!directory_usable(d)) return fail_read();
  r.width = static_cast<int32_t>(d.elements);
  r.height = static_cast<int32_t>(d.lines);
  r.elementBytes = static_cast<int32_t>(d.elementBytes);
  r.prefix = d.prefix;
  if (r.binary) {
    r.data.resize(static_cast<size_t>(r.width - 1) * r.elementBytes + 1);
    if (fseeko(r.stream, kGoesBinaryDataStart, SEEK_SET) != 0) return fail_read(r.stream);
  } else {
    r.data.resize(kGoesRecordBytes);
    if (!read_exactly(r.stream, r.data.data(), r.data.size())) return fail_read(r.stream);
  }
  uint8_t palette[768];
  grey_palette(palette, 256, 1);
  describe_input(args, r.width, r.height, 256, palette);
  reader.adopt(std::move(state));
  return 1;
}

int goes_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  GoesReadState& r = *reader;
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  for (int32_t y = 0; y < count; ++y, ++r.row) {
    uint8_t* row = rows + int64_t{y} * stride;
    if (!(r.binary ? read_binary_row(r, row, delivered) : read_blocked_row(r, row, delivered))) return fail_read(r.stream);
  }
  return 1;
}

void goes_close_read(int) { reader.close(); }

const FormatModule goesModule = {
    goes_identify,   goes_open_read,  goes_read_rows,   goes_close_read, goes_set_output_type,
    goes_open_write, goes_write_rows, goes_close_write, ReadOneByteOnly,
};
