// IFF reader: ILBM bit planes (1 to 8 planes with a colour map, extra
// half-brite, hold-and-modify with or without SHAM row palettes, direct
// colour with a DCOL chunk, 24 and 32 planes of RGB, the 16-plane luminance
// and chroma layout) and PBM chunky pixels, stored or ByteRun1.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ilbm.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Opening walks the whole form into a temporary header, picks one pixel kind from it, settles
// palettes and buffers, seeks to the body and only then hands the state to `reader`. Each row call
// continues from where the stream stands: plane rows are gathered into `chunky`, one or more bytes
// per pixel, or chunky bytes are unpacked there, and a deliver function for the kind turns them
// into palette indices or RGB. Rows therefore come strictly top to bottom, and `row` must stay in
// step with the stream. A `colours` of 0 is what marks three-byte output throughout.
constexpr int kFormat = kIlbmFormat;
constexpr char kBitsMessage[] = "unsupported ILBM/PBM bits per pixel %d\n";

// What the chunk walk found.
struct IlbmHeader {
  uint32_t formType = 0;
  bool haveBmhd = false;
  int32_t width = 0, height = 0;
  int32_t planes = 0, masking = 0, compression = 0;
  int32_t xAspect = 0, yAspect = 0;
  uint32_t viewportMode = 0;
  // Entries read from CMAP, at most 256; while it is 0 a grey ramp stands in for the map.
  int32_t mapColours = 0;
  uint8_t colourMap[768] = {};
  std::vector<uint8_t> sham;   // row palettes, without the version word
  int32_t directBits[3] = {};  // DCOL bits of red, green, blue; 0 without DCOL
  // File offset of the first body's data, or -1 while none has been met.
  int64_t bodyAt = -1;
};

// How a row of plane values becomes pixels.
enum class PixelKind { Indexed, HoldAndModify, Rgb, Direct, LumaChroma, Chunky };

struct IlbmReadState {
  OwnedStream stream;
  int32_t width = 0, height = 0;
  int32_t planes = 0;        // image planes
  int32_t planesToRead = 0;  // and the mask plane, when there is one
  int32_t compression = 0;
  int32_t rowBytes = 0;      // of one plane row (ILBM) or one chunky row (PBM)
  PixelKind kind = PixelKind::Indexed;
  int32_t colours = 0;       // delivered; 0 for RGB rows
  uint8_t palette[768] = {};
  int32_t hamBits = 0;       // value bits of a hold-and-modify pixel
  int32_t baseColours = 0;   // colour map entries of a hold-and-modify image
  std::vector<uint8_t> sham;
  int32_t shamPalettes = 0;
  int32_t rowsPerPalette = 1;
  int32_t directBits[3] = {};
  int32_t row = 0;           // rows delivered
  int32_t pixelBytes = 1;    // of the chunky row
  std::vector<uint8_t> chunky;
  std::vector<uint8_t> planeRow;
  // PBM ByteRun1 runs go on across rows.
  int32_t literalLeft = 0, repeatLeft = 0;
  uint8_t repeatByte = 0;
  // Filled for LumaChroma images only; the other kinds leave it zero.
  uint8_t reversed[256] = {};
};

ModuleState<IlbmReadState> reader;

int fail_read(int kind = IoReadError) {
  return set_io_error(kFormat, kind);
}

int fail_bits(int bits) {
  return set_error_fmt(kBitsMessage, bits);
}

// ---- Header chunks ----------------------------------------------------------

void read_bmhd(FILE* in, IlbmHeader& h) {
  h.width = read_u16_be(in);
  h.height = read_u16_be(in);
  read_u16_be(in);  // x and y position
  read_u16_be(in);
  // At the end of the file getc gives -1, but read_chunk tests feof afterwards and refuses the
  // chunk, so these fields hold 0 to 255 once the walk succeeds.
  h.planes = std::getc(in);
  h.masking = std::getc(in);
  h.compression = std::getc(in);
  std::getc(in);     // pad
  read_u16_be(in);   // transparent colour
  h.xAspect = std::getc(in);
  h.yAspect = std::getc(in);
  h.haveBmhd = true;  // page size not used
}

bool read_cmap(FILE* in, IlbmHeader& h, int64_t n) {
  // n is the padded length, which adds no entry to a map of whole triples: 5 colours take 15
  // bytes, n is 16, and 16 / 3 is still 5.
  h.mapColours = static_cast<int32_t>(std::min<int64_t>(n / 3, 256));
  const size_t bytes = static_cast<size_t>(h.mapColours) * 3;
  return std::fread(h.colourMap, 1, bytes, in) == bytes;
}

