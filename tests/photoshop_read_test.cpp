// The Photoshop reader against documents that ImageMagick writes, checked
// against the pixels ImageMagick was given and against Pillow's decoding,
// and against hand-built documents for the unusual and damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_test_support.h"
#include "photoshop_test_support.h"

using namespace module_test;
using namespace photoshop_test;

namespace {

// Gives each test a scratch directory and a clean pending message, and drives the reader through
// read_psd, which opens a document, pulls it band by band and closes it. Documents come from
// ImageMagick or from Document structs whose fields are bent one at a time. Because the reader
// reports failure through the global pendingState and pendingText, tests that expect success print
// pendingText, and tests that expect failure go through expect_refused.
class PhotoshopRead : public ::testing::Test {
 protected:
  // read_psd takes a nonzero pendingState after a band as a failed read, so a message left over
  // from an earlier test would spoil this one.
  void SetUp() override { clear_pending_message(); }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    write_file(path, bytes);
    return path;
  }
  // Holds for both ways of failing: read_psd returns 0 when the open is refused, and also sets the
  // result to 0 when a later band leaves a message pending. Only a fragment of the message has to
  // match.
  void expect_refused(const Bytes& file, const std::string& message) {
    const Decoded d = read_psd(write("bad.psd", file));
    EXPECT_EQ(d.result, 0);
    EXPECT_NE(std::string(pendingText).find(message), std::string::npos) << pendingText;
    EXPECT_TRUE(take_pending());
  }
  ScratchDir dir;
};

// Splits interleaved samples: the first `keep` of every `channels`, and the
// last one.
Bytes every(const Bytes& samples, int channels, int first, int count) {
  Bytes out;
  // An incomplete group at the end is dropped. With channels 4, first 3 and count 1, the samples R
  // G B A R G B A give A A.
  for (size_t i = 0; i + channels <= samples.size(); i += size_t(channels)) {
    out.insert(out.end(), samples.begin() + long(i) + first, samples.begin() + long(i) + first + count);
  }
  return out;
}

