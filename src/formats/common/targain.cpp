// Targa reader: image types 1, 2, 3 and their run-length forms 9, 10, 11,
// stored top-down or bottom-up.  A bottom-up file whose extension area has
// a usable scan-line table is read top-down through the table; any other
// bottom-up file is delivered bottom row first with the band's position.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "targa.h"

using namespace targa;

namespace {

constexpr int kFormat = FormatTarga;

struct TargaHeader {
  uint8_t idLength = 0, mapType = 0, imageType = 0;
  int32_t mapFirst = 0, mapLength = 0;
  uint8_t mapEntrySize = 0;
  int32_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
  uint8_t depth = 0, descriptor = 0;
};

// A run-length packet that may run on from one row into the next.
struct PacketState {
  int32_t left = 0;  // pixels of the packet not yet delivered
  bool repeat = false;
  uint8_t pixel[4] = {};
};

struct TargaReadState {
  OwnedStream stream;
  TargaHeader header;
  int64_t fileSize = 0;
  int64_t dataStart = 0;
  std::vector<uint32_t> scanLineTable;
  bool redFirst = false;
  bool wantAlpha = false;
  bool bottomUp = false;
  bool useTable = false;
  int32_t pixelBytes = 1;
  int32_t colours = 0;
  int32_t rowsDelivered = 0;
  PacketState packet;
  std::vector<uint8_t> stored;  // one row as stored, runs expanded
};

ModuleState<TargaReadState> reader;

// A file that breaks the format's rules: the message names no library
// error left over from an earlier call.
int fail_read(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

bool valid_entry_size(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

bool valid_image_type(int type) {
  return type == TypeNoImage || (type >= TypeMapped && type <= TypeGrey) ||
         (type >= TypeRleMapped && type <= TypeRleGrey);
}

bool read_header(FILE* in, TargaHeader& h) {
  h.idLength = static_cast<uint8_t>(std::getc(in));
  h.mapType = static_cast<uint8_t>(std::getc(in));
  h.imageType = static_cast<uint8_t>(std::getc(in));
  h.mapFirst = read_u16_le(in);
  h.mapLength = read_u16_le(in);
  h.mapEntrySize = static_cast<uint8_t>(std::getc(in));
  h.xOrigin = read_u16_le(in);
  h.yOrigin = read_u16_le(in);
  h.width = read_u16_le(in);
  h.height = read_u16_le(in);
  h.depth = static_cast<uint8_t>(std::getc(in));
  h.descriptor = static_cast<uint8_t>(std::getc(in));
  return !std::feof(in) && !std::ferror(in);
}

// Bytes of a colour map that a true-colour file carries and the reader skips.
int64_t skipped_map_bytes(const TargaHeader& h) {
  if (h.mapType != 1) return 0;
  const int64_t entrySize = h.mapEntrySize == 0 ? 16 : h.mapEntrySize;
  const int64_t length = h.mapLength == 0 ? 256 : h.mapLength;
  return length * ((entrySize + 7) >> 3);
}

// The colour map of a mapped or grey image must fit the 256-entry palette
// and have entries the reader can widen.
bool map_fits(const TargaHeader& h) {
  return valid_entry_size(h.mapEntrySize) && h.mapLength >= 1 && h.mapFirst + h.mapLength <= 256;
}

bool header_is_usable(const TargaHeader& h) {
  if (!valid_image_type(h.imageType) || h.width < 1 || h.height < 1) return false;
  switch (h.imageType) {
    case TypeNoImage:
      return true;
    case TypeMapped:
    case TypeRleMapped:
      return h.depth == 8 && h.mapType == 1 && map_fits(h);
    case TypeGrey:
    case TypeRleGrey:
      return h.depth == 8 && (h.mapType != 1 || map_fits(h));
    default:
      return valid_entry_size(h.depth);
  }
}

// Fewest bytes of pixel data the header promises: every pixel stored, or
// for run-length data one full packet every 128 pixels.
int64_t least_pixel_bytes(const TargaReadState& r) {
  const TargaHeader& h = r.header;
  const int64_t pixels = int64_t{h.width} * h.height;
  if (!is_run_length(h.imageType)) return pixels * r.pixelBytes;
  return (pixels + 127) / 128 * (1 + r.pixelBytes);
}

bool measure_file(TargaReadState& r) {
  if (std::fseek(r.stream, 0, SEEK_END) != 0) return false;
  r.fileSize = std::ftell(r.stream);
  return r.fileSize >= 0;
}

bool seek_to(FILE* in, int64_t offset) { return std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0; }

// An image ID of 62 bytes tagged 142 holds the pixel aspect and tells
// whether 24- and 32-bit pixels are stored red first.
void read_aspect_id(TargaReadState& r, int32_t& xres, int32_t& yres) {
  FILE* in = r.stream;
  if (r.header.idLength != kAspectIdLength || !seek_to(in, kHeaderSize)) return;
  if (read_u16_le(in) != kAspectIdTag) return;
  read_u32_le(in);
  const uint32_t second = static_cast<uint32_t>(read_u32_le(in));
  const uint32_t third = static_cast<uint32_t>(read_u32_le(in));
  const int32_t across = read_u16_le(in);
  const int32_t down = read_u16_le(in);
  if (std::feof(in) || std::ferror(in)) return;
  xres = -across;
  yres = -down;
  r.redFirst = (second >> 8) != third;
}

// Offset of the extension area named by a version 2 footer, else 0.
uint32_t extension_offset(TargaReadState& r) {
  FILE* in = r.stream;
  if (r.fileSize < kHeaderSize + kFooterSize || !seek_to(in, r.fileSize - kFooterSize)) return 0;
  const uint32_t offset = static_cast<uint32_t>(read_u32_le(in));
  read_u32_le(in);  // developer directory
  char signature[sizeof kSignature];
  if (std::fread(signature, 1, sizeof signature, in) != sizeof signature) return 0;
  return std::memcmp(signature, kSignature, sizeof signature) == 0 ? offset : 0;
}

// A table is used only when it lies in the file and every row it names
// starts inside the pixel data.
void read_scan_line_table(TargaReadState& r, uint32_t tableOffset) {
  const int32_t height = r.header.height;
  if (tableOffset == 0 || int64_t{tableOffset} + 4 * int64_t{height} > r.fileSize) return;
  if (!seek_to(r.stream, tableOffset)) return;
  std::vector<uint32_t> table(static_cast<size_t>(height));
  for (uint32_t& entry : table) {
    entry = static_cast<uint32_t>(read_u32_le(r.stream));
    if (entry < r.dataStart || entry >= r.fileSize) return;
  }
  if (!std::feof(r.stream) && !std::ferror(r.stream)) r.scanLineTable = std::move(table);
}

// Aspect, gamma and the scan-line table from the extension area.
void read_extension(TargaReadState& r, int32_t& xres, int32_t& yres, int32_t& gamma) {
  const uint32_t offset = extension_offset(r);
  FILE* in = r.stream;
  if (offset == 0 || int64_t{offset} + kExtensionSize > r.fileSize || !seek_to(in, offset)) return;
  if (read_u16_le(in) != kExtensionSize || !seek_to(in, int64_t{offset} + kExtAspect)) return;
  const int32_t aspectNumerator = read_u16_le(in);
  const int32_t aspectDenominator = read_u16_le(in);
  const int32_t gammaNumerator = read_u16_le(in);
  const int32_t gammaDenominator = read_u16_le(in);
  if (!seek_to(in, int64_t{offset} + kExtScanLineTable)) return;
  const uint32_t tableOffset = static_cast<uint32_t>(read_u32_le(in));
  if (std::feof(in) || std::ferror(in)) return;
  yres = -aspectNumerator;
  xres = -aspectDenominator;
  if (xres == 0) yres = 0;
  gamma = gammaDenominator == 0 ? 0 : gammaNumerator * 100 / gammaDenominator;
  read_scan_line_table(r, tableOffset);
}

void read_map_entry(FILE* in, int bits, uint8_t* rgb) {
  if (bits == 15 || bits == 16) {
    const int low = std::getc(in);
    const int high = std::getc(in);
    widen_16(static_cast<uint8_t>(low), static_cast<uint8_t>(high), rgb);
    return;
  }
  const int blue = std::getc(in), green = std::getc(in), red = std::getc(in);
  if (bits == 32) std::getc(in);
  rgb[0] = static_cast<uint8_t>(red);
  rgb[1] = static_cast<uint8_t>(green);
  rgb[2] = static_cast<uint8_t>(blue);
}

// Reads the colour map (or passes over the one a true-colour file carries)
// and leaves the stream at the pixel data.  The palette is 768 bytes.
bool read_palette(TargaReadState& r, uint8_t* palette) {
  const TargaHeader& h = r.header;
  FILE* in = r.stream;
  std::memset(palette, 0, 768);
  if (!seek_to(in, kHeaderSize + int64_t{h.idLength})) return false;
  if (is_true_colour(h.imageType)) {
    r.colours = 0;
    return seek_to(in, kHeaderSize + int64_t{h.idLength} + skipped_map_bytes(h));
  }
  if (h.mapType == 1) {
    r.colours = h.mapFirst + h.mapLength;
    for (int32_t i = 0; i < h.mapLength; ++i) read_map_entry(in, h.mapEntrySize, palette + 3 * (h.mapFirst + i));
  } else {
    r.colours = 256;
    for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, i, 3);
  }
  return !std::feof(in) && !std::ferror(in);
}

bool read_packet_header(TargaReadState& r) {
  const int h = std::getc(r.stream);
  if (h == EOF) return false;
  r.packet.repeat = (h & 0x80) != 0;
  r.packet.left = (h & 0x7F) + 1;
  const size_t bytes = static_cast<size_t>(r.pixelBytes);
  return !r.packet.repeat || std::fread(r.packet.pixel, 1, bytes, r.stream) == bytes;
}

// One stored row of run-length data; a packet may end in a later row.
bool read_rle_row(TargaReadState& r) {
  const int32_t width = r.header.width;
  const size_t bytes = static_cast<size_t>(r.pixelBytes);
  for (int32_t done = 0; done < width;) {
    if (r.packet.left == 0 && !read_packet_header(r)) return false;
    const int32_t n = std::min(r.packet.left, width - done);
    uint8_t* out = r.stored.data() + static_cast<size_t>(done) * bytes;
    if (r.packet.repeat) {
      for (int32_t i = 0; i < n; ++i) std::memcpy(out + i * bytes, r.packet.pixel, bytes);
    } else if (std::fread(out, bytes, static_cast<size_t>(n), r.stream) != static_cast<size_t>(n)) {
      return false;
    }
    done += n;
    r.packet.left -= n;
  }
  return true;
}

bool read_stored_row(TargaReadState& r) {
  if (is_run_length(r.header.imageType)) return read_rle_row(r);
  return std::fread(r.stored.data(), 1, r.stored.size(), r.stream) == r.stored.size();
}

// The stored row into one-byte indexes or red, green, blue (and alpha).
void deliver_row(const TargaReadState& r, uint8_t* out, uint8_t* alpha, int32_t width) {
  const uint8_t* in = r.stored.data();
  switch (r.pixelBytes) {
    case 1:
      for (int32_t x = 0; x < width; ++x) out[x] = in[x] < r.colours ? in[x] : 0;
      return;
    case 2:
      for (int32_t x = 0; x < width; ++x) widen_16(in[2 * x], in[2 * x + 1], out + 3 * x);
      return;
    default:
      break;
  }
  const int step = r.pixelBytes;
  const int red = r.redFirst ? 0 : 2, blue = 2 - red;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = in + step * x;
    out[3 * x] = p[red];
    out[3 * x + 1] = p[1];
    out[3 * x + 2] = p[blue];
  }
  if (step == 4 && alpha != nullptr && r.wantAlpha) {
    for (int32_t x = 0; x < width; ++x) alpha[x] = in[4 * x + 3];
  }
}

// Through the scan-line table a band starts at the stored row holding its
// bottom image row.
bool seek_band_start(TargaReadState& r, int32_t count) {
  const int32_t stored = r.header.height - count - r.rowsDelivered;
  r.packet = PacketState{};
  return seek_to(r.stream, r.scanLineTable[static_cast<size_t>(stored)]);
}

}  // namespace

