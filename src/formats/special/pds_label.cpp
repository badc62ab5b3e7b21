// The PDS record layer and the label's keywords.
#include "pds_label.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"

namespace {

constexpr int kFormat = 37;  // PDS
// A label line ends after this many bytes at the latest, and the label
// after this many in all: a label without END in a file without end (a
// device) must still come to an end.  Real labels are a few kilobytes.
constexpr size_t kMostLineBytes = 1 << 16;
constexpr int64_t kMostLabelBytes = int64_t{16} << 20;
constexpr int kCtrlZ = 26;

int fail_read() { return set_io_error(kFormat, IoReadError); }

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skip_space(const char* p) {
  while (*p != 0 && space(*p)) ++p;
  return p;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// A 16-bit little-endian word, or -1 at the end of the file.
int read_word(FILE* in) {
  const int low = std::getc(in);
  const int high = std::getc(in);
  return low == EOF || high == EOF ? -1 : low | high << 8;
}

enum class ObjectKind { None, Image, Histogram };

struct LabelParse {
  PdsRecords& records;
  const char* labelName;
  PdsLabel& label;
  ObjectKind object = ObjectKind::None;
  bool ended = false;
};

// The data file a pointer value names: '\' read as '/', alone when it
// begins with '/', else in the label's folder.  The value's name ends at a
// quote, an apostrophe or the line end.  Returns where the name ended.
const char* take_data_file(LabelParse& p, const char* value) {
  std::string name;
  for (; *value != 0 && std::strchr("\"'\r\n", *value) == nullptr; ++value) {
    name += *value == '\\' ? '/' : *value;
  }
  std::string folder;
  if (name.empty() || name[0] != '/') {
    const char* slash = std::strrchr(p.labelName, '/');
    if (slash != nullptr) folder.assign(p.labelName, size_t(slash - p.labelName) + 1);
  }
  p.label.dataFile = folder + name;
  if (p.label.dataFile.size() >= size_t(kNameSize)) {
    p.label.dataFile.clear();
    set_error_msg(MsgFileNameTooLong);
  }
  return value;
}

void take_image_pointer(LabelParse& p, const char* value) {
  if (*value != '(') {
    p.label.imageRecord = pds_parse_number(value);
    return;
  }
  while (*value != 0 && std::strchr("'(\"", *value) != nullptr) ++value;
  value = take_data_file(p, value);
  while (*value != 0 && std::strchr("\"', ", *value) != nullptr) ++value;
  p.label.imageRecord = pds_parse_number(value);
}

// RECORD_TYPE may confirm or narrow the kind the first word gave; any other
// type leaves no way to read the records.
int take_record_type(LabelParse& p, const char* value) {
  PdsRecordKind& kind = p.records.kind;
  if (pds_match_value(value, "FIXED_LENGTH")) return kind == PdsRecordKind::Fixed ? 1 : fail_read();
  if (pds_match_value(value, "VARIABLE_LENGTH")) return kind == PdsRecordKind::Variable ? 1 : fail_read();
  if (pds_match_value(value, "STREAM")) {
    if (kind != PdsRecordKind::Fixed && kind != PdsRecordKind::Stream) return fail_read();
    kind = PdsRecordKind::Stream;
    return 1;
  }
  kind = PdsRecordKind::Unknown;
  return fail_read();
}

void take_object(LabelParse& p, const char* value, bool histogramAllowed) {
  p.object = ObjectKind::None;
  if (histogramAllowed && pds_match_value(value, "ENCODING_HISTOGRAM")) p.object = ObjectKind::Histogram;
  if (pds_match_value(value, "IMAGE")) p.object = ObjectKind::Image;
  if (pds_match_value(value, "TABLE")) p.label.colourTable = true;
}

// The keywords that act anywhere.  1 when the line was taken, 0 after a
// failure, -1 when none matched.
int take_general_keyword(LabelParse& p, const char* line) {
  PdsLabel& l = p.label;
  const char* v = nullptr;
  if ((v = pds_match_keyword(line, "RECORD_TYPE"))) return take_record_type(p, v);
  if ((v = pds_match_keyword(line, "TABLE_ROWS"))) return l.tableRows = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "TABLE_COLUMNS")) || (v = pds_match_keyword(line, "ROW_COLUMNS"))) {
    return pds_parse_number(v) == 4 ? 1 : fail_read();
  }
  if ((v = pds_match_keyword(line, "RECORD_BYTES"))) return l.recordBytes = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "HEADER_RECORD_BYTES"))) return l.headerRecordBytes = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "HEADER_RECORDS"))) return l.headerRecords = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "LABEL_RECORD_BYTES"))) return l.labelRecordBytes = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "LABEL_RECORDS"))) return l.labelRecords = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "^ENCODING_HISTOGRAM"))) return l.histogramRecord = pds_parse_number(v), 1;
  if ((v = pds_match_keyword(line, "^IMAGE"))) return take_image_pointer(p, v), pendingState == 0;
  if ((v = pds_match_keyword(line, "IMAGE_POINTER"))) {
    while (*v == '\'' || *v == '"') ++v;
    return take_data_file(p, v), pendingState == 0;
  }
  if ((v = pds_match_keyword(line, "OBJECT"))) return take_object(p, v, true), 1;
  if ((v = pds_match_keyword(line, "FILE_TYPE"))) return take_object(p, v, false), 1;
  return -1;
}