TEST_F(PhotoshopRead, ReadsWhatImageMagickWrites) {
  REQUIRE_TOOLS(kImageMagick, "pgmnoise");
  const std::string d = dir.file("");
  // Fixed seeds keep the pictures repeatable, and a different seed for each plane makes swapped
  // channels show. The width of 37 is no multiple of 8, so bitmap rows end in a partly used byte,
  // and 11 rows in bands of 3 leave a short last band of 2. The braces let one redirection silence
  // the whole chain.
  ASSERT_EQ(run("{ pgmnoise -randomseed=1 37 11 > " + d + "r.pgm && pgmnoise -randomseed=2 37 11 > " + d +
                "g.pgm && pgmnoise -randomseed=3 37 11 > " + d + "b.pgm && rgb3toppm " + d + "r.pgm " + d +
                "g.pgm " + d + "b.pgm > " + d + "noise.ppm && pgmtopbm -threshold " + d + "g.pgm > " + d +
                "bits.pbm && ppmpat -camo -randomseed=3 120 50 > " + d + "camo.ppm; } 2>/dev/null"),
            0);
  // Uses the blue noise plane as the opacity mask, so the expected alpha varies from pixel to
  // pixel.
  const std::string alpha = " " + d + "b.pgm -alpha off -compose CopyOpacity -composite";
  struct Case {
    const char* what;
    std::string chain;  // ImageMagick input and operators, depth included
    std::string form;   // what the reader should deliver, as ImageMagick's raw form
    int colours, cmyk, alpha;
    bool fromDocument;  // the pixels as ImageMagick reads its document back (16 bits scaled to 8)
    int depth;          // of the channels ImageMagick wrote
  };
  const Case cases[] = {
      {"RGB", d + "noise.ppm -depth 8", "rgb", -24, 0, 0, false, 8},
      {"greyscale", d + "r.pgm -depth 8", "gray", 256, 0, 0, false, 8},
      {"indexed", d + "camo.ppm -type palette -depth 8", "rgb", 256, 0, 0, false, 8},
      {"bitmap", d + "bits.pbm", "gray", 2, 0, 0, false, 1},
      {"CMYK", d + "noise.ppm -colorspace cmyk -depth 8", "cmyk", 0, 1, 0, false, 8},
      {"RGBA", d + "noise.ppm" + alpha + " -depth 8", "rgba", -24, 0, 1, false, 8},
      {"CMYK with alpha", d + "noise.ppm -colorspace cmyk" + alpha + " -depth 8", "cmyka", 0, 1, 1, false, 8},
      {"16-bit RGB", d + "noise.ppm -depth 16", "rgb", -24, 0, 0, true, 16},
  };
  for (const Case& c : cases) {
    for (const char* compression : {"none", "RLE"}) {
      SCOPED_TRACE(std::string(c.what) + ", compression " + compression);
      const std::string psd = d + "t.psd", expected = d + "expected";
      ASSERT_EQ(run(std::string(kImageMagick) + " " + c.chain + " -units PixelsPerInch -density 300x150 -compress " +
                    compression + " " + psd),
                0);
      // The expected pixels normally come from the same operators without passing through a
      // document. For 16 bits they come from the document itself, where [0] picks the merged
      // image, so that both sides start from the same stored samples before scaling to 8 bits.
      ASSERT_EQ(run(std::string(kImageMagick) + " " + (c.fromDocument ? psd + "[0]" : c.chain) + " -depth 8 " + c.form +
                    ":" + expected + " 2>/dev/null"),
                0);
      const Bytes want = read_file(expected);
      // Guards the index on the next line against a missing or truncated document.
      ASSERT_GT(read_file(psd).size(), 26u);
      // Byte 23 is the low byte of the header's depth field. Checking it proves that ImageMagick
      // really wrote the depth the case is meant to exercise.
      EXPECT_EQ(read_file(psd)[23], c.depth);
      const Decoded got = read_psd(psd, 1);
      ASSERT_EQ(got.result, 1) << pendingText;
      EXPECT_EQ(got.width, c.what == std::string("indexed") ? 120 : 37);
      EXPECT_EQ(got.colours, c.colours);
      EXPECT_EQ(got.cmyk, c.cmyk);
      EXPECT_EQ(got.alpha, c.alpha);
      EXPECT_EQ(got.xres, 300);
      EXPECT_EQ(got.yres, 150);
      // The raw form interleaves alpha with the colours while the reader delivers it in rows of
      // its own, so the expected bytes are split: for rgba, samples 0 to 2 are pixels and sample 3
      // is alpha.
      if (c.form == "rgba" || c.form == "cmyka") {
        const int channels = c.form == "rgba" ? 4 : 5;
        EXPECT_TRUE(got.pixels == every(want, channels, 0, channels - 1));
        EXPECT_TRUE(got.alphaRows == every(want, channels, channels - 1, 1));
      } else if (c.colours == 2) {
        Bytes indices;
        // The bitmap also has the form "gray", so this branch must come before the general grey
        // one. Raw grey 0 becomes index 1 and 255 becomes index 0.
        for (uint8_t v : want) indices.push_back(v == 0);  // 1 is black
        EXPECT_TRUE(got.pixels == indices);
      } else if (c.form == "gray") {
        EXPECT_TRUE(got.pixels == want);
        // Grey pixels are palette indices, so they equal the grey values only if the palette is an
        // even ramp; the blue byte of entry 77 samples that.
        EXPECT_EQ(got.palette[3 * 77 + 2], 77);
      } else {
        // Indexed rows are compared as colours, which leaves the order of palette entries free.
        // For RGB and CMYK, expanded returns the pixels untouched because colours is not positive.
        EXPECT_TRUE(expanded(got) == want);
      }
    }
  }
}

