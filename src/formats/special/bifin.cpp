// BIF reader: the description parsed, its data files opened (as named, else
// beside the description) and placed, the missing side of the image and the
// channel count worked out from the size of the data, then rows of bits,
// grey, grey and alpha, RGB in any channel order (by pixel, by line or by
// plane), RGBA, 5-5-5 words or Group 3 and Group 4 fax data.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bif.h"
#include "bif_description.h"
#include "fax.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

using namespace bif;

namespace {

constexpr FaxMode kFaxGroup3Detected = 0x302;  // EOLs, bit order and leading EOL found from the data
constexpr FaxMode kFaxGroup4MsbFirst = 0x10;
constexpr FaxMode kFaxGroup4LsbFirst = 0x90;
constexpr int32_t kFirstMinimum = 32767, kFirstMaximum = 1;  // of the 16-bit range scan

constexpr char kSizeUnusable[] = "The .bif file and the size of its data give no usable image size\n";

struct FaxDecoderFree {
  void operator()(FaxDecoder* decoder) const { free_fax_decoder(decoder); }
};

struct BifReadState {
  OwnedStream streams[kMostFileNames];
  int32_t streamCount = 0;
  int32_t width = 0, height = 0, colours = 0;
  int32_t channels = 0, order = -1, interleave = 0;
  int64_t leftPadding = 0, rightPadding = 0;
  bool upsideDown = false;
  int32_t bitsPerPixel = 0;
  bool littleEndian = false, lsbFirst = false, isSigned = false;
  std::unique_ptr<FaxDecoder, FaxDecoderFree> fax;
  std::vector<uint8_t> bytes;  // one row of samples as stored
  int32_t minimum = kFirstMinimum, maximum = kFirstMaximum;
  int32_t rowsDelivered = 0;
};

ModuleState<BifReadState> reader;

int read_error() {
  errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// The next `count` bytes of `in`; bytes past the end of the data are 0.
void read_bytes(FILE* in, uint8_t* out, size_t count) {
  const size_t got = std::fread(out, 1, count, in);
  if (got < count) std::memset(out + got, 0, count - got);
}

bool skip(FILE* in, int64_t count) { return count == 0 || fseeko(in, count, SEEK_CUR) == 0; }

// The channel held by each sample of a pixel, in file order, from the order
// code read as `samples` digits; false unless they name every channel once.
bool order_digits(int32_t order, int samples, int channelOf[4]) {
  if (order < 0) return false;
  bool used[4] = {};
  for (int i = samples - 1; i >= 0; --i, order /= 10) {
    const int channel = order % 10;
    if (channel >= samples || used[channel]) return false;
    used[channel] = true;
    channelOf[i] = channel;
  }
  return order == 0;
}

// ---- Opening ------------------------------------------------------------------

// A data file by its name as written, else in the description's folder.
int open_data_file(const std::string& name, const char* descriptionName, OwnedStream& stream) {
  if (stream.open(name.c_str(), "rb")) return 1;
  std::vector<char> beside(kNameSize);
  std::snprintf(beside.data(), kNameSize, "%s", descriptionName);
  strip_file_name(beside.data());
  if (beside[0] != '\0') {
    if (!join_name(beside.data(), kNameSize, beside.data(), name.c_str())) return 0;
    if (stream.open(beside.data(), "rb")) return 1;
  }
  return set_error_msg_str(MsgBifRawFileNotFound, name.c_str());
}

// The data file names: the description's, or with ---B the input alone.
int data_file_names(const Description& d, const OpenReadArgs& args, bool forced, std::vector<std::string>& names) {
  if (forced) {
    // Three planes of one file are read through three streams of it, which
    // ---B does not open.
    if (d.interleave == kPlaneInterleaved) {
      return set_error("Planes of one data file (interleave 2) cannot be read with ---B\n");
    }
    if (!quiet) std::fprintf(stderr, "Reading data from %s\n", args.name);
    names.assign(1, args.name);
    return 1;
  }
  if (d.fileNameCount == 0) return set_error_msg(MsgBifNoFileName);
  if (d.interleave == kPlaneInterleaved) {
    names.assign(kMostFileNames, d.fileNames[0]);
    return 1;
  }
  if (d.fileNameCount != 1 && d.fileNameCount != kMostFileNames) return set_error_msg(MsgBifFileNameCount);
  names.assign(d.fileNames, d.fileNames + d.fileNameCount);
  return 1;
}

int64_t file_length(FILE* stream) {
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  const int64_t length = ftello(stream);
  return fseeko(stream, 0, SEEK_SET) == 0 ? length : -1;
}

// Width, height and channel code from the description and the data size,
// derived as far as the description leaves them open.  0 with a message
// pending when a side cannot be had or comes out empty.
int settle_size(const Description& d, int64_t dataSize, BifReadState& r) {
  if (d.width == -1 && d.height == -1) return set_error_msg(MsgBifNoSize);
  if (d.header < 0 || d.leftPadding < 0 || d.rightPadding < 0) {
    return set_error("Negative header or padding in .bif file\n");
  }
  const int64_t content = dataSize - d.header;
  if (content < 0) return set_error("The header in the .bif file is longer than the data\n");
  const int64_t padding = d.leftPadding + d.rightPadding;
  // Sizes count samples; a 16-bit sample takes two bytes of the data.
  const int64_t sampleBytes = d.bitsPerPixel == 16 ? 2 : 1;
  int64_t width = d.width, height = d.height, channels = d.bitsPerPixel == 1 ? kOneBit : d.channels;
  if (width != -1 && height != -1 && channels == -1) {
    const int64_t perChannel = height * (width * sampleBytes + padding);
    if (perChannel <= 0) return set_error(kSizeUnusable);
    channels = std::max<int64_t>(content / perChannel, 1);
  }
  if (channels == -1) channels = kRgb;
  // A side is derived from whole bytes a row or a column.
  if (height == -1) {
    const int64_t rowBytes = (channels == kOneBit ? width / 8 : channels * width * sampleBytes) + padding;
    if (channels < 0 || rowBytes <= 0) return set_error(kSizeUnusable);
    height = content / rowBytes;
  }
  if (width == -1) {
    const int64_t columnBytes = channels == kOneBit ? height / 8 : channels * height * sampleBytes;
    if (channels < 0 || columnBytes <= 0) return set_error(kSizeUnusable);
    width = content / columnBytes;
  }
  if (width < 1 || height < 1 || width >= kMaxInputWidth || height > INT32_MAX) return set_error(kSizeUnusable);
  r.width = int32_t(width);
  r.height = int32_t(height);
  r.channels = int32_t(channels);
  return 1;
}

// Each stream at the start of its channel's plane, or of the data.
int place_streams(const Description& d, BifReadState& r) {
  int channelOf[3] = {0, 1, 2};
  int planeOf[3] = {0, 1, 2};
  if (r.interleave == kPlaneInterleaved && order_digits(r.order, 3, channelOf)) {
    for (int plane = 0; plane < 3; ++plane) planeOf[channelOf[plane]] = plane;
  }
  const int64_t planeBytes = r.interleave == kPlaneInterleaved ? int64_t{r.width} * r.height : 0;
  for (int k = 0; k < r.streamCount; ++k) {
    if (fseeko(r.streams[k], d.header + planeOf[k] * planeBytes, SEEK_SET) != 0) return read_error();
  }
  return 1;
}

int32_t sample16(const uint8_t* p, const BifReadState& r) {
  const int32_t value = int32_t(r.littleEndian ? load_le16(p) : load_be16(p));
  return r.isSigned ? int32_t(int16_t(value)) : value;
}

// The range of the 16-bit grey samples of the image (paddings and what
// follows the image are not samples).
int scan_16bit_range(BifReadState& r) {
  FILE* in = r.streams[0];
  const int64_t start = ftello(in);
  std::vector<uint8_t> row(size_t(r.width) * 2);
  for (int32_t y = 0; y < r.height; ++y) {
    if (!skip(in, r.leftPadding)) break;
    const size_t got = std::fread(row.data(), 1, row.size(), in) / 2;
    for (size_t i = 0; i < got; ++i) {
      const int32_t sample = sample16(row.data() + 2 * i, r);
      r.minimum = std::min(r.minimum, sample);
      r.maximum = std::max(r.maximum, sample);
    }
    if (got < size_t(r.width) || !skip(in, r.rightPadding)) break;
  }
  if (std::ferror(in)) return read_error();
  return fseeko(in, start, SEEK_SET) == 0 ? 1 : read_error();
}

bool known_channel_code(int32_t code) {
  return (code >= kOneBit && code <= kRgba) || code == kRgb555Intel || code == kRgb555Motorola;
}

int32_t default_order(int32_t channels) {
  switch (channels) {
    case kOneBit:
    case kGrey: return 1;
    case kGreyAlpha: return 13;
    case kRgb: return 12;
    case kRgba: return 123;
    default: return -1;
  }
}

// Colours, palette and the decoder of fax-coded data.
int settle_pixels(const Description& d, BifReadState& r, uint8_t* palette) {
  if (d.bitsPerPixel != 0 && d.bitsPerPixel != 1 && d.bitsPerPixel != 8 && d.bitsPerPixel != 16) {
    return set_error_msg(MsgBitsPerPixelSupported);
  }
  r.order = d.order != -1 ? d.order : default_order(r.channels);
  if (r.channels == kGreyAlpha && r.order == 12) r.channels = kRgb555Intel;
  if (d.bitsPerPixel == 16 && r.channels != kGrey) return set_error_msg(MsgSixteenBitsOneChannel);
  if (d.fax != Fax::None) r.channels = kOneBit;
  if (!known_channel_code(r.channels)) {
    return set_error_fmt("Unsupported channel code in .bif file: %d\n", r.channels);
  }
  std::memset(palette, 0, 768);
  if (r.channels == kOneBit) {
    r.colours = 2;
    std::memset(palette + 3, 255, 3);
  } else if (r.channels == kGrey || r.channels == kGreyAlpha) {
    r.colours = 256;
    for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, i, 3);
  } else {
    r.colours = -24;
  }
  return 1;
}

// True when the whole image decodes with `mode` from the start of the data;
// the stream is put back there and nothing is left pending.
bool decodes_whole(BifReadState& r, int64_t start, FaxMode mode) {
  FILE* in = r.streams[0];
  const bool wasClear = pendingState == PendingNone;
  std::unique_ptr<FaxDecoder, FaxDecoderFree> trial(new_fax_decoder(mode, r.width, in, nullptr));
  const int32_t rowBytes = (r.width + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  bool whole = trial != nullptr;
  for (int32_t y = 0; y < r.height && whole; ++y) {
    whole = fax_decode_rows(row.data(), r.width, 1, rowBytes, in, nullptr, trial.get()) != 0;
  }
  if (!whole && wasClear) clear_pending_message();
  return fseeko(in, start, SEEK_SET) == 0 && whole;
}

// Group 3 data's bit order is found from its first bytes, which cannot tell
// it when the first row begins with three white pixels (the code after the
// EOL then reads the same both ways): when the image does not decode with
// the order found, it is tried with each order given.
FaxMode group3_mode(BifReadState& r) {
  const int64_t start = ftello(r.streams[0]);
  for (FaxMode mode : {kFaxGroup3Detected, kFaxGroup3Detected & ~FaxMode{FaxDetectBitOrder},
                       (kFaxGroup3Detected & ~FaxMode{FaxDetectBitOrder}) | FaxLsbFirst}) {
    if (start >= 0 && decodes_whole(r, start, mode)) return mode;
  }
  return kFaxGroup3Detected;  // its fault shows as the rows are read
}

int open_fax_decoder(const Description& d, BifReadState& r) {
  if (d.fax == Fax::None) return 1;
  const FaxMode mode = d.fax == Fax::Group3 ? group3_mode(r) : d.bitReversal ? kFaxGroup4MsbFirst : kFaxGroup4LsbFirst;
  r.fax.reset(new_fax_decoder(mode, r.width, r.streams[0], nullptr));
  return r.fax != nullptr;
}

// ---- Rows ----------------------------------------------------------------------

void unpack_bits(const BifReadState& r, const uint8_t* bits, uint8_t* out) {
  for (int32_t x = 0; x < r.width; ++x) {
    const int shift = r.lsbFirst ? x % 8 : 7 - x % 8;
    out[x] = (bits[x / 8] >> shift) & 1;
  }
}

// Fax rows have 1 bits for black, which is entry 0 of the palette.
bool fax_row(BifReadState& r, uint8_t* out) {
  const int32_t rowBytes = (r.width + 7) / 8;
  r.bytes.resize(size_t(rowBytes));
  if (!fax_decode_rows(r.bytes.data(), r.width, 1, rowBytes, r.streams[0], nullptr, r.fax.get())) return false;
  unpack_pixels(r.bytes.data(), out, uint32_t(r.width), 1);
  for (int32_t x = 0; x < r.width; ++x) out[x] ^= 1;
  return true;
}

uint8_t scaled_16bit(int32_t sample, const BifReadState& r) {
  // An image of one level has no range to stretch.
  if (r.maximum <= r.minimum) return 0;
  const int64_t level = int64_t{sample - r.minimum} * 255 / (r.maximum - r.minimum);
  return uint8_t(std::clamp<int64_t>(level, 0, 255));
}

uint8_t expand_5bit(uint32_t word, int shift) {
  const uint32_t v = (word >> shift) & 31;
  return uint8_t((v << 3) | (v >> 2));
}

// Pixels of `samples` bytes, each sample placed by the order code.
bool ordered_row(BifReadState& r, int samples, uint8_t* out) {
  int channelOf[4];
  if (!order_digits(r.order, samples, channelOf)) return set_error_msg(MsgIllegalOrderField);
  r.bytes.resize(size_t(r.width) * samples);
  read_bytes(r.streams[0], r.bytes.data(), r.bytes.size());
  for (int32_t x = 0; x < r.width; ++x) {
    const uint8_t* in = r.bytes.data() + int64_t{x} * samples;
    for (int i = 0; i < samples; ++i) {
      if (channelOf[i] < 3) out[3 * x + channelOf[i]] = in[i];  // alpha dropped
    }
  }
  return true;
}

// Runs of `width` bytes of red, green and blue from `in[c]`, then `skipRuns`
// runs skipped.
void planar_row(BifReadState& r, FILE* const in[3], int skipRuns, uint8_t* out) {
  r.bytes.resize(size_t(r.width));
  for (int c = 0; c < 3; ++c) {
    read_bytes(in[c], r.bytes.data(), r.bytes.size());
    for (int32_t x = 0; x < r.width; ++x) out[3 * x + c] = r.bytes[size_t(x)];
  }
  for (int k = 0; k < skipRuns; ++k) read_bytes(in[0], r.bytes.data(), r.bytes.size());
}

bool read_row(BifReadState& r, uint8_t* out) {
  FILE* first = r.streams[0];
  const size_t width = size_t(r.width);
  switch (r.channels) {
    case kOneBit:
      if (r.fax) return fax_row(r, out);
      r.bytes.resize((width + 7) / 8);
      read_bytes(first, r.bytes.data(), r.bytes.size());
      unpack_bits(r, r.bytes.data(), out);
      return true;
    case kGrey:
      if (r.bitsPerPixel != 16) {
        read_bytes(first, out, width);
        return true;
      }
      r.bytes.resize(2 * width);
      read_bytes(first, r.bytes.data(), r.bytes.size());
      for (size_t x = 0; x < width; ++x) out[x] = scaled_16bit(sample16(r.bytes.data() + 2 * x, r), r);
      return true;
    case kGreyAlpha:
      r.bytes.resize(2 * width);
      read_bytes(first, r.bytes.data(), r.bytes.size());
      for (size_t x = 0; x < width; ++x) out[x] = r.bytes[2 * x + (r.order == 13 ? 0 : 1)];
      return true;
    case kRgb:
    case kRgba: {
      const bool lines = r.interleave == kLineInterleaved;
      if (r.channels == kRgb && r.streamCount == kMostFileNames) {
        FILE* const in[3] = {r.streams[0], r.streams[1], r.streams[2]};
        planar_row(r, in, 0, out);
      } else if (lines) {
        FILE* const in[3] = {first, first, first};
        planar_row(r, in, r.channels == kRgba ? 1 : 0, out);
      } else {
        return ordered_row(r, r.channels == kRgb ? 3 : 4, out);
      }
      return true;
    }
    default: {  // 5-5-5 words
      r.bytes.resize(2 * width);
      read_bytes(first, r.bytes.data(), r.bytes.size());
      for (size_t x = 0; x < width; ++x) {
        const uint8_t* p = r.bytes.data() + 2 * x;
        const uint32_t word = r.channels == kRgb555Intel ? load_le16(p) : load_be16(p);
        for (int c = 0; c < 3; ++c) out[3 * x + c] = expand_5bit(word, 10 - 5 * c);
      }
      return true;
    }
  }
}

// The image row of the `first`-th row of the data.
int32_t row_position(const BifReadState& r, int32_t first) {
  if (r.interleave == kFieldsEvenFirst || r.interleave == kFieldsLongFirst) {
    const int32_t firstField = r.interleave == kFieldsEvenFirst ? r.height / 2 : (r.height + 1) / 2;
    // With an odd height and the shorter field first, the file's last row
    // falls below the image (position `height`).
    return first < firstField ? 2 * first : 2 * (first - firstField) + 1;
  }
  return r.upsideDown ? r.height - 1 - first : first;
}

bool skip_all(BifReadState& r, int64_t count) {
  for (int k = 0; k < r.streamCount && count != 0; ++k) {
    if (!skip(r.streams[k], count)) return read_error();
  }
  return true;
}

}  // namespace

int bif_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  char magic[4] = {};
  if (!read_exactly(in, magic, 3)) return 0;
  lower_case_in_place(magic);
  return std::memcmp(magic, "raw", 3) == 0 || std::memcmp(magic, "bif", 3) == 0;
}

