// MacPaint reader: the 720 rows of a document, bit 1 black, from a plain
// file or one still behind its MacBinary header.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "macbinary.h"
#include "macpaint.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr size_t kBlock = 4096;
// Every row takes at least one run record of two bytes.
constexpr int64_t kLeastRowData = 2 * int64_t{kMacPaintHeight};

struct MacPaintReadState {
  OwnedStream stream;
  int64_t dataStart = kMacPaintHeaderSize;
  int32_t nextRow = 0;
  ByteStream source;
  std::array<uint8_t, kBlock> block{};
  std::array<uint8_t, kMacPaintRowBytes> row{};
};

ModuleState<MacPaintReadState> reader;

void refill(ByteStream* source) {
  auto* r = static_cast<MacPaintReadState*>(source->owner);
  source->next = r->block.data();
  source->left = static_cast<int32_t>(std::fread(r->block.data(), 1, kBlock, r->stream));
}

uint32_t version_at(FILE* in, long offset) {
  if (std::fseek(in, offset, SEEK_SET) != 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(read_u32_be(in));
}

// Where the rows begin: after the header at the start of the file, or
// after one behind a MacBinary header; 0 when neither has a known version.
int64_t known_data_start(FILE* in) {
  if (macpaint_version_known(version_at(in, 0))) return kMacPaintHeaderSize;
  if (macpaint_version_known(version_at(in, kMacBinaryHeaderSize))) {
    return kMacBinaryHeaderSize + kMacPaintHeaderSize;
  }
  return 0;
}

// Documents pack every row on its own, so the records of each of the 720
// rows add up to exactly 72 bytes; other files with a small number at the
// start (the header version 0 is four zero bytes) do not.
bool rows_fit_exactly(const std::vector<uint8_t>& file, size_t at) {
  for (int32_t row = 0; row < kMacPaintHeight; ++row) {
    int32_t bytes = 0;
    while (bytes < kMacPaintRowBytes) {
      if (at >= file.size()) return false;
      const int count = file[at++];
      if (count == 128) continue;
      const size_t stored = count < 128 ? static_cast<size_t>(count) + 1 : 1;
      bytes += count < 128 ? count + 1 : 257 - count;
      at += stored;
    }
    if (bytes != kMacPaintRowBytes || at > file.size()) return false;
  }
  return true;
}

// `stream` null: it could not be opened, and errno names why.
int read_error(FILE* stream) {
  if (stream != nullptr && !std::ferror(stream)) errno = 0;  // the data ended early: no system error to name
  return set_io_error(kMacPaintFormat, IoReadError);
}

}  // namespace

int macpaint_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  struct stat info;
  const bool measured = fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMacPaintMaxFile;
  const int64_t start = measured ? known_data_start(in) : 0;
  std::vector<uint8_t> file;
  if (start > 0 && info.st_size >= start + kLeastRowData) {
    file.resize(static_cast<size_t>(info.st_size));
    std::rewind(in);
    if (std::fread(file.data(), 1, file.size(), in) != file.size()) file.clear();
  }
  return !file.empty() && rows_fit_exactly(file, static_cast<size_t>(start));
}

int macpaint_open_read(OpenReadArgs& args) {
  macpaint_close_read(1);
  auto state = std::make_unique<MacPaintReadState>();
  MacPaintReadState& r = *state;
  r.stream.open(args.name, "rb");
  if (r.stream == nullptr) return read_error(nullptr);
  r.dataStart = known_data_start(r.stream);
  if (r.dataStart == 0) r.dataStart = kMacPaintHeaderSize;
  if (fseeko(r.stream, r.dataStart, SEEK_SET) != 0) return read_error(r.stream);
  r.source.owner = &r;
  r.source.callback = refill;

  if (args.width != nullptr) *args.width = kMacPaintWidth;
  if (args.height != nullptr) *args.height = kMacPaintHeight;
  if (args.colours != nullptr) *args.colours = 2;
  if (args.palette != nullptr) {
    std::memset(args.palette, 255, 3);  // entry 0 white, entry 1 black
    std::memset(args.palette + 3, 0, 3);
  }
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
  reader.adopt(std::move(state));
  return 1;
}

int macpaint_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kMacPaintFormat, IoReadError)) return 0;
  MacPaintReadState& r = *reader;
  if (count < 0 || int64_t{r.nextRow} + count > kMacPaintHeight) return read_error(r.stream);
  const uint32_t delivered = static_cast<uint32_t>(std::clamp(width, 0, kMacPaintWidth));
  for (int32_t k = 0; k < count; ++k) {
    const int32_t stored = packbits_decode(&r.source, r.row.data(), kMacPaintRowBytes, 1, PackBitsSkip128);
    if (stored < kMacPaintRowBytes) return read_error(r.stream);
    unpack_pixels(r.row.data(), rows + int64_t{k} * stride, delivered, 1);
  }
  r.nextRow += count;
  return 1;
}

void macpaint_close_read(int) { reader.close(); }

const FormatModule macpaintModule = {
    macpaint_identify,       macpaint_open_read,  macpaint_read_rows,  macpaint_close_read,
    macpaint_set_output_type, macpaint_open_write, macpaint_write_rows, macpaint_close_write,
    ReadOneByteOnly,
};
