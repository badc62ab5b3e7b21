// SGI image reader: rows delivered top to bottom (each one found by seeking,
// although the file stores the bottom row first), grey as a grey ramp,
// three channels as red, green, blue, a fourth (or second) as alpha.
// Two-byte samples are read at their own offsets and give their high byte.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "sgi.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = FormatSgi;

struct SgiReadState {
  OwnedStream stream;
  int32_t rle = 0;
  int32_t bytesPerSample = 1;
  int32_t width = 0, height = 0;
  int32_t channels = 0;  // 1 or 3, alpha not counted
  int32_t hasAlpha = 0;
  int32_t deliverAlpha = 0;
  std::vector<uint32_t> startTable;  // run-length: every channel's rows, channel by channel
  int32_t rowsDone = 0;
  std::vector<uint8_t> stored;   // verbatim: one channel row as stored
  std::vector<uint8_t> samples;  // one channel row, a byte a sample
};

ModuleState<SgiReadState> reader;

int fail_read() {
  return set_io_error(kFormat, IoReadError);
}

int refuse(const char* message, int32_t value) {
  return set_error_fmt(message, value);
}

struct SgiHeader {
  int32_t storage = 0, bytesPerSample = 0, dimension = 0;
  int32_t xSize = 0, ySize = 0, zSize = 0;
  uint32_t colourMap = 0;
};

bool read_header(FILE* in, SgiHeader& h) {
  if (read_u16_be(in) != kSgiMagic) return false;
  h.storage = std::getc(in);
  h.bytesPerSample = std::getc(in);
  h.dimension = read_u16_be(in);
  h.xSize = read_u16_be(in);
  h.ySize = read_u16_be(in);
  h.zSize = read_u16_be(in);
  // Pixel minimum, maximum, a reserved word and the 80-byte name say
  // nothing the rows need.
  if (std::fseek(in, 12 + kSgiNameBytes, SEEK_CUR) != 0) return false;
  h.colourMap = static_cast<uint32_t>(read_u32_be(in));
  return std::fseek(in, kSgiHeaderBytes, SEEK_SET) == 0 && !std::ferror(in) && !std::feof(in);
}

// Checks the header's values and takes them into the state; 0 after
// recording a failure.
int take_header(SgiReadState& r, SgiHeader& h) {
  if (h.bytesPerSample != 1 && h.bytesPerSample != 2) {
    return refuse("Unsupported SGI Image bpp: %d\n", h.bytesPerSample);
  }
  if (h.dimension == 2) {
    h.dimension = 3;
    h.zSize = 1;
  }
  if (h.dimension != 3) return refuse("Unsupported SGI Image Dim: %d\n", h.dimension);
  if (h.colourMap != 0) return refuse("Unsupported SGI Image colormap: %ld\n", static_cast<int32_t>(h.colourMap));
  r.hasAlpha = h.zSize % 2 == 0;
  r.channels = h.zSize - r.hasAlpha;
  if (r.channels != 1 && r.channels != 3) return refuse("Unsupported SGI Image zsize: %d\n", h.zSize);
  if (h.xSize < 1 || h.ySize < 1) return fail_read();
  r.rle = h.storage == SgiRunLength;
  r.bytesPerSample = h.bytesPerSample;
  r.width = h.xSize;
  r.height = h.ySize;
  return 1;
}

bool read_start_table(SgiReadState& r) {
  const size_t entries = static_cast<size_t>(r.channels + r.hasAlpha) * r.height;
  r.startTable.resize(entries);
  for (uint32_t& start : r.startTable) start = static_cast<uint32_t>(read_u32_be(r.stream));
  return !std::ferror(r.stream) && !std::feof(r.stream);
}

int next_sample(FILE* in, int32_t bytesPerSample) {
  const int first = std::getc(in);
  if (bytesPerSample == 1 || first == EOF) return first;
  return std::getc(in) == EOF ? EOF : first;  // the high byte
}

