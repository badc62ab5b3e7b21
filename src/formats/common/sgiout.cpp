// SGI image writer: one grey channel for grey palettes, three channels
// otherwise (asking the driver for red, green, blue rows), one more for
// alpha; verbatim rows are placed by seeking, coded rows follow one another
// in the order written and their tables are filled in at close.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_clock.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "sgi.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = FormatSgi;
constexpr int32_t kMaxSide = 65535;  // the header's fields are 16 bits

struct SgiWriteState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t channels = 0;  // 1 or 3, plus 1 with alpha
  int32_t grey = 0;
  uint8_t greyMap[256] = {};  // index to level for grey output, else the identity
  int32_t rle = 0;
  int32_t rowsDone = 0;
  std::vector<uint8_t> channelRow;
  std::vector<uint8_t> codedRow;
  std::vector<uint32_t> lengthTable;  // channels x height, indexed channel x height + file row
  int32_t alphaFlag = 0;
};

int32_t typeSetting = 0;

ModuleState<SgiWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// "<file> written by Image Korvane v<version> on <date>\n", or the file name
// alone when that does not fit the field.
void image_name(const char* fileName, char (&field)[kSgiNameBytes]) {
  std::memset(field, 0, sizeof field);
  const std::string date = calendar_text(file_clock_utc());
  char text[512];
  const int length = std::snprintf(text, sizeof text, "%s written by Image Korvane v%s on %s\n", fileName,
                                   kProgramVersion, date.c_str());
  if (length >= 0 && length < kSgiNameBytes) {
    std::memcpy(field, text, static_cast<size_t>(length));
  } else {
    std::strncpy(field, fileName, sizeof field - 1);
  }
}

void choose_channels(SgiWriteState& w, const OpenWriteArgs& args) {
  bool grey = args.colours > 0;
  for (int32_t i = 0; grey && i < args.colours; ++i) {
    const uint8_t* e = args.palette + 3 * i;
    grey = e[0] == e[1] && e[1] == e[2];
  }
  w.grey = grey;
  for (int i = 0; i < 256; ++i) w.greyMap[i] = static_cast<uint8_t>(i);
  for (int32_t i = 0; grey && i < args.colours; ++i) w.greyMap[i] = args.palette[3 * i];
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = !grey && args.colours > 0;
  w.channels = (grey ? 1 : 3) + (w.alphaFlag ? 1 : 0);
}

void write_header(const SgiWriteState& w, int32_t pixelMaximum, const char* name) {
  FILE* out = w.stream;
  write_u16_be(kSgiMagic, out);
  std::putc(w.rle ? SgiRunLength : SgiVerbatim, out);
  std::putc(1, out);  // bytes a sample
  // One channel is a plain two-dimensional image: some readers take a
  // single channel only in that form.
  write_u16_be(w.channels == 1 ? 2 : 3, out);
  write_u16_be(w.width, out);
  write_u16_be(w.height, out);
  write_u16_be(w.channels, out);
  write_u32_be(0, out);
  write_u32_be(pixelMaximum, out);
  write_u32_be(0, out);
  char field[kSgiNameBytes];
  image_name(name, field);
  std::fwrite(field, 1, sizeof field, out);
  write_u32_be(0, out);  // a plain image, no colour map
  const uint8_t reserved[kSgiHeaderBytes - 108] = {};
  std::fwrite(reserved, 1, sizeof reserved, out);
}

// Room for the start and length tables, filled in at close.
void reserve_tables(const SgiWriteState& w) {
  const int64_t entries = int64_t{2} * w.channels * w.height;
  for (int64_t i = 0; i < entries; ++i) write_u32_be(0, w.stream);
}

void gather_channel(SgiWriteState& w, const uint8_t* row, const uint8_t* alpha, int32_t channel) {
  uint8_t* out = w.channelRow.data();
  const int32_t colourChannels = w.channels - w.alphaFlag;
  if (channel == colourChannels) {
    // Without an alpha row the image is opaque.
    if (alpha != nullptr) std::memcpy(out, alpha, static_cast<size_t>(w.width));
    else std::memset(out, 255, static_cast<size_t>(w.width));
    return;
  }
  for (int32_t x = 0; x < w.width; ++x) out[x] = w.greyMap[row[int64_t{x} * colourChannels + channel]];
}

bool write_channel_row(SgiWriteState& w, int32_t channel, int32_t fileRow) {
  const int64_t index = int64_t{channel} * w.height + fileRow;
  const size_t width = static_cast<size_t>(w.width);
  if (!w.rle) {
    if (fseeko(w.stream, kSgiHeaderBytes + index * w.width, SEEK_SET) != 0) return false;
    return std::fwrite(w.channelRow.data(), 1, width, w.stream) == width && !std::ferror(w.stream);
  }
  const int32_t coded = sgi_rle_encode(w.channelRow.data(), w.codedRow.data(), w.width);
  w.codedRow[static_cast<size_t>(coded)] = 0;  // the end packet
  w.lengthTable[static_cast<size_t>(index)] = static_cast<uint32_t>(coded + 1);
  const size_t bytes = static_cast<size_t>(coded) + 1;
  return std::fwrite(w.codedRow.data(), 1, bytes, w.stream) == bytes;
}

