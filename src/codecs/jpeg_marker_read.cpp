// The marker parser of the JPEG reader: frame and scan headers, tables,
// restart interval, the JFIF/"zov0"/"VT-COMPRESS" APP0 segments, the Adobe
// APP14 segment and the keyed "Zuziv #:3e50" comment.  It mirrors the
// marker writer of jpeg_marker_write.cpp.
//
// Each segment is read whole into a buffer and parsed from there, so no
// field can run past its segment.
#include <algorithm>
#include <cstring>
#include <string>

#include "jpeg.h"
#include "pending.h"

namespace {

// Walks the marker segments of a JPEG stream and fills a JpegDecoder with the frame geometry, the
// tables and a list of scans ready for Huffman decoding. jpeg_read_markers is the loop:
// next_marker finds a code, read_segment loads the payload, and a reader for that kind of segment
// parses it. Tables sit in shared slots, and a scan takes references to those current at its
// header, so a later definition does not disturb it. A frame header has to come before a scan.
constexpr int kJpegFormat = 2;
constexpr int kMaxScans = 1000;
constexpr int kEndOfData = -1;

int read_error() { return set_io_error(kJpegFormat, IoReadError); }

// Garbage between segments is skipped up to this much; the coded data of a
// scan, up to four bytes a sample of the frame (Huffman codes take less).
constexpr int64_t kMaxSkipBetweenSegments = int64_t{1} << 20;
constexpr int64_t kMostScanBytesPerSample = 4;

// An 8 x 8 frame of three components has 192 samples, so the 1 MiB floor applies; 4000 x 3000 with
// three allows 144,000,000 bytes. The product is taken in 64 bits because 65535 x 65535 samples
// with several components exceed 32.
int64_t most_skipped(const JpegDecoder* d, bool afterScan) {
  if (!afterScan) return kMaxSkipBetweenSegments;
  const int64_t samples = int64_t{d->imageWidth} * d->imageHeight * std::max(d->componentCount, 1);
  return std::max(kMaxSkipBetweenSegments, samples * kMostScanBytesPerSample);
}

// The next marker code, skipping entropy-coded data (stuffed bytes and the
// restart markers inside it); kEndOfData at the end, or after `most` bytes
// without a marker.
int next_marker(JpegByteSource* in, int64_t most) {
  int64_t skipped = 0;
  for (;;) {
    if (in->next == in->end && !jpeg_source_fill(in)) return kEndOfData;
    const uint8_t* ff =
        static_cast<const uint8_t*>(std::memchr(in->next, 0xFF, size_t(in->end - in->next)));
    if (!ff) {
      skipped += in->end - in->next;
      in->next = in->end;
      if (skipped > most) return kEndOfData;
      continue;
    }
    skipped += ff + 1 - in->next;
    if (skipped > most) return kEndOfData;
    in->next = ff + 1;
    // The code goes through the byte reader because the 0xFF may have been the last byte in the
    // buffer. Further 0xFF bytes are fill before the code.
    int code = jpeg_read_byte(in);
    while (code == 0xFF) code = jpeg_read_byte(in);
    if (code < 0) return kEndOfData;
    // A zero marks a stuffed 0xFF data byte and 0xD0 to 0xD7 are restart markers; both lie inside
    // the coded data, so the search goes on behind them.
    if (code == 0 || (code >= 0xD0 && code <= 0xD7)) continue;
    return code;
  }
}

// Reads a segment's payload (after its length field); 0 on a short file.
int read_segment(JpegByteSource* in, std::vector<uint8_t>& payload) {
  int length = jpeg_read_u16(in);
  // The length counts its own two bytes; a smaller value would make the size below wrap round.
  if (length < 2) return read_error();
  payload.resize(size_t(length - 2));
  size_t done = 0;
  while (done < payload.size()) {
    if (in->next == in->end && !jpeg_source_fill(in)) return read_error();
    size_t take = size_t(in->end - in->next);
    // The cap stops the copy exactly at the segment's end, so the next search starts right behind
    // it.
    if (take > payload.size() - done) take = payload.size() - done;
    std::memcpy(payload.data() + done, in->next, take);
    in->next += take;
    done += take;
  }
  return 1;
}

// A bounds-checked reader over one segment's payload.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Stays set once a read runs past the end. Such reads return 0, so a caller can fetch several
  // fields and test this once before using them.
  bool failed = false;
  size_t left() const { return size - at; }
  int byte() {
    if (at >= size) {
      failed = true;
      return 0;
    }
    return data[at++];
  }
  int u16() {
    // Reading the high byte in its own statement fixes the order of the two reads, which the
    // operands of | would not.
    int high = byte();
    return (high << 8) | byte();
  }
};

