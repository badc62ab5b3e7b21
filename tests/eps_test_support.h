// Encapsulated PostScript written through the module's own operations and
// looked at with Ghostscript: small pictures in the writer's row layouts,
// the file made from them, and gs's rendering of a file as samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/print/eps.h"
#include "module_test_support.h"
#include "services.h"

namespace eps_test {

using namespace module_test;
using test_support::parse_pnm;
using test_support::Pnm;
using test_support::pnm_bytes;

// The picture as the driver hands it to the writer.
struct Picture {
  int32_t width = 0, height = 0;
  int32_t colours = -24;      // palette entries, or -24 RGB, -32 CMYK
  Bytes palette = Bytes(768, 0);
  Bytes pixels;               // one byte a pixel (index), three (RGB) or four (CMYK)

  int bytes_per_pixel() const { return colours == -32 ? 4 : colours < 1 ? 3 : 1; }
};

inline Picture blank(int32_t width, int32_t height, int32_t colours) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colours = colours;
  return p;
}

// Red, green, blue of every pixel (palette entries looked up).
inline Bytes rgb_of(const Picture& p) {
  if (p.colours < 1) return p.pixels;
  Bytes out;
  for (uint8_t index : p.pixels) out.insert(out.end(), &p.palette[3 * index], &p.palette[3 * index] + 3);
  return out;
}

inline uint8_t noise(uint32_t i, uint32_t seed) {
  uint32_t v = (i + 1) * 2654435761u ^ seed * 40503u;
  v ^= v >> 13;
  return static_cast<uint8_t>((v * 2246822519u) >> 24);
}

inline Picture paletted(int32_t width, int32_t height, const Bytes& entries, uint32_t seed = 1) {
  Picture p = blank(width, height, static_cast<int32_t>(entries.size() / 3));
  std::copy(entries.begin(), entries.end(), p.palette.begin());
  for (int32_t i = 0; i < width * height; ++i)
    p.pixels.push_back(static_cast<uint8_t>(noise(i, seed) % p.colours));
  return p;
}

// Every one of the 256 grey levels, in a ramp with noise.
inline Picture grey256(int32_t width, int32_t height) {
  Bytes ramp;
  for (int i = 0; i < 256; ++i) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(i));
  Picture p = paletted(width, height, ramp);
  for (int32_t i = 0; i < width * height; ++i) p.pixels[i] = static_cast<uint8_t>(i * 7 + (i / width) * 3);
  return p;
}

inline Picture two_colours(int32_t width, int32_t height, bool blackFirst, uint32_t seed = 1) {
  const Bytes blackWhite = {0, 0, 0, 255, 255, 255}, whiteBlack = {255, 255, 255, 0, 0, 0};
  return paletted(width, height, blackFirst ? blackWhite : whiteBlack, seed);
}

inline Bytes colour_entries(int count) {
  Bytes entries;
  for (int i = 0; i < 3 * count; ++i) entries.push_back(noise(i, 99));
  return entries;
}

// Smooth colour with some detail, so that DCT is neither exact nor far.
inline Picture smooth(int32_t width, int32_t height, int bytesPerPixel) {
  Picture p = blank(width, height, bytesPerPixel == 4 ? -32 : -24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int detail = noise(y * width + x, 5) / 16;
      p.pixels.push_back(static_cast<uint8_t>(x * 255 / width));
      p.pixels.push_back(static_cast<uint8_t>(y * 255 / height));
      p.pixels.push_back(static_cast<uint8_t>((x + y) * 2 + detail));
      if (bytesPerPixel == 4) p.pixels.push_back(static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 90 + detail));
    }
  }
  return p;
}

inline Picture noisy(int32_t width, int32_t height, int bytesPerPixel) {
  Picture p = blank(width, height, bytesPerPixel == 4 ? -32 : -24);
  for (int32_t i = 0; i < width * height * bytesPerPixel; ++i) p.pixels.push_back(noise(i, 7));
  return p;
}

// Where the picture goes on the page.
struct Placement {
  int32_t xres = 0, yres = 0, offsetX = 0, offsetY = 0;
};

// Writes `p` as output type `type` to `path` through the module, in bands
// of the writer's granularity (at least `band` rows).  The pending text of
// a failure, else "".
inline std::string write_eps(const std::string& path, int32_t type, const Picture& p,
                             const Placement& at = {}, int32_t band = 3) {
  clear_pending_message();
  eps_set_output_type(type, nullptr);
  int32_t sendRgb = -1;
  OpenWriteArgs args = write_args(path, p.width, p.height, p.colours, p.palette.data());
  args.xres = at.xres;
  args.yres = at.yres;
  args.offsetX = at.offsetX;
  args.offsetY = at.offsetY;
  args.sendRgbRows = &sendRgb;
  const int granularity = pendingState == 0 ? eps_open_write(args) : 0;
  if (granularity > 0) band = (band + granularity - 1) / granularity * granularity;
  const size_t rowBytes = size_t(p.width) * p.bytes_per_pixel();
  for (int32_t row = 0; granularity > 0 && row < p.height && pendingState == 0; row += band)
    eps_write_rows(p.pixels.data() + row * rowBytes, nullptr, row, p.width, std::min(band, p.height - row), p.width);
  eps_close_write();
  const std::string failure = pendingText;
  clear_pending_message();
  return failure;
}

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline constexpr const char* kGs = "gs";

// gs's rendering of `eps` on `device` (ppmraw, pgmraw, pamcmyk32) at
// `dpi`, cropped to the bounding box; not ok when gs failed.
inline Pnm render(const ScratchDir& dir, const std::string& eps, const char* device, int dpi = 72) {
  const std::string out = dir.file("rendered.pnm");
  std::remove(out.c_str());
  const std::string command = std::string(kGs) + " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=" + device +
                              " -r" + std::to_string(dpi) + " -o " + out + " " + eps + " >/dev/null 2>&1";
  if (run(command) != 0) return Pnm{};
  return parse_pnm(read_file(out));
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace eps_test
