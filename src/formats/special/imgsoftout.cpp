// Img Software Set writer: a paletted image as signature and records, a
// true-colour one as its size with the planes in ".r", ".g" and ".b".
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imgsoft.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "stream_io.h"

using namespace imgsoft;

namespace {

// `stream` takes the whole of a paletted file but only the 12-byte size header of a true-colour
// one, whose samples go to `planes`; these stay empty for a paletted image.
struct ImgSoftWriteState {
  bool trueColour = false;
  int32_t width = 0;
  OwnedStream stream;
  std::array<OwnedStream, 3> planes;
  std::vector<uint8_t> plane;  // one row of one plane
};

ModuleState<ImgSoftWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

void write_paletted_header(FILE* out, const OpenWriteArgs& args) {
  // Blanks pad each field to its fixed width, so 640 x 480 in 16 colours gives "SCMI   1AT      12
  // 640 480  16", then "CM      48" and "PD  307200".
  std::fprintf(out, "%sAT%8d%4d%4d%4d", kSignature, kAttributeBytes, int(args.width), int(args.height),
               int(args.colours));
  std::fprintf(out, "CM%8d", int(args.colours) * 3);
  std::fwrite(args.palette, 1, size_t(args.colours) * 3, out);
  // With both sides at most 9999 the product is at most 99980001, which still fits the eight
  // digits.
  std::fprintf(out, "PD%8ld", long(int64_t{args.width} * args.height));
}

// Creates the three plane files beside `name`; 0 with a message pending.
int open_planes(const char* name, ImgSoftWriteState& w) {
  for (int i = 0; i < 3; ++i) {
    const std::string plane = companion_name(name, kPlaneExtensions[i]);
    if (plane.empty()) return 0;
    // The header stream is already open under `name`, so a plane of the same name would put two
    // kinds of data into one file.
    if (plane == name) return set_error_fmt_str("Img Software Set output %s is also the name of a plane file.\n", name);
    w.planes[i] = OwnedStream(open_companion_output(plane, kFormat));
    if (w.planes[i] == nullptr) return 0;
  }
  return 1;
}

}  // namespace

int imgsoft_open_write(const OpenWriteArgs& args) {
  imgsoft_close_write();
  // Wider numbers would not fit their four-character fields.
  if (!small_formats::check_sides(args, kFormat, kMostFieldValue)) return 0;
  if (args.colours > kMostFieldValue) {
    return set_error_fmt("Img Software Set files hold at most %d colours.\n", kMostFieldValue);
  }
  auto state = std::make_unique<ImgSoftWriteState>();
  ImgSoftWriteState& w = *state;
  // A colour count of zero or less stands for true colour; the limit above therefore matters only
  // to paletted images.
  w.trueColour = args.colours <= 0;
  w.width = args.width;
  try {
    w.plane.assign(size_t(args.width), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  if (!w.stream.open_output(args.name, "wb", !w.trueColour)) return write_error();
  if (w.trueColour) {
    // 640 x 480 gives " 640 480    "; identification accepts only blanks or zeros in the last four
    // bytes.
    std::fprintf(w.stream, "%4d%4d    ", int(args.width), int(args.height));
    if (!open_planes(args.name, w)) return 0;
  } else {
    write_paletted_header(w.stream, args);
  }
  if (std::ferror(w.stream)) return write_error();
  // The state is handed over only once all the files are open and the header is written, so a
  // failed open leaves no writer for the row calls to use.
  writer.adopt(std::move(state));
  return 1;
}

int imgsoft_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                       int32_t stride) {
  if (!writer.require(kFormat, IoWriteError)) return 0;
  ImgSoftWriteState& w = *writer;
  const int32_t columns = std::clamp(width, 0, w.width);
  for (int32_t k = 0; k < count; ++k) {
    if (!w.trueColour) {
      // A full image row is written even when the caller passes fewer columns; the bytes past
      // `columns` keep what the buffer held, zero at first.
      std::copy_n(rows + int64_t{k} * stride, columns, w.plane.begin());
      if (std::fwrite(w.plane.data(), 1, w.plane.size(), w.stream) != w.plane.size()) return write_error();
      continue;
    }
    // `stride` counts pixels, so an RGB row advances by three times as many bytes.
    const uint8_t* rgb = rows + int64_t{k} * stride * 3;
    for (int i = 0; i < 3; ++i) {
      // Picks every third byte to split the row by channel; the one buffer serves all three
      // because each channel is written before the next overwrites it.
      for (int32_t x = 0; x < columns; ++x) w.plane[size_t(x)] = rgb[int64_t{x} * 3 + i];
      if (std::fwrite(w.plane.data(), 1, w.plane.size(), w.planes[i]) != w.plane.size()) return write_error();
    }
  }
  return 1;
}

int imgsoft_close_write() {
  const std::unique_ptr<ImgSoftWriteState> state = writer.take();
  if (!state) return 1;
  int ok = state->stream.close_output(kFormat);
  for (OwnedStream& plane : state->planes) {
    // The close stands before `&& ok` so that an earlier failure does not keep the remaining
    // planes from being closed.
    if (plane != nullptr) ok = plane.close_output(kFormat) && ok;
  }
  return ok;
}
