// SGI images: the reader against files that pnmtosgi and Pillow write, the
// writer through sgitopnm and Pillow, hand-built files for the header checks
// and the run-length packets.
#include <gtest/gtest.h>

#include "formats/common/sgi.h"
#include "raster_test_support.h"

using namespace module_test;

namespace {


// One test picture, given as the shell command that makes it.
struct Source {
  // Used in failure traces, but also as data: a name that starts with "colour" makes the read test
  // expect -24 colours instead of 256.
  const char* what;
  const char* command;  // writes a PNM of maxval 255 to standard output; $D is the scratch folder
};

// Fixed seeds give the same pictures on each run. Widths of 300 and 261 are more than one
// run-length packet can cover. Other tests pick entries 0 and 3 by index as their grey and colour
// noise, so new entries belong at the end.
constexpr Source kSources[] = {
    {"grey noise", "pgmnoise -randomseed=1 13 7"},
    {"grey flat rows of 300", "pgmmake 0.3 300 4"},
    {"bilevel", "pgmnoise -randomseed=2 13 7 | pgmtopbm -threshold | pamdepth 255"},
    {"colour noise", "pgmnoise -randomseed=31 13 7 > $D/r.pgm; pgmnoise -randomseed=32 13 7 > $D/g.pgm; "
                     "pgmnoise -randomseed=33 13 7 > $D/b.pgm; rgb3toppm $D/r.pgm $D/g.pgm $D/b.pgm"},
    {"colour pattern", "ppmpat -gingham3 -randomseed=4 261 9"},
};

// Compares sgiModule with two independent programs, sgitopnm and Pillow, so that an error shared
// by our reader and writer can't cancel itself out.
class Sgi : public RasterTest {
 protected:
  Sgi() : RasterTest({"pnmtosgi", "sgitopnm", "pgmnoise"}) {}
  std::string make(const Source& s, const std::string& name) { return RasterTest::make(s.command, name); }
  // Pillow's decoding of `path`: mode, then the raw pixel bytes.
  std::string pillow_mode(const std::string& path, const std::string& bytesOut) {
    const std::string modeFile = dir.file("mode.txt");
    // The script travels inside double quotes in the shell, so it may use single quotes only. The
    // empty end keeps a newline out of the mode, which callers compare with exact strings such as
    // "RGBA".
    const std::string script = "from PIL import Image; im = Image.open('" + path + "'); open('" + bytesOut +
                               "', 'wb').write(im.tobytes()); print(im.mode, end='')";
    // A failed decoding gives an empty mode, which matches none of the modes the tests expect.
    if (run(std::string(kPython) + " -c \"" + script + "\" > " + modeFile + " 2>/dev/null") != 0) return "";
    const Bytes mode = read_file(modeFile);
    return std::string(mode.begin(), mode.end());
  }
  void pillow(const std::string& script) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(run(std::string(kPython) + " -c \"from PIL import Image\n" + script + "\" 2>/dev/null"), 0) << script;
  }
};

