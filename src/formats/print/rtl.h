// HP RTL (.rtl): raster jobs for large-format plotters.  Seventeen output
// types choose the colour layout (one plane, three indexed planes, four ink
// planes or 24-bit pixels), the compression (none, PackBits or one-
// dimensional Group 3 blocks), a short or a long job form, and whether the
// raster is wrapped in HP-GL/2 and PJL.  Write only.
//
// rtlout.cpp opens and closes the job; rtlrows.cpp turns rows into planes
// and frames them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fax.h"
#include "format_module.h"
#include "module_io.h"
#include "module_state.h"

namespace rtl {

constexpr int kFormat = 26;
constexpr int kTypeCount = 17;
constexpr int kEscape = 27;
constexpr int kFormFeed = 12;
constexpr int kMostPlanes = 4;

// Uncompressed type 3 rows are records "ESC *b%04dW" and their bytes, so a
// row holds at most 9999 bytes.
constexpr int64_t kMostRecordBytes = 9999;
// A Group 3 block states its row width in 16 bits, rounded up to bytes.
constexpr int64_t kMostBlockWidth = 65528;
// The byte count of a Group 3 block is completed in eight digits.
constexpr int64_t kMostBlockBytes = 99999999;
// The placeholder of that count, "00000000" and the plane's command letter.
constexpr int kCountPlaceholderBytes = 9;

enum Compression : uint8_t { Uncompressed = 0, PackBits = 1, Group3 = 2 };

enum Layout : uint8_t {
  PlanesIndexed,   // one plane, or three planes of an indexed colour per row
  InkPlanesApart,  // black, cyan, magenta, yellow, each plane printed as its own pass
  InkPlanesInRow,  // black, cyan, magenta, yellow planes in every row
  Rgb24,           // 24-bit pixels
};

struct OutputTypeInfo {
  int32_t defaultDpi;
  Compression compression;
  Layout layout;
  bool shortForm;         // no reset or HP-GL/2 set-up around the raster
  bool wrapped;           // PJL and HP-GL/2 around the job
  bool noNegativeMotion;  // ESC "&a1N"
};

const OutputTypeInfo& type_info(int32_t type);

struct FaxEncoderDeleter {
  void operator()(FaxEncoder* encoder) const { free_fax_encoder(nullptr, nullptr, encoder); }
};

struct Plane {
  FILE* stream = nullptr;  // the output, or the temporary part below
  TempPart part;           // planes 1 to 3 of types written in parts
  int64_t position = 0;    // type 3: where the next row goes; Group 3: the count placeholder
  std::unique_ptr<FaxEncoder, FaxEncoderDeleter> encoder;
};

struct WriterState {
  OwnedStream output;  // thrown away when the state goes without close_output
  int32_t type = 2;
  const OutputTypeInfo* info = nullptr;
  int32_t width = 0;
  int32_t fullWidth = 0;   // W: width and left offset
  int32_t fullHeight = 0;  // H: height and top offset
  int32_t leftOffset = 0;
  int32_t topRowsLeft = 0;
  int32_t rowBytes = 0;
  int32_t bitsPerPixel = 1;  // 1, 4 or 24
  int32_t planeCount = 1;
  int32_t closingBlankRows = 0;
  uint8_t inversion = 0;  // 1: a dark first palette entry, so index 0 is ink
  int32_t xDpi = 0, yDpi = 0;
  std::vector<uint8_t> row;   // one packed plane row, or one 24-bit row
  std::vector<uint8_t> code;  // its PackBits code
  Plane planes[kMostPlanes];
  // The bit each plane takes from a pixel byte, and from a blank row.
  uint8_t planeBits[kMostPlanes][256] = {};
  uint8_t blankBits[kMostPlanes] = {};
};

// Writes ESC and the formatted command onto `stream`.
void put_command(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the planes of the state's type are ink planes (black first).
bool has_ink_planes(const WriterState& w);

// ---- Rows (rtlrows.cpp) -------------------------------------------------------

// Fills planeBits and blankBits for the state's type, planes and inversion.
void prepare_plane_bits(WriterState& w);
// Starts a Group 3 block of `plane` on its stream: ESC "*b", the count
// placeholder ending in `letter`, the width header; makes the plane's coder.
int start_group3_block(const WriterState& w, Plane& plane, char letter);
// Ends the block with the six EOLs of the return to control and completes
// its count.  The plane's stream is left at its end.
int finish_group3_block(Plane& plane);
// `count` image rows, `stride` pixels apart, after any top offset rows
// still due.  1, or 0 with a write error pending.
int write_image_rows(WriterState& w, const uint8_t* rows, int32_t count, int32_t stride);

}  // namespace rtl

int rtl_open_write(const OpenWriteArgs& args);
int rtl_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int rtl_close_write();

extern const FormatModule rtlModule;