// Never more palettes than an image can have rows, never more bytes than
// the file holds.
bool read_sham(FILE* in, IlbmHeader& h, int64_t n) {
  // Too short for even the version word: treated as no row palettes, not as an error.
  if (n < 2) return true;
  read_u16_be(in);  // version
  int64_t bytes = std::min<int64_t>(n - 2, int64_t{kIlbmMaxSide} * kIlbmShamPaletteBytes);
  const int64_t left = stream_bytes_left(in);
  if (left >= 0) bytes = std::min(bytes, left);
  // A partial palette at the end is dropped, so sham_colour can index whole palettes.
  bytes -= bytes % kIlbmShamPaletteBytes;
  h.sham.resize(static_cast<size_t>(bytes));
  return std::fread(h.sham.data(), 1, h.sham.size(), in) == h.sham.size();
}

// False makes the open fail. A case may read as little of the chunk as it likes, since walk_chunks
// seeks to the next one from the recorded start.
bool read_chunk(FILE* in, uint32_t id, int64_t n, IlbmHeader& h) {
  switch (id) {
    case kIffBmhd:
      if (n < kIlbmBmhdSize) return false;
      read_bmhd(in, h);
      break;
    case kIffCmap:
      return read_cmap(in, h, n);
    case kIffCamg:
      if (n >= 4) h.viewportMode = static_cast<uint32_t>(read_u32_be(in));
      break;
    case kIffSham:
      return read_sham(in, h, n);
    case kIffDcol:
      if (n >= 3) {
        for (int32_t& bits : h.directBits) bits = std::getc(in);
      }
      break;
    case kIffBody:
      // The first BODY wins. Its data stays unread here, so chunks that follow it, a colour map
      // for instance, still count.
      if (h.bodyAt < 0) h.bodyAt = ftello(in);
      break;
    default:
      break;
  }
  return !std::ferror(in) && !std::feof(in);
}

// Walks the chunks of the form; the walk ends with the form's length or at
// the end of the file, whichever comes first.
bool walk_chunks(FILE* in, IlbmHeader& h) {
  read_u32_be(in);  // "FORM", tested by identify
  // Going through uint32_t keeps a length with its top bit set from turning negative.
  const int64_t formLength = static_cast<uint32_t>(read_u32_be(in));
  h.formType = static_cast<uint32_t>(read_u32_be(in));
  if (std::feof(in)) return false;
  // The form's length includes the four bytes of the form type, already read.
  for (int64_t remaining = formLength - 4; remaining > 0;) {
    const uint32_t id = static_cast<uint32_t>(read_u32_be(in));
    const int64_t length = static_cast<uint32_t>(read_u32_be(in));
    // A cut-off chunk header ends the walk without failing it; ilbm_open_read decides whether what
    // was found is enough.
    if (std::feof(in) || std::ferror(in)) break;
    // Chunk data is padded to an even size: length 7 gives 8, length 8 stays 8.
    const int64_t n = (length + 1) & ~int64_t{1};
    const off_t dataAt = ftello(in);
    remaining -= n + kIlbmChunkHeaderSize;
    if (dataAt < 0 || !read_chunk(in, id, n, h)) return false;
    if (fseeko(in, dataAt + n, SEEK_SET) != 0) break;
  }
  return true;
}

// ---- Open ----------------------------------------------------------------------

bool direct_colour(const IlbmHeader& h) {
  // True when DCOL gives each component 1 to 8 bits and they add up to the plane count, as 5 + 6 +
  // 5 does for 16 planes. Without DCOL the zeros fail the range test, which also keeps
  // scale_to_byte from dividing by zero.
  int32_t sum = 0;
  for (int32_t bits : h.directBits) {
    if (bits < 1 || bits > 8) return false;
    sum += bits;
  }
  return sum == h.planes;
}