TEST_F(Sgi, ReadsWhatPnmtosgiWritesVerbatimAndCoded) {
  for (const Source& s : kSources) {
    const std::string input = make(s, "in.pnm");
    for (const char* option : {"-verbatim", "-rle"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      const std::string sgi = dir.file("in.sgi");
      ASSERT_EQ(run(std::string("pnmtosgi ") + option + " " + input + " > " + sgi + " 2>/dev/null"), 0);
      // sgitopnm decodes the same file, so the comparison is between two readers and not with the
      // picture that went in.
      const RgbImage expected = reference("sgitopnm " + sgi);
      ASSERT_TRUE(expected.ok);
      const Decoded d = read_all(sgiModule, sgi);
      ASSERT_EQ(d.result, 1) << d.message;
      EXPECT_EQ(d.width, expected.width);
      EXPECT_EQ(d.height, expected.height);
      // Grey and bilevel pictures both come back as 256 colours, since the file holds a single
      // 8-bit channel for either of them.
      EXPECT_EQ(d.colours, std::string(s.what).rfind("colour", 0) == 0 ? -24 : 256);
      EXPECT_TRUE(rgb_of(d) == expected.rgb);
    }
  }
}

TEST_F(Sgi, ReadsPillowsAlphaAndTwoByteFiles) {
  REQUIRE_TOOLS(kPillow);
  const std::string rgb = make(kSources[3], "rgb.ppm"), grey = make(kSources[0], "grey.pgm");
  const std::string rgba = dir.file("rgba.sgi"), wide = dir.file("rgb16.sgi"), wideGrey = dir.file("grey16.sgi");
  pillow("im = Image.open('" + rgb + "'); a = Image.linear_gradient('L').resize(im.size); im.putalpha(a); "
         "im.save('" + rgba + "')\n"
         "im.convert('RGB').save('" + wide + "', bpc=2)\n"
         "Image.open('" + grey + "').save('" + wideGrey + "', bpc=2)");
  // The fourth header byte is the sample size. Without this check the test could pass on ordinary
  // one-byte files.
  ASSERT_EQ(read_file(wide)[3], 2) << "Pillow did not write two-byte samples";

  const std::string bytes = dir.file("pillow.bin");
  ASSERT_EQ(pillow_mode(rgba, bytes), "RGBA");
  const Bytes pillowRgba = read_file(bytes);
  const Decoded d = read_all(sgiModule, rgba, 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.alphaInInput, 1);
  // Pillow gives four bytes a pixel and our reader one alpha byte a pixel, so this also fixes the
  // pixel count before the loop.
  ASSERT_EQ(pillowRgba.size(), d.alpha.size() * 4);
  Bytes ours;
  for (size_t i = 0; i < d.alpha.size(); ++i) {
    // Our reader keeps colour and alpha in separate buffers; they are interleaved here to match
    // Pillow's R, G, B, A order.
    ours.insert(ours.end(), d.pixels.begin() + 3 * i, d.pixels.begin() + 3 * i + 3);
    ours.push_back(d.alpha[i]);
  }
  EXPECT_TRUE(ours == pillowRgba);

  for (const std::string& path : {wide, wideGrey}) {
    SCOPED_TRACE(path);
    const std::string mode = pillow_mode(path, bytes);
    ASSERT_TRUE(mode == "RGB" || mode == "L") << mode;
    const Decoded two = read_all(sgiModule, path);
    ASSERT_EQ(two.result, 1) << two.message;
    // A direct comparison works for the grey file too: its palette indices are the grey values
    // that Pillow stores in mode "L".
    EXPECT_TRUE(two.pixels == read_file(bytes));
  }
}

// ---- Hand-built files ---------------------------------------------------

struct SgiFile {
  // The defaults describe a verbatim 1 x 1 grey picture, for which a single data byte is enough.
  // Tests change just the fields they are about.
  int storage = 0, bytesPerSample = 1, dimension = 3;
  int width = 1, height = 1, zSize = 1;
  uint32_t colourMap = 0;
  Bytes data;  // after the 512-byte header
};

// Lays out the big-endian header: magic at 0, storage at 2, sample size at 3, then dimension,
// width, height and z size as words at 4, 6, 8 and 10. The pixel minimum is at 12 and the maximum
// at 16. Nothing is checked, so broken headers can be built as well.
Bytes build(const SgiFile& f) {
  Bytes out;
  put_be16(out, kSgiMagic);
  out.push_back(static_cast<uint8_t>(f.storage));
  out.push_back(static_cast<uint8_t>(f.bytesPerSample));
  for (int v : {f.dimension, f.width, f.height, f.zSize}) put_be16(out, v);
  put_be32(out, 0);
  put_be32(out, 255);
  // Fills the bytes between the pixel maximum and the colour map field with zeros, the image name
  // among them.
  out.resize(104, 0);
  put_be32(out, f.colourMap);
  out.resize(512, 0);
  out.insert(out.end(), f.data.begin(), f.data.end());
  return out;
}

// Start and length tables for coded rows, followed by the rows.
Bytes coded_data(int rowsTotal, const std::vector<Bytes>& rows) {
  Bytes tables, body;
  // The tables take 8 bytes a row, 4 for the start and 4 for the length, and starts count from the
  // beginning of the file. For two rows of 4 and 3 bytes the starts are 528 and 532. This only
  // holds when rowsTotal equals the number of rows passed.
  uint32_t at = 512 + 8 * rowsTotal;
  for (const Bytes& row : rows) {
    put_be32(tables, at);
    at += static_cast<uint32_t>(row.size());
  }
  // All lengths follow all starts; the two are not stored in pairs.
  for (const Bytes& row : rows) put_be32(tables, static_cast<uint32_t>(row.size()));
  for (const Bytes& row : rows) body.insert(body.end(), row.begin(), row.end());
  return tables + body;
}

TEST_F(Sgi, RowsComeOutTopFirstInBothStorageForms) {
  // Width 2, height 2, grey; file row 0 is the bottom.
  SgiFile verbatim;
  verbatim.width = verbatim.height = 2;
  verbatim.data = {1, 2, 3, 4};
  SgiFile coded = verbatim;
  coded.storage = SgiRunLength;
  // A set high bit means literals: 0x82 copies 1 and 2. A clear one means a repeat: 0x02 gives 9
  // twice. A zero byte ends the row.
  coded.data = coded_data(2, {{0x82, 1, 2, 0}, {0x02, 9, 0}});
  const std::string path = dir.file("rows.sgi");
  write_file(path, build(verbatim));
  EXPECT_EQ(read_all(sgiModule, path, 0, 1).pixels, (Bytes{3, 4, 1, 2}));
  write_file(path, build(coded));
  const Decoded d = read_all(sgiModule, path, 0, 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{9, 9, 1, 2}));
}

