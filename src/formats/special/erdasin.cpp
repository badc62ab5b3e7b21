// Erdas reader: LAN and GIS lines sought band by band, or the tile rows of
// an IMAGINE file's selected layers; one band as grey (or through the
// ".trl" palette) or three as red, green and blue.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_raster.h"
#include "erdas.h"
#include "erdas_hfa.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace {

// Opens either kind of Erdas file and delivers its rows in order from the top. erdas_open_read
// looks at the first bytes and lets open_imagine or open_lan fill in the sides, the band selection
// and the palette; the finished state is then kept in `reader` for the later calls.
// erdas_read_rows gets each row from HfaTiles or from read_lan_row, with the state's `line` as the
// position in both cases. An open must succeed before rows are asked for, and a new open closes
// the reader before it.
constexpr int kFormat = 19;  // Erdas LAN/GIS/IMG

// `tiles` keeps a pointer to `image` in the same object, so the state must stay at one address; it
// lives on the heap and only its owning pointer is moved.
struct ErdasReadState {
  OwnedStream stream;
  bool imagine = false;
  BandSelection selection;
  int32_t width = 0, height = 0;
  int32_t line = 0;  // the next row to deliver
  // LAN and GIS
  int32_t bits = 8;
  int32_t bandCount = 0;
  int64_t bandLineBytes = 0;
  // One band line as it lies in the file, and the same line widened to a byte per pixel.
  std::vector<uint8_t> stored, samples;
  // IMAGINE
  HfaImage image;
  HfaTiles tiles;
};

ModuleState<ErdasReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// Returns 0 for an unknown pack type, which open_lan rejects.
int32_t bits_of_pack_type(uint32_t pack) {
  switch (pack) {
    case ErdasPack8:
      return 8;
    case ErdasPack4:
      return 4;
    case ErdasPack16:
      return 16;
    default:
      return 0;
  }
}

// A side of the header: a 32-bit integer, or in "HEADER" files an IEEE
// single, truncated.  -1 when it is not a usable size.
int64_t header_side(const uint8_t* field, bool older) {
  const uint32_t bits = load_le32(field);
  if (!older) return static_cast<int32_t>(bits);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  // The range is tested before the cast, because converting NaN or an oversized float to an
  // integer is undefined. A side of 512.7 becomes 512.
  if (!std::isfinite(value) || value < 1 || value > float(kBandRasterMaxSide)) return -1;
  return static_cast<int64_t>(value);
}

// The ".trl" file of a one-band file: green, red and blue tables of 256.
int read_trailer_palette(const std::string& name, int32_t entries, uint8_t* palette) {
  OwnedStream trl;
  uint8_t tables[768];
  if (!trl.open(name.c_str(), "rb") || fseeko(trl, kErdasTrailerPaletteOffset, SEEK_SET) != 0 ||
      !read_exactly(trl, tables, sizeof tables)) {
    return fail_read();
  }
  // With 16 entries the rest of the palette stays zero. All three tables are read whole in either
  // case, so the file must hold at least 128 + 768 = 896 bytes.
  std::memset(palette, 0, 768);
  for (int32_t i = 0; i < entries; ++i) {
    palette[3 * i] = tables[256 + i];
    palette[3 * i + 1] = tables[i];
    palette[3 * i + 2] = tables[512 + i];
  }
  return 1;
}

int open_lan(OpenReadArgs& args, ErdasReadState& r, const uint8_t* header, uint8_t* palette, int32_t& colours) {
  const bool older = header[4] == 'E' && header[5] == 'R';  // "HEADER"
  r.bits = bits_of_pack_type(load_le16(header + 6));
  r.bandCount = int32_t(load_le16(header + 8));
  const int64_t width = header_side(header + 16, older), height = header_side(header + 20, older);
  if (r.bits == 0 || !band_raster_sides_fit(width, height)) return fail_read();
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  if (!select_bands(r.selection, args.sel1, args.sel2, args.sel3, r.bandCount, kFormat)) return 0;
  // Rounded up to whole bytes: a 4-bit line of 5 pixels has 20 bits and takes 3 bytes.
  r.bandLineBytes = (width * r.bits + 7) / 8;
  r.stored.resize(size_t(r.bandLineBytes));
  r.samples.resize(size_t(r.width));

  const int32_t entries = r.bits == 4 ? 16 : 256;
  // The step of 17 spreads 4-bit greys over the full range, since 15 * 17 = 255.
  grey_palette(palette, entries, r.bits == 4 ? 17 : 1);
  colours = r.selection.count == 1 ? entries : -24;
  // A file of several bands doesn't look for a palette file, even when just one band is selected.
  if (r.bandCount != 1) return 1;
  const std::string trl = find_companion(args.name, {".trl"});
  if (!trl.empty()) return read_trailer_palette(trl, entries, palette);
  // An empty name has two meanings: with an error pending the search itself failed, otherwise the
  // file is absent, which only earns a message and leaves the grey palette in use.
  if (pendingState != 0) return 0;
  const std::string expected = companion_name(args.name, ".trl");
  if (expected.empty()) return 0;
  if (!quiet) print_message(MsgPaletteFileNotFound, expected.c_str());
  return 1;
}

