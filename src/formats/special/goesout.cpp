// GOES writer: the grey of every pixel, one byte an element, after the
// directory; output type 0 the blocked form (header, directory and data
// blocks), 1 the binary form.  Both are written front to back, so a pipe
// takes them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "goes.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

// Turns palette pixels into one grey byte each and writes them behind a directory, in a layout
// fixed at open. The open writes everything that precedes the first data byte, then hands the
// state to writer. Binary rows go straight to the stream, while blocked rows gather in a record
// that is written each time it fills. The close must follow, since it writes the last, partly
// filled block.
constexpr int kFormat = 40;  // GOES
constexpr uint32_t kHeaderBlockWord = 1232;

struct GoesWriteState {
  OwnedStream stream;
  bool blocked = false;
  uint8_t grey[256] = {};
  int32_t width = 0, height = 0;
  int32_t row = 0;
  std::vector<uint8_t> line;    // one row of grey values
  std::vector<uint8_t> record;  // blocked: the data of the block being filled
  // Bytes of record in use. It stays below the record size between row calls, because a full
  // record is written at once.
  size_t filled = 0;
  int64_t written = 0;          // data bytes in the blocks already written
};

ModuleState<GoesWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// Expects kGoesDirectoryBytes zeroed bytes at words, since words not put here, the line prefix
// among them, must read as 0. Words count from 1, so word 9 lies at byte 32. The blocked form
// takes big-endian numbers and an EBCDIC source tag, the binary form little-endian and ASCII.
void fill_directory(uint8_t* words, int32_t width, int32_t height, bool blocked) {
  auto put = [&](int number, uint32_t value) {
    uint8_t* p = words + 4 * (number - 1);
    blocked ? store_be32(p, value) : store_le32(p, value);
  };
  put(GoesWordFirst, 0);
  put(GoesWordSecond, 4);
  put(GoesWordLines, static_cast<uint32_t>(height));
  put(GoesWordElements, static_cast<uint32_t>(width));
  // Word 11, the bytes per element, must be 1 to match the single grey byte written per pixel.
  for (int number = GoesWordElementBytes; number <= 14; ++number) put(number, 1);
  std::memcpy(words + 4 * (GoesWordSource - 1), blocked ? kGoesRawEbcdic : reinterpret_cast<const uint8_t*>("RAW "), 4);
}

bool write_bytes(FILE* out, const uint8_t* bytes, size_t count) { return std::fwrite(bytes, 1, count, out) == count; }

// The directory fills the first 256 of 768 bytes and the rest stay zero, so the rows begin where
// goes_open_read seeks for them.
bool write_binary_front(const GoesWriteState& w) {
  std::vector<uint8_t> front(kGoesBinaryDataStart, 0);
  fill_directory(front.data(), w.width, w.height, false);
  return write_bytes(w.stream, front.data(), front.size());
}

// Writes two blocks, header then directory, each padded to the full 7704 bytes because the reader
// steps from tag to tag by that length. The first data block therefore starts at 15408.
bool write_blocked_front(const GoesWriteState& w) {
  std::vector<uint8_t> block(kGoesBlockBytes, 0);
  std::memcpy(block.data(), kGoesTagHdr, 4);
  std::memcpy(block.data() + 4, kGoesTagArea, 4);
  store_be32(block.data() + 8, kHeaderBlockWord);
  if (!write_bytes(w.stream, block.data(), block.size())) return false;
  // The buffer is reused, so the header's tags and number must be cleared before the directory
  // goes in.
  std::fill(block.begin(), block.end(), 0);
  std::memcpy(block.data(), kGoesTagDir, 4);
  store_be32(block.data() + 20, kGoesDirectoryBytes);
  fill_directory(block.data() + kGoesTagBytes, w.width, w.height, true);
  return write_bytes(w.stream, block.data(), block.size());
}

