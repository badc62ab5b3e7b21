// Raw format writer and the in-memory raw image.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "raw.h"
#include "settings.h"
#include "stream_io.h"

uint8_t* memoryImage = nullptr;
int32_t memoryImageInUse = 0;
char memoryImageName[kNameSize] = "";
int64_t memoryImageFilled = 0;
int64_t memoryImageSize = 0;

void release_memory_image() {
  std::free(memoryImage);
  memoryImage = nullptr;
  memoryImageInUse = 0;
  memoryImageName[0] = 0;
  memoryImageFilled = 0;
  memoryImageSize = 0;
}

namespace {

constexpr int kFormat = FormatRaw;

struct RawWriter {
  OwnedStream stream;  // buffered; null: the in-memory image
  int32_t width = 0, height = 0, colours = 0;
  int32_t bytesPerPixel = 3;
  int32_t alpha = 0;
  int32_t compression = 0;
  int32_t randomAccess = 0;
  int64_t dataStart = 0;  // offset of row 0 in the file or the block
  int64_t rowBytes = 0;   // pixels and alpha of one uncompressed row
  int32_t nextRow = 0;
  std::vector<uint8_t> row;   // one uncompressed row, written in one block
  std::vector<uint8_t> work;  // PackBits output of one plane
};

ModuleState<RawWriter> writer;
int32_t chosenCompression = 0;

int16_t clamp_s16(int32_t value) {
  return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

uint16_t clamp_u16(int32_t value) {
  return static_cast<uint16_t>(std::clamp(value, 0, 65535));
}

void put_u16_be(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// The stored colours code: RGB as 0, CMYK as -32 (with or without alpha),
// a bit image as a black-and-white palette of one-byte indexes.
int32_t stored_colours(int32_t colours) {
  if (colours > 0 || colours == -32) return colours;
  return colours == -1 ? 2 : 0;
}

void stored_palette(int32_t requested, int32_t colours, const uint8_t* palette,
                    uint8_t* out /* 768 */) {
  std::memset(out, 0, 768);
  if (colours <= 0) return;
  if (requested == -1) {
    std::memset(out + 3, 255, 3);  // entry 0 black, entry 1 white
  } else if (palette != nullptr) {
    std::memcpy(out, palette, static_cast<size_t>(colours) * 3);
  }
}

int fail_write() { return set_io_error(kFormat, IoWriteError); }

bool open_in_memory(RawWriter& w, const char* name, int64_t blockSize, int32_t xres, int32_t yres,
                    int32_t gamma, const uint8_t* palette768) {
  if (conserveMemory || memoryImageInUse || blockSize > kMemoryImageLimit) return false;
  if (std::strlen(name) >= sizeof memoryImageName) return false;
  // Zeroed, so rows never written read as zeros, as holes in a file do.
  auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(blockSize), 1));
  if (block == nullptr) return false;
  memoryImage = block;
  memoryImageInUse = 1;
  memoryImageSize = blockSize;
  memoryImageFilled = 0;
  std::strcpy(memoryImageName, name);
  const uint16_t fields[7] = {
      static_cast<uint16_t>(w.width), static_cast<uint16_t>(w.height),
      static_cast<uint16_t>(w.colours), static_cast<uint16_t>(clamp_s16(xres)),
      static_cast<uint16_t>(clamp_s16(yres)), clamp_u16(gamma),
      static_cast<uint16_t>(w.alpha)};
  for (int i = 0; i < 7; ++i) put_u16_be(block + 2 * i, fields[i]);
  std::memcpy(block + kMemoryImagePalette, palette768, 768);
  w.dataStart = kMemoryImageRows;
  return true;
}

int write_file_header(RawWriter& w, int32_t xres, int32_t yres, int32_t gamma, const uint8_t* palette768) {
  FILE* out = w.stream;
  const bool wide = w.width > kRawMaxShortSide || w.height > kRawMaxShortSide;
  std::fwrite(kRawMagic, 1, kRawMagicLength, out);
  if (wide) {
    write_u16_be(6, out);
    write_u32_be(w.width, out);
    write_u32_be(w.height, out);
  } else {
    write_u16_be(w.compression != 0 || w.alpha != 0 ? 5 : 4, out);
    write_u16_be(w.width, out);
    write_u16_be(w.height, out);
  }
  write_u16_be(static_cast<uint16_t>(w.colours), out);
  write_u16_be(static_cast<uint16_t>(clamp_s16(xres)), out);
  write_u16_be(static_cast<uint16_t>(clamp_s16(yres)), out);
  write_u16_be(clamp_u16(gamma), out);
  write_u16_be(w.compression, out);
  write_u16_be(w.alpha, out);
  const int windowFields = wide ? 5 : 4;  // version 6: 32-bit window and the reserved word
  for (int i = 0; i < windowFields; ++i) {
    if (wide) {
      write_u32_be(0, out);
    } else {
      write_u16_be(0, out);
    }
  }
  if (w.colours > 0) std::fwrite(palette768, 3, static_cast<size_t>(w.colours), out);
  w.dataStart = (wide ? kRawHeaderV6 : kRawHeaderV4) + 3 * int64_t{std::max(w.colours, 0)};
  return std::ferror(out) ? 0 : 1;
}

// The band's first row, or -1 when the band does not lie inside the image.
int32_t band_start(int32_t rowPosition, int32_t count) {
  const int32_t first = writer->randomAccess ? rowPosition : writer->nextRow;
  if (first < 0 || count < 0 || int64_t{first} + count > writer->height) return -1;
  return first;
}

// One row's pixel bytes followed by its alpha bytes (opaque when none given).
void gather_row(const uint8_t* pixels, const uint8_t* alpha, int32_t width) {
  RawWriter& w = *writer;
  const size_t pixelBytes = static_cast<size_t>(w.width) * w.bytesPerPixel;
  std::memset(w.row.data(), 0, w.row.size());
  std::memcpy(w.row.data(), pixels, std::min<size_t>(pixelBytes, size_t(width) * w.bytesPerPixel));
  if (!w.alpha) return;
  uint8_t* alphaOut = w.row.data() + pixelBytes;
  if (alpha == nullptr) {
    std::memset(alphaOut, 255, static_cast<size_t>(w.width));
  } else {
    std::memcpy(alphaOut, alpha, static_cast<size_t>(std::min(width, w.width)));
  }
}

bool write_packbits_plane(const uint8_t* source, int32_t count, int32_t step) {
  const int n = packbits_encode(source, writer->work.data(), count, step);
  return std::fwrite(writer->work.data(), 1, static_cast<size_t>(n), writer->stream) ==
         static_cast<size_t>(n);
}

bool write_packbits_row() {
  const RawWriter& w = *writer;
  for (int32_t plane = 0; plane < w.bytesPerPixel; ++plane) {
    if (!write_packbits_plane(w.row.data() + plane, w.width, w.bytesPerPixel)) return false;
  }
  return !w.alpha || write_packbits_plane(w.row.data() + int64_t{w.width} * w.bytesPerPixel,
                                          w.width, 1);
}

bool write_one_row(int32_t row) {
  RawWriter& w = *writer;
  const int64_t offset = w.dataStart + row * w.rowBytes;
  if (w.stream == nullptr) {
    if (memoryImage == nullptr) return false;  // released under the writer
    std::memcpy(memoryImage + offset, w.row.data(), w.row.size());
    memoryImageFilled = std::max(memoryImageFilled, offset + w.rowBytes);
    return true;
  }
  if (w.randomAccess && fseeko(w.stream, offset, SEEK_SET) != 0) return false;
  if (w.compression) return write_packbits_row();
  return std::fwrite(w.row.data(), 1, w.row.size(), w.stream) == w.row.size();
}

}  // namespace

