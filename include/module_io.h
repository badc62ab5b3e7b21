// Small steps that every format module takes alike: handing a header's
// image description to the caller of open_read, closing an output file with
// its write errors noticed, naming companion files, refusing outputs that
// cannot seek, the temporary parts of writers whose file order is not the
// order rows arrive in, and the progress dots of a long step.
//
// Rules every new module keeps:
// - Companion files (".pal", ".trl", ".s", "info.xxx" ...) are named with
//   companion_name: the extension of the last '/' component replaced.
//   Where a format knows two spellings (".s" and ".S"), a reader tries them
//   in the format's order (find_companion).  A companion a writer creates
//   is an output like the main file (open_companion_output, or
//   open_output_stream): written under a temporary name, renamed into
//   place with the main file, removed when the run fails.
// - Every output file is opened with open_output_stream and closed with
//   close_output_stream or close_output_file (stream_io.h, "Output files").
// - The output may be a device or FIFO (/dev/usb/lp0, /dev/stdout).  A
//   writer that seeks back in its output calls require_file_output before
//   it writes anything; one that only needs offsets counts the bytes it
//   writes instead, and so can write to a pipe.
// - Parts written out of order go to temporary parts (make_temp_part) that
//   are joined onto the output at close (join_temp_part); they are recorded
//   from the start, so a failure or a signal removes them.
// - Sizes and offsets are 64-bit (int64_t, fseeko/ftello); every header
//   field is checked before it sizes a buffer or a loop.
// - A module's open state is a ModuleState and every stream it opens an
//   OwnedStream (module_state.h).
// - Dates written into files come from file_clock.h.
// - No module ends the process: it records its text (pending.h) and
//   returns 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "format_module.h"
#include "stream_io.h"

// The largest buffer a module may take for a whole image (a de-interlaced
// picture, a decoded page): beyond it the module gives its out-of-memory
// message rather than trying.
constexpr int64_t kMaxWholeImageBytes = int64_t{1} << 30;

// Fills the out-parameters of `args` that are not null: the size, the
// colours code, the 768-byte palette (when `palette` is not null) and, as
// not stated, resolution and gamma.
void describe_input(OpenReadArgs& args, int32_t width, int32_t height, int32_t colours,
                    const uint8_t* palette);


// The grey of each of the first `colours` (at most 256) palette entries,
// (30 x red + 59 x green + 11 x blue + 50) / 100, into `map`: what the
// writers of grey-only formats store for a palette index.
inline void grey_of_palette(const uint8_t* palette, int32_t colours, uint8_t* map) {
  for (int32_t i = 0; i < colours && i < 256; ++i) {
    const uint8_t* e = palette + 3 * i;
    map[i] = static_cast<uint8_t>((30 * e[0] + 59 * e[1] + 11 * e[2] + 50) / 100);
  }
}

// Closes an output opened with open_output_stream (null: nothing to do).
// `written` false (a failure the writer saw) or a stream error before or
// during the close records a write error of `format`, and the output is
// thrown away (as it is when any message is pending); returns 1 or 0.
int close_output_file(FILE* stream, int format, bool written = true);

// Records a read error of `format` met on `stream`: the system's reason is
// named when the stream failed or could not be opened (null, errno set),
// not when its data merely ended early.  Returns 0.
int stream_read_error(int format, FILE* stream);
// The same for a fault of the file's content (no stream given), which
// leaves nothing useful in errno: no system reason goes with it.
int file_read_error(int format, FILE* stream = nullptr);

// ---- Companion files ---------------------------------------------------------

// `name` with the extension of its last component replaced by `extension`
// (".trl"), or appended when it has none.  Empty with message 25 pending
// when the result is too long for a file name.
std::string companion_name(const char* name, const char* extension);
// The companion of the first of `extensions` that exists, tried in order;
// empty when none does (nothing pending) or with message 25 pending when
// the names are too long.
std::string find_companion(const char* name, std::initializer_list<const char*> extensions);
// Opens companion `name` of an output of `format` ("wb") through
// open_output_stream: an output like the main file, closed with
// close_output_file, renamed into place with it and removed when the run
// fails.  An existing file is refused with message 12 unless -o is given.
// Null with a message pending: `failureText` when given and the file cannot
// be made, else a write error of `format`.
FILE* open_companion_output(const std::string& name, int format, const char* failureText = nullptr);

// ---- Outputs that must seek ---------------------------------------------------

// 1 when `stream` is not a device or FIFO; otherwise records that `format`
// cannot be written there and returns 0.
int require_file_output(FILE* stream, int format);
// The same for the output `name` before it is opened (opening a FIFO waits
// for a reader): 1 unless it names an existing device or FIFO.
int require_file_output_name(const char* name, int format);

// ---- Temporary parts -------------------------------------------------------------

// A temporary file of a writer, recorded from creation to deletion.  The
// destructor discards a part still held, so a writer's state may simply be
// released on failure.
struct TempPart {
  std::string name;      // empty while no part is held
  FILE* stream = nullptr;
  StreamBuffer buffer;   // the stream's, kept until after its fclose

  TempPart() = default;
  TempPart(const TempPart&) = delete;
  TempPart& operator=(const TempPart&) = delete;
  ~TempPart();
};

// Makes `part`: a new recorded temporary file opened "w+b".  With
// `announce` message 3 ("Opening temporary file %s") is printed unless
// quiet.  1, or 0 with a message pending (a write error of `format` when it
// cannot be opened; nothing is left behind).
int make_temp_part(TempPart& part, int format, bool announce);
// Copies the part from byte `from` (the whole part by default) onto the end
// of `output` through a fixed buffer, flushes `output`, then closes and
// deletes the part.  1, or 0 with a write error of `format` pending when any
// byte did not arrive (the part is deleted all the same).
int join_temp_part(TempPart& part, FILE* output, int format, int64_t from = 0);
// Closes and deletes the part, if one is held.
void discard_temp_part(TempPart& part);

// The dots a module prints on standard error through a long step of its own
// (a spool replayed, an image de-interlaced, a second coding pass), while a
// conversion runs and unless quiet: one each time the units done reach a
// multiple of `perDot` (none when perDot is below 1).
class ProgressDots {
 public:
  explicit ProgressDots(int64_t perDot);
  bool shown() const { return shown_; }
  // `unitsDone` units are done; a dot when that is a multiple of perDot.
  void at(int64_t unitsDone) const;

 private:
  int64_t perDot_;
  bool shown_;
};
