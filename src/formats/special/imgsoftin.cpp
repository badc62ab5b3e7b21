// Img Software Set reader: the records of a paletted file up to its pixel
// data, or the size of a true-colour file and its three plane files.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imgsoft.h"
#include "legacy_io.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "small_formats.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace imgsoft;

namespace {

struct ImgSoftReadState {
  bool trueColour = false;
  OwnedStream stream;                 // the pixel data of a paletted file
  std::array<OwnedStream, 3> planes;  // red, green and blue of a true-colour file
  int32_t width = 0, height = 0, colours = 0, rowsRead = 0;
  std::vector<uint8_t> row;           // a paletted row, or the three planes' rows
};

ModuleState<ImgSoftReadState> reader;

int read_error(FILE* stream = nullptr) { return stream_read_error(kFormat, stream); }

bool tag_is(const char* tag, const char* name) { return tag[0] == name[0] && tag[1] == name[1]; }

// The first run of digits of a field in memory (0 without one).
int32_t field_value(const char* field, int width) {
  int i = 0;
  while (i < width && !std::isdigit(uint8_t(field[i]))) ++i;
  int32_t value = 0;
  for (; i < width && std::isdigit(uint8_t(field[i])); ++i) value = value * 10 + (field[i] - '0');
  return value;
}

// What the records before the pixel data give.
struct Records {
  bool attributes = false, colourMap = false;
  int32_t width = 0, height = 0, colours = 0;
  int32_t mapEntries = 0;
  uint8_t palette[768] = {};
};

// One record other than "PD"; 0 with a message pending when it is damaged.
int read_record(FILE* in, const char* tag, int64_t length, Records& got) {
  if (tag_is(tag, "AT")) {
    if (length < kAttributeBytes) return read_error(in);
    got.attributes = true;
    got.width = read_decimal_field(in, kFieldDigits);
    got.height = read_decimal_field(in, kFieldDigits);
    got.colours = read_decimal_field(in, kFieldDigits);
    return !std::feof(in) && small_formats::skip_bytes(in, length - kAttributeBytes) ? 1 : read_error(in);
  }
  if (tag_is(tag, "CM")) {
    if (length > 768) return set_error_msg(MsgColourMapTooLarge);
    got.colourMap = true;
    got.mapEntries = int32_t(length / 3);
    const bool read = read_exactly(in, got.palette, size_t(got.mapEntries) * 3) &&
                      small_formats::skip_bytes(in, length % 3);
    return read ? 1 : read_error(in);
  }
  return small_formats::skip_bytes(in, length) ? 1 : read_error(in);
}

// The records up to "PD"; the stream is left at the pixel data.
int read_records(FILE* in, Records& got) {
  char signature[kSignatureBytes];
  if (!read_exactly(in, signature, sizeof signature)) return read_error(in);
  for (int records = 0; records < kMostRecords; ++records) {
    char tag[kTagBytes];
    if (!read_exactly(in, tag, sizeof tag)) return read_error(in);
    const int64_t length = read_decimal_field(in, kLengthDigits);
    if (std::feof(in) || std::ferror(in)) return read_error(in);
    if (tag_is(tag, "PD")) return 1;
    if (!read_record(in, tag, length, got)) return 0;
  }
  return read_error(in);
}

// The palette and colour count the records give; 0 with a message pending.
int settle_colours(Records& got) {
  if (!got.attributes) return set_error("Img Software Set file without an \"AT\" record: it gives no image size.\n");
  if (got.colourMap) {
    if (got.mapEntries != got.colours) return set_error_msg(MsgColourMapDepth);
  } else {
    if (got.colours > 256) return set_error_msg(MsgColourMapTooLarge);
    make_standard_palette(2, got.colours, got.palette);  // no map: show the indices as greys
  }
  return got.colours >= 1 ? 1 : read_error();
}

int open_paletted(OpenReadArgs& args, ImgSoftReadState& r) {
  Records got;
  if (!read_records(r.stream, got) || !settle_colours(got)) return 0;
  if (got.width < 1 || got.height < 1) return read_error();
  if (!small_formats::bytes_are_there(r.stream, int64_t{got.width} * got.height)) return read_error(r.stream);
  r.width = got.width;
  r.height = got.height;
  r.colours = got.colours;
  describe_input(args, r.width, r.height, r.colours, got.palette);
  return 1;
}

int open_planes(OpenReadArgs& args, ImgSoftReadState& r) {
  r.width = read_decimal_field(r.stream, kFieldDigits);
  r.height = read_decimal_field(r.stream, kFieldDigits);
  if (std::feof(r.stream) || r.width < 1 || r.height < 1) return read_error(r.stream);
  r.stream.reset();
  for (int i = 0; i < 3; ++i) {
    const std::string plane = companion_name(args.name, kPlaneExtensions[i]);
    if (plane.empty()) return 0;
    if (!r.planes[i].open(plane.c_str(), "rb", true)) return read_error();
    if (!small_formats::bytes_are_there(r.planes[i], int64_t{r.width} * r.height)) return read_error(r.planes[i]);
  }
  r.trueColour = true;
  describe_input(args, r.width, r.height, -24, nullptr);
  return 1;
}

bool planes_exist(const char* name) {
  if (std::strlen(name) + 3 > size_t(kNameSize)) return false;  // no plane name would fit
  for (const char* extension : kPlaneExtensions) {
    if (access(companion_name(name, extension).c_str(), F_OK) != 0) return false;
  }
  return true;
}

bool is_blank_or_digit(char c) { return c == ' ' || std::isdigit(uint8_t(c)); }

}  // namespace

