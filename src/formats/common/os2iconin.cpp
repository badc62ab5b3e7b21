// OS/2 icon reader: one part (the page: 1 the mask, 2 the colour bitmap)
// of one icon (the second selection number) of a file or bitmap array.
#include <memory>

#include "bmp.h"
#include "module_state.h"
#include "os2bmp.h"
#include "os2icon.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = FormatOs2Icon;

struct Os2IconReadState {
  OwnedStream stream;
  BmpInfoHeader header;  // of the selected part
  uint32_t dataOffset = 0;
  BmpRowReader rows;
};

ModuleState<Os2IconReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// Parts are uncompressed bitmaps of a bit count the palette of the image
// description can hold.
int check_part(const BmpInfoHeader& h) {
  if (h.size != kBmpCoreHeaderSize && (h.size < 16 || h.size > kBmpOs2LongHeaderSize)) {
    return set_error_msg_int(MsgBmpHeaderSize, h.size);
  }
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) return set_error_msg_int(MsgBmpBitCount, h.bits);
  if (h.compression != BmpUncompressed) return set_error_msg_int(MsgBmpCompression, static_cast<int32_t>(h.compression));
  return 1;
}

// A 2.x header's colour count, when it gives one the bits can index, says
// how many entries the palette has; otherwise every entry is there.
int32_t palette_entries(const BmpInfoHeader& h) {
  if (h.bits > 8) return 0;
  const uint32_t full = 1u << h.bits;
  if (h.size >= kBmpOs2HeaderSize && h.coloursUsed >= 1 && h.coloursUsed <= full) {
    return static_cast<int32_t>(h.coloursUsed);
  }
  return static_cast<int32_t>(full);
}

// Reads the part header, info header and palette of the next part.
int read_part(Os2IconReadState& s, int32_t partsRead, uint8_t* palette) {
  FILE* in = s.stream;
  if (!bmp_read_signature(in, 'C', 'I')) return set_error_msg_int(MsgOnlyParts, partsRead);
  read_u32_le(in);  // size of the headers
  read_u32_le(in);  // hot spot
  s.dataOffset = static_cast<uint32_t>(read_u32_le(in));
  bmp_read_info_header(in, s.header);
  if (std::feof(in)) return fail_read();
  if (!check_part(s.header)) return 0;
  const int32_t entries = palette_entries(s.header);
  bmp_read_palette(in, entries, s.header.size == kBmpCoreHeaderSize ? 3 : 4, palette);
  if (std::ferror(in) || std::feof(in)) return fail_read();
  s.rows.colours = entries;
  return 1;
}

}  // namespace

int os2icon_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  bool yes = bmp_read_signature(in, 'C', 'I');
  if (!yes) {
    std::rewind(in);
    yes = bmp_read_signature(in, 'B', 'A') && std::fseek(in, kOs2ArrayHeaderSize, SEEK_SET) == 0 &&
          bmp_read_signature(in, 'C', 'I');
  }
  return yes;
}

int os2icon_open_read(OpenReadArgs& args) {
  os2icon_close_read(1);
  auto state = std::make_unique<Os2IconReadState>();
  Os2IconReadState& s = *state;
  s.stream.open(args.name, "rb");
  if (s.stream == nullptr) return fail_read();
  if (!os2_seek_element(s.stream, args.sel2, 'C', 'I', kFormat)) return 0;
  const int32_t part = args.sel1 > 1 ? args.sel1 - 1 : 0;
  for (int32_t p = 0; p <= part; ++p) {
    if (!read_part(s, p, p == part ? args.palette : nullptr)) return 0;
  }

  BmpRowReader& r = s.rows;
  const BmpInfoHeader& h = s.header;
  if (h.height < 0 || !bmp_take_sides(r, h.width, h.height)) return fail_read();
  r.stream = s.stream;
  r.format = kFormat;
  r.bits = h.bits;
  if (!bmp_prepare_row_reader(r)) return 0;
  if (s.dataOffset != 0 && std::fseek(s.stream, static_cast<long>(s.dataOffset), SEEK_SET) != 0) return fail_read();
  if (!bmp_raster_fits(r)) return fail_read();
  // The resolution fields of a part say nothing.
  s.header.xPelsPerMetre = s.header.yPelsPerMetre = 0;
  bmp_describe(r, s.header, args);
  reader.adopt(std::move(state));
  return 1;
}

int os2icon_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  return bmp_read_band(reader->rows, rows, width, count, stride);
}

void os2icon_close_read(int) { reader.close(); }

const FormatModule os2iconModule = {
    os2icon_identify,   os2icon_open_read,  os2icon_read_rows,   os2icon_close_read, os2icon_set_output_type,
    os2icon_open_write, os2icon_write_rows, os2icon_close_write, ReadPosition,
};
