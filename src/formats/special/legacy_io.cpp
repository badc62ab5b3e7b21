// Rows, sizes, palettes and output checks shared by the legacy formats.
#include "legacy_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module_io.h"
#include "pending.h"
#include "stream_io.h"

namespace legacy_io {

// Supplies the steps that small format readers and writers have in common. Plain uncompressed
// formats open through start_plain_input or open_plain_output, and their rows then pass through
// the header's row templates, which check the caller's counts and turn a failed row into an error
// of the format. The rest are independent helpers for identification, palettes, index clean-up and
// output checks. A state object holds the stream and row layout between calls, so it must be
// adopted before any rows are moved.
bool rows_fit(int32_t rowsDone, int32_t height, int32_t width, int32_t givenWidth, int32_t count) {
  // The sum is made in 64 bits so that a huge count cannot wrap round and appear to fit.
  return count >= 0 && givenWidth >= width && int64_t{rowsDone} + count <= height;
}

// The caller hands over a state whose stream already stands at the first row, since nothing here
// moves it.
int start_plain_input(ModuleState<RowInput>& reader, std::unique_ptr<RowInput> state, OpenReadArgs& args,
                      int32_t width, int32_t height, int32_t colours, const uint8_t* palette) {
  state->width = width;
  state->colours = colours;
  state->pixelBytes = colours > 0 ? 1 : 3;
  describe_input(args, width, height, colours, palette);
  reader.adopt(std::move(state));
  return 1;
}

int read_plain_rows(const ModuleState<RowInput>& reader, int format, uint8_t* rows, int32_t width,
                    int32_t count, int32_t stride) {
  // An empty reader must not be dereferenced; the 1 is never used, because read_each_row returns
  // before touching a row.
  const int32_t pixelBytes = reader ? reader->pixelBytes : 1;
  return read_each_row(reader, format, rows, width, count, stride, pixelBytes, [](RowInput& in, uint8_t* row) {
    // The stored width is read, not the caller's, which may be larger; the stride alone spaces the
    // rows in memory.
    if (!read_exactly(in.stream, row, size_t(in.width) * size_t(in.pixelBytes))) return false;
    if (in.pixelBytes == 1) drop_unknown_indices(row, in.width, in.colours);
    return true;
  });
}

std::unique_ptr<RowOutput> open_plain_output(const OpenWriteArgs& args, int format, int32_t mostSide,
                                             int32_t pixelBytes) {
  // Checked before the file is created, so refused arguments leave an existing file untouched. One
  // byte a pixel means indices, which need a palette.
  if (!check_output(args, format, mostSide, pixelBytes == 1)) return nullptr;
  auto state = std::make_unique<RowOutput>();
  state->width = args.width;
  state->height = args.height;
  state->pixelBytes = pixelBytes;
  if (!state->stream.open_output(args.name, "wb", true)) {
    set_io_error(format, IoWriteError);
    return nullptr;
  }
  return state;
}

int write_plain_rows(const ModuleState<RowOutput>& writer, int format, const uint8_t* rows, int32_t width,
                     int32_t count, int32_t stride) {
  const int32_t pixelBytes = writer ? writer->pixelBytes : 1;
  return write_each_row(writer, format, rows, width, count, stride, pixelBytes,
                        [](RowOutput& out, const uint8_t* row) {
                          const size_t bytes = size_t(out.width) * size_t(out.pixelBytes);
                          return std::fwrite(row, 1, bytes, out.stream) == bytes;
                        });
}

int64_t file_length(const char* name) {
  struct stat info;
  OwnedStream in;
  // The length is asked of the opened stream, so a file that cannot be opened for reading also
  // gives -1.
  if (!in.open(name, "rb") || fstat(fileno(in), &info) != 0) return -1;
  return int64_t{info.st_size};
}

bool scan_two_numbers(const char* text, int64_t& first, int64_t& second) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would spoil
  // the final test, which covers both numbers.
  errno = 0;
  first = std::strtoll(text, &end, 10);
  if (end == text) return false;
  const char* rest = end;
  second = std::strtoll(rest, &end, 10);
  // An unmoved end pointer means no digits were found: "640 480" gives both numbers, while "640"
  // stops with end equal to rest.
  return end != rest && errno == 0;
}

bool read_whole_line(char* line, int size, FILE* stream) {
  if (read_text_line(line, size, stream) == nullptr) return false;
  return std::strchr(line, '\n') != nullptr;
}

std::string companion_to_identify(const char* name, const char* extension) {
  // Remembered first, so that only a message raised by this call is cleared and one from earlier
  // work survives.
  const bool wasPending = pendingState != 0;
  std::string companion = companion_name(name, extension);
  if (companion.empty() && !wasPending) clear_pending_message();
  return companion;
}

bool read_rgb_palette(FILE* in, uint8_t* palette, int32_t count) {
  // A negative count is taken as 0; converted to size_t it would ask for an enormous read.
  return read_exactly(in, palette, size_t(3) * size_t(std::max(count, 0)));
}

void write_rgb_palette(FILE* out, const uint8_t* palette, int32_t count) {
  std::fwrite(palette, 1, size_t(3) * size_t(std::max(count, 0)), out);
}

void write_zeros(int64_t count, FILE* out) {
  for (int64_t i = 0; i < count; ++i) std::putc(0, out);
}

uint8_t expand_six_bits(int value) {
  // The top two bits are added at the bottom: 32 gives 128 + 2 = 130 and 63 gives 252 + 3 = 255.
  // From 64 on the sum passes 255, and the cap keeps the cast from wrapping.
  return static_cast<uint8_t>(std::min(255, value * 4 + value / 16));
}

void drop_unknown_indices(uint8_t* pixels, int64_t count, int32_t colours) {
  // Counts of 0 or less mean direct colour, whose bytes are not indices, and with 256 colours
  // every byte is a valid index.
  if (colours <= 0 || colours >= 256) return;
  for (int64_t i = 0; i < count; ++i) {
    if (pixels[i] >= colours) pixels[i] = 0;
  }
}

int check_output(const OpenWriteArgs& args, int format, int32_t mostSide, bool palettedOnly) {
  // These are mistakes of the calling code and get an internal error; sides too large for the
  // format get a message that names the limit.
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr) ||
      (palettedOnly && args.colours < 1)) {
    return set_io_error(format, IoInternalError);
  }
  if (args.width > mostSide || args.height > mostSide) {
    char text[160];
    std::snprintf(text, sizeof text, "%s files are at most %d pixels wide and high.\n",
                  formatTable[format].longName, mostSide);
    return set_error(text);
  }
  return 1;
}

}  // namespace legacy_io
