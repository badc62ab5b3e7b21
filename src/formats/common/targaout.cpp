// Targa writer: bottom-up files, uncompressed or run-length coded, paletted
// (or grey when every palette entry is grey), 15/16-, 24- or 32-bit; by
// default with the extension area, the scan-line table and the version 2
// footer.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "module_state.h"
#include "pending.h"
#include "stream_io.h"
#include "targa.h"

using namespace targa;

namespace {

constexpr int kFormat = FormatTarga;
constexpr char kSoftwareId[41] = "Brackwen Software, Inc. Image Korvane   ";
// software_version() picks its digits out of this text by position, so each part must stay a
// single digit.
constexpr char kVersionText[] = "1.9.1";

// Chosen by targa_set_output_type, in force for every later output.
struct TargaOutputOptions {
  bool uncompressed = true;
  bool writeExtension = true;
};
// Read afresh by the header, by each row and at close rather than copied at open. The type byte in
// the header and the coding of the rows agree only while the setting stays the same for the whole
// file.
TargaOutputOptions outputOptions;

// Both sixteen-bit modes store the same two bytes per pixel with the top bit clear; only the depth
// in the header differs.
enum SixteenBitMode : int { NoSixteenBits = 0, FifteenBits = 1, SixteenBits = 2 };

// The file being written. Each row goes from the caller's form into pixels, from there into
// encoded, and then to the stream in one write.
struct TargaWriteState {
  OwnedStream stream;
  bool paletted = false;
  bool grey = false;
  uint8_t greyMap[256] = {};
  int sixteenBitMode = NoSixteenBits;
  bool thirtyTwoBits = false;
  bool alphaSource = false;
  int32_t xres = 0, yres = 0, gamma = 0;
  int32_t width = 0, height = 0;
  int pixelBytes = 3;
  int64_t written = 0;  // file offset of the next byte
  // Holds one entry per row begun, so its size is also the count of rows written so far; it ends
  // up as the scan-line table.
  std::vector<int64_t> rowOffsets;
  std::vector<uint8_t> pixels;   // one row in its stored form
  std::vector<uint8_t> encoded;  // the same row as written
};

ModuleState<TargaWriteState> writer;

int fail_write() { return set_io_error(kFormat, IoWriteError); }

// An empty palette would count as grey, so the caller asks only for paletted output.
bool all_grey(const uint8_t* palette, int32_t colours) {
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = palette + 3 * i;
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

int image_type(const TargaWriteState& w) {
  const int plain = w.grey ? TypeGrey : w.paletted ? TypeMapped : TypeTrueColour;
  // Each run-length type lies 8 above its plain form: 1 becomes 9, 2 becomes 10 and 3 becomes 11.
  return outputOptions.uncompressed ? plain : plain + (TypeRleMapped - TypeMapped);
}

int pixel_depth(const TargaWriteState& w) {
  if (w.paletted) return 8;
  if (w.sixteenBitMode != NoSixteenBits) return w.sixteenBitMode == FifteenBits ? 15 : 16;
  return w.thirtyTwoBits ? 32 : 24;
}

void write_header(TargaWriteState& w, int32_t colours, const uint8_t* palette) {
  FILE* out = w.stream;
  // A grey image carries no map because store_row() has already turned its indexes into grey
  // levels.
  const bool withMap = w.paletted && !w.grey;
  std::putc(0, out);  // no image ID
  std::putc(withMap ? 1 : 0, out);
  std::putc(image_type(w), out);
  write_u16_le(0, out);
  write_u16_le(withMap ? colours : 0, out);
  std::putc(withMap ? 24 : 0, out);
  write_u16_le(0, out);
  write_u16_le(0, out);
  write_u16_le(w.width, out);
  write_u16_le(w.height, out);
  std::putc(pixel_depth(w), out);
  std::putc(0, out);  // bottom-up, no attribute bits
  w.written = kHeaderSize;
  if (!withMap) return;
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = palette + 3 * i;
    std::putc(e[2], out);
    std::putc(e[1], out);
    std::putc(e[0], out);
  }
  // The offset is counted by hand, so whatever is put into the stream before the rows must be
  // added here, or the scan-line table and the footer point to the wrong bytes.
  w.written += 3 * int64_t{colours};
}

// One row of the caller's pixels in the file's pixel form.
void store_row(TargaWriteState& w, const uint8_t* row, const uint8_t* alpha) {
  uint8_t* out = w.pixels.data();
  const int32_t width = w.width;
  if (w.paletted) {
    for (int32_t x = 0; x < width; ++x) out[x] = w.grey ? w.greyMap[row[x]] : row[x];
    return;
  }
  for (int32_t x = 0; x < width; ++x, out += w.pixelBytes) {
    const uint8_t red = row[3 * x], green = row[3 * x + 1], blue = row[3 * x + 2];
    if (w.sixteenBitMode != NoSixteenBits) {
      // Five bits per component, low byte first, the reverse of widen_16(). Red 255, green 128,
      // blue 8 reduce to 31, 16, 1 and give the bytes 0x01, 0x7E.
      out[0] = static_cast<uint8_t>(((green >> 3) & 7) << 5 | blue >> 3);
      out[1] = static_cast<uint8_t>((red >> 3) << 2 | green >> 6);
      continue;
    }
    out[0] = blue;
    out[1] = green;
    out[2] = red;
    if (w.thirtyTwoBits) out[3] = w.alphaSource && alpha != nullptr ? alpha[x] : 0;
  }
}

void put_pixels(TargaWriteState& w, int32_t first, int32_t count) {
  const uint8_t* p = w.pixels.data() + static_cast<size_t>(first) * w.pixelBytes;
  w.encoded.insert(w.encoded.end(), p, p + static_cast<size_t>(count) * w.pixelBytes);
}

// A packet's first byte holds its length less one, so 300 pixels become packets of 128, 128 and 44
// with heads 0x7F, 0x7F and 0x2B.
void put_literals(TargaWriteState& w, int32_t first, int32_t count) {
  for (; count > 128; first += 128, count -= 128) {
    w.encoded.push_back(0x7F);
    put_pixels(w, first, 128);
  }
  // Without this return a count of zero would give the head 0xFF, which announces a run of 128.
  if (count == 0) return;
  w.encoded.push_back(static_cast<uint8_t>(count - 1));
  put_pixels(w, first, count);
}

// The count must be at least 1. A run of 130 becomes 0xFF and the pixel, then 0x81 and the pixel.
void put_run(TargaWriteState& w, int32_t pixel, int32_t count) {
  for (; count > 128; count -= 128) {
    w.encoded.push_back(0xFF);
    put_pixels(w, pixel, 1);
  }
  w.encoded.push_back(static_cast<uint8_t>(0x80 + count - 1));
  put_pixels(w, pixel, 1);
}

bool same_pixel(const TargaWriteState& w, int32_t a, int32_t b) {
  const uint8_t* p = w.pixels.data();
  const size_t bytes = static_cast<size_t>(w.pixelBytes);
  return std::memcmp(p + a * bytes, p + b * bytes, bytes) == 0;
}

// Run-length packets of one row; packets never cross rows.  Paletted rows
// need three equal pixels for a run, true-colour rows two.
void encode_rle_row(TargaWriteState& w) {
  // A one-byte pixel repeated twice takes two bytes as a run, no fewer than as literals, and may
  // split a literal packet; wider pixels already gain at two.
  const int32_t threshold = w.paletted ? 3 : 2;
  int32_t run = 1, literals = 0, literalStart = 0;
  // Runs too short to pay are added to the pending literals, which are flushed before the next
  // real run. The paletted row 5 5 7 7 7 9 gives 01 05 05, then 82 07, then 00 09.
  for (int32_t i = 1; i < w.width; ++i) {
    if (same_pixel(w, i - 1, i)) {
      ++run;
    } else if (run >= threshold) {
      put_literals(w, literalStart, literals);
      put_run(w, i - 1, run);
      literalStart = i;
      literals = 0;
      run = 1;
    } else {
      literals += run;
      run = 1;
    }
  }
  // The last run has no differing pixel after it to end it, so it is settled here, either joined
  // to the literals or written after them.
  if (run < threshold) {
    literals += run;
    run = 0;
  }
  put_literals(w, literalStart, literals);
  if (run > 0) put_run(w, w.width - 1, run);
}

bool write_row(TargaWriteState& w, const uint8_t* row, const uint8_t* alpha) {
  // The offset must be noted before written moves past this row.
  w.rowOffsets.push_back(w.written);
  store_row(w, row, alpha);
  w.encoded.clear();
  if (outputOptions.uncompressed) {
    put_pixels(w, 0, w.width);
  } else {
    encode_rle_row(w);
  }
  w.written += static_cast<int64_t>(w.encoded.size());
  return std::fwrite(w.encoded.data(), 1, w.encoded.size(), w.stream) == w.encoded.size();
}

// Packs one digit into each four bits: 1.9.1 gives 0x1910, with zero for the absent fourth digit.
int software_version() {
  const char* v = kVersionText;
  const int last = v[5] != '\0' ? v[5] - '0' : 0;
  return (v[0] - '0') << 12 | (v[2] - '0') << 8 | (v[4] - '0') << 4 | last;
}

void write_zeros(int count, FILE* out) {
  for (int i = 0; i < count; ++i) std::putc(0, out);
}

// Extension area (its scan-line table right behind it) and the footer.
// Offsets past 4 GiB do not fit the table's entries: such a file gets none.
void write_extension(const TargaWriteState& w) {
  FILE* out = w.stream;
  const int64_t extension = w.written;
  const int64_t tableEnd = extension + kExtensionSize + 4 * int64_t{w.height};
  // Row offsets all lie below the extension area, so if the table's end fits in 32 bits, they do
  // too.
  const bool withTable = tableEnd <= int64_t{UINT32_MAX};
  write_u16_le(kExtensionSize, out);
  // From here the fields follow one another without seeking, so their sizes must add up to 495
  // bytes. The zeros fill bytes 2 to 425.
  write_zeros(kExtSoftwareId - 2, out);
  std::fwrite(kSoftwareId, 1, sizeof kSoftwareId, out);
  write_u16_le(software_version(), out);
  std::putc(kVersionText[3], out);
  write_u32_le(0, out);  // key colour
  // The vertical value comes first, as read_extension() expects. The sign is dropped because the
  // reader hands back an aspect ratio as negative resolutions.
  write_u16_le(std::min(std::abs(w.yres), kMaxSide), out);
  write_u16_le(std::min(std::abs(w.xres), kMaxSide), out);
  // Gamma is held in hundredths: 220 is written as 220/100 and reads back as 220. Zero over zero
  // reads back as zero, meaning none given.
  write_u16_le(w.gamma, out);
  write_u16_le(w.gamma == 0 ? 0 : 100, out);
  write_u32_le(0, out);  // colour correction table
  write_u32_le(0, out);  // postage stamp
  write_u32_le(withTable ? static_cast<int>(extension + kExtensionSize) : 0, out);
  std::putc(0, out);  // attributes type
  if (withTable) {
    for (int32_t row = 0; row < w.height; ++row) {
      const size_t k = static_cast<size_t>(row);
      // Rows that were never written get a zero entry, which keeps the table at its full length
      // when the file is closed early.
      write_u32_le(k < w.rowOffsets.size() ? static_cast<int>(w.rowOffsets[k]) : 0, out);
    }
  }
  // The footer starts with the offset of the extension area; extension_offset() returns the same
  // zero for a file that has none.
  write_u32_le(withTable || extension <= int64_t{UINT32_MAX} ? static_cast<int>(extension) : 0, out);
  write_u32_le(0, out);  // developer directory
  std::fwrite(kSignature, 1, sizeof kSignature, out);
}

}  // namespace