// Decodes one coded row into `samples`; it stops once the row is full, so
// that a row without its end packet costs no more than its width.
bool decode_rle_row(SgiReadState& r) {
  FILE* in = r.stream;
  uint8_t* out = r.samples.data();
  int32_t filled = 0;
  std::fill(r.samples.begin(), r.samples.end(), 0);
  while (filled < r.width) {
    // A two-byte count keeps its flag and count in the low byte.
    int packet = std::getc(in);
    if (r.bytesPerSample == 2 && packet != EOF) packet = std::getc(in);
    if (packet == EOF) return false;
    const int32_t count = std::min<int32_t>(packet & kSgiCountMask, r.width - filled);
    if ((packet & kSgiCountMask) == 0) return true;
    if (packet & kSgiLiteralFlag) {
      for (int32_t i = 0; i < count; ++i) {
        const int v = next_sample(in, r.bytesPerSample);
        if (v == EOF) return false;
        out[filled++] = static_cast<uint8_t>(v);
      }
    } else {
      const int v = next_sample(in, r.bytesPerSample);
      if (v == EOF) return false;
      std::memset(out + filled, v, static_cast<size_t>(count));
      filled += count;
    }
  }
  return true;
}

bool read_verbatim_row(SgiReadState& r) {
  if (std::fread(r.stored.data(), 1, r.stored.size(), r.stream) != r.stored.size()) return false;
  for (int32_t x = 0; x < r.width; ++x) r.samples[x] = r.stored[size_t(x) * r.bytesPerSample];
  return true;
}

// Channel `channel` of file row `fileRow` into `samples`.
bool read_channel_row(SgiReadState& r, int32_t channel, int32_t fileRow) {
  const int64_t index = int64_t{channel} * r.height + fileRow;
  const int64_t offset = r.rle ? int64_t{r.startTable[static_cast<size_t>(index)]}
                               : kSgiHeaderBytes + index * r.width * r.bytesPerSample;
  if (fseeko(r.stream, offset, SEEK_SET) != 0) return false;
  const bool ok = r.rle ? decode_rle_row(r) : read_verbatim_row(r);
  return ok && !std::ferror(r.stream);
}

void scatter(const uint8_t* samples, uint8_t* out, int32_t count, int32_t step) {
  for (int32_t x = 0; x < count; ++x) out[int64_t{x} * step] = samples[x];
}

}  // namespace

int sgi_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const int magic = read_u16_be(in);
  const bool complete = !std::feof(in) && !std::ferror(in);
  return complete && magic == kSgiMagic;
}

int sgi_open_read(OpenReadArgs& args) {
  sgi_close_read(1);
  auto state = std::make_unique<SgiReadState>();
  SgiReadState& r = *state;
  r.stream.open(args.name, "rb");
  SgiHeader h;
  if (r.stream == nullptr || !read_header(r.stream, h)) return fail_read();
  if (!take_header(r, h)) return 0;
  if (r.rle && !read_start_table(r)) return fail_read();
  r.deliverAlpha = r.hasAlpha && args.alphaOption;
  r.samples.resize(static_cast<size_t>(r.width));
  if (!r.rle) r.stored.resize(static_cast<size_t>(r.width) * r.bytesPerSample);

  if (args.alpha != nullptr) *args.alpha = r.hasAlpha;
  uint8_t greyRamp[768];
  for (int i = 0; i < 256; ++i) std::memset(greyRamp + 3 * i, i, 3);
  describe_input(args, r.width, r.height, r.channels == 1 ? 256 : -24, r.channels == 1 ? greyRamp : nullptr);
  reader.adopt(std::move(state));
  return 1;
}

int sgi_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  SgiReadState& r = *reader;
  if (count < 0 || int64_t{r.rowsDone} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  for (int32_t k = 0; k < count; ++k, ++r.rowsDone) {
    const int32_t fileRow = r.height - 1 - r.rowsDone;
    uint8_t* row = rows + int64_t{k} * stride * r.channels;
    for (int32_t c = 0; c < r.channels; ++c) {
      if (!read_channel_row(r, c, fileRow)) return fail_read();
      scatter(r.samples.data(), row + c, delivered, r.channels);
    }
    if (r.deliverAlpha && alpha != nullptr) {
      if (!read_channel_row(r, r.channels, fileRow)) return fail_read();
      std::memcpy(alpha + int64_t{k} * stride, r.samples.data(), static_cast<size_t>(delivered));
    }
  }
  return 1;
}

void sgi_close_read(int) { reader.close(); }

const FormatModule sgiModule = {
    sgi_identify,        sgi_open_read,  sgi_read_rows,  sgi_close_read,
    sgi_set_output_type, sgi_open_write, sgi_write_rows, sgi_close_write,
    ReadAlpha | WriteAlpha,
};
