// Header-field helpers over stdio streams, text fields, case folding and
// path helpers.
#include "stream_io.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "pending.h"

namespace {

// Reads and writes 8-, 16- and 32-bit fields over stdio streams, and adds bounded text, name and
// path helpers. Multi-byte readers build on next_byte and the writers on put_byte, one byte at a
// time, so the host's byte order never matters. The readers return no error: past the end each
// byte reads as 0xFF, so a caller that cares must test feof or ferror afterwards. The path helpers
// share base_name and extension_dot, so they agree on where a name and its extension start.
uint32_t next_byte(FILE* stream) { return static_cast<uint32_t>(std::getc(stream)) & 0xFF; }

void put_byte(uint32_t value, FILE* stream) { std::putc(static_cast<int>(value & 0xFF), stream); }

}  // namespace

int64_t stream_bytes_left(FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  // The position can lie past the end after a seek, hence 0 rather than a negative count, which
  // would look like the "cannot be measured" answer -1.
  const off_t at = ftello(stream);
  return at < 0 ? -1 : info.st_size > at ? int64_t{info.st_size} - at : 0;
}

bool copy_to_end(FILE* from, FILE* to) {
  std::array<uint8_t, 32768> buffer;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got) return false;
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly 32768 bytes takes a second, empty read to finish.
    if (got < buffer.size()) return !std::ferror(from);
  }
}

int read_u16_be(FILE* stream) {
  // The first byte is read in a statement of its own because C++ does not fix the order in which
  // the operands of | are evaluated.
  uint32_t high = next_byte(stream);
  return static_cast<int>((high << 8) | next_byte(stream));
}

// Narrowing to 16 bits brings in the sign: bytes FF FE give 65534, then -2.
int read_s16_be(FILE* stream) { return static_cast<int16_t>(read_u16_be(stream)); }

// Values from 0x80000000 up come back negative; callers that want them unsigned cast the result.
int read_u32_be(FILE* stream) {
  uint32_t high = static_cast<uint32_t>(read_u16_be(stream));
  return static_cast<int>((high << 16) | static_cast<uint32_t>(read_u16_be(stream)));
}

int read_u16_le(FILE* stream) {
  uint32_t low = next_byte(stream);
  return static_cast<int>(low | (next_byte(stream) << 8));
}

int read_s16_le(FILE* stream) { return static_cast<int16_t>(read_u16_le(stream)); }

int read_u32_le(FILE* stream) {
  uint32_t low = static_cast<uint32_t>(read_u16_le(stream));
  return static_cast<int>(low | (static_cast<uint32_t>(read_u16_le(stream)) << 16));
}

void write_u16_be(int value, FILE* stream) {
  uint32_t v = static_cast<uint32_t>(value);
  put_byte(v >> 8, stream);
  put_byte(v, stream);
}

void write_u32_be(int value, FILE* stream) {
  uint32_t v = static_cast<uint32_t>(value);
  write_u16_be(static_cast<int>(v >> 16), stream);
  write_u16_be(static_cast<int>(v), stream);
}

void write_u16_le(int value, FILE* stream) {
  uint32_t v = static_cast<uint32_t>(value);
  put_byte(v, stream);
  put_byte(v >> 8, stream);
}

void write_u32_le(int value, FILE* stream) {
  uint32_t v = static_cast<uint32_t>(value);
  write_u16_le(static_cast<int>(v), stream);
  write_u16_le(static_cast<int>(v >> 16), stream);
}

// A run of digits longer than an int holds saturates rather than wrapping
// into a negative size.
int read_decimal_field(FILE* stream, int width) {
  int value = 0;
  bool inRun = false, runDone = false;
  for (int i = 0; i < width; ++i) {
    int c = std::getc(stream);
    bool digit = c >= '0' && c <= '9';
    // Keeps reading after the number has ended, so that exactly `width` bytes are consumed and the
    // next field starts in the right place. A field of "12 34 " gives 12.
    if (runDone) continue;
    if (digit) {
      inRun = true;
      int d = c - '0';
      // The limit is tested before multiplying, so nothing overflows. With value 214748364, d = 7
      // still fits and gives INT_MAX exactly, while d = 8 lowers the limit to 214748363 and
      // saturates. Later digits leave INT_MAX as it is.
      value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
    } else if (inRun) {
      runDone = true;
    }
  }
  return value;
}

void write_long_decimal(long value, FILE* stream) {
  // Only the low 32 bits are printed, as a signed number, so a 64-bit long of 4294967295 comes out
  // as -1.
  std::fprintf(stream, "%ld", static_cast<long>(static_cast<int32_t>(value)));
}

namespace {

// The code page 037 positions whose characters are kept; every other byte
// becomes '?', so that a field can never bring control or national
// characters into a name or a message.
struct EbcdicRun {
  uint8_t first;
  const char* characters;
};
constexpr EbcdicRun kEbcdicRuns[] = {
    {0x40, " "},         {0x4B, ".<(+|"},     {0x50, "&"},         {0x5A, "!$*);"},
    {0x60, "-/"},        {0x6B, ",%_>"},      {0x7A, ":#@'=\""},   {0x81, "abcdefghi"},
    {0x91, "jklmnopqr"}, {0xA2, "stuvwxyz"},  {0xC1, "ABCDEFGHI"}, {0xD1, "JKLMNOPQR"},
    {0xE2, "STUVWXYZ"},  {0xF0, "0123456789"},
};

constexpr std::array<char, 256> make_ebcdic_table() {
  std::array<char, 256> table{};
  for (char& c : table) c = '?';
  for (const EbcdicRun& run : kEbcdicRuns) {
    // Each string maps to consecutive codes from `first`: in the run at 0xC1, 'C' is at offset 2
    // and so lands at 0xC3.
    for (int i = 0; run.characters[i]; ++i) table[run.first + i] = run.characters[i];
  }
  return table;
}

constexpr std::array<char, 256> kEbcdicToAscii = make_ebcdic_table();
constexpr int kEbcdicFieldMax = 80;
char ebcdicResult[kEbcdicFieldMax + 1];

}  // namespace

