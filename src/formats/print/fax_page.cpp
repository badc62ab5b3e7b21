/*
 * Carries bilevel pages between a fax-coded stream and rows of one byte a pixel. For reading, a
 * format fills a PageInput with its stream placed at the coded rows, start_reading checks it and
 * gives it to the reader, and read_rows then decodes in order from there. For writing,
 * start_writing puts out the header, write_rows turns indices into ink, packs and codes them, and
 * finish_writing must come last to flush the coder. The open page lives in the reader or writer,
 * which owns its stream and coder, so a page dropped early releases both.
 */
#include "fax_page.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_stream.h"
#include "packbits.h"
#include "module_io.h"
#include "pending.h"
#include "stream_io.h"

namespace fax_page {

void EncoderFree::operator()(FaxEncoder* encoder) const {
  // The encoder is given this small local buffer as its output and no file, so freeing it cannot
  // add bytes to the page's stream.
  uint8_t scratch[8];
  ByteStream discard;
  discard.next = scratch;
  discard.left = sizeof scratch;
  free_fax_encoder(nullptr, &discard, encoder);
}

int file_begins_with(const char* name, std::string_view magic) {
  OwnedStream in;
  std::vector<char> start(magic.size());
  return in.open(name, "rb") && read_exactly(in, start.data(), start.size()) &&
                 std::string_view(start.data(), start.size()) == magic
             ? 1
             : 0;
}

void describe_page(OpenReadArgs& args, int32_t width, int32_t height, int32_t xres, int32_t yres,
                   bool entryZeroBlack) {
  uint8_t palette[768] = {};
  // Entry 0 is bytes 0 to 2 and entry 1 is bytes 3 to 5; the white one is set and the other stays
  // at zero, black.
  std::memset(palette + (entryZeroBlack ? 3 : 0), 255, 3);
  describe_input(args, width, height, 2, palette);
  if (args.xres != nullptr) *args.xres = xres;
  if (args.yres != nullptr) *args.yres = yres;
  if (args.interlaced != nullptr) *args.interlaced = 0;
}

void ink_row(const uint8_t* indices, uint8_t* ink, int32_t width, bool zeroIsBlack) {
  // Any index other than 0 counts as the second colour: index 5 gives 1 when zeroIsBlack is false
  // and 0 when it is true.
  for (int32_t x = 0; x < width; ++x) ink[x] = (indices[x] == 0) == zeroIsBlack ? 1 : 0;
}

bool parse_decimal(const char*& at, const char* end, int64_t& value) {
  constexpr int64_t kCap = 1000000000;
  const char* p = at;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end || *p < '0' || *p > '9') return false;
  int64_t v = 0;
  // Capping at each digit keeps v * 10 + 9 well inside 64 bits, and the loop still consumes the
  // remaining digits: 99999999999 gives 1000000000 with `at` past its end.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min(kCap, v * 10 + (*p - '0'));
  value = negative ? -v : v;
  at = p;
  return true;
}

bool rows_may_fit(int64_t height, int64_t dataBytes) { return dataBytes >= 0 && height <= 8 * dataBytes; }

int start_reading(PageReader& reader, std::unique_ptr<PageInput> page, OpenReadArgs& args, FaxMode mode,
                  int64_t width, int64_t height, int32_t xres, int32_t yres, int format) {
  // The sizes are tested as 64-bit values before they are narrowed below. With 100 bytes left, a
  // height of 800 passes and 801 fails.
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
      !rows_may_fit(height, stream_bytes_left(page->stream))) {
    errno = 0;
    return set_io_error(format, IoReadError);
  }
  page->width = static_cast<int32_t>(width);
  page->height = static_cast<int32_t>(height);
  describe_page(args, page->width, page->height, xres, yres, false);
  page->decoder.reset(new_fax_decoder(mode, page->width, page->stream, nullptr));
  if (!page->decoder) return 0;
  reader.adopt(std::move(page));
  return 1;
}

int read_rows(const PageReader& reader, uint8_t* rows, int32_t width, int32_t count, int32_t stride, int format) {
  PageInput* page = reader.require(format, IoReadError);
  if (page == nullptr) return 0;
  // The sum is taken in 64 bits so that a large count cannot wrap past the height test. A stride
  // of at least the width also leaves room for each packed row.
  if (width != page->width || count < 0 || stride < width || int64_t{page->rowsDone} + count > page->height) {
    errno = 0;
    return set_io_error(format, IoReadError);
  }
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* row = rows + int64_t{k} * stride;
    // The packed row is decoded into the start of its own place and
    // widened from its last pixel backwards.
    if (!fax_decode_rows(row, width, 1, stride, page->stream, nullptr, page->decoder.get())) return 0;
    unpack_pixels(row, row, static_cast<uint32_t>(width), 1);
    ++page->rowsDone;
  }
  return 1;
}

int start_writing(PageWriter& writer, const OpenWriteArgs& args, bool zeroIsBlack, HeaderWriter write_header,
                  int format) {
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide) return set_io_error(format, IoWriteError);
  auto page = std::make_unique<PageOutput>();
  page->width = args.width;
  page->zeroIsBlack = zeroIsBlack;
  page->ink.assign(static_cast<size_t>(args.width), 0);
  page->packed.assign((static_cast<size_t>(args.width) + 7) / 8, 0);
  // The encoder is made before the output is opened, so a failure here leaves the named file
  // untouched.
  page->encoder.reset(new_fax_encoder(kGroup4, args.width));
  if (!page->encoder) return 0;
  if (!page->stream.open_output(args.name, "wb", true) || !write_header(page->stream, args)) {
    return set_io_error(format, IoWriteError);
  }
  writer.adopt(std::move(page));
  return 1;
}

int write_rows(const PageWriter& writer, const uint8_t* rows, int32_t width, int32_t count, int32_t stride,
               int format) {
  PageOutput* page = writer.require(format, IoWriteError);
  if (page == nullptr) return 0;
  // ink and packed were sized for the page's width, so another width would overrun them or code
  // short rows.
  if (width != page->width) return set_io_error(format, IoInternalError);
  for (int32_t k = 0; k < count; ++k) {
    ink_row(rows + int64_t{k} * stride, page->ink.data(), width, page->zeroIsBlack);
    pack_pixels(page->ink.data(), page->packed.data(), static_cast<uint32_t>(width), 1);
    if (!fax_encode_rows(page->packed.data(), width, 1, 0, page->stream, nullptr, page->encoder.get()) ||
        std::ferror(page->stream)) {
      return set_io_error(format, IoWriteError);
    }
  }
  return 1;
}

int finish_writing(PageWriter& writer, int format) {
  std::unique_ptr<PageOutput> page = writer.take();
  if (!page) return 1;
  // The result is kept rather than returned at once, so the encoder is freed and the stream closed
  // even when the last bits could not be written.
  const bool ended = fax_finish_encoder(page->stream, nullptr, page->encoder.get()) != 0;
  page->encoder.reset();
  return page->stream.close_output(format, ended);
}

}  // namespace fax_page
