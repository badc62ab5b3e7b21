// Scodl writer: the header and, for a paletted image, the coded rows
// straight to the output; the three planes of a true-colour image are each
// coded into a temporary part while the rows arrive and joined at close.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "scodl.h"
#include "services.h"
#include "stream_io.h"

using namespace scodl;

namespace {

struct ScodlWriteState {
  OwnedStream stream;
  bool rgb = false;
  int32_t width = 0;
  std::vector<uint8_t> plane;  // one plane of an RGB row
  std::vector<uint8_t> code;   // one coded row: at most two bytes a value
  TempPart planes[3];
};

ModuleState<ScodlWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void put_be16(std::vector<uint8_t>& out, int64_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put_corners(std::vector<uint8_t>& out, int64_t width, int64_t height) {
  put_be16(out, -(width / 2));
  put_be16(out, (width + 1) / 2 - 1);
  put_be16(out, (height + 1) / 2 - 1);
  put_be16(out, -(height / 2));
}

// The size scaled so that its longer side is 65535, the resolutions
// evening out the aspect.  Products of a side and a resolution or of a
// side and 65535 need 64 bits.
void scaled_size(const OpenWriteArgs& args, int64_t& width, int64_t& height) {
  int64_t xres = std::llabs(args.xres), yres = std::llabs(args.yres);
  if (xres == 0 || yres == 0) xres = yres = 1;
  const int64_t most = std::max(xres, yres);
  const int64_t w0 = args.width * most / xres, h0 = args.height * most / yres;
  const int64_t longer = std::max(w0, h0);
  height = h0 * kScaledSide / longer;
  width = w0 * kScaledSide / longer;
}

std::vector<uint8_t> header(const OpenWriteArgs& args, bool rgb, int32_t type) {
  std::vector<uint8_t> h(kStart, kStart + 2);
  if (!rgb) {
    h.push_back(kPaletteMark);
    h.push_back(0);
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 256; ++i) h.push_back(args.palette[3 * i + c]);
    }
  }
  h.push_back(kSizeMark);
  h.push_back(static_cast<uint8_t>(type));
  if (type == 0) {
    put_corners(h, args.width, args.height);
  } else {
    put_be16(h, args.width);
    put_be16(h, args.height);
    int64_t width = 0, height = 0;
    scaled_size(args, width, height);
    put_corners(h, width, height);
  }
  if (!rgb) {
    h.push_back(kImageMark);
    h.push_back(0);
  }
  return h;
}

// Byte pairs (count, value): stretches of values unlike their successors
// as pairs of count 1, runs of equal values as one pair of up to 255.
void code_row(const uint8_t* v, int32_t n, std::vector<uint8_t>& code) {
  code.clear();
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    while (i < n - 1 && i - start < kMaxStretch && v[i] != v[i + 1]) ++i;
    if (i == n - 1 && i - start < kMaxStretch) ++i;  // the row's last value ends the stretch
    for (int32_t k = start; k < i; ++k) {
      code.push_back(1);
      code.push_back(v[k]);
    }
    if (i >= n) break;
    int32_t end = i;
    while (end < n - 1 && end - i < kMaxRun - 1 && v[end] == v[end + 1]) ++end;
    if (end > i) {
      code.push_back(static_cast<uint8_t>(end - i + 1));
      code.push_back(v[i]);
      i = end + 1;
    }
    if (i == n - 1) {
      code.push_back(1);
      code.push_back(v[i]);
      ++i;
    }
  }
}

bool write_all(FILE* out, const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

int start_planes(ScodlWriteState& w) {
  for (int p = 0; p < 3; ++p) {
    TempPart& part = w.planes[p];
    if (!make_temp_part(part, kFormat, true)) return 0;
    const uint8_t mark[2] = {kImageMark, static_cast<uint8_t>(p + 1)};
    if (std::fwrite(mark, 1, 2, part.stream) != 2) return write_error();
  }
  return 1;
}

bool write_row(ScodlWriteState& w, const uint8_t* row) {
  if (!w.rgb) {
    code_row(row, w.width, w.code);
    return write_all(w.stream, w.code);
  }
  for (int p = 0; p < 3; ++p) {
    for (int32_t x = 0; x < w.width; ++x) w.plane[static_cast<size_t>(x)] = row[3 * int64_t{x} + p];
    code_row(w.plane.data(), w.width, w.code);
    if (!write_all(w.planes[p].stream, w.code)) return false;
  }
  return true;
}

// Ends the image data: the planes' ends, each plane joined after the one
// before it, or the end of the paletted rows; then the file's end.
int finish(ScodlWriteState& w) {
  for (int p = 0; p < 3 && w.rgb; ++p) {
    if (std::fwrite(kPlaneEnd, 1, 2, w.planes[p].stream) != 2) return write_error();
    if (!join_temp_part(w.planes[p], w.stream, kFormat)) return 0;
  }
  if (!w.rgb && std::fwrite(kPlaneEnd, 1, 2, w.stream) != 2) return write_error();
  return std::fwrite(kEnd, 1, 2, w.stream) == 2 ? 1 : write_error();
}

}  // namespace

int scodl_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (scodlOutputType != 0 && scodlOutputType != 1) return set_io_error(kFormat, IoUnknownCompression);
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide) return write_error();
  auto state = std::make_unique<ScodlWriteState>();
  ScodlWriteState& w = *state;
  w.rgb = args.colours <= 0;
  w.width = args.width;
  w.code.reserve(2 * static_cast<size_t>(w.width) + 10);
  if (!w.stream.open_output(args.name, "wb", true) || !write_all(w.stream, header(args, w.rgb, scodlOutputType))) {
    return write_error();
  }
  if (w.rgb) {
    w.plane.assign(static_cast<size_t>(w.width), 0);
    if (!start_planes(w)) return 0;
  }
  writer.adopt(std::move(state));
  return 1;
}

int scodl_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                     int32_t stride) {
  ScodlWriteState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  if (width != w->width) return set_io_error(kFormat, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    if (!write_row(*w, rows + int64_t{k} * stride * (w->rgb ? 3 : 1))) return write_error();
  }
  return 1;
}

int scodl_close_write() {
  std::unique_ptr<ScodlWriteState> w = writer.take();
  if (!w) return 1;
  const bool ok = finish(*w) != 0;
  return w->stream.close_output(kFormat, ok);
}