int bif_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<BifReadState>();
  BifReadState& r = *state;
  const bool forced = args.bifDescriptionName != nullptr && args.bifDescriptionName[0] != '\0';
  const char* descriptionName = forced ? args.bifDescriptionName : args.name;
  Description d;
  {
    OwnedStream text;
    if (!text.open(descriptionName, "rb")) return set_io_error(kFormat, IoReadError);
    if (!parse_description(text, d)) return 0;
  }
  if (d.ascii) return set_error("Reading ASCII BIF data is not supported.\n");
  std::vector<std::string> names;
  if (!data_file_names(d, args, forced, names)) return 0;
  int64_t dataSize = 0;
  r.streamCount = int32_t(names.size());
  for (int k = 0; k < r.streamCount; ++k) {
    if (!open_data_file(names[size_t(k)], descriptionName, r.streams[k])) return 0;
    const int64_t length = file_length(r.streams[k]);
    if (length < 0) return read_error();
    if (k == 0 || d.interleave != kPlaneInterleaved) dataSize += length;
  }
  r.interleave = d.interleave;
  r.leftPadding = d.leftPadding;
  r.rightPadding = d.rightPadding;
  r.upsideDown = d.upsideDown;
  r.bitsPerPixel = d.bitsPerPixel;
  r.littleEndian = d.littleEndian;
  r.lsbFirst = d.lsbFirst;
  r.isSigned = d.isSigned;
  uint8_t palette[768];
  if (!settle_size(d, dataSize, r) || !settle_pixels(d, r, palette) || !place_streams(d, r) ||
      !open_fax_decoder(d, r)) {
    return 0;
  }
  if (r.bitsPerPixel == 16 && r.channels == kGrey && !scan_16bit_range(r)) return 0;
  describe_input(args, r.width, r.height, r.colours, palette);
  if (args.interlaced != nullptr) {
    *args.interlaced = r.upsideDown || r.interleave == kFieldsEvenFirst || r.interleave == kFieldsLongFirst;
  }
  reader.adopt(std::move(state));
  return 1;
}

int bif_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  BifReadState* state = reader.require(kFormat, IoReadError);
  if (state == nullptr) return 0;
  BifReadState& r = *state;
  if (width != r.width || count < 0 || stride < width || int64_t{r.rowsDelivered} + count > r.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t rowStride = int64_t{stride} * (r.colours > 0 ? 1 : 3);
  for (int32_t k = 0; k < count; ++k) {
    if (!skip_all(r, r.leftPadding) || !read_row(r, rows + k * rowStride) || !skip_all(r, r.rightPadding)) return 0;
  }
  const int32_t first = r.rowsDelivered;
  r.rowsDelivered += count;
  const int32_t position = row_position(r, first);
  if (position + count <= r.height) return position;
  // A row below the image is dropped: the one image row no field reaches
  // is delivered blank instead.
  std::memset(rows, 0, size_t(rowStride));
  return r.height - 1;
}

void bif_close_read(int) { reader.close(); }
