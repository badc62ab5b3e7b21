// HP RTL writer: the job text around the raster, the plane headers and the
// joining of the planes written apart.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "rtl.h"
#include "services.h"
#include "stream_io.h"

namespace rtl {
namespace {

// Per output type: default resolution, compression, layout, short form,
// HP-GL/2 and PJL wrapper, ESC "&a1N".
constexpr OutputTypeInfo kTypes[kTypeCount] = {
    {180, Uncompressed, PlanesIndexed, true, false, false},  // 0
    {406, Uncompressed, PlanesIndexed, false, false, false},
    {406, PackBits, PlanesIndexed, false, false, false},
    {406, Uncompressed, InkPlanesApart, false, false, false},
    {406, PackBits, InkPlanesApart, false, false, false},
    {406, Group3, InkPlanesApart, false, false, false},  // 5
    {300, Uncompressed, PlanesIndexed, false, true, true},
    {300, PackBits, PlanesIndexed, false, true, true},
    {300, Group3, PlanesIndexed, false, true, true},
    {300, PackBits, PlanesIndexed, true, false, false},
    {300, PackBits, InkPlanesInRow, false, false, false},  // 10
    {300, PackBits, InkPlanesInRow, false, true, false},
    {300, PackBits, InkPlanesInRow, false, true, true},
    {300, PackBits, Rgb24, false, true, false},
    {300, PackBits, Rgb24, false, true, true},
    {300, PackBits, Rgb24, false, true, false},  // 15
    {300, PackBits, Rgb24, false, true, true},
};

// The plot form of type 10: no picture name, plot size or palette.
constexpr int32_t kPlotFormType = 10;

// The palette command of each ink plane printed as its own pass: index 1
// takes the plane's ink (black, cyan, magenta, yellow).
constexpr const char* kPassPalettes[kMostPlanes] = {"*v0a0b0c1I", "*v0a1b1c1I", "*v1a0b1c1I",
                                                     "*v1a1b0c1I"};

ModuleState<WriterState> writer;

bool is_short_form(const WriterState& w) { return w.info->shortForm; }

int32_t bits_per_pixel(const OutputTypeInfo& info, int32_t colours) {
  if (info.layout == Rgb24) return 24;
  switch (colours) {
    case 2: return 1;
    case 16: return 4;
    case 0: case -15: case -16: case -24: case -32: return 24;
    default: return 0;
  }
}

int32_t plane_count(const WriterState& w) {
  if (w.bitsPerPixel != 4) return 1;
  return w.info->layout == PlanesIndexed ? 3 : 4;
}

// Planes 1 to 3 go to temporary parts when each plane is a block or a pass
// of its own and the rows arrive plane by plane together.
bool planes_in_parts(const WriterState& w) {
  return w.planeCount > 1 && (w.info->compression == Group3 || (w.info->layout == InkPlanesApart &&
                                                                 w.info->compression == PackBits));
}

// Type 3 fills regions of its own output, Group 3 completes block counts.
bool seeks_back(const WriterState& w) {
  return w.info->compression == Group3 || (w.info->layout == InkPlanesApart && w.info->compression == Uncompressed);
}

// ⌈units × 1016 / dpi⌉ + 10: a size in plotter units with a margin.
int64_t plot_units(int64_t dots, int32_t dpi) { return (dots * 1016 + dpi - 1) / dpi + 10; }

// The output's base name as an HP-GL/2 string.  A '"' would end it early
// and an escape character leave HP-GL/2, so the rest of the name would be
// read as instructions: those and the other control characters are dropped.
std::string picture_name(const char* outputName) {
  std::string name = base_name(outputName != nullptr ? outputName : "");
  const auto unsafe = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || byte < 32 || byte == 127;
  };
  name.erase(std::remove_if(name.begin(), name.end(), unsafe), name.end());
  return name;
}

void write_pjl_enter(FILE* out) {
  put_command(out, "%%-12345X@PJL ENTER LANGUAGE=HPGL2\r\n");
}

void write_palette_set_up(const WriterState& w) {
  FILE* out = w.output.get();
  put_command(out, "*v1N");
  if (w.type == 15 || w.type == 16) {
    put_command(out, "*t3J");
    return;
  }
  if (w.type == 11 || w.type == 12) {
    put_command(out, "*r-4U");
    return;
  }
  // Colour space RGB, then encoding, bits per index and per primary.
  uint8_t bytes[6] = {0, 0, 1, 1, 1, 1};
  if (w.info->layout == InkPlanesApart) {
    bytes[1] = 4;
  } else if (w.info->layout == Rgb24) {
    const uint8_t direct[6] = {0, 3, 3, 8, 8, 8};
    std::memcpy(bytes, direct, sizeof bytes);
  } else if (w.bitsPerPixel != 1) {
    bytes[2] = 3;
  }
  put_command(out, "*v6W");
  std::fwrite(bytes, 1, sizeof bytes, out);
}

void write_hpgl_set_up(const WriterState& w, const char* outputName) {
  FILE* out = w.output.get();
  put_command(out, "E");
  put_command(out, "%%0B");
  if (w.bitsPerPixel == 1 && w.type != kPlotFormType) std::fputs("NP2;", out);
  if (w.type == kPlotFormType) {
    std::fputs("BP5,1PU;PA0,0", out);
    put_command(out, "%%1A");
    return;
  }
  std::fprintf(out, "BP1,\"%s\",5,1;", picture_name(outputName).c_str());
  std::fprintf(out, "PS%lld,%lld;", static_cast<long long>(plot_units(w.fullHeight, w.yDpi)),
               static_cast<long long>(plot_units(w.fullWidth, w.xDpi)));
  put_command(out, "%%0A");
  write_palette_set_up(w);
}

void write_raster_set_up(const WriterState& w) {
  FILE* out = w.output.get();
  if (is_short_form(w)) put_command(out, w.bitsPerPixel == 1 ? "*r1U" : "*r3U");
  put_command(out, "*r%dS", w.fullWidth);
  if (w.type != kPlotFormType) put_command(out, "*r%dT", w.fullHeight);
  if (w.info->noNegativeMotion) put_command(out, "&a1N");
  if (w.info->layout == Rgb24) {
    put_command(out, "*t%lldH", static_cast<long long>((int64_t{w.fullWidth} * 720 + w.xDpi / 2) / w.xDpi));
    put_command(out, "*t%lldV", static_cast<long long>((int64_t{w.fullHeight} * 720 + w.yDpi / 2) / w.yDpi));
  }
  if (is_short_form(w)) {
    if (w.info->compression == PackBits) put_command(out, "*b2M");
    put_command(out, "*t%dR", w.xDpi);
    put_command(out, "*r0A");
    return;
  }
  static const char* const compressionCommands[] = {"*b0M", "*b2M", "*b6M"};
  put_command(out, "%s", compressionCommands[w.info->compression]);
  if (w.info->layout == Rgb24) {
    put_command(out, "*t300R");
  } else {
    put_command(out, "*t%dR", w.xDpi);
  }
  put_command(out, w.type == kPlotFormType ? "*r0A" : w.bitsPerPixel == 24 ? "*r3A" : "*r1A");
}

// Ink planes printed as passes: each plane after the first takes the raster
// cursor back up to the first row and sets its ink.  Type 3 leaves a region
// of H records for each plane in the output itself.
int write_pass_headers(WriterState& w) {
  FILE* out = w.output.get();
  const int64_t region = int64_t{w.rowBytes + 8} * w.fullHeight;
  for (int p = 0; p < w.planeCount; ++p) {
    Plane& plane = w.planes[p];
    if (p > 0) {
      if (w.info->compression == Uncompressed && fseeko(out, region, SEEK_CUR) != 0) {
        return set_io_error(kFormat, IoWriteError);
      }
      put_command(plane.stream, "*b-%dY", w.fullHeight);
    }
    put_command(plane.stream, "%s", kPassPalettes[p]);
    if (w.info->compression == Group3) {
      if (!start_group3_block(w, plane, 'W')) return 0;
    } else {
      plane.position = ftello(plane.stream);
    }
  }
  return 1;
}

// Indexed planes coded in Group 3: one block a plane, V blocks for the
// planes before the last.
int write_indexed_block_headers(WriterState& w) {
  for (int p = 0; p < w.planeCount; ++p) {
    if (!start_group3_block(w, w.planes[p], p + 1 < w.planeCount ? 'V' : 'W')) return 0;
  }
  return 1;
}

int write_job_start(WriterState& w, const char* outputName) {
  if (w.info->wrapped) write_pjl_enter(w.output.get());
  if (!is_short_form(w)) write_hpgl_set_up(w, outputName);
  write_raster_set_up(w);
  if (w.info->layout == InkPlanesApart && !write_pass_headers(w)) return 0;
  if (w.info->layout == PlanesIndexed && w.info->compression == Group3 && !write_indexed_block_headers(w)) {
    return 0;
  }
  for (const Plane& plane : w.planes) {
    if (plane.stream != nullptr && std::ferror(plane.stream)) return set_io_error(kFormat, IoWriteError);
  }
  return 1;
}

void write_job_end(const WriterState& w) {
  FILE* out = w.output.get();
  if (is_short_form(w)) {
    put_command(out, "*r0B");
    std::putc(kFormFeed, out);
  }
  for (int32_t i = 0; i < w.closingBlankRows; ++i) {
    if (w.planeCount > 1) {
      for (int p = 1; p < w.planeCount; ++p) put_command(out, "*b0V");
    }
    put_command(out, "*b0W");
  }
  if (!is_short_form(w)) {
    put_command(out, "*rC");
    if (w.type == kPlotFormType) {
      put_command(out, "E");
      put_command(out, "E");
    } else {
      put_command(out, "%%0B");
      std::fputs("PG;", out);
    }
  }
  if (w.info->wrapped) put_command(out, "%%-12345X@PJL\r\n");
}

// Completes the Group 3 blocks and appends the planes written apart.
int finish_planes(WriterState& w) {
  FILE* out = w.output.get();
  if (w.info->compression == Group3) {
    for (int p = 0; p < w.planeCount; ++p) {
      if (!finish_group3_block(w.planes[p])) return 0;
    }
    if (fseeko(out, 0, SEEK_END) != 0) return set_io_error(kFormat, IoWriteError);
  }
  for (int p = 1; p < w.planeCount; ++p) {
    if (!w.planes[p].part.name.empty() && !join_temp_part(w.planes[p].part, out, kFormat)) return 0;
  }
  return 1;
}

int refuse_true_colour(int32_t type) {
  return set_error_fmt("HP RTL output type %d takes bilevel or 1-bit CMYK rows, not true colour: "
                       "types 13 to 16 write 24-bit pixels.\n",
                       type);
}

// The sizes with the offsets, checked for the commands and buffers they
// set, and the rows the type can frame.
int settle_geometry(WriterState& w, const OpenWriteArgs& args) {
  const int64_t left = std::max(0, args.offsetX), top = std::max(0, args.offsetY);
  const int64_t fullWidth = args.width + left, fullHeight = args.height + top;
  const int64_t rowBytes = w.bitsPerPixel == 24 ? fullWidth * 3 : (fullWidth + 7) / 8;
  if (fullHeight > INT32_MAX || rowBytes > INT32_MAX / 4) {
    return set_error_fmt("HP RTL image too large: %d pixels or rows with the offsets at most.\n",
                         INT32_MAX / 12);
  }
  if (w.info->layout == InkPlanesApart && w.info->compression == Uncompressed && rowBytes > kMostRecordBytes) {
    return set_error_fmt("HP RTL output type 3 writes rows of at most 9999 bytes: at most 79992 pixels "
                         "with the left offset, and this row has %d.\n",
                         static_cast<int>(fullWidth));
  }
  if (w.info->compression == Group3 && rowBytes * 8 > kMostBlockWidth) {
    return set_error_fmt("HP RTL Group 3 blocks hold rows of at most 65528 pixels with the left offset, "
                         "and this row has %d.\n",
                         static_cast<int>(fullWidth));
  }
  w.width = args.width;
  w.leftOffset = static_cast<int32_t>(left);
  w.fullWidth = static_cast<int32_t>(fullWidth);
  w.fullHeight = static_cast<int32_t>(fullHeight);
  w.topRowsLeft = static_cast<int32_t>(top);
  w.rowBytes = static_cast<int32_t>(rowBytes);
  return 1;
}

int allocate_buffers(WriterState& w) {
  try {
    w.row.assign(static_cast<size_t>(w.rowBytes), 0);
    if (w.info->compression == PackBits || w.bitsPerPixel == 24) {
      w.code.assign(static_cast<size_t>(packbits_worst_case(w.rowBytes)), 0);
    }
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  return 1;
}

int open_planes(WriterState& w) {
  for (Plane& plane : w.planes) plane.stream = w.output.get();
  if (!planes_in_parts(w)) return 1;
  for (int p = 1; p < w.planeCount; ++p) {
    if (!make_temp_part(w.planes[p].part, kFormat, false)) return 0;
    w.planes[p].stream = w.planes[p].part.stream;
  }
  return 1;
}

}  // namespace

const OutputTypeInfo& type_info(int32_t type) { return kTypes[type]; }

void put_command(FILE* stream, const char* format, ...) {
  std::putc(kEscape, stream);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}

bool has_ink_planes(const WriterState& w) {
  return w.info->layout == InkPlanesApart || w.info->layout == InkPlanesInRow;
}

}  // namespace rtl

