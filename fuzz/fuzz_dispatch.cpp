// Any file through identification and every registered reader, as the
// driver reaches them: detect_input_format, format_open_read, bands of
// format_read_rows into buffers sized for the image, format_close_read.
// Run with the seed folders of all readers:
//   build-fuzz/fuzz_dispatch corpus/ fuzz/seeds/*
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "settings.h"
#include "temp_files.h"

namespace {

// Larger images are valid but make the run slow without reaching new code.
constexpr int64_t kMaxPixels = int64_t{1} << 22;
constexpr int32_t kMaxBandRows = 64;

struct RowBuffers {
  std::vector<uint8_t> one, rgb, cmyk, alpha;

  void size_for(int32_t width, int32_t rows) {
    const size_t pixels = static_cast<size_t>(width) * rows;
    one.assign(pixels, 0);
    rgb.assign(pixels * 3, 0);
    cmyk.assign(pixels * 4, 0);
    alpha.assign(pixels, 0);
    inputRowBuffer = one.data();
    rgbRowBuffer = rgb.data();
    cmykRowBuffer = cmyk.data();
    alphaRowBuffer = alpha.data();
  }
  static void forget() { inputRowBuffer = rgbRowBuffer = cmykRowBuffer = alphaRowBuffer = nullptr; }
};

void write_input(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

void read_all_rows(int32_t bandRows) {
  RowBuffers buffers;
  buffers.size_for(inputWidth, bandRows);
  inputTrueColour = inputColours <= 0 ? 1 : 0;
  for (int32_t row = 0; row < inputHeight && pendingState == 0; row += bandRows)
    format_read_rows(std::min(bandRows, inputHeight - row));
  RowBuffers::forget();
}

// Opens `name` as `format` (as -= does) and reads its rows.
void read_as(int format, char* name) {
  inputFormat = format;
  rowsRead = 0;
  blankInput = 0;
  firstPageOfFile = 1;
  pageLoopDone = 1;
  OpenReadArgs args;
  args.name = name;
  args.bifDescriptionName = "";
  args.programPath = "korvos2";
  args.alphaOption = 1;
  point_at_input_description(args);
  const int readerRows = format_open_read(format, args, &xDpi, &yDpi);
  const int64_t pixels = static_cast<int64_t>(inputWidth) * inputHeight;
  if (pendingState == 0 && inputWidth > 0 && inputHeight > 0 && pixels <= kMaxPixels)
    read_all_rows(std::clamp<int32_t>(readerRows, 1, kMaxBandRows));
  format_close_read(format);
}

// Every reader in turn is forced on endless input, chosen by the first byte.
int forced_reader(uint8_t choice) {
  std::vector<int> readers;
  for (int f = 1; f < kFormatCount; ++f)
    if (formatModules[f] != nullptr && formatModules[f]->open_read != nullptr) readers.push_back(f);
  return readers.empty() ? 0 : readers[choice % readers.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_dispatch_" + std::to_string(getpid()) + ".bin";
  const bool endless = fuzz_endless_mode(data, size);
  const std::string input = endless ? EndlessInput::serve(data, size) : path;
  if (input.empty()) return 0;
  if (!endless) write_input(path, data, size);
  char name[kNameSize];
  std::snprintf(name, sizeof name, "%s", input.c_str());

  const int format = detect_input_format(name, 0);
  clear_pending_message();
  if (format > 0) read_as(format, name);
  clear_pending_message();
  if (endless && forced_reader(data[0]) > 0) read_as(forced_reader(data[0]), name);
  clear_pending_message();
  while (tempFileList) {
    const std::string recorded = tempFileList->name;
    delete_temp_file(recorded.c_str());
  }
  std::remove(path.c_str());
  return 0;
}