int imgsoft_identify(const char* name) {
  OwnedStream in;
  char h[kTrueColourHeaderBytes];
  if (!in.open(name, "rb") || !read_exactly(in, h, sizeof h)) return 0;
  if (std::memcmp(h, "SCMI", 4) == 0) return 1;
  if (!std::all_of(h, h + 8, is_blank_or_digit)) return 0;
  if (!std::all_of(h + 8, h + 12, [](char c) { return c == ' ' || c == '0'; })) return 0;
  const bool sized = field_value(h, kFieldDigits) >= kLeastIdentifiedSide &&
                     field_value(h + kFieldDigits, kFieldDigits) >= kLeastIdentifiedSide;
  // Digits and blanks begin many files (a Verity header for one): without
  // its planes this is not a true-colour size.
  return sized && planes_exist(name);
}

int imgsoft_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<ImgSoftReadState>();
  ImgSoftReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return read_error();
  const int first = std::getc(r.stream);
  std::rewind(r.stream);
  if (!(first == 'S' ? open_paletted(args, r) : open_planes(args, r))) return 0;
  try {
    r.row.assign(size_t(r.width) * (r.trueColour ? 3 : 1), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  reader.adopt(std::move(state));
  return 1;
}

int imgsoft_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  ImgSoftReadState& r = *reader;
  if (count < 0 || int64_t{r.rowsRead} + count > r.height) return read_error();
  const int32_t columns = std::clamp(width, 0, r.width);
  for (int32_t k = 0; k < count; ++k, ++r.rowsRead) {
    if (!r.trueColour) {
      if (!read_exactly(r.stream, r.row.data(), r.row.size())) return read_error(r.stream);
      legacy_io::drop_unknown_indices(r.row.data(), columns, r.colours);
      std::memcpy(rows + int64_t{k} * stride, r.row.data(), size_t(columns));
      continue;
    }
    uint8_t* rgb = rows + int64_t{k} * stride * 3;
    for (int i = 0; i < 3; ++i) {
      uint8_t* plane = r.row.data() + size_t(i) * r.width;
      if (!read_exactly(r.planes[i], plane, size_t(r.width))) return read_error(r.planes[i]);
      for (int32_t x = 0; x < columns; ++x) rgb[int64_t{x} * 3 + i] = plane[x];
    }
  }
  return 1;
}

void imgsoft_close_read(int) { reader.close(); }

const FormatModule imgsoftModule = {
    imgsoft_identify,   imgsoft_open_read,  imgsoft_read_rows,   imgsoft_close_read, nullptr,
    imgsoft_open_write, imgsoft_write_rows, imgsoft_close_write, 0,
};
