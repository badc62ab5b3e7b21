// ER Mapper reader: the header's keywords found one after another in file
// order (lines folded to lower case, '#' comments cut), then one band as
// grey or three as red, green and blue from the data file.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "band_raster.h"
#include "ermapper.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "stream_io.h"

namespace {

constexpr int kFormat = 59;  // ER Mapper Raster
constexpr int kLineSize = 255;  // header lines of at most 254 characters
constexpr int kIdentifyLines = 50;
// A header ends after this many lines at the latest (a header on a device
// has no end); real ones hold a few hundred.
constexpr int kMostHeaderLines = 1 << 18;

struct ErMapperReadState {
  OwnedStream data;
  BandSelection selection;
  int32_t bandCount = 0;
  int32_t width = 0, height = 0;
  int64_t headerOffset = 0;
  int32_t line = 0;
  std::vector<uint8_t> samples;
};

ModuleState<ErMapperReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// The header as lines cut at '#' and folded to lower case, searched for one
// keyword after another.
class HeaderLines {
 public:
  explicit HeaderLines(FILE* stream) : stream_(stream) {}
  bool next() {
    if (++lines_ > kMostHeaderLines || read_text_line(line_, kLineSize, stream_) == nullptr) return false;
    line_[std::strcspn(line_, "#\n")] = 0;
    lower_case_in_place(line_);
    return true;
  }
  // The place of `keyword` in the next line that holds it; null when no
  // line up to the end does.
  const char* find(const char* keyword) {
    while (next()) {
      if (const char* at = std::strstr(line_, keyword)) return at;
    }
    return nullptr;
  }
  FILE* stream() const { return stream_; }
  const char* text() const { return line_; }

 private:
  FILE* stream_;
  int lines_ = 0;
  char line_[kLineSize] = {};
};

// The text after the first '=' that follows the keyword at `at`; null
// without one.
const char* value_of(const char* at) {
  const char* equals = std::strchr(at, '=');
  return equals != nullptr ? equals + 1 : nullptr;
}

// The first run of letters (and, with `withDigits`, digits) of a value.
std::string word_of(const char* value, bool withDigits) {
  auto part = [withDigits](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || (withDigits && std::isdigit(static_cast<unsigned char>(c)));
  };
  while (*value != 0 && !std::isalpha(static_cast<unsigned char>(*value))) ++value;
  std::string word;
  while (part(*value)) word += *value++;
  return word;
}

// The decimal number that begins at the first digit of a value, negative
// when a minus sign stands just before it; false without a digit.
bool number_of(const char* value, int64_t& number) {
  const char* digit = value;
  while (*digit != 0 && !std::isdigit(static_cast<unsigned char>(*digit))) ++digit;
  if (*digit == 0) return false;
  number = 0;
  for (; std::isdigit(static_cast<unsigned char>(*digit)); ++digit) {
    number = std::min<int64_t>(number * 10 + (*digit - '0'), INT64_MAX / 16);
  }
  const char* first = digit;
  while (first > value && std::isdigit(static_cast<unsigned char>(first[-1]))) --first;
  if (first > value && first[-1] == '-') number = -number;
  return true;
}

bool find_word(HeaderLines& header, const char* keyword, std::string& word, bool withDigits = false) {
  const char* at = header.find(keyword);
  const char* value = at != nullptr ? value_of(at + std::strlen(keyword)) : nullptr;
  if (value == nullptr) return false;
  word = word_of(value, withDigits);
  return !word.empty();
}

bool find_number(HeaderLines& header, const char* keyword, int64_t& number) {
  const char* at = header.find(keyword);
  const char* value = at != nullptr ? value_of(at + std::strlen(keyword)) : nullptr;
  return value != nullptr && number_of(value, number);
}

// HeaderOffset may stand anywhere after DatasetHeader; the search for it
// goes back to where it began.  0 when absent.
bool find_header_offset(HeaderLines& header, int64_t& offset) {
  offset = 0;
  const off_t start = ftello(header.stream());
  if (start < 0) return false;
  bool ok = true;
  if (const char* at = header.find("headeroffset")) {
    const char* value = value_of(at + std::strlen("headeroffset"));
    ok = value != nullptr && number_of(value, offset) && offset >= 0;
  }
  return fseeko(header.stream(), start, SEEK_SET) == 0 && ok;
}

// Reads the header's keywords into `r`; 0 after recording a failure.
int read_header(HeaderLines& header, ErMapperReadState& r) {
  if (header.find("datasetheader") == nullptr) return fail_read();
  if (!find_header_offset(header, r.headerOffset)) return fail_read();
  std::string dataType, byteOrder, cellType;
  if (!find_word(header, "datatype", dataType)) return fail_read();
  if (dataType != "raster") return set_error_msg_str(MsgErMapperNotRaster, dataType.c_str());
  if (!find_word(header, "byteorder", byteOrder)) return fail_read();
  if (header.find("rasterinfo") == nullptr) return fail_read();
  // The whole value: its first word alone ("unsigned") would take 16-bit
  // cells for bytes.
  if (!find_word(header, "celltype", cellType, true)) return fail_read();
  if (cellType != "unsigned8bitinteger") {
    return set_error_fmt_str("Korvane can only read ER Mapper images of Unsigned8BitInteger cells (the file "
                             "you are\nattempting to read has %s cells).\n",
                             cellType.c_str());
  }
  int64_t lines = 0, cells = 0, bands = 0;
  if (!find_number(header, "nroflines", lines) || !find_number(header, "nrofcellsperline", cells) ||
      !find_number(header, "nrofbands", bands)) {
    return fail_read();
  }
  if (!band_raster_sides_fit(cells, lines) || bands < 1 || bands > INT32_MAX) return fail_read();
  r.width = static_cast<int32_t>(cells);
  r.height = static_cast<int32_t>(lines);
  r.bandCount = static_cast<int32_t>(bands);
  return 1;
}

int64_t line_offset(const ErMapperReadState& r, int32_t band) {
  return r.headerOffset + int64_t{r.width} * (int64_t{r.bandCount} * r.line + band - 1);
}

}  // namespace