int open_imagine(OpenReadArgs& args, ErdasReadState& r, uint8_t* palette, int32_t& colours) {
  r.imagine = true;
  // Set before the walk, so that colour columns found in the tree replace the greys and a file
  // without them stays grey.
  grey_palette(palette, 256, 1);
  if (!hfa_read_tree(r.stream, r.image, palette)) return 0;
  r.width = r.image.width;
  r.height = r.image.height;
  if (!select_bands(r.selection, args.sel1, args.sel2, args.sel3, r.image.layerCount, kFormat)) return 0;
  colours = selection_colours(r.selection);
  return r.tiles.open(r.image, r.selection);
}

// The samples of one LAN band line as bytes: 4-bit values as 0 to 15,
// 16-bit ones by their high byte.
void widen_samples(ErdasReadState& r) {
  switch (r.bits) {
    case 4:
      unpack_pixels(r.stored.data(), r.samples.data(), uint32_t(r.width), 4);
      break;
    case 16:
      // Samples are little-endian, so the high byte is the second of each pair: 0x1234 gives 0x12.
      for (int32_t x = 0; x < r.width; ++x) r.samples[size_t(x)] = r.stored[2 * size_t(x) + 1];
      break;
    default:
      std::memcpy(r.samples.data(), r.stored.data(), r.samples.size());
      break;
  }
}

bool read_lan_row(ErdasReadState& r, int32_t width, uint8_t* row) {
  for (int32_t k = 0; k < r.selection.count; ++k) {
    const int64_t line = int64_t{r.bandCount} * r.line + r.selection.bands[k] - 1;
    if (fseeko(r.stream, kErdasHeaderBytes + line * r.bandLineBytes, SEEK_SET) != 0 ||
        !read_exactly(r.stream, r.stored.data(), r.stored.size())) {
      fail_read();
      return false;
    }
    widen_samples(r);
    place_band_samples(r.samples.data(), width, r.selection, k, row);
  }
  return true;
}

}  // namespace

// The file must have at least 16 bytes for either kind, as the whole header tag is read before the
// comparisons.
int erdas_identify(const char* name) {
  OwnedStream in;
  uint8_t head[16];
  if (!in.open(name, "rb") || !read_exactly(in, head, sizeof head)) return 0;
  return std::memcmp(head, "HEAD", 4) == 0 || std::memcmp(head, kHfaHeaderTag, 16) == 0;
}

int erdas_open_read(OpenReadArgs& args) {
  erdas_close_read(1);
  auto state = std::make_unique<ErdasReadState>();
  ErdasReadState& r = *state;
  uint8_t header[kErdasHeaderBytes] = {};
  // Six bytes are enough to tell the kinds apart. The LAN branch reads on from there for the rest
  // of its header, while the IMAGINE reader seeks for itself.
  if (!r.stream.open(args.name, "rb", true) || !read_exactly(r.stream, header, 6)) return fail_read();
  uint8_t palette[768];
  int32_t colours = 0;
  if (std::memcmp(header, "EHFA", 4) == 0) {
    if (!open_imagine(args, r, palette, colours)) return 0;
  } else {
    if (!read_exactly(r.stream, header + 6, sizeof header - 6)) return fail_read();
    if (!open_lan(args, r, header, palette, colours)) return 0;
  }
  describe_input(args, r.width, r.height, colours, palette);
  // Done last, so a failure on the way discards the new state and leaves no reader open.
  reader.adopt(std::move(state));
  return 1;
}

int erdas_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  ErdasReadState& r = *reader;
  // Widened to 64 bits so the sum can't overflow. A request that passes the last row is refused
  // whole, before any row is written.
  if (count < 0 || int64_t{r.line} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  const int64_t rowBytes = int64_t{stride} * r.selection.count;
  // The position advances only after a row has been delivered, so a failed row isn't counted.
  for (int32_t y = 0; y < count; ++y, ++r.line) {
    uint8_t* row = rows + y * rowBytes;
    const bool ok = r.imagine ? r.tiles.read_line(r.stream, r.line, delivered, row)
                              : read_lan_row(r, delivered, row);
    if (!ok) return 0;
  }
  return 1;
}

void erdas_close_read(int) { reader.close(); }

const FormatModule erdasModule = {
    erdas_identify,   erdas_open_read,   erdas_read_rows,   erdas_close_read, erdas_set_output_type,
    erdas_open_write, erdas_write_rows,  erdas_close_write, 0,
};