// 0 when the layout is one this reader delivers.
bool choose_kind(IlbmReadState& r, const IlbmHeader& h) {
  if (h.formType == kIffPbm) {
    r.kind = PixelKind::Chunky;
    // Counting the mask plane here refuses a PBM that declares one.
    return r.planesToRead == 8;
  }
  if (h.viewportMode & kIlbmCamgHam) {
    r.kind = PixelKind::HoldAndModify;
    // Two planes hold the mode, so three leave at least one value bit; more than eight would not
    // fit the single byte per pixel that deliver_hold_and_modify reads.
    return r.planes >= 3 && r.planes <= 8;
  }
  if (direct_colour(h)) {
    r.kind = PixelKind::Direct;
  } else if (r.planes <= 8) {
    r.kind = PixelKind::Indexed;
  } else if (r.planes == 16) {
    r.kind = PixelKind::LumaChroma;
  } else if (r.planes == 24 || r.planes == 32) {
    r.kind = PixelKind::Rgb;  // a fourth byte of 32 planes is not delivered
  } else {
    return false;
  }
  return true;
}

// mask is the highest index and at least 1. Two planes give mask 3 and the greys 0, 85, 170 and
// 255.
void make_grey_ramp(IlbmReadState& r, int32_t mask) {
  for (int32_t i = 0; i <= mask; ++i) {
    std::memset(r.palette + 3 * i, static_cast<int>(i * 255 / mask), 3);
  }
  r.colours = mask + 1;
}

// Appends a half-bright copy of the map: with 32 colours, entry 37 is entry 5 with each component
// halved. The copy is cut short at 256 entries, so 200 colours gain only 56.
void add_half_brite(IlbmReadState& r) {
  const int32_t made = std::min(r.colours, 256 - r.colours);
  for (int32_t i = 0; i < 3 * made; ++i) r.palette[3 * r.colours + i] = r.palette[i] >> 1;
  r.colours += made;
}

// Needs kind and planes settled first. Hold-and-modify keeps its map size in baseColours, because
// colours must be 0 for RGB output.
void settle_colours(IlbmReadState& r, const IlbmHeader& h) {
  std::memcpy(r.palette, h.colourMap, sizeof r.palette);
  if (r.kind == PixelKind::HoldAndModify) {
    r.hamBits = r.planes - 2;
    r.baseColours = h.mapColours;
    r.colours = 0;
    return;
  }
  if (r.kind != PixelKind::Indexed && r.kind != PixelKind::Chunky) {
    r.colours = 0;
    return;
  }
  if (h.mapColours > 0) {
    r.colours = h.mapColours;
  } else {
    make_grey_ramp(r, (1 << r.planes) - 1);
  }
  if (h.viewportMode & kIlbmCamgHalfBrite) add_half_brite(r);
}

void settle_sham(IlbmReadState& r, IlbmHeader& h) {
  if (r.kind != PixelKind::HoldAndModify) return;
  r.shamPalettes = static_cast<int32_t>(std::min<size_t>(h.sham.size() / kIlbmShamPaletteBytes,
                                                         static_cast<size_t>(r.height)));
  if (r.shamPalettes == 0) return;
  // With 400 rows, 200 palettes serve two rows each. 150 palettes also give 2, and sham_colour
  // lets the last one serve row 298 onwards.
  r.rowsPerPalette = std::max(1, r.height / r.shamPalettes);
  r.sham = std::move(h.sham);
}

// Mirrors the bits of each byte value: 0x06 becomes 0x60.
void build_reversal_table(IlbmReadState& r) {
  for (int i = 0; i < 256; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((i >> bit) & 1) << (7 - bit);
    r.reversed[i] = static_cast<uint8_t>(reversed);
  }
}

void put_results(const OpenReadArgs& args, const IlbmReadState& r, const IlbmHeader& h) {
  if (args.width != nullptr) *args.width = r.width;
  if (args.height != nullptr) *args.height = r.height;
  if (args.colours != nullptr) *args.colours = r.colours;
  if (args.palette != nullptr && r.colours > 0) std::memcpy(args.palette, r.palette, 768);
  // The aspect bytes give only the pixel shape; a pair with a 0 gives none.
  const bool aspect = h.xAspect > 0 && h.yAspect > 0;
  // Resolution runs inverse to pixel size, so the two bytes change places: aspect 10 by 11 gives
  // xres -11 and yres -10. The writer swaps them back and ignores the sign.
  if (args.xres != nullptr) *args.xres = aspect ? -h.yAspect : 0;
  if (args.yres != nullptr) *args.yres = aspect ? -h.xAspect : 0;
  if (args.gamma != nullptr) *args.gamma = 0;
}

// ---- Rows ----------------------------------------------------------------------

bool read_plane_row(IlbmReadState& r) {
  uint8_t* out = r.planeRow.data();
  if (r.compression == kIlbmByteRun1) return packbits_read(r.stream, out, r.rowBytes);
  return std::fread(out, 1, r.planeRow.size(), r.stream) == r.planeRow.size();
}

