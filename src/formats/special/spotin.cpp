// Spot Image reader: a GIS header with its ".bil"/".bip" data and ".clr"
// palette, or a file of fixed-length records, delivered as one grey or
// paletted band or as red, green and blue.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_raster.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "spot.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 39;  // Spot Image
constexpr int kIdentifyLines = 50;
// A header or palette text ends after this many lines at the latest (a
// text on a device has no end); real ones hold a few dozen, or 258.
constexpr int kMostTextLines = 1 << 16;

// The record layout: where the description's decimal fields start, and
// the bytes of every image record around its prefix, pixels and suffix.
constexpr int64_t kDescriptionFields = 232;
constexpr int64_t kRecordFront = 32, kRecordBack = 68;

struct SpotReadState {
  OwnedStream stream;  // the record file, or the header's data file
  bool records = false;
  BandSelection selection;  // one band, or three as red, green and blue
  bool rgbOrder = false;    // the data file's bands are red, green, blue (else blue, green, red)
  bool bip = false;         // the data file is interleaved by pixel
  int32_t width = 0, height = 0;
  int32_t colours = 256;
  int32_t prefix = 0, suffix = 0;  // bytes around the pixels of a record
  int32_t row = 0;                 // the next row to deliver
  std::vector<uint8_t> samples;    // a record up to its last pixel, or a line of the data file
};

ModuleState<SpotReadState> reader;

// A file that cannot be opened says why; a fault of its content or its
// end does not, unless the stream failed.
int fail_open() { return set_io_error(kFormat, IoReadError); }
int fail_read(FILE* stream = nullptr) { return file_read_error(kFormat, stream); }

int refuse_band_count(int64_t bands) {
  return set_error_fmt("Spot Image files of one band or three can be read; this one has %d.\n",
                       static_cast<int>(std::clamp<int64_t>(bands, INT32_MIN, INT32_MAX)));
}

bool readable_record_length(int64_t length) { return length == 5400 || length == 8640 || length == 10980; }

// The lines of a header or palette text: at most 80 characters each (so a
// record written without a line end is a line of its own), folded to upper
// case, '!' comments passed over.
class TextLines {
 public:
  TextLines(FILE* stream, int mostLines) : stream_(stream), left_(mostLines) {}
  bool next() {
    while (left_-- > 0 && read_text_line(line_, sizeof line_, stream_) != nullptr) {
      upper_case_in_place(line_);
      if (line_[0] != '!') return true;
    }
    return false;
  }
  const char* text() const { return line_; }

 private:
  FILE* stream_;
  int left_;
  char line_[kSpotRecordChars + 1] = {};
};

const char* skip_space(const char* p) {
  while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Up to `count` decimal numbers from `text` (blanks before each); how many
// were there.
int read_numbers(const char* text, long* values, int count) {
  int read = 0;
  for (; read < count; ++read) {
    char* end = nullptr;
    values[read] = std::strtol(text, &end, 10);
    if (end == text) break;
    text = end;
  }
  return read;
}

long number_at(const char* text) {
  long value = 0;
  return read_numbers(text, &value, 1) == 1 ? value : 0;
}

// BAND_RGB's value: 1 2 3 (three numbers, or the digits 123) puts the
// bands in red, green, blue order; anything else leaves blue, green, red.
bool red_green_blue_order(const char* line) {
  const char* p = skip_space(line);
  while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p))) ++p;  // the keyword
  long bands[3];
  if (read_numbers(p, bands, 3) == 3 && std::all_of(bands, bands + 3, [](long b) { return b >= 1 && b <= 3; })) {
    return bands[0] == 1 && bands[1] == 2 && bands[2] == 3;
  }
  p = skip_space(p);
  return std::strncmp(p, "123", 3) == 0;
}

struct GisHeader {
  long width = 0, height = 0, bands = 1;
  bool rgbOrder = false, bip = false;
};

// Every line is looked at for each keyword; a later line wins.
GisHeader read_gis_header(FILE* stream) {
  GisHeader h;
  TextLines lines(stream, kMostTextLines);
  while (lines.next()) {
    const char* line = lines.text();
    if (std::strstr(line, "NCOLS") != nullptr) h.width = number_at(line + 5);
    if (std::strstr(line, "NROWS") != nullptr) h.height = number_at(line + 5);
    if (std::strstr(line, "NBANDS") != nullptr) h.bands = number_at(line + 6);
    if (std::strstr(line, "BAND_RGB") != nullptr) h.rgbOrder = red_green_blue_order(line);
    if (std::strstr(line, "LAYOUT") != nullptr && std::strstr(line, "BIP") != nullptr) h.bip = true;
  }
  return h;
}