TEST_F(Sgi, DimensionTwoIsOneGreyChannelWhateverTheZSize) {
  SgiFile f;
  // Three data bytes are just enough for one channel of 3 pixels. A reader that followed the z
  // size would need 9 and run out of data.
  f.dimension = 2, f.width = 3, f.zSize = 3, f.data = {10, 20, 30};
  const std::string path = dir.file("dim2.sgi");
  write_file(path, build(f));
  const Decoded d = read_all(sgiModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.colours, 256);
  EXPECT_EQ(d.alphaInInput, 0);
  EXPECT_EQ(d.pixels, (Bytes{10, 20, 30}));
}

TEST_F(Sgi, AlphaChannelIsReadOnlyWhenAskedFor) {
  // Red, green, blue and alpha planes of one 2-pixel row.
  SgiFile f;
  f.width = 2, f.zSize = 4, f.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string path = dir.file("rgba.sgi");
  write_file(path, build(f));
  Decoded d = read_all(sgiModule, path, 1);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.alphaInInput, 1);
  // Samples lie in planes in the file, 1 2 for red, 3 4 for green and 5 6 for blue, and must come
  // out as one triple a pixel.
  EXPECT_EQ(d.pixels, (Bytes{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(d.alpha, (Bytes{7, 8}));
  // Without the option the missing alpha plane is never touched.
  f.data.resize(6);
  write_file(path, build(f));
  d = read_all(sgiModule, path, 0);
  ASSERT_EQ(d.result, 1) << d.message;
  // The flag follows the header's four channels, so it is set even when nobody asked for the alpha
  // values.
  EXPECT_EQ(d.alphaInInput, 1);
  EXPECT_EQ(d.pixels, (Bytes{1, 3, 5, 2, 4, 6}));
  // 0xA5 appears nowhere in the file, so these two bytes can't have been read from it.
  EXPECT_EQ(d.alpha, (Bytes{0xA5, 0xA5}));
  // Asking for alpha makes the missing plane an error, where the same file was accepted a moment
  // ago.
  EXPECT_EQ(read_all(sgiModule, path, 1).result, 0);
}

TEST_F(Sgi, TwoByteSamplesGiveTheirHighBytes) {
  SgiFile verbatim;
  verbatim.bytesPerSample = 2, verbatim.width = 3, verbatim.height = 2;
  // The low bytes are dropped, not rounded: 0x10FF gives 0x10 and 0x3080 gives 0x30. The second
  // file row, 0x40 to 0x60, comes out first.
  verbatim.data = {0x10, 0xFF, 0x20, 0x01, 0x30, 0x80, 0x40, 0, 0x50, 0, 0x60, 0};
  const std::string path = dir.file("two.sgi");
  write_file(path, build(verbatim));
  Decoded d = read_all(sgiModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{0x40, 0x50, 0x60, 0x10, 0x20, 0x30}));

  // Coded: counts and samples are 16-bit words.
  SgiFile coded = verbatim;
  coded.storage = SgiRunLength;
  // In the first row, word 0x0081 copies one sample, 0x7011, and 0x0002 repeats 0x7122 twice; word
  // 0 ends the row. With high bytes kept, that is 70 71 71, placed below the 72 72 72 of the
  // second row.
  coded.data = coded_data(2, {{0, 0x81, 0x70, 0x11, 0, 0x02, 0x71, 0x22, 0, 0}, {0, 0x03, 0x72, 0x33, 0, 0}});
  write_file(path, build(coded));
  d = read_all(sgiModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{0x72, 0x72, 0x72, 0x70, 0x71, 0x71}));
}

