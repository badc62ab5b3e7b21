// OS/2 bitmap reader: a single bitmap, or the page-th image of a bitmap
// array.
#include <algorithm>
#include <memory>

#include "bmp.h"
#include "module_state.h"
#include "os2bmp.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Reads one OS/2 bitmap by finding the chosen element, checking its headers, loading the palette
// and then handing rows to the shared bitmap row reader. Opening does all the checks and makes the
// state current only at the end, so a failed open leaves no reader behind. The element search also
// serves the icon reader, which passes its own signature and format.
constexpr int kFormat = FormatOs2Bmp;

struct Os2BmpReadState {
  OwnedStream stream;
  uint32_t fileSize = 0;
  uint32_t dataOffset = 0;
  BmpInfoHeader header;
  BmpRowReader rows;
};

ModuleState<Os2BmpReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// Accepts four info header sizes, a single plane, 1, 4, 8 or 24 bits and compression codes up to
// BmpRle4; the first field that fails sets the message.
int check_header(const BmpInfoHeader& h) {
  if (h.size != kBmpCoreHeaderSize && h.size != kBmpOs2HeaderSize && h.size != kBmpInfoHeaderSize &&
      h.size != kBmpOs2LongHeaderSize) {
    return set_error_msg_int(MsgBmpHeaderSize, h.size);
  }
  if (h.planes != 1) return set_error_msg_int(MsgBmpPlanes, h.planes);
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) return set_error_msg_int(MsgBmpBitCount, h.bits);
  if (h.compression > BmpRle4) return set_error_msg_int(MsgBmpCompression, static_cast<int32_t>(h.compression));
  return 1;
}

// Walks a bitmap array to its `index`-th element (0 first) and leaves the
// stream after that element's array header.
int seek_array_element(FILE* in, int32_t index, int32_t format) {
  int64_t at = 0;
  for (int32_t seen = 1;; ++seen) {
    if (std::fseek(in, static_cast<long>(at), SEEK_SET) != 0 || !bmp_read_signature(in, 'B', 'A')) {
      return set_io_error(format, IoReadError);
    }
    read_u32_le(in);  // size of this header and the file header
    // Taken as unsigned so that an offset of 2 GiB or more does not turn negative and look like a
    // step back.
    const int64_t next = static_cast<uint32_t>(read_u32_le(in));
    // Tested before `next` is used, so that a value from a cut-off header is not taken for an
    // offset or for the end of the chain.
    if (std::feof(in)) return set_io_error(format, IoReadError);
    if (seen - 1 == index) {
      read_u32_le(in);  // the two display sizes
      return 1;
    }
    // Comes after the index test, so the last element can still be chosen. With two elements and
    // index 2, the second pass ends here and reports 2 images.
    if (next == 0) return set_error_msg_int(MsgOnlyImages, seen);
    // An array whose chain turns back would never end.
    if (next <= at) return set_io_error(format, IoReadError);
    at = next;
  }
}

}  // namespace

int os2_seek_element(FILE* in, int32_t selection, char first, char second, int32_t format) {
  const int32_t index = selection > 1 ? selection - 1 : 0;
  const bool single = bmp_read_signature(in, first, second);
  // Takes back the signature bytes just read, because both paths below expect the stream at the
  // start of the file.
  std::rewind(in);
  if (!single) return seek_array_element(in, index, format);
  if (index > 0) return set_error_msg_int(MsgOnlyImages, 1);
  return 1;
}

int os2bmp_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  bool yes = false;
  const int b0 = std::getc(in);
  const int b1 = std::getc(in);
  if (b0 == 'B' && b1 == 'M') {
    if (std::fseek(in, kBmpFileHeaderSize, SEEK_SET) != 0) return 0;
    const int32_t size = read_u32_le(in);
    // Windows bitmaps also start with "BM", so a single bitmap is claimed only when its info
    // header has the OS/2 2.x size.
    yes = !std::feof(in) && size == kBmpOs2HeaderSize;
  } else if (b0 == 'B' && b1 == 'A') {
    if (std::fseek(in, kOs2ArrayHeaderSize, SEEK_SET) != 0) return 0;
    // Icon arrays share the "BA" header; the signature of the first element tells them apart.
    yes = bmp_read_signature(in, 'B', 'M');
  }
  return yes;
}

int os2bmp_open_read(OpenReadArgs& args) {
  os2bmp_close_read(1);
  auto state = std::make_unique<Os2BmpReadState>();
  Os2BmpReadState& s = *state;
  s.stream.open(args.name, "rb");
  if (s.stream == nullptr) return fail_read();
  FILE* in = s.stream;
  if (!os2_seek_element(in, args.sel1, 'B', 'M', kFormat)) return 0;
  if (!bmp_read_signature(in, 'B', 'M')) return fail_read();
  s.fileSize = static_cast<uint32_t>(read_u32_le(in));
  read_u32_le(in);  // reserved
  s.dataOffset = static_cast<uint32_t>(read_u32_le(in));
  bmp_read_info_header(in, s.header);
  if (std::feof(in)) return fail_read();
  const BmpInfoHeader& h = s.header;
  if (!check_header(h)) return 0;

  BmpRowReader& r = s.rows;
  if (!bmp_take_sides(r, h.width, h.height)) return fail_read();
  r.stream = in;
  r.format = kFormat;
  r.bits = h.bits;
  // A compression code counts only at 4 or 8 bits; 1-bit and 24-bit rows are read as plain.
  r.runLength = h.compression != BmpUncompressed && (r.bits == 4 || r.bits == 8);
  r.refuseDelta = true;
  if (r.bits <= 8) {
    const uint32_t full = 1u << r.bits;
    // A count of 0 means a full palette and larger counts are cut: at 4 bits, both 0 and 20 give
    // 16 entries.
    r.colours = static_cast<int32_t>(h.coloursUsed == 0 ? full : std::min(h.coloursUsed, full));
  }
  if (!bmp_prepare_row_reader(r)) return 0;
  bmp_read_palette(in, r.colours, h.size == kBmpCoreHeaderSize ? 3 : 4, args.palette);
  // Must come before the seek below, since a successful fseek clears the end-of-file flag that a
  // short palette leaves.
  if (std::ferror(in) || std::feof(in)) return fail_read();
  // An offset of 0 leaves the stream where it is, right behind the palette.
  if (s.dataOffset != 0 && std::fseek(in, static_cast<long>(s.dataOffset), SEEK_SET) != 0) return fail_read();
  if (!bmp_raster_fits(r)) return fail_read();

  bmp_describe(r, h, args);
  reader.adopt(std::move(state));
  return 1;
}

int os2bmp_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  return bmp_read_band(reader->rows, rows, width, count, stride);
}

void os2bmp_close_read(int) { reader.close(); }

const FormatModule os2bmpModule = {
    os2bmp_identify,   os2bmp_open_read,  os2bmp_read_rows,   os2bmp_close_read, os2bmp_set_output_type,
    os2bmp_open_write, os2bmp_write_rows, os2bmp_close_write, ReadPosition,
};