// Pillow, a second decoder, agrees on every mode it reads correctly.
TEST_F(PhotoshopRead, AgreesWithPillow) {
  REQUIRE_TOOLS(kImageMagick, kPillow, "ppmpat");
  const std::string d = dir.file("");
  ASSERT_EQ(run("ppmpat -camo -randomseed=8 64 21 > " + d + "camo.ppm 2>/dev/null"), 0);
  struct Case {
    const char* what;
    const char* operators;
    const char* pillowMode;
    bool expand;  // palette rows as RGB
  };
  const Case cases[] = {{"RGB", "", "RGB", false},
                        {"indexed", " -type palette", "RGB", true},
                        {"greyscale", " -colorspace gray", "L", false},
                        {"CMYK", " -colorspace cmyk", "CMYK", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string psd = d + "t.psd";
    ASSERT_EQ(run(std::string(kImageMagick) + " " + d + "camo.ppm" + c.operators + " -depth 8 -compress RLE " + psd), 0);
    const Decoded got = read_psd(psd);
    ASSERT_EQ(got.result, 1) << pendingText;
    const Bytes theirs = pillow_bytes(psd, c.pillowMode, d + "pil");
    // pillow_bytes returns nothing when its script fails, so this separates a decoder that could
    // not run from a real difference in pixels.
    ASSERT_FALSE(theirs.empty());
    // Pillow is asked for RGB in the indexed case, so the reader's indices have to go through the
    // palette before the comparison.
    EXPECT_TRUE((c.expand ? expanded(got) : got.pixels) == theirs);
  }
}

TEST_F(PhotoshopRead, AlphaOnlyWhenAskedFor) {
  Document doc;
  doc.channels = 4;
  doc.width = 2;
  doc.height = 1;
  doc.data = {1, 2, 3, 4, 5, 6, 7, 8};  // red, green, blue, alpha planes
  const std::string path = write("a.psd", document(doc));
  Decoded d = read_psd(path, 0);
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.alpha, 1);
  EXPECT_EQ(d.pixels, (Bytes{1, 3, 5, 2, 4, 6}));
  // read_psd fills its alpha buffer with 0xEE beforehand, so these bytes show that the reader left
  // it alone, although it still reports that the document has alpha.
  EXPECT_EQ(d.alphaRows, (Bytes{0xEE, 0xEE}));
  d = read_psd(path, 1);
  EXPECT_EQ(d.alphaRows, (Bytes{7, 8}));

  doc.mode = PhotoshopCmyk;  // four channels of CMYK have no alpha
  d = read_psd(write("c.psd", document(doc)), 1);
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.alpha, 0);
  EXPECT_EQ(d.cmyk, 1);
  // CMYK samples are delivered inverted, as 255 minus the stored value: the first pixel's 1, 3, 5,
  // 7 become 254, 252, 250, 248.
  EXPECT_EQ(d.pixels, (Bytes{254, 252, 250, 248, 253, 251, 249, 247}));
}