// The keywords of the histogram and image objects, and the object's end.
int take_object_keyword(LabelParse& p, const char* line) {
  PdsLabel& l = p.label;
  const char* v = nullptr;
  const bool histogram = p.object == ObjectKind::Histogram, image = p.object == ObjectKind::Image;
  if ((v = pds_match_keyword(line, "ITEMS"))) return histogram ? (l.items = pds_parse_number(v), 1) : 1;
  if ((v = pds_match_keyword(line, "ITEM_TYPE"))) return histogram ? (l.vaxItems = pds_match_value(v, "VAX_INTEGER"), 1) : 1;
  if ((v = pds_match_keyword(line, "ITEM_BITS"))) return histogram ? (l.itemBits = pds_parse_number(v), 1) : 1;
  if (pds_match_keyword(line, "END_OBJECT")) return p.object = ObjectKind::None, 1;
  if ((v = pds_match_keyword(line, "ENCODING_TYPE"))) {
    if (image) l.encoding = pds_match_value(v, "HUFFMAN_FIRST_DIFFERENCE") ? PdsEncoding::FirstDifference : PdsEncoding::Unknown;
    return 1;
  }
  if ((v = pds_match_keyword(line, "LINES")) || (v = pds_match_keyword(line, "IMAGE_LINES"))) {
    return image ? (l.lines = pds_parse_number(v), 1) : 1;
  }
  if ((v = pds_match_keyword(line, "LINE_SAMPLES"))) return image ? (l.lineSamples = pds_parse_number(v), 1) : 1;
  if ((v = pds_match_keyword(line, "LINE_SUFFIX_BYTES"))) return image ? (l.lineSuffixBytes = pds_parse_number(v), 1) : 1;
  if ((v = pds_match_keyword(line, "SAMPLE_BITS"))) return image ? (l.sampleBits = pds_parse_number(v), 1) : 1;
  if (pds_match_keyword(line, "END")) return p.ended = true, 1;
  return -1;
}

}  // namespace

// ---- Records ------------------------------------------------------------------

bool PdsRecords::read_variable_line(std::string& line) {
  const int length = read_word(stream);
  if (length < 0) return false;
  const size_t stored = size_t(length + 1) & ~size_t{1};  // the pad byte belongs to the line
  labelBytes_ += 2 + int64_t(stored);
  line.resize(stored);
  if (!read_exactly(stream, line.data(), stored)) {
    fail_read();
    return false;
  }
  return true;
}

bool PdsRecords::read_text_line(std::string& line) {
  int c = std::getc(stream);
  if (c == EOF) return false;
  bool quoted = false, bracketed = false;
  for (; c != EOF && line.size() < kMostLineBytes; c = std::getc(stream)) {
    if (!quoted && !bracketed && (c == '\r' || c == '\n' || c == kCtrlZ)) break;
    if (c == '"') quoted = !quoted;
    if (c == '(') bracketed = true;
    if (c == ')') bracketed = false;
    line += char(c);
  }
  labelBytes_ += int64_t(line.size()) + 1;
  if (line.size() == kMostLineBytes) {  // cut: what follows is the next line
    if (c != EOF) std::ungetc(c, stream);
  } else if (c != EOF) {  // the line end: one character, and a line feed after it
    const int next = std::getc(stream);
    if (next != '\n' && next != EOF) std::ungetc(next, stream);
  }
  return true;
}

