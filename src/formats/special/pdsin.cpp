// PDS reader: the label (pds_label.h), the colour table and histogram that
// follow it, the data file it may name, then rows of 1, 4 or 8 bits stored
// plainly or as first differences (pds_huffman.h).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_raster.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pds.h"
#include "pds_huffman.h"
#include "pds_label.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Opening tells the record kind from the first word, parses the label, and follows it to the
// histogram, colour table and data file until the stream stands at the first image row. The order
// matters: histogram and table are read from the label's file, so they come before the switch to a
// data file. The state goes to `reader` once all this has succeeded. Row calls then move forward
// through the image, decoding into `pixels` before copying to the caller.
constexpr int kFormat = 37;  // PDS
constexpr int64_t kMaxSide = int64_t{1} << 20;
constexpr int kIdentifyBytes = 99;
constexpr int kFirstWordOfText = 100;  // a first word below this is a variable-length record

struct PdsReadState {
  PdsRecords records;
  PdsLabel label;
  PdsHuffmanTree tree;
  // Starts as the number of sample values and becomes the row count of a colour table if there is
  // one; `bound_indices` checks pixels against it.
  int32_t colours = 256;
  int64_t rowBytes = 0;
  int32_t line = 0;             // the next row to deliver
  std::vector<uint8_t> row;     // one stored row
  std::vector<uint8_t> pixels;  // one row, a byte a pixel
};

ModuleState<PdsReadState> reader;

int fail_read() { return set_io_error(kFormat, IoReadError); }

// The file's first 16-bit little-endian word, or -1 when it is shorter.
int first_word(FILE* in) {
  // The two reads happen in the order written, so the first byte is the low one.
  const int low = std::getc(in), high = std::getc(in);
  return low == EOF || high == EOF ? -1 : low | high << 8;
}

int read_histogram(PdsReadState& r) {
  const PdsLabel& l = r.label;
  if (l.items != kPdsHistogramItems) return set_error("unexpected # of entries in encoding histogram\n");
  if (!r.records.seek_record(l.histogramRecord)) return 0;
  // For records that are not variable-length, `seek_record` moves the file but keeps buffered
  // bytes, which would otherwise be taken as counts.
  r.records.drop_record();
  if (!l.vaxItems) return set_error("unknown encoding histogram data type\n");
  if (l.itemBits != 16 && l.itemBits != 32) return set_error("unexpected bits per item in encoding histogram\n");
  std::vector<uint32_t> counts(kPdsHistogramItems);
  // `next_byte` runs on into the next record, so the counts may span several records. The 16-bit
  // item 34 12 (hex) gives 0x1234.
  for (uint32_t& count : counts) {
    count = 0;
    for (int shift = 0; shift < l.itemBits; shift += 8) {  // low byte first
      uint8_t byte = 0;
      if (!r.records.next_byte(byte)) return 0;
      count |= uint32_t{byte} << shift;
    }
  }
  return r.tree.build(counts.data());
}

// Four whole numbers of a colour table line; false when it holds fewer.
bool table_numbers(const char* text, long numbers[4]) {
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    // `strtol` sets `errno` on overflow but does not clear it, so an old value would reject a good
    // line.
    errno = 0;
    numbers[i] = std::strtol(text, &end, 10);
    if (end == text || errno != 0) return false;
    text = end;
  }
  return true;
}

int read_colour_table(PdsReadState& r, uint8_t* palette) {
  // The palette has 256 entries: a larger table, or none, cannot be held.
  if (r.label.tableRows < 1 || r.label.tableRows > 256) return fail_read();
  r.colours = r.label.tableRows;
  std::string line;
  for (int32_t i = 0; i < r.label.tableRows && r.records.read_label_line(line); ++i) {
    long n[4];
    if (!table_numbers(line.c_str(), n)) continue;  // not a table line
    if (n[0] < 0 || n[0] > 255) return fail_read();
    // The index check keeps the last write at 3 * 255 + 2 = 767, the end of the palette. Colour
    // values are clamped instead of refused: 300 becomes 255.
    for (int c = 0; c < 3; ++c) palette[3 * n[0] + c] = uint8_t(std::clamp(n[c + 1], 0L, 255L));
  }
  return pendingState == 0;
}

