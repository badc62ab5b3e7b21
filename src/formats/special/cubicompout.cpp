// Cubicomp PictureMaker writer: RGB rows (and alpha with -I) into the
// channel files named from the output, each a companion output; output type
// 1 writes a 512 x 488 frame with the image in its top-left corner.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cubicomp.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace cubicomp;

namespace {

// A channel file and its pending group: a flag byte and up to eight items
// of one or two bytes.
struct ChannelOut {
  OwnedStream stream;
  uint8_t group[2 * kGroupItems] = {};
  int groupBytes = 0;
  uint8_t flags = 0;
  int items = 0;
};

struct CubicompWriteState {
  std::array<ChannelOut, kChannels> channels;
  int channelCount = 3;
  bool frame = false;
  int32_t width = 0;         // of the image
  int32_t codedWidth = 0;    // of the rows written
  int32_t codedHeight = 0;
  int32_t rowsWritten = 0;
  std::vector<uint8_t> row;  // one row of each channel, one after the other
};

ModuleState<CubicompWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// The red file keeps the output's own name when that already ends in
// ".r8"; every other channel file is a companion output.
int open_channel(ChannelOut& ch, const char* outputName, int channel) {
  const std::string name = companion_name(outputName, kExtensions[channel]);
  if (name.empty()) return 0;
  if (name == outputName) return ch.stream.open_output(outputName, "wb", true) ? 1 : write_error();
  ch.stream = OwnedStream(open_companion_output(name, kFormat));
  return ch.stream != nullptr;
}

void write_header(FILE* out, int channel, const CubicompWriteState& w) {
  const int alphaFlag = w.channelCount == kChannels ? 1 : 0;
  const int words[] = {kChannelCodes[channel], kMagic, 0, 0, 0, 0, w.codedWidth, w.codedHeight, 0, 0,
                       w.codedWidth, w.codedHeight, alphaFlag};
  for (int word : words) write_u16_le(word, out);
  for (int i = 0; i < kHeaderBytes / 2 - static_cast<int>(std::size(words)); ++i) write_u16_le(0, out);
}

void flush_group(ChannelOut& ch) {
  std::putc(ch.flags, ch.stream);
  std::fwrite(ch.group, 1, static_cast<size_t>(ch.groupBytes), ch.stream);
  ch.groupBytes = 0;
  ch.flags = 0;
  ch.items = 0;
}

// Each item shifts the flag byte right, so that the first of a group ends
// in bit 0; a run item sets bit 7.
void add_item(ChannelOut& ch, uint8_t value, int run) {
  ch.flags = static_cast<uint8_t>(ch.flags >> 1 | (run > 1 ? 0x80 : 0));
  ch.group[ch.groupBytes++] = value;
  if (run > 1) ch.group[ch.groupBytes++] = static_cast<uint8_t>(run);
  if (++ch.items == kGroupItems) flush_group(ch);
}

// Runs never pass the end of the row.
void code_row(ChannelOut& ch, const uint8_t* row, int32_t count) {
  for (int32_t x = 0; x < count;) {
    int run = 1;
    while (x + run < count && run < kMostRun && row[x + run] == row[x]) ++run;
    add_item(ch, row[x], run);
    x += run;
  }
}

// The last group, its unused items written as literals of no meaning.
void finish_group(ChannelOut& ch) {
  if (ch.items == 0) return;
  const int unused = kGroupItems - ch.items;
  ch.flags = static_cast<uint8_t>(ch.flags >> unused);
  std::memset(ch.group + ch.groupBytes, 0, static_cast<size_t>(unused));
  ch.groupBytes += unused;
  flush_group(ch);
}

bool any_error(const CubicompWriteState& w) {
  for (int c = 0; c < w.channelCount; ++c) {
    if (std::ferror(w.channels[static_cast<size_t>(c)].stream)) return true;
  }
  return false;
}

// One row through the row buffer into every channel; a frame row narrower
// than the frame is filled out with zeros.
void code_image_row(CubicompWriteState& w, const uint8_t* rgb, const uint8_t* alpha) {
  const int32_t taken = std::min(w.width, w.codedWidth);
  std::fill(w.row.begin(), w.row.end(), 0);
  for (int c = Red; c <= Blue; ++c) {
    uint8_t* plane = w.row.data() + int64_t{c} * w.codedWidth;
    if (rgb != nullptr)
      for (int32_t x = 0; x < taken; ++x) plane[x] = rgb[int64_t{x} * 3 + c];
  }
  if (w.channelCount == kChannels) {
    uint8_t* plane = w.row.data() + int64_t{Alpha} * w.codedWidth;
    if (alpha != nullptr)
      std::memcpy(plane, alpha, static_cast<size_t>(taken));
    else if (rgb != nullptr)
      std::memset(plane, 255, static_cast<size_t>(taken));
  }
  for (int c = 0; c < w.channelCount; ++c)
    code_row(w.channels[static_cast<size_t>(c)], w.row.data() + int64_t{c} * w.codedWidth, w.codedWidth);
  ++w.rowsWritten;
}

}  // namespace

int cubicomp_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (cubicompOutputType != 0 && cubicompOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  const bool frame = cubicompOutputType == 1;
  if (!frame && (args.width > kMaxSide || args.height > kMaxSide))
    return set_error_fmt("Cubicomp PictureMaker images are at most %d pixels wide and high.\n", kMaxSide);
  auto state = std::make_unique<CubicompWriteState>();
  CubicompWriteState& w = *state;
  w.frame = frame;
  w.width = args.width;
  w.codedWidth = frame ? kFrameWidth : args.width;
  w.codedHeight = frame ? kFrameHeight : args.height;
  w.channelCount = args.alphaOption ? kChannels : 3;
  try {
    w.row.resize(static_cast<size_t>(w.codedWidth) * kChannels);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  for (int c = 0; c < w.channelCount; ++c) {
    ChannelOut& ch = w.channels[static_cast<size_t>(c)];
    if (!open_channel(ch, args.name, c)) return 0;
    write_header(ch.stream, c, w);
  }
  if (any_error(w)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int cubicomp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  CubicompWriteState& w = *writer;
  if (width < w.width || count < 0) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count && w.rowsWritten < w.codedHeight; ++k) {
    code_image_row(w, rows + int64_t{k} * stride * 3, alpha != nullptr ? alpha + int64_t{k} * stride : nullptr);
  }
  return any_error(w) ? write_error() : 1;
}

int cubicomp_close_write() {
  const std::unique_ptr<CubicompWriteState> state = writer.take();
  if (!state) return 1;
  CubicompWriteState& w = *state;
  if (w.frame)
    while (w.rowsWritten < w.codedHeight) code_image_row(w, nullptr, nullptr);
  for (int c = 0; c < w.channelCount; ++c) finish_group(w.channels[static_cast<size_t>(c)]);
  int result = 1;
  for (int c = 0; c < w.channelCount; ++c) {
    if (!w.channels[static_cast<size_t>(c)].stream.close_output(kFormat)) result = 0;
  }
  return result;
}
