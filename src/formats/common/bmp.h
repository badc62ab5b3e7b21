// Windows bitmaps and icons, and the bitmap layout that the OS/2 bitmap and
// OS/2 icon modules share with them: info headers, palettes, stored rows
// and the run-length codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format_module.h"
#include "module_state.h"

// ---- On-disk layout (little-endian) --------------------------------------------

constexpr int32_t kBmpFileHeaderSize = 14;  // "BM", file size, reserved, data offset
constexpr int32_t kBmpCoreHeaderSize = 12;  // OS/2 1.x info header: 16-bit sides
constexpr int32_t kBmpInfoHeaderSize = 40;
constexpr int32_t kBmpOs2HeaderSize = 36;   // OS/2 2.x info header as written
constexpr int32_t kBmpOs2LongHeaderSize = 64;
constexpr int32_t kBmpIconDirectorySize = 22;  // 6-byte head and one 16-byte entry

// Offsets patched when a file is closed.
constexpr long kBmpFileSizeAt = 2;
constexpr long kBmpIconEntrySizeAt = 14;  // data size in an icon directory entry
constexpr long kBmpImageSizeAfterHeaderAt = 20;  // image size field within an info header

enum BmpCompression : uint32_t {
  BmpUncompressed = 0,
  BmpRle8 = 1,
  BmpRle4 = 2,
  BmpBitFields = 3,
};

// Largest width or height a bitmap reader accepts.
constexpr int64_t kBmpMaxSide = 1 << 20;
// Largest stored raster a writer makes: its sizes must fit 32-bit fields.
constexpr int64_t kBmpMaxStoredBytes = 0xFFFFFFFFll - 4096;

// 1 when the next two bytes are `first` and `second`.
bool bmp_read_signature(FILE* in, char first, char second);

// The fields of an info header of any known size.  Fields a short header
// lacks stay 0.
struct BmpInfoHeader {
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;  // as stored; negative in a top-down file
  int32_t planes = 0;
  int32_t bits = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t xPelsPerMetre = 0, yPelsPerMetre = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;
  uint32_t masks[3] = {};  // red, green, blue: only headers of 52 bytes or more hold them
};

// Reads an info header from its size field on.  The 12-byte form has 16-bit
// sides; longer forms are read as far as the fields go and the rest of the
// header is passed over, so the stream ends up at the palette.  Sizes below
// 16 other than 12 are left unread past the size (the caller refuses them).
void bmp_read_info_header(FILE* in, BmpInfoHeader& header);

// Pixels per metre to dots per inch, rounded; negative counts say nothing.
int32_t bmp_dpi_of(int32_t pelsPerMetre);
// Dots per inch to pixels per metre, rounded; 0 for a negative resolution.
int32_t bmp_pels_per_metre_of(int32_t dpi);

// Palette entries stored blue, green, red (and a reserved byte when
// entryBytes is 4) into red, green, blue; a null palette only skips them.
void bmp_read_palette(FILE* in, int32_t count, int32_t entryBytes, uint8_t* palette);
void bmp_write_palette(FILE* out, const uint8_t* palette, int32_t count, int32_t entryBytes);

// Bytes of one stored row: `bits` a pixel, padded to a multiple of 4.
int64_t bmp_stored_row_bytes(int64_t width, int32_t bits);

// ---- Reading rows ----------------------------------------------------------------

// Decodes the stored rows of one bitmap: uncompressed rows of 1, 4, 8, 16,
// 24 or 32 bits, and RLE8 and RLE4 codes.  Rows are delivered in stored
// order; palette indices outside the palette become 0, true colour comes
// out as red, green, blue.
struct BmpRowReader {
  FILE* stream = nullptr;
  int32_t format = 0;  // for the messages
  int32_t width = 0, height = 0;
  bool topDown = false;
  int32_t bits = 0;
  bool runLength = false;  // RLE8 at 8 bits, RLE4 at 4 bits
  int32_t colours = 0;     // palette entries; 0 for true colour
  uint32_t masks[3] = {};  // 16 and 32 bits
  // Windows RLE8 rows take codes until the row length rounded up to 4
  // pixels; the OS/2 reader stops at the width.
  bool runRowsPadded = false;
  // The OS/2 reader refuses the delta code.
  bool refuseDelta = false;

  int32_t rowsDelivered = 0;
  int32_t rowsToSkip = 0;     // whole rows a delta code still skips
  int32_t resumeColumn = -1;  // where the row after a delta starts; -1 none
  bool endOfBitmap = false;
  std::vector<uint8_t> stored;  // one stored row
  std::vector<uint8_t> row;     // one decoded row
};

