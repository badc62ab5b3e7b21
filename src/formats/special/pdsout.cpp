// PDS writer: 8-bit grey rows of the image's width, behind a fixed-length
// label padded with blanks to the fewest records that hold 800 bytes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pds.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Turns a palette image into a stream of one-byte grey samples behind a text label. Opening checks
// the arguments, builds the grey table and writes the whole label, then hands the state to
// `writer`; row calls map palette indices through that table and append them, and closing takes
// the state out again. Output is sequential, so rows must arrive from first to last.
constexpr int kFormat = 37;  // PDS
constexpr uint32_t kLabelBytes = 800;

struct PdsWriteState {
  OwnedStream stream;
  uint8_t grey[256] = {};
  int32_t width = 0, height = 0;
  // Rows written so far; it bounds later calls, since the label has already promised `height`
  // rows.
  int32_t line = 0;
  std::vector<uint8_t> samples;
};

ModuleState<PdsWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// Each image row is one record, so the file has `height + records` of them. Records count from 1,
// which puts the image at `records + 1`. With six numbers of at most ten digits the text stays
// under 800 characters, so the caller's resize only adds blanks.
std::string label_text(uint32_t width, uint32_t height, uint32_t records) {
  char text[kLabelBytes * 2];
  std::snprintf(text, sizeof text,
                "IMAGEIDENTIFIER                  = SFDU_LABEL\r\n"
                "/* IDENTIFIER ABOVE SHOULD BE REPLACED WITH GOOD SFDU LABEL\r\n"
                "/*               FILE FORMAT AND LENGTH\r\n"
                "RECORD_TYPE                      = FIXED_LENGTH\r\n"
                "RECORD_BYTES                     = %u\r\n"
                "FILE_RECORDS                     = %u\r\n"
                "LABEL_RECORDS                    = %u\r\n"
                "/*               RECORD POINTERS OF MAJOR OBJECTS\r\n"
                "^IMAGE                           = %u\r\n"
                "/*               DESCRIPTION OF OBJECTS IN FILE\r\n"
                "OBJECT                           = IMAGE\r\n"
                " LINES                           = %u\r\n"
                " LINE_SAMPLES                    = %u\r\n"
                " SAMPLE_TYPE                     = UNSIGNED_INTEGER\r\n"
                " SAMPLE_BITS                     = 8\r\n"
                " SAMPLE_BIT_MASK                 = 2#11111111#\r\n"
                "END_OBJECT\r\n"
                "END\r\n",
                width, height + records, records, records + 1, height, width);
  return text;
}

}  // namespace

int pds_open_write(const OpenWriteArgs& args) {
  pds_close_write();
  if (args.width < 1 || args.height < 1 || args.colours < 1 || args.colours > 256 || args.palette == nullptr) {
    return set_io_error(kFormat, IoInternalError);
  }
  auto state = std::make_unique<PdsWriteState>();
  PdsWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.samples.resize(size_t(w.width));
  grey_of_palette(args.palette, args.colours, w.grey);
  // The label takes the fewest records of the image's width that hold 800 bytes.
  const uint32_t width = uint32_t(w.width);
  // Rounds up: width 300 gives 1099 / 300 = 3 records, a 900-byte label with the image at record
  // 4; width 1000 gives 1.
  const uint32_t records = (width + kLabelBytes - 1) / width;
  std::string label = label_text(width, uint32_t(w.height), records);
  label.resize(size_t(records) * width, ' ');
  w.stream = OwnedStream(open_output_stream(args.name, "wb", nullptr));
  if (w.stream == nullptr) return fail_write();
  if (std::fwrite(label.data(), 1, label.size(), w.stream) != label.size()) return fail_write();
  // Adopted only once the label is out; on an earlier return the local state is destroyed and
  // `writer` never receives it.
  writer.adopt(std::move(state));
  return 1;
}

int pds_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PdsWriteState& w = *writer;
  // Wider input is accepted and its extra pixels ignored. The sum is 64-bit so that a huge `count`
  // cannot overflow past the height check.
  if (width < w.width || count < 0 || int64_t{w.line} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  for (int32_t k = 0; k < count; ++k, ++w.line) {
    const uint8_t* row = rows + int64_t{k} * stride;
    // An 8-bit index cannot exceed the 256-entry table.
    for (int32_t x = 0; x < w.width; ++x) w.samples[size_t(x)] = w.grey[row[x]];
    if (std::fwrite(w.samples.data(), 1, w.samples.size(), w.stream) != w.samples.size()) return fail_write();
  }
  return 1;
}

int pds_close_write() {
  const std::unique_ptr<PdsWriteState> state = writer.take();
  // With no file open this succeeds, which lets opening call it unconditionally.
  return state ? state->stream.close_output(kFormat) : 1;
}