std::string ermapper_data_name(const char* name) {
  if (!has_extension(name)) {
    set_error_fmt_str("The ER Mapper header %s has no extension: its data file, the header's name without "
                      "the extension, would be the header itself.\n",
                      name);
    return {};
  }
  std::vector<char> work(name, name + std::strlen(name) + 1);
  strip_extension(work.data());
  return work.data();
}

int ermapper_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  HeaderLines header(in);
  for (int i = 0; i < kIdentifyLines && header.next(); ++i) {
    if (std::strstr(header.text(), "datasetheader") != nullptr) return 1;
  }
  return 0;
}

int ermapper_open_read(OpenReadArgs& args) {
  ermapper_close_read(1);
  auto state = std::make_unique<ErMapperReadState>();
  ErMapperReadState& r = *state;
  {
    OwnedStream headerFile;
    if (!headerFile.open(args.name, "rb")) return fail_read();
    HeaderLines header(headerFile);
    if (!read_header(header, r)) return 0;
  }
  if (!select_bands(r.selection, args.sel1, args.sel2, args.sel3, r.bandCount, kFormat)) return 0;
  const std::string dataName = ermapper_data_name(args.name);
  if (dataName.empty()) return 0;
  if (!r.data.open(dataName.c_str(), "rb", true)) return fail_read();
  r.samples.resize(static_cast<size_t>(r.width));
  describe_band_selection(args, r.width, r.height, r.selection);
  reader.adopt(std::move(state));
  return 1;
}

int ermapper_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  ErMapperReadState& r = *reader;
  if (count < 0 || int64_t{r.line} + count > r.height) return fail_read();
  const int32_t delivered = std::min(width, r.width);
  const int64_t rowBytes = int64_t{stride} * r.selection.count;
  for (int32_t y = 0; y < count; ++y, ++r.line) {
    for (int32_t k = 0; k < r.selection.count; ++k) {
      if (fseeko(r.data, line_offset(r, r.selection.bands[k]), SEEK_SET) != 0 ||
          !read_exactly(r.data, r.samples.data(), r.samples.size())) {
        return fail_read();
      }
      place_band_samples(r.samples.data(), delivered, r.selection, k, rows + y * rowBytes);
    }
  }
  return 1;
}

void ermapper_close_read(int) { reader.close(); }

const FormatModule ermapperModule = {
    ermapper_identify,   ermapper_open_read,   ermapper_read_rows,   ermapper_close_read, nullptr,
    ermapper_open_write, ermapper_write_rows,  ermapper_close_write, 0,
};
