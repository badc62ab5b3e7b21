// Private parts of the TIFF module: the library glue its reader and writer
// share (opening with the module's error handlers, the private tags of the
// MD file format) and the operations of format 4.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "format_module.h"

constexpr int kTiffFormat = FormatTiff;
constexpr uint16_t kTiffMagic = 42;

// The private tags of the MD file format.
enum TiffPrivateTag : uint32_t {
  TagMdFileTag = 33445,
  TagMdScalePixel = 33446,
  TagMdColorTable = 33447,
  TagMdLabName = 33448,
  TagMdSampleInfo = 33449,
  TagMdPrepDate = 33450,
  TagMdPrepTime = 33451,
  TagMdFileUnits = 33452,
};

// Parts of the -t output code.
constexpr int32_t kTiffCodeCmyk = 400;
constexpr int32_t kTiffCodeFillOrderOne = 200;
constexpr int32_t kTiffCodeOneStrip = 100;

// The software name written into every page.
constexpr char kTiffSoftware[] = "Brackwen Software, Inc. Image Korvane v%s";
constexpr char kTiffVersion[] = "1.9.1";

// Which text the library's errors get: the reader's or the writer's.
enum class TiffDirection { Reading, Writing };

// Library options with the module's handlers: errors become the pending
// message (the first wins), warnings are dropped, and no single allocation
// of the library may exceed a bound.  Freed by the caller.
TIFFOpenOptions* tiff_open_options(TiffDirection direction);
// Held by the reader's and the writer's state: while either lives, the
// module's handlers are also the library's global ones (for the few
// reports made without a handle), with the text of the direction last
// used; the private tags are registered with the first use.
class TiffLibraryUse {
 public:
  explicit TiffLibraryUse(TiffDirection direction);
  ~TiffLibraryUse();
  TiffLibraryUse(const TiffLibraryUse&) = delete;
  TiffLibraryUse& operator=(const TiffLibraryUse&) = delete;
  static void direct(TiffDirection direction);
};

int tiff_identify(const char* name);
int tiff_open_read(OpenReadArgs& args);
int tiff_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void tiff_close_read(int closeStream);

int tiff_set_output_type(int32_t code, int32_t* extra);
int tiff_open_write(const OpenWriteArgs& args);
int tiff_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int tiff_close_write();

extern const FormatModule tiffModule;