// Channels beyond the colour channels and one alpha are passed over, in
// every mode.
TEST_F(PhotoshopRead, ExtraChannelsArePassedOver) {
  struct Case {
    const char* what;
    int mode, channels;
    Bytes pixels, alpha;
  };
  // Plane c holds 10c + x.
  const Case cases[] = {
      {"RGB of five channels", PhotoshopRgb, 5, {0, 10, 20, 1, 11, 21}, {30, 31}},
      {"greyscale of three", PhotoshopGreyscale, 3, {0, 1}, {10, 11}},
      {"indexed of two", PhotoshopIndexed, 2, {0, 1}, {10, 11}},
      {"multichannel of four", PhotoshopMultichannel, 4, {0, 1}, {10, 11}},
      {"CMYK of six", PhotoshopCmyk, 6, {255, 245, 235, 225, 254, 244, 234, 224}, {40, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    doc.mode = c.mode;
    doc.channels = c.channels;
    doc.width = 2;
    doc.height = 1;
    // The table's content does not matter here, since the pixels compared are indices.
    if (c.mode == PhotoshopIndexed) doc.colourData = Bytes(768, 9);
    for (int ch = 0; ch < c.channels; ++ch) doc.data = cat({doc.data, Bytes{uint8_t(10 * ch), uint8_t(10 * ch + 1)}});
    const Decoded d = read_psd(write("x.psd", document(doc)), 1);
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.alpha, 1);
    EXPECT_EQ(d.pixels, c.pixels);
    EXPECT_EQ(d.alphaRows, c.alpha);
  }
}

TEST_F(PhotoshopRead, PackBitsChannelsFoundThroughTheRowCounts) {
  // Two rows of three pixels in each of three channels; the rows of the
  // first channel are coded with a run, a literal and a no-op record.
  Document doc;
  doc.compression = PhotoshopPackBits;
  // The first row is 254, 7, a run of 257 - 254 = 3 sevens. The second is 128, which yields
  // nothing, then 2, which announces three literal bytes: 1, 2, 3.
  const Bytes red = {uint8_t(257 - 3), 7, 128, 2, 1, 2, 3};
  const Bytes green = {2, 4, 5, 6, 2, 7, 8, 9};
  const Bytes blue = {uint8_t(257 - 3), 0, uint8_t(257 - 3), 255};
  // The six row counts come first, channel by channel: red 2 and 5, green 4 and 4, blue 2 and 2.
  // The no-op counts towards red's 5, since the counts measure packed bytes, not pixels.
  doc.data = cat({be16(2), be16(5), be16(4), be16(4), be16(2), be16(2), red, green, blue});
  // Bands of one row make the reader pick up the second row of every channel in a separate call.
  const Decoded d = read_psd(write("p.psd", document(doc)), 0, 1);
  ASSERT_EQ(d.result, 1) << pendingText;
  EXPECT_EQ(d.pixels, (Bytes{7, 4, 0, 7, 5, 0, 7, 6, 0, 1, 7, 255, 2, 8, 255, 3, 9, 255}));
}

TEST_F(PhotoshopRead, ResolutionAmongOtherResources) {
  Document doc;
  doc.data = Bytes(18, 0);
  struct Case {
    const char* what;
    Bytes resources;
    int xres, yres;
  };
  Bytes runsPast = resource(1000, "", Bytes(8, 0));
  // Byte 11 is the low byte of the size field, after the signature, the id and the padded empty
  // name. The size becomes 200 while the whole section holds only 48 bytes.
  runsPast[11] = 200;  // size far beyond the section
  const Case cases[] = {
      {"after an odd-sized named resource",
       cat({resource(1000, "ab", Bytes(3, 1)), resource(1001, "abc", Bytes(1, 2)), resolution_resource(300, 150)}),
       300, 150},
      {"none", {}, 0, 0},
      {"a resource running past the section", cat({runsPast, resolution_resource(300, 150)}), 0, 0},
      {"a short resolution resource", resource(kPhotoshopResolutionId, "", Bytes(8, 1)), 0, 0},
      {"something other than 8BIM", cat({Bytes(12, 'x'), resolution_resource(300, 150)}), 0, 0},
  };
  // A damaged resource costs only the resolution, which reads as 0; the document still opens, and
  // the pixels must still be found after the section.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc.resources = c.resources;
    const Decoded d = read_psd(write("r.psd", document(doc)));
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.xres, c.xres);
    EXPECT_EQ(d.yres, c.yres);
    EXPECT_EQ(d.pixels, Bytes(18, 0));
  }
}

// The indexed table holds every red, then every green, then every blue.
TEST_F(PhotoshopRead, IndexedTableInThreeRuns) {
  Document doc;
  doc.mode = PhotoshopIndexed;
  doc.channels = 1;
  doc.data = {0, 1, 2, 3, 4, 5};
  // 768 bytes hold 256 entries and 48 bytes hold 16. In the short table green therefore starts at
  // offset 16, not 256, so entry 5 is 5, 105, 205 either way.
  for (int length : {768, 48}) {
    SCOPED_TRACE(length);
    doc.colourData.clear();
    const int entries = length / 3;
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < entries; ++i) doc.colourData.push_back(uint8_t(i + 100 * c));
    }
    const Decoded d = read_psd(write("i.psd", document(doc)));
    ASSERT_EQ(d.result, 1) << pendingText;
    EXPECT_EQ(d.colours, 256);
    EXPECT_EQ(Bytes(d.palette + 3 * 5, d.palette + 3 * 5 + 3), (Bytes{5, 105, 205}));
    // Entry 20 lies beyond the 16 entries of the short table and must be black, even though 256
    // colours are reported.
    EXPECT_EQ(d.palette[3 * 20], length == 768 ? 20 : 0);
  }
}

