// X PixMap: the reader against files that netpbm and ImageMagick write, the
// writer against their readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "formats/common/xpm.h"
#include "xtext_test_support.h"

using namespace module_test;

namespace {


// Runs a test in an empty folder of its own, so that no rgb.txt of the
// build folder is found.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    // The path is saved before the move. If it cannot be read, the empty string tells the
    // destructor that there is nowhere to return to.
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = 0;
    // The working folder belongs to the whole process, so relative paths everywhere change with it
    // until this object goes. A failure is just recorded, and the fixture asserts ok().
    ok_ = chdir(folder.c_str()) == 0;
  }
  ~InFolder() {
    // A destructor has no result to return, so a failed move back is reported on standard error.
    if (saved_[0] != 0 && chdir(saved_) != 0) std::perror("chdir");
  }
  // A copy would move back a second time, possibly after someone else had changed the folder.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  char saved_[4096];
  bool ok_ = false;
};

// Each test runs inside work, keeps its inputs in in, and may put its own colour-name files in
// sys. Keeping these apart lets a test decide which of the places the reader searches holds a
// file.
class Xpm : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    REQUIRE_TOOLS("ppmtoxpm", "xpmtoppm", "pnmquant", "pnmtoplainpnm");
    // The folders must exist before InFolder moves into work on the next line.
    ASSERT_EQ(run("mkdir " + dir.file("work") + " " + dir.file("in") + " " + dir.file("sys")), 0);
    folder = std::make_unique<InFolder>(dir.file("work"));
    ASSERT_TRUE(folder->ok());
  }
  void TearDown() override {
    // Leaves the scratch folder while it still exists, then puts the global list of colour-name
    // files back for the next test.
    folder.reset();
    xpmSystemColourFiles = systemFiles;
  }
  // Puts the system's colour-name files in the scratch folder.
  void use_scratch_system_files() { xpmSystemColourFiles = {dir.file("sys/etc"), dir.file("sys/share")}; }
  // The first of the system's colour-name files that exists, or "".
  std::string system_file() const {
    for (const std::string& path : systemFiles) {
      // test -f is false for folders and devices and follows links, so what is returned is a
      // regular file.
      if (run("test -f " + path) == 0) return path;
    }
    return "";
  }

  // A noise picture of exactly `colours` colours.
  std::string picture(int colours, int width, int height, int seed) {
    const std::string path = dir.file("in/src" + std::to_string(colours) + ".ppm");
    // A single colour comes from ppmmake directly, without noise or quantising, and the seed plays
    // no part.
    if (colours == 1) {
      EXPECT_TRUE(make_file("ppmmake rgb:58/39/03 " + std::to_string(width) + " " + std::to_string(height), path));
      return path;
    }
    std::string planes;
    for (const char* plane : {"r", "g", "b"}) {
      const std::string p = dir.file(std::string("in/") + plane + ".pgm");
      // Each plane takes the next seed. With one seed for the three planes they would be equal and
      // the picture grey. A call therefore uses up three seeds, which is why a caller steps by 3.
      EXPECT_TRUE(make_file("pgmnoise -randomseed=" + std::to_string(seed++) + " " + std::to_string(width) +
                                " " + std::to_string(height),
                            p));
      planes += " " + p;
    }
    // pnmquant gives at most the number asked for, so the picture needs enough pixels: 23 x 9 =
    // 207 are just sufficient for 200 colours.
    EXPECT_TRUE(make_file("rgb3toppm" + planes + " | pnmquant " + std::to_string(colours), path));
    return path;
  }
  PlainImage netpbm(const std::string& path) { return netpbm_plain(path, dir.file("plain.txt"), false); }
  void expect_pixels(const std::string& xpm, const std::string& reference) {
    const PlainImage expected = netpbm(reference);
    ASSERT_TRUE(expected.ok);
    // Colours are compared and not indices, because the order of the palette is up to whichever
    // program wrote the file. A failed ASSERT here returns to the caller, which then carries on.
    const ModuleImage ours = read_with(xpmModule, xpm);
    ASSERT_EQ(ours.result, 1) << ours.message;
    EXPECT_EQ(ours.width, expected.width);
    EXPECT_EQ(ours.height, expected.height);
    EXPECT_TRUE(ours.as_plain(false) == expected.samples);
  }
  // Calls with the default name overwrite the same file, so a path returned earlier then leads to
  // the newer text.
  std::string hand_file(const std::string& text, const std::string& name = "in/hand.xpm") {
    const std::string path = dir.file(name);
    write_text(path, text);
    return path;
  }

  ScratchDir dir;
  // A pointer, because the move can be made only after SetUp has created the folder. Declared
  // after dir, it is also destroyed before it.
  std::unique_ptr<InFolder> folder;
  // Copied when the fixture is built, before a test can change the global list, so TearDown has
  // the original to restore.
  const std::vector<std::string> systemFiles = xpmSystemColourFiles;
};

