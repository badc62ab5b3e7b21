// The module contract: what a format module implements and is given.
//
// A module is one FormatModule of up to eight operations, reached only
// through the dispatch by its format number (src/driver/format_modules.cpp
// holds the rows).  An open operation receives its arguments as one record
// (OpenReadArgs, OpenWriteArgs); every operation reports a failure by
// recording the pending message (pending.h) and returning 0.  A module's
// state lives in a ModuleState (module_state.h) from a successful open to
// the close; close_read and close_write do nothing when nothing is open.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kFormatCount = 81;  // 0 = none, 1 to 80 modules
// Every input image is narrower than this (the driver refuses wider ones);
// a reader whose width comes from its data checks it against this.
constexpr int32_t kMaxInputWidth = 65530;

// Format numbers used by name in the driver.
enum FormatNumber : int {
  FormatNone = 0,
  FormatGif = 1,
  FormatJpeg = 2,
  FormatPalette = 3,
  FormatTiff = 4,
  FormatRaw = 5,
  FormatTarga = 6,
  FormatIlbm = 7,
  FormatSunRaster = 8,
  FormatPcx = 9,
  FormatPict = 10,
  FormatSgi = 11,
  FormatBmp = 12,
  FormatPnm = 13,
  FormatEps = 14,
  FormatPcl = 15,
  FormatZovJpeg = 30,
  FormatXwd = 33,
  FormatXbm = 35,
  FormatXpm = 47,
  FormatMacPaint = 49,
  FormatSunIcon = 52,
  FormatOs2Bmp = 55,
  FormatPhotoCd = 56,
  FormatMultiPalette = 57,
  FormatOs2Icon = 58,
  FormatPdf = 65,
  FormatHistogram = 67,
  FormatPhotoshop = 74,
  FormatPng = 75,
};

struct FormatDescriptor {
  const char* longName;
  const char* defaultExtension;
  char optionLetter;        // ' ' when the format has no output option
  int32_t optionDashes;     // negative: the option parser handles the letter itself
  int32_t takesOutputType;
  int32_t defaultOutputType;
  const char* const* extensionsTried;  // null-terminated list, may be null
  const char* prefix;       // prefix of the module's operations ("" for the empty slots)
};

extern const FormatDescriptor formatTable[kFormatCount];

// Other names for these, as format documentation may call them:
//   needRgbRows            sendRgbRows
//   zValues                bandSelection[4], given as sel1..sel4 (which
//                          bands to read is band_selection.h's rule)
//   imageOffsetX/Y         offsetX/Y
//   alphaRequested         alphaOption
//   inputHasAlpha          alphaInInput
//   inputAlphaRow          alphaRowBuffer
//   outputAlphaRow         outputAlphaRowBuffer
//   inputTypeText          imageDescription (module_settings.h)
//   is-device flag         pipeFlag (open_output_stream, stream_io.h)
// One-bit CMYK rows are indices into inkPalette (colours 16).  A new
// module's flags are its row in tests/foundation_dispatch_test.cpp; its
// output-type setter, when it has one, is already in services.h.
//
// What open_read receives.  Out-parameters point at the image description
// (or, for a palette source file, at scratch places).
struct OpenReadArgs {
  const char* name = nullptr;
  FILE* stream = nullptr;  // lent stream (GIF, JPEG); null: open by name
  int32_t sel1 = -1, sel2 = -1, sel3 = -1, sel4 = -1;
  const char* bifDescriptionName = nullptr;
  int32_t blackAndWhite = 0;
  const char* programPath = nullptr;
  int32_t alphaOption = 0;
  int32_t firstOpen = 0;
  const void* pageLayout = nullptr;
  // out
  int32_t* width = nullptr;
  int32_t* height = nullptr;
  int32_t* colours = nullptr;
  uint8_t* palette = nullptr;   // 768 bytes
  int32_t* entryFlags = nullptr;  // 256 flags (palette text file only)
  int32_t* xres = nullptr;
  int32_t* yres = nullptr;
  int32_t* gamma = nullptr;
  int32_t* interlaced = nullptr;
  int32_t* alpha = nullptr;
  int32_t* cmyk = nullptr;
};

struct OpenWriteArgs {
  const char* name = nullptr;
  int32_t page = 0;
  int32_t width = 0, height = 0, colours = 0;
  const uint8_t* palette = nullptr;  // 768 bytes
  int32_t xres = 0, yres = 0, gamma = 0;
  int32_t interlaced = 0;      // raw writer: the input's interlaced flag
  int32_t noMemoryImage = 0;   // raw writer: keep the image on disk
  int32_t offsetX = 0, offsetY = 0;
  int32_t alphaOption = 0;
  int32_t* sendRgbRows = nullptr;
};

// Departures of a module from the common form.  A module's flags must be
// exactly those of its format's row in the dispatch contract (the test
// foundation_dispatch_test checks every registered module).
enum ModuleFlags : uint32_t {
  ReadPosition = 1u << 0,        // read_rows returns the image row of the band
  ReadOneByteOnly = 1u << 1,     // always given inputRowBuffer
  ReadRgbOnly = 1u << 2,         // always given rgbRowBuffer
  ReadCmyk = 1u << 3,            // given cmykRowBuffer when cmykInput is set
  ReadAlpha = 1u << 4,           // also given alphaRowBuffer
  ReadRowsResult = 1u << 5,      // open_read returns the rows it decodes together
  WriteGranularity = 1u << 6,    // open_write returns the row granularity
  WriteRgbByDispatcher = 1u << 7,  // sendRgbRows set to 1 after open_write
  WriteAlpha = 1u << 8,          // write_rows also gets the alpha rows
  KeepOpenAcrossPages = 1u << 9, // the input stays open from page to page
  CloseAfterPageLoop = 1u << 10, // close_read only once pageLoopDone is set
  ReadCmykOneRow = 1u << 11,     // true colour always read as CMYK, one row a call
};

// The eight operations of a module; any may be null when the module lacks it.
struct FormatModule {
  int (*identify)(const char* name);
  int (*open_read)(OpenReadArgs& args);
  int (*read_rows)(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
  void (*close_read)(int closeStream);
  int (*set_output_type)(int32_t type, int32_t* extra);
  int (*open_write)(const OpenWriteArgs& args);
  int (*write_rows)(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                    int32_t width, int32_t count, int32_t stride);
  int (*close_write)();
  uint32_t flags;
};
