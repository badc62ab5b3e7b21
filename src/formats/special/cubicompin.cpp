// Cubicomp PictureMaker reader: the named file is the red channel, its
// ".g8", ".b8" (and, with the header's alpha flag, ".a8") companions the
// others; rows top-down, each channel decoded from its own groups.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cubicomp.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace cubicomp;

namespace {

// A channel file and the group being decoded in it; groups run on across
// rows.
struct ChannelIn {
  OwnedStream stream;
  uint8_t flags = 0;
  int used = kGroupItems;  // items of the group already taken
};

struct CubicompReadState {
  std::array<ChannelIn, kChannels> channels;
  int32_t width = 0, height = 0;
  bool alphaPresent = false, alphaWanted = false;
};

ModuleState<CubicompReadState> reader;

// A file that breaks the format's rules: the message names no library
// error left over from an earlier call.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

int open_companions(CubicompReadState& r, const char* name) {
  const int last = r.alphaPresent ? Alpha : Blue;
  for (int c = Green; c <= last; ++c) {
    const std::string companion = companion_name(name, kExtensions[c]);
    if (companion.empty()) return 0;
    if (!r.channels[static_cast<size_t>(c)].stream.open(companion.c_str(), "rb", true)) return read_error(true);
  }
  return 1;
}

// Decodes `count` rows of one channel into every `pixelStep`-th byte, rows
// `rowStep` bytes apart.  A run that would pass the end of the row stops
// there.
int decode_rows(CubicompReadState& r, ChannelIn& ch, uint8_t* out, int32_t columns, int32_t count,
                int64_t rowStep, int pixelStep) {
  FILE* in = ch.stream;
  for (int32_t k = 0; k < count; ++k, out += rowStep) {
    for (int64_t x = 0; x < r.width;) {
      if (ch.used == kGroupItems) {
        const int flags = std::getc(in);
        if (flags == EOF) return read_error();
        ch.flags = static_cast<uint8_t>(flags);
        ch.used = 0;
      }
      for (; ch.used < kGroupItems && x < r.width; ++ch.used, ch.flags >>= 1) {
        const int value = std::getc(in);
        const int run = ch.flags & 1 ? std::getc(in) : 1;
        if (value == EOF || run == EOF) return read_error();
        for (int64_t end = std::min<int64_t>(x + run, r.width); x < end; ++x) {
          if (x < columns) out[x * pixelStep] = static_cast<uint8_t>(value);
        }
      }
    }
  }
  return 1;
}

}  // namespace

int cubicomp_identify(const char* name) {
  OwnedStream in;
  uint8_t words[4];
  return in.open(name, "rb") && read_exactly(in, words, sizeof words) && load_le16(words + kMagicAt) == kMagic;
}

int cubicomp_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<CubicompReadState>();
  CubicompReadState& r = *state;
  ChannelIn& red = r.channels[Red];
  if (!red.stream.open(args.name, "rb", true)) return read_error(true);
  uint8_t header[kHeaderBytes];
  if (!read_exactly(red.stream, header, sizeof header)) return read_error();
  r.alphaPresent = load_le16(header + kAlphaFlagAt) == 1;
  r.alphaWanted = r.alphaPresent && args.alphaOption;
  if (!open_companions(r, args.name)) return 0;
  if (load_le16(header + kMagicAt) != kMagic) return read_error();
  r.width = static_cast<int32_t>(load_le16(header + kWidthAt));
  r.height = static_cast<int32_t>(load_le16(header + kHeightAt));
  if (r.width < 1 || r.height < 1) return read_error();
  for (ChannelIn& ch : r.channels) {
    if (ch.stream != nullptr && fseeko(ch.stream, kHeaderBytes, SEEK_SET) != 0) return read_error();
  }
  describe_input(args, r.width, r.height, -24, nullptr);
  if (args.alpha != nullptr) *args.alpha = r.alphaPresent;
  reader.adopt(std::move(state));
  return 1;
}

int cubicomp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  CubicompReadState& r = *reader;
  const int32_t columns = width < r.width ? width : r.width;
  for (int c = Red; c <= Blue; ++c) {
    if (!decode_rows(r, r.channels[static_cast<size_t>(c)], rows + c, columns, count, int64_t{stride} * 3, 3))
      return 0;
  }
  if (r.alphaWanted && alpha != nullptr && !decode_rows(r, r.channels[Alpha], alpha, columns, count, stride, 1))
    return 0;
  return 1;
}

void cubicomp_close_read(int) { reader.close(); }

const FormatModule cubicompModule = {
    cubicomp_identify,        cubicomp_open_read,  cubicomp_read_rows,   cubicomp_close_read,
    cubicomp_set_output_type, cubicomp_open_write, cubicomp_write_rows,  cubicomp_close_write,
    ReadRgbOnly | ReadAlpha | WriteRgbByDispatcher | WriteAlpha,
};