TEST_F(Xpm, ReadsWhatNetpbmAndImageMagickWrite) {
  REQUIRE_TOOLS(kImageMagick);
  struct Case {
    const char* what;
    int colours;
    const char* writer;  // filter from the PPM on standard input to XPM
  };
  const Case cases[] = {
      {"ppmtoxpm -hexonly", 20, "ppmtoxpm -hexonly"},
      {"ppmtoxpm, 200 colours", 200, "ppmtoxpm"},
      {"ppmtoxpm, one colour", 1, "ppmtoxpm"},
      {"ppmtoxpm, line ends CR LF", 120, "ppmtoxpm -hexonly | sed 's/$/\\r/'"},
      {"ImageMagick, 20 colours", 20, "/usr/bin/convert ppm:- xpm:-"},
      {"ImageMagick, 256 colours", 256, "/usr/bin/convert ppm:- xpm:-"},
  };
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The seeds of the first case are 4, 5 and 6, of the second 7, 8 and 9, so no two cases share
    // a plane.
    const std::string ppm = picture(c.colours, 37, 11, seed += 3), xpm = dir.file("in/in.xpm");
    ASSERT_TRUE(make_file("cat " + ppm + " | " + c.writer, xpm));
    EXPECT_EQ(xpm_identify(xpm.c_str()), 1);
    expect_pixels(xpm, ppm);
  }
}

// netpbm and ImageMagick name colours from the rgb.txt given; the reader
// finds the same file beside the input.
TEST_F(Xpm, NamedColoursFromTheRgbFileBesideTheInput) {
  REQUIRE_TOOLS(kImageMagick);
  // Eight pixels in eight colours. 211 211 211 is there because its name has two words, so the
  // reader has to take the name to its end and not to the first space.
  const std::string ppm = hand_file(
      "P3\n4 2\n255\n255 0 0  0 0 0  255 255 255  211 211 211\n0 0 128  255 250 250  0 255 0  190 190 190\n",
      "in/named.ppm");
  const std::string rgb = dir.file("in/rgb.txt");
  ASSERT_EQ(run("cp /usr/share/X11/rgb.txt " + rgb + " 2>/dev/null"), 0) << "no X11 rgb.txt";
  const std::string xpm = dir.file("in/named.xpm");
  ASSERT_TRUE(make_file("ppmtoxpm -rgb " + rgb + " " + ppm, xpm));
  ASSERT_NE(read_file(xpm).size(), 0u);
  const Bytes text = read_file(xpm);
  // Makes sure the file really holds a name with a space; with plain hexadecimal values the
  // comparison below would pass without testing names.
  ASSERT_NE(std::string(text.begin(), text.end()).find("light grey"), std::string::npos);
  expect_pixels(xpm, ppm);
  // ImageMagick's version replaces netpbm's under the same name, so rgb.txt still lies beside it.
  ASSERT_TRUE(make_file(std::string(kImageMagick) + " " + ppm + " xpm:-", xpm));
  expect_pixels(xpm, ppm);
}