int targa_set_output_type(int32_t type, int32_t*) {
  outputOptions.writeExtension = true;
  // Ten or more asks for a file without extension area and footer; the remainder picks the coding.
  // Type 11 is thus run-length coded without them.
  if (type >= 10) {
    outputOptions.writeExtension = false;
    type -= 10;
  }
  if (type != 0 && type != 1) return set_error_fmt("unknown Targa output type: %d\n", type);
  outputOptions.uncompressed = type == 0;
  return 1;
}

int targa_open_write(const OpenWriteArgs& args) {
  // Finishes any file still open, since there is only one writer state.
  targa_close_write();
  int32_t colours = args.colours;
  const bool paletted = colours > 0;
  if (args.width < 1 || args.height < 1 || args.width > kMaxSide || args.height > kMaxSide ||
      colours > 256 || (paletted && args.palette == nullptr)) {
    // Clears a library error left from an earlier call, which has nothing to do with refused
    // arguments.
    errno = 0;
    return set_io_error(kFormat, IoWriteError);
  }
  auto state = std::make_unique<TargaWriteState>();
  TargaWriteState& w = *state;
  w.alphaSource = args.alphaOption != 0;
  // A positive count means a palette, a negative one the bit depth, and zero stands for 24 bits.
  // Only 24-bit output is widened to make room for alpha.
  if ((colours == -24 || colours == 0) && w.alphaSource) colours = -32;
  w.thirtyTwoBits = colours == -32;
  w.sixteenBitMode = colours == -16 ? SixteenBits : colours == -15 ? FifteenBits : NoSixteenBits;
  w.paletted = paletted;
  w.grey = paletted && all_grey(args.palette, colours);
  // The three components are equal here, so green serves for the grey level. Indexes past the
  // palette keep level 0.
  for (int32_t i = 0; w.grey && i < colours; ++i) w.greyMap[i] = args.palette[3 * i + 1];
  w.xres = args.xres;
  w.yres = args.yres;
  w.gamma = args.gamma;
  w.width = args.width;
  w.height = args.height;
  // pixel_depth() depends on the palette and depth flags, so these must be set first.
  w.pixelBytes = bytes_per_pixel(pixel_depth(w));
  w.pixels.resize(static_cast<size_t>(w.width) * w.pixelBytes);
  w.encoded.reserve(w.pixels.size() + static_cast<size_t>(w.width) / 128 + 2);
  w.rowOffsets.reserve(static_cast<size_t>(w.height));

  if (!w.stream.open_output(args.name, "wb")) return fail_write();
  write_header(w, colours, args.palette);
  if (std::ferror(w.stream)) return fail_write();
  // Handed over only once the header is out; on an earlier return the local state is destroyed and
  // no writer is left open.
  writer.adopt(std::move(state));
  return 1;
}

// The row position is ignored: rows are stored in the order they arrive, and as the header says
// bottom-up, the caller must send the bottom row first.
int targa_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                     int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  TargaWriteState& w = *writer;
  if (width < w.width || count < 0 || int64_t(w.rowOffsets.size()) + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The stride counts pixels, so colour rows lie three times as many bytes apart, while alpha rows
  // step by the stride itself.
  const int64_t rowBytes = int64_t{stride} * (w.paletted ? 1 : 3);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    if (!write_row(w, rows + k * rowBytes, alphaRow)) return fail_write();
  }
  return std::ferror(w.stream) ? fail_write() : 1;
}

int targa_close_write() {
  // Taking the state out empties the writer, so a second close finds nothing to do and succeeds.
  const std::unique_ptr<TargaWriteState> state = writer.take();
  if (!state) return 1;
  if (outputOptions.writeExtension) write_extension(*state);
  return state->stream.close_output(kFormat);
}
