// Reading side of the JPEG file module (format 2): identification, opening
// a named file or a lent stream, delivering bands of pixel rows, and the
// decoder options the driver sets.
#include <cmath>
#include <cstring>

#include "jpegfile.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"

int32_t jpegDecoderMode = 0;
int32_t jpegOutputConversion = 0;
JpegDecoder* currentJpegDecoder = nullptr;

namespace {

FILE* lentStream = nullptr;  // the stream given to jpeg_open_read, if any
constexpr int64_t kMaxBytesBeforeImage = int64_t{1} << 20;

bool starts_with_soi(const uint8_t* bytes) {
  return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

int read_be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// A Macintosh PICT whose picture opcodes start with a QuickTime (JPEG)
// compressed-image opcode and whose header names "jpeg".
bool is_jpeg_pict(const uint8_t* bytes, size_t size) {
  if (size < 768) return false;
  size_t at = 522;
  while (at + 1 < size && read_be16(bytes + at) == 0) at += 2;
  if (at + 1 >= size) return false;
  int word = read_be16(bytes + at);
  bool opcode = word == 0x1101 ||
                (word == 0x0011 && at + 5 < size && read_be16(bytes + at + 2) == 0x02FF &&
                 read_be16(bytes + at + 4) == 0x0C00);
  if (!opcode) return false;
  for (size_t i = 512; i + 4 <= 768; ++i)
    if (std::memcmp(bytes + i, "jpeg", 4) == 0) return true;
  return false;
}

// Skips to the start-of-image marker, which a wrapped file (MacBinary,
// PICT) has within its first bytes.
int find_soi(JpegByteSource* in) {
  int previous = -1;
  for (int64_t read = 0; read < kMaxBytesBeforeImage; ++read) {
    int byte = jpeg_read_byte(in);
    if (byte < 0) break;
    if (previous == 0xFF && byte == 0xD8) return 1;
    previous = byte;
  }
  return set_io_error(kJpegFormat, IoReadError);
}

void release_decoder() {
  free_jpeg_decoder(currentJpegDecoder);
  currentJpegDecoder = nullptr;
}

}  // namespace

int jpeg_identify(const char* name) {
  OwnedStream file;
  if (!file.open(name, "rb")) return 0;
  uint8_t bytes[2048] = {};
  size_t size = fread(bytes, 1, sizeof bytes, file);
  if (size >= 3 && starts_with_soi(bytes)) return 1;
  if (size >= 4 && bytes[0] == 0x18 && bytes[2] == 0x9C) return 1;
  if (size >= 131 && starts_with_soi(bytes + 128)) return 1;
  return is_jpeg_pict(bytes, size) ? 1 : 0;
}

namespace {

int open_decoder(const char* name, FILE* stream, int32_t* width, int32_t* height,
                 int32_t* colours, uint8_t* palette, int32_t* xDpi, int32_t* yDpi,
                 int32_t* gamma, int32_t* cmyk) {
  *colours = *gamma = *yDpi = *xDpi = *cmyk = 0;
  JpegDecoder* d = new_jpeg_decoder();
  if (!d) return set_io_error(kJpegFormat, IoNoMemoryReading);
  currentJpegDecoder = d;
  d->mode = jpegDecoderMode;
  d->outputConversion = uint8_t(jpegOutputConversion);
  d->stopAtSequentialScan = 1;
  if (stream) {
    lentStream = stream;
    d->parseInput.stream = stream;
  } else {
    d->file = name ? fopen(name, "rb") : nullptr;
    if (!d->file) return set_io_error(kJpegFormat, IoReadError);
    d->ownsFile = 1;
    d->parseInput.fd = fileno(d->file);
    d->parseInput.stream = d->file;
  }
  if (!find_soi(&d->parseInput)) return 0;
  JpegFrameInfo info{};
  info.fileName = stream ? nullptr : name;
  info.stream = stream;
  if (!jpeg_read_markers(&d->parseInput, d, &info)) return 0;
  if (!jpeg_prepare_decoder(d)) return 0;
  if (d->componentCount == 4) {
    *cmyk = 1;
    d->outputConversion = JpegCmyk;
  }
  *width = d->imageWidth;
  *height = d->imageHeight;
  *xDpi = int32_t(std::floor(info.xDensity + 0.5f));
  *yDpi = int32_t(std::floor(info.yDensity + 0.5f));
  *gamma = int32_t(std::floor(info.gamma * 100.0f + 0.5f));
  if (d->componentCount == 1) {
    d->outputConversion = JpegGrey;
    *colours = 256;
    for (int i = 0; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = uint8_t(i);
  }
  return d->mcuHeight;
}

}  // namespace

int jpeg_open_read(const char* name, FILE* stream, int32_t* width, int32_t* height,
                   int32_t* colours, uint8_t* palette, int32_t* xDpi, int32_t* yDpi,
                   int32_t* gamma, int32_t* cmyk) {
  jpeg_close_read(1);
  const int rows = open_decoder(name, stream, width, height, colours, palette, xDpi, yDpi, gamma, cmyk);
  // A failed open leaves no decoder and no file of its own open; a lent
  // stream stays the caller's until jpeg_close_read.
  if (rows == 0) release_decoder();
  return rows;
}

int jpeg_open_read(OpenReadArgs& args) {
  // What the run loop asks before opening a JPEG input: the -q mode and
  // colour output (a grey file switches itself to grey).
  jpeg_set_decoder_options(jpegReadOption, JpegRgb);
  int32_t scratchCmyk = 0;
  return jpeg_open_read(args.name, args.stream, args.width, args.height, args.colours,
                        args.palette, args.xres, args.yres, args.gamma,
                        args.cmyk ? args.cmyk : &scratchCmyk);
}

int jpeg_read_rows(uint8_t* buffer, int32_t width, int32_t rows, int32_t stride) {
  if (!currentJpegDecoder) return set_internal_error(3);
  return jpeg_decode_rows(currentJpegDecoder, buffer, width, rows, stride);
}

int jpeg_read_rows(uint8_t* buffer, uint8_t* alpha, int32_t width, int32_t rows,
                   int32_t stride) {
  (void)alpha;
  return jpeg_read_rows(buffer, width, rows, stride);
}

int jpeg_read_tiles() {
  if (!currentJpegDecoder) return set_internal_error(3);
  currentJpegDecoder->tiles = 1;
  return 1;
}

void jpeg_close_read(int closeStream) {
  release_decoder();
  if (lentStream && closeStream) fclose(lentStream);
  lentStream = nullptr;
}

int jpeg_set_decoder_options(int32_t mode, int32_t conversion) {
  jpegDecoderMode = mode;
  jpegOutputConversion = conversion;
  if (currentJpegDecoder) currentJpegDecoder->outputConversion = uint8_t(conversion);
  return mode;
}
