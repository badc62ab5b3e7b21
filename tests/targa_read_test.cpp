// The Targa reader against files that netpbm, ImageMagick and Pillow write
// (compared pixel for pixel with the image they were made from), and
// against small hand-built files for the header fields and the damage a
// reader must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/common/targa.h"
#include "module_test_support.h"
#include "image_set_support.h"
#include "netpbm_test_support.h"

using namespace module_test;

namespace {

// An image read through the module, rows put where their positions say,
// palette indexes expanded to red, green, blue.
struct Decoded {
  // Stays false on each early return of read_targa and turns true only after the last band has
  // been read and the file closed, so a test can tell a partial read from a whole one.
  bool ok = false;
  int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
  // Start at -1, which is neither 0 nor 1, so a comparison fails if the reader leaves one of them
  // unset.
  int32_t interlaced = -1, hasAlpha = -1;
  uint8_t palette[768] = {};
  // Three samples a pixel in image order, top row first. They are ints rather than bytes so that
  // -1 can mark a sample which no row has filled.
  std::vector<int> rgb;
  std::vector<int> alpha;
  // Stays empty for images without a palette; otherwise one entry a pixel, the raw index before
  // the palette is applied.
  std::vector<int> indexes;
};

// Opens the file, then asks for `band` rows at a time and places each at its image row. The last
// band may be shorter: 4 rows in bands of 3 come as 3 and then 1. `band` must be above 0, or the
// loop would not advance. A failed read leaves pendingState and pendingText in place for the test
// to check.
Decoded read_targa(const std::string& path, int32_t alphaOption = 0, int32_t band = 3) {
  Decoded d;
  OpenReadArgs args = module_test::read_args_into(path, d);
  args.alphaOption = alphaOption;
  args.interlaced = &d.interlaced;
  args.alpha = &d.hasAlpha;
  // A pending message counts as a failure even when the open call itself returns true, because the
  // sizes in `d` could not be relied on for the buffers below.
  if (!targa_open_read(args) || pendingState != 0) return d;
  // A positive `colours` is a palette size and means one index byte a pixel. Zero or a negative
  // value means three bytes a pixel, also for 16-bit files, which report -15 yet arrive as red,
  // green, blue.
  const int channels = d.colours > 0 ? 1 : 3;
  const size_t pixels = size_t(d.width) * d.height;
  // The fill value -1 cannot come from a byte, so a row that is skipped or put in the wrong place
  // leaves marks that make the comparison with the expected pixels fail.
  d.rgb.assign(pixels * 3, -1);
  d.alpha.assign(pixels, -1);
  d.indexes.assign(channels == 1 ? pixels : 0, -1);
  // Sized for a full band; a shorter last band uses only the front of both buffers.
  Bytes rows(size_t(d.width) * channels * band), alpha(size_t(d.width) * band);
  for (int32_t done = 0; done < d.height; done += band) {
    const int32_t count = std::min(band, d.height - done);
    const int32_t position = targa_read_rows(rows.data(), alpha.data(), d.width, count, d.width);
    if (pendingState != 0) {
      targa_close_read(1);
      return d;
    }
    for (int32_t k = 0; k < count; ++k) {
      // For a bottom-up file the position is the lowest image row number of the band, while the
      // buffer begins with the highest. With 3 rows in bands of 2, the first band has position 1:
      // k = 0 goes to 1 + (2 - 1 - 0) = 2 and k = 1 to row 1. The last band has position 0 and
      // count 1, so it fills row 0.
      const int32_t y = d.interlaced ? position + (count - 1 - k) : position + k;
      for (int32_t x = 0; x < d.width; ++x) {
        const size_t at = size_t(y) * d.width + x;
        const uint8_t* p = rows.data() + (size_t(k) * d.width + x) * channels;
        // Palette entries are three bytes each in red, green, blue order, so index 3 begins at
        // byte 9. Pixels without a palette are already in that order.
        const uint8_t* rgb = channels == 1 ? d.palette + 3 * p[0] : p;
        if (channels == 1) d.indexes[at] = p[0];
        for (int c = 0; c < 3; ++c) d.rgb[3 * at + c] = rgb[c];
        d.alpha[at] = alpha[size_t(k) * d.width + x];
      }
    }
  }
  targa_close_read(1);
  d.ok = true;
  return d;
}

// One outside writer and how to check its output. The command runs in a shell after $D/ is
// replaced by the scratch directory; `reference` and `alpha` are file names in that directory,
// taken either from the image set or from what the command itself writes.
struct ToolFile {
  const char* what;
  const char* tool;     // must be installed
  const char* command;  // writes $D/t.tga, and $D/ref.ppm when the tool decodes differently
  const char* reference;
  const char* alpha;    // the reference alpha, null when the file has none
};

// ImageMagick 6 stores the rows of the bottom-up files it writes top row
// first (netpbm and Pillow read such files as we do), so those files are
// checked against netpbm's decoding; its top-down files against the source.
#define NETPBM_DECODE " && tgatoppm -alphaout=$D/netpbm.pgm $D/t.tga > $D/netpbm.ppm"

// Both arguments are pasted between string literals, so they must be literals themselves. The
// Python program stands in double quotes for the shell, which is why the code inside uses single
// quotes. The reference is saved from the same image object, because quantize may change colours
// and pal.ppm would then be the wrong thing to compare with.
#define PIL_SAVE(image, options)                                                                    \
  "/usr/bin/python3 -c \"from PIL import Image; im = " image "; im.save('$D/t.tga', " options        \
  "); im.convert('RGB').save('$D/ref.ppm')\""

// Covers true colour, palette, grey and alpha, with and without run lengths and in both row
// orders. A new entry must name its tool, since the test collects that field to check what is
// installed, and must leave `alpha` null unless the file carries an alpha channel.
const ToolFile kToolFiles[] = {
    {"pamtotga -rgb", "pamtotga", "pamtotga -rgb $D/rgb.ppm > $D/t.tga", "rgb.ppm", nullptr},
    {"pamtotga -rgb -norle", "pamtotga", "pamtotga -rgb -norle $D/rgb.ppm > $D/t.tga", "rgb.ppm", nullptr},
    {"pamtotga -cmap", "pamtotga", "pamtotga -cmap $D/pal.ppm > $D/t.tga", "pal.ppm", nullptr},
    {"pamtotga -cmap -norle", "pamtotga", "pamtotga -cmap -norle $D/pal.ppm > $D/t.tga", "pal.ppm", nullptr},
    {"pamtotga -mono", "pamtotga", "pamtotga -mono $D/grey.pgm > $D/t.tga", "grey.pgm", nullptr},
    {"pamtotga -mono -norle", "pamtotga", "pamtotga -mono -norle $D/grey.pgm > $D/t.tga", "grey.pgm", nullptr},
    {"pamtotga RGB_ALPHA", "pamtotga", "pamtotga $D/rgba.pam > $D/t.tga", "rgb.ppm", "alpha.pgm"},
    {"ImageMagick", kImageMagick, "/usr/bin/convert $D/rgb.ppm $D/t.tga" NETPBM_DECODE, "netpbm.ppm", nullptr},
    {"ImageMagick top-down", kImageMagick, "/usr/bin/convert $D/rgb.ppm -orient TopLeft $D/t.tga", "rgb.ppm",
     nullptr},
    {"ImageMagick RLE", kImageMagick, "/usr/bin/convert $D/rgb.ppm -compress RLE $D/t.tga" NETPBM_DECODE,
     "netpbm.ppm", nullptr},
    {"ImageMagick palette", kImageMagick, "/usr/bin/convert $D/pal.ppm -type Palette $D/t.tga" NETPBM_DECODE,
     "netpbm.ppm", nullptr},
    {"ImageMagick palette RLE top-down", kImageMagick,
     "/usr/bin/convert $D/pal.ppm -type Palette -compress RLE -orient TopLeft $D/t.tga", "pal.ppm", nullptr},
    {"ImageMagick grey RLE top-down", kImageMagick,
     "/usr/bin/convert $D/grey.pgm -compress RLE -orient TopLeft $D/t.tga", "grey.pgm", nullptr},
    {"ImageMagick alpha", kImageMagick, "/usr/bin/convert $D/rgba.pam $D/t.tga" NETPBM_DECODE, "netpbm.ppm",
     "netpbm.pgm"},
    {"ImageMagick alpha RLE top-down", kImageMagick,
     "/usr/bin/convert $D/rgba.pam -compress RLE -orient TopLeft $D/t.tga", "rgb.ppm", "alpha.pgm"},
    {"Pillow RGB", kPillow, PIL_SAVE("Image.open('$D/rgb.ppm')", "rle=False"), "ref.ppm", nullptr},
    {"Pillow RGB RLE top-down", kPillow, PIL_SAVE("Image.open('$D/rgb.ppm')", "rle=True, orientation=1"),
     "ref.ppm", nullptr},
    {"Pillow P RLE", kPillow, PIL_SAVE("Image.open('$D/pal.ppm').quantize(256)", "rle=True"), "ref.ppm", nullptr},
    {"Pillow P top-down", kPillow, PIL_SAVE("Image.open('$D/pal.ppm').quantize(256)", "orientation=1"),
     "ref.ppm", nullptr},
    {"Pillow L RLE", kPillow, PIL_SAVE("Image.open('$D/grey.pgm')", "rle=True"), "ref.ppm", nullptr},
    {"Pillow RGBA RLE top-down", kPillow,
     PIL_SAVE("Image.merge('RGBA', Image.open('$D/rgb.ppm').split() + (Image.open('$D/alpha.pgm'),))",
              "rle=True, orientation=1"),
     "ref.ppm", "alpha.pgm"},
};

class TargaRead : public ::testing::Test {
 protected:
  // The pending message is state shared by the whole module. One left by an earlier test would
  // make read_targa take a good file for a failed one.
  void SetUp() override { clear_pending_message(); }
  ScratchDir dir;
};

class TargaReadTools : public TargaRead {
 protected:
  // The tools are checked before the image set is made, because making it depends on them. The
  // base SetUp runs first so that both steps start without a pending message.
  void SetUp() override {
    TargaRead::SetUp();
    REQUIRE_TOOLS(kImageSetTools, kPlainTools);
    ASSERT_TRUE(make_image_set(dir.file("")));
  }
  // The slash is part of the replaced text, so "$D/rgb.ppm" becomes the full path of rgb.ppm in
  // the scratch directory.
  std::string cmd(const char* text) { return replace_all(text, "$D/", dir.file("")); }
};

// Each table entry overwrites t.tga, the file is decoded to plain samples by netpbm from its
// reference, and the module's reading must equal it sample for sample.
TEST_F(TargaReadTools, FilesOfOutsideWritersArePixelExact) {
  // tgatoppm is named separately because NETPBM_DECODE runs it although the entries using it list
  // only ImageMagick as their tool.
  REQUIRE_TOOLS("tgatoppm", tools_of(kToolFiles, &ToolFile::tool));
  for (const ToolFile& f : kToolFiles) {
    SCOPED_TRACE(f.what);
    ASSERT_EQ(run(cmd(f.command) + " 2>/dev/null"), 0);
    const PlainImage expected = netpbm_plain(dir.file(f.reference), dir.file("plain"), false);
    ASSERT_TRUE(expected.ok);
    // Single rows and bands of four take different paths through the row positions: with one row
    // the order inside a band does not matter, with four it does.
    for (int32_t band : {1, 4}) {
      // Alpha is requested only when the entry has a reference for it; the comparison turns into
      // the option 0 or 1.
      const Decoded d = read_targa(dir.file("t.tga"), f.alpha != nullptr, band);
      ASSERT_TRUE(d.ok) << pendingText;
      ASSERT_EQ(d.width, expected.width);
      ASSERT_EQ(d.height, expected.height);
      EXPECT_EQ(d.rgb, rgb_samples(expected));
      EXPECT_EQ(d.hasAlpha, f.alpha != nullptr ? 1 : 0);
      if (f.alpha != nullptr) {
        const PlainImage alpha = netpbm_plain(dir.file(f.alpha), dir.file("plain"), false);
        EXPECT_EQ(d.alpha, alpha.samples);
      }
    }
  }
}

// Through the program: the PNM it writes is the image the Targa file holds.
TEST_F(TargaReadTools, ProgramConvertsToThePnmNetpbmWrote) {
  // True colour and palette are both made from pal.ppm, whose colours fit a colour map; -mono
  // needs a grey source.
  for (const char* options : {"-rgb", "-cmap -norle", "-mono"}) {
    SCOPED_TRACE(options);
    const std::string source = std::strcmp(options, "-mono") == 0 ? "grey.pgm" : "pal.ppm";
    ASSERT_EQ(run("pamtotga " + std::string(options) + " " + dir.file(source) + " > " + dir.file("t.tga") +
                  " 2>/dev/null"),
              0);
    ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o -k " + dir.file("t.tga") + " " + dir.file("out.pnm") +
                  " >/dev/null 2>&1"),
              0);
    // cmp compares the whole files, so the PNM header written by the program must match netpbm's
    // byte for byte as well as the pixels.
    EXPECT_EQ(run("cmp -s " + dir.file("out.pnm") + " " + dir.file(source)), 0);
  }
}