// The ".clr" file beside a one-band header laid over the grey palette: the
// colour count is its largest index plus one.  Without the file, message
// 67 and 256 greys.  0 with message 25 pending when the name is too long.
int32_t read_clr_palette(const char* name, uint8_t* palette) {
  const std::string clr = companion_name(name, ".clr");
  if (clr.empty()) return 0;
  OwnedStream in;
  if (!in.open(clr.c_str(), "rb")) {
    if (!quiet) print_message(MsgPaletteFileNotFound, clr.c_str());
    return 256;
  }
  long largest = 0;
  TextLines lines(in, kMostTextLines);
  while (lines.next()) {
    long entry[4];
    // The palette has 256 entries: a line for any other index is not one of them.
    if (read_numbers(lines.text(), entry, 4) != 4 || entry[0] < 0 || entry[0] > 255) continue;
    for (int c = 0; c < 3; ++c) palette[3 * entry[0] + c] = static_cast<uint8_t>(entry[c + 1]);
    largest = std::max(largest, entry[0]);
  }
  return largest > 0 ? static_cast<int32_t>(largest) + 1 : 256;
}

int open_records(SpotReadState& r, uint8_t* palette) {
  uint8_t head[12];
  if (fseeko(r.stream, 0, SEEK_SET) != 0 || !read_exactly(r.stream, head, sizeof head)) return fail_read(r.stream);
  const int64_t recordLength = load_be32(head + 8);
  if (!readable_record_length(recordLength)) {
    return set_error_msg_int(MsgRecordLength, static_cast<int32_t>(recordLength));
  }
  if (fseeko(r.stream, kDescriptionFields, SEEK_SET) != 0) return fail_read(r.stream);
  const int bands = read_decimal_field(r.stream, 4);
  const int height = read_decimal_field(r.stream, 8);
  r.prefix = read_decimal_field(r.stream, 4);
  const int width = read_decimal_field(r.stream, 8);
  r.suffix = read_decimal_field(r.stream, 4);
  const int leading = read_decimal_field(r.stream, 4);
  read_decimal_field(r.stream, 4);
  if (std::ferror(r.stream) || std::feof(r.stream)) return fail_read(r.stream);
  const int64_t described = int64_t{width} + r.prefix + r.suffix + kRecordFront + kRecordBack;
  if (recordLength != described) {
    return set_error_msg_int2(MsgRecordLengthMismatch, static_cast<int32_t>(recordLength),
                              static_cast<int32_t>(described));
  }
  if (bands != 1 && bands != 3) return refuse_band_count(bands);
  if (!band_raster_sides_fit(width, height)) return fail_read();
  r.records = true;
  r.selection.count = bands;
  r.width = width;
  r.height = height;
  r.samples.resize(static_cast<size_t>(kRecordFront + r.prefix + width));
  grey_palette(palette, 256, 1);
  return fseeko(r.stream, recordLength * (int64_t{leading} * bands + 1), SEEK_SET) == 0 ? 1 : fail_read(r.stream);
}

int open_data_file(SpotReadState& r, const char* name) {
  const char* lower = r.bip ? ".bip" : ".bil";
  const char* upper = r.bip ? ".BIP" : ".BIL";
  const std::string data = find_companion(name, {lower, upper});
  if (data.empty()) {
    if (pendingState != 0) return 0;
    return set_error_fmt_str("File %s not found\n", companion_name(name, upper).c_str());
  }
  return r.stream.open(data.c_str(), "rb", true) ? 1 : fail_open();
}

