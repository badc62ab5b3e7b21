// Shared by the format module fuzz targets: the input put in a file the
// reader can open, and the image description the reader fills.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format.h"

// Enough for every seed; larger images are read only this far and not
// written again.
constexpr int64_t kFuzzMostPixels = int64_t{1} << 18;

// The rows to read of a width x height image: all of a small one, else
// those holding the first kFuzzMostPixels pixels.
inline int32_t fuzz_rows_to_read(int32_t width, int32_t height) {
  return int64_t{width} * height <= kFuzzMostPixels ? height : static_cast<int32_t>(kFuzzMostPixels / width + 1);
}

// What a reader reports that the targets have no rule for.
struct FuzzUnchecked {
  int32_t xres = 0, yres = 0, gamma = 0;
};

struct FuzzImage {
  int32_t width = 0, height = 0, colours = 0;
  FuzzUnchecked unchecked;
  int32_t alpha = 0, interlaced = 0;
  uint8_t palette[768] = {};
};

// Puts the input in the file `path`; false when it cannot be written.
inline bool write_fuzz_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(data, 1, size, out);
  return std::fclose(out) == 0;
}

// A file of this process for the input, named with `extension`; empty when
// it cannot be written.
inline std::string write_fuzz_input(const char* extension, const uint8_t* data, size_t size) {
  const std::string path = "/tmp/fuzz_input_" + std::to_string(getpid()) + extension;
  return write_fuzz_file(path, data, size) ? path : std::string();
}

// Read arguments for `name` with the description every reader fills.
inline OpenReadArgs fuzz_basic_args(const char* name, int32_t* width, int32_t* height, int32_t* colours,
                                    uint8_t* palette, FuzzUnchecked& unchecked) {
  OpenReadArgs args;
  args.name = name;
  args.width = width;
  args.height = height;
  args.colours = colours;
  args.palette = palette;
  args.xres = &unchecked.xres;
  args.yres = &unchecked.yres;
  args.gamma = &unchecked.gamma;
  return args;
}

// Write arguments for `path` with the description every writer takes.
inline OpenWriteArgs fuzz_write_args(const std::string& path, int32_t width, int32_t height, int32_t colours,
                                     const uint8_t* palette) {
  OpenWriteArgs args;
  args.name = path.c_str();
  args.width = width;
  args.height = height;
  args.colours = colours;
  args.palette = palette;
  return args;
}

inline OpenReadArgs fuzz_read_args(const std::string& path, FuzzImage& image) {
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &image.width, &image.height, &image.colours, image.palette,
                                      image.unchecked);
  args.alpha = &image.alpha;
  args.interlaced = &image.interlaced;
  return args;
}

// Palette indexes delivered must lie below the colour count (when there
// is a palette).
inline void check_indexes(int32_t colours, const uint8_t* rows, int64_t count) {
  for (int64_t i = 0; colours > 0 && i < count; ++i) {
    if (rows[i] >= colours) __builtin_trap();
  }
}

inline void check_indexes(const FuzzImage& image, const uint8_t* rows, int64_t count) {
  check_indexes(image.colours, rows, count);
}

// The colours of index pixels through `palette`; true colour pixels (no
// colour count) as they are.
inline std::vector<uint8_t> fuzz_colours_of(int32_t colours, const uint8_t* palette,
                                            const std::vector<uint8_t>& pixels) {
  if (colours <= 0) return pixels;
  std::vector<uint8_t> out;
  for (uint8_t index : pixels) out.insert(out.end(), palette + 3 * index, palette + 3 * index + 3);
  return out;
}

// ---- Endless input ------------------------------------------------------------
// The fuzz bytes followed by zeros without end, as a reader meets a device
// or a pipe that never stops: a FIFO whose feeder thread serves every open
// of it in turn (identification opens an input once per format) until the
// reader closes.  A reader must give up by its own bounds; a scan that
// never stops shows as a timeout.  The targets of readers that scan take
// this mode for inputs whose last byte ends in three one bits.

inline bool fuzz_endless_mode(const uint8_t* data, size_t size) { return size > 0 && (data[size - 1] & 7) == 7; }

class EndlessInput {
 public:
  // The FIFO of this process, its feeder started on first use; empty when
  // it cannot be made.
  static std::string serve(const uint8_t* data, size_t size) {
    EndlessInput& input = instance();
    if (input.path_.empty()) return {};
    std::lock_guard<std::mutex> lock(input.mutex_);
    input.bytes_.assign(data, data + size);
    return input.path_;
  }

 private:
  EndlessInput() {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that closes ends a feed, not the process
    const std::string path = "/tmp/fuzz_endless_" + std::to_string(getpid());
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) return;
    path_ = path;
    std::thread([this] { feed(); }).detach();
  }
  static EndlessInput& instance() {
    static EndlessInput* input = new EndlessInput;  // the feeder outlives every static
    return *input;
  }
  void feed() {
    const std::vector<uint8_t> zeros(1 << 16, 0);
    for (;;) {
      const int fd = open(path_.c_str(), O_WRONLY);  // waits for the next reader
      if (fd < 0) continue;
      std::vector<uint8_t> bytes;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes = bytes_;
      }
      bool open = write_all(fd, bytes.data(), bytes.size());
      while (open) open = write_all(fd, zeros.data(), zeros.size());
      close(fd);
    }
  }
  static bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t put = write(fd, data, size);
      if (put <= 0) return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  std::string path_;
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
};
