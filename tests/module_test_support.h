// Small helpers for the format module tests: a scratch folder, files as
// byte vectors, and running the outside reference tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "pending.h"
#include "test_support.h"

namespace module_test {

using test_support::be16;
using test_support::be32;
using test_support::Bytes;
using test_support::cat;
using test_support::have_tool;
using test_support::tools_of;
using test_support::kImageMagick;
using test_support::kPillow;
using test_support::kPython;
using test_support::largest_difference;
using test_support::operator+;
using test_support::psnr;
using test_support::read_file;
using test_support::read_text;
using test_support::replace_all;
using test_support::rgb_of_pnm;
using test_support::RgbImage;
using test_support::run;
using test_support::ScratchDir;
using test_support::write_file;
using test_support::write_text;

// Read arguments for `path` with the description every reader fills.
inline OpenReadArgs read_args(const std::string& path, int32_t* width, int32_t* height, int32_t* colours,
                              uint8_t* palette, int32_t* xres, int32_t* yres, int32_t* gamma) {
  OpenReadArgs args;
  args.name = path.c_str();
  args.width = width;
  args.height = height;
  args.colours = colours;
  args.palette = palette;
  args.xres = xres;
  args.yres = yres;
  args.gamma = gamma;
  return args;
}
// The arguments keep the name's pointer: no temporary string.
OpenReadArgs read_args(std::string&& path, int32_t* width, int32_t* height, int32_t* colours, uint8_t* palette,
                       int32_t* xres, int32_t* yres, int32_t* gamma) = delete;

// The same into the fields of the same names of `d`.
template <typename Description>
OpenReadArgs read_args_into(const std::string& path, Description& d) {
  return read_args(path, &d.width, &d.height, &d.colours, d.palette, &d.xres, &d.yres, &d.gamma);
}
template <typename Description>
OpenReadArgs read_args_into(std::string&& path, Description& d) = delete;

// Write arguments for `path` with the description every writer takes.
// The arguments keep the name's pointer: `path` must outlive them (a
// temporary string cannot be given; a literal can).
inline OpenWriteArgs write_args(const char* path, int32_t width, int32_t height, int32_t colours,
                                const uint8_t* palette) {
  OpenWriteArgs args;
  args.name = path;
  args.width = width;
  args.height = height;
  args.colours = colours;
  args.palette = palette;
  return args;
}
inline OpenWriteArgs write_args(const std::string& path, int32_t width, int32_t height, int32_t colours,
                                const uint8_t* palette) {
  return write_args(path.c_str(), width, height, colours, palette);
}
OpenWriteArgs write_args(std::string&& path, int32_t width, int32_t height, int32_t colours,
                         const uint8_t* palette) = delete;

// The same from the fields of the same names of `image` (its palette a
// container), with its resolution and offsets.
template <typename Image>
OpenWriteArgs write_args_of(const std::string& path, const Image& image) {
  OpenWriteArgs args = write_args(path, image.width, image.height, image.colours, image.palette.data());
  args.xres = image.xres;
  args.yres = image.yres;
  args.offsetX = image.offsetX;
  args.offsetY = image.offsetY;
  return args;
}
template <typename Image>
OpenWriteArgs write_args_of(std::string&& path, const Image& image) = delete;

// Clears the pending message and reports whether one was set.
inline bool take_pending() {
  const bool was = pendingState != 0;
  clear_pending_message();
  return was;
}

// Deterministic pixel bytes with runs and noise, so that PackBits meets
// both its record kinds.
inline Bytes pattern_bytes(size_t count, uint32_t seed) {
  Bytes out(count);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const bool run = ((i / 37) & 1) != 0;
    out[i] = run ? static_cast<uint8_t>(seed + i / 37) : static_cast<uint8_t>(state >> 16);
  }
  return out;
}

// A scratch folder for the outside tools and the program; the program's
// temporary files go to tmp/ in it.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    std::filesystem::create_directory(dir.file("tmp"));
  }
  void TearDown() override { clear_pending_message(); }

  std::string file(const std::string& name) const { return dir.file(name); }
  // A shell command in the folder; its status.
  int sh(const std::string& command) const {
    return run("cd " + dir.path() + " && ( " + command + " ) 2>>" + file("tools.log"));
  }
  // The program in the folder, with -Q -o; its standard error in log().
  int korvos2(const std::string& arguments) const {
    return run("cd " + dir.path() + " && TMP=" + file("tmp") + " TMPDIR=" + file("tmp") + " " KORVOS2_BIN
               " -Q -o " + arguments + " </dev/null >/dev/null 2>" + file("log"));
  }
  std::string log() const { return read_text(file("log")); }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  bool tmp_empty() const { return std::filesystem::is_empty(file("tmp")); }

  ScratchDir dir;
};

}  // namespace module_test
