// Shared by the tests of the older PC formats (Dr. Halo CUT, IBM Picture
// Maker, RIX, Alpha Microsystems BMP, Jovian VI, MTV, QDV, QRT Raw, Q0,
// Puzzle): pictures read (legacy_test_support.h) and written through a
// module directly, bytes for hand-made files, and a scratch folder where the
// program and the outside tools run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "format_module.h"
#include "legacy_test_support.h"
#include "module_settings.h"
#include "module_test_support.h"
#include "pending.h"

namespace pc_formats_test {

using module_test::Bytes;
using module_test::cat;
using module_test::operator+;
using module_test::read_file;
using module_test::read_text;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;
using module_test::write_text;
using test_support::be16;
using test_support::be32;
using legacy_test::le16;
using test_support::le32;
using test_support::text_bytes;

inline Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }
inline Bytes slice(const Bytes& bytes, size_t from, size_t count) {
  from = std::min(from, bytes.size());
  return Bytes(bytes.begin() + long(from), bytes.begin() + long(std::min(bytes.size(), from + count)));
}

// A 768-byte palette of `colours` distinct entries, the rest zeros.
inline Bytes test_palette(int colours, uint32_t seed = 1) {
  Bytes palette(768, 0);
  uint32_t state = seed * 2654435761u + 7;
  for (int i = 0; i < colours; ++i) {
    state = state * 1103515245u + 12345u;
    palette[3 * i] = uint8_t(i);
    palette[3 * i + 1] = uint8_t(state >> 16);
    palette[3 * i + 2] = uint8_t(255 - i);
  }
  return palette;
}

// Indices below `colours` with runs of every length and noise between them.
inline Bytes test_indices(size_t count, int colours, uint32_t seed = 1) {
  Bytes out = module_test::pattern_bytes(count, seed);
  for (uint8_t& v : out) v = uint8_t(v % colours);
  return out;
}

// Indices through a palette as red, green, blue bytes.
inline Bytes rgb_of(const Bytes& indices, const uint8_t* palette) {
  Bytes out;
  for (uint8_t v : indices) out.insert(out.end(), palette + 3 * v, palette + 3 * v + 3);
  return out;
}

// A PPM file of red, green, blue bytes.
inline Bytes ppm(int width, int height, const Bytes& rgb) {
  return text_bytes("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n") + rgb;
}

// A picture as a module read it.
struct Picture {
  bool ok = false;
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1;
  Bytes palette = Bytes(768, 0);
  Bytes pixels;  // as delivered: one byte a pixel, or three for colours below 1
  std::string message;
  Bytes rgb() const { return colours > 0 ? rgb_of(pixels, palette.data()) : pixels; }
};

// Opens `path` with `module` and reads every row.
inline Picture read_with(const FormatModule& module, const std::string& path) {
  const legacy_test::Image d = legacy_test::read_image(module, path);
  Picture p;
  p.ok = d.result != 0;
  p.width = d.width;
  p.height = d.height;
  p.colours = d.colours;
  p.xres = d.xres;
  p.yres = d.yres;
  p.palette.assign(d.palette, d.palette + 768);
  p.pixels = d.pixels;
  p.message = d.message;
  return p;
}

// Writes `pixels` (one byte a pixel, three when `colours` is below 1) with
// `module` in bands of `band` rows; the message in `message`.
inline bool write_with(const FormatModule& module, const std::string& path, int32_t width, int32_t height,
                       int32_t colours, const Bytes& palette, const Bytes& pixels, int32_t band = 5,
                       std::string* message = nullptr) {
  Bytes whole = palette;
  whole.resize(768, 0);
  int32_t rgbRows = 0;
  OpenWriteArgs args = module_test::write_args(path, width, height, colours, whole.data());
  args.sendRgbRows = &rgbRows;
  bool ok = module.open_write(args) != 0 && pendingState == 0;
  const size_t rowBytes = size_t(width) * (colours > 0 ? 1 : 3);
  for (int32_t y = 0; ok && y < height; y += band) {
    const int32_t count = std::min(band, height - y);
    ok = module.write_rows(pixels.data() + size_t(y) * rowBytes, nullptr, y, width, count, width) != 0;
  }
  ok = module.close_write() != 0 && ok && pendingState == 0;
  if (message != nullptr) *message = pendingState != 0 ? pendingText : "";
  clear_pending_message();
  return ok;
}

// A scratch folder for the tools and the program; the program's temporary
// files go to tmp/ in it.
class PcFormatsTest : public ::testing::Test {
 protected:
  // Companion files are outputs too: a writer may replace those an earlier
  // case of a test left.
  void SetUp() override {
    clear_pending_message();
    overwriteBefore = overwriteOutput;
    overwriteOutput = 1;
  }
  void TearDown() override {
    clear_pending_message();
    overwriteOutput = overwriteBefore;
  }

  std::string file(const std::string& name) const { return dir.file(name); }
  Bytes bytes(const std::string& name) const { return read_file(file(name)); }
  void put(const std::string& name, const Bytes& content) const { write_file(file(name), content); }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  // A shell command in the folder; its status.
  int sh(const std::string& command) const {
    return run("cd " + dir.path() + " && ( " + command + " ) 2>>" + file("tools.log"));
  }
  // The program in the folder, with -Q -o; its standard error in log().
  int korvos2(const std::string& arguments) {
    last = program("-o " + arguments);
    return last.status;
  }
  std::string log() const { return last.errors; }
  // The picture in a PNM file as red, green, blue bytes.
  test_support::RgbImage pnm_rgb(const std::string& name) const { return module_test::rgb_of_pnm(bytes(name)); }

  // The program refuses `arguments` with `message` and status 255, and
  // leaves none of `outputs`, no temporary file and no hidden output.
  void expect_refused(const std::string& arguments, const std::string& message,
                      std::initializer_list<std::string> outputs) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(korvos2(arguments), 255);
    EXPECT_NE(log().find(message), std::string::npos) << log();
    for (const std::string& name : outputs) EXPECT_FALSE(exists(name)) << name << " was left";
    EXPECT_EQ(program.leftovers(), "");
  }

  // `content` in the file `name` is refused by `module` with `message`, and
  // by the program forced to read it as format `format` (status 255, no
  // output left).
  void expect_bad_file(const FormatModule& module, int format, const std::string& name, const Bytes& content,
                       const std::string& message) {
    put(name, content);
    const Picture p = read_with(module, file(name));
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.message.find(message), std::string::npos) << p.message;
    expect_refused("-=" + std::to_string(format) + " -k " + name + " out.pnm", message, {"out.pnm"});
  }

  // `content` in the file `name` is identified and read by `module` with
  // `colours` colours, the palette beginning with `entries`.
  void expect_palette(const FormatModule& module, const std::string& name, const Bytes& content, int32_t colours,
                      const Bytes& entries) const {
    put(name, content);
    EXPECT_EQ(module.identify(file(name).c_str()), 1);
    const Picture p = read_with(module, file(name));
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(p.colours, colours);
    EXPECT_EQ(slice(p.palette, 0, entries.size()), entries);
  }

  ScratchDir dir;
  legacy_test::ProgramRun program{dir};
  legacy_test::ProgramRun::Outcome last;
  int32_t overwriteBefore = 0;
};

}  // namespace pc_formats_test
