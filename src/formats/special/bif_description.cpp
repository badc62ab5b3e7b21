// The BIF description parser.
#include "bif_description.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <strings.h>

#include "pending.h"
#include "stream_io.h"

namespace bif {

namespace {

// Fills a Description from keyword text, one line at a time. parse_description reads and trims
// each line, and take_line finds its keyword and stores the value through number_of, int_of or
// parse_order, or sets a flag. Fields no line mentions keep their defaults, so the caller can tell
// what was left open. A refused line ends the parse at once, with the fields of earlier lines
// already set.
constexpr int kFormat = 31;
constexpr int kMostOrderLetters = 4;

enum class Key {
  FileName, Width, Height, Header, Channels, Order, LeftPadding, RightPadding, UpsideDown,
  Interleave, Format, BitsPerPixel, SixteenBit, ByteOrder, BitOrder, Signed, FaxOptions,
};

struct Keyword {
  const char* word;
  Key key;
};

// Tried in this order; the first whose letters begin the line decides, so
// a longer word that begins with a keyword is that keyword.
constexpr Keyword kKeywords[] = {
    {"filename", Key::FileName},       {"width", Key::Width},
    {"height", Key::Height},           {"header", Key::Header},
    {"channels", Key::Channels},       {"planes", Key::Channels},
    {"depth", Key::Channels},          {"order", Key::Order},
    {"leftPadding", Key::LeftPadding}, {"rightPadding", Key::RightPadding},
    {"upsideDown", Key::UpsideDown},   {"interleave", Key::Interleave},
    {"format", Key::Format},           {"bitsperpixel", Key::BitsPerPixel},
    {"16bit", Key::SixteenBit},        {"byteorder", Key::ByteOrder},
    {"bitorder", Key::BitOrder},       {"signed", Key::Signed},
    {"faxoptions", Key::FaxOptions},
};

bool begins_with(const char* text, const char* word) { return strncasecmp(text, word, std::strlen(word)) == 0; }

const char* skip_space(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The line cut at its line feed, leading white space gone.
char* trim_line(char* line) {
  // The last line may have no line feed and is then taken whole.
  char* end = std::strchr(line, '\n');
  if (end != nullptr) *end = '\0';
  return const_cast<char*>(skip_space(line));
}

// A decimal number with an optional sign, 0 when there is none; held to
// the range of an int.
int64_t number_of(const char* text) {
  text = skip_space(text);
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Held at every digit, so the next multiplication cannot overflow 64 bits however long the
    // number is: 99999999999 gives 2147483647. This also makes the narrowing in int_of lossless.
    if (value > INT_MAX) value = INT_MAX;
  }
  return negative ? -value : value;
}

int32_t int_of(const char* text) { return static_cast<int32_t>(number_of(text)); }

int take_line(Description& d, const char* line) {
  const Keyword* match = nullptr;
  for (const Keyword& k : kKeywords) {
    if (begins_with(line, k.word)) {
      match = &k;
      break;
    }
  }
  if (match == nullptr) return set_error_msg_str(MsgBifUnexpectedField, line);
  // The value starts right after the keyword's letters, not at the next blank: "width640" gives
  // 640, while "widths 640" leaves "s 640", which number_of reads as 0.
  const char* value = line + std::strlen(match->word);
  const char* word = skip_space(value);
  switch (match->key) {
    case Key::FileName:
      // The name is copied into the string because the line buffer is overwritten by the next
      // read. The count goes on past the array's end, so a surplus of names stays visible to the
      // caller.
      if (d.fileNameCount < kMostFileNames) d.fileNames[d.fileNameCount] = word;
      ++d.fileNameCount;
      break;
    case Key::Width: d.width = int_of(value); break;
    case Key::Height: d.height = int_of(value); break;
    case Key::Header: d.header = number_of(value); break;
    // Channels, planes and depth all end here; when several are given, the last line wins.
    case Key::Channels: d.channels = int_of(value); break;
    case Key::Order: return parse_order(value, d.order);
    case Key::LeftPadding: d.leftPadding = number_of(value); break;
    case Key::RightPadding: d.rightPadding = number_of(value); break;
    case Key::UpsideDown: d.upsideDown = true; break;
    case Key::Interleave: d.interleave = int_of(value); break;
    case Key::Format:
      // An unknown word is no error here or in the two order cases below: the field keeps what it
      // had.
      if (begins_with(word, "group3")) d.fax = Fax::Group3;
      if (begins_with(word, "group4")) d.fax = Fax::Group4;
      if (begins_with(word, "ascii")) d.ascii = true;
      break;
    case Key::BitsPerPixel: d.bitsPerPixel = int_of(value); break;
    // Takes no value and shares its field with bitsperpixel, so the later of the two lines
    // decides.
    case Key::SixteenBit: d.bitsPerPixel = 16; break;
    case Key::ByteOrder:
      if (begins_with(word, "motorola")) d.littleEndian = false;
      if (begins_with(word, "intel")) d.littleEndian = true;
      break;
    case Key::BitOrder:
      if (begins_with(word, "msblsb") || begins_with(word, "msb2lsb")) d.lsbFirst = false;
      if (begins_with(word, "lsbmsb") || begins_with(word, "lsb2msb")) d.lsbFirst = true;
      break;
    case Key::Signed: d.isSigned = true; break;
    case Key::FaxOptions:
      if (begins_with(word, "bitreversal")) d.bitReversal = true;
      break;
  }
  return 1;
}

int read_error() {
  errno = 0;
  return set_io_error(kFormat, IoReadError);
}

}  // namespace

int parse_order(const char* word, int32_t& code) {
  static const char kLetters[] = "rgba";
  code = 0;
  int letters = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    const char* letter = std::strchr(kLetters, std::tolower(static_cast<unsigned char>(*p)));
    // A fifth letter would name a channel no pixel has.
    if (letter == nullptr || *letter == '\0' || ++letters > kMostOrderLetters) {
      code = 0;
      return set_error_msg_str(MsgBifIllegalOrder, p);
    }
    // Each letter shifts the earlier digits up: "rgba" goes 0, 1, 12, 123. A leading r leaves no
    // visible digit, so "gb" also gives 12, and the code must be read with the number of samples
    // known.
    code = code * 10 + int32_t(letter - kLetters);
  }
  return 1;
}

int parse_description(FILE* in, Description& d) {
  char line[kLineSize];
  // The first piece is read and dropped unseen. Empty input is therefore a valid description with
  // every field at its default.
  if (read_text_line(line, kLineSize, in) == nullptr) return std::ferror(in) ? read_error() : 1;
  for (int32_t pieces = 1; read_text_line(line, kLineSize, in) != nullptr; ++pieces) {
    // Counting starts at 1 for the piece already dropped, and empty and comment lines count too,
    // so endless blank input also ends here.
    if (pieces >= kMostDescriptionPieces) return read_error();
    const char* text = trim_line(line);
    if (*text == '\0' || *text == '#') continue;
    if (!take_line(d, text)) return 0;
  }
  // The loop ends alike at the end of the data and on a failed read; only the stream's error flag
  // tells them apart.
  return std::ferror(in) ? read_error() : 1;
}

}  // namespace bif