// ---- Hand-built files ------------------------------------------------------------

struct Header {
  // The defaults describe an uncompressed true-colour image of 2 x 2 pixels at 24 bits, without a
  // map and stored bottom-up. Its pixels take 12 bytes, which is why many cases below use
  // filler(12). All fields are int so that one type of member pointer reaches each of them.
  int idLength = 0, mapType = 0, type = 2, mapFirst = 0, mapLength = 0, entrySize = 0;
  int width = 2, height = 2, depth = 24, descriptor = 0;
};

// Gives the 18 header bytes, 16-bit fields low byte first: a width of 60000 (0xEA60) becomes 0x60,
// 0xEA. The four zeros after the entry size are the image origin. Values that do not fit are cut
// to their low bits.
Bytes header_bytes(const Header& h) {
  auto lo = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
  auto hi = [](int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
  return Bytes{lo(h.idLength), lo(h.mapType),  lo(h.type),     lo(h.mapFirst), hi(h.mapFirst), lo(h.mapLength),
               hi(h.mapLength), lo(h.entrySize), 0,             0,              0,              0,
               lo(h.width),     hi(h.width),     lo(h.height),   hi(h.height),   lo(h.depth),    lo(h.descriptor)};
}

// The body follows the header directly, so a caller must supply it in file order: image id, then
// colour map, then pixels.
Bytes file_of(const Header& h, const Bytes& body) {
  Bytes out = header_bytes(h);
  const size_t headerSize = out.size();
  out.resize(headerSize + body.size());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(headerSize));
  return out;
}