// Arithmetic-coded frames pass here and are refused only by read_sos, so their dimensions can
// still be read. frameSeen is set last: a header that fails part way does not count as a frame,
// though some fields may already be overwritten.
int read_sof(const std::vector<uint8_t>& payload, int marker, JpegDecoder* d) {
  if (d->frameSeen) return read_error();  // a second frame: hierarchical
  Cursor c{payload.data(), payload.size()};
  int precision = c.byte();
  int height = c.u16();
  int width = c.u16();
  int count = c.byte();
  if (c.failed) return read_error();
  if (precision != 8) return set_error_msg(MsgJpegPrecision);
  if (count < 1 || count > 4) return set_error_msg(MsgJpegComponents);
  if (height == 0)
    return set_error("JPEG files whose height follows the image data (DNL) are not supported\n");
  if (width == 0) return read_error();
  d->progressive = uint8_t(marker == 0xC2 || marker == 0xCA);
  d->arithmetic = marker == 0xC9 || marker == 0xCA;
  d->imageWidth = width;
  d->imageHeight = height;
  d->componentCount = count;
  for (int i = 0; i < count; ++i) {
    JpegFrameComponent& comp = d->components[i];
    comp.id = c.byte();
    int sampling = c.byte();
    comp.h = sampling >> 4;
    comp.v = sampling & 15;
    comp.tq = c.byte();
    if (c.failed || comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4 || comp.tq > 3)
      return read_error();
    // A lone component is one block per MCU whatever its factors say.
    if (count == 1) comp.h = comp.v = 1;
  }
  d->frameSeen = 1;
  return 1;
}

// A table slot that a scan already uses gets a new table, so the scan
// keeps the one it was given.
template <typename T>
T* writable_slot(std::shared_ptr<T>& slot) {
  if (!slot || slot.use_count() > 1) slot = std::make_shared<T>();
  return slot.get();
}

// One segment may hold several tables, each a class-and-number byte, 16 counts and the symbols.
// The byte 0x11, for instance, selects AC table 1.
int read_dht(const std::vector<uint8_t>& payload, JpegDecoder* d) {
  Cursor c{payload.data(), payload.size()};
  while (c.left() > 0) {
    int classAndId = c.byte();
    if (classAndId & 0xEC) return read_error();
    uint8_t counts[16];
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i] = uint8_t(c.byte());
    // Sixteen counts can add up to 4080, so the total is held against the 256 possible symbols and
    // the bytes left. The symbols are then passed by pointer, outside the cursor's own check.
    if (c.failed || total > 256 || size_t(total) > c.left()) return read_error();
    auto& slot = (classAndId & 0x10) ? d->acTables[classAndId & 3] : d->dcTables[classAndId & 3];
    HuffmanDecodeTable* table = writable_slot(slot);
    if (!huffman_build_decode_table(table, counts, payload.data() + c.at, total)) {
      slot.reset();
      return read_error();  // over-full: codes that do not fit their lengths
    }
    c.at += size_t(total);
  }
  return 1;
}

