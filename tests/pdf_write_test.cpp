// PDF writer: the document text of a first page byte for byte, the data of
// each stream encoding where its layout is fixed, page sizes and the
// refusals; then every output type on RGB, paletted, grey and black and
// white images through korvos2, checked with qpdf, pdfimages, mutool,
// pdftoppm, pdfinfo and djpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pdf_test_support.h"

using namespace module_test;
using namespace pdf_test;

namespace {

// The layout tests hand small pictures to write_page and, where a file is due, compare the text
// read back from the fixture's one output path. The tool tests instead run the whole program for
// each pair of image kind and output type, and judge the file by what independent readers extract
// from it. Their inputs are made once for the suite and then just read, while each test keeps its
// own folder for outputs. Both halves rely on the numbering of the output types: a coding digit,
// plus 10 for the raw form.
class PdfLayout : public PdfModuleTest {
 protected:
  // A failed write is recorded but doesn't stop the test. Each call writes to the same path, so a
  // test that compares two files has to keep the first text before it writes again.
  std::string written(const Picture& picture, const PageSettings& settings) {
    EXPECT_GT(write_page(path, picture, settings), 0) << pendingText;
    return read_text(path);
  }
};

// 18 sample bytes make four whole ASCII85 groups and a last one of two bytes: 4 x 5 + 3
// characters, "~>" and a line end are the 27 that object 8 gives as the length. The zeros straddle
// two groups (22, 33, 0, 0 and 0, 255, 255, 255), so no "z" shortens the text.
Picture tiny_rgb() {
  Picture p;
  p.width = 3;
  p.height = 2;
  p.pixels = {10, 20, 30, 11, 22, 33, 0, 0, 0, 255, 255, 255, 1, 2, 3, 4, 5, 6};
  return p;
}

// Offsets and lengths count CR LF as two bytes. The page stream is 3 + 16 + 12 + 3 = 34 bytes, the
// number in object 6. Object 3, the page tree, is written last, so its offset 708 lies beyond the
// 687 of object 8. A change of length anywhere shifts the offsets after it and the startxref
// value.
TEST_F(PdfLayout, FirstPageOfAnRgbImage) {
  const std::string expected = crlf(
      "%PDF-1.0\n%\xAE\x99\x94\x99\xAF\n"
      "1 0 obj\n<<\n/CreationDate (Thu Jan  1 00:00:00 1970)\n/Producer (Image Korvane v1.9.1)\n>>\nendobj\n"
      "2 0 obj\n<<\n/Pages 3 0 R\n/Type /Catalog\n>>\nendobj\n"
      "4 0 obj\n<<\n/Type /Page\n/MediaBox [ 0 0 3 2 ]\n/Parent 3 0 R\n/Resources <<\n/XObject <<\n"
      "/Image1 7 0 R\n>>\n/ProcSet [ /PDF /ImageC ]\n>>\n/Contents 5 0 R\n>>\nendobj\n"
      "5 0 obj\n<<\n/Length 6 0 R\n>>\nstream\nq\n3 0 0 2 0 0 cm\n/Image1 Do\nQ\nendstream\nendobj\n"
      "6 0 obj\n34\nendobj\n"
      "7 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Image1\n/Filter [ /ASCII85Decode ]\n"
      "/Width 3\n/Height 2\n/BitsPerComponent 8\n/ColorSpace /DeviceRGB\n/Length 8 0 R\n>>\nstream\n"
      "$5=Nh(*NYX!<<*!!<N?+\"U4~>\nendstream\nendobj\n"
      "8 0 obj\n27\nendobj\n"
      "3 0 obj\n<<\n/Type /Pages\n/Kids [ 4 0 R ]\n/Count 1\n>>\nendobj\n"
      "xref\n0 9\n0000000000 65535 f\n0000000018 00000 n\n0000000119 00000 n\n0000000708 00000 n\n"
      "0000000174 00000 n\n0000000345 00000 n\n0000000438 00000 n\n0000000459 00000 n\n0000000687 00000 n\n"
      "trailer\n<<\n/Size 9\n/Root 2 0 R\n/Info 1 0 R\n>>\nstartxref\n774\n%%EOF\n");
  EXPECT_EQ(written(tiny_rgb(), {}), expected);
}

TEST_F(PdfLayout, IndexedImageCarriesItsLookupStreamAsObjectsNineAndTen) {
  const Picture picture = paletted_picture(4, 2, {255, 0, 0, 0, 255, 0, 0, 0, 254});
  const std::string text = written(picture, {});
  const std::vector<std::string> order = {"4 0 obj", "5 0 obj", "6 0 obj", "9 0 obj", "10 0 obj",
                                          "7 0 obj", "8 0 obj", "3 0 obj", "xref\r\n0 11\r\n"};
  size_t at = 0;
  for (const std::string& object : order) {
    // The leading line end ties a match to the start of a line, so "4 0 obj" can't be found inside
    // "14 0 obj". Starting one past the last match makes this a check of order, not just of
    // presence.
    const size_t found = text.find("\r\n" + object, at);
    ASSERT_NE(found, std::string::npos) << object << " in order";
    at = found + 1;
  }
  // All 256 entries are written though the picture has three; the others are the zeros Picture
  // starts with. A line ends after ten entries: 256 x 6 digits, 25 line ends and the closing ">"
  // with its own give 1536 + 50 + 3 = 1589, the length in object 10.
  std::string lookup = "ff000000ff000000fe";
  for (int i = 3; i < 256; ++i) lookup += "000000" + std::string(i % 10 == 9 ? "\r\n" : "");
  lookup += ">\r\n";
  EXPECT_NE(text.find("9 0 obj\r\n<<\r\n/Length 10 0 R\r\n/Filter /ASCIIHexDecode\r\n>>\r\nstream\r\n" + lookup +
                      "endstream\r\nendobj\r\n10 0 obj\r\n1589\r\nendobj\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("/ProcSet [ /PDF /ImageC /ImageI ]\r\n"), std::string::npos);
  EXPECT_NE(text.find("/BitsPerComponent 8\r\n/ColorSpace [ /Indexed /DeviceRGB 255 9 0 R ]\r\n"), std::string::npos);
  EXPECT_NE(text.find("/Size 11\r\n"), std::string::npos);
}

// The data of the raw forms (output type + 10), where each coding's bytes
// are fixed.
struct RawData {
  const char* what;
  int32_t type;
  Picture picture;
  // What stands between "stream" and "endstream"; the raw forms add no line end after it.
  std::string data;
};

// paletted_picture supplies the palette and the size; its generated pixels are then replaced. The
// width is taken from `indices` before the vector is moved from.
Picture one_row(int32_t colours, std::vector<uint8_t> entries, Bytes indices) {
  Picture p = paletted_picture(static_cast<int32_t>(indices.size()), 1, entries);
  p.colours = colours;
  p.pixels = std::move(indices);
  return p;
}

// Run-length: the length byte 257 - 4 = 0xFD, the value 0x40, then 0x80 for the end of data.
// Bilevel: a set bit is white whichever entry is white, so 1,0,0,0,0,0,0,1,0,1 with entry 0 white
// packs to 01111110 10 and six zero bits, 7E 80. Grey: index 5 of 16 becomes 5 x 255 / 15 = 0x55,
// while a colour palette keeps its indices. Strings with a zero byte need an explicit length, or
// they would end there.
TEST_F(PdfLayout, RawDataOfEachCoding) {
  const std::vector<RawData> cases = {
      {"four equal bytes run-length coded, then the end byte", 11, one_row(256, grey_ramp(256), Bytes(4, 64)),
       "\xFD\x40\x80"},
      {"a white row of 16 pixels, entry 0 white", 10, one_row(2, {255, 255, 255, 0, 0, 0}, Bytes(16, 0)),
       "\xFF\xFF"},
      {"a white row of 16 pixels, entry 0 black", 10, one_row(2, {0, 0, 0, 255, 255, 255}, Bytes(16, 1)),
       "\xFF\xFF"},
      {"a black and white row", 10, one_row(2, {255, 255, 255, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 1}),
       "\x7E\x80"},
      {"index 5 of sixteen grey levels", 10, one_row(16, grey_ramp(16), {5, 0, 15}), std::string("\x55\x00\xFF", 3)},
      {"indices of a colour palette", 10, one_row(3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 0, 1}),
       std::string("\x02\x00\x01", 3)},
  };
  for (const RawData& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = written(c.picture, {c.type});
    EXPECT_EQ(text.substr(0, 10), "%PDF-1.1\r\n");
    EXPECT_EQ(image_data(text), c.data);
  }
}

// Differences are taken per colour: 11, 22, 33 less 10, 20, 30 gives 1, 2, 3, and the first pixel
// stays. Type 18 on the plain picture must yield the bytes that type 12, LZW without the
// predictor, makes of the differences. The last of these comparisons shows that the two pictures
// do code differently, so the equality proves something.
TEST_F(PdfLayout, PredictorSendsTheDifferencesOfEachSampleToTheCoder) {
  Picture plain = rgb_picture(2, 1, 0);
  plain.pixels = {10, 20, 30, 11, 22, 33};
  Picture differences = plain;
  differences.pixels = {10, 20, 30, 1, 2, 3};
  const std::string predicted = written(plain, {18});
  EXPECT_NE(predicted.find("/Filter [ /LZWDecode ]\r\n/DecodeParms [ << /Predictor 2 /Columns  2 /Colors 3 "
                           "/BitsPerComponent 8 >> ]\r\n"),
            std::string::npos);
  const std::string coded = image_data(predicted);
  EXPECT_EQ(coded, image_data(written(differences, {12})));
  EXPECT_NE(coded, image_data(written(plain, {12})));

  // The text form lists two filters, so the parameters need a null for the first, the ASCII85
  // step.
  const std::string grey = written(paletted_picture(5, 3, grey_ramp(16)), {8});
  EXPECT_NE(grey.find("/DecodeParms [ null << /Predictor 2 /Columns 5 /Colors 1 /BitsPerComponent 8 >> ]\r\n"),
            std::string::npos);
}

// Packed bilevel rows are not 8-bit samples: they get plain LZW.
TEST_F(PdfLayout, BlackAndWhiteRowsGetNoPredictor) {
  // 203 is no multiple of eight, so a packed row takes 26 bytes with five spare bits. Type - 6 is
  // LZW without the predictor in the same form: 8 pairs with 2, 18 with 12.
  const Picture picture = paletted_picture(203, 9, {0, 0, 0, 255, 255, 255});
  for (int32_t type : {8, 18}) {
    const std::string text = written(picture, {type});
    EXPECT_EQ(text.find("/DecodeParms"), std::string::npos) << type;
    EXPECT_NE(text.find("/LZWDecode ]\r\n/Width 203\r\n/Height 9\r\n/BitsPerComponent 1\r\n"), std::string::npos);
    EXPECT_EQ(image_data(text), image_data(written(picture, {type - 6})));
  }
}

// Thirteen groups are 65 characters for 52 bytes. Of the 1200 sample bytes 23 full lines take
// 1196; the last four become five characters, 7 with the "~>". A group of four zeros would shrink
// to one "z" and upset the count.
TEST_F(PdfLayout, TextDataHasThirteenGroupsALine) {
  Picture picture = rgb_picture(40, 10, 3);
  for (uint8_t& b : picture.pixels) b |= 1;  // no "z" groups
  const std::string data = image_data(written(picture, {0}));
  ASSERT_EQ(data.substr(data.size() - 4), "~>\r\n");
  std::vector<size_t> lines;
  for (size_t start = 0, end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(end - start);
  ASSERT_EQ(lines.size(), 1200 / 52 + 1);  // 52 bytes a line
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], 65u) << "line " << i;
  EXPECT_EQ(lines.back(), (1200 % 52) / 4 * 5 + 2);  // the rest, then "~>"
}

// Sizes round by adding half the resolution before dividing, then rise to at least 1. For 2 x 5
// pixels at 600 by 300, (300 + 2 x 72) / 600 is 0 and becomes 1, while (150 + 5 x 72) / 300 is 1
// by itself. With the ratio, 300 dots at 144 an inch and 150 at 72 both come to 150 points.
TEST_F(PdfLayout, PageSizeInPoints) {
  struct Case {
    int32_t width, height, xres, yres;
    const char* mediaBox;
  };
  const Case cases[] = {
      {300, 150, 0, 0, "[ 0 0 300 150 ]"},    // a point a pixel
      {300, 150, 150, 150, "[ 0 0 144 72 ]"},  // (75 + 300 x 72) / 150
      {300, 150, -2, -1, "[ 0 0 150 150 ]"},   // an aspect ratio: 144 by 72 dots per inch
      {1, 1, 300, 300, "[ 0 0 1 1 ]"},          // never below a point
      {2, 5, 600, 300, "[ 0 0 1 1 ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaBox);
    PageSettings settings;
    settings.xres = c.xres;
    settings.yres = c.yres;
    const std::string text = written(rgb_picture(c.width, c.height, 1), settings);
    EXPECT_NE(text.find(std::string("/MediaBox ") + c.mediaBox + "\r\n"), std::string::npos);
  }
}

// write_page returns the band height the open asked for. 19 rows in bands of 8 leave a last band
// of 3, so a short band is covered too. FF D8 is the marker that starts a JPEG stream.
TEST_F(PdfLayout, DctRowsComeInTheJpegWritersBlockRows) {
  EXPECT_EQ(write_page(path, paletted_picture(20, 19, grey_ramp(16)), {7}), 8);
  EXPECT_NE(read_text(path).find("/ColorSpace /DeviceGray\r\n"), std::string::npos);
  EXPECT_EQ(write_page(path, rgb_picture(20, 19, 2), {15}), 8);
  const std::string text = read_text(path);
  EXPECT_NE(text.find("/Filter [ /DCTDecode ]\r\n"), std::string::npos);
  EXPECT_EQ(image_data(text).substr(0, 2), "\xFF\xD8");
}

// A one-bit image under a DCT type gets no coding at all, hence the empty filter list;
// expected_listing depends on the same rule.
TEST_F(PdfLayout, BlackAndWhiteWithDctIsWrittenUncompressed) {
  const std::string text = written(paletted_picture(16, 2, {255, 255, 255, 0, 0, 0}), {16});
  EXPECT_NE(text.find("/Filter [ ]\r\n/Width 16"), std::string::npos);
}

// A refusal has to come before a file exists. The cases share one path in a fresh folder, so a
// case that did write a file would make the later ones fail as well.
TEST_F(PdfLayout, Refusals) {
  struct Case {
    const char* what;
    int32_t type, page;
    Picture picture;
    const char* message;
  };
  const Case cases[] = {
      {"output type 9", 9, 1, rgb_picture(4, 4, 1), "Unknown Adobe PDF compression type."},
      {"output type 19", 19, 1, rgb_picture(4, 4, 1), "Unknown Adobe PDF compression type."},
      {"CCITT on a colour image", 4, 1, rgb_picture(4, 4, 1), "black and white images only"},
      {"CCITT on grey", 13, 1, paletted_picture(4, 4, grey_ramp(16)), "black and white images only"},
      {"a page number below -1", 0, -2, rgb_picture(4, 4, 1), "Pages must be written sequentially"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write_page(path, c.picture, {c.type, c.page}), 0);
    EXPECT_NE(std::string(pendingText).find(c.message), std::string::npos) << pendingText;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was made";
    // Emptied so that the next case can't pass on this one's message.
    clear_pending_message();
  }
}

// ---- Through korvos2, against the outside PDF tools ----------------------------------

enum ImageKind { Rgb, ElevenColours, SixteenGreys, TwoColours };

struct Expected {
  const char* colour;  // pdfimages -list
  const char* bits;
  const char* encoding;
};

// Two colours are tested first because DCT doesn't apply to them: type 16 lists as 1 bit and
// "image". DCT also drops a palette, so eleven colours are "rgb" under type 6 but "index" under
// type 2.
Expected expected_listing(ImageKind kind, int32_t type) {
  const int32_t coding = type % 10;
  const bool dct = coding >= 5 && coding <= 7;
  if (kind == TwoColours) return {"gray", "1", coding == 3 || coding == 4 ? "ccitt" : "image"};
  if (dct) return {kind == SixteenGreys ? "gray" : "rgb", "8", "jpeg"};
  return {kind == Rgb ? "rgb" : kind == ElevenColours ? "index" : "gray", "8", "image"};
}

class PdfTools : public ::testing::TestWithParam<std::tuple<ImageKind, int32_t>> {
 protected:
  static void SetUpTestSuite() {
    shared = new ScratchDir;
    // The exclusive or with x * y can pass 255; the cast to char in ppm keeps the low eight bits.
    write_file(shared->file("rgb.ppm"), ppm(61, 37, [](int x, int y, int c) { return (x * 41 + y * 17 + c * 90) % 256 ^ (x * y); }));
    static const uint8_t kColours[11][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},   {10, 20, 30},
                                            {200, 100, 50},  {255, 255, 0}, {0, 255, 255}, {128, 0, 128},
                                            {1, 2, 3},       {250, 250, 250}, {60, 90, 120}};
    write_file(shared->file("eleven.ppm"), ppm(45, 29, [](int x, int y, int c) { return kColours[(x * 3 + y * 5 + x / 7) % 11][c]; }));
    std::string grey = "P5\n45 29\n255\n", bits = "P4\n45 29\n";
    // Grey samples are multiples of 17, sixteen levels from 0 to 255. A bitmap row of 45 pixels
    // takes six bytes, the last three bits being padding.
    for (int y = 0; y < 29; ++y) {
      for (int x = 0; x < 45; ++x) grey += char(17 * ((x + 2 * y) % 16));
      for (int b = 0; b < 6; ++b) bits += char((y * 37 + b * 91) % 256);
    }
    write_text(shared->file("grey.pgm"), grey);
    write_text(shared->file("bits.pbm"), bits);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  template <typename Sample>
  static Bytes ppm(int width, int height, Sample sample) {
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) text += char(sample(x, y, c));
    return Bytes(text.begin(), text.end());
  }
  static std::string input(ImageKind kind) {
    // In the order of ImageKind, whose value is the index; the list in case_name depends on it
    // likewise.
    static const char* const kNames[] = {"rgb.ppm", "eleven.ppm", "grey.pgm", "bits.pbm"};
    return shared->file(kNames[kind]);
  }
  // Standard error of the command, or "exit N: ..." when it failed.
  std::string errors_of(const std::string& command) {
    const int status = run(command + " 2>" + dir.file("err.txt"));
    const std::string text = read_text(dir.file("err.txt"));
    return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
  }
  // The exit status is ignored: callers look for wanted text, so a tool that failed shows up by
  // its absence.
  std::string output(const std::string& command) {
    run(command + " >" + dir.file("out.txt") + " 2>&1");
    return read_text(dir.file("out.txt"));
  }
  static inline ScratchDir* shared = nullptr;
  ScratchDir dir;
};

// DCT loses detail, so those types are compared with a JPEG of our own instead of the source, and
// leave the test early.
TEST_P(PdfTools, OutsideToolsReadWhatIsWritten) {
  REQUIRE_TOOLS("qpdf", "pdfimages", "pdftoppm", "mutool", "pngtopnm", "djpeg");
  const auto [kind, type] = GetParam();
  const std::string pdf = dir.file("out.pdf");
  // The picture holds eleven distinct colours, so a palette of that size can keep it without loss.
  const std::string colours = kind == ElevenColours ? " -c 11" : "";
  ASSERT_EQ(test_support::run_korvos2_quietly(colours + " --d " + std::to_string(type) + " " + input(kind) + " " + pdf), 0);

  EXPECT_NE(output("qpdf --check " + pdf).find("No syntax or stream encoding errors found"), std::string::npos)
      << read_text(dir.file("out.txt"));
  std::istringstream listing(output("pdfimages -list " + pdf));
  std::string line, page, num, what, width, height, colour, comp, bits, encoding;
  // Two heading lines come before the first image, so the third line is the one to parse.
  for (int i = 0; i < 3; ++i) std::getline(listing, line);
  std::istringstream(line) >> page >> num >> what >> width >> height >> colour >> comp >> bits >> encoding;
  const Expected expected = expected_listing(kind, type);
  EXPECT_EQ(what + " " + colour + " " + bits + " " + encoding,
            std::string("image ") + expected.colour + " " + expected.bits + " " + expected.encoding);
  EXPECT_EQ(errors_of("pdftoppm -r 72 " + pdf + " " + dir.file("pp")), "");

  const Bytes source = rgb_samples(read_file(input(kind)));
  if (std::string(expected.encoding) == "jpeg") {
    // The embedded JPEG is what our own JPEG writer makes at that quality.
    static const char* const kQuality[] = {"10", "32", "100"};
    // Codings 5, 6 and 7 map to the three qualities: type 16 takes index 1, "-j32".
    ASSERT_EQ(test_support::run_korvos2_quietly(colours + " -j" + kQuality[type % 10 - 5] + " " + input(kind) + " " + dir.file("own.jpg")), 0);
    ASSERT_EQ(errors_of("pdfimages -j " + pdf + " " + dir.file("x")), "");
    EXPECT_EQ(errors_of("djpeg -outfile " + dir.file("embedded.pnm") + " " + dir.file("x-000.jpg")), "");
    ASSERT_EQ(errors_of("djpeg -outfile " + dir.file("own.pnm") + " " + dir.file("own.jpg")), "");
    EXPECT_EQ(read_file(dir.file("embedded.pnm")), read_file(dir.file("own.pnm")));
    return;
  }
  ASSERT_EQ(errors_of("pdfimages -png " + pdf + " " + dir.file("x")), "");
  ASSERT_EQ(run("pngtopnm " + dir.file("x-000.png") + " > " + dir.file("x.pnm") + " 2>/dev/null"), 0);
  EXPECT_EQ(rgb_samples(read_file(dir.file("x.pnm"))), source) << "pdfimages -png";
  // At 72 dots per inch a pixel is a point: the page is the image.
  ASSERT_EQ(run("mutool draw -q -r 72 -c rgb -o " + dir.file("p%d.ppm") + " " + pdf + " 2>/dev/null"), 0);
  EXPECT_EQ(rgb_samples(read_file(dir.file("p1.ppm"))), source) << "mutool draw";
}

// CCITT types (3, 4, 13, 14) go to the bitmap alone and 9 is left out: 14 types for each of the
// first three kinds and 18 for the bitmap, 60 cases.
std::vector<std::tuple<ImageKind, int32_t>> every_case() {
  std::vector<std::tuple<ImageKind, int32_t>> cases;
  for (ImageKind kind : {Rgb, ElevenColours, SixteenGreys, TwoColours}) {
    for (int32_t type = 0; type <= 18; ++type) {
      const bool ccitt = type % 10 == 3 || type % 10 == 4;
      if (type != 9 && (!ccitt || kind == TwoColours)) cases.emplace_back(kind, type);
    }
  }
  return cases;
}

// Names such as RgbType16 are unique and made of letters and digits, as GoogleTest requires.
std::string case_name(const ::testing::TestParamInfo<std::tuple<ImageKind, int32_t>>& info) {
  static const char* const kKinds[] = {"Rgb", "ElevenColours", "SixteenGreys", "TwoColours"};
  return std::string(kKinds[std::get<0>(info.param)]) + "Type" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryOutputType, PdfTools, ::testing::ValuesIn(every_case()), case_name);

// 300 x 150 pixels at 150 dots per inch are 2 x 1 inches, or 144 x 72 points. Drawn at 150 again,
// a pixel of the page is a pixel of the image, so the samples can be compared exactly.
TEST(PdfResolution, PageAndImageAt150DotsPerInch) {
  REQUIRE_TOOLS("pdfinfo", "pdfimages", "mutool", "ppmpat");
  ScratchDir dir;
  const std::string image = dir.file("in.ppm"), pdf = dir.file("out.pdf");
  ASSERT_EQ(run("ppmpat -camo -randomseed=5 300 150 > " + image), 0);
  ASSERT_EQ(test_support::run_korvos2_quietly("-D 150 150 --d 2 " + image + " " + pdf), 0);
  run("pdfinfo " + pdf + " > " + dir.file("info.txt"));
  const std::string info = read_text(dir.file("info.txt"));
  EXPECT_NE(info.find("Page size:       144 x 72 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Image Korvane v1.9.1"), std::string::npos) << info;
  run("pdfimages -list " + pdf + " > " + dir.file("list.txt"));
  std::istringstream listing(read_text(dir.file("list.txt")));
  std::string line, field;
  for (int i = 0; i < 3; ++i) std::getline(listing, line);
  std::vector<std::string> fields;
  // The object column splits into two fields, number and generation, which puts the two
  // resolutions at 12 and 13.
  for (std::istringstream words(line); words >> field;) fields.push_back(field);
  ASSERT_GE(fields.size(), 14u) << line;
  EXPECT_EQ(fields[12] + " " + fields[13], "150 150") << line;
  ASSERT_EQ(run("mutool draw -q -r 150 -c rgb -o " + dir.file("p%d.ppm") + " " + pdf + " 2>/dev/null"), 0);
  EXPECT_EQ(rgb_samples(read_file(dir.file("p1.ppm"))), rgb_samples(read_file(image)));
}

}  // namespace
