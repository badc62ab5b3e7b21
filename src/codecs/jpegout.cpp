// Writing side of the JPEG file module (format 2): the encoder options
// (quality, sampling, coder, scan count, tables from standard input), the
// writer sequence open/write/close, and the module's table entry.
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include "jpegfile.h"
#include "module_settings.h"
#include "pending.h"
#include "stream_io.h"

// Turns option values into global settings, copies them into an encoder record, and drives that
// record from open through rows to close. The option setter fills the sampling factors,
// quantisers, compression type and scan count; open_encoder checks the request and set_up_encoder
// copies the settings over. With compression type 0 the code tables and scan header are written at
// open, while type 1 starts a statistics coder and a coefficient file instead. Options come first,
// then open, rows and close, and closing forgets the options.
int32_t jpegOptionsSet = 0;
int32_t jpegCompressionType = 0;
int32_t jpegScanCount = 0;
int32_t jpegCoefficientFileOutput = 0;
int32_t jpegStdinHuffman = 0;
// The encoder record holds these same pointers, not copies, so the arrays must outlive it. Later
// option calls reuse them; closing frees them.
int16_t* jpegLuminanceQuantisers = nullptr;
int16_t* jpegChrominanceQuantisers = nullptr;
int32_t jpegHorizontalSampling[4] = {0, 0, 0, 0};
int32_t jpegVerticalSampling[4] = {0, 0, 0, 0};

