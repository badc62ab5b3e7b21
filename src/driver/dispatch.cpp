// The dispatch of module operations by format number, input identification
// and the error tolerance of --W given twice.
#include <cstring>

#include "cmyk.h"
#include "format.h"
#include "pending.h"
#include "services.h"
#include "settings.h"
#include "stream_io.h"

namespace {

// Looks up a format's FormatModule and calls its function pointers, while the module's flags
// decide which buffers, alpha rows and results are used. An input goes through format_open_read,
// repeated format_read_rows and format_close_read; an output has the matching three write calls.
// Row calls take their format from inputFormat and outputFormat, so these and the row buffers must
// be set first. Failures show in pendingState; under errorTolerance forgive_failure turns them
// into blankInput, which later reads obey and format_close_write clears.
enum InternalErrorCode : int {
  NoOpenRead = 3,
  NoCloseRead = 4,
  NoOpenWrite = 5,
  NoWriteRows = 6,
  NoRowBuffer = 7,
  NoCloseWrite = 8,
};

// The slots without a format keep the operations they always had: 53, 54
// and 71 open without touching the description and do nothing else; 68
// describes an empty image and reads zero rows.
bool is_quiet_slot(int format) { return format == 53 || format == 54 || format == 71; }
constexpr int kEmptyImageSlot = 68;

bool in_table(int format) { return format >= 0 && format < kFormatCount; }

// Null stands both for a number outside the table and for an empty row, so callers need one test
// before they look at an operation.
const FormatModule* module_of(int format) { return in_table(format) ? formatModules[format] : nullptr; }

uint32_t flags_of(int format) {
  const FormatModule* m = module_of(format);
  // Without a module the flags read as 0, so every flag test by a caller comes out as not set.
  return m ? m->flags : 0;
}

// The formats that cannot be identified: none, the empty slots and the
// write-only formats.
bool never_identified(int format) {
  switch (format) {
    // Formats 26 and 67 do have modules, so the null tests in identify_as_format would not keep
    // them out; this list does.
    case 0: case 26: case 53: case 54: case 57: case 67: case 68: case 71:
      return true;
    default:
      return !in_table(format);
  }
}

// Under error tolerance a failed input becomes a blank image whose rows
// come as zero bytes.
bool forgive_failure() {
  // With nothing pending or no tolerance the state is left as it is, and the caller goes on with
  // the error still recorded.
  if (pendingState == 0 || !errorTolerance) return false;
  clear_pending_message();
  blankInput = 1;
  return true;
}

void describe_blank_image(const OpenReadArgs& args, double* xDpiOut, double* yDpiOut) {
  *args.width = 100;
  *args.height = 100;
  *args.colours = 0;
  // The pointers tested here are optional for the caller; width, height, colours and gamma are
  // written without a test and must be set.
  if (xDpiOut) *xDpiOut = 0.0;
  if (yDpiOut) *yDpiOut = 0.0;
  *args.gamma = 0;
  if (args.interlaced) *args.interlaced = 0;
  if (args.cmyk) *args.cmyk = 0;
  if (args.alpha) *args.alpha = 0;
}

// A reader that reported success must have described an image the driver
// can size buffers for.
void check_description(int format, const int32_t* width, const int32_t* height,
                       const int32_t* colours) {
  // An error the reader has already reported is kept rather than replaced by the general read
  // error.
  if (pendingState != 0) return;
  // Colour counts from -32 to 256 pass. A width of 0 or a count of 257 becomes a read error, which
  // forgive_failure may then turn into a blank image.
  if (*width < 1 || *height < 1 || *colours > 256 || *colours < -32)
    set_io_error(format, IoReadError);
}

int64_t bytes_of_rows(int32_t count, int bytesPerPixel) {
  // Widening the width first makes the whole product 64-bit: 40000 pixels of 3 bytes over 20000
  // rows give 2,400,000,000, more than a 32-bit int holds.
  return static_cast<int64_t>(inputWidth) * bytesPerPixel * count;
}

void fill_blank_rows(int32_t count) {
  uint8_t* rows = inputTrueColour ? rgbRowBuffer : inputRowBuffer;
  if (rows == nullptr) return;
  std::memset(rows, 0, static_cast<size_t>(bytes_of_rows(count, inputTrueColour ? 3 : 1)));
}

uint8_t* row_destination(uint32_t flags) {
  // The flags override inputTrueColour, and ReadOneByteOnly wins if both are set. The result may
  // be null, which read_module_rows tests.
  if (flags & ReadOneByteOnly) return inputRowBuffer;
  if (flags & ReadRgbOnly) return rgbRowBuffer;
  return inputTrueColour ? rgbRowBuffer : inputRowBuffer;
}

// CMYK readers fill cmykRowBuffer; the rows then go to rgbRowBuffer as RGB.
int read_cmyk_rows(const FormatModule& m, uint8_t* alpha, int32_t count, bool oneRowACall) {
  // With oneRowACall each row lands at the start of cmykRowBuffer and is converted before the next
  // call overwrites it, so one CMYK row of space is enough. Otherwise a single call fills the
  // whole band, and cmykRowBuffer must hold count rows of 4 bytes a pixel.
  const int32_t width = inputWidth;
  if (cmykRowBuffer == nullptr || rgbRowBuffer == nullptr) return set_internal_error(NoRowBuffer);
  if (!oneRowACall) {
    int result = m.read_rows(cmykRowBuffer, alpha, width, count, width);
    for (int32_t r = 0; r < count; ++r)
      cmyk_to_rgb_line(cmykRowBuffer + bytes_of_rows(r, 4), rgbRowBuffer + bytes_of_rows(r, 3), width);
    return result;
  }
  int result = 0;
  for (int32_t r = 0; r < count; ++r) {
    uint8_t* rowAlpha = alpha ? alpha + static_cast<int64_t>(width) * r : nullptr;
    int got = m.read_rows(cmykRowBuffer, rowAlpha, width, 1, width);
    // The answer for the first row stands for the band, since format_read_rows may use it as the
    // band's position.
    if (r == 0) result = got;
    cmyk_to_rgb_line(cmykRowBuffer, rgbRowBuffer + bytes_of_rows(r, 3), width);
    if (pendingState != 0) break;
  }
  return result;
}

int read_module_rows(const FormatModule& m, int32_t count) {
  const uint32_t flags = m.flags;
  uint8_t* alpha = (flags & ReadAlpha) ? alphaRowBuffer : nullptr;
  // ReadCmykOneRow is tested first and does not depend on cmykInput, whereas ReadCmyk takes the
  // CMYK path only when the input was described as CMYK. Other reads go straight into the buffer
  // chosen by row_destination.
  if (inputTrueColour && (flags & ReadCmykOneRow)) return read_cmyk_rows(m, alpha, count, true);
  if (inputTrueColour && cmykInput && (flags & ReadCmyk)) return read_cmyk_rows(m, alpha, count, false);
  uint8_t* rows = row_destination(flags);
  if (rows == nullptr) return set_internal_error(NoRowBuffer);
  return m.read_rows(rows, alpha, inputWidth, count, inputWidth);
}

}  // namespace

