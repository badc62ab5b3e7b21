// The bytes the Encapsulated PostScript writer lays down, for small
// pictures: whole documents of the hexadecimal forms, the header, colour
// space and image operator of the filtered forms, the data lines, ASCII85
// groups, the JPEG stream's segments and the trailer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eps_test_support.h"
#include "formats/print/eps_writer.h"
#include "jpeg.h"

using namespace eps_test;

namespace {

// 3 x 2 pictures with known pixels.
Picture bilevel_3x2() {
  Picture p = two_colours(3, 2, true);
  // Packed from the high bit down and padded with zeros, the rows 0 1 1 and 0 1 0 become the bytes
  // 0x60 and 0x40 that the expected data below holds.
  p.pixels = {0, 1, 1, 0, 1, 0};
  return p;
}

Picture palette_3x2(int entries) {
  Bytes palette;
  // Entry i is (0x10 + i, 0x20 + i, 0x30 + i), so a palette printed in hexadecimal can be read
  // off: entry 10 is 1A2A3A.
  for (int i = 0; i < entries; ++i) palette.insert(palette.end(), {uint8_t(0x10 + i), uint8_t(0x20 + i), uint8_t(0x30 + i)});
  Picture p = paletted(3, 2, palette);
  // `entries` must be at least 6 for index 5 to exist. At four bits a pixel a row takes a byte and
  // a half and is padded with a zero digit: with 11 entries 0 5 10 gives 05a0, and 1 2 3 gives
  // 1230.
  p.pixels = {0, 5, uint8_t(entries - 1), 1, 2, 3};
  return p;
}

Picture counting_3x2(int bytesPerPixel) {
  Picture p = blank(3, 2, bytesPerPixel == 4 ? -32 : -24);
  // Each sample equals its own offset, so a swapped or dropped byte shows at once: 00 to 11
  // hexadecimal for RGB, 00 to 17 for CMYK.
  for (int i = 0; i < 6 * bytesPerPixel; ++i) p.pixels.push_back(uint8_t(i));
  return p;
}

// Ends after the box because the language, extension and data lines, which differ from form to
// form, go between it and %%EndComments.
const std::string kHead = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 2\n";
const std::string kPlacement = "%%EndProlog\n0 0 translate\n3 2 scale\n";
// The matrix maps the unit square to the samples with the first row on top: y = 1 gives row -2 + 2
// = 0. The pop drops the flag that readhexstring leaves above the string.
const std::string kHexProcedure = "[3 0 0 -2 0 2]\n{currentfile\n picstr readhexstring pop}\n";
// Starts with a line end of its own, so an empty line follows hexadecimal data, whose last line is
// already ended.
const std::string kTrailer = "\nshowpage\n%%EOF\n";

class EpsLayout : public ::testing::Test {
 protected:
  // Every call writes to the same path and replaces the document before it. A failed write is
  // reported with its message, but the test goes on with whatever the file holds.
  std::string written(int32_t type, const Picture& p, const Placement& at = {}) {
    EXPECT_EQ(write_eps(eps, type, p, at), "");
    return read_text(eps);
  }
  // Must stay ahead of `eps`, which is initialised from it; members are initialised in the order
  // of their declaration.
  ScratchDir dir;
  const std::string eps = dir.file("out.eps");
};

TEST_F(EpsLayout, HexadecimalDocuments) {
  // The number after /DeviceRGB is the highest index, one less than the count of entries. A
  // palette line takes ten entries, 30 bytes; after a full line comes a blank if the palette ends
  // there and a line break if more entries follow.
  const std::string indexedTen =
      "[/Indexed /DeviceRGB 9\n <102030112131122232132333142434152535162636172737182838192939 >\n] setcolorspace\n";
  const std::string indexedEleven =
      "[/Indexed /DeviceRGB 10\n <102030112131122232132333142434152535162636172737182838192939\n1A2A3A>\n"
      "] setcolorspace\n";
  // Decode [0 15] maps four-bit samples onto themselves, so that they serve as palette indices
  // unchanged.
  const std::string palettedOperator =
      "<<\n /ImageType 1\n /Width 3 /Height 2\n /BitsPerComponent 4\n /Decode [0 15]\n"
      " /ImageMatrix [3 0 0 -2 0 2]\n /DataSource currentfile /ASCIIHexDecode filter\n>>\nimage\n";
  struct Case {
    const char* name;
    Picture picture;
    // The decimal digits choose the form. Ten thousands: 1 for raw data. Thousands: 1 LZW, 2
    // CCITT, 3 to 5 DCT. Hundreds: 1 leaves out showpage, 4 goes with CMYK pictures. Tens: 1 ends
    // lines with CR, 2 with CR LF. So 10100 is raw, unfiltered and without showpage.
    int32_t type;
    std::string document;
  };
  // In the text forms picstr holds one row: 3 one-bit pixels round up to 1 byte, RGB takes 3 * 3 =
  // 9 and CMYK 3 * 4 = 12.
  const Case cases[] = {
      {"grey, text", bilevel_3x2(), 0,
       kHead + "%%EndComments\n" + kPlacement + "/picstr 1 string def\n3 2 1\n" + kHexProcedure + "image\n60\n40\n" +
           kTrailer},
      // Raw data is counted out by SubFileDecode; no language line for grey.
      {"grey, raw, no showpage", bilevel_3x2(), 10100,
       kHead + "%%DocumentData: Binary\n%%EndComments\n" + kPlacement +
           "/DeviceGray setcolorspace\n<< /ImageType 1\n   /Width 3 /Height 2\n   /BitsPerComponent 1\n"
           "   /Decode [0 1]\n   /ImageMatrix [3 0 0 -2 0 2]\n"
           "   /DataSource currentfile 2 0 string /SubFileDecode filter\n>> image \x60\x40\n%%EOF\n"},
      {"10 colours", palette_3x2(10), 0,
       kHead + "%%LanguageLevel: 2\n%%EndComments\n" + kPlacement + indexedTen + palettedOperator + "0590\n1230\n" +
           kTrailer},
      {"11 colours", palette_3x2(11), 0,
       kHead + "%%LanguageLevel: 2\n%%EndComments\n" + kPlacement + indexedEleven + palettedOperator + "05a0\n1230\n" +
           kTrailer},
      {"RGB", counting_3x2(3), 0,
       kHead + "%%Extensions: CMYK\n%%EndComments\n" + kPlacement + "/picstr 9 string def\n3 2 8\n" + kHexProcedure +
           "false 3\ncolorimage\n000102030405060708\n090a0b0c0d0e0f1011\n" + kTrailer},
      {"CMYK", counting_3x2(4), 400,
       kHead + "%%Extensions: CMYK\n%%EndComments\n" + kPlacement + "/picstr 12 string def\n3 2 8\n" + kHexProcedure +
           "false 4\ncolorimage\n000102030405060708090a0b\n0c0d0e0f1011121314151617\n" + kTrailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.type, c.picture), c.document);
  }
  // The other line ends change nothing else.
  const std::string lf = cases[0].document;
  // Replacing every line feed is valid only because this form is all text; in raw data a sample of
  // 0x0A would be changed as well.
  EXPECT_EQ(written(10, bilevel_3x2()), replace_all(lf, "\n", "\r"));
  EXPECT_EQ(written(20, bilevel_3x2()), replace_all(lf, "\n", "\r\n"));
}