namespace {

// Width and height travel as 16-bit fields, in the coefficient header as in a JPEG frame header.
constexpr int kMaxDimension = 65535;

void release_quantisers() {
  delete[] jpegLuminanceQuantisers;
  delete[] jpegChrominanceQuantisers;
  jpegLuminanceQuantisers = jpegChrominanceQuantisers = nullptr;
}

// An 8-bit JPEG table entry holds 1 to 255, and zero is no legal divisor.
int16_t limit_quantiser(int32_t value) {
  return int16_t(value < 1 ? 1 : value > 255 ? 255 : value);
}

// The four chrominance subsampling ratios give the sampling factors.
int set_sampling(int32_t cbH, int32_t cbV, int32_t crH, int32_t crV) {
  int32_t* H = jpegHorizontalSampling;
  int32_t* V = jpegVerticalSampling;
  // Four zeros ask for the default: luminance at 2x1 and both chrominance components at 1x1.
  if (cbH == 0 && cbV == 0 && crH == 0 && crV == 0) {
    H[0] = 2, H[1] = H[2] = 1;
    V[0] = V[1] = V[2] = 1;
    return 1;
  }
  if (cbH <= 0 || cbV <= 0 || crH <= 0 || crV <= 0)
    return set_error("subsampling values must be positive and <=4\n");
  // Luminance takes the least common multiple so that both ratios divide it exactly. Ratios 4 and
  // 2 give factors 4, 1, 2; ratios 3 and 2 would need 6, above the JPEG limit of 4.
  int32_t h0 = std::lcm(cbH, crH), v0 = std::lcm(cbV, crV);
  if (h0 > 4 || v0 > 4) return set_error("least common multiple of subsampling values must be <=4\n");
  H[0] = h0, H[1] = h0 / cbH, H[2] = h0 / crH;
  V[0] = v0, V[1] = v0 / cbV, V[2] = v0 / crV;
  return 1;
}

// Reads one list of "length code" pairs; -1 ends it (except as the very
// first pair), -2 moves to the next run of 16 entries (AC lists).
void read_code_list(HuffmanCodeEntry* codes, int size, bool groups) {
  // A list that fills all its entries stops before its closing -1 is read. That -1 then arrives as
  // the first pair of the next list, which is why a leading one is skipped. On unreadable input
  // the remaining entries keep the zeros they were allocated with.
  int index = 0;
  bool first = true;
  while (index < size) {
    int length = 0;
    unsigned code = 0;
    if (std::scanf("%d %x", &length, &code) != 2) return;
    bool wasFirst = first;
    first = false;
    if (length == -1) {
      if (wasFirst) continue;
      return;
    }
    if (length == -2 && groups) {
      // Goes to the next multiple of 16: from index 11 to 16, but from 16 to 32, so a -2 straight
      // after a full run skips a whole run.
      index = (index / 16 + 1) * 16;
      continue;
    }
    codes[index++] = HuffmanCodeEntry{uint16_t(code), uint8_t(length < 0 ? 0 : length)};
  }
}

// Code tables given on standard input: " huffman n", then n sets.
int read_stdin_huffman(JpegEncoder* e) {
  int sets = 0;
  // Returning success here relies on use_standard_tables having already filled the record.
  if (std::scanf(" huffman %d", &sets) != 1 || sets < 1 || sets > 3) return 1;  // standard tables
  for (int set = 0; set < sets; ++set) {
    auto* dc = new (std::nothrow) HuffmanCodeEntry[16]();
    auto* ac = new (std::nothrow) HuffmanCodeEntry[256]();
    // Both pointers enter the record before the null check, so if one allocation fails the other
    // can still be reached from it.
    e->ownedCodes[2 * set] = dc;
    e->ownedCodes[2 * set + 1] = ac;
    if (!dc || !ac) return set_io_error(kJpegFormat, IoNoMemoryWriting);
    read_code_list(dc, 16, false);
    read_code_list(ac, 256, true);
    // The tables travel in a DHT segment: lengths up to 16 and canonical
    // codes only.
    uint8_t counts[16], symbols[256];
    int32_t total = 0;
    bool bad = false;
    // Checked before the conversion, because counts has one slot for each length from 1 to 16.
    for (int i = 0; i < 256; ++i) bad = bad || ac[i].length > 16 || (i < 16 && dc[i].length > 16);
    // Only the verdict matters here; the converted counts and symbols are overwritten or dropped.
    // The 12 DC symbols are the size categories 0 to 11 of 8-bit JPEG.
    if (bad || !huffman_codes_to_stored(dc, 12, counts, symbols, &total) ||
        !huffman_codes_to_stored(ac, 256, counts, symbols, &total))
      return set_error("Huffman codes read from standard input do not form canonical JPEG tables\n");
  }
  // Components beyond the last set share it: two sets serve components 0, 1, 2 as 0, 1, 1, and one
  // set serves all three.
  for (int c = 0; c < 3; ++c) {
    int set = c < sets ? c : sets - 1;
    e->dcCodes[c] = e->ownedCodes[2 * set];
    e->acCodes[c] = e->ownedCodes[2 * set + 1];
  }
  e->tablesFromStdin = 1;
  return 1;
}

void use_standard_tables(JpegEncoder* e) {
  e->dcCodes[0] = e->dcCodes[3] = jpegStdDcLuminanceCodes;
  e->acCodes[0] = e->acCodes[3] = jpegStdAcLuminanceCodes;
  e->dcCodes[1] = e->dcCodes[2] = jpegStdDcChrominanceCodes;
  e->acCodes[1] = e->acCodes[2] = jpegStdAcChrominanceCodes;
}

// High byte first, the byte order of JPEG markers.
void put_u16(int value, FILE* out) {
  std::fputc((value >> 8) & 0xFF, out);
  std::fputc(value & 0xFF, out);
}

// The "ZOV DCT0" header: size, sampling, then the quantisation tables.
int write_coefficient_header(JpegEncoder* e, int32_t width, int32_t height) {
  // The part before the tables is always 24 bytes, since absent components are written as zeros.
  // Each table adds 128 bytes, giving 152 for grey and 280 for colour.
  FILE* out = e->coefficientStream;
  std::fwrite("ZOV DCT0", 1, 8, out);
  put_u16(width, out);
  put_u16(height, out);
  for (int c = 0; c < 3; ++c) {
    std::fputc(c < e->componentCount ? e->h[c] : 0, out);
    std::fputc(c < e->componentCount ? e->v[c] : 0, out);
  }
  put_u16(0, out);
  put_u16(0, out);
  int tables = e->componentCount == 1 ? 1 : 2;
  put_u16(tables, out);
  for (int t = 0; t < tables; ++t)
    for (int i = 0; i < 64; ++i) put_u16(uint16_t(e->quantisers[t][i]), out);
  // One check at the end is enough, as stdio keeps a stream's error flag set until it is cleared.
  if (std::ferror(out)) return set_io_error(kJpegFormat, IoWriteError);
  return 1;
}

// Needs scanCount and componentCount set. Type 1 uses a single statistics object for the whole
// image. In type 0 the first scan interleaves its components through one writer and each later
// scan has a writer per component, so four colour scans take 1 + 3 * 3 = 10.
int make_coders(JpegEncoder* e) {
  if (e->compressionType == 1) {
    e->coders[0][0] = new_huffman_statistics(e->componentCount == 1 ? 1 : 2);
    return e->coders[0][0] != nullptr;
  }
  if (e->compressionType != 0) return set_error("arithmetic coding is not supported\n");
  for (int s = 0; s < e->scanCount; ++s)
    for (int c = 0; c < (s == 0 ? 1 : e->componentCount); ++c)
      if (!(e->coders[s][c] = new_huffman_bit_writer())) return 0;
  return 1;
}

// Scan 0 has no file here, hence the s - 1 in the name index, and a single-scan image opens none.
// The update mode lets the same stream be read back.
int open_scan_files(JpegEncoder* e) {
  for (int s = 1; s < e->scanCount; ++s) {
    for (int c = 0; c < e->componentCount; ++c) {
      char* name = e->scanFileNames[s - 1][c];
      if (!make_temp_file_name(name)) return 0;
      e->streams[s][c] = std::fopen(name, "wb+");
      if (!e->streams[s][c]) return set_io_error(kJpegFormat, IoWriteError);
      e->outputs[s][c] = new (std::nothrow) JpegByteSink{};
      if (!e->outputs[s][c]) return set_io_error(kJpegFormat, IoNoMemoryWriting);
      e->outputs[s][c]->stream = e->streams[s][c];
    }
  }
  return 1;
}

// `name` is used only when the coefficients are themselves the output; otherwise it may be null,
// as it is when the caller lent a stream.
int open_coefficient_file(JpegEncoder* e, const char* name, int32_t width, int32_t height) {
  if (e->coefficientFileIsOutput) {
    std::snprintf(e->coefficientFileName, kNameSize, "%s", name);
  } else if (!make_temp_file_name(e->coefficientFileName)) {
    return 0;
  }
  e->coefficientStream = e->coefficientFileIsOutput ? open_output_stream(name, "wb+", nullptr)
                                                    : std::fopen(e->coefficientFileName, "wb+");
  if (!e->coefficientStream) return set_io_error(kJpegFormat, IoWriteError);
  if (e->coefficientFileIsOutput) e->coefficientFileName[0] = 0;  // not ours to delete
  return write_coefficient_header(e, width, height);
}

// Steps of opening after the record is made: the data goes to the output
// file `name`, or into `given` (the caller's stream) when there is one.  0
// with a message pending.
int set_up_encoder(JpegEncoder* e, const char* name, FILE* given, int32_t width, int32_t height,
                   int32_t colours, const uint8_t* palette, int32_t xDpi, int32_t yDpi) {
  // Any count other than 4 falls back to one scan. The four bands 0, 1-2, 3-5 and 6-63 cover each
  // of the 64 coefficients once.
  e->scanCount = jpegScanCount == 4 ? 4 : 1;
  static const int32_t kStarts[4] = {0, 1, 3, 6}, kEnds[4] = {0, 2, 5, 63};
  for (int s = 0; s < e->scanCount; ++s) {
    e->spectralStart[s] = e->scanCount > 1 ? kStarts[s] : 0;
    e->spectralEnd[s] = e->scanCount > 1 ? kEnds[s] : 63;
  }
  e->compressionType = jpegCompressionType;
  e->tablesFromStdin = 0;
  // A lent stream always receives JPEG data, whatever the option says.
  e->coefficientFileIsOutput = given == nullptr && jpegCoefficientFileOutput;
  for (int c = 0; c < 4; ++c) {
    e->h[c] = jpegHorizontalSampling[c];
    e->v[c] = jpegVerticalSampling[c];
    e->quantisers[c] = c == 0 ? jpegLuminanceQuantisers : jpegChrominanceQuantisers;
  }
  if (colours > 0) {
    jpeg_palette_to_ycc(palette, colours, e);
    e->paletted = 1;
    // Assumed grey until an entry with unequal red, green and blue turns up; one such entry is
    // enough to make the image colour.
    e->grey = 1;
    for (int i = 0; i < colours && i < 256; ++i)
      if (palette[3 * i] != palette[3 * i + 1] || palette[3 * i + 1] != palette[3 * i + 2])
        e->grey = 0;
  }
  e->componentCount = e->grey ? 1 : 3;
  if (!make_coders(e)) return 0;
  if (e->grey) {
    // A lone component has nothing to be subsampled against. This must precede the block set-up,
    // which works from the record.
    e->h[0] = e->v[0] = 1;
    e->h[1] = e->v[1] = e->h[2] = e->v[2] = 0;
  }
  e->imageWidth = width;
  e->imageHeight = height;
  if (!jpeg_setup_encoder_blocks(e, width)) return 0;
  if (!open_scan_files(e)) return 0;
  if (!jpeg_build_ycc_tables(e)) return set_io_error(kJpegFormat, IoNoMemoryWriting);
  int tables = e->grey ? 1 : 2;
  if (!e->coefficientFileIsOutput) {
    FILE* out = given != nullptr ? given : open_output_stream(name, "wb", nullptr);
    if (!out) return set_io_error(kJpegFormat, IoWriteError);
    e->ownsOutputStream = given == nullptr;
    if (!jpeg_attach_encoder_output(e, out, nullptr)) return 0;
    // SOI must come first and JFIF wants APP0 right behind it; the quantisers go ahead of the
    // frame header that refers to them.
    jpeg_write_soi(e);
    jpeg_write_app0(xDpi, yDpi, e);
    jpeg_write_comment(e);
    jpeg_write_dqt(tables, e);
    jpeg_write_sof(width, height, e);
  }
  // Rounds a partial last row of MCUs up: 100 lines at an MCU height of 8 make 13 rows. The 64-bit
  // cast comes before the multiplication.
  e->mcuCount = int64_t(e->mcusAcross) * ((height + e->mcuHeight - 1) / e->mcuHeight);
  e->rowsWritten = 0;
  if (e->compressionType == 0) {
    // Must run before the read from standard input, which replaces components 0 to 2 only if it
    // finds tables.
    use_standard_tables(e);
    if (jpegStdinHuffman && !read_stdin_huffman(e)) return 0;
    int sets = e->grey ? 1 : 2;
    // A third set is needed only when the two chrominance components use different tables, which
    // happens when three sets were read.
    if (e->tablesFromStdin && !e->grey && e->dcCodes[2] != e->dcCodes[1]) sets = 3;
    jpeg_write_dht(sets, e);
    jpeg_write_sos(e);
  } else if (!open_coefficient_file(e, name, width, height)) {
    return 0;
  }
  // The marker writers' results are not looked at above, so a failure they left pending is caught
  // here.
  return pendingState ? 0 : 1;
}

}  // namespace

