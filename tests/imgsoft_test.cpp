// Img Software Set: imgtoppm reads our paletted files; the records and the
// true-colour header and planes as written; colour maps and records the
// reader refuses; which true-colour headers are recognised; the writer's
// size limits; missing or short plane files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/special/imgsoft.h"
#include "small_formats_test_support.h"

using namespace small_formats_test;

namespace {

// Tests the Img Software Set format in both its shapes: one paletted file of tagged records, and a
// true-colour header with three separate plane files. The small builders here assemble records by
// hand, so that reader tests can use orders, sizes and omissions that the writer would not
// produce. Some tests call the module directly and compare bytes, others run the whole program and
// look for its error message. File names inside the scratch folder are reused between cases, so a
// case depends on the files written just before it.
std::string record(const char* tag, const Bytes& data) {
  char length[9];
  // The length is decimal text, right-aligned in eight characters: 48 bytes of CM data start with
  // "CM      48".
  std::snprintf(length, sizeof length, "%8d", int(data.size()));
  return tag + std::string(length) + std::string(data.begin(), data.end());
}

std::string attributes(int width, int height, int colours) {
  char text[13];
  // Three fields of four characters fill the buffer up to its terminator; 3, 2, 4 become "   3   2
  // 4". A number of five digits would push the last field out.
  std::snprintf(text, sizeof text, "%4d%4d%4d", width, height, colours);
  return record("AT", text_bytes(text));
}

Bytes grey_palette(int count) {
  Bytes palette;
  // Spreads the greys from 0 to 255, so 4 entries give 0, 85, 170 and 255. The count must be at
  // least 2, as 1 would divide by zero.
  for (int i = 0; i < count; ++i) palette.insert(palette.end(), 3, uint8_t(i * 255 / (count - 1)));
  return palette;
}

class ImgSoft : public SmallFormatTest {};

TEST_F(ImgSoft, ImgtoppmReadsOurPalettedFiles) {
  REQUIRE_TOOLS(kImageMagick, "imgtoppm");
  for (const char* colours : {"16", "256"}) {
    SCOPED_TRACE(colours);
    // The reference in.ppm is made from in.gif, after the colour reduction, so both sides of the
    // comparison start from the same pixels.
    ASSERT_EQ(sh(std::string("/usr/bin/convert -size 41x27 xc: +noise Random -colors ") + colours +
                 " in.gif && /usr/bin/convert in.gif -depth 8 in.ppm"),
              0);
    ASSERT_EQ(korvos2("--Q in.gif out.img"), 0) << log();
    // The leading S belongs to the "SCMI" signature and shows that the paletted shape was written;
    // a true-colour header begins with its size fields.
    ASSERT_EQ(read_file(file("out.img"))[0], 'S');
    ASSERT_EQ(sh("imgtoppm out.img > theirs.ppm"), 0);
    // Comparing colours rather than indices leaves the order of the palette free.
    EXPECT_TRUE(rgb_of_pnm(read_file(file("theirs.ppm"))).rgb == rgb_of_pnm(read_file(file("in.ppm"))).rgb);
  }
}

TEST_F(ImgSoft, LayoutsAsWritten) {
  const Bytes palette = grey_palette(16);
  Bytes pixels(64 * 48);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 16);
  ASSERT_TRUE(write_all(imgsoftModule, file("out.img"), image_of(64, 48, 16, palette, pixels))) << pendingText;
  // The lengths follow from the image: 16 colours x 3 = 48 bytes of map and 64 x 48 = 3072 bytes
  // of pixels.
  EXPECT_EQ(read_file(file("out.img")),
            text_bytes("SCMI   1AT      12  64  48  16CM      48") + palette + text_bytes("PD    3072") + pixels);

  Bytes rgb;
  // The three channels follow different formulas, so swapped planes or a wrong stride would show.
  for (size_t i = 0; i < pixels.size(); ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i / 7), uint8_t(255 - i)});
  ASSERT_TRUE(write_all(imgsoftModule, file("true.img"), image_of(64, 48, -24, {}, rgb))) << pendingText;
  EXPECT_EQ(read_text(file("true.img")), "  64  48    ");
  for (int plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    Bytes expected;
    // Picks every third sample starting at the plane's own offset: plane 1 takes samples 1, 4, 7
    // and so on.
    for (size_t i = plane; i < rgb.size(); i += 3) expected.push_back(rgb[i]);
    EXPECT_EQ(read_file(file(std::string("true") + imgsoft::kPlaneExtensions[plane])), expected);
  }
  // Only the header file is named; the reader has to find the planes beside it.
  const Decoded back = read_all(imgsoftModule, file("true.img"));
  ASSERT_EQ(back.result, 1) << back.message;
  EXPECT_EQ(back.colours, -24);
  EXPECT_EQ(back.pixels, rgb);
}

