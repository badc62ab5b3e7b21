// Stork reader: CMYK rows (cyan, magenta, yellow, black) for the CMYK types
// and for palettes of more than 256 entries, else palette indices with the
// palette made RGB.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmyk.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stork.h"
#include "stream_io.h"

using namespace stork;

namespace {

constexpr int kCmykBytes = 4;

struct StorkReadState {
  OwnedStream stream;
  uint32_t type = 0;
  int32_t width = 0, height = 0, rowsDone = 0;
  int32_t entries = 0;
  bool lookup = false;         // indices select CMYK entries
  std::vector<uint8_t> cmyk;   // the entries as cyan, magenta, yellow, black
  std::vector<uint8_t> stored; // one raw row as the file holds it
};

ModuleState<StorkReadState> reader;

// The end of the file inside a row says nothing in errno.
int read_error(FILE* in) {
  if (in == nullptr || std::feof(in)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

bool is_type(uint32_t type) {
  return type == kCmykRaw || type == kCmykRuns || type == kIndexRaw || type == kIndexRuns;
}

// The file's black, cyan, magenta, yellow as cyan, magenta, yellow, black.
void put_inks(const uint8_t* kcmy, uint8_t* out) {
  out[0] = kcmy[1];
  out[1] = kcmy[2];
  out[2] = kcmy[3];
  out[3] = kcmy[0];
}

// The pixel of palette index `index`: the index itself, or its CMYK
// entry; an index past the palette takes entry 0.
void put_index(const StorkReadState& r, uint32_t index, uint8_t* out) {
  const uint32_t entry = index < static_cast<uint32_t>(r.entries) ? index : 0;
  if (r.lookup) {
    std::memcpy(out, r.cmyk.data() + kCmykBytes * entry, kCmykBytes);
  } else {
    *out = static_cast<uint8_t>(entry);
  }
}

int pixel_bytes(const StorkReadState& r) { return r.type == kCmykRaw || r.type == kCmykRuns || r.lookup ? 4 : 1; }

// Runs of a 16-bit count and an item of `itemSize` bytes until the row is
// full; counts past the width are cut.
template <typename PutItem>
bool read_runs(FILE* in, int32_t width, int itemSize, PutItem put_item) {
  uint8_t run[2 + kCmykBytes];
  for (int64_t x = 0; x < width;) {
    if (!read_exactly(in, run, static_cast<size_t>(2 + itemSize))) return false;
    const int64_t end = std::min<int64_t>(x + load_le16(run), width);
    for (; x < end; ++x) put_item(run + 2, x);
  }
  return true;
}

bool read_row(StorkReadState& r, uint8_t* row) {
  const int bytes = pixel_bytes(r);
  const auto put_cmyk = [&](const uint8_t* kcmy, int64_t x) { put_inks(kcmy, row + kCmykBytes * x); };
  const auto put_indexed = [&](const uint8_t* index, int64_t x) { put_index(r, load_le16(index), row + bytes * x); };
  switch (r.type) {
    case kCmykRaw:
      if (!read_exactly(r.stream, r.stored.data(), r.stored.size())) return false;
      for (int32_t x = 0; x < r.width; ++x) put_cmyk(r.stored.data() + kCmykBytes * x, x);
      return true;
    case kCmykRuns:
      return read_runs(r.stream, r.width, kCmykBytes, put_cmyk);
    case kIndexRaw:
      if (!read_exactly(r.stream, r.stored.data(), r.stored.size())) return false;
      for (int32_t x = 0; x < r.width; ++x) put_indexed(r.stored.data() + 2 * (r.width - 1 - x), x);
      return true;
    default:
      return read_runs(r.stream, r.width, 2, put_indexed);
  }
}

// The palette file of a paletted image: 1, or 0 with a message pending.
int read_palette(StorkReadState& r, const char* name) {
  const std::string paletteName = companion_name(name, ".tab");
  if (paletteName.empty()) return 0;
  OwnedStream in;
  if (!in.open(paletteName.c_str(), "rb")) return set_error("can't open Stork palette file for reading\n");
  uint8_t header[kPaletteHeaderSize];
  errno = 0;
  if (!read_exactly(in, header, sizeof header) || load_le16(header) != kPaletteMagic) return read_error(in);
  r.entries = static_cast<int32_t>(load_le16(header + 2));
  if (r.entries > kMaxPaletteEntries) return set_error("Stork palette is too large\n");
  // No entries would read as colours 0, which the driver takes for RGB.
  if (r.entries == 0) return read_error(nullptr);
  std::vector<uint8_t> stored(static_cast<size_t>(kCmykBytes) * r.entries);
  if (!read_exactly(in, stored.data(), stored.size())) return read_error(in);
  r.cmyk.resize(stored.size());
  for (int32_t i = 0; i < r.entries; ++i) put_inks(stored.data() + kCmykBytes * i, r.cmyk.data() + kCmykBytes * i);
  r.lookup = r.entries > 256;
  return 1;
}

void describe(OpenReadArgs& args, const StorkReadState& r) {
  uint8_t palette[768] = {};
  const bool indexed = !r.cmyk.empty() && !r.lookup;
  if (indexed) cmyk_to_rgb_line(r.cmyk.data(), palette, r.entries);
  describe_input(args, r.width, r.height, indexed ? r.entries : -24, palette);
  std::snprintf(imageDescription, sizeof imageDescription, "Type %u", r.type);
}

// The fewest bytes the rows of an image of this type and size take: every
// raw row whole, every coded row at least one run.
int64_t least_data_bytes(uint32_t type, int64_t width, int64_t height) {
  switch (type) {
    case kCmykRaw: return height * width * kCmykBytes;
    case kCmykRuns: return height * (2 + kCmykBytes);
    case kIndexRaw: return height * width * 2;
    default: return height * 4;
  }
}

// The index file of data file `name`; one without an extension is its
// own index while a name is being identified, so that the name with the
// format's extension is tried next.
std::string index_name(const char* name, bool identifying) {
  if (identifying && !has_extension(name)) return name;
  return companion_name(name, ".idx");
}

}  // namespace

int stork_identify(const char* name) {
  const bool wasPending = pendingState != PendingNone;
  const std::string indexName = index_name(name, true);
  if (indexName.empty()) {
    // A name too long for its companion is simply not this format's.
    if (!wasPending) clear_pending_message();
    return 0;
  }
  OwnedStream in, data;
  uint8_t h[kIndexFieldsSize];
  if (!in.open(indexName.c_str(), "rb") || !read_exactly(in, h, sizeof h)) return 0;
  const uint32_t type = load_le16(h + kTypeAt);
  if (load_le16(h) != kIndexMagic || load_le16(h + kOneAt) != 1 || !is_type(type)) return 0;
  // The index is found by name alone: another image beside a Stork set
  // (photo.png beside photo.idx) is no Stork data file.
  return data.open(name, "rb") && stream_bytes_left(data) >= least_data_bytes(type, load_le16(h + kWidthAt),
                                                                              load_le16(h + kHeightAt))
             ? 1
             : 0;
}

int stork_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<StorkReadState>();
  StorkReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return set_error("can't open Stork data file for reading\n");
  const std::string indexName = index_name(args.name, false);
  if (indexName.empty()) return 0;
  OwnedStream index;
  if (!index.open(indexName.c_str(), "rb")) return set_error("can't open Stork index file for reading\n");
  uint8_t h[kIndexFieldsSize];
  errno = 0;
  if (!read_exactly(index, h, sizeof h) || load_le16(h) != kIndexMagic) return read_error(index);
  r.type = load_le16(h + kTypeAt);
  r.height = static_cast<int32_t>(load_le16(h + kHeightAt));
  r.width = static_cast<int32_t>(load_le16(h + kWidthAt));
  if (!is_type(r.type) || r.width < 1 || r.height < 1) return read_error(nullptr);
  if ((r.type == kIndexRaw || r.type == kIndexRuns) && !read_palette(r, args.name)) return 0;
  r.stored.resize(static_cast<size_t>(r.width) * (r.type == kCmykRaw ? kCmykBytes : 2));
  describe(args, r);
  reader.adopt(std::move(state));
  return 1;
}

int stork_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  StorkReadState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  if (width != r->width || count < 0 || stride < width || int64_t{r->rowsDone} + count > r->height) {
    return read_error(nullptr);
  }
  const int64_t rowBytes = int64_t{stride} * pixel_bytes(*r);
  for (int32_t k = 0; k < count; ++k, ++r->rowsDone) {
    if (!read_row(*r, rows + k * rowBytes)) return read_error(r->stream);
  }
  return 1;
}

void stork_close_read(int) { reader.close(); }

const FormatModule storkModule = {
    stork_identify,   stork_open_read,  stork_read_rows,   stork_close_read, stork_set_output_type,
    stork_open_write, stork_write_rows, stork_close_write, ReadCmykOneRow,
};