// With quality 0, standard input supplies four subsampling ratios, then 128 quantisers. For type 0
// the Huffman tables follow, but they are read later, when the file is opened.
int jpeg_set_encoder_options(int32_t quality, int32_t cbHorizontal, int32_t cbVertical,
                             int32_t crHorizontal, int32_t crVertical, int32_t compressionType,
                             int32_t scanCount) {
  jpegOptionsSet = 1;
  jpegCoefficientFileOutput = 0;
  jpegScanCount = scanCount;
  if (compressionType > 2 || compressionType < 0)
    return set_error("unknown JPEG compression type\n");
  jpegCompressionType = compressionType;
  // For type 1 the thousand is a flag for coefficient output: 1032 means quality 32, and 1000
  // means quality 0 with tables from standard input.
  if (quality >= 1000 && compressionType == 1) {
    jpegCoefficientFileOutput = 1;
    quality -= 1000;
  }
  jpegStdinHuffman = 0;
  if (quality == 0) {
    if (compressionType == 0) jpegStdinHuffman = 1;
    if (std::scanf("%d %d %d %d", &cbHorizontal, &cbVertical, &crHorizontal, &crVertical) != 4)
      return set_error("error reading subsampling values\n");
  }
  if (!set_sampling(cbHorizontal, cbVertical, crHorizontal, crVertical)) return 0;
  if (!jpegLuminanceQuantisers) jpegLuminanceQuantisers = new (std::nothrow) int16_t[64];
  if (!jpegChrominanceQuantisers) jpegChrominanceQuantisers = new (std::nothrow) int16_t[64];
  // Freeing both keeps the pair either fully allocated or fully null.
  if (!jpegLuminanceQuantisers || !jpegChrominanceQuantisers) {
    release_quantisers();
    return set_io_error(kJpegFormat, IoNoMemoryWriting);
  }
  if (quality != 0) {
    for (int i = 0; i < 64; ++i) {
      // Quality 16 keeps the base tables and larger values make finer steps; quality / 2 rounds to
      // nearest. A base entry of 16 at quality 32 gives (256 + 16) / 32 = 8.
      jpegLuminanceQuantisers[i] =
          limit_quantiser((jpegLuminanceQuantTable[i] * 16 + quality / 2) / quality);
      jpegChrominanceQuantisers[i] =
          limit_quantiser((jpegChrominanceQuantTable[i] * 16 + quality / 2) / quality);
    }
    return 1;
  }
  for (int i = 0; i < 128; ++i) {
    short value = 0;
    if (std::scanf("%hd", &value) != 1) return set_error("error reading JPEG quantization coefficients\n");
    // The first 64 values are luminance, the rest chrominance: value 70 lands in chrominance entry
    // 6.
    int16_t* table = i < 64 ? jpegLuminanceQuantisers : jpegChrominanceQuantisers;
    table[i % 64] = limit_quantiser(value);
  }
  return 1;
}