using namespace rtl;

int rtl_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (rtlOutputType < 0 || rtlOutputType >= kTypeCount) return set_io_error(kFormat, IoUnknownOutputType);
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<WriterState>();
  WriterState& w = *state;
  w.type = rtlOutputType;
  w.info = &type_info(w.type);
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = w.info->layout == Rgb24 ? 1 : 0;
  w.bitsPerPixel = bits_per_pixel(*w.info, args.colours);
  if (w.bitsPerPixel == 0) return set_internal_error(8973);
  // The driver sends 24-bit rows only to types 13 to 16; planes of other
  // types could not be made of them.
  if (w.bitsPerPixel == 24 && w.info->layout != Rgb24) return refuse_true_colour(w.type);
  w.planeCount = plane_count(w);
  w.xDpi = args.xres;
  w.yDpi = args.yres;
  if (w.xDpi <= 0) w.xDpi = w.yDpi = w.info->defaultDpi;
  if (w.yDpi <= 0) w.yDpi = w.xDpi;
  if (!settle_geometry(w, args) || !allocate_buffers(w)) return 0;
  w.inversion = w.bitsPerPixel == 1 && args.palette != nullptr && args.palette[0] == 0 ? 1 : 0;
  w.closingBlankRows = w.type == kPlotFormType ? w.xDpi * 6 / 10 : 0;
  prepare_plane_bits(w);

  if (!w.output.open_output(args.name, "wb", true)) return set_io_error(kFormat, IoWriteError);
  if (seeks_back(w) && !require_file_output(w.output.get(), kFormat)) return 0;
  if (!open_planes(w) || !write_job_start(w, args.name)) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int rtl_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t, int32_t count, int32_t stride) {
  WriterState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr) return 0;
  return write_image_rows(*w, rows, count, stride);
}

int rtl_close_write() {
  std::unique_ptr<WriterState> state = writer.take();
  // A failed job is thrown away with its parts.
  if (!state || pendingState != 0) return state ? 0 : 1;
  WriterState& w = *state;
  const bool finished = finish_planes(w);
  if (finished) write_job_end(w);
  return w.output.close_output(kFormat, finished);
}

const FormatModule rtlModule = {
    nullptr, nullptr, nullptr, nullptr, rtl_set_output_type, rtl_open_write, rtl_write_rows, rtl_close_write, 0,
};