// For cases where only the amount of data matters and not its content.
Bytes filler(size_t count, uint8_t value = 7) { return Bytes(count, value); }

// An empty body has a special meaning here: the loop then cuts the header itself short.
struct Damaged {
  const char* what;
  Header header;
  Bytes body;
};

// Lets a case name only the fields that differ from the defaults, through pointers to members, so
// the field under test stands out.
Header header_with(std::initializer_list<std::pair<int Header::*, int>> fields) {
  Header h;
  for (const auto& [field, value] : fields) h.*field = value;
  return h;
}

TEST_F(TargaRead, HeadersThatCannotBeReadAreRefused) {
  // Most bodies are as long as the header asks for, so that the header field and not missing data
  // causes the refusal. The first has a map of 100 entries of 3 bytes and 4 pixels, 300 + 4, but
  // its entries would run from 200 to 299. The cases cut short differ: 4 x 4 pixels need 48 bytes
  // and get 47, and a map of 40 entries needs 120 and gets 20.
  const Damaged cases[] = {
      {"map past entry 255",
       header_with({{&Header::mapType, 1}, {&Header::type, 1}, {&Header::mapFirst, 200},
                    {&Header::mapLength, 100}, {&Header::entrySize, 24}, {&Header::depth, 8}}),
       filler(300 + 4)},
      {"mapped with 16-bit pixels",
       header_with({{&Header::mapType, 1}, {&Header::type, 1}, {&Header::mapLength, 2},
                    {&Header::entrySize, 24}, {&Header::depth, 16}}),
       filler(6 + 8)},
      {"run-length grey with 16-bit pixels", header_with({{&Header::type, 11}, {&Header::depth, 16}}), filler(12)},
      {"true colour with 8-bit pixels", header_with({{&Header::type, 2}, {&Header::depth, 8}}), filler(4)},
      {"mapped without a map", header_with({{&Header::type, 1}, {&Header::depth, 8}}), filler(4)},
      {"map of 8-bit entries",
       header_with({{&Header::mapType, 1}, {&Header::type, 1}, {&Header::mapLength, 2},
                    {&Header::entrySize, 8}, {&Header::depth, 8}}),
       filler(2 + 4)},
      {"no width", header_with({{&Header::width, 0}}), filler(12)},
      {"image type 4", header_with({{&Header::type, 4}}), filler(12)},
      {"pixels cut short", header_with({{&Header::width, 4}, {&Header::height, 4}}), filler(47)},
      {"map cut short",
       header_with({{&Header::mapType, 1}, {&Header::type, 1}, {&Header::mapLength, 40},
                    {&Header::entrySize, 24}, {&Header::depth, 8}}),
       filler(20)},
      {"header cut short", Header{}, Bytes{}},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = file_of(c.header, c.body);
    // Ten bytes end inside the 18-byte header.
    if (c.body.empty()) bytes.resize(10);
    write_file(dir.file("bad.tga"), bytes);
    EXPECT_FALSE(read_targa(dir.file("bad.tga")).ok);
    EXPECT_STREQ(pendingText, "Error reading Targa file.\n");
    // Without this the next case could pass on the text left by this one.
    clear_pending_message();
  }
}