// Pictures of colours the system's colour-name file names, made into XPM
// by netpbm with that file as its dictionary, so that the names and their
// colours are the system's.
TEST_F(Xpm, NamedColoursFromTheSystemFile) {
  const std::string names = system_file();
  if (names.empty()) GTEST_SKIP() << "no X11 rgb.txt (Debian's x11-common)";
  // netpbm takes the path of its colour-name file from the RGBDEF variable, set here for the one
  // command that follows it.
  const std::string dictionary = "RGBDEF=" + names + " ";
  struct Case {
    const char* what;
    int colours;
    const char* options;
  };
  const Case cases[] = {
      {"16 colours", 16, ""},
      {"200 colours", 200, ""},
      {"200 colours, -hexonly", 200, " -hexonly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every few of the file's distinct colours, from its start to its end.
    const std::string ppm = dir.file("in/named.ppm"), xpm = dir.file("in/named.xpm"), ref = dir.file("in/ref.ppm");
    ASSERT_TRUE(make_file("grep '^ *[0-9]' " + names + " | awk '!seen[$1 \" \" $2 \" \" $3]++ {print $1, $2, $3}' | "
                              "awk -v n=" + std::to_string(c.colours) +
                              " '{c[NR] = $0} END {print \"P3\", n, 1, 255; for (i = 0; i < n; i++) "
                              "print c[1 + int(i * (NR - 1) / (n - 1))]}'",
                          ppm));
    ASSERT_TRUE(make_file(dictionary + "ppmtoxpm" + c.options + " " + ppm, xpm));
    // The reference is netpbm's reading of the same XPM with the same dictionary, so both readers
    // have the same names to resolve.
    ASSERT_TRUE(make_file(dictionary + "xpmtoppm " + xpm, ref));
    const std::string text = read_text(xpm);
    // The picture's colours were taken from the dictionary, so without -hexonly each one has a
    // name and no value may start with #.
    EXPECT_EQ(text.find(" c #") == std::string::npos, std::strlen(c.options) == 0) << "names expected only without -hexonly";
    expect_pixels(xpm, ref);
  }
}

TEST_F(Xpm, WhereTheColourNameFileIsFound) {
  use_scratch_system_files();
  // A single red pixel. Since each colour-name file gives red its own value, the pixel read back
  // tells which file was used.
  const std::string xpm = hand_file("/* XPM */\nstatic char *n[] = {\n\"1 1 1 1\",\n\"a c red\",\n\"a\"\n};\n");
  struct Case {
    const char* what;
    std::vector<const char*> places;  // each file maps red to (its place number, 0, 0)
    int red;                          // -1: none found
  };
  // 1 current folder, 2 beside the input, 3 and 4 the system's files.
  const char* const placeNames[] = {"", "work/rgb.txt", "in/rgb.txt", "sys/etc", "sys/share"};
  const Case cases[] = {
      {"none", {}, -1},
      {"the second system file", {"sys/share"}, 4},
      {"the first system file first", {"sys/etc", "sys/share"}, 3},
      {"beside the input before the system's", {"in/rgb.txt", "sys/etc", "sys/share"}, 2},
      {"the current folder first", {"work/rgb.txt", "in/rgb.txt", "sys/etc"}, 1},
      {"a folder is passed over", {"folder:work/rgb.txt", "sys/share"}, 4},
      {"a device is passed over", {"/dev/zero:work/rgb.txt", "sys/share"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, be it a file, a folder or a link. rm removes a link itself
    // and does not touch the device behind it.
    for (int k = 1; k <= 4; ++k) ASSERT_EQ(run("rm -rf " + dir.file(placeNames[k])), 0);
    for (const std::string place : c.places) {
      // The prefixes are 7 and 10 characters long, which is what substr skips to get at the path.
      if (place.rfind("folder:", 0) == 0) {
        ASSERT_EQ(run("mkdir " + dir.file(place.substr(7))), 0);
      } else if (place.rfind("/dev/zero:", 0) == 0) {
        // /dev/zero has no end, so the reader must turn it down by its kind before it tries to
        // read it whole.
        ASSERT_EQ(run("ln -s /dev/zero " + dir.file(place.substr(10))), 0);
      } else {
        // The search below has no upper bound: a place in the table has to be spelled exactly as
        // in placeNames.
        int k = 1;
        while (place != placeNames[k]) ++k;
        write_text(dir.file(place), std::to_string(k) + " 0 0 red\n");
      }
    }
    const ModuleImage ours = read_with(xpmModule, xpm);
    if (c.red < 0) {
      EXPECT_EQ(ours.result, 0);
      EXPECT_EQ(ours.message, "Can't find the file rgb.txt (needed by the XPM file being read).\n");
    } else {
      ASSERT_EQ(ours.result, 1) << ours.message;
      EXPECT_EQ(ours.as_plain(false), (std::vector<int>{c.red, 0, 0}));
    }
  }
}

// The file is read whole, its names compared without regard to case; a
// line longer than any name is still one line, and a huge file without
// line ends is no trouble.
TEST_F(Xpm, ColourNamesAndTheirSpellings) {
  use_scratch_system_files();
  // One row of twelve pixels with a key each, so pixel n shows what became of colour n. In the
  // sixth colour the name has to end where the next key, m, begins.
  const std::string xpm = hand_file(
      "/* XPM */\nstatic char *n[] = {\n\"12 1 12 1\",\n"
      "\"a c None\",\n\"b c none\",\n\"c c Transparent\",\n\"d c White\",\n"
      "\"e c Light Grey\",\n\"f c LIGHT GREY m white\",\n\"g c lightgrey\",\n\"h c pale  red\",\n"
      "\"i c hidden\",\n\"j c Last One\",\n\"k c WhiteSmoke\",\n\"l c black\",\n"
      "\"abcdefghijkl\"\n};\n");
  std::string names = "! names\r\n211 211 211\t\tlight grey\r\n";
  // The filler moves the names that matter far down, so a reader that stops early would not find
  // them.
  for (int i = 0; i < 1500; ++i) names += "1 1 1 filler " + std::to_string(i) + "\n";
  // The rest of a line that is cut is not a line of its own.
  for (size_t cut : {79, 4096}) names += "!" + std::string(cut - 1, 'x') + "5 5 5 hidden\n";
  names += "  9   8   7  pale  red\r\n 1 2 3 last one  \n245 245 245 white smoke\n245 245 245 WhiteSmoke\n";
  write_text(dir.file("sys/share"), names);
  // A name that is not found becomes black: lightgrey does not match "light grey", so the space
  // counts. White is expected as 255 although the list above does not have it.
  const std::vector<int> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 211, 211, 211,
                                     211, 211, 211, 0, 0, 0, 9, 8, 7, 0, 0, 0, 1, 2, 3, 245, 245, 245, 0, 0, 0};
  ModuleImage ours = read_with(xpmModule, xpm);
  ASSERT_EQ(ours.result, 1) << ours.message;
  EXPECT_EQ(ours.as_plain(false), expected);

  // Three mebibytes without a line end, in the current folder, which comes before the system's
  // files. So it hides sys/share and its names.
  write_text(dir.file("work/rgb.txt"), std::string(3 << 20, 'x'));
  ours = read_with(xpmModule, xpm);
  ASSERT_EQ(ours.result, 1) << ours.message;
  // Element 12 is the red of the fifth pixel, Light Grey. It was 211 before and is 0 now that the
  // name cannot be found.
  EXPECT_EQ(ours.as_plain(false)[12], 0);
}

TEST_F(Xpm, HexadecimalColours) {
  struct Case {
    const char* colour;
    bool ok;
    std::vector<int> rgb;
  };
  // Each component is cut or filled up to its top 8 bits. In #f00 the single digit becomes the
  // high half, so f is 240 and not 255; #123456789 splits into 123, 456 and 789 and keeps 12, 45
  // and 78. Five digits do not divide by three and are refused, while #0 is accepted as black.
  const Case cases[] = {
      {"#f00", true, {240, 0, 0}},
      {"#ff0000", true, {255, 0, 0}},
      {"#FFFF00000000", true, {255, 0, 0}},
      {"#123456789", true, {0x12, 0x45, 0x78}},
      {"#ABCDEF", true, {0xab, 0xcd, 0xef}},
      {"#0", true, {0, 0, 0}},
      {"#12345", false, {}},
      {"#ggg", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    const std::string xpm =
        hand_file(std::string("/* XPM */\nstatic char *h[] = {\n\"1 1 1 1\",\n\"x c ") + c.colour + "\",\n\"x\"};\n");
    const ModuleImage ours = read_with(xpmModule, xpm);
    ASSERT_EQ(ours.result, c.ok ? 1 : 0) << ours.message;
    if (c.ok) {
      EXPECT_EQ(ours.as_plain(false), c.rgb);
    }
  }
}

// Inside the quotes every character is a key, '/' and '*' too; between the
// strings comments are passed over whole, slashes and quotes in them too.
TEST_F(Xpm, CommentsOutsideStringsKeysInside) {
  const std::string xpm = hand_file(
      "/* XPM */\nstatic char *k[] = {\n/* columns rows colours chars */\n\"4 3 3 1\",\n"
      "\"/ c #ff0000\",\n\"* c #00ff00\", /* the second */\n\"  c #0000ff\",\n"
      "/* pixels */\n\"/**/\",\n/* a / in \"here\" */\n\"* / \",\n\"    \"\n};\n");
  const ModuleImage ours = read_with(xpmModule, xpm);
  ASSERT_EQ(ours.result, 1) << ours.message;
  EXPECT_EQ(ours.indices, (std::vector<uint8_t>{0, 1, 1, 0, 1, 2, 0, 2, 2, 2, 2, 2}));
}

TEST_F(Xpm, TwoCharacterKeysAndUnknownKeys) {
  // The third key uses bytes above 127, which are negative where char is signed, so a lookup by
  // plain char would go wrong. The unknown key zz in the second row is read as index 0 and is no
  // error.
  const std::string xpm = hand_file(
      "/* XPM */\nstatic char *t[] = {\n\"3 2 3 2\",\n\"aa c #010203\",\n\"/* c #040506\",\n\"\xe9\xe9 c #070809\",\n"
      "\"aa/*\xe9\xe9\",\n\"zz/*aa\"\n};\n");
  const ModuleImage ours = read_with(xpmModule, xpm);
  ASSERT_EQ(ours.result, 1) << ours.message;
  EXPECT_EQ(ours.indices, (std::vector<uint8_t>{0, 1, 2, 0, 1, 0}));
}

TEST_F(Xpm, TheFormsAndTheirHeaders) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The texts describe the same 3 x 2 picture, so one expected result serves for each form.
  // Without a stated number of characters a pixel, XPM1 is read with one. The extra 0 0 after the
  // four values and the s name before c must be passed over.
  const Case cases[] = {
      {"XPM1", "#define p_format 1\n#define p_width 3\n#define p_height 2\n#define p_ncolors 2\n"
               "#define p_chars_per_pixel 1\nstatic char *p_colors[] = {\n\"a\", \"#102030\",\n"
               "\"b\", \"white\"\n};\nstatic char *p_pixels[] = {\n\"aba\",\n\"bab\"\n};\n"},
      {"XPM1 without characters a pixel", "/* x */\n#define p_width 3 /* w */\n#define p_height 2\n"
               "#define p_ncolors 2\nstatic char *p_colors[] = {\n\"a\", \"#102030\",\n"
               "\"b\", \"white\"\n};\nstatic char *p_pixels[] = {\n\"aba\",\n\"bab\"\n};\n"},
      {"XPM2", "! XPM2\n! a comment\n3 2 2 1\na c #102030\nb c white\naba\nbab\n"},
      {"XPM2 CR LF", "! XPM2\r\n3 2 2 1\r\na c #102030\r\nb c white\r\naba\r\nbab\r\n"},
      {"XPM3 with ! XPM2 later", "/* XPM */\n/* not ! XPM2 */\nstatic const char *p[] = {\n"
               "\"3 2 2 1 0 0\",\n\"a\tc #102030\",\n\"b s sym c white\",\n\"aba\",\n\"bab\"\n};\n"},
      {"XPM3 values on the declaration line", "/* XPM */\nstatic char *p[] = {\"3 2 2 1\",\n"
               "\"a c #102030\",\n\"b c white\",\n\"aba\", \"bab\"};\n"},
  };
  const std::vector<uint8_t> pixels = {0, 1, 0, 1, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xpm = hand_file(c.text);
    EXPECT_EQ(xpm_identify(xpm.c_str()), 1);
    const ModuleImage ours = read_with(xpmModule, xpm, 1);
    ASSERT_EQ(ours.result, 1) << ours.message;
    EXPECT_EQ(ours.colours, 2);
    EXPECT_EQ(ours.indices, pixels);
    EXPECT_EQ(Bytes(ours.palette, ours.palette + 6), (Bytes{0x10, 0x20, 0x30, 255, 255, 255}));
  }
}

TEST_F(Xpm, DamagedFilesAreReadErrors) {
  std::string many = "/* XPM */\nstatic char *m[] = {\n\"1 1 257 2\",\n";
  // The keys run from Aa to Jw and do not repeat, so the number of colours is what is wrong with
  // this file: 257 is one more than a byte can index.
  for (int i = 0; i < 257; ++i) many += "\"" + std::string{char('A' + i / 26), char('a' + i % 26)} + " c #000000\",\n";
  many += "\"Aa\"\n};\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"257 colours", many},
      {"no colours", "/* XPM */\nstatic char *m[] = {\n\"1 1 0 1\",\n\"a\"\n};\n"},
      {"three characters a pixel", "/* XPM */\nstatic char *m[] = {\n\"1 1 1 3\",\n\"abc c #000000\",\n\"abc\"};\n"},
      {"values missing", "/* XPM */\nstatic char *m[] = {\n\"1 1\",\n\"a c #000000\",\n\"a\"};\n"},
      {"values line without a quote", "/* XPM */\nstatic char *m[] = {\n1 1 1 1\n\"a c #000000\",\n\"a\"};\n"},
      {"width 0", "/* XPM */\nstatic char *m[] = {\n\"0 1 1 1\",\n\"a c #000000\",\n\"\"};\n"},
      {"huge height", "/* XPM */\nstatic char *m[] = {\n\"1 99999999 1 1\",\n\"a c #000000\",\n\"a\"};\n"},
      {"colour line without a key", "/* XPM */\nstatic char *m[] = {\n\"1 1 1 1\",\n\"a #000000\",\n\"a\"};\n"},
      {"colour table short", "/* XPM */\nstatic char *m[] = {\n\"1 1 2 1\",\n\"a c #000000\",\n"},
      {"rows short", "/* XPM */\nstatic char *m[] = {\n\"2 2 1 1\",\n\"a c #000000\",\n\"aa\",\n\"a\"};\n"},
      {"XPM1 without colours", "#define m_width 1\n#define m_height 1\nstatic char *m_pixels[] = {\"a\"};\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ModuleImage ours = read_with(xpmModule, hand_file(c.text));
    EXPECT_EQ(ours.result, 0);
    // rfind from position 0 can match at the very start alone, so this checks how the message
    // begins and leaves its ending open.
    EXPECT_EQ(ours.message.rfind("Error reading X PixMap (XPM) file", 0), 0u) << ours.message;
  }
}

TEST_F(Xpm, Identification) {
  // Width and height defines are common to XBM and XPM1, so they do not decide; in the next line
  // the array of colours does, even though the file stops there.
  EXPECT_EQ(xpm_identify(hand_file("#define a_width 3\n#define a_height 1\nstatic char a_bits[] = {0x01};\n").c_str()), 0);
  EXPECT_EQ(xpm_identify(hand_file("#define a_width 3\nstatic char *a_colors[] = {\n").c_str()), 1);
  EXPECT_EQ(xpm_identify(hand_file("XPM is named in a line of more than twenty characters\n").c_str()), 0);
  EXPECT_EQ(xpm_identify(dir.file("in/missing.xpm").c_str()), 0);
}

// ---- The writer ---------------------------------------------------------

// netpbm reads XPM1 only with its own spelling of the colour count, and
// neither tool reads XPM2: those are turned into the forms they read.
std::string as_readable(const std::string& path, int32_t type) {
  const std::string out = path + ".readable";
  // The units digit selects the form. The tens digit selects the longer colour values, as type 12
  // shows in the test of keys and values below.
  const int32_t form = type % 10;
  if (form == XpmForm1) {
    run("sed 's/_ncolors/_nColors/' " + path + " > " + out);
  } else if (form == XpmForm2) {
    // Drops the "! XPM2" line and puts each other line in quotes with a comma, between the lines
    // that open and close a C array. So 2 1 2 1 becomes "2 1 2 1", and the result is XPM3.
    run("{ echo '/* XPM */'; echo 'static char *x[] = {'; sed '1d; s/.*/\"&\",/' " + path + "; echo '};'; } > " +
        out);
  } else {
    run("cp " + path + " " + out);
  }
  return out;
}

TEST_F(Xpm, NetpbmAndImageMagickReadEveryOutputType) {
  REQUIRE_TOOLS(kImageMagick);
  for (int colours : {20, 200}) {
    const std::string ppm = picture(colours, 23, 9, colours);
    // The lambda returns a value, and ASSERT cannot be used in such a function because it returns
    // void, hence EXPECT.
    const ModuleImage source = read_with(xpmModule, [&] {
      const std::string x = dir.file("in/source.xpm");
      EXPECT_TRUE(make_file("ppmtoxpm -hexonly " + ppm, x));
      return x;
    }());
    ASSERT_EQ(source.result, 1) << source.message;
    // The writer has to be tested with exactly this number, 20 and 200 both needing keys of more
    // than one character.
    ASSERT_EQ(source.colours, colours);
    for (int32_t type : {0, 1, 2, 10, 11, 12}) {
      SCOPED_TRACE(std::to_string(colours) + " colours, type " + std::to_string(type));
      const std::string xpm = dir.file("in/out.xpm"), back = dir.file("in/back.ppm");
      // The type is a global setting that stays until it is changed, which is why it goes back to
      // 0 after the loops.
      xpm_set_output_type(type, nullptr);
      ASSERT_TRUE(write_with(xpmModule, xpm, source.width, source.height, source.colours, source.palette,
                             source.indices));
      const std::string readable = as_readable(xpm, type);
      ASSERT_EQ(run("xpmtoppm " + readable + " > " + back + " 2>/dev/null"), 0);
      EXPECT_EQ(run("cmp -s " + back + " " + ppm), 0);
      if (type % 10 != XpmForm1) {
        ASSERT_EQ(run(std::string(kImageMagick) + " " + readable + " -depth 8 ppm:" + back + " 2>/dev/null"), 0);
        EXPECT_EQ(run("cmp -s " + back + " " + ppm), 0);
      }
    }
  }
  xpm_set_output_type(0, nullptr);
}

TEST_F(Xpm, KeysValuesAndSixteenBitColours) {
  uint8_t palette[768];
  // Entry i is the grey 255 - i, so a colour in the text tells which entry it came from.
  for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, 255 - i, 3);
  const std::string xpm = dir.file("in/keys.xpm");
  auto text = [&] {
    const Bytes bytes = read_file(xpm);
    return std::string(bytes.begin(), bytes.end());
  };
  xpm_set_output_type(1, nullptr);
  ASSERT_TRUE(write_with(xpmModule, xpm, 2, 1, 16, palette, {0, 15}));
  // Sixteen colours fit one-character keys from a to p, so the pixels 0 and 15 are written "ap".
  // The array takes its name from the file, keys.xpm.
  EXPECT_EQ(text(), "/* XPM */\nstatic char * keys[] = {\n\"2 1 16 1\",\n" + [&] {
              std::string lines;
              for (int i = 0; i < 16; ++i) {
                char line[32];
                std::snprintf(line, sizeof line, "\"%c c #%02x%02x%02x\",%s", 'a' + i, 255 - i, 255 - i, 255 - i,
                              i < 15 ? "\n" : "");
                lines += line;
              }
              return lines;
            }() + "\n\"ap\"\n};\n");
  // With 27 colours the keys have two characters, counted in sixteens: 26 = 1 x 16 + 10 is b and
  // k. Its grey is 255 - 26 = 229, or e5.
  ASSERT_TRUE(write_with(xpmModule, xpm, 2, 1, 27, palette, {0, 26}));
  EXPECT_NE(text().find("\"2 1 27 2\""), std::string::npos);
  EXPECT_NE(text().find("\"bk c #e5e5e5\""), std::string::npos);
  EXPECT_NE(text().find("\n\"aabk\"\n};\n"), std::string::npos);

  xpm_set_output_type(12, nullptr);
  ASSERT_TRUE(write_with(xpmModule, xpm, 2, 1, 2, palette, {1, 0}));
  // Each 8-bit value is doubled to fill 16 bits, so fe becomes fefe and the top byte is still the
  // original value.
  EXPECT_EQ(text(), "! XPM2\n2 1 2 1\na c #ffffffffffff\nb c #fefefefefefe\nba\n");

  // 3 names no form. The writer is opened directly as well, so that the pending message can be
  // compared word for word.
  xpm_set_output_type(3, nullptr);
  EXPECT_FALSE(write_with(xpmModule, xpm, 2, 1, 2, palette, {1, 0}));
  OpenWriteArgs args;
  args.name = xpm.c_str();
  args.width = args.height = args.colours = 2;
  args.palette = palette;
  EXPECT_EQ(xpm_open_write(args), 0);
  EXPECT_STREQ(pendingText, "Unknown X PixMap (XPM) compression type.\n");
  // The message is global and would otherwise still be there for whatever runs next.
  clear_pending_message();
  xpm_set_output_type(0, nullptr);
}

// A true-colour picture is reduced to a palette on its way to this format.
TEST_F(Xpm, ColourInputThroughTheProgram) {
  const std::string ppm = dir.file("in/rainbow.ppm"), xpm = dir.file("in/rainbow.xpm"), back = dir.file("in/back.ppm");
  ASSERT_TRUE(make_file("ppmrainbow -width=40 -height=9 red blue yellow", ppm));
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o --x1 " + ppm + " " + xpm + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("xpmtoppm " + xpm + " > " + back + " 2>/dev/null"), 0);
  const PlainImage decoded = netpbm(back);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, 40);
  EXPECT_EQ(decoded.height, 9);
  // And back through the program.
  ASSERT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o -k " + xpm + " " + back + ".pnm >/dev/null 2>&1"), 0);
  // Byte for byte, the program's own reading of the XPM must equal the one xpmtoppm gave above.
  EXPECT_EQ(run("cmp -s " + back + " " + back + ".pnm"), 0);
}

}  // namespace
