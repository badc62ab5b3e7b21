// The fax coder as the codec of TIFF compressions 2, 3, 4 and 32771.
#include "codecs/tiff_fax_adapter.h"

#include <new>

#include "codecs/tiff_codec_io.h"
#include "fax.h"

// A state works in one direction: tiff_fax_pre_decode makes only the decoder and
// tiff_fax_pre_encode only the encoder, and the other pointer stays null. The streams inside point
// back to their own records, so a state must stay at one address while in use.
struct TiffFaxState {
  FaxDecoder* decoder = nullptr;
  FaxEncoder* encoder = nullptr;
  int32_t width = 0;
  TiffRawSource source;
  // Encoding: the strip being coded.
  TiffStripSink sink;
  uint32_t compression = 0;
  uint32_t strip = 0;
  int32_t rowsPerStrip = 0;
  int32_t rowsInStrip = 0;  // coded rows of the current strip
  int32_t rowsLeft = 0;     // rows of the image not yet coded
};

namespace {

// The library stores these tags through a pointer to uint16_t, so the variable must have that
// width before the value is widened.
uint32_t field_u16(TIFF* tif, uint32_t tag) {
  uint16_t value = 0;
  TIFFGetFieldDefaulted(tif, tag, &value);
  return value;
}

// An absent tag leaves 0, which selects 1-D coding.
uint32_t group3_options(TIFF* tif) {
  uint32_t options = 0;
  TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
  return options;
}

bool lsb_first(TIFF* tif) { return field_u16(tif, TIFFTAG_FILLORDER) == FILLORDER_LSB2MSB; }

// Group 3 modes: EOLs, and tag bits for 2-D data; the decoder finds the
// bit order and a leading EOL itself.
constexpr FaxMode kDecodeGroup3 = FaxEolAfterFirstRow | FaxDetectBitOrder | FaxDetectLeadingEol;
constexpr FaxMode kDecodeGroup3TwoD = kDecodeGroup3 | FaxTagBits | FaxTagBitsAfterFirstRow;
constexpr FaxMode kEncodeGroup3 = FaxEolEveryRow | FaxEolAfterFirstRow | FaxAlignRowByte;
constexpr FaxMode kEncodeGroup3TwoD =
    FaxEolEveryRow | FaxEolAfterFirstRow | FaxTagBits | FaxTagBitsAfterFirstRow | FaxAlignEolTagByte;

// The coder mode for `compression`; Group 3 data takes `group3TwoD` or
// `group3OneD` by its 2-D option.
FaxMode coder_mode(TIFF* tif, uint32_t compression, FaxMode group3TwoD, FaxMode group3OneD) {
  // This default also covers COMPRESSION_CCITTFAX4, which has no case of its own.
  FaxMode mode = FaxGroup4;
  switch (compression) {
    case COMPRESSION_CCITTRLE: mode = FaxAlignRowByte; break;
    case COMPRESSION_CCITTRLEW: mode = FaxAlignRowWord; break;
    case COMPRESSION_CCITTFAX3:
      mode = (group3_options(tif) & GROUP3OPT_2DENCODING) ? group3TwoD : group3OneD;
      break;
    default: break;
  }
  return lsb_first(tif) ? mode | FaxLsbFirst : mode;
}

int32_t row_width(TIFF* tif) {
  uint32_t width = 0;
  TIFFGetField(tif, TIFFIsTiled(tif) ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
  // A missing or too large width becomes 0, which valid_width then reports. The comparison is
  // unsigned and comes before the cast, so a width beyond the int32_t range cannot turn negative.
  return width > static_cast<uint32_t>(kFaxMaxWidth) ? 0 : static_cast<int32_t>(width);
}

bool is_run_length(uint32_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW;
}

// The texts the library's own fax codec gives for the same faults.
bool depth_is_one(TIFF* tif, uint32_t compression, bool encoding) {
  if (field_u16(tif, TIFFTAG_BITSPERSAMPLE) == 1) return true;
  const char* text = encoding && is_run_length(compression) ? "Bits/sample must be 1 for CCITT encoding"
                     : is_run_length(compression) ? "Bits/sample must be 1 for CCITT encoding/decoding"
                                                  : "Bits/sample must be 1 for Group 3/4 encoding/decoding";
  TIFFErrorExtR(tif, TIFFFileName(tif), "%s", text);
  return false;
}

bool one_sample(TIFF* tif) {
  if (field_u16(tif, TIFFTAG_SAMPLESPERPIXEL) == 1) return true;
  TIFFErrorExtR(tif, TIFFFileName(tif), "Fax coded data must have one sample a pixel");
  return false;
}

TiffFaxState* new_state(TIFF* tif) {
  auto* state = new (std::nothrow) TiffFaxState;
  if (!state) TIFFErrorExtR(tif, TIFFFileName(tif), "Not enough memory for fax state");
  return state;
}

bool valid_width(TIFF* tif, int32_t width) {
  if (width > 0) return true;
  TIFFErrorExtR(tif, TIFFFileName(tif), "Fax coded rows must be 1 to %d pixels wide", kFaxMaxWidth);
  return false;
}

// Leaves the strip number alone, which write_strip advances. The constant 1 lets write_strip end
// with this call as its success result.
int start_strip(TiffFaxState* s, TIFF* tif) {
  tiff_strip_sink_reset(&s->sink);
  s->rowsInStrip = 0;
  return 1;
}

// Ends the strip being coded and hands it to the library.
int write_strip(TiffFaxState* s, TIFF* tif) {
  if (!fax_finish_encoder(nullptr, &s->sink.stream, s->encoder)) return 0;
  // The bytes must leave the window before the size is tested for parity. The flush inside
  // tiff_strip_sink_write then finds an empty window and adds nothing.
  tiff_strip_sink_flush(&s->sink);
  // A word-aligned strip ends on a word, as the library pads its own.
  if (s->compression == COMPRESSION_CCITTRLEW && s->sink.bytes.size() % 2) s->sink.bytes.push_back(0);
  if (!tiff_strip_sink_write(&s->sink, tif, s->strip)) return 0;
  // Advances only after the library has taken the strip, so strip is the number of the one being
  // coded.
  ++s->strip;
  return start_strip(s, tif);
}

}  // namespace

bool tiff_fax_compression(uint32_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

int tiff_fax_pre_decode(TiffFaxState** state, TIFF* tif, uint32_t strile) {
  // Later striles keep the mode and width of the first call, as the tags are not read again. The
  // source moves to the new strile before the restart, because the decoder is handed that stream.
  if (*state) {
    tiff_raw_source_start(&(*state)->source, tif, strile);
    fax_decoder_restart(nullptr, &(*state)->source.stream, (*state)->decoder);
    return 1;
  }
  const uint32_t compression = field_u16(tif, TIFFTAG_COMPRESSION);
  // The tag checks come before the allocation, so a fault in the directory leaves *state null and
  // nothing to release.
  if (!depth_is_one(tif, compression, false) || !one_sample(tif)) return 0;
  const int32_t width = row_width(tif);
  if (!valid_width(tif, width)) return 0;
  TiffFaxState* s = new_state(tif);
  if (!s) return 0;
  s->width = width;
  tiff_raw_source_start(&s->source, tif, strile);
  const FaxMode mode = coder_mode(tif, compression, kDecodeGroup3TwoD, kDecodeGroup3);
  s->decoder = new_fax_decoder(mode, width, nullptr, &s->source.stream);
  if (!s->decoder) {
    // A plain delete is enough, since no coder exists yet.
    delete s;
    return 0;
  }
  *state = s;
  return 1;
}

int tiff_fax_decode(TiffFaxState* s, uint8_t* rows, int32_t count, int32_t rowBytes) {
  // Rows are decoded one at a time, rowBytes apart. The offset is computed in 64 bits because a
  // product such as 70000 * 40000 does not fit int32_t.
  for (int32_t i = 0; i < count; ++i)
    fax_decode_rows(rows + static_cast<int64_t>(i) * rowBytes, s->width, 1, rowBytes, nullptr,
                    &s->source.stream, s->decoder);
  return 1;
}

int tiff_fax_pre_encode(TiffFaxState** state, TIFF* tif) {
  const uint32_t compression = field_u16(tif, TIFFTAG_COMPRESSION);
  if (!depth_is_one(tif, compression, true) || !one_sample(tif)) return 0;
  const int32_t width = row_width(tif);
  if (!valid_width(tif, width)) return 0;
  uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TiffFaxState* s = new_state(tif);
  if (!s) return 0;
  s->width = width;
  s->compression = compression;
  s->rowsLeft = static_cast<int32_t>(height);
  // A value of 0 or one above the height, such as the library's default of 4294967295, means a
  // single strip for the image. With 100 rows and 40 a strip, the strips get 40, 40 and 20 rows.
  s->rowsPerStrip = static_cast<int32_t>(rowsPerStrip < 1 || rowsPerStrip > height ? height : rowsPerStrip);
  s->encoder = new_fax_encoder(coder_mode(tif, compression, kEncodeGroup3TwoD, kEncodeGroup3), width);
  if (!s->encoder) {
    delete s;
    return 0;
  }
  start_strip(s, tif);
  *state = s;
  return 1;
}

int tiff_fax_encode(TiffFaxState* s, TIFF* tif, const uint8_t* rows, int32_t count, int32_t rowBytes) {
  // Rows offered beyond the image height are ignored, and the call still succeeds.
  for (int32_t i = 0; i < count && s->rowsLeft > 0; ++i) {
    if (!fax_encode_rows(rows + static_cast<int64_t>(i) * rowBytes, s->width, 1, rowBytes, nullptr,
                         &s->sink.stream, s->encoder))
      return 0;
    ++s->rowsInStrip;
    --s->rowsLeft;
    // The last strip may be short, so the end of the image closes it as well as a full row count
    // does.
    if ((s->rowsInStrip == s->rowsPerStrip || s->rowsLeft == 0) && !write_strip(s, tif)) return 0;
  }
  return 1;
}

int tiff_fax_post_encode(TiffFaxState* s, TIFF* tif) {
  // rowsInStrip is back at 0 after each written strip, so a completely coded image writes nothing
  // more here. A null state also counts as success.
  if (!s || s->rowsInStrip == 0) return 1;
  return write_strip(s, tif);
}

void tiff_fax_cleanup(TiffFaxState** state) {
  if (!*state) return;
  // The state holds the coders as plain pointers, so its delete would not release them and they
  // must go first.
  free_fax_decoder((*state)->decoder);
  free_fax_encoder(nullptr, nullptr, (*state)->encoder);
  delete *state;
  *state = nullptr;
}