TEST_F(TargaRead, FileWithoutImageDataHasNoRaster) {
  // The header claims 60000 x 60000 pixels. The read has to stop at the open call, since
  // read_targa would otherwise reserve over 40 GB for the colour samples alone.
  write_file(dir.file("empty.tga"), file_of(header_with({{&Header::type, 0}, {&Header::width, 60000},
                                                         {&Header::height, 60000}}),
                                            Bytes{}));
  EXPECT_FALSE(read_targa(dir.file("empty.tga")).ok);
  EXPECT_EQ(pendingState, PendingNoRasterData);
  EXPECT_STREQ(pendingText, "Input Targa file contains no raster image data\n");
}

TEST_F(TargaRead, RunLengthDataEndingEarlyIsAReadError) {
  Bytes body;
  // The run byte 0x83 stands for 3 + 1 = 4 pixels. The 60 pixels fill the first row of 40 and half
  // of the second, so the data ends inside the first band of three rows.
  for (int i = 0; i < 15; ++i) body.insert(body.end(), {0x83, 1, 2, 3});  // 60 of 1600 pixels
  write_file(dir.file("short.tga"), file_of(header_with({{&Header::type, 10}, {&Header::width, 40},
                                                         {&Header::height, 40}}),
                                            body));
  EXPECT_FALSE(read_targa(dir.file("short.tga")).ok);
  EXPECT_STREQ(pendingText, "Error reading Targa file.\n");
}