// Coded rows lie in the order written: top image row first, its channels
// in order.
bool write_tables(SgiWriteState& w) {
  std::vector<uint32_t> starts(w.lengthTable.size(), 0);
  int64_t at = kSgiHeaderBytes + int64_t{8} * w.channels * w.height;
  for (int32_t k = 0; k < w.rowsDone; ++k) {
    for (int32_t c = 0; c < w.channels; ++c) {
      const size_t index = static_cast<size_t>(int64_t{c} * w.height + (w.height - 1 - k));
      starts[index] = static_cast<uint32_t>(at);
      at += w.lengthTable[index];
    }
  }
  if (std::fseek(w.stream, kSgiHeaderBytes, SEEK_SET) != 0) return false;
  for (uint32_t start : starts) write_u32_be(static_cast<int>(start), w.stream);
  for (uint32_t length : w.lengthTable) write_u32_be(static_cast<int>(length), w.stream);
  return !std::ferror(w.stream);
}

struct RleWriter {
  const uint8_t* bytes;
  uint8_t* out;
  int32_t written = 0;

  void literals(int32_t from, int32_t to) {
    while (from < to) {
      const int32_t n = std::min(to - from, kSgiLongestPacket);
      out[written++] = static_cast<uint8_t>(kSgiLiteralFlag | n);
      std::memcpy(out + written, bytes + from, static_cast<size_t>(n));
      written += n;
      from += n;
    }
  }
  void repeat(uint8_t value, int32_t n) {
    out[written++] = static_cast<uint8_t>(n);
    out[written++] = value;
  }
};

}  // namespace

int32_t sgi_rle_encode(const uint8_t* bytes, uint8_t* output, int32_t count) {
  RleWriter w{bytes, output};
  int32_t literalStart = 0;
  for (int32_t i = 0; i < count;) {
    const uint8_t value = bytes[i];
    int32_t run = 1;
    while (i + run < count && bytes[i + run] == value) ++run;
    const int32_t start = i;
    i += run;
    if (run < 3) continue;
    w.literals(literalStart, start);
    if (i == count) {
      for (; run > 0; run -= std::min(run, kSgiLongestPacket)) w.repeat(value, std::min(run, kSgiLongestPacket));
    } else {
      for (; run > kSgiLongestPacket; run -= kSgiLongestPacket) w.repeat(value, kSgiLongestPacket);
      // One or two bytes left over join the literal bytes that follow.
      if (run >= 3) {
        w.repeat(value, run);
        run = 0;
      }
    }
    literalStart = i - run;
  }
  w.literals(literalStart, count);
  return w.written;
}

int sgi_set_output_type(int32_t type, int32_t*) {
  typeSetting = type;
  return 1;
}

int sgi_open_write(const OpenWriteArgs& args) {
  sgi_close_write();
  int32_t storage = typeSetting;
  int32_t pixelMaximum = 255;
  if (storage >= 10) {
    pixelMaximum = -1;
    storage -= 10;
  }
  if (storage != SgiVerbatim && storage != SgiRunLength) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide ||
      args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<SgiWriteState>();
  SgiWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.rle = storage == SgiRunLength;
  w.alphaFlag = args.alphaOption ? 1 : 0;
  w.stream.open_output(args.name, "wb");
  if (w.stream == nullptr) return fail_write();
  choose_channels(w, args);
  write_header(w, pixelMaximum, args.name);
  w.channelRow.resize(static_cast<size_t>(w.width));
  if (w.rle) {
    w.lengthTable.assign(static_cast<size_t>(w.channels) * w.height, 0);
    w.codedRow.resize(static_cast<size_t>(sgi_rle_worst_case(w.width)) + 1);
    reserve_tables(w);
  }
  if (std::ferror(w.stream)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int sgi_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  SgiWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.rowsDone} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  const int64_t pixelBytes = w.channels - w.alphaFlag;
  for (int32_t k = 0; k < count; ++k, ++w.rowsDone) {
    const uint8_t* row = rows + int64_t{k} * stride * pixelBytes;
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    for (int32_t c = 0; c < w.channels; ++c) {
      gather_channel(w, row, alphaRow, c);
      if (!write_channel_row(w, c, w.height - 1 - w.rowsDone)) return fail_write();
    }
  }
  return 1;
}

int sgi_close_write() {
  const std::unique_ptr<SgiWriteState> state = writer.take();
  if (!state) return 1;
  SgiWriteState& w = *state;
  const bool tablesWritten = !w.rle || write_tables(w);
  const int closed = w.stream.close_output(kFormat);
  return tablesWritten ? closed : set_io_error(kFormat, IoWriteError);
}
