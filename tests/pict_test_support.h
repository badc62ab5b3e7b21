// Helpers of the PICT, MacPaint and MacBinary tests: decoding a picture
// through the module, building pictures opcode by opcode, and reference
// images through netpbm and ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/common/pict.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"
#include "packbits.h"
#include "pending.h"

namespace pict_test {

using module_test::Bytes;

struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = -1, xres = 0, yres = 0, gamma = 0, alpha = -1;
  uint8_t palette[768] = {};
  Bytes pixels;  // as delivered: indices, or three bytes a pixel
  Bytes rgb;     // palette entries expanded
  Bytes alphaRows;
  std::string message;  // the pending text when something failed
};

// Reads the whole picture through the module in bands of `band` rows.
inline Decoded decode_pict(const std::string& path, int32_t alphaOption = 0, int32_t band = 5) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  args.alphaOption = alphaOption;
  args.alpha = &d.alpha;
  d.result = pict_open_read(args);
  if (d.result) {
    const int channels = d.colours > 0 ? 1 : 3;
    Bytes rows(size_t(d.width) * channels * band), alpha(size_t(d.width) * band);
    for (int32_t y = 0; y < d.height && pendingState == 0; y += band) {
      const int32_t count = std::min(band, d.height - y);
      pict_read_rows(rows.data(), alpha.data(), d.width, count, d.width);
      d.pixels.insert(d.pixels.end(), rows.begin(), rows.begin() + long(count) * d.width * channels);
      d.alphaRows.insert(d.alphaRows.end(), alpha.begin(), alpha.begin() + long(count) * d.width);
    }
    if (pendingState != 0) d.result = 0;
    for (size_t i = 0; d.colours > 0 && i < d.pixels.size(); ++i) {
      d.rgb.insert(d.rgb.end(), d.palette + 3 * d.pixels[i], d.palette + 3 * d.pixels[i] + 3);
    }
    if (d.colours <= 0) d.rgb = d.pixels;
  }
  pict_close_read(1);
  d.message = pendingText;
  clear_pending_message();
  return d;
}

using test_support::RgbImage;

// An image as three bytes a pixel, decoded by netpbm.
inline RgbImage netpbm_rgb(const std::string& path, const std::string& scratch) {
  return test_support::rgb_image(module_test::netpbm_plain(path, scratch, true));
}

using test_support::magick_rgb;

// A scratch folder, files put into it, and the program run there (with its
// temporary files there too) with its standard error kept.
class MacFileTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  void TearDown() override { clear_pending_message(); }
  std::string put(const std::string& name, const Bytes& bytes) {
    module_test::write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  int korvos2(const std::string& arguments) {
    return module_test::run("cd " + dir.file("") + " && TMP=" + dir.file("") + " " KORVOS2_BIN " -o " +
                            arguments + " >/dev/null 2>" + dir.file("log"));
  }
  std::string log() { return module_test::read_text(dir.file("log")); }
  module_test::ScratchDir dir;
};

// A picture built opcode by opcode: the 512-byte header, the size word and
// the frame come first.
class PictBuilder {
 public:
  PictBuilder(int top, int left, int bottom, int right) {
    bytes_.assign(512, 0);
    u16(0);
    rect(top, left, bottom, right);
  }
  PictBuilder& u8(int v) {
    bytes_.push_back(uint8_t(v));
    return *this;
  }
  PictBuilder& u16(int v) { return u8(v >> 8).u8(v); }
  PictBuilder& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
  PictBuilder& rect(int top, int left, int bottom, int right) { return u16(top).u16(left).u16(bottom).u16(right); }
  PictBuilder& raw(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  // Version 2 opcodes start at even offsets.
  PictBuilder& align() {
    if (bytes_.size() & 1) u8(0);
    return *this;
  }
  PictBuilder& version2(int dpi = 72) {
    u16(kPictVersionOp).u16(kPictVersion2).u16(kPictHeaderOp).u16(0xFFFE).u16(0);
    return u32(uint32_t(dpi) << 16).u32(uint32_t(dpi) << 16).rect(0, 0, 0, 0).u32(0);
  }
  // A pixel map header (row bytes flagged) up to its reserved field.
  struct Pixmap {
    int rowBytes = 0;
    int top = 0, left = 0, bottom = 0, right = 0;
    int packType = 0, pixelSize = 8, components = 1, componentSize = 8;
    int dpi = 72;
  };
  PictBuilder& pixmap(const Pixmap& p) {
    u16(p.rowBytes | kPictPixmapFlag).rect(p.top, p.left, p.bottom, p.right);
    u16(0).u16(p.packType).u32(0).u32(uint32_t(p.dpi) << 16).u32(uint32_t(p.dpi) << 16);
    u16(p.pixelSize > 8 ? kPictDirectPixelType : 0).u16(p.pixelSize).u16(p.components).u16(p.componentSize);
    return u32(0).u32(0).u32(0);
  }
  // A direct pixel map of one row drawn where it is stored; its row data
  // follows.
  PictBuilder& direct_row(int width, int rowBytes, int packType, int pixelSize, int components) {
    Pixmap p;
    p.rowBytes = rowBytes;
    p.bottom = 1;
    p.right = width;
    p.packType = packType;
    p.pixelSize = pixelSize;
    p.components = components;
    p.componentSize = pixelSize == 16 ? 5 : 8;
    return align().u16(kPictDirectBitsRect).u32(0xFF).pixmap(p).rect(0, 0, 1, width).rect(0, 0, 1, width).u16(0);
  }
  // A row as PackBits with its byte count (one byte up to 250 row bytes).
  PictBuilder& packed_row(const Bytes& row, int rowBytes) {
    Bytes packed(size_t(packbits_worst_case(int64_t(row.size()))));
    const int n = packbits_encode(row.data(), packed.data(), int32_t(row.size()), 1);
    if (rowBytes > kPictLongCountAbove) {
      u16(n);
    } else {
      u8(n);
    }
    return raw(Bytes(packed.begin(), packed.begin() + n));
  }
  // A colour table of (red, green, blue) bytes.
  PictBuilder& table(const std::vector<std::array<int, 3>>& colours) {
    u32(0).u16(0).u16(int(colours.size()) - 1);
    for (size_t i = 0; i < colours.size(); ++i) {
      u16(int(i));
      for (int c : colours[i]) u16(c * 0x101);
    }
    return *this;
  }
  // The end opcode of a version 2 picture, and the picture size word.
  PictBuilder& end() { return align().u16(kPictEndOfPicture).size_word(); }
  // Version 1 ends with a byte.
  PictBuilder& end_version1() { return u8(kPictEndOfPicture).size_word(); }
  Bytes bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  PictBuilder& size_word() {
    const size_t size = bytes_.size() - 512;
    bytes_[512] = uint8_t(size >> 8);
    bytes_[513] = uint8_t(size);
    return *this;
  }
  Bytes bytes_;
};

}  // namespace pict_test
