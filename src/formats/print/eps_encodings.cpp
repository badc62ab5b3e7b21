// The image data of the Encapsulated PostScript writer: hexadecimal text or
// raw bytes, and the LZW, CCITT Group 4 and DCT coders writing into one
// 1024-byte sink that goes out as ASCII85 text or raw bytes.
#include <algorithm>
#include <cstring>

#include "ascii85.h"
#include "eps_writer.h"
#include "packbits.h"
#include "pending.h"

namespace eps {

namespace {

constexpr int32_t kAscii85LineColumns = 72;
constexpr int32_t kJpegMaxSide = 65535;  // the frame header's 16-bit fields

// The sink's bytes go out raw or as ASCII85; the sink is empty again.
void flush_filter(ByteStream* sink) {
  auto* s = static_cast<WriterState*>(sink->owner);
  const int32_t used = kFilterBytes - sink->left;
  if (used > 0) {
    if (s->binary)
      std::fwrite(s->filter, 1, static_cast<size_t>(used), s->text);
    else
      ascii85_encode(s->filter, used, s->text, &s->asciiColumn, s->lineEnd);
  }
  sink->next = s->filter;
  sink->left = kFilterBytes;
}

// An abandoned output's coders end into nothing.
void drop_filter(ByteStream* sink) {
  auto* s = static_cast<WriterState*>(sink->owner);
  sink->next = s->filter;
  sink->left = kFilterBytes;
}

void reset_sink(WriterState& s, ByteStreamCallback flush) {
  s.sink.owner = &s;
  s.sink.next = s.filter;
  s.sink.left = kFilterBytes;
  s.sink.callback = flush;
}

// One row's samples packed at the state's bits: grey levels or palette
// indices for grey and paletted images, the pixel bytes themselves for RGB
// and CMYK.
const uint8_t* row_samples(WriterState& s, const uint8_t* row) {
  if (!s.greyLike()) return row;
  uint8_t* out = s.samples.data();
  if (s.mode == ModeGrey) {
    for (int32_t x = 0; x < s.width; ++x) out[x] = s.greyMap[row[x]];
  } else {
    const uint8_t mask = static_cast<uint8_t>((1u << s.bits) - 1);
    for (int32_t x = 0; x < s.width; ++x) out[x] = row[x] & mask;
  }
  if (s.bits < 8) pack_pixels(out, out, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.bits));
  return out;
}

void write_hex_row(WriterState& s, const uint8_t* row) {
  const uint8_t* samples = row_samples(s, row);
  if (s.binary) {
    std::fwrite(samples, 1, static_cast<size_t>(s.rowBytes()), s.text);
    return;
  }
  const int32_t lineBytes = (s.pixelsPerLine * s.bits + 7) / 8;
  write_hex_lines(s.text, samples, s.rowBytes(), lineBytes, "", s.lineEnd);
}

// 1 bits mark the dark pixels, whichever palette entry is dark; the bits
// past the width stay 0, as the coder expects.
void write_fax_row(WriterState& s, const uint8_t* row) {
  uint8_t* packed = s.samples.data();
  const int64_t bytes = s.rowBytes();
  pack_pixels(row, packed, static_cast<uint32_t>(s.width), 1);
  if (s.greyMap[0] == 0) {
    for (int64_t i = 0; i < bytes; ++i) packed[i] = static_cast<uint8_t>(~packed[i]);
    if (s.width % 8 != 0) packed[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - s.width % 8));
  }
  fax_encode_rows(packed, s.width, 1, static_cast<int32_t>(bytes), nullptr, &s.sink, s.fax);
}

int start_lzw(WriterState& s) {
  s.lzw = new_lzw_encoder(9, 12, 256, 257, 258, 0, &s.sink);
  if (s.lzw == nullptr && pendingState == PendingNone) return set_io_error(kFormat, IoNoMemoryWriting);
  return s.lzw != nullptr;
}

int start_fax(WriterState& s) {
  s.fax = new_fax_encoder(FaxGroup4, s.width);
  return s.fax != nullptr;
}

// The luminance and chrominance tables of the JPEG standard scaled by the
// encoding's step.
void make_quantisers(WriterState& s) {
  for (int i = 0; i < 64; ++i) {
    s.quantisers[0][i] = eps_dct_quantiser(s.encoding, jpegLuminanceQuantTable[i]);
    s.quantisers[1][i] = eps_dct_quantiser(s.encoding, jpegChrominanceQuantTable[i]);
  }
}

// Grey is one component in 8 x 8 blocks; colour is Y sampled 2 x 1 with
// Cb and Cr at half width (and K like Y).
void set_sampling(JpegEncoder* e) {
  for (int c = 0; c < e->componentCount; ++c) {
    const bool chroma = c == 1 || c == 2;
    e->h[c] = e->componentCount == 1 || chroma ? 1 : 2;
    e->v[c] = 1;
    e->quantisers[c] = nullptr;
  }
}

void use_tables(WriterState& s, JpegEncoder* e) {
  for (int c = 0; c < e->componentCount; ++c) {
    const bool chroma = c == 1 || c == 2;
    e->quantisers[c] = s.quantisers[chroma ? 1 : 0];
    e->dcCodes[c] = chroma ? jpegStdDcChrominanceCodes : jpegStdDcLuminanceCodes;
    e->acCodes[c] = chroma ? jpegStdAcChrominanceCodes : jpegStdAcLuminanceCodes;
  }
}