// Plane k sets bit k of each pixel's value (bit k & 7 of byte k >> 3).
void spread_plane(IlbmReadState& r, int32_t k) {
  const uint8_t bit = static_cast<uint8_t>(1 << (k & 7));
  uint8_t* target = r.chunky.data() + (k >> 3);
  for (int32_t x0 = 0; x0 < r.width; x0 += 8) {
    const uint8_t bits = r.planeRow[static_cast<size_t>(x0 >> 3)];
    // read_planes has cleared the pixels, so a zero byte has nothing to add.
    if (bits == 0) continue;
    // Bits beyond the width in the last byte are padding, and chunky has no room for them.
    const int32_t end = std::min(x0 + 8, r.width);
    for (int32_t x = x0; x < end; ++x) {
      if (bits & (0x80 >> (x - x0))) target[static_cast<size_t>(x) * r.pixelBytes] |= bit;
    }
  }
}

bool read_planes(IlbmReadState& r) {
  // spread_plane only sets bits, so those of the previous row must go first.
  std::fill(r.chunky.begin(), r.chunky.end(), 0);
  for (int32_t k = 0; k < r.planesToRead; ++k) {
    if (!read_plane_row(r)) return false;
    // The mask plane is read to keep the stream in step, then dropped.
    if (k < r.planes) spread_plane(r, k);
  }
  return true;
}

// Gives one unpacked byte per call. Control byte 3 announces 4 literal bytes, 254 repeats the next
// byte 3 times, and 128 does nothing. What is left of a run stays in the state for the next call,
// even when that call belongs to the next row.
int next_pbm_byte(IlbmReadState& r) {
  for (;;) {
    if (r.repeatLeft > 0) {
      --r.repeatLeft;
      return r.repeatByte;
    }
    if (r.literalLeft > 0) {
      --r.literalLeft;
      return std::getc(r.stream);
    }
    const int c = std::getc(r.stream);
    if (c == EOF) return EOF;
    if (c < 128) {
      r.literalLeft = c + 1;
    } else if (c > 128) {
      const int value = std::getc(r.stream);
      if (value == EOF) return EOF;
      r.repeatByte = static_cast<uint8_t>(value);
      r.repeatLeft = 257 - c;
    }
  }
}