// One data block of the bytes gathered so far (none: nothing), its tag
// giving the data bytes before it and in it.
bool write_data_block(GoesWriteState& w) {
  if (w.filled == 0) return true;
  uint8_t tag[kGoesTagBytes] = {};
  std::memcpy(tag, kGoesTagWord, 4);
  // The cast loses nothing: at most 31999 x 31999 = 1023936001 bytes are written. For a 100 x 100
  // image the first tag gives 0 before and 7680 in the block, the second 7680 and 2320.
  store_be32(tag + 4, static_cast<uint32_t>(w.written));
  store_be32(tag + 8, static_cast<uint32_t>(w.filled));
  store_be32(tag + 20, static_cast<uint32_t>(w.filled));
  // Clears what the previous block left behind the gathered bytes, as the record is written at
  // full length even when partly filled.
  std::fill(w.record.begin() + static_cast<ptrdiff_t>(w.filled), w.record.end(), 0);
  const bool ok = write_bytes(w.stream, tag, sizeof tag) && write_bytes(w.stream, w.record.data(), w.record.size());
  w.written += static_cast<int64_t>(w.filled);
  w.filled = 0;
  return ok;
}

// Lines run across block borders. With 5000 elements a line, the second row puts 2680 bytes into
// the first block, which is then written, and 2320 into the next.
bool write_blocked_row(GoesWriteState& w) {
  for (size_t done = 0; done < w.line.size();) {
    const size_t take = std::min(w.line.size() - done, w.record.size() - w.filled);
    std::memcpy(w.record.data() + w.filled, w.line.data() + done, take);
    w.filled += take;
    done += take;
    if (w.filled == w.record.size() && !write_data_block(w)) return false;
  }
  return true;
}

int refuse_size(int32_t width, int32_t height) {
  const std::string text = "GOES images hold at most " + std::to_string(kGoesMostSide) + " lines of " +
                           std::to_string(kGoesMostSide) + " elements; this one is " + std::to_string(width) +
                           " x " + std::to_string(height) + ".\n";
  return set_error(text.c_str());
}

}  // namespace

int goes_open_write(const OpenWriteArgs& args) {
  goes_close_write();
  if (goesOutputType != 0 && goesOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The reader takes no more, and nor do the programs that read such areas.
  if (args.width > kGoesMostSide || args.height > kGoesMostSide) return refuse_size(args.width, args.height);
  auto state = std::make_unique<GoesWriteState>();
  GoesWriteState& w = *state;
  w.blocked = goesOutputType == 0;
  w.width = args.width;
  w.height = args.height;
  w.line.resize(static_cast<size_t>(w.width));
  // The table has 256 entries, so whatever byte a row holds is a valid index, even one at or above
  // the colour count.
  grey_of_palette(args.palette, args.colours, w.grey);
  if (!w.stream.open_output(args.name, "wb", true)) return fail_write();
  if (w.blocked) w.record.resize(kGoesRecordBytes);
  if (!(w.blocked ? write_blocked_front(w) : write_binary_front(w))) return fail_write();
  writer.adopt(std::move(state));
  return 1;
}

int goes_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  GoesWriteState& w = *writer;
  // Rows beyond the height are refused, as the directory already states the number of lines. The
  // sum is in 64 bits so it cannot overflow.
  if (width < w.width || count < 0 || int64_t{w.row} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  for (int32_t k = 0; k < count; ++k, ++w.row) {
    const uint8_t* row = rows + int64_t{k} * stride;
    for (int32_t x = 0; x < w.width; ++x) w.line[static_cast<size_t>(x)] = w.grey[row[x]];
    const bool ok = w.blocked ? write_blocked_row(w) : write_bytes(w.stream, w.line.data(), w.line.size());
    if (!ok) return fail_write();
  }
  return 1;
}

int goes_close_write() {
  const std::unique_ptr<GoesWriteState> state = writer.take();
  if (!state) return 1;
  // Writes the bytes still waiting in the record; when the data ended exactly on a block border
  // there are none and this succeeds. The result is passed on, so the stream is closed even after
  // a failed write.
  const bool written = !state->blocked || write_data_block(*state);
  return state->stream.close_output(kFormat, written);
}
