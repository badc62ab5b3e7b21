// Raw format reader: "kobret" files of versions 2 to 6 and the in-memory
// raw image.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "module_state.h"
#include "pending.h"
#include "raw.h"
#include "stream_io.h"

namespace {

// Opens a raw image from a file or from the memory block, checks that enough data is there, and
// hands out its rows from top to bottom. raw_open_read fills one header record from either source,
// and setup_reader derives the row layout from it. The new state becomes the shared reader only
// after the checks have passed. raw_read_rows then fetches one stored row at a time into a buffer
// and copies pixels and alpha out of it separately. There is no seeking, so bands have to be asked
// for in sequence.
constexpr int kFormat = FormatRaw;

struct RawHeader {
  int32_t version = 0;
  int64_t width = 0, height = 0;
  int32_t colours = 0;  // as stored: 0 RGB, -32 CMYK, -1 bits, 1 to 256 paletted
  int32_t xres = 0, yres = 0, gamma = 0;
  int32_t compression = 0;
  int32_t alpha = 0;
};

struct RawReader {
  OwnedStream stream;  // buffered; null: the in-memory image
  int64_t memoryOffset = 0;
  int32_t width = 0, height = 0;
  int32_t bitmap = 0;         // one bit a pixel, delivered as indexes 0 and 1
  int32_t bytesPerPixel = 3;  // as delivered
  int32_t alpha = 0;          // rows carry alpha bytes
  int32_t deliverAlpha = 0;
  int32_t compression = 0;
  int32_t nextRow = 0;
  int64_t pixelBytes = 0;     // stored bytes of a row before its alpha bytes
  std::vector<uint8_t> row;   // one stored row with its alpha bytes
};

ModuleState<RawReader> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// Negative codes need version 4 or later. The limit of 256 keeps the palette read in open_file
// within its 768 bytes, as 256 * 3 = 768.
bool colours_valid(int32_t version, int32_t colours) {
  if (colours >= 0) return colours <= 256;
  return version >= 4 && (colours == -1 || colours == -24 || colours == -32);
}

bool read_version6_fields(FILE* in, RawHeader& h) {
  // The casts turn a side with its top bit set into a large positive number, which the side limit
  // in read_header refuses.
  h.width = static_cast<uint32_t>(read_u32_be(in));
  h.height = static_cast<uint32_t>(read_u32_be(in));
  h.colours = read_s16_be(in);
  h.xres = read_s16_be(in);
  h.yres = read_s16_be(in);
  h.gamma = read_u16_be(in);
  h.compression = read_u16_be(in);
  h.alpha = read_u16_be(in);
  for (int i = 0; i < 4; ++i) read_u32_be(in);  // window: the whole image is delivered
  return read_u32_be(in) == 0;                  // reserved
}

bool read_short_fields(FILE* in, RawHeader& h) {
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  if (h.version == 2) return true;  // RGB, nothing more
  if (h.version == 3) {
    h.colours = read_u16_be(in);
    return true;
  }
  h.colours = read_s16_be(in);
  h.xres = read_s16_be(in);
  h.yres = read_s16_be(in);
  h.gamma = read_u16_be(in);
  const int32_t compression = read_u16_be(in);
  const int32_t alpha = read_u16_be(in);
  if (h.version == 5) {  // version 4 leaves both fields unused
    h.compression = compression;
    h.alpha = alpha;
  }
  // These 8 bytes complete the 32-byte header: 6 of magic, 2 of version, 16 in the eight fields
  // before, and 8 here.
  for (int i = 0; i < 4; ++i) read_u16_be(in);
  return true;
}

bool read_header(FILE* in, RawHeader& h) {
  char magic[kRawMagicLength];
  if (std::fread(magic, 1, sizeof magic, in) != sizeof magic) return false;
  if (std::memcmp(magic, kRawMagic, sizeof magic) != 0) return false;
  h.version = read_u16_be(in);
  if (h.version < 2 || h.version > 6) return false;
  const bool fieldsOk = h.version == 6 ? read_version6_fields(in, h) : read_short_fields(in, h);
  // The field readers do not report a short read one by one. The stream's error and end flags
  // catch it here, before a value is used.
  if (!fieldsOk || std::ferror(in) || std::feof(in)) return false;
  // The side limit also keeps the later casts to int32_t exact and the size products well inside
  // 64 bits.
  return h.width >= 1 && h.height >= 1 && h.width <= kRawMaxSide && h.height <= kRawMaxSide &&
         colours_valid(h.version, h.colours) && h.compression <= 1 && h.alpha <= 1;
}

// Fewest bytes a PackBits sequence of `count` bytes can take.
int64_t packbits_least(int64_t count) { return 2 * ((count + 127) / 128); }

// This is a lower bound. A compressed file can pass it and still run out, which unpack_plane then
// finds at the row concerned.
int64_t least_data_bytes(const RawHeader& h, const RawReader& r) {
  const int64_t alphaBytes = h.alpha ? h.width : 0;
  if (!h.compression) return h.height * (r.pixelBytes + alphaBytes);
  // A two-byte run covers at most 128 pixels, so an RGB row of 300 pixels takes at least 3 * 2 * 3
  // = 18 bytes.
  const int64_t planes = r.bitmap ? packbits_least(r.pixelBytes)
                                  : r.bytesPerPixel * packbits_least(h.width);
  return h.height * (planes + (h.alpha ? packbits_least(h.width) : 0));
}

void setup_reader(RawReader& r, const RawHeader& h, int32_t alphaOption) {
  r.width = static_cast<int32_t>(h.width);
  r.height = static_cast<int32_t>(h.height);
  r.bitmap = h.colours == -1;
  r.bytesPerPixel = r.bitmap ? 1 : raw_bytes_per_pixel(h.colours);
  r.alpha = h.alpha;
  r.deliverAlpha = h.alpha && alphaOption;
  r.compression = h.compression;
  // Bit rows are rounded up to whole bytes: 10 pixels take 17 / 8 = 2. The alpha bytes of a row
  // begin at this offset, which unpack_row and deliver_row rely on.
  r.pixelBytes = r.bitmap ? (h.width + 7) / 8 : h.width * r.bytesPerPixel;
  r.row.resize(static_cast<size_t>(r.pixelBytes + (h.alpha ? h.width : 0)));
}

int32_t get_u16_be(const uint8_t* at) { return (at[0] << 8) | at[1]; }
int32_t get_s16_be(const uint8_t* at) { return static_cast<int16_t>(get_u16_be(at)); }

// Fills the same header record from the block's seven fields. Compression stays 0, so fetch_row's
// plain copy is enough.
bool open_memory_image(RawReader& r, RawHeader& h, uint8_t* palette) {
  const uint8_t* block = memoryImage;
  h.width = get_u16_be(block);
  h.height = get_u16_be(block + 2);
  h.colours = get_s16_be(block + 4);
  h.xres = get_s16_be(block + 6);
  h.yres = get_s16_be(block + 8);
  h.gamma = get_u16_be(block + 10);
  h.alpha = get_u16_be(block + 12);
  if (h.colours > 0 && palette != nullptr) std::memcpy(palette, block + kMemoryImagePalette, 768);
  r.memoryOffset = kMemoryImageRows;
  return true;
}

bool open_file(RawReader& r, const char* name, RawHeader& h, uint8_t* palette) {
  if (!r.stream.open(name, "rb", true) || !read_header(r.stream, h)) return false;
  if (h.colours <= 0) return true;
  // Cleared first, so that a palette of fewer than 256 entries is delivered with zeros behind it.
  uint8_t entries[768] = {};
  const size_t bytes = static_cast<size_t>(h.colours) * 3;
  // Read even if the caller wants no palette, because row 0 starts right behind these bytes.
  if (std::fread(entries, 1, bytes, r.stream) != bytes) return false;
  if (palette != nullptr) std::memcpy(palette, entries, 768);
  return true;
}

template <typename T>
void put(T* place, int32_t value) {
  if (place != nullptr) *place = value;
}

// Decodes one PackBits sequence of exactly `count` bytes, `step` apart.
bool unpack_plane(FILE* in, uint8_t* out, int64_t count, int32_t step) {
  int64_t done = 0;
  while (done < count) {
    const int n = std::getc(in);
    if (n == EOF) return false;
    if (n == 128) continue;
    // A code of 2 announces 3 literal bytes, while 254 announces one byte repeated 257 - 254 = 3
    // times.
    const int64_t length = n < 128 ? n + 1 : 257 - n;
    if (done + length > count) return false;  // a run past the plane's end
    int value = n > 128 ? std::getc(in) : 0;
    for (int64_t i = 0; i < length; ++i) {
      // Literals fetch a new value each time round, a run keeps the one read above. The test for
      // EOF below serves both.
      if (n < 128) value = std::getc(in);
      if (value == EOF) return false;
      out[(done++) * step] = static_cast<uint8_t>(value);
    }
  }
  return true;
}

bool unpack_row() {
  RawReader& r = *reader;
  uint8_t* row = r.row.data();
  if (r.bitmap) {
    if (!unpack_plane(r.stream, row, r.pixelBytes, 1)) return false;
  } else {
    // Each colour is compressed as a plane of its own. Plane 1 of an RGB row fills bytes 1, 4, 7
    // and so on, so the result is interleaved just like an uncompressed row.
    for (int32_t plane = 0; plane < r.bytesPerPixel; ++plane) {
      if (!unpack_plane(r.stream, row + plane, r.width, r.bytesPerPixel)) return false;
    }
  }
  // Alpha is unpacked even when it is not delivered, or the next row would begin in the wrong
  // place.
  return !r.alpha || unpack_plane(r.stream, row + r.pixelBytes, r.width, 1);
}

bool fetch_row() {
  RawReader& r = *reader;
  if (r.stream == nullptr) {
    const int64_t end = r.memoryOffset + static_cast<int64_t>(r.row.size());
    // The block can be released or replaced while this reader is open, so both conditions are
    // tested again for each row.
    if (memoryImage == nullptr || end > memoryImageFilled) return false;
    std::memcpy(r.row.data(), memoryImage + r.memoryOffset, r.row.size());
    r.memoryOffset = end;
    return true;
  }
  if (r.compression) return unpack_row();
  return std::fread(r.row.data(), 1, r.row.size(), r.stream) == r.row.size();
}

void deliver_row(uint8_t* out, uint8_t* alphaOut, int32_t width) {
  const RawReader& r = *reader;
  // A narrower request gets the left part of the row. A wider one leaves the rest of its buffer
  // untouched.
  const int32_t n = std::min(width, r.width);
  const uint8_t* row = r.row.data();
  if (r.bitmap) {
    // A set bit is entry 0 (black).
    for (int32_t x = 0; x < n; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
  } else {
    std::memcpy(out, row, static_cast<size_t>(n) * r.bytesPerPixel);
  }
  if (r.deliverAlpha && alphaOut != nullptr) {
    std::memcpy(alphaOut, row + r.pixelBytes, static_cast<size_t>(n));
  }
}

}  // namespace

int raw_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[kRawMagicLength + 2];
  const bool whole = read_exactly(in, head, sizeof head);
  if (!whole || std::memcmp(head, kRawMagic, kRawMagicLength) != 0) return 0;
  const int version = (head[6] << 8) | head[7];
  return version >= 2 && version <= 5;
}