bool read_pbm_row(IlbmReadState& r) {
  uint8_t* out = r.chunky.data();
  if (r.compression == kIlbmStored) {
    return std::fread(out, 1, static_cast<size_t>(r.rowBytes), r.stream) == static_cast<size_t>(r.rowBytes);
  }
  // rowBytes includes the pad byte of an odd width; it must be consumed here or the next row would
  // start one byte early.
  for (int32_t i = 0; i < r.rowBytes; ++i) {
    const int value = next_pbm_byte(r);
    if (value == EOF) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

void deliver_indices(const IlbmReadState& r, uint8_t* out, int32_t count) {
  // Indexed and chunky images have 1 to 256 colours, so this fits a byte. An index past a short
  // map takes its last entry: with 16 colours, 20 becomes 15.
  const uint8_t last = static_cast<uint8_t>(r.colours - 1);
  for (int32_t x = 0; x < count; ++x) out[x] = std::min(r.chunky[static_cast<size_t>(x)], last);
}

// Entries are two bytes with four bits per component, and 17 spreads 0 to 15 over 0 to 255: bytes
// 0x0A 0xF3 give 170, 255, 51. The palette follows r.row, which must still be the row being
// delivered.
void sham_colour(const IlbmReadState& r, int32_t index, uint8_t* rgb) {
  const int32_t palette = std::min(r.row / r.rowsPerPalette, r.shamPalettes - 1);
  const uint8_t* entry =
      r.sham.data() + palette * kIlbmShamPaletteBytes + 2 * std::min(index, kIlbmShamEntries - 1);
  rgb[0] = static_cast<uint8_t>((entry[0] & 0x0F) * 17);
  rgb[1] = static_cast<uint8_t>((entry[1] >> 4) * 17);
  rgb[2] = static_cast<uint8_t>((entry[1] & 0x0F) * 17);
}

// Row palettes take precedence over the colour map; with neither, the index becomes a grey, so
// index 5 of 4 value bits gives 85.
void base_colour(const IlbmReadState& r, int32_t index, uint8_t* rgb) {
  if (r.shamPalettes > 0) {
    sham_colour(r, index, rgb);
  } else if (r.baseColours > 0) {
    std::memcpy(rgb, r.palette + 3 * std::min(index, r.baseColours - 1), 3);
  } else {
    std::memset(rgb, index * 255 / ((1 << r.hamBits) - 1), 3);
  }
}

// A modify value replaces the top bits of one component and keeps its low
// bits from the pixel before, as the display hardware does.
void deliver_hold_and_modify(const IlbmReadState& r, uint8_t* out, int32_t count) {
  const int32_t valueMask = (1 << r.hamBits) - 1;
  const int32_t shift = 8 - r.hamBits;
  const uint8_t keep = static_cast<uint8_t>((1 << shift) - 1);
  // Every row starts from black, so nothing is held over from the row above.
  uint8_t rgb[3] = {0, 0, 0};
  for (int32_t x = 0; x < count; ++x, out += 3) {
    const int32_t value = r.chunky[static_cast<size_t>(x)];
    const int32_t modified = value & valueMask;
    const int mode = value >> r.hamBits;
    if (mode == 0) {
      base_colour(r, modified, rgb);
    } else {
      // Mode 1 changes blue, 2 red and 3 green. With 6 planes, value 0x2B is mode 2 with 11, and a
      // red of 0x37 becomes 0xB7.
      uint8_t& c = rgb[mode == 1 ? 2 : mode == 2 ? 0 : 1];
      c = static_cast<uint8_t>((modified << shift) | (c & keep));
    }
    std::memcpy(out, rgb, 3);
  }
}

void deliver_rgb(const IlbmReadState& r, uint8_t* out, int32_t count) {
  for (int32_t x = 0; x < count; ++x) {
    std::memcpy(out + 3 * x, r.chunky.data() + static_cast<size_t>(x) * r.pixelBytes, 3);
  }
}

// Rounds to nearest: 16 of 5 bits gives (4080 + 15) / 31 = 132. bits must be at least 1.
uint8_t scale_to_byte(uint32_t value, int32_t bits) {
  const uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// Red from the first planes, then green, then blue, each least significant
// bit first.
void deliver_direct(const IlbmReadState& r, uint8_t* out, int32_t count) {
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t* p = r.chunky.data() + static_cast<size_t>(x) * r.pixelBytes;
    uint32_t value = 0;
    // Byte 0 holds the first planes, so it goes in last and ends up lowest, leaving red at the
    // bottom of value.
    for (int32_t b = r.pixelBytes - 1; b >= 0; --b) value = (value << 8) | p[b];
    for (int c = 0; c < 3; ++c) {
      const int32_t bits = r.directBits[c];
      out[3 * x + c] = scale_to_byte(value & ((1u << bits) - 1), bits);
      value >>= bits;
    }
  }
}

// Luminance from the two bytes' sum, one chroma sample from their
// difference; four pixels in turn carry U, V, -U, -V.
void deliver_luma_chroma(const IlbmReadState& r, uint8_t* out, int32_t count, int32_t& u, int32_t& v) {
  for (int32_t x = 0; x < count; ++x, out += 3) {
    // spread_plane puts the first plane in bit 0, while here the first plane of each byte is the
    // most significant, hence the reversal.
    const int32_t a = r.reversed[r.chunky[2 * static_cast<size_t>(x)]];
    const int32_t b = r.reversed[r.chunky[2 * static_cast<size_t>(x) + 1]];
    const int32_t y = (a + b) >> 1;
    // Equal bytes give the neutral 128. For a = 200 and b = 100 the halved difference is 50,
    // stretched by 12 / 10 to 60, so q is 188.
    const int32_t q = std::clamp(((((a - b + 256) >> 1) & 255) - 128) * 12 / 10 + 128, 0, 255);
    // Adding the row shifts the four-pixel cycle by one pixel on each line.
    switch ((r.row + x) & 3) {
      case 0: u = q; break;
      case 1: v = q; break;
      case 2: u = 255 - q; break;
      default: v = 255 - q; break;
    }
    out[0] = static_cast<uint8_t>(v + y - 128);
    out[1] = static_cast<uint8_t>(y);
    out[2] = static_cast<uint8_t>(u + y - 128);
  }
}

}  // namespace

int32_t ilbm_aspect_ratio(int32_t a, int32_t b) {
  int32_t n = std::max(std::min(a, b) / 2, 1);
  while (n > 1 && (a % n != 0 || b % n != 0)) --n;
  return n;
}

int ilbm_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  const uint32_t form = static_cast<uint32_t>(read_u32_be(in));
  read_u32_be(in);
  const uint32_t type = static_cast<uint32_t>(read_u32_be(in));
  // A file too short for the twelve bytes sets the end-of-file flag and is not recognised.
  const bool complete = !std::feof(in);
  return complete && form == kIffForm && (type == kIffIlbm || type == kIffPbm);
}

