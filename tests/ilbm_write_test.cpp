// The ILBM writer: its files read back by netpbm's ilbmtoppm, and the
// layout of the header chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ilbm_test_support.h"
#include "module_test_support.h"
#include "netpbm_test_support.h"

using namespace module_test;
using namespace ilbm_test;

namespace {

// Checks the ILBM writer from outside by decoding its files with netpbm's ilbmtoppm and by picking
// single header bytes out of them. A test makes a noise image, sends it through the module's open,
// row and close calls, and compares the result with samples expanded from the same image in
// memory. Since no reading code of the module takes part, a mistake shared by its reader and
// writer cannot hide. A colour count of 0 stands for true colour throughout and switches both the
// pixel layout and the expected planes.
struct Image {
  int32_t width = 0, height = 0, colours = 0;
  Bytes palette = Bytes(768, 0);
  Bytes pixels;  // indices, or RGB when colours is 0
};

Image make_image(int32_t width, int32_t height, int32_t colours) {
  Image image;
  image.width = width;
  image.height = height;
  image.colours = colours;
  image.palette = pattern_bytes(768, uint32_t(colours) + 7);
  const Bytes noise = pattern_bytes(size_t(width) * height * 3, uint32_t(width));
  if (colours == 0) {
    image.pixels = noise;
  } else {
    // The remainder keeps indices below the colour count, so a palette lookup stays among the used
    // entries; with 1 colour the whole image is index 0.
    for (size_t i = 0; i < size_t(width) * height; ++i) image.pixels.push_back(uint8_t(noise[i] % colours));
  }
  return image;
}

// Writes through the module in bands of two rows.
int write_ilbm(const std::string& path, const Image& image, int32_t xres = 0, int32_t yres = 0) {
  OpenWriteArgs args = write_args(path, image.width, image.height, image.colours, image.palette.data());
  args.xres = xres;
  args.yres = yres;
  // A refused open returns before any row is sent and leaves the message for the caller to
  // examine.
  if (!ilbm_open_write(args)) return 0;
  const int channels = image.colours > 0 ? 1 : 3;
  // An odd height ends in a shorter band: 3 rows go out as 2 and then 1. Row errors are not
  // examined here but show in the pending state at the end.
  for (int32_t row = 0; row < image.height; row += 2) {
    const int32_t count = std::min(2, image.height - row);
    ilbm_write_rows(image.pixels.data() + size_t(row) * image.width * channels, nullptr, 0, image.width, count,
                    image.width);
  }
  // The order matters: closing comes first, so an error raised while finishing the file is also
  // seen in pendingState.
  return ilbm_close_write() && pendingState == 0;
}

std::vector<int> expected_samples(const Image& image) {
  std::vector<int> out;
  for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Paletted pixels are expanded to three samples because ilbmtoppm delivers RGB, whatever the
      // file stores.
      out.push_back(image.colours == 0 ? image.pixels[3 * i + c] : image.palette[3 * image.pixels[i] + c]);
    }
  }
  return out;
}

class IlbmWrite : public ::testing::Test {
 protected:
  // write_ilbm counts any pending message as failure, so one left by an earlier test would fail a
  // good write.
  void SetUp() override { clear_pending_message(); }
  ScratchDir dir;
};

TEST_F(IlbmWrite, IlbmtoppmReadsEveryPlaneCount) {
  REQUIRE_TOOLS("ilbmtoppm", kPlainTools);
  struct Case {
    int32_t width, height, colours;
  };
  // Widths such as 17, 33 and 37 do not fill their last 16-bit word and so exercise row padding,
  // while 16 fills it exactly. Colour counts such as 3 and 200 are not powers of two.
  const Case cases[] = {{17, 3, 1},  {1, 1, 2},    {33, 5, 3},  {16, 4, 16}, {70, 7, 200},
                        {23, 9, 256}, {1, 2, 0},   {37, 11, 0}, {300, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " colours " + std::to_string(c.colours));
    const Image image = make_image(c.width, c.height, c.colours);
    const std::string lbm = dir.file("o.lbm"), ppm = dir.file("o.ppm");
    ASSERT_EQ(write_ilbm(lbm, image), 1) << pendingText;
    const std::string errors = dir.file("errors.txt");
    ASSERT_EQ(run("ilbmtoppm " + lbm + " > " + ppm + " 2>" + errors), 0);
    const Bytes warnings = read_file(errors);
    // ilbmtoppm may exit with 0 and still complain about a file, so its error output is kept apart
    // from the image and searched as well.
    EXPECT_EQ(std::string(warnings.begin(), warnings.end()).find("warning"), std::string::npos);
    const PlainImage back = netpbm_plain(ppm, dir.file("plain.txt"), true);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_TRUE(back.samples == expected_samples(image));
  }
}

