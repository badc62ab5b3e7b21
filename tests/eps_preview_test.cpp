// The two previews of the Encapsulated PostScript writer, read by the outside
// tools: the TIFF behind the DOS binary header by libtiff's tiffinfo and
// netpbm's tifftopnm, the EPSI bitmap against what ps2epsi makes of the
// same document.
#include <gtest/gtest.h>

#include <string>

#include "eps_test_support.h"

using namespace eps_test;

namespace {

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class EpsPreview : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS(kGs); }

  // The TIFF preview cut out of the DOS binary file as the header places it.
  std::string cut_tiff(const Bytes& file) {
    const std::string tiff = dir.file("preview.tif");
    const std::string command = "dd if=" + eps + " of=" + tiff + " bs=1 skip=" + std::to_string(le32(file, 20)) +
                                " count=" + std::to_string(le32(file, 24)) + " 2>/dev/null";
    EXPECT_EQ(run(command), 0);
    return tiff;
  }

  ScratchDir dir;
  const std::string eps = dir.file("out.eps");
};

TEST_F(EpsPreview, TiffBehindTheDosHeader) {
  REQUIRE_TOOLS("tiffinfo");
  ASSERT_EQ(write_eps(eps, 2, two_colours(640, 480, true)), "");
  const Bytes file = read_file(eps);
  ASSERT_GT(file.size(), 30u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xC5, 0xD0, 0xD3, 0xC6}));
  EXPECT_EQ(le32(file, 20), 30u);
  EXPECT_EQ(le32(file, 24), 110u + 40 + 480 * 80) << "directory, strip lists and the rows";
  // The PostScript text fills the rest of the file.
  const uint32_t text = le32(file, 4);
  EXPECT_EQ(text, 30 + le32(file, 24));
  EXPECT_EQ(text + le32(file, 8), file.size());
  EXPECT_EQ(text_of(Bytes(file.begin() + text, file.begin() + text + 24)), "%!PS-Adobe-3.0 EPSF-3.0\n");

  const std::string tiff = cut_tiff(file);
  ASSERT_EQ(run("tiffinfo -s " + tiff + " > " + dir.file("info") + " 2>&1"), 0);
  const std::string info = read_text(dir.file("info"));
  for (const char* line : {"Image Width: 640 Image Length: 480", "Bits/Sample: 1", "min-is-black", "Rows/Strip: 101",
                           "5 Strips:", "0: [     150,     8080]", "4: [   32470,     6080]"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << " not in\n" << info;
  }
}

// The preview is the picture in grey: for grey and two-colour pictures what
// gs renders of the document.
TEST_F(EpsPreview, TiffPreviewShowsWhatGsRenders) {
  REQUIRE_TOOLS("tifftopnm");
  const Picture pictures[] = {grey256(61, 17), two_colours(61, 17, false), paletted(61, 17, colour_entries(5))};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(std::to_string(p.colours) + " colours");
    ASSERT_EQ(write_eps(eps, 2, p), "");
    const std::string tiff = cut_tiff(read_file(eps));
    ASSERT_EQ(run("tifftopnm " + tiff + " > " + dir.file("preview.pnm") + " 2>/dev/null"), 0);
    const Pnm preview = parse_pnm(read_file(dir.file("preview.pnm")));
    ASSERT_TRUE(preview.ok);
    if (p.colours == 5) {
      // Four-bit grey levels of the palette's entries.
      ASSERT_EQ(preview.maxval, 15);
      for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint8_t* e = &p.palette[3 * p.pixels[i]];
        ASSERT_EQ(preview.samples[i], ((30 * e[0] + 59 * e[1] + 11 * e[2] + 50) / 100) >> 4) << i;
      }
      continue;
    }
    // Through ppmraw: gs's grey devices round.
    const Pnm rendered = render(dir, eps, "ppmraw");
    ASSERT_TRUE(rendered.ok);
    EXPECT_TRUE(test_support::rgb_image(preview).rgb == pnm_bytes(rendered));
  }
}

TEST_F(EpsPreview, CmykPreviewSubtractsTheBlackInk) {
  Picture p = blank(2, 1, -32);
  p.pixels = {0, 0, 0, 255, 0, 0, 0, 0};
  ASSERT_EQ(write_eps(eps, 402, p), "");
  const Bytes file = read_file(eps);
  ASSERT_GE(file.size(), 30u + 112);
  EXPECT_EQ(file[30 + 110], 0) << "full black ink";
  EXPECT_EQ(file[30 + 111], 255) << "no ink";
}

// The hexadecimal lines of an EPSI preview, '%' and blanks taken out.
std::string epsi_digits(const std::string& text) {
  std::string digits;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("%%BeginPreview", 0) == 0) {
      inside = true;
    } else if (line.rfind("%%EndPreview", 0) == 0) {
      break;
    } else if (inside) {
      for (char c : line)
        if (c != '%' && c != ' ') digits += static_cast<char>(std::tolower(c));
    }
  }
  return digits;
}

TEST_F(EpsPreview, EpsiLines) {
  ASSERT_EQ(write_eps(eps, 1, noisy(100, 10, 3)), "");
  const std::vector<std::string> lines = lines_of(read_text(eps));
  ASSERT_GT(lines.size(), 40u);
  EXPECT_EQ(lines[3], "%%EndComments");
  EXPECT_EQ(lines[4], "%%BeginPreview: 100 10 8 30");
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(lines[5 + 3 * row].size(), 79u);
    EXPECT_EQ(lines[6 + 3 * row].size(), 79u);
    EXPECT_EQ(lines[7 + 3 * row].size(), 45u);
    EXPECT_EQ(lines[5 + 3 * row][0], '%');
  }
  EXPECT_EQ(lines[35], "%%EndPreview");
  EXPECT_EQ(lines[36], "%%EndProlog");
}

// EPSI samples count ink (0 white, as ps2epsi's 255 - grey).
TEST_F(EpsPreview, EpsiSamplesAreThoseOfPs2epsi) {
  REQUIRE_TOOLS("ps2epsi");
  ASSERT_EQ(write_eps(eps, 1, grey256(60, 20)), "");
  ASSERT_EQ(run("ps2epsi " + eps + " " + dir.file("ref.epsi") + " >/dev/null 2>&1"), 0);
  const std::string ours = epsi_digits(read_text(eps)), theirs = epsi_digits(read_text(dir.file("ref.epsi")));
  EXPECT_EQ(ours.size(), 60u * 20 * 2);
  EXPECT_EQ(ours, theirs);
  // The document itself still renders the picture.
  const Pnm rendered = render(dir, eps, "ppmraw");
  ASSERT_TRUE(rendered.ok);
  EXPECT_TRUE(pnm_bytes(rendered) == rgb_of(grey256(60, 20)));
}

}  // namespace
