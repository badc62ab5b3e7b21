// The Encapsulated PostScript writer against Ghostscript: every lossless
// data form renders the picture exactly, the DCT forms render as djpeg
// decodes the embedded stream, the page is the picture's size in points,
// and refused settings end the run before any file is made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "eps_test_support.h"

using namespace eps_test;

namespace {

class EpsWriter : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS(kGs); }

  // The samples gs renders of `p` written as `type`.
  Bytes rendered(int32_t type, const Picture& p, const char* device = "ppmraw") {
    const std::string failure = write_eps(eps, type, p);
    EXPECT_EQ(failure, "");
    const Pnm r = render(dir, eps, device);
    EXPECT_TRUE(r.ok) << "gs did not render output type " << type;
    EXPECT_EQ(r.width, p.width);
    EXPECT_EQ(r.height, p.height);
    return r.ok ? pnm_bytes(r) : Bytes{};
  }

  ScratchDir dir;
  const std::string eps = dir.file("out.eps");
};

TEST_F(EpsWriter, LosslessFormsRenderThePictureExactly) {
  struct Sample {
    const char* name;
    Picture picture;
  };
  const Sample samples[] = {
      {"256 grey levels", grey256(37, 23)},
      {"two colours, white first", two_colours(45, 13, false)},
      {"11 colours", paletted(41, 19, colour_entries(11))},
      {"RGB", noisy(29, 17, 3)},
  };
  // Hexadecimal and raw bytes, LZW as ASCII85 and raw, CR and CR LF lines.
  for (const Sample& s : samples) {
    for (int32_t type : {0, 10000, 1000, 11000, 10, 20, 1010}) {
      SCOPED_TRACE(std::string(s.name) + ", output type " + std::to_string(type));
      EXPECT_TRUE(rendered(type, s.picture) == rgb_of(s.picture));
    }
  }
}

TEST_F(EpsWriter, CcittRendersTwoColoursInEitherPaletteOrder) {
  for (bool blackFirst : {true, false}) {
    for (int32_t type : {2000, 12000}) {
      SCOPED_TRACE(std::string(blackFirst ? "black" : "white") + " first, output type " + std::to_string(type));
      const Picture p = two_colours(45, 13, blackFirst);
      EXPECT_TRUE(rendered(type, p) == rgb_of(p));
    }
  }
}

TEST_F(EpsWriter, CmykFormsGiveTheCmykBytes) {
  const Picture p = noisy(29, 17, 4);
  for (int32_t type : {400, 10400, 1400, 11400}) {
    SCOPED_TRACE("output type " + std::to_string(type));
    EXPECT_TRUE(rendered(type, p, "pamcmyk32") == p.pixels);
  }
}

// The JPEG stream of a raw DCT form: after ">> image ", up to the trailer.
Bytes embedded_stream(const Bytes& file) {
  const std::string text = text_of(file);
  const size_t start = text.find(">> image ") + 9;
  const size_t end = text.rfind("\nshowpage\n%%EOF\n");
  if (start < 9 || end == std::string::npos || end < start) return {};
  return Bytes(file.begin() + static_cast<ptrdiff_t>(start), file.begin() + static_cast<ptrdiff_t>(end));
}

int largest_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  return largest;
}

TEST_F(EpsWriter, DctRendersAsDjpegDecodesTheEmbeddedStream) {
  REQUIRE_TOOLS("djpeg");
  struct Sample {
    const char* name;
    Picture picture;
  };
  const Sample samples[] = {{"grey", grey256(45, 21)}, {"RGB", smooth(45, 21, 3)}};
  for (const Sample& s : samples) {
    for (int32_t encoding : {3000, 4000, 5000}) {
      SCOPED_TRACE(std::string(s.name) + ", output type " + std::to_string(encoding));
      const Bytes raw = rendered(10000 + encoding, s.picture);
      EXPECT_TRUE(rendered(encoding, s.picture) == raw) << "ASCII85 and raw forms differ";
      ASSERT_EQ(write_eps(eps, 10000 + encoding, s.picture), "");
      write_file(dir.file("embedded.jpg"), embedded_stream(read_file(eps)));
      ASSERT_EQ(run("djpeg -pnm " + dir.file("embedded.jpg") + " > " + dir.file("djpeg.pnm") + " 2>/dev/null"), 0);
      const RgbImage reference = rgb_of_pnm(read_file(dir.file("djpeg.pnm")));
      ASSERT_TRUE(reference.ok);
      EXPECT_LE(largest_difference(raw, reference.rgb), 1);
    }
  }
}