// The encoder is assembled here rather than through the JPEG writer: its
// stream goes into the sink, with its tables ahead of the frame header and
// no APP0 or comment segment.
int start_dct(WriterState& s, int32_t colours, const uint8_t* palette) {
  if (s.width > kJpegMaxSide || s.height > kJpegMaxSide)
    return set_error("Enc. PostScript DCT data is at most 65535 pixels wide and high\n");
  JpegEncoder* e = jpeg_new_encoder();
  if (e == nullptr) return set_io_error(kFormat, IoNoMemoryWriting);
  s.jpeg = e;
  e->scanCount = 1;
  e->spectralStart[0] = 0;
  e->spectralEnd[0] = 63;
  e->compressionType = 0;
  e->componentCount = s.mode == ModeCmyk ? 4 : s.mode == ModeGrey ? 1 : 3;
  e->grey = e->componentCount == 1;
  e->imageWidth = s.width;
  e->imageHeight = s.height;
  set_sampling(e);
  if (!jpeg_setup_encoder_blocks(e, s.width)) return 0;
  make_quantisers(s);
  use_tables(s, e);
  if (!jpeg_attach_encoder_output(e, nullptr, &s.sink)) return 0;
  const int tableSets = e->componentCount == 1 ? 1 : 2;
  jpeg_write_soi(e);
  jpeg_write_dqt(tableSets, e);
  jpeg_write_dht(tableSets, e);
  jpeg_write_sof(s.width, s.height, e);
  jpeg_write_sos(e);
  if (!jpeg_build_ycc_tables(e)) return set_io_error(kFormat, IoNoMemoryWriting);
  if (colours >= 1) {
    e->paletted = 1;
    jpeg_palette_to_ycc(palette, colours, e);
  }
  return pendingState == PendingNone ? 1 : 0;
}

}  // namespace

WriterState::~WriterState() {
  reset_sink(*this, drop_filter);
  if (lzw != nullptr) lzw_finish_encoder(&sink, lzw);
  if (fax != nullptr) free_fax_encoder(nullptr, &sink, fax);
  if (jpeg != nullptr) jpeg_finish_encoder(jpeg);
}

int16_t eps_dct_quantiser(int32_t encoding, int32_t q) {
  int32_t value = encoding == EncodingDctCoarse ? (16 * q + 5) / 10
                  : encoding == EncodingDctMedium ? (16 * q + 16) / 32
                                                  : (16 * q + 50) / 100;
  return static_cast<int16_t>(std::clamp(value, 1, 255));
}

void ascii85_encode(const uint8_t* bytes, int32_t count, FILE* stream, int32_t* column, int lineEnd) {
  for (int32_t at = 0; at < count; at += 4) {
    char text[5];
    const int length = ascii85_group(bytes + at, std::min(4, count - at), text);
    std::fwrite(text, 1, static_cast<size_t>(length), stream);
    // A short last group counts as a whole one.
    *column += length == 1 ? 1 : 5;
    if (*column > kAscii85LineColumns) {
      eps_write_newline(stream, lineEnd);
      *column = 0;
    }
  }
}

int start_encoding(WriterState& s, int32_t colours, const uint8_t* palette) {
  reset_sink(s, flush_filter);
  switch (s.encoding) {
    case EncodingLzw: return start_lzw(s);
    case EncodingCcitt: return start_fax(s);
    case EncodingDctCoarse:
    case EncodingDctMedium:
    case EncodingDctFine: return start_dct(s, colours, palette);
    default: return 1;
  }
}

void write_image_rows(WriterState& s, const uint8_t* pixels, int32_t count, int32_t stride) {
  if (pendingState) return;
  const int64_t strideBytes = int64_t(stride) * s.bytesPerPixel();
  if (s.encoding >= EncodingDctCoarse) {
    currentJpegEncoder = s.jpeg;
    jpeg_write_rows(pixels, s.width, count, stride);
    return;
  }
  for (int32_t r = 0; r < count && !pendingState; ++r) {
    const uint8_t* row = pixels + r * strideBytes;
    switch (s.encoding) {
      case EncodingLzw:
        lzw_encode_bytes(row_samples(s, row), static_cast<int32_t>(s.rowBytes()), &s.sink, s.lzw);
        break;
      case EncodingCcitt: write_fax_row(s, row); break;
      default: write_hex_row(s, row); break;
    }
  }
}

void finish_encoding(WriterState& s) {
  switch (s.encoding) {
    case EncodingLzw:
      lzw_finish_encoder(&s.sink, s.lzw);
      s.lzw = nullptr;
      break;
    case EncodingCcitt:
      // Two EOLs are the end-of-block of Group 4.
      fax_write_eol(nullptr, &s.sink, s.fax);
      fax_write_eol(nullptr, &s.sink, s.fax);
      free_fax_encoder(nullptr, &s.sink, s.fax);
      s.fax = nullptr;
      break;
    case EncodingDctCoarse:
    case EncodingDctMedium:
    case EncodingDctFine:
      jpeg_finish_encoder(s.jpeg);
      s.jpeg = nullptr;
      break;
    default: return;  // hexadecimal data has no end marker
  }
  flush_filter(&s.sink);
  if (!s.binary) std::fputs("~>", s.text);
}

}  // namespace eps
