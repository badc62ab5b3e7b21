/*
 * Gives format modules their common file work: filling a description, reporting stream errors,
 * finding or creating companion files and building output in temporary parts. A writer that needs
 * a part calls make_temp_part, writes to its stream and lets join_temp_part append it to the
 * output; the destructor discards a part left over on an early return. Failures are recorded
 * through the shared error functions, and callers get 0, null or an empty name.
 */
#include "module_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "image_description.h"
#include "module_settings.h"
#include "pending.h"
#include "settings.h"
#include "stream_io.h"
#include "temp_files.h"

void describe_input(OpenReadArgs& args, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette) {
  // The palette is always copied whole, 256 entries of 3 bytes, so the source must have all 768
  // even for fewer colours.
  if (args.palette != nullptr && palette != nullptr) std::memcpy(args.palette, palette, 768);
  if (args.width != nullptr) *args.width = width;
  if (args.height != nullptr) *args.height = height;
  if (args.colours != nullptr) *args.colours = colours;
  if (args.xres != nullptr) *args.xres = 0;
  if (args.yres != nullptr) *args.yres = 0;
  if (args.gamma != nullptr) *args.gamma = 0;
}

int close_output_file(FILE* stream, int format, bool written) {
  if (stream == nullptr) return 1;
  // A failed write is recorded before the close, and the stream is closed in either case.
  if (!written) set_io_error(format, IoWriteError);
  return close_output_stream(stream, nullptr) ? 1 : set_io_error(format, IoWriteError);
}

int stream_read_error(int format, FILE* stream) {
  // A file that merely ends too soon sets no stream error, so errno is cleared to keep an older,
  // unrelated value out of the report.
  if (stream != nullptr && !std::ferror(stream)) errno = 0;
  return set_io_error(format, IoReadError);
}

int file_read_error(int format, FILE* stream) {
  if (stream == nullptr) errno = 0;
  return stream_read_error(format, stream);
}

// ---- Companion files ---------------------------------------------------------

std::string companion_name(const char* name, const char* extension) {
  // strip_extension changes its argument, so it works on a copy that includes the terminating
  // zero.
  std::vector<char> work(name, name + std::strlen(name) + 1);
  strip_extension(work.data());
  std::vector<char> joined(kNameSize);
  if (!join_name(joined.data(), kNameSize, work.data(), extension)) return {};
  return joined.data();
}

std::string find_companion(const char* name, std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions) {
    std::string companion = companion_name(name, extension);
    // The extensions are tried in the given order and the first existing file wins. A name that
    // cannot be joined ends the search.
    if (companion.empty()) return {};
    if (access(companion.c_str(), F_OK) == 0) return companion;
  }
  return {};
}

FILE* open_companion_output(const std::string& name, int format, const char* failureText) {
  struct stat info;
  // Existence must be tested before the open, because mode "wb" would create the file or empty it.
  const bool existed = stat(name.c_str(), &info) == 0;
  if (existed && !overwriteOutput) {
    set_error_msg_str(MsgOutputExists, name.c_str());
    return nullptr;
  }
  FILE* stream = open_output_stream(name.c_str(), "wb", nullptr);
  if (stream == nullptr) failureText != nullptr ? set_error(failureText) : set_io_error(format, IoWriteError);
  return stream;
}

// ---- Outputs that must seek ---------------------------------------------------

namespace {

int refuse_device_output(int format) {
  return set_error_fmt_str("%s files cannot be written to a device or pipe: the writer goes back in "
                           "its output.  Name a file for the output.\n",
                           formatTable[format].longName);
}

}  // namespace

int require_file_output(FILE* stream, int format) {
  return stream_is_device(stream) ? refuse_device_output(format) : 1;
}

int require_file_output_name(const char* name, int format) {
  return name_is_device(name) ? refuse_device_output(format) : 1;
}

// ---- Temporary parts -------------------------------------------------------------

TempPart::~TempPart() { discard_temp_part(*this); }

int make_temp_part(TempPart& part, int format, bool announce) {
  // A part can be used again: what it held before is closed and deleted first.
  discard_temp_part(part);
  char name[kNameSize];
  if (!make_temp_file_name(name)) return 0;
  if (announce && !quiet) print_message(MsgOpeningTempFile, name);
  part.stream = with_stream_buffer(std::fopen(name, "w+b"), part.buffer);
  if (part.stream == nullptr) {
    // The error is recorded before the clean-up, which could change errno. The part's name is
    // still empty here, so the file is deleted by its local name.
    set_io_error(format, IoWriteError);
    delete_temp_file(name);
    return 0;
  }
  part.name = name;
  return 1;
}

int join_temp_part(TempPart& part, FILE* output, int format, int64_t from) {
  // The chain stops at the first failure. Flushing the part makes its last bytes readable, from
  // skips that many bytes at its start, and flushing the output brings out a full disk now.
  const bool joined = part.stream != nullptr && std::fflush(part.stream) == 0 &&
                      fseeko(part.stream, from, SEEK_SET) == 0 && copy_to_end(part.stream, output) &&
                      std::fflush(output) == 0 && !std::ferror(output);
  // The reason is the copy's, not the clean-up's.
  if (!joined) set_io_error(format, IoWriteError);
  discard_temp_part(part);
  return joined ? 1 : 0;
}

void discard_temp_part(TempPart& part) {
  // The stream is closed before its file is deleted, and both fields are reset so that a second
  // call does nothing.
  if (part.stream != nullptr) std::fclose(part.stream);
  part.stream = nullptr;
  if (!part.name.empty()) delete_temp_file(part.name.c_str());
  part.name.clear();
}

// A perDot of 0 or less turns the dots off, which also keeps the remainder in at() from dividing
// by zero.
ProgressDots::ProgressDots(int64_t perDot)
    : perDot_(perDot), shown_(perDot > 0 && !quiet && outputFormat != FormatNone) {}

void ProgressDots::at(int64_t unitsDone) const {
  // Only exact multiples print: with perDot 10, calls at 4, 8, 12, 16 and 20 give one dot, at 20.
  if (!shown_ || unitsDone <= 0 || unitsDone % perDot_ != 0) return;
  std::fputc('.', stderr);
  std::fflush(stderr);
}
