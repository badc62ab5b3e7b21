// Shared by the PDF writer tests: pages written through the module's own
// operations, the document text with its CR LF line ends, and images as
// RGB samples for comparing with what the outside PDF tools decode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/print/pdf.h"
#include "module_settings.h"
#include "module_test_support.h"
#include "services.h"

namespace pdf_test {

using module_test::Bytes;

struct Picture {
  int32_t width = 0, height = 0;
  int32_t colours = 0;          // 0: three bytes a pixel
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  Bytes pixels;
};

struct PageSettings {
  int32_t type = 0;  // the --d output type
  int32_t page = 1;
  int32_t xres = 0, yres = 0;
};

// Writes `picture` as one page, in bands of the granularity the open gives.
// The open's result (the granularity), or 0 after a failure at any step.
inline int write_page(const std::string& path, const Picture& picture, const PageSettings& settings) {
  pdfOutputType = settings.type;
  OpenWriteArgs args = module_test::write_args(path, picture.width, picture.height, picture.colours,
                                                picture.palette.data());
  args.page = settings.page;
  args.xres = settings.xres;
  args.yres = settings.yres;
  const int granularity = pdf_open_write(args);
  if (granularity < 1) return 0;
  const int32_t pixelBytes = picture.colours > 0 ? 1 : 3;
  for (int32_t row = 0; row < picture.height; row += granularity) {
    const int32_t count = std::min(granularity, picture.height - row);
    const uint8_t* band = picture.pixels.data() + int64_t{row} * picture.width * pixelBytes;
    if (!pdf_write_rows(band, nullptr, row, picture.width, count, picture.width)) {
      pdf_close_write();
      return 0;
    }
  }
  return pdf_close_write() ? granularity : 0;
}

inline Picture rgb_picture(int32_t width, int32_t height, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels = module_test::pattern_bytes(size_t(width) * height * 3, seed);
  return p;
}

// A paletted picture whose indices run through the `colours` entries.
inline Picture paletted_picture(int32_t width, int32_t height, const std::vector<uint8_t>& entries) {
  Picture p;
  p.width = width;
  p.height = height;
  p.colours = static_cast<int32_t>(entries.size() / 3);
  std::copy(entries.begin(), entries.end(), p.palette.begin());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) p.pixels.push_back(static_cast<uint8_t>((x * 7 + y * 3 + x / 5) % p.colours));
  return p;
}

inline std::vector<uint8_t> grey_ramp(int levels) {
  std::vector<uint8_t> entries;
  for (int i = 0; i < levels; ++i)
    for (int c = 0; c < 3; ++c) entries.push_back(static_cast<uint8_t>(i * 255 / (levels - 1)));
  return entries;
}

// `text` with every line end made CR LF, as the document text is written.
inline std::string crlf(const std::string& text) { return module_test::replace_all(text, "\n", "\r\n"); }

// The image stream's data (between "stream\r\n" and "endstream") of the
// image XObject of the last page in `document`.
inline std::string image_data(const std::string& document) {
  const size_t head = document.rfind("/Subtype /Image");
  if (head == std::string::npos) return {};
  const size_t start = document.find("stream\r\n", head);
  const size_t end = document.find("endstream", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return document.substr(start + 8, end - start - 8);
}

// Any PNM file as RGB samples (grey and bitmaps repeated three times);
// empty when it cannot be read.
inline Bytes rgb_samples(const Bytes& file) {
  const test_support::Pnm pnm = test_support::parse_pnm(file);
  if (!pnm.ok) return {};
  const Bytes samples = test_support::pnm_bytes(pnm);
  if (pnm.depth == 3) return samples;
  Bytes rgb;
  for (uint8_t s : samples) rgb.insert(rgb.end(), {s, s, s});
  return rgb;
}

// The module's tests: quiet (no temporary-file notices), in a scratch
// folder, with the file clock at 1970 in UTC.
class PdfModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { quiet = 1; }
  void TearDown() override {
    quiet = 0;
    clear_pending_message();
  }
  module_test::ScratchDir dir;
  std::string path = dir.file("out.pdf");
  test_support::ScopedEnvironment epoch{"SOURCE_DATE_EPOCH", "0"};
  test_support::ScopedEnvironment zone{"TZ", "UTC"};
};

}  // namespace pdf_test
