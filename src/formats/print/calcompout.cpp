// Calcomp writer: one plane for bilevel rows, four for one-bit CMYK rows, in
// the STX or the CCRF layout.  Rows arrive top to bottom with every plane
// in them, while the file holds each plane whole: the planes after the
// first are temporary parts that close appends in order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "calcomp.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace calcomp {
namespace {

constexpr int kMostPlanes = 4;
constexpr int32_t kDefaultDpi = 400;
constexpr int kStxMarginBytes = 8;  // with +20, on both sides of every STX row
constexpr uint8_t kBilevelInk = 1;

enum class Layout { Stx, Ccrf };

// Planes in file order: the ink bit each takes from a pixel, and in the
// CCRF layout the colour byte of its begin-plane command.  The one-row
// layout puts its segments in the CCRF order.
constexpr uint8_t kStxInks[kMostPlanes] = {4, 2, 1, 8};  // yellow, magenta, cyan, black
constexpr uint8_t kCcrfInks[kMostPlanes] = {8, 1, 2, 4};  // black, cyan, magenta, yellow
constexpr uint8_t kCcrfColours[kMostPlanes] = {0x04, 0x09, 0x0A, 0x0B};
constexpr int kStxBlackPlane = 3;

struct PlaneOutput {
  FILE* stream = nullptr;  // the output, or the part below
  TempPart part;           // planes 1 to 3
  int64_t blankRows = 0;   // CCRF: blank rows not written yet
};

struct CalcompWriterState {
  OwnedStream output;
  Layout layout = Layout::Stx;
  int encoding = 0;   // STX row encoding 0 to 2
  int wordBits = 8;   // 8, 16 or 32
  bool landscape = false;  // +10
  bool margins = false;    // +20
  bool oneRow = false;     // +40, CCRF: every plane of a row in one coded row
  int planeCount = 1;
  int segments = 1;        // planes in one coded row
  const uint8_t* inks = nullptr;
  bool blackWritten = false;
  uint8_t invert = 0;
  int32_t width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0;
  int32_t xDpi = 0, yDpi = 0;
  int64_t leadingBits = 0;  // where pixel 0 of a segment lands
  int64_t rowBits = 0;      // of the whole coded row
  int64_t rowBytes = 0;     // of one segment
  std::vector<uint8_t> row, code;
  PlaneOutput planes[kMostPlanes];
};

ModuleState<CalcompWriterState> writer;

bool planes_in_parts(const CalcompWriterState& w) { return w.planeCount > 1 && !w.oneRow; }

// The layout, row code and flags of output type `type`; 0 with the
// message pending for a last digit that names none.
int decode_output_type(CalcompWriterState& w, int32_t type) {
  switch (type % 10) {
    case 0: case 1: case 2:
      w.layout = Layout::Stx;
      w.encoding = type % 10;
      w.wordBits = 8;
      break;
    case 6: case 7: case 8:
      w.layout = Layout::Ccrf;
      w.wordBits = 8 << (type % 10 - 6);
      break;
    default:
      return set_error("unknown compression type\n");
  }
  const int32_t flags = type / 10;
  w.landscape = flags % 2 != 0;
  w.margins = (flags / 2) % 2 != 0;
  w.oneRow = w.layout == Layout::Ccrf && (flags / 4) % 2 != 0;
  return 1;
}

// Row geometry: each segment is the width and the left offset rounded up to
// whole words (STX: bytes, with the margins).  The counts of ESC K rows and
// command 4 are 16 bits wide.
int settle_geometry(CalcompWriterState& w) {
  const int64_t bits = int64_t{w.width} + w.offsetX;
  const int64_t words = (bits + w.wordBits - 1) / w.wordBits;
  int64_t segmentBits = words * w.wordBits;
  if (w.layout == Layout::Stx && w.margins) segmentBits += 2 * kStxMarginBytes * 8;
  const int64_t counted = w.layout == Layout::Stx ? segmentBits / 8 : words;
  if (counted > kMostRowCount) {
    return set_error_fmt("Calcomp rows hold at most 65535 words or bytes, and this row with its left offset "
                         "is %d pixels wide.\n",
                         static_cast<int>(std::min<int64_t>(bits, INT32_MAX)));
  }
  w.leadingBits = (w.layout == Layout::Stx && w.margins ? kStxMarginBytes * 8 : 0) + w.offsetX;
  w.rowBytes = segmentBits / 8;
  w.rowBits = segmentBits * w.segments;
  try {
    w.row.assign(static_cast<size_t>(w.rowBits / 8), 0);
    w.code.assign(static_cast<size_t>(2 * (w.rowBits / 8) + 10), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  return 1;
}

// Begin-plane commands count the plot's length in inches, plus one.
int plane_length(const CalcompWriterState& w) {
  if (w.planeCount == 1) return 0;
  return static_cast<int>((int64_t{w.height} + w.offsetY) / w.yDpi + 1);
}

void put_stx_line_feeds(FILE* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) std::putc(kLineFeed, out);
}

int put_ccrf_plane_start(const CalcompWriterState& w, FILE* out, int plane) {
  const uint8_t colour = w.planeCount == 1 ? 0x00 : kCcrfColours[plane];
  return calcomp_put_opcode(out, BeginPlane) && calcomp_put_number(out, plane_length(w)) &&
         calcomp_put_small(out, colour) && calcomp_put_blank_rows(out, w.offsetY);
}

int put_ccrf_head(const CalcompWriterState& w) {
  FILE* out = w.output.get();
  if (!calcomp_put_bytes(out, reinterpret_cast<const uint8_t*>(kDeviceControl), sizeof kDeviceControl - 1) ||
      !calcomp_put_small(out, kStx) || !calcomp_put_opcode(out, TransferMode) || !calcomp_put_small(out, 8) ||
      !calcomp_put_opcode(out, Orientation) || !calcomp_put_small(out, w.landscape ? 1 : 0) ||
      !calcomp_put_opcode(out, WordWidth) || !calcomp_put_small(out, w.wordBits) ||
      !calcomp_put_opcode(out, WordsPerRow) ||
      !calcomp_put_number(out, static_cast<int>((int64_t{w.width} + w.offsetX + w.wordBits - 1) / w.wordBits)) ||
      !calcomp_put_opcode(out, Alignment) || !calcomp_put_small(out, w.margins ? 2 : 0)) {
    return 0;
  }
  const uint8_t resolution[] = {0, 0, 0, 6, ExtendedResolution, 1};
  if (!calcomp_put_opcode(out, Extended) || !calcomp_put_bytes(out, resolution, sizeof resolution) ||
      !calcomp_put_number(out, w.xDpi) || !calcomp_put_number(out, w.yDpi)) {
    return 0;
  }
  if (!w.oneRow) return put_ccrf_plane_start(w, out, 0);
  const uint8_t mask[] = {0, 0, 0, 2, ExtendedPlaneMask, static_cast<uint8_t>(w.planeCount == 1 ? 0x08 : 0x0F)};
  return calcomp_put_opcode(out, Extended) && calcomp_put_bytes(out, mask, sizeof mask) &&
         calcomp_put_blank_rows(out, w.offsetY);
}

int put_ccrf_part_head(const CalcompWriterState& w, int plane) {
  FILE* out = w.planes[plane].stream;
  const uint8_t endOfPlane[] = {0, 0, 0, 1, ExtendedEndPlane};
  return calcomp_put_opcode(out, EndPlane) && calcomp_put_opcode(out, Extended) &&
         calcomp_put_bytes(out, endOfPlane, sizeof endOfPlane) && put_ccrf_plane_start(w, out, plane);
}

int put_heads(CalcompWriterState& w) {
  if (planes_in_parts(w)) {
    for (int p = 1; p < w.planeCount; ++p) {
      PlaneOutput& plane = w.planes[p];
      if (!make_temp_part(plane.part, kFormat, false)) return 0;
      plane.stream = plane.part.stream;
      if (w.layout == Layout::Stx) {
        std::putc(kFormFeed, plane.stream);
        put_stx_line_feeds(plane.stream, w.offsetY);
      } else if (!put_ccrf_part_head(w, p)) {
        return 0;
      }
    }
  }
  FILE* out = w.output.get();
  if (w.layout == Layout::Stx) {
    std::putc(kStx, out);
    std::putc(w.landscape ? 'L' : 'P', out);
    put_stx_line_feeds(out, w.offsetY);
  } else if (!put_ccrf_head(w)) {
    return 0;
  }
  for (const PlaneOutput& plane : w.planes) {
    if (plane.stream != nullptr && std::ferror(plane.stream)) return set_io_error(kFormat, IoWriteError);
  }
  return 1;
}

// Sets the bits of one pixel row in every segment from `plane` on; true
// when any bit was set.
bool fill_row(CalcompWriterState& w, const uint8_t* pixels, int plane) {
  std::fill(w.row.begin(), w.row.end(), 0);
  bool ink = false;
  for (int s = 0; s < w.segments; ++s) {
    const uint8_t bit = w.inks[plane + s];
    uint8_t* segment = w.row.data() + s * w.rowBytes;
    for (int32_t x = 0; x < w.width; ++x) {
      if (((pixels[x] ^ w.invert) & bit) == 0) continue;
      const int64_t at = w.leadingBits + x;
      segment[at >> 3] |= static_cast<uint8_t>(0x80 >> (at & 7));
      ink = true;
    }
  }
  return ink;
}

int put_ccrf_row(CalcompWriterState& w, PlaneOutput& plane) {
  if (!calcomp_put_blank_rows(plane.stream, plane.blankRows)) return 0;
  plane.blankRows = 0;
  const int64_t words = w.rowBits / w.wordBits;
  switch (w.wordBits) {
    case 8: return calcomp_encode_row8(w.row.data(), words, plane.stream);
    case 16: return calcomp_encode_row16(w.row.data(), words, plane.stream);
    default: return calcomp_encode_row32(w.row.data(), words, plane.stream);
  }
}

int write_plane_rows(CalcompWriterState& w, int p, const uint8_t* rows, int32_t count, int32_t stride) {
  PlaneOutput& plane = w.planes[p];
  for (int32_t y = 0; y < count; ++y) {
    const bool ink = fill_row(w, rows + int64_t{y} * stride, p);
    if (w.layout == Layout::Stx) {
      if (!ink) {
        std::putc(kLineFeed, plane.stream);
        continue;
      }
      calcomp_put_stx_row(w.row.data(), static_cast<int32_t>(w.row.size()), w.encoding, w.code.data(), plane.stream);
      if (p == kStxBlackPlane) w.blackWritten = true;
    } else if (!ink) {
      ++plane.blankRows;
    } else if (!put_ccrf_row(w, plane)) {
      return 0;
    }
  }
  return std::ferror(plane.stream) ? set_io_error(kFormat, IoWriteError) : 1;
}

// Appends the parts in plane order; the STX black plane only when it has
// ink.
int join_parts(CalcompWriterState& w) {
  if (!planes_in_parts(w)) return 1;
  for (int p = 1; p < w.planeCount; ++p) {
    TempPart& part = w.planes[p].part;
    if (w.layout == Layout::Stx && p == kStxBlackPlane && !w.blackWritten) {
      discard_temp_part(part);
    } else if (!join_temp_part(part, w.output.get(), kFormat)) {
      return 0;
    }
  }
  return 1;
}

int put_trailer(const CalcompWriterState& w) {
  FILE* out = w.output.get();
  if (w.layout == Layout::Stx) return calcomp_put_small(out, kEot);
  if (!w.oneRow && !calcomp_put_opcode(out, EndPlane)) return 0;
  return calcomp_put_opcode(out, EndOfPlot) && calcomp_put_opcode(out, EndOfStream);
}

}  // namespace
}  // namespace calcomp

