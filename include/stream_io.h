// Header-field helpers over stdio streams (the stream is always the last
// argument; readers do not test for end of file), text fields, case folding
// and path helpers.  Paths use '/' as the only folder separator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// The streams a conversion reads and writes take a 64 KB stdio buffer, so
// that they make a few large reads and writes instead of thousands of 4 KB
// ones: every output file (open_output_stream), every input an OwnedStream
// opens (module_state.h) and every temporary part.  open_buffered gives one
// to any other stream; its buffer is the caller's and must outlive the
// stream (fclose first).  Without memory for it a stream keeps the default
// buffer.
constexpr size_t kStreamBufferBytes = 64 * 1024;
using StreamBuffer = std::unique_ptr<char[]>;
FILE* open_buffered(const char* name, const char* mode, StreamBuffer& buffer);
// Gives an open stream, before its first read or write, `buffer` (made
// when empty) as its buffer; the stream.
FILE* with_stream_buffer(FILE* stream, StreamBuffer& buffer);
// open_output_stream: every output has the buffer already.
FILE* open_buffered_output(const char* name, const char* mode, StreamBuffer& buffer);

// Bytes from the stream's position to the end of its file, so that a reader
// can test a count from a header against what is there before it sizes
// anything by it; -1 when the stream is not a regular file (a pipe).
int64_t stream_bytes_left(FILE* stream);

// Copies everything from `from`'s position to its end onto `to` through a
// fixed buffer.  False when a read fails or a write is short.
bool copy_to_end(FILE* from, FILE* to);

// Reads exactly `size` bytes into `out`; false when the stream ends or
// fails first (what was read is then in `out`).
bool read_exactly(FILE* stream, void* out, size_t size);
// Passes over `count` bytes, reading them (a pipe too); false when the
// stream ends or fails first.
bool skip_stream_bytes(FILE* stream, int64_t count);

// Fixed-width integers, one byte at a time.  Readers do not test for end of
// file: a caller tests feof/ferror after a header or a band.  Writers write
// the low bits of any int.
int read_u16_be(FILE* stream);
int read_s16_be(FILE* stream);
int read_u32_be(FILE* stream);
int read_u16_le(FILE* stream);
int read_s16_le(FILE* stream);
int read_u32_le(FILE* stream);
void write_u16_be(int value, FILE* stream);
void write_u32_be(int value, FILE* stream);
void write_u16_le(int value, FILE* stream);
void write_u32_le(int value, FILE* stream);

// The same fields in a header held in memory.
inline uint32_t load_le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t load_le32(const uint8_t* p) { return load_le16(p) | load_le16(p + 2) << 16; }
inline uint32_t load_be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t load_be32(const uint8_t* p) { return load_be16(p) << 16 | load_be16(p + 2); }
inline void store_le16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void store_le32(uint8_t* p, uint32_t value) {
  store_le16(p, value);
  store_le16(p + 2, value >> 16);
}
inline void store_be16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
inline void store_be32(uint8_t* p, uint32_t value) {
  store_be16(p, value >> 16);
  store_be16(p + 2, value);
}

// Reads exactly `width` characters and returns the value of their first run
// of digits (0 without one; a run too long for an int gives INT_MAX).
int read_decimal_field(FILE* stream, int width);
// The value in decimal ("%ld" of a 32-bit value).
void write_long_decimal(long value, FILE* stream);
// Translates an EBCDIC (code page 037) field of up to 80 bytes into a static
// area overwritten by each call.  Only space, letters, digits and
// . < ( + | & ! $ * ) ; - / , % _ > : # @ ' = " come through; every other
// byte becomes '?'.  A longer field records internal error 1 and is cut.
const char* ebcdic_field_to_ascii(const uint8_t* field, int length);
// One line into `buffer` (size characters): carriage returns dropped, the
// line feed kept; a longer line is delivered in pieces.  A last line without
// line feed is delivered too.  Null at end of file.
char* read_text_line(char* buffer, int size, FILE* stream);
// The next line that is not empty and does not begin with '#' or ';', cut at
// its line end.  Null at end of file.
char* read_config_line(char* buffer, int size, FILE* stream);
// Only 'A'-'Z' and 'a'-'z' change.
void lower_case_in_place(char* text);
void upper_case_in_place(char* text);

// Path helpers.  The extension is the part from the last '.' of the last
// component, when that dot is not its first character (".profile", "." and
// ".." have none): "dir.v2/img" has none, "./photo" stays "./photo".
void strip_file_name(char* path);      // keeps the folder part with its '/'
const char* base_name(const char* path);
void strip_extension(char* path);
int has_extension(const char* path);
// out = first followed by second when that fits in `size` characters with
// the terminator (out may be first).  Otherwise records MsgFileNameTooLong ("File
// name is too long") and returns 0.
int join_name(char* out, int size, const char* first, const char* second);

// 1 when `stream` is a character device or a FIFO (a printer port,
// /dev/stdout, a pipe): an output that cannot seek back or be renamed.
int stream_is_device(FILE* stream);
// The same for the file `name` before it is opened (opening a FIFO waits
// for its other end): 1 when it exists and is a character device or FIFO.
int name_is_device(const char* name);

// ---- Output files ---------------------------------------------------------
// Every file a writer makes -- the main output and every companion (".pal",
// ".p13", ".trl", ".clr", plane and info files) -- is opened and closed
// through these, never with fopen and fclose:
//   FILE* out = open_output_stream(name, "wb", &pipe);  // null: record the write error
//   ...; if (!close_output_stream(out, &pipe)) record the write error;
// or an OwnedStream (module_state.h) with open_output and close_output.
// A stream closed while a message is pending, or thrown away with
// discard_output_stream (what an OwnedStream does when it goes without
// close_output), leaves nothing.
//
// A regular file (or a name that does not exist yet) is written under a
// hidden temporary name made with mkstemp in the output's own folder and
// renamed onto the name only when the output is complete; a name that is a
// symbolic link replaces the link's target.  The old file is not touched
// before the rename, and the new one gets the old file's mode (a new file
// the mode the umask gives).  Where the folder takes no new name but the
// old file may be written, the output is made in TMP and copied into the
// old file at the end.  A failed run, a signal or a stream thrown away
// removes the temporary name.
//
// When the rename happens: outside a run (a module used on its own, a test)
// at once, when close_output_stream closes a stream without error.  During
// a run the driver holds completed outputs and renames them all together
// (commit_output_files) once format_close_write succeeded for every output
// of the page, or of the whole run for a multi-page (---U) output, so that
// a failed page never replaces anything.
//
// The stream is an ordinary file: a writer may seek back and read in it
// ("w+b").  A later page opened "r+b", "rb+" or "ab" continues the output:
// during a run the same temporary file, outside one a copy of the existing
// file; neither is under the real name before the rename.
//
// An existing character device, FIFO or block device is opened directly
// with `mode`; *pipeFlag (may be null) becomes 1 for a character device or
// a FIFO, else 0, and a writer that must seek back refuses such an output.
// Null when the output cannot be opened (errno tells why; a name of
// kNameSize bytes or more also records message 25).
FILE* open_output_stream(const char* name, const char* mode, int* pipeFlag);
// 1 when the stream was written and closed (and, outside a run, renamed)
// without error; 0 otherwise.  A null stream gives 1.
int close_output_stream(FILE* stream, int* pipeFlag);
// Closes an output that is not to be kept (a writer that failed) and
// removes its temporary name; a device is only closed.
void discard_output_stream(FILE* stream);