int open_data_file(PdsReadState& r) {
  if (r.label.dataFile.empty()) return 1;
  r.records.stream.reset();
  // `seek_record` walks variable-length records from this count, so it must restart with the new
  // file.
  r.records.current = 0;
  if (!r.records.stream.open(r.label.dataFile.c_str(), "rb", true)) return set_error("can't open image data file\n");
  return 1;
}

int position_at_image(PdsReadState& r) {
  const PdsLabel& l = r.label;
  // Record numbers start at 1: record 3 of 100-byte fixed records begins at byte 200. An
  // `imageRecord` of 0 means the label gave none.
  if (r.records.kind != PdsRecordKind::Stream && l.imageRecord != 0 && !r.records.seek_record(l.imageRecord)) return 0;
  // An offset from header or label sizes is counted from the file's start and replaces the record
  // position; header sizes come first. Two label records of 512 bytes put the image at 1024. With
  // -1 the file stays where it is.
  int64_t offset = -1;
  if (l.headerRecords != 0) {
    offset = int64_t{l.headerRecords} * l.headerRecordBytes;
  } else if (l.labelRecords != 0 && l.labelRecordBytes != 0) {
    offset = int64_t{l.labelRecords} * l.labelRecordBytes;
  }
  if (offset >= 0 && fseeko(r.records.stream, offset, SEEK_SET) != 0) return fail_read();
  r.records.drop_record();
  return 1;
}

// Everything the label leads to, up to the first image row.
int settle_image(PdsReadState& r, uint8_t* palette) {
  const PdsLabel& l = r.label;
  if (l.imageRecord == 0 && l.dataFile.empty() && !l.colourTable && l.lines == 0) {
    return set_error("no image pointer found in PDS labels\n");
  }
  if (l.sampleBits != 1 && l.sampleBits != 4 && l.sampleBits != 8) {
    return set_error("can't handle PDS images with bits per sample not 1, 4, or 8\n");
  }
  if (l.lines < 1 || l.lineSamples < 1 || l.lines > kMaxSide || l.lineSamples > kMaxSide) return fail_read();
  // In a stream file a record is taken to be one image line. This must be set before the histogram
  // is read, since seeking and buffering use it.
  if (r.records.kind == PdsRecordKind::Stream) r.records.recordBytes = l.lineSamples;
  r.colours = 1 << l.sampleBits;
  grey_palette(palette, r.colours, 255 / (r.colours - 1));  // steps of 255, 17 and 1
  if (l.encoding == PdsEncoding::Unknown) return set_error("Unknown compression type in PDS file\n");
  if (l.encoding == PdsEncoding::FirstDifference && !read_histogram(r)) return 0;
  // The table overwrites entries of the grey palette, so it has to come after `grey_palette`.
  if (l.colourTable && !read_colour_table(r, palette)) return 0;
  if (!open_data_file(r)) return 0;
  // Rounded up to whole bytes: 10 samples of 1 bit take 2 bytes, 5 samples of 4 bits take 3.
  r.rowBytes = (int64_t{l.sampleBits} * l.lineSamples + 7) / 8;
  r.row.resize(size_t(r.rowBytes));
  r.pixels.resize(size_t(l.lineSamples));
  return position_at_image(r);
}