int raw_open_read(const char* name, int32_t* width, int32_t* height, int32_t* colours,
                  uint8_t* palette, int32_t* xres, int32_t* yres, int32_t* gamma,
                  int32_t* alphaInInput, int32_t alphaOption, int32_t /*windowFlag*/,
                  int32_t* cmykInput) {
  // Closing the earlier image first means that a failed open leaves no reader behind.
  raw_close_read();
  if (name == nullptr) return set_io_error(kFormat, IoReadError);
  auto state = std::make_unique<RawReader>();
  RawReader& r = *state;
  RawHeader h;
  // The block stands in for a file only under the exact name it was written as. Other names go to
  // disk.
  const bool inMemory = memoryImage != nullptr && name[0] != 0 &&
                        std::strcmp(name, memoryImageName) == 0;
  const bool opened = inMemory ? open_memory_image(r, h, palette) : open_file(r, name, h, palette);
  if (!opened) return fail_read();
  setup_reader(r, h, alphaOption);
  if (inMemory) {
    // A 10 by 4 RGB image without alpha must be filled to byte 800 + 4 * 30 = 920.
    if (memoryImageFilled < kMemoryImageRows + h.height * static_cast<int64_t>(r.row.size())) {
      return fail_read();
    }
  } else if (stream_bytes_left(r.stream) < least_data_bytes(h, r)) {
    return fail_read();
  }

  // Callers see RGB as -24 and a bit image as a palette of 2, since deliver_row expands its bits
  // to the indexes 0 and 1.
  int32_t code = h.colours;
  if (code == 0) code = -24;
  if (code == -1) {
    code = 2;
    if (palette != nullptr) {
      std::memset(palette, 0, 768);
      std::memset(palette + 3, 255, 3);  // entry 0 black, entry 1 white
    }
  }
  put(width, r.width);
  put(height, r.height);
  put(colours, code);
  put(xres, h.xres);
  put(yres, h.yres);
  put(gamma, h.gamma);
  put(alphaInInput, h.alpha);
  put(cmykInput, code == -32 ? 1 : 0);
  // The shared reader takes ownership here. A return before this point frees the state instead.
  reader.adopt(std::move(state));
  return 1;
}