TEST_F(Sgi, CodedRowsAreCutAtTheWidth) {
  SgiFile f;
  f.storage = SgiRunLength, f.width = 3;
  // A literal packet of 5 and a repeat of 100 for a row of 3; no end packet.
  f.data = coded_data(1, {{0x85, 1, 2, 3, 4, 5, 100, 9}});
  const std::string path = dir.file("cut.sgi");
  write_file(path, build(f));
  Decoded d = read_all(sgiModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  // Three of the five literals fill the row. The rest of that packet and the whole repeat of 100
  // must not be written past it.
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3}));
  // A row that ends early leaves the rest 0.
  f.data = coded_data(1, {{0x01, 7, 0}});
  write_file(path, build(f));
  d = read_all(sgiModule, path);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(d.pixels, (Bytes{7, 0, 0}));
}

TEST_F(Sgi, BadHeadersAndDataAreRefusedWithTheirMessages) {
  struct Case {
    const char* what;
    SgiFile file;
    const char* message;
  };
  // Starts from a valid 1 x 1 file and applies one change, so that a refusal can only come from
  // that change.
  auto with = [](auto change) {
    SgiFile f;
    f.data = {0};
    change(f);
    return f;
  };
  // The first five cases name the field that was refused. The others run out of data: one byte for
  // two rows, 5 bytes where the tables of two rows take 16, a packet of 4 literals with only one
  // behind it, and a row start far past the end.
  const Case cases[] = {
      {"three bytes a sample", with([](SgiFile& f) { f.bytesPerSample = 3; }), "Unsupported SGI Image bpp: 3\n"},
      {"dimension 1", with([](SgiFile& f) { f.dimension = 1; }), "Unsupported SGI Image Dim: 1\n"},
      {"colour map", with([](SgiFile& f) { f.colourMap = 3; }), "Unsupported SGI Image colormap: 3\n"},
      {"z size 5", with([](SgiFile& f) { f.zSize = 5; }), "Unsupported SGI Image zsize: 5\n"},
      {"z size 0", with([](SgiFile& f) { f.zSize = 0; }), "Unsupported SGI Image zsize: 0\n"},
      {"width 0", with([](SgiFile& f) { f.width = 0; }), "Error reading SGI Image file"},
      {"rows short", with([](SgiFile& f) { f.height = 2; }), "Error reading SGI Image file"},
      {"tables cut", with([](SgiFile& f) { f.storage = SgiRunLength, f.height = 2, f.data = Bytes(5); }),
       "Error reading SGI Image file"},
      {"coded row cut", with([](SgiFile& f) { f.storage = SgiRunLength, f.width = 4, f.data = coded_data(1, {{0x84, 1}}); }),
       "Error reading SGI Image file"},
      {"start beyond the file",
       with([](SgiFile& f) { f.storage = SgiRunLength, f.data = {0x7F, 0, 0, 0, 0, 0, 0, 2}; }),
       "Error reading SGI Image file"},
  };
  const std::string path = dir.file("bad.sgi");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, build(c.file));
    const Decoded d = read_all(sgiModule, path);
    EXPECT_EQ(d.result, 0);
    // Only the beginning of the message is compared, so the expected texts may leave out how it
    // ends.
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
  // The first value is one above the magic 0x01DA. The two-byte file further down shows that
  // identifying needs the magic alone, without a whole header.
  write_file(path, Bytes{0x01, 0xDB, 0, 0});
  EXPECT_EQ(read_all(sgiModule, path).result, 0);
  EXPECT_EQ(sgi_identify(path.c_str()), 0);
  write_file(path, Bytes{0x01, 0xDA});
  EXPECT_EQ(sgi_identify(path.c_str()), 1);
  EXPECT_EQ(sgi_identify(dir.file("missing.sgi").c_str()), 0);
}

// ---- Writing --------------------------------------------------------------