using namespace calcomp;

int calcomp_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<CalcompWriterState>();
  CalcompWriterState& w = *state;
  if (!decode_output_type(w, calcompOutputType)) return 0;
  w.planeCount = args.colours == 2 ? 1 : kMostPlanes;
  w.segments = w.oneRow ? w.planeCount : 1;
  w.inks = w.planeCount == 1 ? &kBilevelInk : w.layout == Layout::Stx ? kStxInks : kCcrfInks;
  w.invert = args.colours == 2 && args.palette != nullptr && args.palette[0] == 0 ? 0xFF : 0;
  // The CCRF layout appends every plane, the STX layout its black plane
  // only when a row has black ink.
  w.blackWritten = w.layout == Layout::Ccrf;
  w.width = args.width;
  w.height = args.height;
  // A negative offset would put pixels before the row and blank-row counts
  // out of range: the image then starts at the page's edge.
  w.offsetX = std::max(0, args.offsetX);
  w.offsetY = std::max(0, args.offsetY);
  w.xDpi = args.xres > 0 ? args.xres : kDefaultDpi;
  w.yDpi = args.yres > 0 ? args.yres : kDefaultDpi;
  if (!settle_geometry(w)) return 0;
  for (PlaneOutput& plane : w.planes) plane.stream = nullptr;
  if (!w.output.open_output(args.name, "wb", true)) return set_io_error(kFormat, IoWriteError);
  w.planes[0].stream = w.output.get();
  if (!put_heads(w)) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int calcomp_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t, int32_t count, int32_t stride) {
  CalcompWriterState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  const int passes = w->planeCount / w->segments;
  for (int p = 0; p < passes; ++p) {
    if (!write_plane_rows(*w, p, rows, count, stride)) return 0;
  }
  return 1;
}

int calcomp_close_write() {
  std::unique_ptr<CalcompWriterState> state = writer.take();
  // A failed plot is thrown away with its parts.
  if (!state || pendingState != 0) return state ? 0 : 1;
  CalcompWriterState& w = *state;
  const bool finished = join_parts(w) && put_trailer(w);
  return w.output.close_output(kFormat, finished);
}

const FormatModule calcompModule = {
    calcomp_identify,   calcomp_open_read,  calcomp_read_rows,   calcomp_close_read, calcomp_set_output_type,
    calcomp_open_write, calcomp_write_rows, calcomp_close_write, ReadOneByteOnly,
};
