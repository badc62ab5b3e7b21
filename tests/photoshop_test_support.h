// Helpers of the Photoshop tests: decoding through the module, building
// documents section by section, and running ImageMagick and Pillow.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "formats/common/photoshop.h"
#include "module_test_support.h"

namespace photoshop_test {

using module_test::Bytes;

struct Decoded {
  int result = 0;
  int32_t width = 0, height = 0, colours = 0, xres = -1, yres = -1, gamma = -1, alpha = -1, cmyk = -1;
  uint8_t palette[768] = {};
  Bytes pixels;  // as delivered: 1, 3 or 4 bytes a pixel
  Bytes alphaRows;
};

inline int channels_of(const Decoded& d) { return d.cmyk == 1 ? 4 : d.colours > 0 ? 1 : 3; }

// Reads a whole document through the module in bands of `bandRows`.
inline Decoded read_psd(const std::string& path, int alphaOption = 0, int bandRows = 3) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  args.alphaOption = alphaOption;
  args.alpha = &d.alpha;
  args.cmyk = &d.cmyk;
  d.result = photoshop_open_read(args);
  if (!d.result) return d;
  const int channels = channels_of(d);
  Bytes band(size_t(d.width) * channels * bandRows), alpha(size_t(d.width) * bandRows, 0xEE);
  for (int32_t row = 0; row < d.height; row += bandRows) {
    const int32_t count = std::min(bandRows, d.height - row);
    photoshop_read_rows(band.data(), alpha.data(), d.width, count, d.width);
    if (pendingState != 0) {
      d.result = 0;
      break;
    }
    d.pixels.insert(d.pixels.end(), band.begin(), band.begin() + long(count) * d.width * channels);
    d.alphaRows.insert(d.alphaRows.end(), alpha.begin(), alpha.begin() + long(count) * d.width);
  }
  photoshop_close_read(1);
  return d;
}

// Palette rows as RGB.
inline Bytes expanded(const Decoded& d) {
  if (d.colours <= 0) return d.pixels;
  Bytes rgb;
  for (uint8_t index : d.pixels) rgb.insert(rgb.end(), d.palette + 3 * index, d.palette + 3 * index + 3);
  return rgb;
}

using module_test::be16;
using module_test::be32;
using module_test::cat;

struct Document {
  int version = 1, channels = 3, depth = 8, mode = PhotoshopRgb, compression = PhotoshopRaw;
  uint32_t height = 2, width = 3;
  Bytes colourData, resources, layers, data;
};

// The sections with their length fields; `data` follows the compression
// word as it stands (with its row count table when PackBits).
inline Bytes document(const Document& d) {
  return cat({Bytes{'8', 'B', 'P', 'S'}, be16(d.version), Bytes(6, 0), be16(d.channels), be32(d.height),
              be32(d.width), be16(d.depth), be16(d.mode), be32(uint32_t(d.colourData.size())), d.colourData,
              be32(uint32_t(d.resources.size())), d.resources, be32(uint32_t(d.layers.size())), d.layers,
              be16(d.compression), d.data});
}

// One image resource with a Pascal name, both padded to even.
inline Bytes resource(int id, const std::string& name, const Bytes& data) {
  Bytes out = cat({Bytes{'8', 'B', 'I', 'M'}, be16(id), Bytes{uint8_t(name.size())}, Bytes(name.begin(), name.end())});
  if ((name.size() + 1) & 1) out.push_back(0);
  out = cat({out, be32(uint32_t(data.size())), data});
  if (data.size() & 1) out.push_back(0);
  return out;
}

inline Bytes resolution_resource(int xdpi, int ydpi) {
  return resource(kPhotoshopResolutionId, "",
                  cat({be32(uint32_t(xdpi) << 16), be16(1), be16(1), be32(uint32_t(ydpi) << 16), be16(1), be16(1)}));
}

// The pixels Pillow decodes from `path` in `mode` ("RGB", "RGBA", "L",
// "CMYK" ...), or empty when it cannot; `fileMode` receives the mode the
// file opened in.
inline Bytes pillow_bytes(const std::string& path, const std::string& mode, const std::string& scratch,
                          std::string* fileMode = nullptr) {
  const std::string out = scratch + ".bin", modeFile = scratch + ".mode";
  const std::string script = "from PIL import Image\nim = Image.open('" + path + "')\nopen('" + modeFile +
                             "', 'w').write(im.mode)\nopen('" + out + "', 'wb').write(im.convert('" + mode +
                             "').tobytes() if im.mode != '" + mode + "' else im.tobytes())\n";
  module_test::write_text(scratch + ".py", script);
  if (module_test::run(std::string(module_test::kPython) + " " + scratch + ".py 2>/dev/null") != 0) return {};
  if (fileMode != nullptr) {
    const Bytes m = module_test::read_file(modeFile);
    fileMode->assign(m.begin(), m.end());
  }
  return module_test::read_file(out);
}

// The merged image as ImageMagick decodes it, in a raw pixel form ("rgb",
// "rgba", "gray", "cmyk", "cmyka"); empty when it cannot.
inline Bytes magick_bytes(const std::string& path, const std::string& form, const std::string& scratch) {
  const std::string out = scratch + "." + form;
  if (module_test::run(std::string(module_test::kImageMagick) + " '" + path + "[0]' -depth 8 " + form + ":" + out + " 2>/dev/null") != 0) {
    return {};
  }
  return module_test::read_file(out);
}

}  // namespace photoshop_test