int format_open_read(int format, OpenReadArgs& args, double* xDpiOut, double* yDpiOut) {
  // The first-page mark is used up here: this open passes it on in args.firstOpen, and the next
  // open sees 0 unless the mark is set again.
  const int32_t firstOpen = firstPageOfFile;
  firstPageOfFile = 0;
  alphaInInput = 0;
  if (args.alpha) *args.alpha = 0;
  int32_t resolution[2] = {0, 0};
  int rows = 1;

  const FormatModule* m = module_of(format);
  if (format == 0 || is_quiet_slot(format)) return 1;
  if (format == kEmptyImageSlot) {
    *args.width = *args.height = 0;
    *args.gamma = 0;
  } else if (m == nullptr || m->open_read == nullptr) {
    set_internal_error(NoOpenRead);
  } else {
    // These fields are filled here for every module, so the caller need not set them. The
    // resolution starts at 0 by 0 and stays so if the reader does not store one.
    args.firstOpen = firstOpen;
    args.pageLayout = &pageLayoutSettings;
    args.xres = &resolution[0];
    args.yres = &resolution[1];
    int result = m->open_read(args);
    // The result counts as a number of rows only under ReadRowsResult; other modules keep the 1
    // set above. Zero or negative answers also become 1 at the end.
    if (m->flags & ReadRowsResult) rows = result;
    check_description(format, args.width, args.height, args.colours);
  }
  if (xDpiOut) *xDpiOut = resolution[0];
  if (yDpiOut) *yDpiOut = resolution[1];
  // This comes after the description check, so a missing reader, a failed one and an unusable
  // description can all be forgiven in one place.
  if (forgive_failure()) {
    describe_blank_image(args, xDpiOut, yDpiOut);
    return 1;
  }
  return rows > 0 ? rows : 1;
}

int format_read_rows(int32_t count) {
  // The answer is normally the position of the band's first row: with rowsRead at 20 and a count
  // of 8 it is 20, and rowsRead moves to 28.
  int result = rowsRead;
  rowsRead += count;
  if (count <= 0) return result;
  if (blankInput || inputFormat == kEmptyImageSlot) {
    fill_blank_rows(count);
    return result;
  }
  const FormatModule* m = module_of(inputFormat);
  if (m == nullptr || m->read_rows == nullptr) return result;
  int position = read_module_rows(*m, count);
  // Under ReadPosition the module's own position replaces the running count, for readers that do
  // not deliver rows from the top down in sequence.
  if (m->flags & ReadPosition) result = position;
  // Forgiving a failure here sets blankInput, so the following calls deliver zero rows without
  // going back to the module.
  forgive_failure();
  return result;
}

void format_close_read(int format) {
  if (format == 0 || is_quiet_slot(format) || format == kEmptyImageSlot) return;
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->close_read == nullptr) {
    set_internal_error(NoCloseRead);
    return;
  }
  // A module with CloseAfterPageLoop stays open between pages; its close is put off until
  // pageLoopDone is set.
  if ((m->flags & CloseAfterPageLoop) && !pageLoopDone) return;
  m->close_read(1);
}