int read_dqt(std::vector<uint8_t>& payload, JpegByteSource* in, JpegDecoder* d) {
  // Under "VT-COMPRESS" a length of 131 carries two 16-bit tables.
  if (d->vtCompress && payload.size() == 129) {
    // The 129 bytes at hand are one table (1 + 64 x 2). Two take 258, so the other 129 are fetched
    // from the stream, past the segment's stated end; left there, they would be searched for
    // markers.
    size_t have = payload.size();
    payload.resize(258);
    for (size_t i = have; i < payload.size(); ++i) {
      int byte = jpeg_read_byte(in);
      if (byte < 0) return read_error();
      payload[i] = uint8_t(byte);
    }
  }
  Cursor c{payload.data(), payload.size()};
  while (c.left() > 0) {
    int b = c.byte();
    int id = b & 15, precision = b >> 4;
    if (id > 3 || precision > 1) return read_error();
    JpegQuantTable* table = writable_slot(d->quantTables[id]);
    table->assign(64, 0);
    for (int k = 0; k < 64; ++k)
      (*table)[size_t(jpegZigzag[k])] = int16_t(precision ? c.u16() : c.byte());
    // Missing values read as 0, so a short table is noticed only here.
    if (c.failed) return read_error();
  }
  return 1;
}

// Terminated texts of at most 79 characters, then the JFIF fields.
void read_app0(const std::vector<uint8_t>& payload, JpegDecoder* d, JpegFrameInfo* info) {
  Cursor c{payload.data(), payload.size()};
  while (c.left() > 0) {
    std::string text;
    while (c.left() > 0) {
      int ch = c.byte();
      if (ch == 0) break;
      // Longer text is still consumed up to its terminator, so the cursor lands on the next item.
      if (text.size() < 79) text += char(ch);
    }
    // Only the first eleven characters are compared, so more text may follow them. The flag
    // changes how read_dqt reads a segment and therefore acts only on DQT segments that come
    // later.
    if (text.compare(0, 11, "VT-COMPRESS") == 0) d->vtCompress = 1;
    // The seven bytes are two of version, one of units and two 16-bit densities.
    if ((text == "JFIF" || text == "zov0") && c.left() >= 7) {
      info->gamma = 1.0f;
      c.byte();
      c.byte();
      int units = c.byte();
      float x = float(c.u16()), y = float(c.u16());
      // Units 0 gives only an aspect ratio, which the negative sign marks; jpeg_write_app0 takes
      // the same convention as input.
      if (units == 0) {
        info->xDensity = -x;
        info->yDensity = -y;
      } else if (units == 1) {
        info->xDensity = x;
        info->yDensity = y;
      } else if (units == 2) {
        info->xDensity = x * 2.54f;
        info->yDensity = y * 2.54f;
      }
      return;  // the thumbnail and the rest are not needed
    }
  }
}

void read_adobe(const std::vector<uint8_t>& payload, JpegDecoder* d) {
  // The transform code is at index 11, after five letters and three 16-bit fields. A shorter
  // segment leaves adobeTransform as it was.
  if (payload.size() >= 12 && std::memcmp(payload.data(), "Adobe", 5) == 0)
    d->adobeTransform = payload[11];
}

// Digits from `at`, stopping at the first non-digit.
int read_number(const std::string& line, size_t& at) {
  // From below 100,000,000 one more digit gives at most 999,999,999, which fits in 32 bits; digits
  // after that stay unread. Without a digit the result is 0 and `at` does not move.
  int value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && value < 100000000)
    value = value * 10 + (line[at++] - '0');
  return value;
}

void skip_spaces(const std::string& line, size_t& at, bool andX = false) {
  while (at < line.size() && (line[at] == ' ' || (andX && line[at] == 'x'))) ++at;
}