bool PdsRecords::read_label_line(std::string& line) {
  line.clear();
  if (pendingState != 0 || labelBytes_ > kMostLabelBytes) return false;
  const bool read = kind == PdsRecordKind::Variable ? read_variable_line(line) : read_text_line(line);
  if (!read) return false;
  const size_t comment = line.find("/*");
  if (comment != std::string::npos) line.resize(comment);
  line.resize(std::strlen(line.c_str()));  // a zero byte ends the text
  ++current;
  return true;
}

void PdsRecords::read_record() {
  cursor_ = left_ = 0;
  ++current;
  int64_t length = recordBytes, stored = recordBytes;
  if (kind == PdsRecordKind::Variable) {
    length = read_word(stream);
    if (length < 0) return;  // the end: an empty record
    stored = (length + 1) & ~1;  // with its pad byte
  }
  // A record is never longer than what the file has left.
  const int64_t there = stream_bytes_left(stream);
  if (there >= 0) stored = std::min(stored, there);
  if (stored <= 0) return;
  if (buffer_.size() < size_t(stored)) buffer_.resize(size_t(stored) + 20);
  left_ = std::min<size_t>(std::fread(buffer_.data(), 1, size_t(stored), stream), size_t(length));
}

bool PdsRecords::next_byte(uint8_t& byte) {
  if (left_ == 0) read_record();
  if (left_ == 0) {
    fail_read();
    return false;
  }
  byte = buffer_[cursor_++];
  --left_;
  return true;
}

bool PdsRecords::seek_record(int64_t number) {
  if (number < 1) return fail_read();
  if (kind != PdsRecordKind::Variable) {
    return fseeko(stream, (number - 1) * int64_t{recordBytes}, SEEK_SET) == 0 || fail_read();
  }
  if (number - 1 < current) {
    if (fseeko(stream, 0, SEEK_SET) != 0) return fail_read();
    current = 0;
  }
  // Every record takes two bytes at least: no walk goes past the file's
  // end, nor, on a device, on for ever.
  const int64_t there = stream_bytes_left(stream);
  const int64_t most = current + (there >= 0 ? there / 2 + 1 : kMostLabelBytes);
  if (number - 1 > most) return fail_read();
  for (; current < number - 1; ++current) {
    const int length = read_word(stream);
    if (length < 0 || fseeko(stream, (length + 1) & ~1, SEEK_CUR) != 0) return fail_read();
  }
  left_ = 0;
  return true;
}

// ---- Keywords -----------------------------------------------------------------------

const char* pds_match_keyword(const char* line, const char* keyword) {
  line = skip_space(line);
  const size_t length = std::strlen(keyword);
  if (strncasecmp(line, keyword, length) != 0) return nullptr;
  const char after = line[length];
  if (after != 0 && after != '=' && !space(after)) return nullptr;
  const char* value = skip_space(line + length);
  if (*value == '=') ++value;
  return skip_space(value);
}

bool pds_match_value(const char* value, const char* word) {
  const size_t length = std::strlen(word);
  return strncasecmp(value, word, length) == 0 && (value[length] == 0 || space(value[length]));
}

int32_t pds_parse_number(const char* text) {
  const char* end = text;
  while (digit_value(*end) >= 0) ++end;
  int64_t radix = 10;
  const char* digits = text;
  if (*end == '#' && end > text) {
    radix = 0;
    for (const char* p = text; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      radix = std::min<int64_t>(radix * 10 + (*p - '0'), 100);
    }
    if (radix < 2 || radix > 36) return 0;
    digits = end + 1;
  }
  int64_t value = 0;
  for (int d = digit_value(*digits); d >= 0 && d < radix; d = digit_value(*++digits)) {
    value = std::min<int64_t>(value * radix + d, INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

int pds_read_label(PdsRecords& records, const char* name, PdsLabel& label) {
  LabelParse parse{records, name, label};
  std::string line;
  while (!parse.ended && records.read_label_line(line)) {
    const char* text = line.c_str();
    int taken = take_general_keyword(parse, text);
    if (taken < 0) taken = take_object_keyword(parse, text);
    if (taken == 0) return 0;
  }
  return pendingState == 0;
}