int raw_set_output_type(int32_t type) {
  if (type != 0 && type != 1) return set_io_error(kFormat, IoUnknownCompression);
  chosenCompression = type;
  return 1;
}

namespace {

// A spool (asOutput false) is a temporary file of the run, written in
// place; an output named by the user goes through open_output_stream.
int open_writer(const char* name, int32_t width, int32_t height, int32_t colours, const uint8_t* palette,
                int32_t xres, int32_t yres, int32_t gamma, int32_t alpha, int32_t randomAccess,
                int32_t diskOnly, bool asOutput) {
  if (writer) return set_io_error(kFormat, IoInternalError);
  if (name == nullptr || width < 1 || height < 1 || width > kRawMaxSide || height > kRawMaxSide ||
      colours > 256) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The name is being written anew: an old image standing under it is stale.
  if (memoryImage != nullptr && std::strcmp(name, memoryImageName) == 0) release_memory_image();

  auto state = std::make_unique<RawWriter>();
  RawWriter& w = *state;
  w.width = width;
  w.height = height;
  w.colours = stored_colours(colours);
  w.bytesPerPixel = raw_bytes_per_pixel(w.colours);
  w.alpha = alpha ? 1 : 0;
  w.randomAccess = randomAccess ? 1 : 0;
  w.compression = chosenCompression;
  if (w.randomAccess && w.compression) {
    w.compression = 0;
    if (!quiet) print_message(MsgRawRandomAccessCompressed);
  }
  w.rowBytes = int64_t{width} * (w.bytesPerPixel + w.alpha);
  w.row.resize(static_cast<size_t>(w.rowBytes));
  uint8_t palette768[768];
  stored_palette(colours, w.colours, palette, palette768);

  const bool fitsShortHeader = width <= kRawMaxShortSide && height <= kRawMaxShortSide;
  if (!diskOnly && fitsShortHeader) {
    w.compression = 0;
    if (open_in_memory(w, name, kMemoryImageRows + w.rowBytes * height, xres, yres, gamma,
                       palette768)) {
      writer.adopt(std::move(state));
      return 0;  // in memory: no file
    }
  }

  const bool opened = asOutput ? w.stream.open_output(name, "w+b", true) : w.stream.open(name, "w+b", true);
  if (!opened) return fail_write();
  if (!write_file_header(w, xres, yres, gamma, palette768)) return fail_write();
  if (w.compression) w.work.resize(static_cast<size_t>(packbits_worst_case(width)));
  writer.adopt(std::move(state));
  return 1;
}

}  // namespace

