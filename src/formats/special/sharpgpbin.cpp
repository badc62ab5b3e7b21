// Sharp GPB reader: one plane of bits or greys, or three colour planes
// read side by side through a stream each.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "sharpgpb.h"
#include "small_formats.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace sharpgpb;

namespace {

// Each plane has its own stream on the same file, so a row's three samples can be fetched without
// seeking back and forth. The streams advance together, one stored row at a time, and rowsRead
// tells how far all of them have come.
struct SharpGpbReadState {
  std::array<OwnedStream, 3> planes;  // only the first for one plane
  int32_t width = 0, height = 0, bits = 8, planeCount = 1, rowsRead = 0;
  std::vector<uint8_t> row;  // a stored row of each plane
};

ModuleState<SharpGpbReadState> reader;

int read_error(FILE* stream = nullptr) { return stream_read_error(kFormat, stream); }

// Low byte first: 0x40 0x01 gives 320. The result lies within 0 and 65535, so later checks need to
// refuse only zero.
int field(const uint8_t* header, int at) { return header[at] | header[at + 1] << 8; }

// A row of bits is padded to a whole byte, so 10 pixels take 2 bytes. With three planes the bits
// field is ignored and a sample is a byte. The 64-bit result keeps the size product in
// sharpgpb_open_read from overflowing.
int64_t stored_row_bytes(const SharpGpbReadState& r) {
  return r.planeCount == 1 && r.bits == 1 ? (int64_t{r.width} + 7) / 8 : r.width;
}

void describe(OpenReadArgs& args, const SharpGpbReadState& r) {
  uint8_t palette[768];
  if (r.planeCount == 3) {
    describe_input(args, r.width, r.height, -24, nullptr);
  } else if (r.bits == 1) {
    make_standard_palette(0, 2, palette);  // 0 black, 1 white
    describe_input(args, r.width, r.height, 2, palette);
  } else {
    make_standard_palette(2, 256, palette);
    describe_input(args, r.width, r.height, 256, palette);
  }
}

}  // namespace

int sharpgpb_identify(const char* name) {
  OwnedStream in;
  return in.open(name, "rb") && std::getc(in) == kMagic;
}

int sharpgpb_open_read(OpenReadArgs& args) {
  // The new state stays local until adopt, so a failed open leaves no reader behind and later row
  // calls are refused.
  reader.close();
  auto state = std::make_unique<SharpGpbReadState>();
  SharpGpbReadState& r = *state;
  if (!r.planes[0].open(args.name, "rb", true)) return read_error();
  uint8_t header[kHeaderBytes];
  if (!read_exactly(r.planes[0], header, sizeof header)) return read_error(r.planes[0]);
  r.width = field(header, kWidthAt);
  r.height = field(header, kHeightAt);
  r.bits = field(header, kBitsAt);
  r.planeCount = field(header, kPlanesAt);
  if (r.planeCount != 1 && r.planeCount != 3) {
    return set_error_fmt("Unsupported Sharp GPB plane count: %d (1 or 3 are read).\n", r.planeCount);
  }
  if (r.width < 1 || r.height < 1) return read_error();
  const int64_t rowBytes = stored_row_bytes(r);
  // The stream stands just past the header here, so what is left must hold the rows of every
  // plane.
  if (!small_formats::bytes_are_there(r.planes[0], rowBytes * r.height * r.planeCount)) {
    return read_error(r.planes[0]);
  }
  // Plane 0 needs no seek, as reading the header left it at byte 128. For 320 by 200 pixels, green
  // starts at 64128 and blue at 128128.
  for (int i = 1; i < r.planeCount; ++i) {
    if (!r.planes[i].open(args.name, "rb", true) ||
        fseeko(r.planes[i], plane_offset(r.width, r.height, i), SEEK_SET) != 0) {
      return read_error();
    }
  }
  try {
    r.row.assign(size_t(r.width) * r.planeCount, 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  describe(args, r);
  reader.adopt(std::move(state));
  return 1;
}

int sharpgpb_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  SharpGpbReadState& r = *reader;
  // Rows come strictly in file order, and the count runs on across calls. The 64-bit sum cannot
  // wrap for a large count.
  if (count < 0 || int64_t{r.rowsRead} + count > r.height) return read_error();
  // A narrower caller gets only the left columns, yet whole stored rows are read below so that the
  // streams stay aligned. Output columns past the image are left untouched.
  const int32_t columns = std::clamp(width, 0, r.width);
  const size_t rowBytes = size_t(stored_row_bytes(r));
  for (int32_t k = 0; k < count; ++k, ++r.rowsRead) {
    // The stride counts pixels, hence the factor of three for colour.
    uint8_t* out = rows + int64_t{k} * stride * r.planeCount;
    for (int i = 0; i < r.planeCount; ++i) {
      if (!read_exactly(r.planes[i], r.row.data() + size_t(i) * r.width, rowBytes)) return read_error(r.planes[i]);
    }
    if (r.planeCount == 1) {
      unpack_pixels_lsb_first(r.row.data(), out, uint32_t(columns), r.bits == 1 ? 1 : 8);
      continue;
    }
    for (int32_t x = 0; x < columns; ++x) {
      // Plane i's samples start at i * width in the row buffer, and become red, green, blue
      // triples here.
      for (int i = 0; i < 3; ++i) out[int64_t{x} * 3 + i] = r.row[size_t(i) * r.width + size_t(x)];
    }
  }
  return 1;
}

void sharpgpb_close_read(int) { reader.close(); }

const FormatModule sharpgpbModule = {
    sharpgpb_identify,   sharpgpb_open_read,  sharpgpb_read_rows,   sharpgpb_close_read, nullptr,
    sharpgpb_open_write, sharpgpb_write_rows, sharpgpb_close_write, 0,
};