TEST_F(Sgi, WrittenFilesReadBackInSgitopnmAndPillow) {
  REQUIRE_TOOLS(kPillow);
  const std::string out = dir.file("out.sgi"), bytes = dir.file("pillow.bin");
  for (const Source& s : kSources) {
    const std::string input = make(s, "in.pnm");
    // Takes the pixels of the PNM itself as the target, so neither our reader nor another SGI
    // reader has a part in it.
    const RgbImage want = reference("cat " + input);
    for (const char* option : {"-n", "-n1", "-n10", "-n11"}) {
      SCOPED_TRACE(std::string(s.what) + " " + option);
      ASSERT_EQ(korvos2(std::string(option) + " " + input + " " + out), 0);
      Bytes file = read_file(out);
      ASSERT_GT(file.size(), 512u);
      // Length 4 picks "-n10" and "-n11", the forms that store -1 as the pixel maximum.
      const bool maxMinusOne = std::string(option).size() == 4;
      EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 20),
                maxMinusOne ? (Bytes{0xFF, 0xFF, 0xFF, 0xFF}) : (Bytes{0, 0, 0, 255}));
      {  // Pillow
        const std::string mode = pillow_mode(out, bytes);
        ASSERT_TRUE(mode == "L" || mode == "RGB") << mode;
        // Puts Pillow's bytes into the shape that rgb_of takes. Grey bytes act as indices into a
        // ramp where entry i is (i, i, i), so grey and colour results can be compared the same
        // way.
        const Decoded asPillow = [&] {
          Decoded d;
          d.pixels = read_file(bytes);
          d.colours = mode == "L" ? 256 : 0;
          for (int i = 0; i < 256; ++i) std::memset(d.palette + 3 * i, i, 3);
          return d;
        }();
        EXPECT_TRUE(rgb_of(asPillow) == want.rgb) << "Pillow";
      }
      // sgitopnm takes the pixel maximum for its maxval, so it reads the
      // -1 forms with the field put back to 255.
      file[16] = file[17] = file[18] = 0, file[19] = 255;
      // This overwrites the output, so it has to come after Pillow has read the file just as our
      // writer left it.
      write_file(out, file);
      EXPECT_TRUE(reference("sgitopnm " + out).rgb == want.rgb) << "sgitopnm";
    }
  }
}

