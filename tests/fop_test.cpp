// Freedom of Press: no outside tool knows these files, so the info file and
// the planes are checked byte for byte, the reader reads them back, and
// the info file's name, recognition and values are checked case by case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "formats/print/fop.h"
#include "module_settings.h"
#include "printer_job_test_support.h"

namespace {

using module_test::Bytes;
using module_test::read_file;
using module_test::read_text;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;
using module_test::write_text;
using module_test::operator+;
using printer_job::Image;

// Writes with -o, so that a test may write into one folder again.
printer_job::Written write_fop(const Image& image, const std::string& path) {
  // Several tests write the same name twice, and an existing info file is not replaced unless
  // overwriteOutput is set. It is held at 1 for this call, so those repeated writes are not
  // refused.
  const printer_job::ScopedValue<int32_t> overwriting(overwriteOutput, 1);
  return printer_job::write_job(fopModule, image, path);
}

// Builds the expected text on its own rather than through the writer. The number of planes is
// unpadded, bytes per line has four digits and the last line five, so 2 and 2 give "0002" and
// "00002". The resolutions come in as text, which pins their six decimals exactly.
std::string info_text(const std::string& name, const char* device, const char* x, const char* y, int planes,
                      int rowBytes, int height) {
  char text[4096];
  std::snprintf(text, sizeof text,
                "Information about %s for device %s\n%s : X resolution\n%s : Y resolution\n1 : bits per color\n"
                "%d : colors per pixel\n%04d : bytes per scan line\n00001 : First scanline\n%05d : Last scanline\n",
                name.c_str(), device, x, y, planes, rowBytes, height);
  return text;
}

TEST(FopWrite, InfoFileAndPlanesInOrder) {
  ScratchDir dir;
  const std::string path = dir.file("a.fop");
  // Ten pixels of every ink bit alone and together, two rows.
  const Bytes pixels = {1, 2, 4, 8, 15, 0, 3, 12, 0, 9, 8, 8, 8, 8, 8, 8, 8, 8, 8, 1};
  // Ten pixels at one bit each need two bytes a row, so four planes of two rows make the 16 bytes
  // expected below.
  ASSERT_TRUE(write_fop(printer_job::ink(10, 2, pixels), path).ok);
  EXPECT_EQ(read_text(dir.file("info.fop")),
            info_text(path, "Raster-CMYK-1bit-sep", "100.000000", "100.000000", 4, 2, 2));
  // Cyan, magenta, yellow, black; each plane two rows of two bytes.
  const Bytes planes = {0x8A, 0x40, 0x00, 0x40,   //
                        0x4A, 0x00, 0x00, 0x00,   //
                        0x29, 0x00, 0x00, 0x00,   //
                        0x19, 0x40, 0xFF, 0x80};
  // The planes follow one another whole, highest bit leftmost. In row 0 the cyan bit (1) is set in
  // pixels 0, 4, 6 and 9, which gives 10001010 01000000, or 0x8A 0x40.
  EXPECT_EQ(read_file(path), planes);

  const printer_job::ReadBack back = printer_job::read_job(fopModule, path);
  ASSERT_TRUE(back.ok) << back.message;
  // The info file records bytes per line and not pixels, so the ten pixels come back as 2 * 8 =
  // 16. The true width cannot be recovered.
  EXPECT_EQ(back.width, 16);
  EXPECT_EQ(back.height, 2);
  // Four planes give 2 to the 4th colours, and a pixel's index holds the same ink bits that were
  // written.
  EXPECT_EQ(back.colours, 16);
  EXPECT_EQ(back.xres, 100);
  for (int y = 0; y < 2; ++y) {
    // The six padding pixels of each row must read as 0, the index without ink.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(back.at(x, y), x < 10 ? pixels[size_t(y * 10 + x)] : 0) << x << "," << y;
  }
  // Red, green and blue off for the cyan, magenta and yellow bits; with
  // black, black.
  EXPECT_EQ(back.entry(0), Bytes({255, 255, 255}));
  EXPECT_EQ(back.entry(1), Bytes({0, 255, 255}));
  EXPECT_EQ(back.entry(6), Bytes({255, 0, 0}));
  EXPECT_EQ(back.entry(9), Bytes({0, 0, 0}));
}

// A resolution of 0 is written as 100. Negative values are a ratio: -2 and -3 keep 100 across and
// give 100 * 3 / 2 = 150 down. Widths round up to whole bytes, so 100 pixels take 13 and 9 take 2.
TEST(FopWrite, WidthAndResolutionLines) {
  const struct {
    int32_t width, xres, yres;
    const char *x, *y;
    int rowBytes;
  } cases[] = {
      {100, 0, 0, "100.000000", "100.000000", 13},
      {8, 300, 150, "300.000000", "150.000000", 1},
      {9, -2, -3, "100.000000", "150.000000", 2},  // an aspect ratio only
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("w.fop");
    Image image = printer_job::bilevel(c.width, 3, Bytes(size_t(c.width) * 3, 0), false);
    image.xres = c.xres;
    image.yres = c.yres;
    ASSERT_TRUE(write_fop(image, path).ok);
    EXPECT_EQ(read_text(dir.file("info.fop")), info_text(path, "Raster-BW-1bit", c.x, c.y, 1, c.rowBytes, 3));
    const printer_job::ReadBack back = printer_job::read_job(fopModule, path);
    ASSERT_TRUE(back.ok) << back.message;
    // The width read back is the padded one, such as 13 * 8 = 104 for 100 pixels.
    EXPECT_EQ(back.width, c.rowBytes * 8);
    EXPECT_EQ(back.colours, 2);
  }
}

// Black is written as 1 whichever index is black; the bits past the last
// pixel stay white.
TEST(FopWrite, BilevelPlane) {
  ScratchDir dir;
  for (const bool blackFirst : {false, true}) {
    // The indexes for black and white swap between the two passes, while the picture stays the
    // same: black at pixels 0 and 9 only.
    const uint8_t b = blackFirst ? 0 : 1, w = blackFirst ? 1 : 0;
    const std::string path = dir.file("b.fop");
    ASSERT_TRUE(write_fop(printer_job::bilevel(10, 1, {b, w, w, w, w, w, w, w, w, b}, blackFirst), path).ok);
    EXPECT_EQ(read_file(path), Bytes({0x80, 0x40})) << blackFirst;
    const printer_job::ReadBack back = printer_job::read_job(fopModule, path);
    ASSERT_TRUE(back.ok) << back.message;
    // The reader has one palette order, white then black. An image written with black as index 0
    // therefore comes back with its indexes exchanged but its look unchanged.
    EXPECT_EQ(back.pixels, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(back.entry(0), Bytes({255, 255, 255}));
    EXPECT_EQ(back.entry(1), Bytes({0, 0, 0}));
  }
}

TEST(FopNames, InfoFileBesideTheData) {
  const struct {
    const char *data, *info;
  } cases[] = {
      {"dir/a.fop", "dir/info.fop"}, {"dir.v2/img", "dir.v2/info.001"}, {"img", "info.001"},
      {"/x/b.tar.gz", "/x/info.gz"}, {"x/.hidden", "x/info.001"},
  };
  // The info file takes the data file's folder and its last extension, so b.tar.gz gives info.gz.
  // Without an extension it is info.001. A dot in a folder name or at the start of the file name
  // does not begin an extension.
  for (const auto& c : cases) EXPECT_EQ(fop::info_name(c.data), c.info) << c.data;
}

TEST(FopNames, WrittenIdentifiedAndReadByTheSameName) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("dir.v2"));
  // The dot is in the folder and the file has no extension. Writer, identification and reader must
  // agree on info.001, or one of them would look for another file.
  const std::string path = dir.file("dir.v2/img");
  ASSERT_TRUE(write_fop(printer_job::ink(3, 1, {8, 0, 1}), path).ok);
  EXPECT_TRUE(std::filesystem::exists(dir.file("dir.v2/info.001")));
  EXPECT_TRUE(fop_identify(path.c_str()));
  EXPECT_TRUE(printer_job::read_job(fopModule, path).ok);
  // A data file named like its own info file would be overwritten by it.
  const printer_job::Written clash = write_fop(printer_job::ink(3, 1, {8, 0, 1}), dir.file("info.fop"));
  EXPECT_FALSE(clash.ok);
  // The folder held no info.fop before the call, so a refused write must not leave one behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("info.fop")));
}

