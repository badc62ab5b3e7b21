// What the three parts of the Encapsulated PostScript writer share: the
// open output's state, the text helpers and the steps of the image data
// (eps_encodings.cpp) and of the previews (eps_preview.cpp) that the
// document writer (epsout.cpp) calls.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "byte_stream.h"
#include "fax.h"
#include "format_module.h"
#include "jpeg.h"
#include "lzw.h"
#include "module_io.h"
#include "module_state.h"

namespace eps {

constexpr int kFormat = FormatEps;
// The coders' sink: a multiple of 4, so that only the last ASCII85 group
// of an image can be short.
constexpr int32_t kFilterBytes = 1024;
// A hexadecimal data or preview line holds 39 bytes (78 digits), a CMYK
// data line 40.
constexpr int32_t kLineBits = 311;

enum Encoding : int32_t {
  EncodingHex = 0,  // hexadecimal text, or raw bytes
  EncodingLzw = 1,
  EncodingCcitt = 2,
  EncodingDctCoarse = 3,
  EncodingDctMedium = 4,
  EncodingDctFine = 5,
};

enum Preview : int32_t {
  PreviewNone = 0,
  PreviewEpsi = 1,  // hexadecimal grey bitmap in comments
  PreviewTiff = 2,  // DOS binary header with a TIFF image
};

enum ColourMode : int32_t { ModeGrey, ModePaletted, ModeRgb, ModeCmyk };

// Offsets of the DOS binary header (all fields little-endian).
constexpr int kDosHeaderBytes = 30;
constexpr int kDosPostScriptOffsetAt = 4;
constexpr int kDosPostScriptLengthAt = 8;
constexpr int kDosTiffLengthAt = 24;
// The TIFF preview: header, eight entries, the next-directory link; the
// strip lists (or the single strip) follow at 110.
constexpr int kTiffDirectoryEnd = 110;

struct WriterState {
  OwnedStream output;
  TempPart previewText;   // the PostScript text while a preview goes ahead of it
  FILE* text = nullptr;   // where the PostScript text goes now

  int32_t width = 0, height = 0;
  ColourMode mode = ModeRgb;
  int32_t bits = 24;          // per component: 1, 2, 4 or 8; 24 RGB, 32 CMYK
  int32_t previewBits = 8;
  int32_t pixelsPerLine = 13;
  int32_t previewPixelsPerLine = 39;
  int32_t previewType = PreviewNone;
  int32_t lineEnd = 0;
  int32_t showPage = 1;
  int32_t encoding = EncodingHex;
  int32_t binary = 0;
  uint8_t greyMap[256] = {};  // index to grey level at `bits`
  int32_t rowsWritten = 0;

  std::vector<uint8_t> samples;  // one row of image samples, packed
  std::vector<uint8_t> preview;  // one row of preview samples

  // The filter sink of the coded encodings.
  uint8_t filter[kFilterBytes] = {};
  ByteStream sink;
  int32_t asciiColumn = 0;
  LzwEncoder* lzw = nullptr;
  FaxEncoder* fax = nullptr;
  JpegEncoder* jpeg = nullptr;
  int16_t quantisers[2][64] = {};

  WriterState() = default;
  WriterState(const WriterState&) = delete;
  WriterState& operator=(const WriterState&) = delete;
  // Releases what an abandoned output still holds; the coders' last bytes
  // go nowhere.
  ~WriterState();

  bool greyLike() const { return mode == ModeGrey || mode == ModePaletted; }
  int32_t bytesPerPixel() const { return mode == ModeCmyk ? 4 : mode == ModeRgb ? 3 : 1; }
  int64_t rowBytes() const { return (int64_t(width) * bits + 7) / 8; }
};

// Writes LF, CR or CR LF for line end 0, 1 or 2; the last byte written, or
// -1 when the write failed or the line end is none of these.
int eps_write_newline(FILE* stream, int lineEnd);
// Text, then (put_line) the line end, into the state's text stream.
void put_text(WriterState& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_line(WriterState& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// `count` bytes as lower-case hexadecimal, `perLine` bytes a line, each
// line begun by `prefix` and ended by the line end.  0 after recording the
// write error of a line end that could not be written.
int write_hex_lines(FILE* stream, const uint8_t* bytes, int64_t count, int32_t perLine,
                    const char* prefix, int lineEnd);

// ---- Image data (eps_encodings.cpp) ----------------------------------------

// Makes the coder and sink of the state's encoding.  1, or 0 with the
// message pending.
int start_encoding(WriterState& s, int32_t colours, const uint8_t* palette);
// Codes `count` rows (`stride` pixels apart).
void write_image_rows(WriterState& s, const uint8_t* pixels, int32_t count, int32_t stride);
// Ends the coded data, delivers the sink's last bytes and, for text, "~>".
void finish_encoding(WriterState& s);
// The quantiser of standard table entry `q` for DCT encoding 3, 4 or 5.
int16_t eps_dct_quantiser(int32_t encoding, int32_t q);
// ASCII85 text of `count` bytes into `stream`, the line broken after a
// group that takes `column` above 72.
void ascii85_encode(const uint8_t* bytes, int32_t count, FILE* stream, int32_t* column, int lineEnd);

// ---- Previews (eps_preview.cpp) ----------------------------------------------

// The DOS binary header and the TIFF header and directory, at the start of
// the output.
void write_tiff_preview_head(WriterState& s);
// The preview rows of `count` image rows.
void write_preview_rows(WriterState& s, const uint8_t* pixels, int32_t count, int32_t stride);
// The lines the EPSI preview will take.
int64_t epsi_line_count(const WriterState& s);
// Fills in the DOS header once the PostScript text is complete.  0 with
// the write error pending.
int patch_dos_header(WriterState& s, int64_t postScriptLength);

}  // namespace eps