TEST_F(PhotoshopRead, UnsupportedDocumentsGetTheirMessage) {
  struct Case {
    const char* what;
    Document doc;
    std::string message;
  };
  std::vector<Case> cases;
  // Each case starts from a readable 3 by 2 RGB document, so the refusal can be traced to the
  // fields that `change` sets.
  auto add = [&cases](const char* what, auto change, const std::string& message) {
    Document doc;
    doc.data = Bytes(18, 0);
    change(doc);
    cases.push_back({what, doc, message});
  };
  add("version 2", [](Document& d) { d.version = 2; }, "this file is version 2)");
  add("Lab mode", [](Document& d) { d.mode = 9; }, "Unsupported mode: 9");
  add("duotone mode", [](Document& d) { d.mode = 8; }, "Unsupported mode: 8");
  add("compression 3", [](Document& d) { d.compression = 3; }, "Unsupported compression type: 3.");
  add("32-bit channels", [](Document& d) { d.depth = 32; }, "Unsupported depth: 32");
  add("1-bit RGB", [](Document& d) { d.depth = 1; }, "Unsupported depth: 1");
  add("8-bit bitmap", [](Document& d) { d.mode = PhotoshopBitmap; d.channels = 1; }, "Unsupported depth: 8");
  add("16-bit indices", [](Document& d) { d.mode = PhotoshopIndexed; d.channels = 1; d.depth = 16; d.colourData = Bytes(768, 0); },
      "Unsupported depth: 16");
  add("no width", [](Document& d) { d.width = 0; }, "Error reading Adobe Photoshop file");
  // One more than the format's limit of 30000; the 57 channels below likewise exceed the limit of
  // 56 by one.
  add("too wide", [](Document& d) { d.width = 30001; }, "Error reading Adobe Photoshop file");
  add("no channels", [](Document& d) { d.channels = 0; }, "Error reading Adobe Photoshop file");
  add("57 channels", [](Document& d) { d.channels = 57; }, "Error reading Adobe Photoshop file");
  add("RGB of two channels", [](Document& d) { d.channels = 2; }, "Error reading Adobe Photoshop file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(document(c.doc), c.message);
  }
}

TEST_F(PhotoshopRead, DamagedDocumentsAreReadErrors) {
  Document doc;
  doc.data = Bytes(18, 0);
  const Bytes good = document(doc);
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes longSection = good;
  // This is the low byte of the length: 0x70 claims 112 bytes in a file of 58. Byte 37 is the same
  // byte of the layer section's length.
  longSection[29] = 0x70;  // colour mode data longer than the file
  Bytes longLayers = good;
  longLayers[37] = 0x70;
  Document table = doc;
  table.compression = PhotoshopPackBits;
  // Three channels of 30000 rows need 180000 bytes of two-byte counts, and only 40 follow.
  table.height = 30000;  // a row count table bigger than the file
  table.data = Bytes(40, 0);
  // The cut at 20 falls inside the width field, and the cut at 33 leaves three of the four bytes
  // of the resource section's length.
  const Case cases[] = {
      {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
      {"cut in the sections", Bytes(good.begin(), good.begin() + 33)},
      {"colour mode data past the end", longSection},
      {"layer section past the end", longLayers},
      {"row count table past the end", document(table)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(c.file, "Error reading Adobe Photoshop file");
  }
  // Data that ends early fails on the band that needs it.
  for (int compression : {PhotoshopRaw, PhotoshopPackBits}) {
    SCOPED_TRACE(compression);
    Document cut = doc;
    cut.compression = compression;
    // The counts promise six rows of 2 bytes, 12 in all, but only 3 follow. The raw variant has 10
    // of its 18 bytes, so it ends within the green plane.
    cut.data = compression ? cat({be16(2), be16(2), be16(2), be16(2), be16(2), be16(2), Bytes{2, 1, 2}})
                           : Bytes(10, 0);
    expect_refused(document(cut), "Error reading Adobe Photoshop file");
  }
}

TEST_F(PhotoshopRead, Identify) {
  Document doc;
  doc.data = Bytes(18, 0);
  EXPECT_TRUE(photoshop_identify(write("a.psd", document(doc)).c_str()));
  EXPECT_FALSE(photoshop_identify(write("b.psd", Bytes{'8', 'B', 'P'}).c_str()));
  // 8BIM is the signature of an image resource, not of a document, so sharing the first two
  // characters must not be enough. The file before it is shorter than a signature.
  EXPECT_FALSE(photoshop_identify(write("c.psd", Bytes{'8', 'B', 'I', 'M', 0, 1}).c_str()));
}

}  // namespace