TEST_F(TargaRead, PacketsRunOnIntoTheNextRow) {
  // 3 x 2, top-down: a run of 4 then a raw packet of 2.
  const Bytes body = {0x83, 10, 20, 30, 0x01, 1, 2, 3, 4, 5, 6};
  write_file(dir.file("carry.tga"), file_of(header_with({{&Header::type, 10}, {&Header::width, 3},
                                                         {&Header::descriptor, 0x20}}),
                                            body));
  // Reading one row a call means the fourth pixel of the run has to be kept by the reader between
  // two calls.
  const Decoded d = read_targa(dir.file("carry.tga"), 0, 1);
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.interlaced, 0);
  // The file stores blue first, so the run's 10, 20, 30 is expected as 30, 20, 10, four times
  // across the row boundary, followed by the two raw pixels.
  EXPECT_EQ(d.rgb, (std::vector<int>{30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 3, 2, 1, 6, 5, 4}));
}

TEST_F(TargaRead, BottomUpRowsComeWithTheirPositions) {
  // 1 x 3, bottom-up: stored rows are image rows 2, 1, 0.
  write_file(dir.file("up.tga"), file_of(header_with({{&Header::width, 1}, {&Header::height, 3}}),
                                         Bytes{0, 0, 2, 0, 0, 1, 0, 0, 0}));
  // Bands of two over three rows give one full and one short band, so both the order inside a band
  // and the reported positions are put to the test.
  const Decoded d = read_targa(dir.file("up.tga"), 0, 2);
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.interlaced, 1);
  EXPECT_EQ(d.rgb, (std::vector<int>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
}

TEST_F(TargaRead, FifteenBitPixelsWidenEachComponent) {
  // Red is in bits 10 to 14, green in 5 to 9, blue in 0 to 4. The value is 0x453E, stored as 0x3E,
  // 0x45; the second pixel, 0x7FFF, has all three components at 31.
  const int value = 17 << 10 | 9 << 5 | 30;  // 10001 01001 11110
  const Bytes body = {uint8_t(value & 0xFF), uint8_t(value >> 8), 0xFF, 0x7F};
  write_file(dir.file("16.tga"), file_of(header_with({{&Header::width, 2}, {&Header::height, 1},
                                                      {&Header::depth, 16}}),
                                         body));
  const Decoded d = read_targa(dir.file("16.tga"));
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.colours, -15);
  // The expected bytes repeat the top bits of each five-bit value below it: 17 gives 136 + 4 =
  // 140, 9 gives 72 + 2 = 74, 30 gives 240 + 7 = 247, and 31 gives 248 + 7 = 255, so full
  // intensity stays full.
  EXPECT_EQ(d.rgb, (std::vector<int>{140, 74, 247, 255, 255, 255}));
}