int format_set_output_type(int format, int32_t type, int32_t* extra) {
  const FormatModule* m = module_of(format);
  // The module's own setter comes first, then the service's for the same number. If neither exists
  // the type is accepted with 1.
  OutputTypeSetter setter = m && m->set_output_type ? m->set_output_type : service_output_type_setter(format);
  return setter ? setter(type, extra) : 1;
}

int format_open_write(int format, const OpenWriteArgs& args) {
  if (format == 0 || format == kEmptyImageSlot) return 1;
  if (is_quiet_slot(format)) {
    if (args.sendRgbRows) *args.sendRgbRows = 1;
    return 1;
  }
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->open_write == nullptr) return set_internal_error(NoOpenWrite);
  int result = m->open_write(args);
  // The flag lets the dispatcher request RGB rows for the module. It is applied after open_write,
  // so it overrides a value the module stored there.
  if ((m->flags & WriteRgbByDispatcher) && args.sendRgbRows) *args.sendRgbRows = 1;
  // Only modules with WriteGranularity answer with a band size; the result of any other is dropped
  // and rows may come one at a time.
  if (!(m->flags & WriteGranularity)) return 1;
  // A band size of 0 would never end; only a failure may answer 0.
  return result > 0 || pendingState != 0 ? result : 1;
}

int format_write_rows(int32_t rowPosition, const uint8_t* rows, const uint8_t* alphaRows,
                      int32_t width, int32_t count) {
  const int format = outputFormat;
  if (format == 0 || format == kEmptyImageSlot || is_quiet_slot(format)) return 1;
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->write_rows == nullptr) return set_internal_error(NoWriteRows);
  // Alpha rows are withheld from a module that does not declare WriteAlpha, even when the caller
  // has them.
  const uint8_t* alpha = (m->flags & WriteAlpha) ? alphaRows : nullptr;
  return m->write_rows(rows, alpha, rowPosition, width, count, width);
}

void format_close_write(int format) {
  // Cleared before the early returns, so that a blank image ends with its output whatever the
  // output format is, and the next input is read normally.
  blankInput = 0;
  if (format == 0 || format == kEmptyImageSlot || is_quiet_slot(format)) return;
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->close_write == nullptr) {
    set_internal_error(NoCloseWrite);
    return;
  }
  m->close_write();
}

// Tries the name as given, then, if it has no extension, with each of the format's extensions. On
// a match name is overwritten with the longer form, so its buffer must hold kNameSize bytes; on
// failure it is unchanged.
int identify_as_format(char* name, int format) {
  if (never_identified(format)) return 0;
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->identify == nullptr) return 0;
  if (m->identify(name)) return 1;
  if (has_extension(name)) return 0;
  const char* const* tried = formatTable[format].extensionsTried;
  for (; tried && *tried; ++tried) {
    char extended[kNameSize];
    size_t length = std::strlen(name), extension = std::strlen(*tried);
    if (length + extension >= sizeof extended) continue;  // no such name can be opened
    std::memcpy(extended, name, length);
    std::memcpy(extended + length, *tried, extension + 1);
    if (m->identify(extended)) {
      std::memcpy(name, extended, length + extension + 1);
      // The extra byte in both copies carries the terminating zero, for which the length test
      // above left room.
      return 1;
    }
  }
  return 0;
}

int detect_input_format(char* name, int previousFormat) {
  // The first match wins, so the order matters: the previous format, then raw, then the table
  // upwards. A previous format of 0 means there is none to try, and -1 is returned when nothing
  // matches.
  if (previousFormat != 0 && identify_as_format(name, previousFormat)) return previousFormat;
  if (identify_as_format(name, FormatRaw)) return FormatRaw;
  for (int format = 1; format < kFormatCount; ++format) {
    if (identify_as_format(name, format)) return format;
  }
  return -1;
}

int forced_input_format_allowed(int format) {
  // The range is tested before the table is indexed. Slots with an empty long name are refused as
  // unknown numbers, and named formats without a reader get the second message.
  if (format < 1 || format >= kFormatCount || formatTable[format].longName[0] == 0)
    return set_error_fmt("There is no input format number %d (-= takes 1 to 80).\n", format);
  const FormatModule* m = module_of(format);
  if (m == nullptr || m->open_read == nullptr)
    return set_error_fmt_str("Reading %s files is not supported by this version.\n",
                             formatTable[format].longName);
  return 1;
}

int output_format_available(int format) {
  const FormatModule* m = module_of(format);
  if (in_table(format) && m && m->open_write) return 1;
  // The name is looked up only inside the table, because this point is also reached with numbers
  // outside it.
  const char* name = in_table(format) ? formatTable[format].longName : "";
  return set_error_fmt_str("Writing %s files is not supported by this version.\n", name);
}

int format_keeps_input_open(int format) { return (flags_of(format) & KeepOpenAcrossPages) ? 1 : 0; }