int targa_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  TargaHeader h;
  const bool complete = read_header(in, h);
  if (!complete || h.mapType > 1 || !valid_image_type(h.imageType)) return 0;
  const int entry = h.mapEntrySize;
  if (entry != 0 && !valid_entry_size(entry)) return 0;
  const int64_t mapBytes = is_true_colour(h.imageType) ? int64_t{h.mapLength} * ((entry + 7) / 8) : 0;
  if (mapBytes == 0 && (h.width <= 1 || h.height <= 1 || h.depth == 0)) return 0;
  return (h.descriptor & kInterleaveBits) == 0;
}

int targa_open_read(OpenReadArgs& args) {
  targa_close_read(1);
  int32_t xres = 0, yres = 0, gamma = 0;
  if (args.alpha != nullptr) *args.alpha = 0;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  auto state = std::make_unique<TargaReadState>();
  TargaReadState& r = *state;
  r.stream.open(args.name, "rb");
  if (r.stream == nullptr) return fail_read(true);
  if (!read_header(r.stream, r.header) || !header_is_usable(r.header) || !measure_file(r)) return fail_read();
  const TargaHeader& h = r.header;
  // A file without pixels would stand for a blank image of any size.
  if (h.imageType == TypeNoImage)
    return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName);
  r.pixelBytes = bytes_per_pixel(h.depth);
  r.wantAlpha = args.alphaOption != 0;

  uint8_t palette[768];
  read_aspect_id(r, xres, yres);
  if (!read_palette(r, palette)) return fail_read();
  r.dataStart = std::ftell(r.stream);
  if (r.dataStart < 0 || r.dataStart + least_pixel_bytes(r) > r.fileSize) return fail_read();
  read_extension(r, xres, yres, gamma);
  if (!seek_to(r.stream, r.dataStart)) return fail_read();
  r.stored.resize(static_cast<size_t>(h.width) * r.pixelBytes);

  r.bottomUp = (h.descriptor & kTopDownBit) == 0;
  r.useTable = r.bottomUp && !r.scanLineTable.empty();
  if (r.useTable) r.bottomUp = false;
  if (r.colours == 0) r.colours = h.depth <= 16 ? -15 : -24;

  if (args.width != nullptr) *args.width = h.width;
  if (args.height != nullptr) *args.height = h.height;
  if (args.colours != nullptr) *args.colours = r.colours;
  if (args.palette != nullptr) std::memcpy(args.palette, palette, sizeof palette);
  if (args.xres != nullptr) *args.xres = xres;
  if (args.yres != nullptr) *args.yres = yres;
  if (args.gamma != nullptr) *args.gamma = gamma;
  if (args.alpha != nullptr) *args.alpha = h.depth == 32 && is_true_colour(h.imageType);
  if (args.interlaced != nullptr) *args.interlaced = r.bottomUp;
  reader.adopt(std::move(state));
  return 1;
}