// The result lives in one shared buffer that the next call overwrites, so a caller must copy it to
// keep it. Over-long fields raise an internal error and are cut to 80 characters; negative lengths
// give an empty string.
const char* ebcdic_field_to_ascii(const uint8_t* field, int length) {
  if (length > kEbcdicFieldMax) {
    set_internal_error(1);
    length = kEbcdicFieldMax;
  }
  if (length < 0) length = 0;
  for (int i = 0; i < length; ++i) ebcdicResult[i] = kEbcdicToAscii[field[i]];
  ebcdicResult[length] = 0;
  return ebcdicResult;
}

// An unfinished last line (no line feed before the end of the file) is
// still a line: it is delivered, and only the next call returns null.  The
// line feed is stored only when it fits with the terminator; otherwise it
// comes as the next piece.
char* read_text_line(char* buffer, int size, FILE* stream) {
  if (size <= 0) return nullptr;
  int stored = 0;
  // One place is held back for the terminator. With size 4, "abc" and a line feed come as "abc"
  // and then as a lone line feed.
  while (stored < size - 1) {
    int c = std::getc(stream);
    if (c == EOF) {
      if (stored == 0) return nullptr;
      break;
    }
    if (c == '\r') continue;
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[stored] = 0;
  return buffer;
}

char* read_config_line(char* buffer, int size, FILE* stream) {
  while (std::fgets(buffer, size, stream)) {
    char first = buffer[0];
    // Only the first character decides, so an indented '#' is delivered as text.
    if (first == 0 || first == '#' || first == ';' || first == '\r' || first == '\n') continue;
    // strcspn gives the full length when there is no line end, so a last line without one just has
    // its terminator rewritten.
    buffer[std::strcspn(buffer, "\r\n")] = 0;
    return buffer;
  }
  return nullptr;
}

void lower_case_in_place(char* text) {
  for (; *text; ++text) {
    // Only the ASCII letters change, whatever the locale, so bytes of multi-byte characters pass
    // through untouched.
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

void upper_case_in_place(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

namespace {

// The dot that starts the extension of the last path component, or null.
// Leading dots name a hidden file (and "." and ".." are folders), so they
// do not start an extension.
const char* extension_dot(const char* path) {
  // Looking at the last component only keeps a dot in a folder name from counting: "a.b/c" has no
  // extension.
  const char* last = base_name(path);
  while (*last == '.') ++last;
  return std::strrchr(last, '.');
}

}  // namespace

// Keeps the slash, so a file name can be appended directly: "a/b.c" becomes "a/", and a bare name
// becomes empty.
void strip_file_name(char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash)
    slash[1] = 0;
  else
    path[0] = 0;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void strip_extension(char* path) {
  const char* dot = extension_dot(path);
  // Cuts at the last dot only: "a.tar.gz" becomes "a.tar".
  if (dot) path[dot - path] = 0;
}

int has_extension(const char* path) { return extension_dot(path) ? 1 : 0; }

int join_name(char* out, int size, const char* first, const char* second) {
  size_t a = std::strlen(first), b = std::strlen(second);
  // Equality is refused too, since the terminator needs a place of its own. `out` is left
  // unchanged on failure.
  if (size <= 0 || a + b >= static_cast<size_t>(size)) {
    set_error_msg(MsgFileNameTooLong);
    return 0;
  }
  // memmove lets `first` be `out` itself, which appends in place; `second` must not overlap the
  // output.
  std::memmove(out, first, a);
  std::memcpy(out + a, second, b + 1);
  return 1;
}

bool read_exactly(FILE* stream, void* out, size_t size) {
  return std::fread(out, 1, size, stream) == size;
}

// Skips by reading, so it also works on pipes, where seeking fails, and it reports a stream that
// ends early. A count of zero or less succeeds at once.
bool skip_stream_bytes(FILE* stream, int64_t count) {
  uint8_t scratch[256];
  while (count > 0) {
    const size_t take = count < int64_t{sizeof scratch} ? static_cast<size_t>(count) : sizeof scratch;
    if (std::fread(scratch, 1, take, stream) != take) return false;
    count -= static_cast<int64_t>(take);
  }
  return true;
}

// Must be called before any other operation on the stream, as setvbuf requires, and `buffer` must
// outlive the stream. If the allocation fails, the stream keeps its default buffering.
FILE* with_stream_buffer(FILE* stream, StreamBuffer& buffer) {
  if (stream == nullptr) return nullptr;
  if (!buffer) buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
  if (buffer) std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes);
  return stream;
}

FILE* open_buffered(const char* name, const char* mode, StreamBuffer& buffer) {
  return with_stream_buffer(name != nullptr ? std::fopen(name, mode) : nullptr, buffer);
}

FILE* open_buffered_output(const char* name, const char* mode, StreamBuffer& /*buffer*/) {
  return open_output_stream(name, mode, nullptr);
}

int stream_is_device(FILE* stream) {
  struct stat info;
  if (stream == nullptr || fstat(fileno(stream), &info) != 0) return 0;
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) ? 1 : 0;
}

// stat follows symbolic links, so a link to a device counts as one. A name that does not exist
// gives 0.
int name_is_device(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) ? 1 : 0;
}