int open_gis_header(SpotReadState& r, const char* name, uint8_t* palette) {
  GisHeader h;
  {
    OwnedStream header;
    if (!header.open(name, "rb")) return fail_open();
    h = read_gis_header(header);
  }
  if (!band_raster_sides_fit(h.width, h.height)) return fail_read();
  if (h.bands != 1 && h.bands != 3) return refuse_band_count(h.bands);
  r.width = static_cast<int32_t>(h.width);
  r.height = static_cast<int32_t>(h.height);
  r.selection.count = static_cast<int32_t>(h.bands);
  r.rgbOrder = h.rgbOrder;
  r.bip = h.bip;
  grey_palette(palette, 256, 1);
  if (r.selection.count == 1) {
    r.colours = read_clr_palette(name, palette);
    if (r.colours == 0) return 0;
  }
  r.samples.resize(static_cast<size_t>(r.width) * (r.bip && r.selection.count == 3 ? 3 : 1));
  return open_data_file(r, name);
}

// One record of the record layout: its band's pixels into every `step`th
// byte of `out`.
bool read_record(SpotReadState& r, uint8_t* out, int32_t delivered, int step) {
  if (!read_exactly(r.stream, r.samples.data(), r.samples.size())) return false;
  const uint8_t* pixels = r.samples.data() + kRecordFront + r.prefix;
  for (int32_t x = 0; x < delivered; ++x) out[x * step] = pixels[x];
  return fseeko(r.stream, int64_t{r.suffix} + kRecordBack, SEEK_CUR) == 0;
}

bool read_record_row(SpotReadState& r, uint8_t* row, int32_t delivered) {
  const int step = r.selection.count;
  for (int k = 0; k < step; ++k) {
    if (!read_record(r, row + k, delivered, step)) return false;
  }
  return true;
}

bool read_data_row(SpotReadState& r, uint8_t* row, int32_t delivered) {
  if (r.selection.count == 1) {
    if (!read_exactly(r.stream, r.samples.data(), r.samples.size())) return false;
    for (int32_t x = 0; x < delivered; ++x) row[x] = r.samples[size_t(x)] < r.colours ? r.samples[size_t(x)] : 0;
    return true;
  }
  if (r.bip) {
    if (!read_exactly(r.stream, r.samples.data(), r.samples.size())) return false;
    for (int32_t x = 0; x < delivered; ++x) {
      const uint8_t* in = r.samples.data() + 3 * x;
      for (int c = 0; c < 3; ++c) row[3 * x + c] = in[r.rgbOrder ? c : 2 - c];
    }
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    if (!read_exactly(r.stream, r.samples.data(), r.samples.size())) return false;
    place_band_samples(r.samples.data(), delivered, r.selection, r.rgbOrder ? k : 2 - k, row);
  }
  return true;
}

}  // namespace

int spot_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[12];
  if (read_exactly(in, head, sizeof head) && load_be32(head) == 1) {
    const int64_t length = load_be32(head + 8);
    if (length == 3960 || readable_record_length(length)) return 1;
  }
  if (fseeko(in, 0, SEEK_SET) != 0) return 0;
  TextLines lines(in, kIdentifyLines);
  while (lines.next()) {
    if (std::strstr(lines.text(), "NCOLS") != nullptr || std::strstr(lines.text(), "NROWS") != nullptr) return 1;
  }
  return 0;
}

int spot_open_read(OpenReadArgs& args) {
  spot_close_read(1);
  auto state = std::make_unique<SpotReadState>();
  SpotReadState& r = *state;
  if (!r.stream.open(args.name, "rb", true)) return fail_open();
  uint8_t palette[768] = {};
  uint8_t first[4];
  const bool records = read_exactly(r.stream, first, sizeof first) && load_be32(first) == 1;
  if (records) {
    if (!open_records(r, palette)) return 0;
  } else {
    r.stream.reset();
    if (!open_gis_header(r, args.name, palette)) return 0;
  }
  describe_input(args, r.width, r.height, r.selection.count == 1 ? r.colours : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

int spot_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  SpotReadState& r = *reader;
  if (count < 0 || int64_t{r.row} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  const int64_t rowBytes = int64_t{stride} * r.selection.count;
  for (int32_t y = 0; y < count; ++y, ++r.row) {
    uint8_t* row = rows + y * rowBytes;
    if (!(r.records ? read_record_row(r, row, delivered) : read_data_row(r, row, delivered))) return fail_read(r.stream);
  }
  return 1;
}

void spot_close_read(int) { reader.close(); }

const FormatModule spotModule = {
    spot_identify,   spot_open_read,  spot_read_rows,   spot_close_read, spot_set_output_type,
    spot_open_write, spot_write_rows, spot_close_write, 0,
};
