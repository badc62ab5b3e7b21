// Byte-order fields, text fields, EBCDIC (checked against Python's cp037
// codec), case folding and the '/' path helpers.
#include "stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pending.h"
#include "temp_files.h"
#include "test_support.h"

namespace {

// A read stream over the given bytes; closed by the caller.
FILE* stream_over(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // A stream open for both reading and writing must be repositioned between the two, and this also
  // puts the reader at the first byte.
  std::rewind(f);
  return f;
}

// Runs one writer on a scratch file and returns exactly the bytes it produced, zero bytes
// included, so length and order are checked together.
std::string written_by(void (*write)(int, FILE*), int value) {
  FILE* f = std::tmpfile();
  write(value, f);
  std::rewind(f);
  std::string out;
  // The character is kept as an int so that a data byte 0xFF stays different from EOF. The rows
  // that write -1 depend on it.
  for (int c; (c = std::getc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

struct ReadCase {
  const char* name;
  int (*read)(FILE*);
  std::string bytes;
  int value;
};

TEST(StreamIo, ByteOrderReaders) {
  // The same bytes FF FE read as 0xFFFE or as -2, depending on whether the reader is signed. The
  // 32-bit readers return an int, so a set top bit comes out negative. Rows with zero bytes give
  // the length explicitly, because a bare literal would end at the first zero.
  const ReadCase cases[] = {
      {"u16 be", read_u16_be, "\x12\x34", 0x1234},
      {"u16 be high", read_u16_be, "\xFF\xFE", 0xFFFE},
      {"s16 be", read_s16_be, "\xFF\xFE", -2},
      {"s16 be positive", read_s16_be, "\x7F\xFF", 32767},
      {"u16 le", read_u16_le, "\x34\x12", 0x1234},
      {"s16 le", read_s16_le, "\xFE\xFF", -2},
      {"s16 le lowest", read_s16_le, std::string("\x00\x80", 2), -32768},
      {"u32 be", read_u32_be, "\x04\x03\x02\x01", 0x04030201},
      {"u32 le", read_u32_le, "\x01\x02\x03\x04", 0x04030201},
      {"u32 be all ones", read_u32_be, "\xFF\xFF\xFF\xFF", -1},
      {"u32 le top bit", read_u32_le, std::string("\x00\x00\x00\x80", 4), INT_MIN},
  };
  for (const ReadCase& c : cases) {
    FILE* f = stream_over(c.bytes);
    EXPECT_EQ(c.read(f), c.value) << c.name;
    EXPECT_EQ(std::getc(f), EOF) << c.name << ": read the wrong number of bytes";
    std::fclose(f);
  }
}

TEST(StreamIo, ReadersAtEndOfFileStayInRange) {
  // Only one of the two bytes is there. The exact value is left open, but EOF must not leak in as
  // a negative number, and the caller can tell the short read from feof.
  FILE* f = stream_over("\x12");
  int v = read_u16_be(f);
  EXPECT_GE(v, 0);
  EXPECT_LE(v, 0xFFFF);
  EXPECT_TRUE(std::feof(f));
  std::fclose(f);
}

TEST(StreamIo, ByteOrderWriters) {
  struct Case {
    const char* name;
    void (*write)(int, FILE*);
    int value;
    std::string bytes;
  };
  // Writers keep just the low bits of the value: 0x12345678 as 16 bits is 0x5678, written low byte
  // first as 78 56. Negative numbers go out in two's complement, so -2 becomes FF FE.
  const Case cases[] = {
      {"u16 be", write_u16_be, 0x1234, "\x12\x34"},
      {"u16 le", write_u16_le, 0x1234, "\x34\x12"},
      {"u16 le drops high bits", write_u16_le, 0x12345678, "\x78\x56"},
      {"u16 be negative", write_u16_be, -2, "\xFF\xFE"},
      {"u32 be", write_u32_be, 0x01020304, "\x01\x02\x03\x04"},
      {"u32 le", write_u32_le, 0x01020304, "\x04\x03\x02\x01"},
      {"u32 le negative", write_u32_le, -1, "\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(written_by(c.write, c.value), c.bytes) << c.name;
}

TEST(StreamIo, DecimalFields) {
  struct Case {
    std::string bytes;
    int width;
    int value;
    int next;  // the character read next
  };
  // The field always uses up its full width unless the file ends first. Other characters before
  // the number are skipped, a minus sign among them, so "-15" gives 15. The first one after the
  // digits ends the number: "x7y8z" gives 7, yet all five characters are consumed. A field without
  // digits gives 0, and a number too large for an int stops at INT_MAX.
  const Case cases[] = {
      {"  12 X", 5, 12, 'X'},  {"1234", 3, 123, '4'},      {"ab!", 2, 0, '!'},
      {"x7y8z", 5, 7, EOF},    {"00042.", 5, 42, '.'},     {"-15;", 3, 15, ';'},
      {"99999999999999999999|", 20, INT_MAX, '|'},         {"5", 3, 5, EOF},
  };
  for (const Case& c : cases) {
    FILE* f = stream_over(c.bytes);
    EXPECT_EQ(read_decimal_field(f, c.width), c.value) << c.bytes;
    EXPECT_EQ(std::getc(f), c.next) << c.bytes;
    std::fclose(f);
  }
  // The lambda gives the writer the (int, FILE*) form that written_by expects.
  EXPECT_EQ(written_by([](int v, FILE* f) { write_long_decimal(v, f); }, -123), "-123");
}

// Collects lines until the reader returns null. The size counts the terminator, so a buffer of 4
// takes at most 3 characters at a time.
std::vector<std::string> lines_of(const std::string& bytes, int size) {
  FILE* f = stream_over(bytes);
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  while (read_text_line(buffer.data(), size, f)) lines.emplace_back(buffer.data());
  std::fclose(f);
  return lines;
}

TEST(StreamIo, TextLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(lines_of("ab\r\ncd", 80), (Lines{"ab\n", "cd"}));  // the unfinished line is kept
  // The rest of a line that is too long comes back as the next line. Only a piece ending in a line
  // feed finishes the line in the file.
  EXPECT_EQ(lines_of("abcd\n", 4), (Lines{"abc", "d\n"}));
  // A full buffer never takes the line feed beyond its size.
  EXPECT_EQ(lines_of("abcd\n", 3), (Lines{"ab", "cd", "\n"}));
  // Carriage returns are dropped wherever they stand, not just before a line feed.
  EXPECT_EQ(lines_of("a\rb\n\n", 80), (Lines{"ab\n", "\n"}));
  EXPECT_EQ(lines_of("", 80), Lines{});
  // Nothing is left once the carriage returns are gone, so this counts as end of file and not as
  // one empty line.
  EXPECT_EQ(lines_of("\r\r", 80), Lines{});
}

TEST(StreamIo, ConfigLinesSkipCommentsAndBlankLines) {
  // Lines starting with '#' or ';' are passed over, and so is a line holding only a carriage
  // return. Unlike read_text_line, this reader removes the line feed, but it keeps leading blanks.
  FILE* f = stream_over("# comment\n;other\n\r\n\nlinear\r\n 3 3\n");
  char buffer[64];
  ASSERT_NE(read_config_line(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "linear");
  ASSERT_NE(read_config_line(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, " 3 3");
  EXPECT_EQ(read_config_line(buffer, sizeof buffer, f), nullptr);
  std::fclose(f);
}

// What Python's cp037 codec makes of every byte, with the same restriction
// to the characters a field may bring in.
std::string python_cp037_table() {
  // Prints one character for each byte value from 0 to 255, with '?' for those a field may not
  // bring in. Error output is discarded, so a failed run shows only as a result that is not 256
  // characters long, which the caller checks.
  const char* command =
      "/usr/bin/python3 -c \""
      "import sys\n"
      "keep=set(' .<(+|&!\\$*);-/,%_>:#@\\'=\\\"')\n"
      "out=''\n"
      "for b in range(256):\n"
      "  c=bytes([b]).decode('cp037')\n"
      "  out+=c if c.isascii() and (c.isalnum() or c in keep) else '?'\n"
      "sys.stdout.write(out)\" 2>/dev/null";
  FILE* p = popen(command, "r");
  if (!p) return "";
  std::string out;
  for (int c; (c = std::getc(p)) != EOF;) out += static_cast<char>(c);
  pclose(p);
  return out;
}

TEST(StreamIo, EbcdicMatchesPythonCp037) {
  REQUIRE_TOOLS(test_support::kPython);
  std::string expected = python_cp037_table();
  ASSERT_EQ(expected.size(), 256u) << "/usr/bin/python3 gave no table";
  std::string got;
  // A field yields at most 80 characters, so the 256 byte values are sent in four fields of 64 and
  // the results joined.
  for (int b = 0; b < 256; b += 64) {
    uint8_t field[64];
    for (int i = 0; i < 64; ++i) field[i] = static_cast<uint8_t>(b + i);
    got += ebcdic_field_to_ascii(field, 64);
  }
  ASSERT_EQ(got.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(got[b], expected[b]) << "byte " << b;
}

TEST(StreamIo, EbcdicFieldLimits) {
  const uint8_t hello[] = {0xC8, 0x85, 0x93, 0x93, 0x96};
  EXPECT_STREQ(ebcdic_field_to_ascii(hello, 5), "Hello");
  EXPECT_STREQ(ebcdic_field_to_ascii(hello, 0), "");
  clear_pending_message();
  // The field is one byte longer than the limit. The text is cut to 80 characters and the internal
  // error is recorded, so the cut does not pass unnoticed.
  std::vector<uint8_t> wide(81, 0xF1);
  EXPECT_EQ(std::strlen(ebcdic_field_to_ascii(wide.data(), 81)), 80u);
  EXPECT_STREQ(pendingText, "Internal program error 1\n");
  // These tests have no fixture, so a message raised here must be cleared by hand or it would
  // still be pending in a later test.
  clear_pending_message();
}

TEST(StreamIo, CaseFoldingTouchesOnlyAsciiLetters) {
  // Byte 0xC4 is a letter in some single-byte character sets and must survive both calls
  // unchanged. The 'z' after it shows that folding goes on past such a byte.
  char text[] = "Photo_1.GIF\xC4z";
  lower_case_in_place(text);
  EXPECT_STREQ(text, "photo_1.gif\xC4z");
  upper_case_in_place(text);
  EXPECT_STREQ(text, "PHOTO_1.GIF\xC4Z");
}

TEST(StreamIo, PathHelpers) {
  struct Case {
    const char* path;
    const char* folder;     // strip_file_name
    const char* base;       // base_name
    const char* stripped;   // strip_extension
    int hasExtension;
  };
  // Only a dot in the last path component counts, so "dir.v2/img" has no extension. Leading dots
  // do not count either: ".hidden" and ".." have none, while "..b.c" loses just ".c". With several
  // dots the last one decides, and a dot at the very end is still an extension, though an empty
  // one.
  const Case cases[] = {
      {"./photo", "./", "photo", "./photo", 0},
      {"../d/x", "../d/", "x", "../d/x", 0},
      {"dir.v2/img", "dir.v2/", "img", "dir.v2/img", 0},
      {"a/b.c/d.e", "a/b.c/", "d.e", "a/b.c/d", 1},
      {"photo.tar.gz", "", "photo.tar.gz", "photo.tar", 1},
      {"/abs/pic.gif", "/abs/", "pic.gif", "/abs/pic", 1},
      {"C:\\pics\\a.b\\img", "", "C:\\pics\\a.b\\img", "C:\\pics\\a", 1},  // no DOS separators
      {"dir/.hidden", "dir/", ".hidden", "dir/.hidden", 0},
      {"..", "", "..", "..", 0},
      {"a/..b.c", "a/", "..b.c", "a/..b", 1},
      {"dir/", "dir/", "", "dir/", 0},
      {"name.", "", "name.", "name", 1},
  };
  for (const Case& c : cases) {
    char buffer[80];
    std::strcpy(buffer, c.path);
    strip_file_name(buffer);
    EXPECT_STREQ(buffer, c.folder) << c.path;
    EXPECT_STREQ(base_name(c.path), c.base) << c.path;
    // strip_file_name has already cut the buffer in place, so the path is copied again before the
    // next helper.
    std::strcpy(buffer, c.path);
    strip_extension(buffer);
    EXPECT_STREQ(buffer, c.stripped) << c.path;
    EXPECT_EQ(has_extension(c.path), c.hasExtension) << c.path;
  }
}

TEST(StreamIo, JoinedNamesAreChecked) {
  clear_pending_message();
  char out[kNameSize];
  EXPECT_EQ(join_name(out, sizeof out, "photo", ".gif"), 1);
  EXPECT_STREQ(out, "photo.gif");
  // The target is also the first part here, so the join must cope with a source that overlaps its
  // own output.
  EXPECT_EQ(join_name(out, sizeof out, out, ".001"), 1);
  EXPECT_STREQ(out, "photo.gif.001");
  EXPECT_EQ(pendingState, 0);
  // With ".gif" the name comes to exactly kNameSize characters, which leaves no room for the
  // terminator. With ".gi" it is one shorter and just fits.
  std::string name(kNameSize - 4, 'n');
  EXPECT_EQ(join_name(out, sizeof out, name.c_str(), ".gif"), 0);  // one byte too many
  EXPECT_STREQ(pendingText, "File name is too long (must be less than 4096 characters)\n");
  clear_pending_message();
  EXPECT_EQ(join_name(out, sizeof out, name.c_str(), ".gi"), 1);
}

TEST(StreamIo, OutputStreamsTellDevicesAndFifosFromFiles) {
  test_support::ScratchDir dir;
  const std::string file = dir.file("out.prn"), fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader: have one first.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const struct {
    std::string name;
    int device;
  } cases[] = {{file, 0}, {"/dev/null", 1}, {fifo, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value 7 is neither of the possible answers, so the check below proves that the function
    // sets the flag itself.
    int pipeFlag = 7;
    FILE* f = open_output_stream(c.name.c_str(), "wb", &pipeFlag);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pipeFlag, c.device);
    EXPECT_EQ(stream_is_device(f), c.device);
    std::fputs("x", f);
    close_output_stream(f, &pipeFlag);
  }
  // The reader stays open until all writes are done, because writing to a FIFO without a reader
  // raises SIGPIPE.
  close(reader);
  EXPECT_EQ(test_support::read_text(file), "x");
  int pipeFlag = 7;
  EXPECT_EQ(open_output_stream(dir.file("no/such/folder.prn").c_str(), "wb", &pipeFlag), nullptr);
  // A failed open sets the flag as well, so it never keeps the caller's old value.
  EXPECT_EQ(pipeFlag, 0);
}

}  // namespace
