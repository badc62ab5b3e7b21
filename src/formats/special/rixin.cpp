// RIX reader.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "rix.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace rix;

namespace {

// Decodes palette pictures into one index byte a pixel, from either byte rows or four bit planes.
// Open checks the header, steps over an extension block, builds the palette and gives the finished
// state to reader. The row calls then use the storage type kept there to choose how read_row
// decodes. The header parts must be read in file order, as each one starts where the last ended.
struct RixReadState {
  OwnedStream stream;
  int32_t width = 0, colours = 0;
  int storage = kBytesStorage;
  std::vector<uint8_t> plane;  // one stored plane of a planar row
};

ModuleState<RixReadState> reader;

int read_error() { return file_read_error(kFormat); }

// What a component of 1 to 8 bits is multiplied by: its bits repeated
// down to the 8th where they fit whole (a 6-bit 63 gives 252, a 5-bit 31
// gives 248).
constexpr int kComponentMultiplier[9] = {0, 255, 85, 36, 17, 8, 4, 2, 1};

uint8_t five_bits_at(int word, int shift) {
  const int c = (word >> shift) & 0x1F;
  // The top bits are repeated below, so 31 gives the full 255 and 16 gives 132.
  return static_cast<uint8_t>((c << 3) | (c >> 2));
}

// Fills three bytes for each colour, from the standard palette when the file has none.
bool read_palette(FILE* in, int type, int32_t colours, uint8_t* palette) {
  if (!(type & kPalettePresent)) {
    make_standard_palette(0, colours, palette);
    return true;
  }
  if (type & kWordEntries) {
    for (int32_t i = 0; i < colours; ++i) {
      const int word = read_u16_le(in);
      // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4.
      for (int c = 0; c < 3; ++c) palette[3 * i + c] = five_bits_at(word, 10 - 5 * c);
    }
    return !std::feof(in);
  }
  // The field holds the bit count less 1: type 0xAB has 5 there, so 6 bits and a multiplier of 4.
  const int multiplier = kComponentMultiplier[((type >> kComponentBitsShift) & 0x07) + 1];
  if (!read_exactly(in, palette, size_t(3) * size_t(colours))) return false;
  // A byte larger than its stated bits allow is held at 255: 100 times 4 would otherwise wrap.
  for (int32_t i = 0; i < 3 * colours; ++i) palette[i] = static_cast<uint8_t>(std::min(255, palette[i] * multiplier));
  return true;
}

bool read_planes(RixReadState& r, uint8_t* row) {
  // The planes only set bits, so the row must start at zero.
  std::memset(row, 0, size_t(r.width));
  for (int plane = 0; plane < kPlanes; ++plane) {
    if (!read_exactly(r.stream, r.plane.data(), r.plane.size())) return false;
    for (int32_t x = 0; x < r.width; ++x) {
      // The leftmost pixel is the high bit: pixel 9 is 0x40 of byte 1. A pixel set in planes 0 and
      // 2 gets index 5.
      if (r.plane[size_t(x) / 8] & (0x80 >> (x % 8))) row[x] = static_cast<uint8_t>(row[x] | (1 << plane));
    }
  }
  return true;
}

bool read_row(RixReadState& r, uint8_t* row) {
  const bool read = r.storage == kPlanarStorage ? read_planes(r, row) : read_exactly(r.stream, row, size_t(r.width));
  legacy_io::drop_unknown_indices(row, r.width, r.colours);
  return read;
}

}  // namespace

int rix_identify(const char* name) {
  OwnedStream in;
  char head[3];
  return in.open(name, "rb") && read_exactly(in, head, sizeof head) && std::memcmp(head, kSignature, 3) == 0 ? 1
                                                                                                               : 0;
}

int rix_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<RixReadState>();
  RixReadState& r = *state;
  char head[4];
  if (!r.stream.open(args.name, "rb", true)) return set_io_error(kFormat, IoReadError);
  if (!read_exactly(r.stream, head, sizeof head) || std::memcmp(head, kSignature, 3) != 0) return read_error();
  const int32_t width = read_u16_le(r.stream), height = read_u16_le(r.stream);
  const int paletteType = std::getc(r.stream);
  int storage = std::getc(r.stream);
  // EOF is negative and would also show the extension bit, so it is ruled out first.
  if (storage != EOF && (storage & kExtensionBlock)) {
    const int length = read_u16_le(r.stream);
    if (length < 0 || fseeko(r.stream, length, SEEK_CUR) != 0) return read_error();
    // With the flag removed, 0x44 becomes 4 and can be compared with the known storage types.
    storage -= kExtensionBlock;
  }
  if (width < 1 || height < 1 || paletteType == EOF || storage == EOF) return read_error();
  if (storage != kBytesStorage && storage != kPlanarStorage) return set_error_msg_int(MsgRixStorageType, storage);
  // The shift gives 2 to 256 colours, so the 768-byte palette holds the largest case.
  r.colours = 2 << (paletteType & kColourBitsMask);
  uint8_t palette[768] = {};
  if (!read_palette(r.stream, paletteType, r.colours, palette) || std::ferror(r.stream)) return read_error();
  r.width = width;
  r.storage = storage;
  // Rounded up to whole bytes: a width of 10 takes 2 bytes a plane.
  if (storage == kPlanarStorage) r.plane.resize((size_t(width) + 7) / 8);
  describe_input(args, width, height, r.colours, palette);
  reader.adopt(std::move(state));
  return 1;
}

int rix_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::read_each_row(reader, kFormat, rows, width, count, stride, 1, read_row);
}

void rix_close_read(int) { reader.close(); }

const FormatModule rixModule = {
    rix_identify,   rix_open_read,  rix_read_rows,   rix_close_read, nullptr,
    rix_open_write, rix_write_rows, rix_close_write, ReadOneByteOnly,
};
