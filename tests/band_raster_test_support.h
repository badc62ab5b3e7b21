// Shared by the Erdas, ER Mapper and Core IDC tests: source pictures made
// with netpbm, the picture a band selection makes of a colour one, and
// little-endian fields for hand-built headers.
#pragma once

#include <string>

#include "raster_test_support.h"

namespace band_test {

using namespace module_test;

// Odd sides, so that the last block column and row of a tiled file are partial.
constexpr const char* kColourNoise =
    "pgmnoise -randomseed=11 150 70 > $D/r.pgm; pgmnoise -randomseed=12 150 70 > $D/g.pgm; "
    "pgmnoise -randomseed=13 150 70 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm";
constexpr const char* kColourSmooth = "ppmpat -gingham2 -color=red,blue 150 70";
constexpr const char* kGreyNoise = "pgmnoise -randomseed=14 133 67";

inline const std::vector<std::string> kSourceTools = {"pgmnoise", "rgb3toppm", "ppmpat"};

// What a reader delivers of the colour picture `source` for the -Z values
// `z`: one band as grey, three in the order chosen.
inline RgbImage pick_bands(const RgbImage& source, ZValues z) {
  RgbImage out = source;
  const bool one = z[0] > 0 && z[1] < 0;
  for (size_t p = 0; p < source.rgb.size(); p += 3) {
    for (int c = 0; c < 3; ++c) {
      const int band = z[0] < 0 ? c + 1 : one ? z[0] : z[c];
      out.rgb[p + size_t(c)] = source.rgb[p + size_t(band - 1)];
    }
  }
  return out;
}

using test_support::le16;
using test_support::le32;
using test_support::text_bytes;

// The first characters of the pending text of a failed read.
inline bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A read of a table case: refused with a text that begins `message` when
// `pixels` is empty, else delivering `pixels`.
inline void expect_pixels_or_refusal(const Decoded& d, const Bytes& pixels, const std::string& message) {
  if (pixels.empty()) {
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(starts_with(d.message, message)) << d.message;
  } else {
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, pixels);
  }
}

}  // namespace band_test