// The state stays local until adopt, so an open that fails leaves no image in `reader`.
// choose_kind needs the plane counts, the settle functions need the kind, and the buffers come
// last.
int ilbm_open_read(OpenReadArgs& args) {
  ilbm_close_read(1);
  auto state = std::make_unique<IlbmReadState>();
  IlbmReadState& r = *state;
  r.stream.open(args.name, "rb");
  if (r.stream == nullptr) return fail_read();
  IlbmHeader h;
  if (!walk_chunks(r.stream, h) || !h.haveBmhd || h.width == 0 || h.height == 0 || h.bodyAt < 0) {
    return fail_read();
  }
  if (h.compression != kIlbmStored && h.compression != kIlbmByteRun1) return fail_read(IoUnknownCompression);
  r.width = h.width;
  r.height = h.height;
  // A plane count of 0 is read as 8.
  r.planes = h.planes == 0 ? 8 : h.planes;
  r.planesToRead = r.planes + (h.masking == kIlbmMaskPlane);
  r.compression = h.compression;
  if (!choose_kind(r, h)) return fail_bits(h.formType == kIffPbm ? r.planesToRead : r.planes);
  std::memcpy(r.directBits, h.directBits, sizeof r.directBits);
  settle_colours(r, h);
  settle_sham(r, h);
  if (r.kind == PixelKind::LumaChroma) build_reversal_table(r);

  if (r.kind == PixelKind::Chunky) {
    r.rowBytes = r.width + (r.width & 1);
    r.chunky.resize(static_cast<size_t>(r.rowBytes));
  } else {
    r.rowBytes = ilbm_plane_row_bytes(r.width);
    // Whole bytes per pixel for the image planes: 6 planes take 1, 12 take 2, 24 take 3.
    r.pixelBytes = (r.planes + 7) / 8;
    r.planeRow.resize(static_cast<size_t>(r.rowBytes));
    r.chunky.resize(static_cast<size_t>(r.width) * r.pixelBytes);
  }
  // The walk went on past the body, so the stream has to come back to it.
  if (fseeko(r.stream, h.bodyAt, SEEK_SET) != 0) return fail_read();
  put_results(args, r, h);
  reader.adopt(std::move(state));
  return 1;
}

int ilbm_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  IlbmReadState& r = *reader;
  // Asking for more rows than remain fails before anything is read; the 64-bit sum cannot
  // overflow.
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  // A narrower request crops the row, though the whole row is still read from the stream. A wider
  // one leaves the extra pixels of the output untouched.
  const int32_t pixels = std::min(width, r.width);
  // stride counts pixels, so RGB rows step three bytes for each.
  const int64_t rowStep = int64_t{stride} * (r.colours > 0 ? 1 : 3);
  int32_t u = 128, v = 128;
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* out = rows + k * rowStep;
    const bool read = r.kind == PixelKind::Chunky ? read_pbm_row(r) : read_planes(r);
    if (!read) return fail_read();
    switch (r.kind) {
      case PixelKind::Indexed:
      case PixelKind::Chunky: deliver_indices(r, out, pixels); break;
      case PixelKind::HoldAndModify: deliver_hold_and_modify(r, out, pixels); break;
      case PixelKind::Rgb: deliver_rgb(r, out, pixels); break;
      case PixelKind::Direct: deliver_direct(r, out, pixels); break;
      case PixelKind::LumaChroma: deliver_luma_chroma(r, out, pixels, u, v); break;
    }
    // Counted only after delivery, because sham_colour and deliver_luma_chroma take r.row as the
    // current row.
    ++r.row;
  }
  return 1;
}

void ilbm_close_read(int) { reader.close(); }

// The null entry is the slot for setting an output type, which ILBM does not offer.
const FormatModule ilbmModule = {
    ilbm_identify,   ilbm_open_read,  ilbm_read_rows, ilbm_close_read, nullptr,
    ilbm_open_write, ilbm_write_rows, ilbm_close_write, 0,
};
