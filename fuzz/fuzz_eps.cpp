// PostScript and PDF recognition over any file, and the Encapsulated
// PostScript writer over pictures and output types taken from the input:
// the open always refuses, a PDF is refused as not convertible, and every
// document the writer completes is recognised as PostScript.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/print/eps.h"
#include "fuzz_module_input.h"
#include "pending.h"
#include "services.h"

namespace {

void recognise(const std::string& path) {
  eps_identify(path.c_str());
  clear_pending_message();
  if (pdf_identify(path.c_str()) && pendingState != PendingNotConvertible) __builtin_trap();
  clear_pending_message();
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  if (eps_open_read(args) != 0 || pendingState == PendingNone || image.width != 1 || image.height != 1)
    __builtin_trap();
  clear_pending_message();
  eps_close_read(1);
}

uint8_t byte_at(const uint8_t* data, size_t size, size_t at) { return data[at % size]; }

// A picture and an output type the driver could hand the writer.
void write_document(const uint8_t* data, size_t size, const std::string& path) {
  const int32_t encoding = data[3] % 6;
  const bool cmyk = data[2] % 10 >= 4 && data[2] % 10 <= 7;
  const int32_t type = (data[4] & 1) * 10000 + encoding * 1000 + (data[2] % 10) * 100 + (data[1] % 3) * 10 +
                       data[0] % 3;
  const int32_t width = 1 + data[5] % 48, height = 1 + data[6] % 24;
  int32_t colours = cmyk ? -32 : data[7] % 3 == 0 ? -24 : 1 + data[8] % 256;
  if (encoding == 2 && !cmyk) colours = 2;  // the CCITT form takes black and white
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = byte_at(data, size, 9 + i);
  const int bytes = colours == -32 ? 4 : colours < 1 ? 3 : 1;
  std::vector<uint8_t> pixels(size_t(width) * height * bytes);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t v = byte_at(data, size, 40 + i);
    pixels[i] = colours > 0 ? uint8_t(v % colours) : v;
  }

  if (!eps_set_output_type(type, nullptr)) __builtin_trap();
  int32_t sendRgb = 0;
  OpenWriteArgs args = fuzz_write_args(path, width, height, colours, palette.data());
  args.xres = args.yres = data[7] & 0x80 ? 300 : 0;
  args.sendRgbRows = &sendRgb;
  const int granularity = eps_open_write(args);
  if (granularity < 1) __builtin_trap();
  const int32_t band = granularity * (1 + data[8] % 3);
  for (int32_t row = 0; row < height; row += band) {
    const int32_t count = height - row < band ? height - row : band;
    eps_write_rows(pixels.data() + size_t(row) * width * bytes, nullptr, row, width, count, width);
  }
  if (!eps_close_write() || pendingState != PendingNone || !eps_identify(path.c_str())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = "/tmp/fuzz_eps_" + std::to_string(getpid()) + ".in";
  static const std::string output = "/tmp/fuzz_eps_" + std::to_string(getpid()) + ".eps";
  if (!write_fuzz_file(input, data, size)) return 0;
  recognise(input);
  if (size >= 10) write_document(data, size, output);
  clear_pending_message();
  std::remove(output.c_str());
  return 0;
}