// The data name is compared without its folder and without regard to case, but the fixed words
// must match in case and the device must be a known one.
TEST(FopIdentify, FirstLineOfTheInfoFile) {
  const struct {
    const char* what;
    std::string firstLine;
    bool identified;
  } cases[] = {
      {"colour", "Information about dir/a.fop for device Raster-CMYK-1bit-sep", true},
      {"bilevel", "Information about a.fop for device Raster-BW-1bit", true},
      {"name in another case", "Information about /tmp/A.FOP for device Raster-BW-1bit", true},
      {"another data file", "Information about b.fop for device Raster-BW-1bit", false},
      {"lower case", "information about a.fop for device Raster-BW-1bit", false},
      {"another device", "Information about a.fop for device Raster-RGB-8bit", false},
  };
  ScratchDir dir;
  // The data is nothing but zero bytes, so the answer can come only from the info file and the
  // name.
  write_file(dir.file("a.fop"), Bytes(4, 0));
  for (const auto& c : cases) {
    write_text(dir.file("info.fop"), c.firstLine + "\n1 : bits per color\n");
    EXPECT_EQ(fop_identify(dir.file("a.fop").c_str()) != 0, c.identified) << c.what;
  }
  // With the data still there but no info file beside it, the format is not recognised.
  std::filesystem::remove(dir.file("info.fop"));
  EXPECT_FALSE(fop_identify(dir.file("a.fop").c_str()));
}