TEST_F(EpsLayout, FilteredForms) {
  // The part of the image dictionary common to all filters. The bit depth and Decode array follow
  // it, since they depend on what the filter delivers.
  const std::string dictionary =
      "<< /ImageType 1\n   /Width 3\n   /Height 2\n   /ImageMatrix [3 0 0 -2 0 2]\n   /DataSource Data\n";
  const std::string level2 = "%%LanguageLevel: 2\n";
  struct Case {
    const char* name;
    Picture picture;
    int32_t type;
    // Includes the single blank or line end after the image operator, because the data starts
    // right behind it.
    std::string head;  // up to the data
  };
  // The filter decides the samples: LZW keeps palette indices at four bits, while DCT delivers
  // eight-bit components and so needs a device colour space and one Decode pair for each
  // component. Text forms put ASCII85Decode ahead of the compression filter, raw forms leave it
  // out.
  const Case cases[] = {
      {"LZW, raw", bilevel_3x2(), 11000,
       kHead + level2 + "%%DocumentData: Binary\n%%EndComments\n" + kPlacement +
           "/DeviceGray setcolorspace\n/Data currentfile\n/LZWDecode filter def\n" + dictionary +
           "   /BitsPerComponent 1\n   /Decode [0 1]\n>> image "},
      {"LZW, 11 colours", palette_3x2(11), 1000,
       kHead + level2 + "%%EndComments\n" + kPlacement +
           "[/Indexed /DeviceRGB 10\n <102030112131122232132333142434152535162636172737182838192939\n1A2A3A>\n"
           "] setcolorspace\n/Data currentfile\n/ASCII85Decode filter\n/LZWDecode filter def\n" +
           dictionary + "   /BitsPerComponent 4\n   /Decode [0 15]\n>> image\n"},
      {"LZW, CMYK", counting_3x2(4), 1400,
       kHead + level2 + "%%EndComments\n" + kPlacement +
           "/DeviceCMYK setcolorspace\n/Data currentfile\n/ASCII85Decode filter\n/LZWDecode filter def\n" +
           dictionary + "   /BitsPerComponent 8\n   /Decode [0 1 0 1 0 1 0 1]\n>> image\n"},
      {"CCITT", bilevel_3x2(), 2000,
       kHead + level2 + "%%EndComments\n" + kPlacement +
           "/DeviceGray setcolorspace\n/Data currentfile\n/ASCII85Decode filter\n<< /K -1\n   /Columns 3\n"
           ">> /CCITTFaxDecode filter def\n" +
           dictionary + "   /BitsPerComponent 1\n   /Decode [0 1]\n>> image\n"},
      {"DCT, grey", bilevel_3x2(), 3000,
       kHead + level2 + "%%EndComments\n" + kPlacement +
           "/DeviceGray setcolorspace\n/Data currentfile\n/ASCII85Decode filter\n<< /ColorTransform 1\n"
           ">> /DCTDecode filter def\n" +
           dictionary + "   /BitsPerComponent 8\n   /Decode [0 1]\n>> image\n"},
      // The JPEG coder expands the palette.
      {"DCT, 11 colours, raw", palette_3x2(11), 14000,
       kHead + level2 + "%%DocumentData: Binary\n%%EndComments\n" + kPlacement +
           "/DeviceRGB setcolorspace\n/Data currentfile\n<< /ColorTransform 1\n>> /DCTDecode filter def\n" +
           dictionary + "   /BitsPerComponent 8\n   /Decode [0 1 0 1 0 1]\n>> image "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = written(c.type, c.picture);
    EXPECT_EQ(document.substr(0, c.head.size()), c.head);
    const bool raw = c.type >= 10000;
    // ASCII85 data ends with "~>", raw data with nothing.
    const std::string end = (raw ? "" : "~>") + kTrailer;
    // Keeps the subtraction below from wrapping and the head from overlapping the end. The
    // compressed data between the two is not compared in this loop.
    ASSERT_GE(document.size(), c.head.size() + end.size());
    EXPECT_EQ(document.substr(document.size() - end.size()), end);
  }
  // Clear code, 0x60, 0x40, end code at 9 bits: the whole LZW stream.
  EXPECT_EQ(written(11000, bilevel_3x2()), cases[0].head + "\x80\x18\x08\x10\x10" + kTrailer);
  // The same five LZW bytes as text: four make a group of five characters and the last one makes
  // two, J/AP'&- in all. The next check reads the file this call leaves.
  EXPECT_NE(written(1000, bilevel_3x2()).find("/LZWDecode filter def\n" + dictionary), std::string::npos);
  EXPECT_NE(read_text(eps).find(">> image\nJ/AP'&-~>" + kTrailer), std::string::npos);
}

TEST_F(EpsLayout, LanguageLinePerMode) {
  struct Case {
    const char* name;
    Picture picture;
    int32_t type;
    const char* line;  // the third line, or the one after the box
  };
  // Colour in the text form uses colorimage and is announced as an extension, whereas Indexed
  // colour spaces and filters need level 2. In the last case, both CMYK and DCT, the filter's line
  // is the one expected.
  const Case cases[] = {
      {"grey, text", bilevel_3x2(), 0, "%%EndComments"},
      {"grey, raw", bilevel_3x2(), 10000, "%%DocumentData: Binary"},
      {"grey, LZW", bilevel_3x2(), 1000, "%%LanguageLevel: 2"},
      {"paletted, text", palette_3x2(11), 0, "%%LanguageLevel: 2"},
      {"RGB, text", counting_3x2(3), 0, "%%Extensions: CMYK"},
      {"RGB, raw", counting_3x2(3), 10000, "%%LanguageLevel: 2"},
      {"CMYK, DCT", counting_3x2(4), 5400, "%%LanguageLevel: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = lines_of(written(c.type, c.picture));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.line);
  }
}

TEST_F(EpsLayout, HexadecimalLinesHold39Bytes) {
  // 313 one-bit pixels: 39 bytes and one padded byte.
  std::vector<std::string> lines = lines_of(written(0, two_colours(313, 2, true)));
  auto first = std::find(lines.begin(), lines.end(), "image");
  ASSERT_NE(first, lines.end());
  ASSERT_GE(lines.end() - first, 5);
  EXPECT_EQ(first[1].size(), 78u);
  EXPECT_EQ(first[2].size(), 2u);
  EXPECT_EQ(first[3].size(), 78u);
  EXPECT_EQ(first[4].size(), 2u);
  // CMYK lines hold ten pixels.
  lines = lines_of(written(400, noisy(23, 1, 4)));
  first = std::find(lines.begin(), lines.end(), "colorimage");
  ASSERT_NE(first, lines.end());
  ASSERT_GE(lines.end() - first, 4);
  EXPECT_EQ(first[1].size(), 80u);
  EXPECT_EQ(first[2].size(), 80u);
  EXPECT_EQ(first[3].size(), 24u);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(EpsAscii85, GroupsZerosAndLineBreaks) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // A short group of n bytes gives n + 1 characters, and z stands only for a whole group of zeros,
  // hence !! for the single zero byte. 64 bytes are 16 groups or 80 characters, so one group lands
  // on the second line.
  const Case cases[] = {
      {"four zero bytes are z, a last zero byte !!", {1, 2, 3, 4, 0, 0, 0, 0, 0}, "!<N?+z!!"},
      {"a short group", {0x80, 0x18, 0x08, 0x10, 0x10}, "J/AP'&-"},
      // Fifteen groups reach column 75; the line ends there.
      {"a full line", Bytes(64, 0xFF), repeated("s8W-!", 15) + "\n" + "s8W-!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    // Starts at 0 for each case, so that the 75 characters of a line are counted from the first
    // one written.
    int32_t column = 0;
    eps::ascii85_encode(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), stream, &column, 0);
    // open_memstream sets `text` and `size` for good only when the stream is flushed or closed, so
    // both are read after this. The buffer then belongs to the caller and has to be freed.
    std::fclose(stream);
    const std::string got(text, size);
    std::free(text);
    EXPECT_EQ(got, c.text);
  }
}

// Segments of a JPEG stream: marker and the bytes of its segment.
struct Segment {
  int marker;
  // Without the two length bytes.
  Bytes body;
};

// Walks from marker to marker up to the start of scan. A segment that is cut short or has an
// impossible length ends the walk, and the segments found before it are returned.
std::vector<Segment> segments_of(const Bytes& stream) {
  std::vector<Segment> segments;
  size_t at = 0;
  while (at + 1 < stream.size() && stream[at] == 0xFF) {
    const int marker = stream[at + 1];
    at += 2;
    // Start and end of image stand alone, with no length behind them.
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back({marker, {}});
      continue;
    }
    if (at + 2 > stream.size()) break;
    // The length is big-endian and counts its own two bytes, so anything below 2 is invalid; a
    // body of 65 bytes has length 67.
    const size_t length = size_t(stream[at]) << 8 | stream[at + 1];
    if (length < 2 || at + length > stream.size()) break;
    segments.push_back({marker, Bytes(stream.begin() + static_cast<ptrdiff_t>(at + 2),
                                      stream.begin() + static_cast<ptrdiff_t>(at + length))});
    at += length;
    if (marker == 0xDA) break;  // the entropy-coded data follows
  }
  return segments;
}

TEST_F(EpsLayout, DctStreamCarriesItsTablesAheadOfTheFrame) {
  struct Case {
    const char* name;
    Picture picture;
    int32_t type;
    int tables;
    // A sampling byte holds the horizontal factor in its high half and the vertical one in its low
    // half: 0x21 is twice the horizontal resolution of 0x11.
    Bytes components;  // id, sampling, table of each
    int firstQuantiser;
  };
  const Case cases[] = {
      {"grey, coarse", grey256(20, 9), 13000, 1, {1, 0x11, 0}, 26},
      {"grey, medium", grey256(20, 9), 14000, 1, {1, 0x11, 0}, 8},
      {"grey, fine", grey256(20, 9), 15000, 1, {1, 0x11, 0}, 3},
      {"RGB", smooth(20, 9, 3), 13000, 2, {1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1}, 26},
      {"CMYK", smooth(20, 9, 4), 13400, 2, {1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1, 4, 0x21, 0}, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = written(c.type, c.picture);
    // Skips the nine characters of the operator. If it is not found, npos + 9 wraps round to 8,
    // which the next line rejects.
    const size_t start = document.find(">> image ") + 9;
    ASSERT_GT(start, 9u);
    const Bytes stream(document.begin() + static_cast<ptrdiff_t>(start), document.end());
    const std::vector<Segment> s = segments_of(stream);
    ASSERT_EQ(s.size(), 5u) << "SOI, DQT, DHT, SOF, SOS and nothing else";
    EXPECT_EQ(s[0].marker, 0xD8);
    EXPECT_EQ(s[1].marker, 0xDB);
    EXPECT_EQ(s[2].marker, 0xC4);
    EXPECT_EQ(s[3].marker, 0xC0);
    EXPECT_EQ(s[4].marker, 0xDA);
    // A table is one byte of precision and number followed by 64 entries, so body[1] is the first
    // entry of the first table.
    EXPECT_EQ(s[1].body.size(), size_t(65 * c.tables));
    EXPECT_EQ(s[1].body[1], c.firstQuantiser) << "the standard luminance entry 16, scaled";
    // Sample precision, height, width and component count. The high bytes of the sizes are written
    // as 0, so the test pictures must stay below 256 pixels each way.
    const Bytes frame = {8, 0, uint8_t(c.picture.height), 0, uint8_t(c.picture.width),
                         uint8_t(c.components.size() / 3)};
    EXPECT_EQ(s[3].body, frame + c.components);
    const std::string end = "\xFF\xD9" + kTrailer;
    EXPECT_EQ(document.substr(document.size() - end.size()), end);
  }
}

TEST_F(EpsLayout, CcittCodesTheDarkPixelsWhicheverEntryIsDark) {
  // 13 pixels a row: the padding bits of an inverted row must stay clear.
  const Picture blackFirst = two_colours(13, 5, true, 4);
  Picture whiteFirst = blackFirst;
  // Swapping the two entries and inverting the indices describes the same picture, so the coded
  // data must come out identical.
  std::swap_ranges(whiteFirst.palette.begin(), whiteFirst.palette.begin() + 3, whiteFirst.palette.begin() + 3);
  for (uint8_t& index : whiteFirst.pixels) index = uint8_t(1 - index);
  const std::string a = written(12000, blackFirst), b = written(12000, whiteFirst);
  EXPECT_EQ(a.substr(a.find(">> image ")), b.substr(b.find(">> image ")));
}

TEST_F(EpsLayout, RawByteCountsBeyond32Bits) {
  eps_set_output_type(10400, nullptr);
  // 30000 * 20000 * 4 = 2400000000 bytes, more than a signed 32-bit integer holds. The picture is
  // only opened and closed; no rows are ever made or written.
  Picture big = blank(30000, 20000, -32);
  OpenWriteArgs args = write_args(eps, big.width, big.height, big.colours, big.palette.data());
  int32_t sendRgb = 0;
  args.sendRgbRows = &sendRgb;
  ASSERT_EQ(eps_open_write(args), 1) << pendingText;
  EXPECT_EQ(sendRgb, 1);
  eps_close_write();
  // The pending message is global, so anything this unfinished write leaves must not reach the
  // next test.
  clear_pending_message();
  EXPECT_NE(read_text(eps).find("   /DataSource currentfile 2400000000 0 string /SubFileDecode filter\n"),
            std::string::npos);
}

}  // namespace