int targa_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  TargaReadState& r = *reader;
  const int32_t first = r.rowsDelivered;
  if (count < 0 || width < 0 || int64_t{first} + count > r.header.height) return fail_read();
  if (count == 0) return first;
  if (r.useTable && !seek_band_start(r, count)) return fail_read();
  const int64_t pixelBytes = r.colours > 0 ? 1 : 3;
  const int32_t delivered = std::min(width, r.header.width);
  for (int32_t k = 0; k < count; ++k) {
    const int64_t row = r.useTable ? count - 1 - k : k;
    uint8_t* out = rows + row * stride * pixelBytes;
    uint8_t* outAlpha = alpha != nullptr ? alpha + row * stride : nullptr;
    if (!read_stored_row(r)) return fail_read(std::ferror(r.stream) != 0);
    deliver_row(r, out, outAlpha, delivered);
  }
  r.rowsDelivered += count;
  return r.bottomUp ? r.header.height - r.rowsDelivered : first;
}

void targa_close_read(int) { reader.close(); }

const FormatModule targaModule = {
    targa_identify,   targa_open_read,   targa_read_rows,   targa_close_read, targa_set_output_type,
    targa_open_write, targa_write_rows,  targa_close_write, ReadPosition | ReadAlpha | WriteAlpha,
};
