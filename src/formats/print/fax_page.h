// What the Group 4 document formats (CALS, Verity, US Patent, JEDMICS)
// share: a page of coded bilevel rows decoded into one byte a pixel, rows
// of palette indices turned into ink bits (1 = black) and coded, and the
// owners of the fax coders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "fax.h"
#include "format_module.h"
#include "module_state.h"

namespace fax_page {

// Group 4, the first bit in the most significant bit of each byte.
constexpr FaxMode kGroup4 = FaxGroup4;
// Group 4, the first bit in the least significant bit.
constexpr FaxMode kGroup4LsbFirst = FaxGroup4 | FaxLsbFirst;

// Sides the program takes for these pages (the fax coder's limit).
constexpr int32_t kMaxSide = kFaxMaxWidth;

struct DecoderFree {
  void operator()(FaxDecoder* decoder) const { free_fax_decoder(decoder); }
};
// Releasing an encoder drops the bits it still holds: a page is ended by
// its own step first, and nothing is recorded for a page abandoned.
struct EncoderFree {
  void operator()(FaxEncoder* encoder) const;
};
using DecoderPtr = std::unique_ptr<FaxDecoder, DecoderFree>;
using EncoderPtr = std::unique_ptr<FaxEncoder, EncoderFree>;

// Whether a palette's entry 0 is black, by the component each format
// looks at (red for CALS and JEDMICS, green for Verity and US Patent).
inline bool entry_zero_black(const uint8_t* palette, int component) {
  return palette != nullptr && palette[component] == 0;
}

// 1 when file `name` opens and begins with `magic`, else 0: the identify
// test of the formats that have a magic text.
int file_begins_with(const char* name, std::string_view magic);

// Hands a page's description to the caller of open_read: two colours,
// white then black (black then white with `entryZeroBlack`), the
// resolutions, gamma 0, not interlaced.
void describe_page(OpenReadArgs& args, int32_t width, int32_t height, int32_t xres, int32_t yres,
                   bool entryZeroBlack);

// Palette indices to ink, one byte a pixel: 1 where the pixel is black.
void ink_row(const uint8_t* indices, uint8_t* ink, int32_t width, bool zeroIsBlack);

// True when `height` rows of `width` pixels could be coded in `dataBytes`
// bytes: Group 4 needs at least one bit a row.
bool rows_may_fit(int64_t height, int64_t dataBytes);

// A decimal number in header text: white space skipped, an optional sign,
// then digits up to the first other character or `end`.  Moves `at` past
// it; false (and `at` unmoved) without a digit.  Values beyond a billion
// are held as a billion, so that no field can overflow.
bool parse_decimal(const char*& at, const char* end, int64_t& value);

// A page of rows coded from the stream's position on.
struct PageInput {
  OwnedStream stream;
  DecoderPtr decoder;
  int32_t width = 0, height = 0;
  int32_t rowsDone = 0;
};

using PageReader = ModuleState<PageInput>;

// The last step of an open_read: a page of `width` x `height` whose rows
// are coded in `mode` from the stream's position on is checked against the
// program's limits and the data left, described to the caller (white then
// black) and made the reader's open page.  1, or 0 with a message pending
// (a read error of `format` for sizes the page cannot have).
int start_reading(PageReader& reader, std::unique_ptr<PageInput> page, OpenReadArgs& args, FaxMode mode,
                  int64_t width, int64_t height, int32_t xres, int32_t yres, int format);
// Decodes `count` rows into one byte a pixel, 1 for black, each row at its
// place `stride` bytes apart.  1, or 0 with a message pending (a read error
// of `format` for rows the page does not have).
int read_rows(const PageReader& reader, uint8_t* rows, int32_t width, int32_t count, int32_t stride, int format);

// A page of rows coded onto the output.
struct PageOutput {
  OwnedStream stream;
  EncoderPtr encoder;
  int32_t width = 0;
  bool zeroIsBlack = false;
  std::vector<uint8_t> ink;     // one byte a pixel
  std::vector<uint8_t> packed;  // (width + 7) / 8 bytes
};

using PageWriter = ModuleState<PageOutput>;
using HeaderWriter = bool (*)(FILE* out, const OpenWriteArgs& args);

// The last step of an open_write whose sizes are checked: makes the
// encoder, opens the output, writes its header with `write_header` and
// makes the page the writer's open one.  1, or 0 with a message pending.
int start_writing(PageWriter& writer, const OpenWriteArgs& args, bool zeroIsBlack, HeaderWriter write_header,
                  int format);
// Codes `count` rows of palette indices.  1, or 0 with a write error of
// `format` pending.
int write_rows(const PageWriter& writer, const uint8_t* rows, int32_t width, int32_t count, int32_t stride,
               int format);
// Ends the coded data and closes the output; 1, or 0 with a write error
// pending.  Nothing to do when no page is open.
int finish_writing(PageWriter& writer, int format);

}  // namespace fax_page