TEST(FopRead, InfoValuesAreChecked) {
  // Describes one plane of three rows of two bytes, 6 bytes in all.
  const std::string kGood = "1 : bits per color\n1 : colors per pixel\n0002 : bytes per scan line\n"
                            "00001 : First scanline\n00003 : Last scanline\n";
  const struct {
    const char* what;
    std::string from, to;  // a change of the good info text
  } cases[] = {
      {"two bits per colour", "1 : bits per color", "2 : bits per color"},
      {"three planes", "1 : colors per pixel", "3 : colors per pixel"},
      {"no width", "0002 : bytes per", "0000 : bytes per"},
      {"too wide", "0002 : bytes per", "9000 : bytes per"},
      {"no last row", "00003 : Last scanline\n", ""},
      {"last before first", "00003 : Last", "00000 : Last"},
      {"rows past the data", "00003 : Last", "00004 : Last"},
      {"four planes past the data", "1 : colors per pixel", "4 : colors per pixel"},
  };
  ScratchDir dir;
  const std::string data = dir.file("a.fop");
  // Exactly the 6 bytes that kGood asks for. A fourth row would need 8 and four planes 24, so both
  // of those cases run past the end.
  write_file(data, Bytes(6, 0xF0));
  // The first line ends in CR LF here and in a bare LF in the cases below, so the good read also
  // shows that the CR is accepted.
  write_text(dir.file("info.fop"), "Information about a.fop for device Raster-BW-1bit\r\n" + kGood);
  const printer_job::ReadBack good = printer_job::read_job(fopModule, data);
  ASSERT_TRUE(good.ok) << good.message;
  EXPECT_EQ(good.height, 3);
  for (const auto& c : cases) {
    std::string info = kGood;
    // Each from text must occur in kGood, since replace throws when find gives npos. An empty to
    // text removes the line altogether.
    info.replace(info.find(c.from), c.from.size(), c.to);
    write_text(dir.file("info.fop"), "Information about a.fop for device Raster-BW-1bit\n" + info);
    const printer_job::ReadBack back = printer_job::read_job(fopModule, data, false);
    EXPECT_FALSE(back.ok) << c.what;
    EXPECT_EQ(back.message, "Error reading Freedom of Press file.\n") << c.what;
  }
}

// A failed run leaves neither the data file nor the info file.
TEST(FopProgram, FailedRunsLeaveNoInfoFile) {
  REQUIRE_TOOLS("pgmramp");
  ScratchDir dir;
  // A 64 by 64 ramp has 4096 pixels, so 2000 bytes end in the middle of the image and the run
  // fails on its input.
  ASSERT_EQ(run("pgmramp -lr 64 64 | head -c 2000 > " + dir.file("cut.pgm")), 0);
  const cli_test::Outcome outcome = cli_test::run_program(dir, dir.path(), "cut.pgm --f out.fop");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.fop")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("info.fop")));
  // An info file there already is not replaced without -o.
  write_text(dir.file("info.fop"), "kept");
  ASSERT_EQ(run("pgmramp -lr 8 8 > " + dir.file("ramp.pgm")), 0);
  // The input is whole this time, so the info file already there is what stops the run. The data
  // file must not be left without its partner.
  EXPECT_EQ(cli_test::run_program(dir, dir.path(), "ramp.pgm --f out.fop").status, 255);
  EXPECT_EQ(read_text(dir.file("info.fop")), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.fop")));
}

}  // namespace
