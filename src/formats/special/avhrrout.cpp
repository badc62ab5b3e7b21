// AVHRR writer: the header, then each pixel's value (255 less the red of
// its palette entry, the palette being grey) in packing 0 (output type 1)
// or in the delta packing 1 (output type 2), every row starting with an
// absolute value.  Level 1b (output type 0) is not written.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "avhrr.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 43;  // AVHRR
constexpr int32_t kMostSide = 0xFFFF;  // the header's words
constexpr int kRowStart = 0x7FFF;      // no value is within a step of it

struct AvhrrWriteState {
  OwnedStream stream;
  bool delta = false;
  uint8_t value[256] = {};
  int32_t width = 0, height = 0;
  int32_t row = 0;
  std::vector<uint8_t> bytes;  // one row as stored
};

ModuleState<AvhrrWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

bool write_header(const AvhrrWriteState& w) {
  uint8_t header[kAvhrrHeaderBytes] = {213, 200};
  store_be16(header + 2, 1);
  store_be16(header + 4, 3);
  store_be16(header + 6, 1);  // mapped
  store_be16(header + AvhrrWidthOffset, static_cast<uint32_t>(w.width));
  store_be16(header + AvhrrHeightOffset, static_cast<uint32_t>(w.height));
  store_be16(header + AvhrrPackingOffset, w.delta ? 1 : 0);
  return std::fwrite(header, 1, sizeof header, w.stream) == sizeof header;
}

// Packing 0: the value's top seven bits, then its lowest bit on top of a
// byte whose flag bits are clear.
size_t pack_two_bytes(const AvhrrWriteState& w, const uint8_t* row, uint8_t* out) {
  for (int32_t x = 0; x < w.width; ++x) {
    const int v = w.value[row[x]];
    *out++ = static_cast<uint8_t>(v >> 1);
    *out++ = static_cast<uint8_t>((v << 7) & 0x80);
  }
  return 2 * static_cast<size_t>(w.width);
}

// Packing 1: a step of up to 7 in one byte, anything else absolute in two.
size_t pack_deltas(const AvhrrWriteState& w, const uint8_t* row, uint8_t* out) {
  const uint8_t* start = out;
  int previous = kRowStart;
  for (int32_t x = 0; x < w.width; ++x) {
    const int v = w.value[row[x]];
    if (std::abs(v - previous) > 7) {
      *out++ = static_cast<uint8_t>((v >> 5) | 0x80);
      *out++ = static_cast<uint8_t>((v << 3) & 0xF8);
    } else if (v >= previous) {
      *out++ = static_cast<uint8_t>(((v - previous) * 8) & 0x3F);
    } else {
      *out++ = static_cast<uint8_t>((((previous - v) * 8) & 0x3F) | 0x40);
    }
    previous = v;
  }
  return static_cast<size_t>(out - start);
}

int refuse_size(int32_t width, int32_t height) {
  const std::string text = "AVHRR images hold at most 65535 lines of 65535 samples; this one is " +
                           std::to_string(width) + " x " + std::to_string(height) + ".\n";
  return set_error(text.c_str());
}

}  // namespace

int avhrr_open_write(const OpenWriteArgs& args) {
  avhrr_close_write();
  if (avhrrOutputType == 0) return set_error("Can't write level 1b files (yet).\n");
  if (avhrrOutputType != 1 && avhrrOutputType != 2) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kMostSide || args.height > kMostSide) return refuse_size(args.width, args.height);
  auto state = std::make_unique<AvhrrWriteState>();
  AvhrrWriteState& w = *state;
  w.delta = avhrrOutputType == 2;
  w.width = args.width;
  w.height = args.height;
  w.bytes.resize(2 * static_cast<size_t>(w.width));
  for (int32_t i = 0; i < args.colours; ++i) w.value[i] = static_cast<uint8_t>(255 - args.palette[3 * i]);
  if (!w.stream.open_output(args.name, "wb", true) || !write_header(w)) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int avhrr_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  AvhrrWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t{w.row} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  for (int32_t k = 0; k < count; ++k, ++w.row) {
    const uint8_t* row = rows + int64_t{k} * stride;
    const size_t bytes = w.delta ? pack_deltas(w, row, w.bytes.data()) : pack_two_bytes(w, row, w.bytes.data());
    if (std::fwrite(w.bytes.data(), 1, bytes, w.stream) != bytes || std::ferror(w.stream)) return fail_write();
  }
  return 1;
}

int avhrr_close_write() {
  const std::unique_ptr<AvhrrWriteState> state = writer.take();
  if (!state) return 1;
  return state->stream.close_output(kFormat);
}
