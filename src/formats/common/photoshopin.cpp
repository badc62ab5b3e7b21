// Photoshop version 1 reader: the merged image of a document, each channel
// read through a stream of its own.  Bitmap, greyscale, indexed and
// multichannel documents deliver one byte a pixel, RGB three, CMYK four;
// the first channel after the colour channels is the alpha channel.
// Sixteen-bit channels are scaled to eight bits.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "photoshop.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = kPhotoshopFormat;

struct PhotoshopHeader {
  int32_t version = 0;
  int32_t channels = 0;
  int64_t height = 0, width = 0;
  int32_t depth = 0;
  int32_t mode = 0;
};

struct PhotoshopReadState {
  std::vector<OwnedStream> streams;  // one a delivered channel: colour channels, then alpha
  int32_t width = 0, height = 0;
  int32_t depth = 8;
  int32_t colourChannels = 1;
  int32_t compression = PhotoshopRaw;
  bool alphaWanted = false;
  int32_t rowBytes = 0;  // of one channel row as stored
  int32_t row = 0;
  std::vector<uint8_t> channelRow;
};

ModuleState<PhotoshopReadState> reader;

int fail_read(int kind = IoReadError) {
  return set_io_error(kFormat, kind);
}

int fail_with(const char* templ, int value) {
  return set_error_fmt(templ, value);
}

bool read_header(FILE* in, PhotoshopHeader& h) {
  read_u32_be(in);  // signature, tested by identify
  h.version = read_u16_be(in);
  for (int i = 0; i < kPhotoshopReservedBytes; ++i) std::getc(in);
  h.channels = read_u16_be(in);
  h.height = static_cast<uint32_t>(read_u32_be(in));
  h.width = static_cast<uint32_t>(read_u32_be(in));
  h.depth = read_u16_be(in);
  h.mode = read_u16_be(in);
  return !std::feof(in) && !std::ferror(in);
}

bool header_in_range(const PhotoshopHeader& h) {
  return h.channels >= 1 && h.channels <= kPhotoshopMaxChannels && h.width >= 1 &&
         h.width <= kPhotoshopMaxSide && h.height >= 1 && h.height <= kPhotoshopMaxSide;
}

// Colour channels of a mode; 0 for a mode this reader does not have.
int32_t colour_channels_of(int32_t mode) {
  switch (mode) {
    case PhotoshopBitmap:
    case PhotoshopGreyscale:
    case PhotoshopIndexed:
    case PhotoshopMultichannel: return 1;
    case PhotoshopRgb: return 3;
    case PhotoshopCmyk: return 4;
    default: return 0;
  }
}

// Bitmaps have one bit a pixel and indices one byte; the other modes may
// have 16-bit channels, which are scaled to bytes.
bool depth_fits_mode(int32_t depth, int32_t mode) {
  if (mode == PhotoshopBitmap) return depth == 1;
  if (mode == PhotoshopIndexed) return depth == 8;
  return depth == 8 || depth == 16;
}

// A section that starts with its 32-bit length: its end, or -1 when it
// runs past the end of the file.
int64_t section_end(FILE* in) {
  const int64_t length = static_cast<uint32_t>(read_u32_be(in));
  const off_t at = ftello(in);
  const int64_t left = stream_bytes_left(in);
  if (std::feof(in) || at < 0 || (left >= 0 && length > left)) return -1;
  return at + length;
}

// The indexed table holds all reds, then all greens, then all blues; a
// shorter table gives fewer entries, the rest black.
bool read_colour_mode_data(FILE* in, int32_t mode, uint8_t* palette) {
  const int64_t end = section_end(in);
  if (end < 0) return false;
  std::memset(palette, 0, 768);
  if (mode == PhotoshopBitmap) {
    std::memset(palette, 255, 3);  // entry 0 white, entry 1 black
  } else if (mode == PhotoshopIndexed) {
    const int64_t length = end - ftello(in);
    const int32_t entries = static_cast<int32_t>(std::min<int64_t>(length, kPhotoshopIndexedTableSize) / 3);
    for (int c = 0; c < 3; ++c) {
      for (int32_t i = 0; i < entries; ++i) palette[3 * i + c] = static_cast<uint8_t>(std::getc(in));
    }
  } else {
    for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, i, 3);
  }
  return fseeko(in, end, SEEK_SET) == 0;
}

int32_t fixed_to_dpi(uint32_t fixed) { return static_cast<int32_t>((int64_t{fixed} + 0x8000) >> 16); }