// Takes the sides of a header: a negative stored height is a top-down
// bitmap.  False for sides outside 1 to kBmpMaxSide.
bool bmp_take_sides(BmpRowReader& reader, int32_t width, int64_t storedHeight);
// Hands the image description to the caller: sides, colours code (the
// palette entries, or -24), resolution, no gamma, and rows out of order
// unless the bitmap is stored top-down.
void bmp_describe(const BmpRowReader& reader, const BmpInfoHeader& header, OpenReadArgs& args);
// Checks the bit-field masks and sizes the buffers; 0 with MsgBmpCompression for
// masks that are not contiguous runs of bits within the pixel.
int bmp_prepare_row_reader(BmpRowReader& reader);
// 1 when the stored raster of an uncompressed bitmap fits between the
// stream's position and the end of the file (or the file cannot be
// measured).
bool bmp_raster_fits(const BmpRowReader& reader);
// Fills `count` rows of `width` pixels, `stride` pixels apart (three bytes
// a pixel for true colour).  Returns the image row held by the band's last
// row for bottom-up files, the image row of its first row for top-down
// ones; 0 with a message pending on failure.
int bmp_read_band(BmpRowReader& reader, uint8_t* rows, int32_t width, int32_t count, int32_t stride);

// ---- Writing rows ----------------------------------------------------------------

// Bits a pixel for a colours code: 24 for true colour, 1 for 2 colours, 4
// for 1 and 3 to 16, 8 above.
int32_t bmp_bits_for_colours(int32_t colours);

// Codes `count` items (bytes of one or two pixels) of a row into `codes`;
// returns the number of code bytes.  The writer adds the end-of-line code.
using BmpRowCoder = int (*)(const uint8_t* items, uint8_t* codes, int32_t count, int32_t pixelsPerItem);

// Writes rows as given (bottom row first): uncompressed, zero padded to 4
// bytes, or run-length coded when a coder is set (4 and 8 bits only), and
// counts every byte written.
struct BmpRowWriter {
  OwnedStream stream;
  int32_t format = 0;
  int32_t width = 0, height = 0;
  int32_t bits = 0;
  BmpRowCoder coder = nullptr;
  int64_t dataBytes = 0;
  int32_t rowsWritten = 0;
  std::vector<uint8_t> stored;  // one stored row, or one row of items
  std::vector<uint8_t> codes;
};

// Checks the image handed to a writer (sides, at most 256 colours, a
// palette with them, a raster within kBmpMaxStoredBytes) and creates the
// file; fills the writer's sides and
// bits.  Returns the colours (0 for true colour), or -1 with a message
// pending.
int32_t bmp_create_output(BmpRowWriter& writer, const OpenWriteArgs& args);
void bmp_prepare_row_writer(BmpRowWriter& writer);
// 1 done; 0 with a write error pending.
int bmp_write_band(BmpRowWriter& writer, const uint8_t* rows, int32_t width, int32_t count, int32_t stride);
// The icon layout holds 1 to 16 colours at 16, 32 or 64 pixels a side.
bool bmp_icon_layout_fits(int32_t colours, int32_t width, int32_t height);
// The directory of a one-image Windows icon; its data size is patched at
// close (kBmpIconEntrySizeAt).
void bmp_write_icon_directory(FILE* out, int32_t width, int32_t height, int32_t colours);
// How a bitmap file is finished: an icon layout gets its opaque mask and
// its directory's data size, run-length data its end-of-bitmap code; a
// bitmap gets its file size and, unless told otherwise, its image size.
struct BmpClosing {
  bool iconLayout = false;
  bool runLength = false;
  bool patchImageSize = true;
  int32_t infoHeaderSize = kBmpInfoHeaderSize;
  int32_t colours = 0;
};
// Finishes (unless a message is pending) and closes the file.  1 done; 0
// with a write error pending.
int bmp_close_output(BmpRowWriter& writer, const BmpClosing& closing);

// ---- The Windows module ------------------------------------------------------------

int bmp_identify(const char* name);
int bmp_open_read(OpenReadArgs& args);
int bmp_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void bmp_close_read(int closeStream);
int bmp_set_output_type(int32_t type, int32_t* extra);
int bmp_open_write(const OpenWriteArgs& args);
int bmp_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int bmp_close_write();

// Run-length codes of the Windows writer: runs and absolute packets of at
// most `largest` items.
int bmp_rle_encode(const uint8_t* items, uint8_t* codes, int32_t count, int32_t largest,
                   int32_t pixelsPerItem);

extern const FormatModule bmpModule;