int raw_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  // The sum is made in 64 bits, so a huge count cannot wrap round and pass the test.
  if (count < 0 || int64_t{reader->nextRow} + count > reader->height) return fail_read();
  // stride counts pixels for both buffers, so only the pixel rows need it multiplied by
  // bytesPerPixel.
  const int64_t pixelStride = int64_t{stride} * reader->bytesPerPixel;
  for (int32_t k = 0; k < count; ++k) {
    if (!fetch_row()) return fail_read();
    deliver_row(rows + k * pixelStride, alpha != nullptr ? alpha + int64_t{k} * stride : nullptr,
                width);
  }
  reader->nextRow += count;
  return 1;
}

void raw_close_read() { reader.close(); }

int raw_module_open_read(OpenReadArgs& args) {
  return raw_open_read(args.name, args.width, args.height, args.colours, args.palette,
                       args.xres, args.yres, args.gamma, args.alpha, args.alphaOption, 0,
                       args.cmyk);
}

// The close flag is ignored, as the reader owns its stream and closes it in either case.
void raw_module_close_read(int) { raw_close_read(); }

const FormatModule rawModule = {
    raw_identify,          raw_module_open_read,       raw_read_rows,
    raw_module_close_read, raw_module_set_output_type, raw_module_open_write,
    raw_write_rows,        raw_close_write,
    ReadCmyk | ReadAlpha | WriteAlpha,
};
