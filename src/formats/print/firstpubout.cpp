// First Publisher Art writer: black pixels as 0 bits and white as 1 bits,
// whichever way round the black-and-white palette is.
#include <algorithm>
#include <memory>
#include <vector>

#include "firstpub.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

using namespace firstpub;

namespace {

constexpr char kTooLarge[] = "First Publisher Art files hold at most 65535 pixels a side.\n";

struct FirstPubWriterState {
  OwnedStream stream;
  int32_t width = 0;
  bool blackFirst = false;
  std::vector<uint8_t> row;  // one stored row, padding included
};

ModuleState<FirstPubWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// A bit is 1 for an index that is not 0; with entry 0 white the whole byte
// is inverted, so that white is 1 either way (and the padding bits too).
void pack_row(FirstPubWriterState& w, const uint8_t* indices) {
  std::fill(w.row.begin(), w.row.end(), 0);
  const int32_t bytes = (w.width + 7) / 8;
  for (int32_t x = 0; x < w.width; ++x) {
    if (indices[x] != 0) w.row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  if (!w.blackFirst) {
    for (int32_t i = 0; i < bytes; ++i) w.row[i] = static_cast<uint8_t>(~w.row[i]);
  }
}

}  // namespace

int firstpub_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1 || args.palette == nullptr) return set_io_error(kFormat, IoInternalError);
  if (args.width > kMaxField || args.height > kMaxField) return set_error(kTooLarge);
  auto state = std::make_unique<FirstPubWriterState>();
  FirstPubWriterState& w = *state;
  w.width = args.width;
  w.blackFirst = args.palette[0] == 0;
  w.row.resize(static_cast<size_t>(stored_row_bytes(args.width)));
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_u16_le(0, w.stream);
  write_u16_le(args.width, w.stream);
  write_u16_le(0, w.stream);
  write_u16_le(args.height, w.stream);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int firstpub_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                        int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  FirstPubWriterState& w = *writer;
  if (width < w.width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    pack_row(w, rows + int64_t{k} * stride);
    if (std::fwrite(w.row.data(), 1, w.row.size(), w.stream) != w.row.size()) return write_error();
  }
  return 1;
}

int firstpub_close_write() {
  const std::unique_ptr<FirstPubWriterState> state = writer.take();
  return state ? state->stream.close_output(kFormat) : 1;
}