// One stored row: the next record of a variable-length file (its length
// word is not a pixel), else the row's bytes and the line's suffix.
bool read_plain_row(PdsReadState& r) {
  PdsRecords& records = r.records;
  if (records.kind == PdsRecordKind::Variable) {
    records.drop_record();
    records.read_record();
    // A longer record is accepted and its tail dropped; a shorter one ends the reading with an
    // error.
    if (int64_t(records.record_left()) < r.rowBytes) return false;
    std::memcpy(r.row.data(), records.record_bytes(), r.row.size());
    records.drop_record();
    return true;
  }
  // These rows bypass the record buffer and read at the file position that `position_at_image`
  // set.
  return read_exactly(records.stream, r.row.data(), r.row.size()) &&
         (r.label.lineSuffixBytes == 0 || fseeko(records.stream, r.label.lineSuffixBytes, SEEK_CUR) == 0);
}

// Indices past a short colour table become 0.
void bound_indices(const PdsReadState& r, uint8_t* row, int32_t width) {
  if (r.colours >= 256) return;
  for (int32_t x = 0; x < width; ++x) {
    if (row[x] >= r.colours) row[x] = 0;
  }
}

}  // namespace

int pds_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  char text[kIdentifyBytes + 2] = {};
  size_t length = 0;
  const int word = first_word(in);
  // A variable-length record: an odd length is read with its pad byte, so at most 98 bytes go into
  // `text`.
  if (word >= 1 && word <= 98) {
    length = std::fread(text, 1, size_t(word + (word & 1)), in);
  } else {
    // Goes back over the two bytes taken as a length. The text then runs to a carriage return or
    // 99 bytes; line feeds do not stop it.
    std::rewind(in);
    for (int c = std::getc(in); c != EOF && c != '\r' && length < kIdentifyBytes; c = std::getc(in)) {
      text[length++] = char(c);
    }
  }
  // Built with its length, so zero bytes do not cut the search short.
  const std::string label(text, length);
  return label.find("SFDU_LABEL") != std::string::npos || label.find("FILE_TYPE") != std::string::npos;
}

int pds_open_read(OpenReadArgs& args) {
  pds_close_read(1);
  auto state = std::make_unique<PdsReadState>();
  PdsReadState& r = *state;
  if (!r.records.stream.open(args.name, "rb", true)) return fail_read();
  const int word = first_word(r.records.stream);
  r.records.kind = word >= 0 && word < kFirstWordOfText ? PdsRecordKind::Variable : PdsRecordKind::Fixed;
  std::rewind(r.records.stream);
  if (!pds_read_label(r.records, args.name, r.label)) return 0;
  // The record length is known only after the label is parsed, and the seeks in `settle_image`
  // need it.
  r.records.recordBytes = r.label.recordBytes;
  uint8_t palette[768];
  if (!settle_image(r, palette)) return 0;
  describe_input(args, r.label.lineSamples, r.label.lines, r.colours, palette);
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int pds_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kFormat, IoReadError)) return 0;
  PdsReadState& r = *reader;
  if (count < 0 || int64_t{r.line} + count > r.label.lines) return fail_read();
  const int32_t samples = r.label.lineSamples;
  // A narrower caller gets the left part of the row; in a wider one the bytes past the image are
  // left untouched.
  const int32_t delivered = std::min(width, samples);
  for (int32_t k = 0; k < count; ++k, ++r.line) {
    if (r.label.encoding == PdsEncoding::FirstDifference) {
      // `decode_row` has already recorded its read error, unlike the plain path below.
      if (!r.tree.decode_row(r.records, r.pixels.data(), samples)) return 0;
    } else {
      if (!read_plain_row(r)) return fail_read();
      unpack_pixels(r.row.data(), r.pixels.data(), uint32_t(samples), uint32_t(r.label.sampleBits));
    }
    uint8_t* row = rows + int64_t{k} * stride;
    std::memcpy(row, r.pixels.data(), size_t(delivered));
    bound_indices(r, row, delivered);
  }
  return 1;
}

void pds_close_read(int) { reader.close(); }

const FormatModule pdsModule = {
    pds_identify,   pds_open_read,   pds_read_rows,   pds_close_read, nullptr,
    pds_open_write, pds_write_rows,  pds_close_write, ReadOneByteOnly,
};