// The keyed comment: "Zuziv #:3e50", then lines "key: value".
void read_comment(const std::vector<uint8_t>& payload, JpegFrameInfo* info) {
  if (payload.size() <= 12 || std::memcmp(payload.data(), "Zuziv #:3e50", 12) != 0) return;
  std::string text(payload.begin() + 12, payload.end());
  size_t lineStart = text.find('\n');
  // lineStart is the newline before the line, so the rest of the key's own line is skipped. The
  // last line needs no newline of its own.
  while (lineStart != std::string::npos && lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart + 1);
    std::string line = text.substr(lineStart + 1, lineEnd == std::string::npos
                                                      ? std::string::npos
                                                      : lineEnd - lineStart - 1);
    lineStart = lineEnd;
    size_t at = 0;
    if (line.compare(0, 4, "DPI:") == 0) {
      at = 4;
      skip_spaces(line, at);
      int x = read_number(line, at);
      // "DPI: 300 x 200" gives 300 and 200, the x being skipped with the spaces. If the second
      // number is missing, y is 0.
      skip_spaces(line, at, true);
      int y = read_number(line, at);
      info->xDensity = float(x);
      info->yDensity = float(y);
    } else if (line.compare(0, 6, "Gamma:") == 0) {
      at = 6;
      skip_spaces(line, at);
      float gamma = float(read_number(line, at));
      if (at < line.size() && line[at] == '.') {
        ++at;
        if (at < line.size() && line[at] >= '0' && line[at] <= '9') {
          // At most two decimals count: "2.25" gives 2 + 0.2 + 0.05, and later digits are ignored.
          gamma += float(line[at++] - '0') / 10.0f;
          if (at < line.size() && line[at] >= '0' && line[at] <= '9')
            gamma += float(line[at++] - '0') / 100.0f;
        }
      }
      info->gamma = gamma;
    }
  }
}

// Each pair is a table index and its value. Indexes 0 to 3 are DC and 16 to 19 are AC, so 17 sets
// acConditioning[1]. Pairs before a bad index stay stored.
int read_dac(const std::vector<uint8_t>& payload, JpegDecoder* d) {
  if (payload.size() % 2) return read_error();
  for (size_t i = 0; i + 1 < payload.size(); i += 2) {
    int index = payload[i], value = payload[i + 1];
    if (index < 4)
      d->dcConditioning[index] = uint8_t(value);
    else if (index >= 16 && index < 20)
      d->acConditioning[index - 16] = uint8_t(value);
    else
      return read_error();
  }
  return 1;
}

// Only empty slots are filled, so tables from a DHT segment win and a stream without one can still
// be decoded. Slots 2 and 3 have no default.
void install_standard_tables(JpegDecoder* d) {
  const HuffmanStoredTable* dc[2] = {&jpegStdDcLuminanceStored, &jpegStdDcChrominanceStored};
  const HuffmanStoredTable* ac[2] = {&jpegStdAcLuminanceStored, &jpegStdAcChrominanceStored};
  for (int i = 0; i < 2; ++i) {
    if (!d->dcTables[i]) {
      d->dcTables[i] = std::make_shared<HuffmanDecodeTable>();
      huffman_build_decode_table(d->dcTables[i].get(), dc[i]->counts, dc[i]->symbols,
                                 dc[i]->symbolCount);
    }
    if (!d->acTables[i]) {
      d->acTables[i] = std::make_shared<HuffmanDecodeTable>();
      huffman_build_decode_table(d->acTables[i].get(), ac[i]->counts, ac[i]->symbols,
                                 ac[i]->symbolCount);
    }
  }
}

// Also normalises a sequential scan: se = 0 is taken as 63, and ah and al are cleared, which
// bind_tables and complete_sequential rely on. A progressive scan is either DC alone or an AC band
// of one component, so ss = 1, se = 5 passes with one component and fails with three.
int check_spectral_range(JpegScan* scan, JpegDecoder* d) {
  if (!d->progressive) {
    if (scan->se == 0) scan->se = 63;
    if (scan->ss != 0 || scan->se != 63) return read_error();
    scan->ah = scan->al = 0;
    return 1;
  }
  bool dc = scan->ss == 0;
  if (scan->ss > scan->se || scan->se > 63 || (dc && scan->se != 0) ||
      (!dc && scan->componentCount != 1) || scan->ah > 13 || scan->al > 13)
    return read_error();
  return 1;
}

