// The PDS record layer and label parser.
//
// Records: variable-length records are a 16-bit little-endian byte count L,
// L bytes and a pad byte when L is odd; fixed-length ones RECORD_BYTES
// bytes; a stream file's label is text lines.  The first 16-bit word of a
// file tells variable length (below 100) from the rest.  Label lines are
// records (variable kind) or text lines, in which line ends inside double
// quotes or parentheses do not count; "/*" begins a comment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "module_state.h"

enum class PdsRecordKind : uint8_t { Unknown = 0, Fixed = 1, Variable = 2, Stream = 3 };
enum class PdsEncoding : uint8_t { Unknown = 0, None = 1, FirstDifference = 2 };

// The records of the open label or data file.
class PdsRecords {
 public:
  OwnedStream stream;
  PdsRecordKind kind = PdsRecordKind::Unknown;
  int32_t recordBytes = 0;
  int64_t current = 0;  // records read since the start of the file

  // The next label line, comment cut off; false at the end of the file (or
  // after a read error, then recorded).
  bool read_label_line(std::string& line);
  // Makes the next record the current one (an empty one at the end of the
  // file).
  void read_record();
  // The next byte of the current record, going on into the next record
  // when it is used up; false, with a read error recorded, at an empty one.
  bool next_byte(uint8_t& byte);
  // Drops what is left of the current record.
  void drop_record() { left_ = 0; }
  size_t record_left() const { return left_; }
  const uint8_t* record_bytes() const { return buffer_.data() + cursor_; }
  // Positions the file at record `number` (from 1); false with a read
  // error recorded.
  bool seek_record(int64_t number);

 private:
  bool read_variable_line(std::string& line);
  bool read_text_line(std::string& line);

  std::vector<uint8_t> buffer_;
  size_t cursor_ = 0, left_ = 0;
  int64_t labelBytes_ = 0;  // read as label lines so far
};

// What the label says, as the reader uses it.
struct PdsLabel {
  int32_t recordBytes = 0, labelRecords = 0, labelRecordBytes = 0;
  int32_t headerRecords = 0, headerRecordBytes = 0;
  int32_t histogramRecord = 0, imageRecord = 0;
  std::string dataFile;  // empty when the image is in the label file
  PdsEncoding encoding = PdsEncoding::None;
  int32_t lines = 0, lineSamples = 0, lineSuffixBytes = 0;
  int32_t sampleBits = 8;
  int32_t items = 0, itemBits = 0;
  bool vaxItems = false;
  bool colourTable = false;
  int32_t tableRows = 0;
};

// Reads the label of `name` from `records` (open at the file's start, its
// kind settled) up to END or the end of the file.  1, or 0 with a message
// pending.
int pds_read_label(PdsRecords& records, const char* name, PdsLabel& label);

// The value text of `keyword` at the start of `line` (after white space,
// the keyword in any case, then white space, '=' and white space); null
// when the line holds another keyword.
const char* pds_match_keyword(const char* line, const char* keyword);
// Whether `value` begins with `word` (in any case) followed by white space
// or its end.
bool pds_match_value(const char* value, const char* word);
// A decimal number, or radix#digits# (2#11111111# and 16#FF# are 255);
// what follows the digits is ignored, a value beginning otherwise is 0.
int32_t pds_parse_number(const char* text);