// Walks the image resources for the resolution; every name and size is
// kept within the section.
bool read_resources(FILE* in, int32_t& xres, int32_t& yres) {
  const int64_t end = section_end(in);
  if (end < 0) return false;
  for (;;) {
    const off_t at = ftello(in);
    if (at < 0 || at + 12 > end || static_cast<uint32_t>(read_u32_be(in)) != kPhotoshopResource) break;
    const int id = read_u16_be(in);
    const int nameLength = std::getc(in);
    if (nameLength == EOF || fseeko(in, nameLength + ((nameLength + 1) & 1), SEEK_CUR) != 0) break;
    const int64_t size = static_cast<uint32_t>(read_u32_be(in));
    const off_t dataAt = ftello(in);
    if (std::feof(in) || dataAt < 0 || dataAt + size > end) break;
    if (id == kPhotoshopResolutionId && size >= kPhotoshopResolutionSize) {
      xres = fixed_to_dpi(static_cast<uint32_t>(read_u32_be(in)));
      read_u32_be(in);  // display units
      yres = fixed_to_dpi(static_cast<uint32_t>(read_u32_be(in)));
      break;
    }
    if (fseeko(in, dataAt + size + (size & 1), SEEK_SET) != 0) break;
  }
  return fseeko(in, end, SEEK_SET) == 0;
}

bool skip_section(FILE* in) {
  const int64_t end = section_end(in);
  return end >= 0 && fseeko(in, end, SEEK_SET) == 0;
}

// Where each of the first `needed` channels begins.  PackBits data begins
// with a 16-bit count for every row of every channel.
bool channel_starts(FILE* in, const PhotoshopHeader& h, int32_t compression, int32_t rowBytes,
                    int32_t needed, std::vector<int64_t>& starts) {
  const off_t at = ftello(in);
  if (at < 0) return false;
  starts.assign(static_cast<size_t>(needed), 0);
  if (compression == PhotoshopRaw) {
    for (int32_t c = 0; c < needed; ++c) starts[static_cast<size_t>(c)] = at + c * h.height * rowBytes;
    return true;
  }
  const int64_t tableBytes = 2 * int64_t{h.channels} * h.height;
  const int64_t left = stream_bytes_left(in);
  if (left >= 0 && tableBytes > left) return false;
  int64_t start = at + tableBytes;
  for (int32_t c = 0; c < needed; ++c) {
    starts[static_cast<size_t>(c)] = start;
    if (c + 1 == needed) break;
    for (int64_t y = 0; y < h.height; ++y) start += read_u16_be(in);
  }
  return !std::feof(in) && !std::ferror(in);
}

// The stream of the open serves the first channel.
bool open_channel_streams(PhotoshopReadState& r, const char* name, const std::vector<int64_t>& starts) {
  for (size_t c = 0; c < starts.size(); ++c) {
    if (c > 0) {
      r.streams.emplace_back();
      if (!r.streams.back().open(name, "rb")) return false;
    }
    if (fseeko(r.streams[c], starts[c], SEEK_SET) != 0) return false;
  }
  return true;
}

// 1 when the header describes a document this reader delivers; otherwise
// 0 with the reason pending.
int accept_header(const PhotoshopHeader& h) {
  if (h.version != kPhotoshopVersion) {
    return fail_with("Only version 1 Adobe Photoshop files can be read (this file is version %d)\n", h.version);
  }
  const int32_t colourChannels = colour_channels_of(h.mode);
  if (colourChannels == 0) return fail_with("Unsupported mode: %d\n", h.mode);
  if (!header_in_range(h) || h.channels < colourChannels) return fail_read();
  if (!depth_fits_mode(h.depth, h.mode)) return fail_with("Unsupported depth: %d\n", h.depth);
  return 1;
}

int32_t delivered_colours(int32_t mode) {
  switch (mode) {
    case PhotoshopBitmap: return 2;
    case PhotoshopRgb: return -24;
    case PhotoshopCmyk: return 0;  // four bytes a pixel, cmykInput set
    default: return 256;
  }
}

bool read_channel_row(PhotoshopReadState& r, FILE* in) {
  uint8_t* out = r.channelRow.data();
  const bool read = r.compression == PhotoshopPackBits
                        ? packbits_read(in, out, r.rowBytes)
                        : std::fread(out, 1, static_cast<size_t>(r.rowBytes), in) == static_cast<size_t>(r.rowBytes);
  return read && !std::ferror(in);
}