TEST_F(TargaRead, MapEntriesLandAtTheirIndexAndStrayIndexesBecomeZero) {
  const Header h = header_with({{&Header::mapType, 1}, {&Header::type, 1}, {&Header::mapFirst, 2},
                                {&Header::mapLength, 2}, {&Header::entrySize, 24}, {&Header::depth, 8},
                                {&Header::height, 1}, {&Header::width, 4}, {&Header::descriptor, 0x20}});
  // Six bytes of map, two entries with blue first, then the four indexes 2, 3, 9 and 0.
  write_file(dir.file("map.tga"), file_of(h, Bytes{3, 2, 1, 6, 5, 4, 2, 3, 9, 0}));
  const Decoded d = read_targa(dir.file("map.tga"));
  ASSERT_TRUE(d.ok) << pendingText;
  // The count includes the unused entries in front of the map: first index 2 plus 2 entries.
  // Entries 0 and 1 stay black, and index 9 lies beyond the count and is read as 0.
  EXPECT_EQ(d.colours, 4);
  EXPECT_EQ(d.indexes, (std::vector<int>{2, 3, 0, 0}));
  EXPECT_EQ(Bytes(d.palette, d.palette + 12), (Bytes{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
}

// Builds a 62-byte image id with two 32-bit words, low byte first, at offsets 6 and 10, and the
// aspect numbers at 14 and 16.
Bytes aspect_id(uint32_t second, uint32_t third) {
  Bytes id(62, 0);
  id[0] = 142;
  for (int i = 0; i < 4; ++i) {
    id[6 + i] = uint8_t(second >> (8 * i));
    id[10 + i] = uint8_t(third >> (8 * i));
  }
  id[14] = 3;  // across
  id[16] = 4;  // down
  return id;
}

TEST_F(TargaRead, AspectImageIdGivesTheAspectAndTheComponentOrder) {
  struct Case {
    // The same pixel bytes 10, 20, 30 are read in both cases. With a third word of 2 they are
    // taken as red, green, blue; with 1 they keep the usual blue-first order and come out
    // reversed.
    uint32_t second, third;
    std::vector<int> rgb;
  } cases[] = {{0x100, 2, {10, 20, 30}}, {0x100, 1, {30, 20, 10}}};
  for (const Case& c : cases) {
    Bytes body = aspect_id(c.second, c.third);
    body.insert(body.end(), {10, 20, 30});
    write_file(dir.file("id.tga"), file_of(header_with({{&Header::idLength, 62}, {&Header::width, 1},
                                                        {&Header::height, 1}}),
                                           body));
    const Decoded d = read_targa(dir.file("id.tga"));
    ASSERT_TRUE(d.ok) << pendingText;
    // The aspect numbers 3 and 4 come back negated.
    EXPECT_EQ(d.xres, -3);
    EXPECT_EQ(d.yres, -4);
    EXPECT_EQ(d.rgb, c.rgb);
  }
}

// A bottom-up file with an extension area: aspect 150:300, gamma 2.2 and a
// scan-line table for stored rows 0 to 2.
Bytes file_with_extension(int aspectDenominator, int gammaDenominator, uint32_t firstTableEntry) {
  Bytes file = file_of(header_with({{&Header::width, 1}, {&Header::height, 3}}), Bytes{0, 0, 2, 0, 0, 1, 0, 0, 0});
  // The offset of the area from the start of the file, 18 header bytes + 9 pixel bytes = 27. The
  // footer must repeat exactly this number.
  const size_t extension = file.size();
  Bytes area(495, 0);
  area[0] = 495 & 0xFF;
  area[1] = 495 >> 8;
  auto put16 = [&](size_t at, int v) {
    area[at] = uint8_t(v);
    area[at + 1] = uint8_t(v >> 8);
  };
  // Aspect and gamma are each a numerator followed by a denominator: 150 over aspectDenominator at
  // 474, and 220 over gammaDenominator at 478, so 100 there means 2.2.
  put16(474, 150);
  put16(476, aspectDenominator);
  put16(478, 220);
  put16(480, gammaDenominator);
  // The table directly follows the 495-byte area, at 27 + 495 = 522, and its offset is stored at
  // byte 490 of the area.
  const uint32_t table = uint32_t(extension + 495);
  for (int i = 0; i < 4; ++i) area[490 + i] = uint8_t(table >> (8 * i));
  file.insert(file.end(), area.begin(), area.end());
  // The stored rows are 3 bytes each from offset 18, so a proper table is 18, 21, 24. Only the
  // first entry can be varied by the caller.
  for (uint32_t entry : {firstTableEntry, 21u, 24u}) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(entry >> (8 * i)));
  }
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(extension >> (8 * i)));
  file.insert(file.end(), 4, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating zero, which belongs to the 18-byte signature. With the two
  // offsets before it the footer is 26 bytes and has to be the last thing in the file.
  file.insert(file.end(), signature, signature + sizeof signature);
  return file;
}

TEST_F(TargaRead, ExtensionAreaGivesAspectGammaAndTheScanLineTable) {
  write_file(dir.file("ext.tga"), file_with_extension(300, 100, 18));
  const Decoded d = read_targa(dir.file("ext.tga"), 0, 2);
  ASSERT_TRUE(d.ok) << pendingText;
  // The ratio 150:300 comes back crossed: the denominator goes to xres and the numerator to yres,
  // both negated. Gamma is reported in hundredths, so 220/100 gives 220.
  EXPECT_EQ(d.xres, -300);
  EXPECT_EQ(d.yres, -150);
  EXPECT_EQ(d.gamma, 220);
  EXPECT_EQ(d.interlaced, 0);  // read top-down through the table
  EXPECT_EQ(d.rgb, (std::vector<int>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
}

TEST_F(TargaRead, ZeroDenominatorsAndStrayTableEntriesAreIgnored) {
  // The offset 1 << 30 lies far beyond this file of 560 bytes. One such entry is enough for the
  // table to be dropped and the rows to be read bottom-up.
  write_file(dir.file("ext.tga"), file_with_extension(0, 0, 1u << 30));
  const Decoded d = read_targa(dir.file("ext.tga"), 0, 2);
  ASSERT_TRUE(d.ok) << pendingText;
  EXPECT_EQ(d.xres, 0);
  EXPECT_EQ(d.yres, 0);
  EXPECT_EQ(d.gamma, 0);
  EXPECT_EQ(d.interlaced, 1);  // the table names a row outside the file
  EXPECT_EQ(d.rgb, (std::vector<int>{0, 0, 0, 1, 0, 0, 2, 0, 0}));

  Bytes unsigned_file = file_with_extension(300, 100, 18);
  // With the signature broken the extension area is not used at all, although its contents are
  // valid: no gamma, and the rows come bottom-up as stored.
  unsigned_file.back() = 'X';  // the footer's zero byte
  write_file(dir.file("nosig.tga"), unsigned_file);
  const Decoded n = read_targa(dir.file("nosig.tga"));
  ASSERT_TRUE(n.ok) << pendingText;
  EXPECT_EQ(n.gamma, 0);
  EXPECT_EQ(n.interlaced, 1);
}

TEST_F(TargaRead, IdentifyFollowsTheHeaderRules) {
  struct Case {
    const char* what;
    Header header;
    // The rules here are stricter than those for reading: a file one pixel wide is not identified,
    // yet other tests read such files. With a colour map the same width is accepted.
    bool yes;
  } cases[] = {
      {"true colour", Header{}, true},
      {"no image data", header_with({{&Header::type, 0}}), true},
      {"one pixel wide", header_with({{&Header::width, 1}}), false},
      {"depth 0", header_with({{&Header::depth, 0}}), false},
      {"one pixel wide with a map", header_with({{&Header::width, 1}, {&Header::mapType, 1},
                                                 {&Header::mapLength, 2}, {&Header::entrySize, 24}}),
       true},
      {"interleaved", header_with({{&Header::descriptor, 0x40}}), false},
      {"map type 2", header_with({{&Header::mapType, 2}}), false},
      {"entry size 8", header_with({{&Header::entrySize, 8}}), false},
      {"image type 12", header_with({{&Header::type, 12}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("id.tga"), file_of(c.header, filler(12)));
    EXPECT_EQ(targa_identify(dir.file("id.tga").c_str()), c.yes ? 1 : 0);
  }
  // A file that does not exist gives a plain 0, the same answer as for a file of another kind.
  EXPECT_EQ(targa_identify(dir.file("missing.tga").c_str()), 0);
}

}  // namespace