// The ratios 2, 1, 2, 1 halve chrominance horizontally; at quality 0 the values from standard
// input replace them.
int jpeg_set_output_type(int32_t type, int32_t* extra) {
  (void)extra;
  return jpeg_set_encoder_options(jpegQuality, 2, 1, 2, 1, type, jpegEncoderValue);
}

namespace {

// Returns the MCU height in rows, or 0 on failure. It refuses to start while a message is pending,
// since set_up_encoder takes any pending message as its own failure.
int open_encoder(const char* name, FILE* given, int32_t width, int32_t height, int32_t colours,
                 const uint8_t* palette, int32_t xDpi, int32_t yDpi) {
  if (pendingState) return 0;
  if (!jpegOptionsSet && !jpeg_set_encoder_options(32, 2, 1, 2, 1, 0, 1)) return 0;
  if (jpegCompressionType == 1 && jpegScanCount > 1) return set_error_msg(MsgProgressiveOptimum);
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
    return set_error("JPEG images are at most 65535 pixels wide and high\n");
  // An encoder left open is finished before the new record is made.
  if (currentJpegEncoder) jpeg_finish_encoder(currentJpegEncoder);
  JpegEncoder* e = jpeg_new_encoder();
  if (!e) return set_io_error(kJpegFormat, IoNoMemoryWriting);
  if (!set_up_encoder(e, name, given, width, height, colours, palette, xDpi, yDpi)) return 0;
  return e->mcuHeight;
}

}  // namespace