TEST_F(Sgi, RunsOf127And128And300ReadBackEverywhere) {
  REQUIRE_TOOLS(kPillow);
  // Rows of a grey image: each holds one long run between other bytes, or
  // ends with it.
  const int width = 310;
  Bytes pixels;
  // Lengths around the packet limit of 126, its double plus one, and one that takes three packets.
  // Each is tested inside a row and at its end, since the coder treats a short remainder
  // differently there.
  for (int run : {127, 128, 300, 126, 129, 253}) {
    for (bool atEnd : {false, true}) {
      Bytes row(width);
      // Neighbours differ by 7, so the filler holds no runs of its own.
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 7);
      // The longest run, 300 from column 3, ends at 303 and still leaves other bytes after it in a
      // row of 310.
      const int start = atEnd ? width - run : 3;
      std::fill(row.begin() + start, row.begin() + start + run, 0x5A);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  const int height = int(pixels.size()) / width;
  WriteRequest w;
  w.width = width, w.height = height, w.colours = 256, w.pixels = pixels;
  // In a grey ramp each index equals its brightness, so pixels can be compared directly with the
  // decoded samples.
  for (int i = 0; i < 256; ++i) w.palette.insert(w.palette.end(), 3, static_cast<uint8_t>(i));
  const std::string path = dir.file("runs.sgi");
  for (int32_t type : {1, 11}) {
    SCOPED_TRACE(type);
    sgi_set_output_type(type, nullptr);
    // Starts at a value the writer doesn't give, so the 0 expected below has to be set by the
    // writer.
    int32_t sendRgb = -1;
    ASSERT_EQ(write_all(sgiModule, path, w, &sendRgb), 1) << pendingText;
    EXPECT_EQ(sendRgb, 0);
    Bytes file = read_file(path);
    ASSERT_EQ(file[2], 1);  // coded
    // The top image row is written first, right after the tables.
    const size_t topStart = 512 + 4 * (height - 1);
    // The top image row is the last file row, so its start is the last entry of the first table.
    // With 12 rows it must point to 512 + 96 = 608, bytes 0, 0, 2, 0x60.
    EXPECT_EQ(Bytes(file.begin() + topStart, file.begin() + topStart + 4),
              (Bytes{0, 0, uint8_t((512 + 8 * height) >> 8), uint8_t(512 + 8 * height)}));
    EXPECT_EQ(read_all(sgiModule, path).pixels, pixels);
    const std::string bytes = dir.file("pillow.bin");
    ASSERT_EQ(pillow_mode(path, bytes), "L");
    EXPECT_TRUE(read_file(bytes) == pixels) << "Pillow";
    file[16] = file[17] = file[18] = 0, file[19] = 255;
    write_file(path, file);
    const RgbImage back = reference("sgitopnm " + path);
    ASSERT_TRUE(back.ok);
    // The reference has three equal bytes for a grey pixel, so every third one is enough. The
    // first difference ends the test and names its pixel.
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(back.rgb[3 * i], pixels[i]) << i;
  }
  sgi_set_output_type(0, nullptr);
}

TEST_F(Sgi, PacketsOfTheRunLengthCoder) {
  struct Case {
    const char* what;
    Bytes row;
    Bytes coded;
  };
  // Repeats stop at 126 (0x7E). 127 equal values leave one over, which joins the literals that
  // follow, or becomes a repeat of 1 at the end of the row. 300 splits into 126 + 126 + 48. A pair
  // such as 4, 4 stays among the literals, as a repeat would not save anything. No end byte is
  // expected from the coder.
  const Case cases[] = {
      {"127 then others", Bytes(127, 9) + Bytes{1, 2}, {0x7E, 9, 0x83, 9, 1, 2}},
      {"127 at the end", Bytes(127, 9), {0x7E, 9, 0x01, 9}},
      {"128 then others", Bytes(128, 9) + Bytes{1}, {0x7E, 9, 0x83, 9, 9, 1}},
      {"300 at the end", Bytes(300, 4), {0x7E, 4, 0x7E, 4, 0x30, 4}},
      {"literals, run, literals", {1, 2, 3, 3, 3, 4, 4, 5}, {0x82, 1, 2, 0x03, 3, 0x83, 4, 4, 5}},
      {"130 literals", Bytes(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes row = c.row, coded = c.coded;
    // An empty row marks the case that is built here: 130 different values split into 126 literals
    // (0x80 + 126 = 0xFE) and 4 more (0x84).
    if (row.empty()) {
      for (int i = 0; i < 130; ++i) row.push_back(static_cast<uint8_t>(i));
      coded = Bytes{0xFE} + Bytes(row.begin(), row.begin() + 126) + Bytes{0x84} + Bytes(row.begin() + 126, row.end());
    }
    // The buffer has exactly the size the coder's own estimate asks for. Only the returned length
    // counts as output, and the rest keeps the filler 0xEE.
    Bytes out(size_t(sgi_rle_worst_case(int64_t(row.size()))), 0xEE);
    const int32_t length = sgi_rle_encode(row.data(), out.data(), int32_t(row.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), coded);
  }
}

TEST_F(Sgi, PalettesChooseOneOrThreeChannels) {
  struct Case {
    const char* what;
    int32_t colours;
    Bytes palette;
    int32_t sendRgb;
    int zSize;
  };
  // A palette of pure greys gives one channel, and the writer looks up the indices itself. A
  // single entry with unequal components, such as 200, 10, 10, makes it ask for RGB rows through
  // sendRgb. True colour rows are RGB already, so there it stays 0.
  const Case cases[] = {
      {"black and white", 2, {0, 0, 0, 255, 255, 255}, 0, 1},
      {"one coloured entry", 3, {0, 0, 0, 255, 255, 255, 200, 10, 10}, 1, 3},
      {"true colour", -24, {}, 0, 3},
  };
  const std::string path = dir.file("pal.sgi");
  sgi_set_output_type(0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRequest w;
    w.width = 2, w.height = 1, w.colours = c.colours, w.palette = c.palette;
    // The rows must have the form the writer asked for: indices for one channel, triples for
    // three.
    w.pixels = c.zSize == 1 ? Bytes{1, 0} : Bytes{255, 255, 255, 200, 10, 10};
    int32_t sendRgb = -1;
    ASSERT_EQ(write_all(sgiModule, path, w, &sendRgb), 1) << pendingText;
    EXPECT_EQ(sendRgb, c.sendRgb);
    const Bytes file = read_file(path);
    EXPECT_EQ(file[5], c.zSize == 1 ? 2 : 3);  // dimension
    EXPECT_EQ(file[11], c.zSize);
    const Bytes data(file.begin() + 512, file.end());
    // Indices 1, 0 become the greys 255, 0. The two triples are split into planes: 255 200, then
    // 255 10 twice.
    EXPECT_EQ(data, c.zSize == 1 ? (Bytes{255, 0}) : (Bytes{255, 200, 255, 10, 255, 10}));
  }
}

TEST_F(Sgi, AlphaIsWrittenAsTheLastChannel) {
  REQUIRE_TOOLS(kPillow);
  const std::string rgb = make(kSources[3], "rgb.ppm"), rgba = dir.file("in.sgi"), out = dir.file("out.sgi");
  pillow("im = Image.open('" + rgb + "'); im.putalpha(Image.linear_gradient('L').resize(im.size)); im.save('" +
         rgba + "')");
  const std::string want = dir.file("want.bin"), got = dir.file("got.bin");
  ASSERT_EQ(pillow_mode(rgba, want), "RGBA");
  for (const char* option : {"-n", "-n1"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(korvos2(std::string("-I ") + option + " " + rgba + " " + out), 0);
    // The low byte of the z size: three colour channels and alpha.
    EXPECT_EQ(read_file(out)[11], 4);
    ASSERT_EQ(pillow_mode(out, got), "RGBA");
    // Pillow decodes both the input and our output, so a swapped channel or row order in our
    // writer would show.
    EXPECT_TRUE(read_file(got) == read_file(want));
  }
}

TEST_F(Sgi, ImageNameTellsTheFileProgramAndDate) {
  // The image name holds the time of writing; a fixed epoch and time zone make the text the same
  // everywhere.
  const test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "0"), zone("TZ", "UTC");
  WriteRequest w;
  w.width = 1, w.height = 1, w.colours = -24, w.pixels = {1, 2, 3};
  sgi_set_output_type(0, nullptr);
  // Names relative to the scratch folder, short enough for the whole text.
  const std::filesystem::path home = std::filesystem::current_path();
  // The name goes into the header as it was passed, so a full path to the scratch folder would
  // leave no room for the rest.
  std::filesystem::current_path(dir.file("."));
  const std::string shortName = "n.sgi", longName = std::string(15, 'n') + ".sgi";
  const int wroteShort = write_all(sgiModule, shortName, w);
  const int wroteLong = write_all(sgiModule, longName, w);
  // The old folder is restored before the results are checked, because a failed assertion would
  // leave the test early and the process in the scratch folder.
  std::filesystem::current_path(home);
  ASSERT_EQ(wroteShort, 1);
  ASSERT_EQ(wroteLong, 1);

  Bytes file = read_file(dir.file(shortName));
  const std::string field(file.begin() + 24, file.begin() + 104);
  // Stops at the first zero byte. Here the text has 5 + 36 + 25 = 66 characters, which fits in the
  // field of 80.
  const std::string text = field.c_str();
  EXPECT_EQ(text, shortName + " written by Image Korvane v1.9.1 on Thu Jan  1 00:00:00 1970\n");
  // Everything after the text has to be zero, so no stray memory ends up in the file.
  EXPECT_EQ(field.find_first_not_of('\0', text.size()), std::string::npos);

  // 19 + 36 + 25 characters reach the 80 of the field: the name alone.
  file = read_file(dir.file(longName));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 24), longName);
  EXPECT_EQ(file[24 + longName.size()], 0);
}

TEST_F(Sgi, UnknownOutputTypesAreRefusedAtOpen) {
  WriteRequest w;
  w.width = 1, w.height = 1, w.colours = -24, w.pixels = {1, 2, 3};
  // Both digits are tried: 2, 9 and 12 have a last digit above 1, while 21 has a valid last digit
  // and a wrong first one.
  for (int32_t type : {2, 9, 12, 21}) {
    SCOPED_TRACE(type);
    // Setting the type succeeds even for an unknown one; the refusal comes only when a file is
    // opened for writing.
    EXPECT_EQ(sgi_set_output_type(type, nullptr), 1);
    EXPECT_EQ(write_all(sgiModule, dir.file("t.sgi"), w), 0);
    EXPECT_EQ(std::string(pendingText), "Unknown SGI Image compression type.\n");
  }
  // The pending message and the output type both outlive this test, so they are cleared for the
  // next one.
  clear_pending_message();
  sgi_set_output_type(0, nullptr);
}

}  // namespace
