// Writing small HP RTL jobs through the module and taking them apart again:
// golden texts with escapes spelled out, and a walker over the escape
// sequences of a job that keeps their data blocks.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/print/rtl.h"
#include "module_test_support.h"
#include "packbits.h"
#include "services.h"

namespace rtl_test {

using module_test::Bytes;
using module_test::read_file;
using module_test::ScratchDir;

// A job text with "~" for ESC and "<1b 2a>" for bytes given in hex.
inline Bytes golden(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '~') {
      out.push_back(27);
    } else if (text[i] == '<') {
      for (++i; text[i] != '>'; ++i) {
        if (text[i] == ' ') continue;
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
      }
    } else {
      out.push_back(static_cast<uint8_t>(text[i]));
    }
  }
  return out;
}

// One escape sequence of a job: "*b" with value 2 and letter 'W', its data.
struct Command {
  std::string group;  // the characters after ESC before the value ("*b", "%", "E")
  long value = 0;
  char letter = 0;    // the parameter character ('W'); 0 for a two-character escape
  Bytes data;         // the bytes a data command carries
  size_t at = 0;      // offset of the ESC in the job
};

// The commands of combined sequences (ESC "*v0a0b0c1I") come one by one
// with their group.  Text between escapes (HP-GL/2, PJL) is passed over.
// Stops at the end or at a sequence that runs past it.
inline std::vector<Command> walk(const Bytes& job) {
  std::vector<Command> commands;
  size_t i = 0;
  auto data_command = [](const Command& c) {
    return (c.group == "*b" && (c.letter == 'W' || c.letter == 'V')) || (c.group == "*v" && c.letter == 'W');
  };
  while (i < job.size()) {
    if (job[i] != 27) {
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i >= job.size()) break;
    if (job[i] < '!' || job[i] > '/') {  // two characters
      commands.push_back({std::string(1, char(job[i])), 0, 0, {}, start});
      ++i;
      continue;
    }
    std::string group(1, char(job[i++]));
    if (i < job.size() && job[i] >= 'a' && job[i] <= 'z') group += char(job[i++]);
    for (bool more = true; more && i < job.size();) {
      Command c{group, 0, 0, {}, start};
      bool negative = false;
      if (job[i] == '-' || job[i] == '+') negative = job[i++] == '-';
      while (i < job.size() && std::isdigit(job[i])) c.value = c.value * 10 + (job[i++] - '0');
      if (negative) c.value = -c.value;
      if (i >= job.size()) return commands;
      const char letter = char(job[i++]);
      more = letter >= 'a' && letter <= 'z';
      c.letter = char(std::toupper(letter));
      if (data_command(c)) {
        if (c.value < 0 || i + size_t(c.value) > job.size()) return commands;
        c.data.assign(job.begin() + long(i), job.begin() + long(i + size_t(c.value)));
        i += size_t(c.value);
      }
      commands.push_back(c);
    }
  }
  return commands;
}

// The data of every raster row command (ESC "*b" ... "V" or "W") in order.
inline std::vector<Command> row_commands(const std::vector<Command>& commands) {
  std::vector<Command> rows;
  for (const Command& c : commands) {
    if (c.group == "*b" && (c.letter == 'V' || c.letter == 'W')) rows.push_back(c);
  }
  return rows;
}

inline const Command* find_command(const std::vector<Command>& commands, const std::string& group, char letter) {
  for (const Command& c : commands) {
    if (c.group == group && c.letter == letter) return &c;
  }
  return nullptr;
}

inline Bytes unpack_bits(const Bytes& code, int32_t rowBytes) {
  Bytes row(size_t(rowBytes), 0xEE);
  ByteStream source;
  byte_stream_over(&source, code.data(), int32_t(code.size()));
  const int32_t stored = packbits_decode(&source, row.data(), rowBytes, 1, PackBitsSkip128);
  row.resize(size_t(stored));
  return row;
}

// A small image as the driver hands it to the writer.
struct Image {
  int32_t width = 0, height = 0, colours = 16;
  Bytes pixels;  // one byte a pixel, or three for 24-bit rows
  Bytes palette = Bytes(768, 0);
  int32_t xres = 0, yres = 0, offsetX = 0, offsetY = 0;
};

// Two-colour rows with black first, so that index 0 is ink.
inline Image bilevel(int32_t width, int32_t height, Bytes pixels) {
  Image image{width, height, 2, std::move(pixels)};
  image.palette[3] = image.palette[4] = image.palette[5] = 255;
  return image;
}

inline Image ink(int32_t width, int32_t height, Bytes pixels) { return Image{width, height, 16, std::move(pixels)}; }

inline Image rgb(int32_t width, int32_t height, Bytes pixels) { return Image{width, height, -24, std::move(pixels)}; }

// Leaves the output type as it found it.
class OutputTypeScope {
 public:
  explicit OutputTypeScope(int32_t type) : old_(rtlOutputType) { rtl_set_output_type(type, nullptr); }
  ~OutputTypeScope() { rtlOutputType = old_; }

 private:
  int32_t old_;
};

struct Written {
  bool ok = false;
  std::string message;  // the pending message after a failure
  int32_t sendRgb = -1;
  int partsLeft = 0;    // files left in the folder of temporary files
};

// Writes `image` as output type `type` to `path` through the module: all
// rows in one call, then the close.  Temporary parts go to a folder of
// their own, which must be empty again afterwards.
inline Written write_rtl(int32_t type, const Image& image, const std::string& path) {
  clear_pending_message();
  OutputTypeScope scope(type);
  ScratchDir parts;
  test_support::ScopedEnvironment tmp("TMP", parts.path().c_str());
  Written result;
  OpenWriteArgs args = module_test::write_args_of(path, image);
  args.sendRgbRows = &result.sendRgb;
  bool ok = rtl_open_write(args) != 0;
  if (ok) ok = rtl_write_rows(image.pixels.data(), nullptr, 0, image.width, image.height, image.width) != 0;
  ok = rtl_close_write() != 0 && ok && pendingState == 0;
  result.ok = ok;
  if (pendingState != 0) result.message = pendingText;
  clear_pending_message();
  result.partsLeft = test_support::files_in(parts.path());
  return result;
}

}  // namespace rtl_test