int jpeg_open_write(const char* name, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xDpi, int32_t yDpi) {
  return open_encoder(name, nullptr, width, height, colours, palette, xDpi, yDpi);
}

int jpeg_open_write(FILE* stream, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette, int32_t xDpi, int32_t yDpi) {
  // Passing null on would make open_encoder take the file-name path with no name.
  if (stream == nullptr) return set_io_error(kJpegFormat, IoInternalError);
  return open_encoder(nullptr, stream, width, height, colours, palette, xDpi, yDpi);
}

int jpeg_open_write(const OpenWriteArgs& args) {
  return jpeg_open_write(args.name, args.width, args.height, args.colours, args.palette,
                         args.xres, args.yres);
}

// The row position is ignored, so rows are encoded in the order of the calls.
int jpeg_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                    int32_t width, int32_t count, int32_t stride) {
  (void)alpha;
  (void)rowPosition;
  return jpeg_write_rows(rows, width, count, stride);
}

// The encoder is finished before the quantisers it points to are freed. With the options cleared,
// the next open uses the defaults unless they are set again.
int jpeg_close_write() {
  jpeg_finish_encoder(currentJpegEncoder);
  currentJpegEncoder = nullptr;
  jpegOptionsSet = 0;
  release_quantisers();
  return pendingState ? 0 : 1;
}

// Entries are positional. Where a name is overloaded, the type of the table member selects the
// form, such as the one taking OpenWriteArgs.
const FormatModule jpegModule = {
    jpeg_identify,
    jpeg_open_read,
    jpeg_read_rows,
    jpeg_close_read,
    jpeg_set_output_type,
    jpeg_open_write,
    jpeg_write_rows,
    jpeg_close_write,
    ReadCmyk | ReadRowsResult | WriteGranularity,
};
