// Files of any content through the three source-text readers (XBM, XPM,
// Sun Icon): each must refuse or deliver indices below its colour count.
// What a reader delivers is written again by its writer and read back,
// which must give the same indices and palette.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common/sunicon.h"
#include "formats/common/xbm.h"
#include "formats/common/xpm.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

struct Image {
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  std::vector<uint8_t> indices;  // empty when only the first rows were read
};

bool read_image(const FormatModule& module, const std::string& path, int32_t band, Image& image) {
  FuzzUnchecked unchecked;
  OpenReadArgs args = fuzz_basic_args(path.c_str(), &image.width, &image.height, &image.colours, image.palette, unchecked);
  if (!module.open_read(args)) {
    module.close_read(1);
    return false;
  }
  if (image.width < 1 || image.height < 1 || image.colours < 1 || image.colours > 256) __builtin_trap();
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  std::vector<uint8_t> buffer(size_t(image.width) * band);
  std::vector<uint8_t> all;
  for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
    const int32_t count = std::min(band, rows - done);
    module.read_rows(buffer.data(), nullptr, image.width, count, image.width);
    if (pendingState != 0) break;
    check_indexes(image.colours, buffer.data(), int64_t{count} * image.width);
    all.insert(all.end(), buffer.begin(), buffer.begin() + size_t(count) * image.width);
  }
  module.close_read(1);
  if (int64_t{image.width} * image.height <= kFuzzMostPixels) image.indices = std::move(all);
  return pendingState == 0;
}

void check_written_again(const FormatModule& module, const Image& image, const std::string& path) {
  if (image.indices.empty()) return;
  const bool written = module.open_write(fuzz_write_args(path, image.width, image.height, image.colours,
                                                       image.palette)) &&
                       module.write_rows(image.indices.data(), nullptr, 0, image.width, image.height, image.width);
  if (!module.close_write() || !written) __builtin_trap();
  Image again;
  if (!read_image(module, path, 7, again)) __builtin_trap();
  // Sun icons come back at a whole number of words.
  if (again.height != image.height || again.width < image.width) __builtin_trap();
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (image.indices[size_t(y) * image.width + x] != again.indices[size_t(y) * again.width + x]) {
        __builtin_trap();
      }
    }
  }
  for (int32_t i = 0; i < 3 * image.colours; ++i) {
    if (image.palette[i] != again.palette[i]) __builtin_trap();
  }
}

// A folder of this process with a small colour-name file, so that named
// XPM colours are looked up too.
std::string work_folder() {
  const std::string folder = "/tmp/fuzz_xtext_" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  FILE* names = std::fopen((folder + "/rgb.txt").c_str(), "w");
  if (names != nullptr) {
    std::fputs("! colour names\n255 0 0\t\tred\n0 0 128\t\tnavy\n211 211 211\t\tlight grey\n", names);
    std::fclose(names);
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = work_folder();
  const bool endless = fuzz_endless_mode(data, size);
  const std::string input = endless ? EndlessInput::serve(data, size) : folder + "/in.txt";
  const std::string output = folder + "/out.txt";
  if (!endless && !write_fuzz_file(input, data, size)) return 0;

  const FormatModule* modules[] = {&xbmModule, &xpmModule, &suniconModule};
  const int32_t band = size > 0 ? 1 + data[0] % 5 : 1;
  for (const FormatModule* module : modules) {
    module->identify(input.c_str());
    Image image;
    const bool ok = read_image(*module, input, band, image);
    clear_pending_message();
    if (ok && !endless) {
      if (module == &xpmModule) xpm_set_output_type(size > 1 ? (data[1] % 3) + 10 * (data[1] / 128) : 1, nullptr);
      check_written_again(*module, image, output);
    }
    clear_pending_message();
  }
  return 0;
}
