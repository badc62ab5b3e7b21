// Adobe PDF (.pdf), written only: each image is one page, an image XObject
// drawn over the whole page.  A first page makes the document; a later page
// is added to the document an earlier page made, by writing its objects,
// a new page tree, cross-reference table and trailer over the old end
// (into the output's temporary copy, so a page that fails leaves the
// document as it was).
//
// The state and the steps that pdfout.cpp (objects and pages),
// pdf_streams.cpp (the image data) and pdf_append.cpp (the document a page
// is added to) share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "byte_stream.h"
#include "fax.h"
#include "format_module.h"
#include "lzw.h"
#include "module_io.h"
#include "module_state.h"

extern const FormatModule pdfModule;

int pdf_open_write(const OpenWriteArgs& args);
int pdf_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int pdf_close_write();

namespace pdf {

constexpr int kFormat = FormatPdf;

// Output type of --d, after 10 (raw stream data) is taken off.
enum Compression : int32_t {
  Uncompressed = 0,
  RunLength = 1,
  Lzw = 2,
  CcittGroup3 = 3,
  CcittGroup4 = 4,
  DctLow = 5,     // JPEG quality 10
  DctMiddle = 6,  // 32
  DctHigh = 7,    // 100
  LzwPredictor = 8,
};
constexpr int32_t kRawDataType = 10;

inline bool is_dct(int32_t compression) { return compression >= DctLow && compression <= DctHigh; }
inline bool is_ccitt(int32_t compression) { return compression == CcittGroup3 || compression == CcittGroup4; }

enum ColourMode : int32_t {
  RgbMode = 0,
  IndexedMode = 1,
  GreyMode = 2,
  BilevelMode = 3,
};

// The coders write into this much memory before it goes to the stream.
constexpr int32_t kSinkBytes = 512;

// The document text and the stream data go out through this, which counts
// every byte: object offsets are known without seeking, so a first page
// can go to a pipe.
class PdfOutput {
 public:
  void attach(FILE* file, int64_t position) {
    file_ = file;
    position_ = position;
  }
  FILE* file() const { return file_; }
  int64_t position() const { return position_; }
  void write(const void* bytes, size_t count);
  void print(const char* templ, ...) __attribute__((format(printf, 2, 3)));
  bool good() const { return file_ != nullptr && !std::ferror(file_); }

 private:
  FILE* file_ = nullptr;
  int64_t position_ = 0;
};

// Image data as raw bytes, or as ASCII85 text of at most 13 groups a line
// (a break once a line passes 62 characters).
class PdfStreamData {
 public:
  void start(PdfOutput* out, bool binary);
  void put(const uint8_t* bytes, size_t count);
  // The last short group and the "~>" end of the text.
  void finish();

 private:
  size_t put_group(char* text, int count);

  PdfOutput* out_ = nullptr;
  bool binary_ = false;
  uint8_t group_[4] = {};
  int pending_ = 0;
  int column_ = 0;
};

// What an appended page needs of the document it goes into.
struct PdfDocument {
  int64_t size = 0;             // bytes in the file
  int64_t pageTreeOffset = 0;   // object 3, where the new page is written
  std::vector<int64_t> offsets; // of objects 0 (none) to /Size - 1
  std::vector<int32_t> kids;    // the page objects in page order
};

struct PdfWriterState {
  PdfWriterState() = default;
  PdfWriterState(const PdfWriterState&) = delete;
  PdfWriterState& operator=(const PdfWriterState&) = delete;
  ~PdfWriterState();

  StreamBuffer buffer;  // the document stream's 64 KB buffer, outlives it
  OwnedStream file;     // the document
  PdfOutput out;
  PdfStreamData data;

  int32_t width = 0, height = 0;
  int32_t bytesPerPixel = 3;
  int32_t colourMode = RgbMode;
  int32_t polarity = 0;  // the index that gives 1 bits
  uint8_t greyMap[256] = {};
  int32_t compression = Uncompressed;
  bool predictor = false;
  bool binary = false;
  int32_t rowsWritten = 0;
  std::vector<uint8_t> row;   // one prepared row (one byte a pixel before packing)
  std::vector<uint8_t> code;  // a run-length coded row
  uint8_t sinkBuffer[kSinkBytes] = {};
  ByteStream sink;
  LzwEncoder* lzw = nullptr;
  FaxEncoder* fax = nullptr;
  TempPart jpegPart;
  bool jpegOpen = false;

  int64_t dataStart = 0;
  int32_t first = 4;  // n: the number of the page's first object
  int32_t page = 1;
  bool firstPage = true;
  std::vector<int64_t> offsets;  // of every object of the new cross-reference table
  PdfDocument old;               // appending only
};

// The image data (after "stream\r\n" of the image XObject): the coder of
// the compression and its buffers.  The row granularity (the JPEG writer's
// for DCT, else 1), or 0 with a message pending.
int begin_image_data(PdfWriterState& w, const uint8_t* palette, int32_t colours);
// Codes `count` rows, `stride` pixels apart.  1, or 0 with a message pending.
int code_image_rows(PdfWriterState& w, const uint8_t* rows, int32_t count, int32_t stride);
// Ends the coded data and its text form.  1, or 0 with a message pending.
int end_image_data(PdfWriterState& w);
// Releases coders that were not ended (a failed page).
void release_image_coders(PdfWriterState& w);

// Reads the document `file` holds, for a page to be added to it, and
// checks that its layout is the one this writer makes (the cross-reference
// table at its "startxref" offset, every object before the page tree, the
// page tree's count and list in agreement).  1, or 0 with the refusal
// pending; nothing is written to the file.
int read_document(FILE* file, const char* name, PdfDocument& document);

}  // namespace pdf