int raw_open_write(const char* name, int32_t width, int32_t height, int32_t colours,
                   const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma,
                   int32_t alpha, int32_t randomAccess, int32_t diskOnly) {
  return open_writer(name, width, height, colours, palette, xres, yres, gamma, alpha, randomAccess, diskOnly,
                     false);
}

int raw_open_output(const char* name, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xres, int32_t yres, int32_t gamma) {
  return open_writer(name, width, height, colours, palette, xres, yres, gamma, 0, 0, 1, true);
}

int raw_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                   int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  const int32_t first = band_start(rowPosition, count);
  if (first < 0) return fail_write();
  const int64_t pixelStride = int64_t{stride} * writer->bytesPerPixel;
  for (int32_t k = 0; k < count; ++k) {
    gather_row(rows + k * pixelStride, alpha != nullptr ? alpha + int64_t{k} * stride : nullptr,
               width);
    if (!write_one_row(first + k)) return fail_write();
  }
  writer->nextRow = first + count;
  return 1;
}

int raw_close_write() {
  chosenCompression = 0;
  const std::unique_ptr<RawWriter> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}

int raw_module_set_output_type(int32_t type, int32_t*) { return raw_set_output_type(type); }

// A raw output named on the command line must be a file, never the
// in-memory image, so the dispatch path is always disk-only.  There -32
// asks for 32-bit output, RGB rows with alpha rows beside them; the rows
// are four-byte CMYK only when the driver sends CMYK rows.
int raw_module_open_write(const OpenWriteArgs& args) {
  const int32_t colours = args.colours == -32 && !cmykRows ? 0 : args.colours;
  return open_writer(args.name, args.width, args.height, colours, args.palette, args.xres, args.yres,
                     args.gamma, args.alphaOption, args.interlaced, 1, true);
}