// Tables the scan needs must exist; every component's quantisation table is
// fixed at its first scan.
int bind_tables(JpegScan* scan, JpegDecoder* d) {
  // A DC refinement (ah above 0) reads plain bits and needs no table, while AC scans need theirs
  // in refinements too. A table that is not needed may be null below.
  bool needDc = scan->ss == 0 && scan->ah == 0;
  bool needAc = scan->se > 0;
  for (int i = 0; i < scan->componentCount; ++i) {
    scan->dcTables[i] = d->dcTables[scan->dcSelectors[i]];
    scan->acTables[i] = d->acTables[scan->acSelectors[i]];
    if ((needDc && !scan->dcTables[i]) || (needAc && !scan->acTables[i])) return read_error();
    set_huffman_decode_tables(scan->dcTables[i].get(), scan->acTables[i].get(), i,
                              &scan->decoder);
    JpegFrameComponent& comp = d->components[scan->componentIndexes[i]];
    if (!comp.quant) {
      // Holding this reference makes writable_slot give a later DQT of the same number a new
      // table, so the component keeps its values for its remaining scans.
      comp.quant = d->quantTables[comp.tq];
      if (!comp.quant || comp.quant->size() != 64) return read_error();
    }
  }
  return 1;
}

bool complete_sequential(const JpegScan* scan, const JpegDecoder* d) {
  return !d->progressive && scan->componentCount == d->componentCount && scan->ss == 0 &&
         scan->se == 63;
}

// The scan joins d->scans only at the end, so an error return frees it and leaves the list
// unchanged.
int read_sos(const std::vector<uint8_t>& payload, JpegByteSource* in, JpegDecoder* d) {
  if (!d->frameSeen) return read_error();
  if (d->arithmetic) return set_error("arithmetic coding not supported\n");
  if (int(d->scans.size()) >= kMaxScans) return read_error();
  install_standard_tables(d);
  auto owned = std::make_unique<JpegScan>();
  JpegScan* scan = owned.get();
  Cursor c{payload.data(), payload.size()};
  scan->componentCount = c.byte();
  if (scan->componentCount < 1 || scan->componentCount > d->componentCount) return read_error();
  int interleavedBlocks = 0;
  for (int i = 0; i < scan->componentCount; ++i) {
    int id = c.byte();
    int tables = c.byte();
    int index = -1;
    for (int k = 0; k < d->componentCount && index < 0; ++k) {
      bool used = false;
      // Components may share an id, so those this scan has already taken are passed over: with the
      // ids 1, 1, 1 in both headers the indexes come out as 0, 1, 2.
      for (int j = 0; j < i; ++j) used = used || scan->componentIndexes[j] == k;
      if (d->components[k].id == id && !used) index = k;
    }
    if (c.failed || index < 0 || (tables & 0xCC)) return read_error();
    scan->componentIndexes[i] = index;
    scan->dcSelectors[i] = tables >> 4;
    scan->acSelectors[i] = tables & 15;
    interleavedBlocks += d->components[index].h * d->components[index].v;
  }
  scan->ss = c.byte();
  scan->se = c.byte();
  int approximation = c.byte();
  scan->ah = approximation >> 4;
  scan->al = approximation & 15;
  if (c.failed || !check_spectral_range(scan, d)) return read_error();
  // A scan of one component codes one block per MCU.
  scan->restartInterval = d->restartInterval;
  // For 4:2:0 the blocks per MCU are 4 + 1 + 1 = 6, so an interval of 10 MCUs is 60 blocks; a scan
  // of one component has 10.
  int32_t blocksPerInterval =
      (scan->componentCount > 1 ? interleavedBlocks : 1) * d->restartInterval;
  bool lastScan = d->stopAtSequentialScan && complete_sequential(scan, d);
  // The scan that ends the parse, or one without a file behind it, decodes from the shared source.
  // Others get a source of their own on the same descriptor, starting at their data, so the parser
  // can run on through `in` to later headers.
  if (lastScan || d->file == nullptr) {
    if (!d->scans.empty() && !d->sourceParse) return read_error();  // one stream, one scan
    scan->reader = in;
  } else {
    scan->input.fd = fileno(d->file);
    scan->input.offset = jpeg_source_position(in);
    scan->reader = &scan->input;
  }
  scan->dataPosition = jpeg_source_position(in);
  init_huffman_decoder(&scan->decoder, scan->reader, blocksPerInterval);
  if (!bind_tables(scan, d)) return 0;
  d->scans.push_back(std::move(owned));
  d->scanCount = int32_t(d->scans.size());
  return 1;
}