TEST_F(IlbmWrite, HeaderChunks) {
  struct Case {
    int32_t colours;
    int planes;
    size_t cmapBytes;
  };
  // The planes are the fewest whose powers of two cover the colours, with at least one: 5 colours
  // need 3, since 4 < 5 <= 8. The map takes 3 bytes a colour, so 5 give 15. True colour has 3 x 8
  // planes and no map bytes.
  const Case cases[] = {{1, 1, 3}, {2, 1, 6}, {3, 2, 9}, {5, 3, 15}, {128, 7, 384}, {256, 8, 768}, {0, 24, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    const Image image = make_image(13, 3, c.colours);
    const std::string path = dir.file("h.lbm");
    ASSERT_EQ(write_ilbm(path, image), 1) << pendingText;
    const Bytes file = read_file(path);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'F', 'O', 'R', 'M'}));
    const size_t formLength = (size_t(file[4]) << 24) | (size_t(file[5]) << 16) | (size_t(file[6]) << 8) | file[7];
    // The big-endian length leaves out the eight bytes of the FORM id and of the length itself.
    EXPECT_EQ(formLength, file.size() - 8);
    const Bytes header = find_chunk(file, "BMHD");
    // The fixed offsets below need the full 20 bytes: four 16-bit fields come first, which puts
    // the plane count at 8 and the compression at 10.
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[8], c.planes);
    EXPECT_EQ(header[10], 1);  // ByteRun1
    const Bytes map = find_chunk(file, "CMAP");
    // find_chunk gives empty data for a missing chunk too, so the true-colour case accepts a file
    // without CMAP.
    EXPECT_EQ(map.size(), c.cmapBytes);
    EXPECT_EQ(map, Bytes(image.palette.begin(), image.palette.begin() + long(c.cmapBytes)));
    EXPECT_FALSE(find_chunk(file, "BODY").empty());
  }
}

TEST_F(IlbmWrite, AspectBytesFromTheResolution) {
  struct Case {
    int32_t xres, yres;
    int xAspect, yAspect;
  };
  // The aspect is the inverse of the resolution: 300 x 150 divided by 75 gives 4 and 2, stored
  // swapped as 2 and 4. Signs are dropped, and an unset resolution gives 1:1. For 300 x 7 the
  // larger value is scaled down to the byte limit 255, and 7 * 255 / 300 = 5.95 is expected as 6.
  const Case cases[] = {{72, 72, 2, 2}, {300, 150, 2, 4}, {-10, -11, 11, 10}, {0, 0, 1, 1}, {300, 7, 6, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xres) + " x " + std::to_string(c.yres));
    const std::string path = dir.file("a.lbm");
    ASSERT_EQ(write_ilbm(path, make_image(2, 2, 2), c.xres, c.yres), 1) << pendingText;
    const Bytes header = find_chunk(read_file(path), "BMHD");
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[14], c.xAspect);
    EXPECT_EQ(header[15], c.yAspect);
  }
  // The divisor is half the greatest common divisor here, 72 / 2 = 36 and 150 / 2 = 75, but does
  // not fall below 1.
  EXPECT_EQ(ilbm_aspect_ratio(72, 72), 36);
  EXPECT_EQ(ilbm_aspect_ratio(300, 150), 75);
  EXPECT_EQ(ilbm_aspect_ratio(1, 1), 1);
}

TEST_F(IlbmWrite, RefusesWhatTheHeaderCannotHold) {
  const std::string path = dir.file("big.lbm");
  // 65536 is the first width that a 16-bit header field cannot hold.
  EXPECT_EQ(write_ilbm(path, make_image(65536, 1, 2)), 0);
  EXPECT_NE(std::string(pendingText).find("at most 65535 pixels"), std::string::npos) << pendingText;
  EXPECT_TRUE(take_pending());
  const std::string folder = dir.file("no/such/folder.lbm");
  EXPECT_EQ(write_ilbm(folder, make_image(4, 4, 2)), 0);
  EXPECT_NE(std::string(pendingText).find("IFF/ILBM"), std::string::npos) << pendingText;
  EXPECT_TRUE(take_pending());
}

// Through the program: true colour stays exact, a reduced palette gives the
// same pixels as the program's own PNM output, and the default extension
// is ".lbm".
TEST_F(IlbmWrite, ProgramOutputReadsBackInIlbmtoppm) {
  REQUIRE_TOOLS("ilbmtoppm", kPlainTools, "ppmpat");
  const std::string d = dir.file("");
  ASSERT_EQ(run("ppmpat -camo -randomseed=5 61 23 > " + d + "in.ppm 2>/dev/null"), 0);
  // No output name is given, so the next command finds in.lbm only if the default extension is
  // right.
  ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -i in.ppm >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("ilbmtoppm " + d + "in.lbm > " + d + "back.ppm 2>/dev/null"), 0);
  const PlainImage original = netpbm_plain(d + "in.ppm", d + "p1.txt", true);
  const PlainImage back = netpbm_plain(d + "back.ppm", d + "p2.txt", true);
  ASSERT_TRUE(original.ok && back.ok);
  EXPECT_TRUE(back.samples == original.samples);

  ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -o -c5 -i in.ppm five.lbm >/dev/null 2>&1"), 0);
  // The same reduction to 5 colours goes to PNM, so a difference in the samples points to the ILBM
  // output and not to the choice of colours.
  ASSERT_EQ(run("cd " + d + " && " KORVOS2_BIN " -Q -o -c5 -k in.ppm five.pnm >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("ilbmtoppm " + d + "five.lbm > " + d + "five.ppm 2>/dev/null"), 0);
  const PlainImage five = netpbm_plain(d + "five.ppm", d + "p3.txt", true);
  const PlainImage ours = netpbm_plain(d + "five.pnm", d + "p4.txt", true);
  ASSERT_TRUE(five.ok && ours.ok);
  EXPECT_TRUE(five.samples == ours.samples);
  // Five colours fit in 3 planes; fewer are accepted because the reduction may end with fewer
  // colours.
  EXPECT_LE(find_chunk(read_file(d + "five.lbm"), "BMHD")[8], 3);
}

}  // namespace