// CMYK goes as YCCK: the colour transform of 255 - C, 255 - M, 255 - Y,
// and K as it is.  Inks that are the picture's RGB inverted must come out as
// close as the RGB picture does.
TEST_F(EpsWriter, CmykDctIsAsCloseAsRgbDct) {
  const Picture rgb = smooth(64, 48, 3);
  Picture cmyk = smooth(64, 48, 4);
  for (size_t i = 0; i < rgb.pixels.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) cmyk.pixels[4 * i + c] = static_cast<uint8_t>(255 - rgb.pixels[3 * i + c]);
  auto channels = [](const Bytes& pixels, int first, int count) {
    Bytes out;
    for (size_t i = 0; i < pixels.size(); i += 4) out.insert(out.end(), &pixels[i + first], &pixels[i + first + count]);
    return out;
  };
  for (int32_t encoding : {3000, 4000, 5000}) {
    SCOPED_TRACE("encoding " + std::to_string(encoding));
    const double rgbPsnr = test_support::psnr(rendered(encoding, rgb), rgb.pixels);
    const Bytes inks = rendered(encoding + 400, cmyk, "pamcmyk32");
    ASSERT_EQ(inks.size(), cmyk.pixels.size());
    EXPECT_NEAR(test_support::psnr(channels(inks, 0, 3), channels(cmyk.pixels, 0, 3)), rgbPsnr, 1.0);
    // An inverted black would come out near 10 dB.
    EXPECT_GT(test_support::psnr(channels(inks, 3, 1), channels(cmyk.pixels, 3, 1)), 25.0);
  }
}

std::string bounding_box(const std::string& eps) {
  const std::string text = read_text(eps);
  const size_t at = text.find("%%BoundingBox:");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(EpsWriter, ResolutionSizesThePageInPoints) {
  const Picture p = noisy(600, 300, 3);
  const std::string header = "P6\n600 300\n255\n";
  write_file(dir.file("in.ppm"), Bytes(header.begin(), header.end()) + p.pixels);
  ASSERT_EQ(test_support::run_korvos2_quietly("-e 0 -D 300 300 " + dir.file("in.ppm") + " " + eps), 0);
  EXPECT_EQ(bounding_box(eps), "%%BoundingBox: 0 0 144 72");
  const Pnm r = render(dir, eps, "ppmraw", 300);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.width, 600);
  EXPECT_EQ(r.height, 300);
  EXPECT_TRUE(pnm_bytes(r) == p.pixels);
}

TEST_F(EpsWriter, PlacementInPoints) {
  struct Case {
    const char* name;
    int32_t width, height;
    Placement at;
    const char* box;
    const char* placement;
  };
  const Case cases[] = {
      {"no resolution: a point a pixel", 100, 100, {0, 0, 0, 0}, "0 0 100 100", "0 0 translate\n100 100 scale"},
      {"aspect ratio -2 -1: 72 x 36 dpi", 100, 100, {-2, -1, 0, 0}, "0 0 100 200", "0 0 translate\n100 200 scale"},
      {"300 pixels in at 300 dpi", 300, 150, {300, 300, 300, 300}, "72 72 144 108", "72 72 translate\n72 36 scale"},
      // Below a point at its resolution a picture still takes one.
      {"one pixel at 300 dpi", 1, 1, {300, 300, 0, 0}, "0 0 1 1", "0 0 translate\n1 1 scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write_eps(eps, 0, noisy(c.width, c.height, 3), c.at), "");
    EXPECT_EQ(bounding_box(eps), std::string("%%BoundingBox: ") + c.box);
    EXPECT_NE(read_text(eps).find(std::string("%%EndProlog\n") + c.placement + "\n"), std::string::npos);
    EXPECT_TRUE(render(dir, eps, "ppmraw").ok) << "gs refused the page";
  }
}

// Settings the writer does not have end the run before a file is made: no
// output, no temporary part.
TEST_F(EpsWriter, RefusedSettingsLeaveNothing) {
  std::filesystem::create_directories(dir.file("tmp"));
  write_text(dir.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, 'x'));
  ASSERT_EQ(mkfifo(dir.file("fifo.eps").c_str(), 0600), 0);
  struct Case {
    const char* type;
    const char* output;
    const char* message;
  };
  const Case cases[] = {
      {"3", "out.eps", "unsupported EPS preview type"},
      {"30", "out.eps", "Unknown Enc. PostScript output type."},
      {"7000", "out.eps", "Unknown Enc. PostScript output type."},
      {"2", "fifo.eps", "cannot be written to a device or pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-e ") + c.type + " to " + c.output);
    const int status = run("cd " + dir.path() + " && TMP=" + dir.file("tmp") + " " + KORVOS2_BIN + " -o -e " +
                           c.type + " in.ppm " + c.output + " </dev/null >/dev/null 2>errors");
    EXPECT_EQ(status, 255);
    EXPECT_NE(read_text(dir.file("errors")).find(c.message), std::string::npos) << read_text(dir.file("errors"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.eps")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp"))) << "a temporary part was left";
  }
}

}  // namespace