// The previous scan's data ended where this marker began: its own input
// needs no larger buffer than that.
void size_previous_scan_buffer(JpegDecoder* d, JpegByteSource* in) {
  if (d->scans.empty()) return;
  JpegScan* scan = d->scans.back().get();
  if (scan->reader != &scan->input || !scan->input.buffer.empty()) return;
  // The span takes in the marker's two bytes and 16 spare ones: data from 1000 and a position of
  // 5000 give 4016. Later markers give larger spans, which no longer change the size.
  int64_t span = jpeg_source_position(in) - scan->dataPosition + 16;
  if (span < scan->input.bufferSize) scan->input.bufferSize = int32_t(span);
}

}  // namespace

// Returns 1 at EOI, when a source runs out, or after the header of a complete sequential scan if
// stopAtSequentialScan is set; `in` then stands at that scan's data. In file mode the SOI must
// already have been consumed, as meeting one here is an error.
int jpeg_read_markers(JpegByteSource* in, JpegDecoder* d, JpegFrameInfo* info) {
  bool fromFile = !d->sourceParse;
  bool scanMet = !d->scans.empty();
  std::vector<uint8_t> payload;
  bool afterScan = false;
  for (;;) {
    int marker = next_marker(in, most_skipped(d, afterScan));
    afterScan = marker == 0xDA;
    if (marker != kEndOfData) size_previous_scan_buffer(d, in);
    if (marker == kEndOfData) {
      if (fromFile) return read_error();
      return 1;
    }
    // The codes below SOF0 do not begin segments here.
    if (marker < 0xC0) return read_error();
    // SOI and EOI have no length field; reading one would swallow the bytes that follow.
    if (marker != 0xD8 && marker != 0xD9 && !read_segment(in, payload)) return 0;
    int ok = 1;
    switch (marker) {
      case 0xC0: case 0xC1: case 0xC2: case 0xC9: case 0xCA:
        ok = read_sof(payload, marker, d);
        break;
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return set_error_msg(MsgJpegSofType);
      case 0xC4:
        ok = read_dht(payload, d);
        break;
      case 0xCC:
        ok = read_dac(payload, d);
        break;
      case 0xD8:
        if (fromFile) return read_error();
        // A new SOI restores the conditioning defaults but keeps the tables, so a stream holding
        // only tables can serve a later image.
        for (int i = 0; i < 4; ++i) {
          d->dcConditioning[i] = 16;
          d->acConditioning[i] = 5;
        }
        d->restartInterval = 0;
        break;
      case 0xD9:
        if (!scanMet && fromFile) return read_error();
        return 1;
      case 0xDA:
        ok = read_sos(payload, in, d);
        if (ok) scanMet = true;
        if (ok && d->stopAtSequentialScan && complete_sequential(d->scans.back().get(), d))
          return 1;
        break;
      case 0xDB:
        ok = read_dqt(payload, in, d);
        break;
      case 0xDC:
        if (payload.size() != 2) return read_error();
        d->imageHeight = (payload[0] << 8) | payload[1];
        break;
      case 0xDD:
        if (payload.size() != 2) return read_error();
        d->restartInterval = (payload[0] << 8) | payload[1];
        break;
      case 0xDE: case 0xDF:
        return set_error_msg(MsgJpegHierarchical);
      case 0xE0:
        read_app0(payload, d, info);
        break;
      case 0xEE:
        read_adobe(payload, d);
        break;
      case 0xFE:
        read_comment(payload, info);
        break;
      default:
        // JPG, the other APPn and the reserved codes are skipped.
        break;
    }
    if (!ok) return 0;
  }
}

// The source lives in the decoder because scans keep a pointer to it and read from it after this
// returns. Each call resets it in place but keeps the tables and scans of earlier calls. The sync
// also runs when parsing failed.
int jpeg_read_markers_from(ByteStream* source, JpegDecoder* d, JpegFrameInfo* info) {
  d->parseInput = JpegByteSource{};
  d->parseInput.source = source;
  d->sourceParse = 1;
  d->stopAtSequentialScan = 1;
  int ok = jpeg_read_markers(&d->parseInput, d, info);
  jpeg_source_sync(&d->parseInput);
  return ok;
}