TEST_F(ImgSoft, RecordsAsRead) {
  const Bytes palette = grey_palette(4);
  // Records may come in any order, and unknown ones are passed over. The bad maps miss their
  // limits narrowly: 771 bytes are 257 entries, and 5 colours would need 15 bytes where 12 are
  // given. The short attribute record has two of its three fields.
  const struct {
    const char* what;
    std::string file;
    const char* message;  // null: read as 3 x 2 pixels 0 1 2 3 0 3
  } cases[] = {
      {"the written order", attributes(3, 2, 4) + record("CM", palette), nullptr},
      {"the colour map first, another record between", record("CM", palette) + record("XY", {1, 2, 3}) +
                                                          attributes(3, 2, 4),
       nullptr},
      {"a longer attribute record", record("AT", text_bytes("   3   2   4 and more")) + record("CM", palette),
       nullptr},
      {"a colour map of more than 256 entries", attributes(3, 2, 4) + record("CM", Bytes(771, 1)),
       "Colour map >256 entries."},
      {"a colour map of another size", attributes(3, 2, 5) + record("CM", palette),
       "Colour map size doesn't map image depth."},
      {"no attribute record", record("CM", grey_palette(256)), "gives no image size"},
      {"a short attribute record", record("AT", text_bytes("   3   2")) + record("CM", palette),
       "Error reading Img Software Set file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pixels = {0, 1, 2, 3, 0, 3};
    write_file(file("in.img"), text_bytes("SCMI   1" + c.file) + text_bytes("PD       6") + pixels);
    // Holds for the refused cases too: recognition does not judge the records, so their faults
    // surface as error messages during decoding.
    EXPECT_EQ(imgsoft_identify(file("in.img").c_str()), 1);
    if (c.message != nullptr) {
      expect_refused("-k in.img out.ppm", c.message);
      continue;
    }
    const Decoded d = read_all(imgsoftModule, file("in.img"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.colours, 4);
    EXPECT_EQ(Bytes(d.palette, d.palette + 12), palette);
    EXPECT_EQ(d.pixels, pixels);
  }
  // The search for the pixel data ends with the file.
  write_file(file("in.img"), text_bytes("SCMI   1" + attributes(3, 2, 4) + record("CM", palette)));
  expect_refused("-k in.img out.ppm", "Error reading Img Software Set file.");
  // Pixels the colour map lacks come out as index 0.
  write_file(file("in.img"), text_bytes("SCMI   1" + attributes(3, 1, 4) + record("CM", palette) + "PD       3") +
                                 Bytes{3, 4, 255});
  // Four entries allow indices 0 to 3, so 3 survives while 4, the first one past the map, and 255
  // become 0.
  EXPECT_EQ(read_all(imgsoftModule, file("in.img")).pixels, (Bytes{3, 0, 0}));
}

TEST_F(ImgSoft, TrueColourHeadersRecognised) {
  // The planes hold 5 x 5 bytes, yet a 64 x 48 header is recognised beside them, so recognition
  // does not compare their length with the size.
  for (const char* plane : {"in.r", "in.g", "in.b"}) write_file(file(plane), Bytes(25, 0));
  // A header needs twelve characters: two numeric fields, each at least 5, and a tail that may be
  // spaces or zeros. The eight-character one is too short, and a stray letter or a 1 in the tail
  // is refused.
  const struct {
    const char* header;
    bool recognised;
  } cases[] = {
      {"  64  48    ", true}, {"   5   5    ", true},  {"   4  48    ", false}, {"  64   4    ", false},
      {"  64  480000", true}, {"  64  48  1 ", false}, {"  6x  48    ", false}, {"  64  48", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    write_text(file("in.img"), c.header);
    EXPECT_EQ(imgsoft_identify(file("in.img").c_str()), c.recognised ? 1 : 0);
  }
  // Without its three planes a header of digits is something else.
  std::filesystem::remove(file("in.b"));
  write_text(file("in.img"), "  64  48    ");
  EXPECT_EQ(imgsoft_identify(file("in.img").c_str()), 0);
}

TEST_F(ImgSoft, PlaneFilesMissingOrShort) {
  // At 6 x 5 pixels a plane needs 30 bytes. The blue one is first missing, then one byte short,
  // then complete; the final success shows that nothing else caused the refusals.
  write_text(file("in.img"), "   6   5    ");
  write_file(file("in.r"), Bytes(30, 1));
  write_file(file("in.g"), Bytes(30, 2));
  expect_refused("-= 61 -k in.img out.ppm", "Error reading Img Software Set file.");
  write_file(file("in.b"), Bytes(29, 3));
  expect_refused("-k in.img out.ppm", "Error reading Img Software Set file.");
  write_file(file("in.b"), Bytes(30, 3));
  EXPECT_EQ(korvos2("-k in.img out.ppm"), 0) << log();
}

TEST_F(ImgSoft, SizesTheFieldsCannotHold) {
  // The size fields are four characters wide, so 10000 is the first value that does not fit. Each
  // side is tried alone, in both shapes of the format.
  for (const auto& [width, height] : {std::pair{10000, 1}, std::pair{1, 10000}}) {
    SCOPED_TRACE(width);
    for (int32_t colours : {2, -24}) {
      EXPECT_FALSE(write_all(imgsoftModule, file("big.img"),
                             image_of(width, height, colours, Bytes(6, 0), Bytes(size_t(width) * height * 3, 0))));
      EXPECT_EQ(std::string(pendingText), "Img Software Set files hold at most 9999 pixels a side.\n");
      // The loop writes again at once, so the message must go before the next round.
      clear_pending_message();
      // A refused size must leave neither a header nor plane files behind.
      EXPECT_EQ(names(), std::set<std::string>{});
    }
  }
  // The largest size that fits is still written.
  EXPECT_TRUE(write_all(imgsoftModule, file("wide.img"), image_of(9999, 1, 2, Bytes(6, 0), Bytes(9999, 1))));
}

TEST_F(ImgSoft, FailedConversionsLeaveNoPlaneFiles) {
  // A colour input cut short: the run (allowed to overwrite) fails after
  // the planes were begun, and the plane of an earlier image stays as it was.
  write_file(file("in.ppm"), text_bytes("P6\n20 20\n255\n") + Bytes(300, 7));
  // The input above needs 20 x 20 x 3 = 1200 bytes and has 300, so reading breaks off after five
  // rows. These three bytes stand for the earlier plane that must survive.
  write_file(file("out.g"), Bytes{1, 2, 3});
  expect_refused("--Q in.ppm out.img", "Error reading Portable BitMap (PBM) file.");
  EXPECT_EQ(read_file(file("out.g")), (Bytes{1, 2, 3}));
}

}  // namespace