// One channel's samples into every `step`-th byte from `out`.
void place_channel(const PhotoshopReadState& r, uint8_t* out, int32_t step, int32_t count) {
  const uint8_t* in = r.channelRow.data();
  if (r.depth == 1) {
    unpack_pixels(in, out, static_cast<uint32_t>(count), 1);  // one channel only
  } else if (r.depth == 16) {
    for (int32_t x = 0; x < count; ++x) {
      const uint32_t sample = (uint32_t{in[2 * x]} << 8) | in[2 * x + 1];
      out[static_cast<size_t>(x) * step] = static_cast<uint8_t>((sample * 255 + 32767) / 65535);
    }
  } else {
    for (int32_t x = 0; x < count; ++x) out[static_cast<size_t>(x) * step] = in[x];
  }
}

}  // namespace

int photoshop_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const uint32_t signature = static_cast<uint32_t>(read_u32_be(in));
  const bool complete = !std::feof(in);
  return complete && signature == kPhotoshopSignature;
}

int photoshop_open_read(OpenReadArgs& args) {
  photoshop_close_read(1);
  auto state = std::make_unique<PhotoshopReadState>();
  PhotoshopReadState& r = *state;
  r.streams.emplace_back();  // the first channel's stream, once past the header
  if (!r.streams[0].open(args.name, "rb")) return fail_read();
  FILE* in = r.streams[0];
  PhotoshopHeader h;
  if (!read_header(in, h)) return fail_read();
  if (!accept_header(h)) return 0;
  r.colourChannels = colour_channels_of(h.mode);

  uint8_t palette[768];
  int32_t xres = 0, yres = 0;
  if (!read_colour_mode_data(in, h.mode, palette) || !read_resources(in, xres, yres) || !skip_section(in)) {
    return fail_read();
  }
  const int32_t compression = read_u16_be(in);
  if (std::feof(in)) return fail_read();
  if (compression != PhotoshopRaw && compression != PhotoshopPackBits)
    return set_error_msg_int(MsgCompressionType, compression);
  r.compression = compression;
  r.width = static_cast<int32_t>(h.width);
  r.height = static_cast<int32_t>(h.height);
  r.depth = h.depth;
  r.rowBytes = static_cast<int32_t>(h.depth == 1 ? (h.width + 7) / 8 : h.width * (h.depth / 8));
  r.channelRow.resize(static_cast<size_t>(r.rowBytes));
  // Extra channels of a 1-bit document are not alpha: there is no room
  // for coverage in one bit.
  const bool hasAlpha = h.channels > r.colourChannels && h.depth > 1;
  r.alphaWanted = hasAlpha && args.alphaOption;
  std::vector<int64_t> starts;
  if (!channel_starts(in, h, r.compression, r.rowBytes, r.colourChannels + r.alphaWanted, starts) ||
      !open_channel_streams(r, args.name, starts)) {
    return fail_read();
  }

  const int32_t colours = delivered_colours(h.mode);
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = colours;
  if (args.palette != nullptr && colours > 0) std::memcpy(args.palette, palette, 768);
  if (args.xres != nullptr) *args.xres = xres;
  if (args.yres != nullptr) *args.yres = yres;
  if (args.gamma != nullptr) *args.gamma = 0;
  if (args.alpha != nullptr) *args.alpha = hasAlpha;
  if (args.cmyk != nullptr) *args.cmyk = h.mode == PhotoshopCmyk;
  reader.adopt(std::move(state));
  return 1;
}

int photoshop_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PhotoshopReadState& r = *reader;
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  const int32_t pixels = std::min(width, r.width);
  const int32_t cc = r.colourChannels;
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* out = rows + int64_t{k} * stride * cc;
    for (int32_t c = 0; c < static_cast<int32_t>(r.streams.size()); ++c) {
      if (!read_channel_row(r, r.streams[static_cast<size_t>(c)])) return fail_read();
      if (c < cc) {
        place_channel(r, out + c, cc, pixels);
      } else if (alpha != nullptr) {
        place_channel(r, alpha + int64_t{k} * stride, 1, pixels);
      }
    }
    // CMYK is stored as the complement of the ink.
    if (cc == 4) {
      for (int32_t i = 0; i < 4 * pixels; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
    ++r.row;
  }
  return 1;
}

void photoshop_close_read(int) { reader.close(); }

const FormatModule photoshopModule = {
    photoshop_identify,   photoshop_open_read,  photoshop_read_rows, photoshop_close_read,
    photoshop_set_output_type, photoshop_open_write, photoshop_write_rows, photoshop_close_write,
    ReadCmyk | ReadAlpha | WriteAlpha,
};
