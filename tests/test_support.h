// The plumbing every test shares: a scratch folder, files as byte vectors,
// running shell commands and the outside tools, binary PNM images, PSNR and
// big-endian bytes for hand-built headers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/korvos2-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// How many entries `folder` holds (files left behind, for instance).
inline int files_in(const std::string& folder) {
  return int(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Makes the folder `root` followed by nested parts of at most 200
// characters, so that its whole name is `length` characters (more than
// one past `root`), and returns that name.
inline std::string long_folder(const std::string& root, size_t length) {
  std::string path = root;
  while (path.size() < length) {
    const size_t left = length - path.size() - 1;  // after the '/'
    const size_t part = left <= 200 ? left : left - 200 >= 2 ? 200 : 150;
    path += "/" + std::string(part, 'd');
  }
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// `text` with every `from` replaced by `to`.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Exit status of a shell command, or -1 when it did not exit normally (a
// crash); its output is the command's business.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Outside tools ---------------------------------------------------------
// ImageMagick and Python by their Debian paths: a stand-in `convert` may
// stand earlier on PATH.
inline constexpr const char* kImageMagick = "/usr/bin/convert";
inline constexpr const char* kPython = "/usr/bin/python3";
// Pillow is a module of kPython, not a program; in a list of tools this
// name stands for it.
inline constexpr const char* kPillow = "Pillow";

inline bool is_program(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored) && access(path.c_str(), X_OK) == 0;
}

// Whether `tool` can be run: a program on PATH, a program by its full
// path, or kPillow.
inline bool have_tool(const std::string& tool) {
  if (tool == kPillow) return run(std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1") == 0;
  if (tool.find('/') != std::string::npos) return is_program(tool);
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (is_program(folder + "/" + tool)) return true;
    start = end + 1;
  }
  return false;
}

// One list from tool names and lists of them.
inline void add_tools(std::vector<std::string>& list, const std::string& tool) { list.push_back(tool); }
inline void add_tools(std::vector<std::string>& list, const std::vector<std::string>& tools) {
  list.insert(list.end(), tools.begin(), tools.end());
}
template <typename... Tools>
std::vector<std::string> tool_list(const Tools&... tools) {
  std::vector<std::string> list;
  (add_tools(list, tools), ...);
  return list;
}

// The tools that the rows of a table name in their member `tool` (a null
// pointer names none).
template <typename Rows, typename Row>
std::vector<std::string> tools_of(const Rows& rows, const char* const Row::*tool) {
  std::vector<std::string> list;
  for (const Row& row : rows) {
    if (row.*tool != nullptr) list.push_back(row.*tool);
  }
  return list;
}

// The tools of `tools` that cannot be run, joined by ", "; empty when all can.
inline std::string missing_tools(const std::vector<std::string>& tools) {
  std::string missing;
  for (const std::string& tool : tools) {
    if (!have_tool(tool)) missing += (missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

// A CI run (CI set, as CI services do, and not "false" or "0").
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != 0 && std::string(ci) != "false" && std::string(ci) != "0";
}

}  // namespace test_support

// Skips the test, naming what is missing, unless every outside tool given
// (names, see have_tool, or lists of them) can be run.  Under CI a missing tool
// fails the test instead: there the install step must provide every tool,
// and a skip would hide that nothing was checked.  Use it at the top of a
// test body or of SetUp.
#define REQUIRE_TOOLS(...)                                                                        \
  do {                                                                                            \
    const std::string missing_tools_ = ::test_support::missing_tools(::test_support::tool_list(__VA_ARGS__)); \
    if (!missing_tools_.empty()) {                                                                \
      if (::test_support::under_ci())                                                             \
        GTEST_FAIL() << "outside tool missing under CI: " << missing_tools_                       \
                     << " (tools/install-deps.sh must install it)";                               \
      GTEST_SKIP() << "outside tool missing: " << missing_tools_;                                 \
    }                                                                                             \
  } while (0)

namespace test_support {

#ifdef KORVOS2_BIN
// Exit status of the program run quietly with the output switch and
// `arguments`, its output dropped.
inline int run_korvos2_quietly(const std::string& arguments) {
  return run(std::string(KORVOS2_BIN) + " -Q -o " + arguments + " >/dev/null 2>&1");
}
#endif

// Largest difference between two sample lists of the same length; 256
// when the lengths differ or both are empty.
template <typename Samples>
int largest_difference(const Samples& a, const Samples& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

// Peak signal-to-noise ratio of two equally long sample arrays, 99 when
// they are the same, 0 when their lengths differ or both are empty.
inline double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// ---- PNM and PAM images ----------------------------------------------------
// One parser for every form netpbm writes: plain P1 to P3, binary P4 to P6
// and PAM (P7), comments allowed.  Not ok unless the raster is whole and
// every sample lies within maxval.
struct Pnm {
  bool ok = false;
  int form = 0;  // the digit of the magic
  int width = 0, height = 0, depth = 0, maxval = 0;  // depth: samples a pixel; a bitmap's maxval is 1
  size_t raster = 0;         // where the raster starts
  std::vector<int> samples;  // depth a pixel, row after row; a bitmap's as stored: 1 is black
};

inline Pnm parse_pnm(const Bytes& file) {
  Pnm image;
  if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '7') return image;
  image.form = file[1] - '0';
  size_t at = 2;
  auto skip_space = [&] {
    while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
  };
  auto word = [&] {
    skip_space();
    std::string text;
    while (at < file.size() && !std::isspace(file[at]) && file[at] != '#') text += char(file[at++]);
    return text;
  };
  auto number = [&]() -> long {
    const std::string text = word();
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(text);
  };
  const bool bitmap = image.form == 1 || image.form == 4;
  long width = 0, height = 0, depth = image.form == 3 || image.form == 6 ? 3 : 1, maxval = 1;
  if (image.form == 7) {
    for (std::string key = word(); key != "ENDHDR"; key = word()) {
      if (key.empty()) return image;
      if (key == "WIDTH") width = number();
      if (key == "HEIGHT") height = number();
      if (key == "DEPTH") depth = number();
      if (key == "MAXVAL") maxval = number();
      if (key == "TUPLTYPE") word();
    }
  } else {
    width = number();
    height = number();
    if (!bitmap) maxval = number();
  }
  if (width <= 0 || height <= 0 || depth <= 0 || depth > 4 || maxval <= 0 || maxval > 65535 ||
      width * height > (long{1} << 26)) {
    return image;
  }
  if (at < file.size() && file[at] == '#') {
    while (at < file.size() && file[at] != '\n') ++at;
  }
  image.raster = ++at;  // one white-space byte (or a comment's line end) ends the header
  const size_t count = size_t(width) * height * depth;
  auto next_sample = [&](size_t index) -> long {
    if (image.form == 1) {
      skip_space();
      return at < file.size() && (file[at] == '0' || file[at] == '1') ? file[at++] - '0' : -1;
    }
    if (image.form <= 3) return number();
    if (image.form == 4) {
      const size_t rowBytes = (size_t(width) + 7) / 8, x = index % width, y = index / width;
      const size_t byte = image.raster + y * rowBytes + x / 8;
      return byte < file.size() ? (file[byte] >> (7 - x % 8)) & 1 : -1;
    }
    const size_t bytes = maxval > 255 ? 2 : 1, byte = image.raster + index * bytes;
    if (byte + bytes > file.size()) return -1;
    return bytes == 2 ? (file[byte] << 8) | file[byte + 1] : file[byte];
  };
  if (image.form <= 3) at = image.raster - 1;  // the samples of a plain file follow any white space
  image.samples.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const long sample = next_sample(i);
    if (sample < 0 || sample > maxval) return Pnm{};
    image.samples.push_back(int(sample));
  }
  image.width = int(width);
  image.height = int(height);
  image.depth = int(depth);
  image.maxval = int(maxval);
  image.ok = true;
  return image;
}

// The samples at 8 bits (other maxvals scaled); a bitmap's black 0 and
// white 255.
inline Bytes pnm_bytes(const Pnm& image) {
  Bytes out;
  out.reserve(image.samples.size());
  const bool bitmap = image.form == 1 || image.form == 4;
  for (int s : image.samples) {
    out.push_back(bitmap ? (s ? 0 : 255) : uint8_t((long(s) * 255 + image.maxval / 2) / image.maxval));
  }
  return out;
}

// A P5 or P6 file of maxval 255 (and P4 when `bitmaps`) into any image
// with width, height, channels and pixels.
template <typename Image>
bool read_pnm(const std::string& path, Image& image, bool bitmaps) {
  const Pnm pnm = parse_pnm(read_file(path));
  const bool wanted = pnm.form == 4 ? bitmaps : (pnm.form == 5 || pnm.form == 6) && pnm.maxval == 255;
  if (!pnm.ok || !wanted) return false;
  image.width = pnm.width;
  image.height = pnm.height;
  image.channels = pnm.depth;
  const Bytes pixels = pnm_bytes(pnm);
  image.pixels.assign(pixels.begin(), pixels.end());
  return true;
}

// Writes a P6 (3 channels) or P5 file of maxval 255.
template <typename Image>
bool write_pnm(const std::string& path, const Image& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P%d\n%d %d\n255\n", image.channels == 3 ? 6 : 5, int(image.width), int(image.height));
  const bool ok = std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  return std::fclose(f) == 0 && ok;
}

// An image as red, green, blue bytes, top row first.
struct RgbImage {
  bool ok = false;
  int width = 0, height = 0;
  Bytes rgb;
};

// A parsed PNM or PAM image as RGB: samples at 8 bits, grey and bitmaps
// spread over the three; not ok unless it is a whole image of one or three
// samples a pixel.
inline RgbImage rgb_image(const Pnm& pnm) {
  RgbImage image;
  if (!pnm.ok || (pnm.depth != 1 && pnm.depth != 3)) return image;
  image.width = pnm.width;
  image.height = pnm.height;
  for (uint8_t v : pnm_bytes(pnm)) image.rgb.insert(image.rgb.end(), pnm.depth == 3 ? 1 : 3, v);
  image.ok = true;
  return image;
}

// The same of a file held in memory.
inline RgbImage rgb_of_pnm(const Bytes& file) { return rgb_image(parse_pnm(file)); }

// What ImageMagick makes of `path` (any file it reads, "format:name" too),
// through the scratch file `scratch`.
inline RgbImage magick_rgb(const std::string& path, const std::string& scratch) {
  if (run(std::string(kImageMagick) + " " + path + " -depth 8 ppm:" + scratch + " 2>/dev/null") != 0) return {};
  return rgb_of_pnm(read_file(scratch));
}

// Big-endian fields for hand-built headers.
inline void put_be16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void put_be32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
inline Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
// Little-endian ones, and the characters of a text as bytes.
inline Bytes le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes operator+(const Bytes& a, const Bytes& b) { return cat({a, b}); }

// Sets (or, with null, unsets) an environment variable for the life of the
// object and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (hadValue_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_, old_;
  bool hadValue_ = false;
};

// Sets a setting (an output type, -o, -Q) for the life of the object and
// puts back what was there.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& setting, T value) : setting_(setting), old_(setting) { setting_ = value; }
  ~ScopedValue() { setting_ = old_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& setting_;
  T old_;
};

}  // namespace test_support
