// Imaging Technology writer: each palette index stored as the green of its
// entry (the driver hands over grey palettes), no comment.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "imgtech.h"
#include "legacy_io.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace imgtech;

namespace {

struct ImgTechWriteState {
  OwnedStream stream;
  // Maps each possible index byte to the grey stored in the file, so rows need no bounds check
  // against a colour count.
  std::array<uint8_t, 256> grey{};
  std::vector<uint8_t> row;
};

ModuleState<ImgTechWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// The parts add up to the 64 header bytes: 2 of magic, 6 for the three words, 6 zeros and 50
// blanks. The first word is a comment length of 0, so the pixels follow the header directly.
void write_header(FILE* out, int32_t width, int32_t height) {
  std::fwrite(kMagic, 1, 2, out);
  for (int value : {0, int(width), int(height)}) write_u16_le(value, out);
  for (int i = 0; i < kZeroBytes; ++i) std::putc(0, out);
  for (int i = 0; i < kBlankBytes; ++i) std::putc(' ', out);
}

}  // namespace

int imgtech_open_write(const OpenWriteArgs& args) {
  imgtech_close_write();
  if (!small_formats::check_sides(args, kFormat, kMostSide)) return 0;
  auto state = std::make_unique<ImgTechWriteState>();
  ImgTechWriteState& w = *state;
  // All 256 entries are read whatever the colour count, so a palette that is given must hold 768
  // bytes. Without one, each index is its own grey.
  for (size_t i = 0; i < w.grey.size(); ++i) w.grey[i] = args.palette != nullptr ? args.palette[3 * i + 1] : uint8_t(i);
  // The row writer looks up one byte a pixel, so it must be given indices, not RGB triples.
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = 0;
  try {
    w.row.assign(size_t(args.width), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", true)) return write_error();
  write_header(w.stream, args.width, args.height);
  if (std::ferror(w.stream)) return write_error();
  writer.adopt(std::move(state));
  return 1;
}

int imgtech_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  ImgTechWriteState& w = *writer;
  // A negative width is raised to 0 before the cast, which would otherwise turn it into a huge
  // count.
  const size_t columns = std::min(w.row.size(), size_t(std::max(width, 0)));
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* in = rows + int64_t{k} * stride;
    for (size_t x = 0; x < columns; ++x) w.row[x] = w.grey[in[x]];
    // The full row goes out even for a narrower input, which keeps the file at width x height
    // bytes.
    if (std::fwrite(w.row.data(), 1, w.row.size(), w.stream) != w.row.size()) return write_error();
  }
  return 1;
}

int imgtech_close_write() { return legacy_io::close_output_state(writer, kFormat); }
